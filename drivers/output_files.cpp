// The files our own programs write: clashes with what the run reads, files
// written whole and renamed into place, and lost writes.
#include "drivers/output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "common/console.h"

namespace fs = std::filesystem;

namespace {

// The outputs started and not yet finished or discarded: a run that ends
// through EndProcess (or any exit) removes their temporary files.
std::mutex StartedLock;
std::set<NewFile*>& Started() {
  static std::set<NewFile*> started;
  return started;
}

void DiscardStartedAtExit() {
  std::lock_guard<std::mutex> hold(StartedLock);
  for (NewFile* file : Started()) DiscardNewFile(file);
  Started().clear();
}

void Register(NewFile* file) {
  // The set is made before the handler is registered, so that it is still
  // there when the handler runs at exit.
  Started();
  static const bool registered = std::atexit(DiscardStartedAtExit) == 0;
  (void)registered;
  std::lock_guard<std::mutex> hold(StartedLock);
  Started().insert(file);
}

void Unregister(NewFile* file) {
  std::lock_guard<std::mutex> hold(StartedLock);
  Started().erase(file);
}

RunFile MakeRunFile(const std::string& role, const std::string& localPath) {
  RunFile f;
  f.role = role;
  f.resolved = ResolvedPath(localPath);
  f.identity = IdentifyFile(localPath.c_str());
  return f;
}

std::string SystemReason(int error) { return error != 0 ? std::strerror(error) : "unknown reason"; }

bool Report(const std::string& text) {
  ConsoleFailure("%s", text.c_str());
  return false;
}

}  // namespace

std::string ResolvedPath(const std::string& localPath) {
  std::error_code error;
  fs::path absolute = fs::absolute(localPath, error);
  if (error) absolute = localPath;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) resolved = absolute.lexically_normal();
  return resolved.generic_string();
}

void AddRunInput(RunFiles* files, const std::string& role, const std::string& localPath) {
  files->inputs.push_back(MakeRunFile(role, localPath));
}

void AddRunOutput(RunFiles* files, const std::string& role, const std::string& localPath) {
  files->outputs.push_back(MakeRunFile(role, localPath));
}

std::string FindFileClash(const RunFiles& files) {
  // Every file known so far by its identity and by its resolved path; the
  // inputs first, then each output checked before it joins them.
  std::map<std::pair<unsigned long long, unsigned long long>, const RunFile*> byIdentity;
  std::map<std::string, const RunFile*> byPath;
  auto add = [&](const RunFile& f) {
    if (f.identity.exists) byIdentity.emplace(std::make_pair(f.identity.device, f.identity.file), &f);
    byPath.emplace(f.resolved, &f);
  };
  for (const RunFile& f : files.inputs) add(f);
  for (const RunFile& f : files.outputs) {
    const RunFile* other = nullptr;
    if (f.identity.exists) {
      auto found = byIdentity.find({f.identity.device, f.identity.file});
      if (found != byIdentity.end()) other = found->second;
    }
    if (other == nullptr) {
      auto found = byPath.find(f.resolved);
      if (found != byPath.end()) other = found->second;
    }
    if (other != nullptr) return f.role + " is the same file as " + other->role;
    add(f);
  }
  return "";
}

std::string WriteFaultText(WriteFault fault, int error) {
  switch (fault) {
    case WriteFault::None: return "";
    case WriteFault::NoFolder: return "its folder does not exist";
    case WriteFault::Denied: return "no permission to create a file in its folder";
    case WriteFault::ReadOnly: return "it is read-only (no permission to write it)";
    case WriteFault::Link:
      return error == EMLINK ? "it has other names (hard links), which would change with it"
                             : "it or a folder on the way is a symbolic link, which is not written through";
    case WriteFault::NotRegular:
      if (error == ENOTDIR) return "a folder on the way is a file, not a folder";
      return error == EISDIR ? "it is a directory" : "it is a pipe, device or socket, not a regular file";
    case WriteFault::Failed: return SystemReason(error);
  }
  return SystemReason(error);
}

bool StartOutput(const std::string& role, const std::string& localPath, Output* output) {
  output->role = role;
  // A link at the path: its target is the file the user means, and it stays
  // a link (the rename would replace the link itself).
  std::string path = localPath;
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(localPath, error)) && fs::exists(localPath, error)) {
    const fs::path target = fs::canonical(localPath, error);
    if (!error) path = target.string();
  }
  const WriteFault fault = StartNewFile(path.c_str(), &output->file);
  if (fault != WriteFault::None) return Report(role + " cannot be written: " + WriteFaultText(fault, output->file.error));
  Register(&output->file);
  return true;
}

