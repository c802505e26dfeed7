// The names a process removes when it ends before its new files are placed:
// temporary files and made folders, by their paths (new_files.cpp adds and
// drops them).
#pragma once

#include <string>

#include "platform/platform.h"

// Records path for removal; folder: it is a folder (removed only when
// empty). The first call sets up the console's handler.
RemovalEntry* AddRemoval(const std::string& path, bool isFolder);
// Forgets the entry (null is passed over).
void DropRemoval(RemovalEntry* entry);
