// POSIX stand-ins for the Windows C runtime calls the system uses.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/platform.h"

char* _getcwd(char* buffer, int maxLength) {
  if (maxLength <= 0) return nullptr;
  // getcwd leaves the buffer in an unspecified state when the path is too long,
  // so it is read into a buffer of its own and copied only when it fits.
  char path[4096];
  if (getcwd(path, sizeof path) == nullptr) return nullptr;
  size_t length = std::strlen(path);
  if (length + 1 > static_cast<size_t>(maxLength)) return nullptr;
  std::memcpy(buffer, path, length + 1);
  return buffer;
}

long _filelength(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return -1;
  return static_cast<long>(info.st_size);
}

int _fileno(FILE* stream) { return fileno(stream); }

int _isatty(int fd) { return isatty(fd); }

char* _strupr(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return text;
}

int _finite(double x) { return std::isfinite(x) ? 1 : 0; }

int _isnan(double x) { return std::isnan(x) ? 1 : 0; }

FILE* OpenSystemFile(const char* path, const char* mode) {
  char localPath[4096];
  size_t length = std::strlen(path);
  if (length + 1 > sizeof localPath) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  for (size_t i = 0; i <= length; ++i) localPath[i] = path[i] == '\\' ? '/' : path[i];
  // "t" (text translation) is the default on POSIX and not a valid mode letter.
  char localMode[8];
  size_t n = 0;
  for (const char* m = mode; *m != '\0' && n + 1 < sizeof localMode; ++m) {
    if (*m != 't') localMode[n++] = *m;
  }
  localMode[n] = '\0';
  FILE* stream = std::fopen(localPath, localMode);
  // A directory opens as a stream on POSIX but not on Windows; refuse it here
  // too, so that it is reported as a file that cannot be opened.
  struct stat info;
  if (stream != nullptr && fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(stream);
    errno = EISDIR;
    return nullptr;
  }
  return stream;
}
