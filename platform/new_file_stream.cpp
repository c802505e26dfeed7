// Closing a new file's stream, the same over every system: C streams only.
#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

bool CloseNewFile(NewFile* file) {
  if (file->stream == nullptr) return true;
  errno = 0;
  bool ok = std::fflush(file->stream) == 0 && std::ferror(file->stream) == 0;
  int error = errno;
  if (file->descriptor >= 0) {
    // A stream's bytes are read back from its scratch file when placed.
    file->scratch = file->stream;
  } else if (std::fclose(file->stream) != 0 && ok) {
    ok = false;
    error = errno;
  }
  file->stream = nullptr;
  // The reason of a write that failed before, when the caller kept it.
  if (!ok) file->error = file->error != 0 ? file->error : error != 0 ? error : EIO;
  return ok;
}
