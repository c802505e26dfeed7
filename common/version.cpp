#include "common/version.h"

// HMM_VERSION is defined for this file alone (common/CMakeLists.txt), so that
// a new version rebuilds nothing else.
const char* ProjectVersion() { return HMM_VERSION; }
