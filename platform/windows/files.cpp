// On Windows the C runtime has the calls the system uses; paths need no
// mapping. What is added: only files on disk are read, and the inspection
// files are written without going through a link.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

// A device name (CON, NUL, COM1, ... in any folder) or a pipe opens as a
// stream too; reading one could wait for the console or never end.
static bool IsDiskFile(FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

FILE* OpenSystemFile(const char* path, const char* mode) {
  FILE* stream = std::fopen(path, mode);
  if (stream != nullptr && !IsDiskFile(stream)) {
    std::fclose(stream);
    errno = ENODEV;
    return nullptr;
  }
  return stream;
}

FILE* OpenLocalFile(const char* localPath, const char* mode) { return OpenSystemFile(localPath, mode); }

bool IsSpecialFile(const char* path) {
  FILE* stream = std::fopen(path, "rb");
  if (stream == nullptr) return false;
  bool special = !IsDiskFile(stream);
  std::fclose(stream);
  return special;
}

void AllowEveryOpenFile() {}

bool IsUsableAsPathBase(const char*) { return true; }

bool IsWritableDirectory(const char* directory) {
  DWORD attributes = GetFileAttributesA(directory);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         _access(directory, 2) == 0;
}

int UsableProcessors() {
  // The processors of the process's affinity mask (its processor group).
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

float StrtofInCLocale(const char* text, char** end) {
  // Nothing in the Windows build sets a locale (it has no Python module), so
  // the C runtime's stays "C".
  return std::strtof(text, end);
}
