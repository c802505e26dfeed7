// What a path names, and files written beside the ones they replace and
// renamed into place.
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/removals.h"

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
  RemoveMadeFolders(&file->madeFolders);
  return fault;
}

// The open descriptor is the file standard output or error goes to.
bool IsOwnStreamFile(const struct stat& info) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    if (fstat(fd, &stream) == 0 && stream.st_dev == info.st_dev && stream.st_ino == info.st_ino) return true;
  }
  return false;
}

// The descriptor number when name in the folder at realFolder (a resolved
// path) is an entry of this process's own descriptor folder, or -1.
int OwnDescriptorEntry(const std::string& realFolder, const std::string& name) {
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
  const std::string own = "/proc/" + std::to_string(static_cast<long>(getpid()));
  bool ours = realFolder == own + "/fd" || realFolder == "/dev/fd";
  // A thread's own (/proc/thread-self/fd): /proc/<pid>/task/<tid>/fd.
  const std::string task = own + "/task/";
  if (!ours && realFolder.rfind(task, 0) == 0 && realFolder.size() > task.size() + 3 &&
      realFolder.compare(realFolder.size() - 3, 3, "/fd") == 0) {
    const std::string tid = realFolder.substr(task.size(), realFolder.size() - 3 - task.size());
    ours = !tid.empty() && tid.find_first_not_of("0123456789") == std::string::npos;
  }
  return ours ? std::atoi(name.c_str()) : -1;
}

// An anonymous file for a stream's bytes until they are placed: gone with
// its descriptor, however the process ends.
FILE* OpenScratch() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    std::string name = folder + "/.hmm-stream-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "w+b");
  if (stream == nullptr) close(fd);
  return stream;
}

WriteFault StartStream(int descriptor, NewFile* file) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return Failed(file, WriteFault::StreamClosed);
  }
  file->descriptor = descriptor;
  file->stream = OpenScratch();
  if (file->stream == nullptr) return Failed(file, WriteFault::Failed);
  return WriteFault::None;
}

bool WriteWhole(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = EIO;
      return false;
    }
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

// Writes a closed stream's bytes to its descriptor, after what the C streams
// hold (the console text before them).
bool PlaceStream(NewFile* file) {
  FILE* scratch = file->scratch;
  file->scratch = nullptr;
  if (scratch == nullptr) {
    file->error = EBADF;
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  errno = 0;
  bool ok = std::fseek(scratch, 0, SEEK_SET) == 0;
  char buffer[16384];
  while (ok) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, scratch);
    if (got == 0) {
      ok = std::ferror(scratch) == 0;
      break;
    }
    ok = WriteWhole(file->descriptor, buffer, got);
  }
  const int why = errno;
  std::fclose(scratch);
  if (!ok) file->error = why != 0 ? why : EIO;
  return ok;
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
    } else if (belowBase && IsOwnStreamFile(existing)) {
      errno = EBUSY;
      return Failed(file, WriteFault::OwnStream);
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
  // Listed before it exists, so that no moment is left in which a stop
  // signal would leave it behind.
  file->removal = AddRemoval(file->folder, file->temporaryName.c_str(), false);
  const int fd = openat(file->folder, file->temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
  if (fd < 0) {
    const int why = errno;
    DropRemoval(file->removal);
    file->removal = nullptr;
    file->temporaryName.clear();
    errno = why;
    return Failed(file, FaultOfErrno(why) == WriteFault::NoFolder ? WriteFault::Failed : FaultOfErrno(why));
  }
  // The permission bits of the file it replaces (a link's target keeps its own).
  if (exists && S_ISREG(existing.st_mode)) (void)fchmod(fd, existing.st_mode & 07777);
  file->stream = fdopen(fd, "wb");
  if (file->stream == nullptr) {
    const int why = errno;
    close(fd);
    DiscardNewFile(file);
    file->error = why;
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

std::string NativePath(const std::string& systemPath) { return LocalPath(systemPath.c_str()); }

char NativeSeparator() { return '/'; }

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

int StreamDescriptorOf(const char* localPath) {
  // Link by link, each folder part resolved: the entry of the descriptor
  // folder is named before the link it is would be followed to its file.
  std::string path = localPath;
  for (int hop = 0; hop < 40; ++hop) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") break;
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real) == nullptr) break;
    const int descriptor = OwnDescriptorEntry(real, name);
    if (descriptor >= 0) return descriptor;
    const std::string here = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + name;
    char target[PATH_MAX];
    const ssize_t length = readlink(here.c_str(), target, sizeof target - 1);
    if (length <= 0) break;  // no link
    target[length] = '\0';
    path = target[0] == '/' ? std::string(target) : std::string(real) + "/" + target;
  }
  // Or the file itself, by any name.
  struct stat info;
  if (stat(localPath, &info) != 0) return -1;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    if (fstat(fd, &stream) == 0 && stream.st_dev == info.st_dev && stream.st_ino == info.st_ino) return fd;
  }
  return -1;
}

