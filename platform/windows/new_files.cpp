// What a path names, and files written beside the ones they replace and
// renamed into place.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/windows/removals.h"

namespace {

FileIdentity IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  FileIdentity id;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return id;
  id.exists = true;
  id.device = info.dwVolumeSerialNumber;
  id.file = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id;
}

std::string TemporaryName(const std::string& name) {
  static std::atomic<unsigned> count{0};
  return "." + name + "." + std::to_string(_getpid()) + "-" + std::to_string(++count) + ".tmp";
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

HANDLE StandardHandle(int descriptor) { return GetStdHandle(descriptor == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A file's identity for telling the file standard output or error goes to:
// the identifier query first, which asks no access of the handle (the one
// the shell opened for "> run.log" may allow only writing), then the older
// one. The same query for both sides, as the two may give other numbers.
FileIdentity StreamIdentity(HANDLE handle) {
  FileIdentity id;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return id;
  FILE_ID_INFO info = {};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    unsigned long long low = 0, high = 0;
    std::memcpy(&low, info.FileId.Identifier, 8);
    std::memcpy(&high, info.FileId.Identifier + 8, 8);
    id.exists = true;
    id.device = info.VolumeSerialNumber;
    id.file = low ^ (high * 0x9E3779B97F4A7C15ull);  // a 128-bit identifier (ReFS) folded to 64 bits
    return id;
  }
  return IdentityOfHandle(handle);
}

// The file at localPath is the one standard output or error goes to: 1, 2
// or -1.
int OwnStreamOf(const char* localPath) {
  HANDLE handle = CreateFileA(localPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const FileIdentity id = StreamIdentity(handle);
  CloseHandle(handle);
  if (!id.exists) return -1;
  for (int descriptor : {1, 2}) {
    // A volume that reads 0 is not known (wine gives it for the handles a
    // process inherits): the file's identifier decides alone.
    const FileIdentity stream = StreamIdentity(StandardHandle(descriptor));
    if (stream.exists && (stream.device == id.device || stream.device == 0) && stream.file == id.file) return descriptor;
  }
  return -1;
}

int ErrnoOfLastError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

WriteFault Fail(NewFile* file, int error, WriteFault fault) {
  file->error = error;
  RemoveMadeFolders(&file->madeFolders);
  return fault;
}

// An anonymous file for a stream's bytes until they are placed: the system
// deletes it when its handle closes, however the process ends.
FILE* OpenScratch() {
  char folder[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  char name[MAX_PATH + 1];
  if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "hmm", 0, name) == 0) return nullptr;
  HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* stream = _fdopen(fd, "w+b");
  if (stream == nullptr) _close(fd);
  return stream;
}

WriteFault StartStream(int descriptor, NewFile* file) {
  const HANDLE handle = StandardHandle(descriptor);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return Fail(file, EBADF, WriteFault::StreamClosed);
  file->descriptor = descriptor;
  file->stream = OpenScratch();
  if (file->stream == nullptr) {
    file->descriptor = -1;
    return Fail(file, EIO, WriteFault::Failed);
  }
  return WriteFault::None;
}

// Writes a closed stream's bytes to its handle, after what the C streams
// hold (the console text before them); binary, whatever the mode of the
// C runtime's descriptor.
bool PlaceStream(NewFile* file) {
  FILE* scratch = file->scratch;
  file->scratch = nullptr;
  if (scratch == nullptr) {
    file->error = EBADF;
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const HANDLE handle = StandardHandle(file->descriptor);
  bool ok = std::fseek(scratch, 0, SEEK_SET) == 0;
  DWORD error = 0;
  char buffer[16384];
  while (ok) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, scratch);
    if (got == 0) {
      ok = std::ferror(scratch) == 0;
      break;
    }
    for (size_t done = 0; ok && done < got;) {
      DWORD wrote = 0;
      ok = WriteFile(handle, buffer + done, static_cast<DWORD>(got - done), &wrote, nullptr) != 0 && wrote > 0;
      if (!ok) error = GetLastError();
      done += wrote;
    }
  }
  std::fclose(scratch);
  if (!ok) file->error = error != 0 ? ErrnoOfLastError(error) : EIO;
  return ok;
}

// With file->path set and its folder and name split off: checks what is at
// the path and creates the temporary file beside it.
WriteFault CreateTemporary(NewFile* file, const std::string& folder, bool belowBase) {
  const DWORD attributes = GetFileAttributesA(file->path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (belowBase && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Fail(file, ELOOP, WriteFault::Link);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(file, EISDIR, WriteFault::NotRegular);
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return Fail(file, EACCES, WriteFault::ReadOnly);
    if (belowBase && OwnStreamOf(file->path.c_str()) >= 0) return Fail(file, EBUSY, WriteFault::OwnStream);
  }
  file->temporaryName = TemporaryName(file->name);
  file->temporary = folder.empty() ? file->temporaryName : folder + "\\" + file->temporaryName;
  // Listed before it exists; opened so that it can be deleted while open.
  file->removal = AddRemoval(file->temporary, false);
  HANDLE handle = CreateFileA(file->temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const int error = ErrnoOfLastError(GetLastError());
    DropRemoval(file->removal);
    file->removal = nullptr;
    file->temporaryName.clear();
    return Fail(file, error,
                error == ENOENT ? WriteFault::NoFolder : error == EACCES ? WriteFault::Denied : WriteFault::Failed);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  file->stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (file->stream == nullptr) {
    if (fd < 0) CloseHandle(handle);
    else _close(fd);
    DiscardNewFile(file);
    file->error = EIO;
    return WriteFault::Failed;
  }
  // Only a file on disk: a device name (CON, NUL, ...) is no file to replace.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    DiscardNewFile(file);
    file->error = ENODEV;
    return WriteFault::NotRegular;
  }
  return WriteFault::None;
}

}  // namespace

std::string LocalPath(const char* systemPath) { return systemPath; }

std::string NativePath(const std::string& systemPath) {
  std::string path = systemPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

char NativeSeparator() { return '\\'; }

FileIdentity IdentifyFile(const char* localPath) {
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory too; no access is asked for.
  HANDLE handle = CreateFileA(localPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FileIdentity id = IdentityOfHandle(handle);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return id;
}

FileIdentity IdentifyStream(FILE* stream) {
  return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

int TerminalColumns(int fd) {
  if (!_isatty(fd)) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (!GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int StreamDescriptorOf(const char* localPath) {
  const std::string path = localPath;
  const size_t slash = path.find_last_of("\\/:");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "CON" || name == "CONOUT$") {
    if (IsConsole(StandardHandle(1))) return 1;
    if (IsConsole(StandardHandle(2))) return 2;
    return -1;
  }
  return OwnStreamOf(localPath);
}

WriteFault StartNewFile(const char* localPath, NewFile* file) {
  *file = NewFile();
  file->path = localPath;
  file->owner = static_cast<long>(_getpid());
  const int descriptor = StreamDescriptorOf(localPath);
  if (descriptor >= 0) return StartStream(descriptor, file);
  size_t slash = file->path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "" : file->path.substr(0, slash);
  file->name = slash == std::string::npos ? file->path : file->path.substr(slash + 1);
  if (file->name.empty() || file->name == "." || file->name == "..") return Fail(file, EISDIR, WriteFault::NotRegular);
  return CreateTemporary(file, folder, false);
}

WriteFault StartNewFileBelow(const char* baseDirectory, const char* relativePath, NewFile* file) {
  *file = NewFile();
  file->owner = static_cast<long>(_getpid());
  // Folder by folder, refusing any part that is a link (a reparse point).
  std::string path = baseDirectory;
  std::string rest = relativePath;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || IsSeparator(part.back())) return Fail(file, EINVAL, WriteFault::Failed);
    if (slash == std::string::npos) {
      file->name = part;
      file->path = path + "\\" + part;
      return CreateTemporary(file, path, true);
    }
    path += "\\" + part;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return Fail(file, ELOOP, WriteFault::Link);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryA(path.c_str(), nullptr)) {
        const int error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return Fail(file, error, error == EACCES ? WriteFault::Denied : WriteFault::NoFolder);
      }
      MadeFolder made;
      made.name = part;
      made.path = path;
      made.removal = AddRemoval(path, true);
      file->madeFolders.push_back(made);
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Fail(file, ENOTDIR, WriteFault::NotRegular);
    }
    rest = rest.substr(slash + 1);
  }
}

bool PlaceNewFile(NewFile* file) {
  if (file->descriptor >= 0) {
    const bool written = PlaceStream(file);
    file->descriptor = -1;
    return written;
  }
  if (file->temporaryName.empty()) return false;
  const bool placed = MoveFileExA(file->temporary.c_str(), file->path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  if (!placed) {
    file->error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    std::remove(file->temporary.c_str());
  }
  DropRemoval(file->removal);
  file->removal = nullptr;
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
  if (!file->temporaryName.empty()) std::remove(file->temporary.c_str());
  DropRemoval(file->removal);
  file->removal = nullptr;
  file->temporaryName.clear();
  RemoveMadeFolders(&file->madeFolders);
}

bool MakeFolders(const char* localPath, std::vector<MadeFolder>* made) {
  const std::string path = localPath;
  // The root the path starts from, if any: "\\server\share", "C:", "\".
  size_t at = 0;
  if (path.size() > 1 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    int parts = 0;
    for (at = 2; at < path.size() && parts < 2; ++at)
      if (IsSeparator(path[at])) ++parts;
  } else if (path.size() > 1 && path[1] == ':') {
    at = 2;
  }
  while (at < path.size() && IsSeparator(path[at])) ++at;
  std::string way = path.substr(0, at);
  const size_t first = made->size();
  int error = 0;
  while (error == 0 && at < path.size()) {
    size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (!way.empty() && !IsSeparator(way.back()) && way.back() != ':') way += "\\";
    way += part;
    if (CreateDirectoryA(way.c_str(), nullptr)) {
      MadeFolder folder;
      folder.name = part;
      folder.path = way;
      folder.removal = AddRemoval(way, true);
      made->push_back(folder);
      continue;
    }
    const DWORD why = GetLastError();
    const DWORD attributes = GetFileAttributesA(way.c_str());
    if (why != ERROR_ALREADY_EXISTS) error = ErrnoOfLastError(why);
    else if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) error = ENOTDIR;
  }
  if (error == 0) return true;
  std::vector<MadeFolder> these(made->begin() + static_cast<std::ptrdiff_t>(first), made->end());
  made->resize(first);
  RemoveMadeFolders(&these);
  errno = error;
  return false;
}

void RemoveMadeFolders(std::vector<MadeFolder>* made) {
  for (auto folder = made->rbegin(); folder != made->rend(); ++folder) {
    RemoveDirectoryA(folder->path.c_str());  // fails, as it should, when not empty
    DropRemoval(folder->removal);
  }
  made->clear();
}

void KeepMadeFolders(std::vector<MadeFolder>* made) {
  for (MadeFolder& folder : *made) DropRemoval(folder.removal);
  made->clear();
}
