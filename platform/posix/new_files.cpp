// What a path names, and files written beside the ones they replace and
// renamed into place.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace {

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity id;
  id.exists = true;
  id.device = static_cast<unsigned long long>(info.st_dev);
  id.file = static_cast<unsigned long long>(info.st_ino);
  return id;
}

// A name no other writer picks: this process's id and a count of its own.
std::string TemporaryName(const std::string& name) {
  static std::atomic<unsigned> count{0};
  return "." + name + "." + std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(++count) + ".tmp";
}

WriteFault Failed(NewFile* file, WriteFault fault) {
  file->error = errno;
  if (file->folder >= 0) close(file->folder);
  file->folder = -1;
  return fault;
}

WriteFault FaultOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return WriteFault::NoFolder;
    case EACCES:
    case EPERM:
    case EROFS: return WriteFault::Denied;
    case ELOOP: return WriteFault::Link;
    default: return WriteFault::Failed;
  }
}

// With file->folder open on the folder: checks what is at file->name and
// creates the temporary file beside it. belowBase: the rules of the files
// written below a base (no link, one name only).
WriteFault CreateTemporary(NewFile* file, bool belowBase) {
  struct stat existing = {};
  const bool exists = fstatat(file->folder, file->name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) {
    if (S_ISLNK(existing.st_mode)) {
      if (belowBase) {
        errno = ELOOP;
        return Failed(file, WriteFault::Link);
      }
    } else if (!S_ISREG(existing.st_mode)) {
      errno = S_ISDIR(existing.st_mode) ? EISDIR : ENODEV;
      return Failed(file, WriteFault::NotRegular);
    } else if (belowBase && existing.st_nlink != 1) {
      errno = EMLINK;
      return Failed(file, WriteFault::Link);
    }
    // A file without write permission is one its owner keeps as it is: the
    // rename could replace it (only its folder's permission counts), and
    // root could write it; neither does.
    if (!S_ISLNK(existing.st_mode) && (existing.st_mode & 0222) == 0) {
      errno = EACCES;
      return Failed(file, WriteFault::ReadOnly);
    }
    if (!S_ISLNK(existing.st_mode) && faccessat(file->folder, file->name.c_str(), W_OK, AT_EACCESS) != 0) {
      return Failed(file, errno == EACCES || errno == EPERM || errno == EROFS ? WriteFault::ReadOnly : WriteFault::Failed);
    }
  } else if (errno != ENOENT) {
    return Failed(file, WriteFault::Failed);
  }
  file->temporaryName = TemporaryName(file->name);
  const int fd = openat(file->folder, file->temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
  if (fd < 0) return Failed(file, FaultOfErrno(errno) == WriteFault::NoFolder ? WriteFault::Failed : FaultOfErrno(errno));
  // The permission bits of the file it replaces (a link's target keeps its own).
  if (exists && S_ISREG(existing.st_mode)) (void)fchmod(fd, existing.st_mode & 07777);
  file->stream = fdopen(fd, "wb");
  if (file->stream == nullptr) {
    file->error = errno;
    close(fd);
    unlinkat(file->folder, file->temporaryName.c_str(), 0);
    close(file->folder);
    file->folder = -1;
    return WriteFault::Failed;
  }
  return WriteFault::None;
}

}  // namespace

std::string LocalPath(const char* systemPath) {
  std::string path = systemPath;
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

FileIdentity IdentifyFile(const char* localPath) {
  struct stat info;
  return stat(localPath, &info) == 0 ? IdentityOf(info) : FileIdentity();
}

FileIdentity IdentifyStream(FILE* stream) {
  struct stat info;
  return fstat(fileno(stream), &info) == 0 ? IdentityOf(info) : FileIdentity();
}

int TerminalColumns(int fd) {
  struct winsize size = {};
  if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

WriteFault StartNewFile(const char* localPath, NewFile* file) {
  *file = NewFile();
  file->path = localPath;
  const std::string path = localPath;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  file->name = slash == std::string::npos ? path : path.substr(slash + 1);
  file->temporary = (slash == std::string::npos ? "" : path.substr(0, slash + 1));
  if (file->name.empty() || file->name == "." || file->name == "..") {
    errno = EISDIR;
    return Failed(file, WriteFault::NotRegular);
  }
  file->folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file->folder < 0) return Failed(file, FaultOfErrno(errno));
  const WriteFault fault = CreateTemporary(file, false);
  if (fault == WriteFault::None) file->temporary += file->temporaryName;
  return fault;
}

WriteFault StartNewFileBelow(const char* baseDirectory, const char* relativePath, NewFile* file) {
  *file = NewFile();
  file->path = std::string(baseDirectory) + "/" + relativePath;
  // Down from the base one folder at a time with O_NOFOLLOW, so that a link
  // put anywhere below the base cannot lead the write elsewhere.
  file->folder = open(baseDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file->folder < 0) return Failed(file, FaultOfErrno(errno));
  std::string rest = relativePath;
  std::string way = baseDirectory;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") {
      errno = EINVAL;
      return Failed(file, WriteFault::Failed);
    }
    way += "/" + part;
    if (slash == std::string::npos) {
      file->name = part;
      break;
    }
    if (mkdirat(file->folder, part.c_str(), 0777) != 0 && errno != EEXIST) return Failed(file, FaultOfErrno(errno));
    const int next = openat(file->folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      struct stat info = {};
      const int why = errno;
      const bool link = fstatat(file->folder, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
      errno = why;
      return Failed(file, link ? WriteFault::Link : why == ENOTDIR ? WriteFault::NotRegular : FaultOfErrno(why));
    }
    close(file->folder);
    file->folder = next;
    rest = rest.substr(slash + 1);
  }
  const WriteFault fault = CreateTemporary(file, true);
  if (fault == WriteFault::None) file->temporary = way.substr(0, way.size() - file->name.size()) + file->temporaryName;
  return fault;
}

bool PlaceNewFile(NewFile* file) {
  if (file->folder < 0 || file->temporaryName.empty()) return false;
  const bool placed = renameat(file->folder, file->temporaryName.c_str(), file->folder, file->name.c_str()) == 0;
  if (!placed) {
    file->error = errno;
    unlinkat(file->folder, file->temporaryName.c_str(), 0);
  }
  close(file->folder);
  file->folder = -1;
  file->temporaryName.clear();
  return placed;
}

void DiscardNewFile(NewFile* file) {
  if (file->stream != nullptr) std::fclose(file->stream);
  file->stream = nullptr;
  if (file->folder < 0) return;
  if (!file->temporaryName.empty()) unlinkat(file->folder, file->temporaryName.c_str(), 0);
  close(file->folder);
  file->folder = -1;
  file->temporaryName.clear();
}
