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
#include <cerrno>
#include <string>

#include "platform/platform.h"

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

// With file->path set and its folder and name split off: checks what is at
// the path and creates the temporary file beside it.
WriteFault CreateTemporary(NewFile* file, const std::string& folder, bool belowBase) {
  const DWORD attributes = GetFileAttributesA(file->path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (belowBase && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      file->error = ELOOP;
      return WriteFault::Link;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      file->error = EISDIR;
      return WriteFault::NotRegular;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      file->error = EACCES;
      return WriteFault::ReadOnly;
    }
  }
  file->temporaryName = TemporaryName(file->name);
  file->temporary = folder.empty() ? file->temporaryName : folder + "\\" + file->temporaryName;
  const int fd = _open(file->temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    file->error = errno;
    file->temporaryName.clear();
    return errno == ENOENT ? WriteFault::NoFolder : errno == EACCES ? WriteFault::Denied : WriteFault::Failed;
  }
  file->stream = _fdopen(fd, "wb");
  if (file->stream == nullptr) {
    file->error = errno;
    _close(fd);
    std::remove(file->temporary.c_str());
    file->temporaryName.clear();
    return WriteFault::Failed;
  }
  // Only a file on disk: a device name (CON, NUL, ...) is no file to replace.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    DiscardNewFile(file);
    file->error = ENODEV;
    return WriteFault::NotRegular;
  }
  return WriteFault::None;
}

}  // namespace

std::string LocalPath(const char* systemPath) { return systemPath; }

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

WriteFault StartNewFile(const char* localPath, NewFile* file) {
  *file = NewFile();
  file->path = localPath;
  size_t slash = file->path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "" : file->path.substr(0, slash);
  file->name = slash == std::string::npos ? file->path : file->path.substr(slash + 1);
  if (file->name.empty() || file->name == "." || file->name == "..") {
    file->error = EISDIR;
    return WriteFault::NotRegular;
  }
  return CreateTemporary(file, folder, false);
}

WriteFault StartNewFileBelow(const char* baseDirectory, const char* relativePath, NewFile* file) {
  *file = NewFile();
  // Folder by folder, refusing any part that is a link (a reparse point).
  std::string path = baseDirectory;
  std::string rest = relativePath;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || IsSeparator(part.back())) {
      file->error = EINVAL;
      return WriteFault::Failed;
    }
    if (slash == std::string::npos) {
      file->name = part;
      file->path = path + "\\" + part;
      return CreateTemporary(file, path, true);
    }
    path += "\\" + part;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      file->error = ELOOP;
      return WriteFault::Link;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES && !CreateDirectoryA(path.c_str(), nullptr)) {
      file->error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
      return file->error == EACCES ? WriteFault::Denied : WriteFault::NoFolder;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      file->error = ENOTDIR;
      return WriteFault::NotRegular;
    }
    rest = rest.substr(slash + 1);
  }
}

bool PlaceNewFile(NewFile* file) {
  if (file->temporaryName.empty()) return false;
  const bool placed = MoveFileExA(file->temporary.c_str(), file->path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  if (!placed) {
    file->error = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    std::remove(file->temporary.c_str());
  }
  file->temporaryName.clear();
  return placed;
}

void DiscardNewFile(NewFile* file) {
  if (file->stream != nullptr) std::fclose(file->stream);
  file->stream = nullptr;
  if (!file->temporaryName.empty()) std::remove(file->temporary.c_str());
  file->temporaryName.clear();
}
