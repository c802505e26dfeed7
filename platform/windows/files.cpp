// On Windows the C runtime has the calls the system uses; only the opening of
// a file needs no mapping at all.
#include "platform/platform.h"

FILE* OpenSystemFile(const char* path, const char* mode) { return std::fopen(path, mode); }