bool StartOutputBelow(const std::string& baseDirectory, const std::string& relativePath, Output* output) {
  output->role = baseDirectory + "/" + relativePath;
  const WriteFault fault = StartNewFileBelow(baseDirectory.c_str(), relativePath.c_str(), &output->file);
  if (fault != WriteFault::None)
    return Report("cannot write " + output->role + ": " + WriteFaultText(fault, output->file.error));
  Register(&output->file);
  return true;
}

void WriteOutput(Output* output, const void* bytes, size_t size) {
  if (output->file.stream == nullptr || size == 0) return;
  errno = 0;
  if (std::fwrite(bytes, 1, size, output->file.stream) != size && output->file.error == 0)
    output->file.error = errno != 0 ? errno : EIO;
}

void WriteOutput(Output* output, const std::string& text) { WriteOutput(output, text.data(), text.size()); }

bool FinishOutputs(std::span<Output* const> outputs) {
  bool whole = true;
  for (Output* o : outputs) {
    if (o->file.temporaryName.empty()) continue;
    if (!CloseNewFile(&o->file)) {
      whole = false;
      Report(o->role + " could not be written completely (" + SystemReason(o->file.error) + "); the file there is left as it was");
    }
  }
  if (!whole) {
    DiscardOutputs(outputs);
    return false;
  }
  for (Output* o : outputs) {
    if (o->file.temporaryName.empty()) continue;
    Unregister(&o->file);
    if (!PlaceNewFile(&o->file)) {
      whole = false;
      Report(o->role + " could not be put in place (" + SystemReason(o->file.error) + ")");
    }
  }
  return whole;
}

void DiscardOutputs(std::span<Output* const> outputs) {
  for (Output* o : outputs) {
    Unregister(&o->file);
    DiscardNewFile(&o->file);
  }
}

std::string UnopenedFileText(const std::string& localPath) {
  std::error_code error;
  const fs::file_status status = fs::status(localPath, error);
  if (status.type() == fs::file_type::not_found) {
    return fs::is_symlink(fs::symlink_status(localPath, error)) ? "is a link to a file that does not exist"
                                                                 : "does not exist";
  }
  if (error) return "cannot be opened (" + error.message() + ")";
  if (status.type() == fs::file_type::directory) return "is a directory";
  if (status.type() != fs::file_type::regular) return "is a pipe, device or socket, not a regular file";
  // A regular file: only now is it opened, to learn why it cannot be.
  errno = 0;
  FILE* stream = std::fopen(localPath.c_str(), "rb");
  const int why = errno;
  if (stream != nullptr) {
    std::fclose(stream);
    return "cannot be opened";
  }
  if (why == EACCES || why == EPERM) return "cannot be read (no permission)";
  return "cannot be opened (" + SystemReason(why) + ")";
}

int FinishStandardOutput(int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int why = errno;
  if (!flushed || std::ferror(stdout) != 0) {
    ConsoleFailure("standard output could not be written completely%s",
                   !flushed && why != 0 ? (std::string(" (") + std::strerror(why) + ")").c_str() : "");
    return 1;
  }
  return status;
}

RunOutputs::~RunOutputs() {
  std::vector<Output*> started;
  for (Output& o : files) started.push_back(&o);
  DiscardOutputs(started);
}

Output* StartTextBelow(RunOutputs* outputs, const std::string& base, const std::string& relative,
                       const std::string& text) {
  Output& out = outputs->files.emplace_back();
  if (!StartOutputBelow(base, relative, &out)) return nullptr;
  WriteOutput(&out, text);
  return &out;
}

Output* StartText(RunOutputs* outputs, const std::string& role, const std::string& path, const std::string& text) {
  Output& out = outputs->files.emplace_back();
  if (!StartOutput(role, path, &out)) return nullptr;
  WriteOutput(&out, text);
  return &out;
}

bool FinishRunOutputs(RunOutputs* outputs) {
  std::vector<Output*> started;
  for (Output& o : outputs->files) started.push_back(&o);
  return FinishOutputs(started);
}

