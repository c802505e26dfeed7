// The files our own programs write: clashes with what the run reads, files
// written whole and renamed into place, and lost writes.
#include "drivers/output_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "common/console.h"

namespace fs = std::filesystem;

namespace {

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

// A loss of standard output already reported (by FinishOutputs), so that
// FinishStandardOutput does not report it twice.
std::atomic<bool> StandardOutputLossReported{false};

// Flushes standard output; false, with the system's reason in *why (0 when
// it gave none), when anything written to it was lost.
bool StandardOutputWhole(int* why) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  *why = flushed ? 0 : errno;
  return flushed && std::ferror(stdout) == 0;
}

std::string StandardOutputLossText(int why) {
  return std::string("standard output could not be written completely") +
         (why != 0 ? std::string(" (") + std::strerror(why) + ")" : "");
}

bool Started(const Output* o) { return !o->file.temporaryName.empty() || o->file.descriptor >= 0; }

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
    case WriteFault::OwnStream: return "it is the file this program's standard output or error goes to";
    case WriteFault::StreamClosed: return "it is a descriptor of this program that is not open for writing";
    case WriteFault::Failed: return SystemReason(error);
  }
  return SystemReason(error);
}

WriteFault StartOutputFile(const std::string& localPath, NewFile* file) {
  // A stream of the process: its descriptor is written, never the link or
  // file that names it (/dev/stdout, a link to /proc/self/fd/1, the file
  // standard output goes to).
  if (StreamDescriptorOf(localPath.c_str()) >= 0) return StartNewFile(localPath.c_str(), file);
  // A link at the path: its target is the file the user means, and it stays
  // a link (the rename would replace the link itself). A target that does not
  // exist yet is made, as the shell's > makes it.
  std::string path = localPath;
  std::error_code error;
  for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(path, error)); ++hop) {
    const fs::path target = fs::read_symlink(path, error);
    if (error) break;
    path = (target.is_absolute() ? target : fs::path(path).parent_path() / target).string();
  }
  if (fs::is_symlink(fs::symlink_status(path, error))) {  // links in a ring
    *file = NewFile();
    file->error = ELOOP;
    return WriteFault::Failed;
  }
  if (path != localPath && fs::exists(path, error)) {
    const fs::path resolved = fs::canonical(path, error);
    if (!error) path = resolved.string();
  }
  return StartNewFile(path.c_str(), file);
}

bool StartOutput(const std::string& role, const std::string& localPath, Output* output) {
  output->role = role;
  const WriteFault fault = StartOutputFile(localPath, &output->file);
  if (fault != WriteFault::None) return Report(role + " cannot be written: " + WriteFaultText(fault, output->file.error));
  return true;
}

bool StartOutputBelow(const std::string& baseDirectory, const std::string& relativePath, Output* output) {
  output->role = baseDirectory + NativeSeparator() + NativePath(relativePath);
  const WriteFault fault = StartNewFileBelow(baseDirectory.c_str(), relativePath.c_str(), &output->file);
  if (fault != WriteFault::None)
    return Report("cannot write " + output->role + ": " + WriteFaultText(fault, output->file.error));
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
  if (std::none_of(outputs.begin(), outputs.end(), Started)) return true;
  // Standard output first: a run whose console text is lost has failed, and
  // its outputs are not put in place.
  int why = 0;
  if (!StandardOutputWhole(&why)) {
    DiscardOutputs(outputs);
    if (!StandardOutputLossReported.exchange(true))
      Report(StandardOutputLossText(why) + "; no output is put in place, the files there are left as they were");
    return false;
  }
  bool whole = true;
  for (Output* o : outputs) {
    if (!Started(o)) continue;
    if (!CloseNewFile(&o->file)) {
      whole = false;
      Report(o->role + " could not be written completely (" + SystemReason(o->file.error) + "); the file there is left as it was");
    }
  }
  // The streams next, after the console text: one that fails leaves the
  // files unplaced.
  for (Output* o : outputs) {
    if (!whole || o->file.descriptor < 0) continue;
    if (!PlaceNewFile(&o->file)) {
      whole = false;
      Report(o->role + " could not be written completely (" + SystemReason(o->file.error) + ")");
    }
  }
  if (!whole) {
    DiscardOutputs(outputs);
    return false;
  }
  // The renames all happen, or (the process killed outright) some: a stop
  // signal waits until they are done.
  HoldStopSignals();
  for (Output* o : outputs) {
    if (o->file.temporaryName.empty()) continue;
    if (!PlaceNewFile(&o->file)) {
      whole = false;
      Report(o->role + " could not be put in place (" + SystemReason(o->file.error) + ")");
    }
  }
  ReleaseStopSignals();
  return whole;
}

void DiscardOutputs(std::span<Output* const> outputs) {
  // The last started first: a folder made on the way by an earlier one is
  // empty only once the later ones in it are gone.
  for (auto o = outputs.rbegin(); o != outputs.rend(); ++o) DiscardNewFile(&(*o)->file);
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
  int why = 0;
  if (StandardOutputWhole(&why)) return status;
  if (!StandardOutputLossReported.exchange(true)) ConsoleFailure("%s", StandardOutputLossText(why).c_str());
  return 1;
}

RunOutputs::~RunOutputs() {
  std::vector<Output*> started;
  for (Output& o : files) started.push_back(&o);
  DiscardOutputs(started);
  RemoveMadeFolders(&folders);
}

bool MakeRunFolder(RunOutputs* outputs, const std::string& path) {
  return MakeFolders(path.c_str(), &outputs->folders);
}

Output* StartTextBelow(RunOutputs* outputs, const std::string& base, const std::string& relative,
                       const std::string& text) {
  Output& out = outputs->files.emplace_back();
  if (!StartOutputBelow(base, relative, &out)) return nullptr;
  WriteOutput(&out, text);
  return &out;
}

Output* StartWholeTextBelow(RunOutputs* outputs, const std::string& base, const std::string& relative,
                            const std::string& text) {
  Output* out = StartTextBelow(outputs, base, relative, text);
  if (out == nullptr) return nullptr;
  if (!CloseNewFile(&out->file)) {
    Report(out->role + " could not be written completely (" + SystemReason(out->file.error) +
           "); the file there is left as it was");
    return nullptr;
  }
  return out;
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
  if (!FinishOutputs(started)) return false;
  KeepMadeFolders(&outputs->folders);
  return true;
}

std::string MakeOutputFolder(const std::string& localPath, std::vector<MadeFolder>* made) {
  if (MakeFolders(localPath.c_str(), made)) return "";
  const int why = errno;
  if (why == ENOTDIR || why == EEXIST) return "it, or a folder on the way, is a file, not a folder";
  if (why == EACCES || why == EPERM) return "no permission to make it";
  return SystemReason(why);
}
