// The names a process removes when it ends before its new files are placed:
// temporary files and made folders, each a name in a folder held open. Kept
// so that a signal handler can read them (new_files.cpp adds and drops them).
#pragma once

#include "platform/platform.h"

// Records name in the open folder for removal; folder: it is a folder (removed
// only when empty). Null when the name is longer than a name can be (it
// cannot have been made). The first call sets up the handlers.
RemovalEntry* AddRemoval(int folder, const char* name, bool isFolder);
// Forgets the entry (null is passed over); call before the folder is closed.
void DropRemoval(RemovalEntry* entry);
