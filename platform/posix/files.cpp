// POSIX stand-ins for the Windows C runtime calls the system uses.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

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

// The system's spelling of a path with '/' for every backslash; false when it
// does not fit.
static bool MapSeparators(const char* path, char* out, size_t size) {
  size_t length = std::strlen(path);
  if (length + 1 > size) {
    errno = ENAMETOOLONG;
    return false;
  }
  for (size_t i = 0; i <= length; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
  return true;
}

FILE* OpenSystemFile(const char* path, const char* mode) {
  char localPath[4096];
  if (!MapSeparators(path, localPath, sizeof localPath)) return nullptr;
  return OpenLocalFile(localPath, mode);
}

FILE* OpenLocalFile(const char* localPath, const char* mode) {
  // "t" (text translation) is the default on POSIX and not a valid mode letter.
  char localMode[8];
  size_t n = 0;
  for (const char* m = mode; *m != '\0' && n + 1 < sizeof localMode; ++m) {
    if (*m != 't') localMode[n++] = *m;
  }
  localMode[n] = '\0';
  if (localMode[0] != 'r' || std::strchr(localMode, '+') != nullptr) {
    errno = EINVAL;  // the system only reads its files
    return nullptr;
  }
  // Without O_NONBLOCK the open of a pipe would wait for a writer; the flag
  // is taken off again before a regular file is read.
  int fd = open(localPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat info = {};
  const bool known = fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    // A directory opens on POSIX but not on Windows; it is refused here too,
    // so that it is reported as a file that cannot be opened. So is a pipe,
    // device or socket: it could block, or never end.
    int why = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : ENODEV;
    close(fd);
    errno = why;
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  FILE* stream = nullptr;
  if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) stream = fdopen(fd, localMode);
  if (stream == nullptr) {
    int why = errno;
    close(fd);
    errno = why;
  }
  return stream;
}

bool IsSpecialFile(const char* path) {
  char localPath[4096];
  struct stat info;
  if (!MapSeparators(path, localPath, sizeof localPath) || stat(localPath, &info) != 0) return false;
  return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

void AllowEveryOpenFile() {
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

bool IsUsableAsPathBase(const char* directory) { return std::strchr(directory, '\\') == nullptr; }

bool IsWritableDirectory(const char* directory) {
  struct stat info;
  return stat(directory, &info) == 0 && S_ISDIR(info.st_mode) && access(directory, W_OK | X_OK) == 0;
}