WriteFault StartNewFile(const char* localPath, NewFile* file) {
  *file = NewFile();
  file->path = localPath;
  file->owner = static_cast<long>(getpid());
  const int descriptor = StreamDescriptorOf(localPath);
  if (descriptor >= 0) return StartStream(descriptor, file);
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
  file->owner = static_cast<long>(getpid());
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
    if (mkdirat(file->folder, part.c_str(), 0777) == 0) {
      MadeFolder made;
      made.parent = fcntl(file->folder, F_DUPFD_CLOEXEC, 0);
      made.name = part;
      made.path = way;
      if (made.parent >= 0) made.removal = AddRemoval(made.parent, part.c_str(), true);
      file->madeFolders.push_back(made);
    } else if (errno != EEXIST) {
      return Failed(file, FaultOfErrno(errno));
    }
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
  if (file->descriptor >= 0) {
    const bool written = PlaceStream(file);
    file->descriptor = -1;
    return written;
  }
  if (file->folder < 0 || file->temporaryName.empty()) return false;
  const bool placed = renameat(file->folder, file->temporaryName.c_str(), file->folder, file->name.c_str()) == 0;
  if (!placed) {
    file->error = errno;
    unlinkat(file->folder, file->temporaryName.c_str(), 0);
  }
  // Dropped before the folder is closed: a remover may still use it.
  DropRemoval(file->removal);
  file->removal = nullptr;
  close(file->folder);
  file->folder = -1;
  file->temporaryName.clear();
  if (placed) KeepMadeFolders(&file->madeFolders);
  else RemoveMadeFolders(&file->madeFolders);
  return placed;
}

void DiscardNewFile(NewFile* file) {
  if (file->stream != nullptr) std::fclose(file->stream);
  file->stream = nullptr;
  if (file->scratch != nullptr) std::fclose(file->scratch);
  file->scratch = nullptr;
  file->descriptor = -1;
  // A copy of the parent's after fork: the names are the parent's.
  const bool own = file->owner == static_cast<long>(getpid());
  if (file->folder >= 0) {
    if (own && !file->temporaryName.empty()) unlinkat(file->folder, file->temporaryName.c_str(), 0);
    DropRemoval(file->removal);
    file->removal = nullptr;
    close(file->folder);
    file->folder = -1;
  }
  file->temporaryName.clear();
  if (own) RemoveMadeFolders(&file->madeFolders);
  else KeepMadeFolders(&file->madeFolders);
}

bool MakeFolders(const char* localPath, std::vector<MadeFolder>* made) {
  const std::string path = localPath;
  const bool absolute = !path.empty() && path[0] == '/';
  const size_t first = made->size();
  int parent = open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string way = absolute ? "" : ".";
  bool failed = parent < 0;
  for (size_t at = 0; !failed && at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    way += "/" + part;
    if (mkdirat(parent, part.c_str(), 0777) == 0) {
      MadeFolder folder;
      folder.parent = fcntl(parent, F_DUPFD_CLOEXEC, 0);
      folder.name = part;
      folder.path = way;
      if (folder.parent >= 0) folder.removal = AddRemoval(folder.parent, part.c_str(), true);
      made->push_back(folder);
    } else if (errno != EEXIST) {
      failed = true;
      break;
    }
    // The way on, through a link if the path has one.
    const int next = openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    failed = next < 0;
    const int why = errno;
    close(parent);
    parent = next;
    errno = why;
  }
  const int why = errno;
  if (parent >= 0) close(parent);
  if (!failed) return true;
  std::vector<MadeFolder> these(made->begin() + static_cast<std::ptrdiff_t>(first), made->end());
  made->resize(first);
  RemoveMadeFolders(&these);
  errno = why;
  return false;
}

void RemoveMadeFolders(std::vector<MadeFolder>* made) {
  for (auto folder = made->rbegin(); folder != made->rend(); ++folder) {
    if (folder->parent < 0) continue;
    unlinkat(folder->parent, folder->name.c_str(), AT_REMOVEDIR);  // fails, as it should, when not empty
    DropRemoval(folder->removal);
    close(folder->parent);
  }
  made->clear();
}

void KeepMadeFolders(std::vector<MadeFolder>* made) {
  for (MadeFolder& folder : *made) {
    if (folder.parent < 0) continue;
    DropRemoval(folder.removal);
    close(folder.parent);
  }
  made->clear();
}
