// hmm_dump: the inspection files of every recording of a test list.
#include "drivers/dump_files.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "common/console.h"
#include "common/console_texts.h"
#include "drivers/drivers.h"
#include "drivers/output_files.h"
#include "drivers/parameter_files.h"
#include "drivers/utterance.h"
#include "drivers/working_dir.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

std::string NpyHeader(int d0, int d1, int d2) {
  char dict[128];
  std::snprintf(dict, sizeof dict, "{'descr': '<f4', 'fortran_order': False, 'shape': (%d, %d, %d), }", d0, d1, d2);
  std::string header = dict;
  // Magic (6), version (2) and header length (2), then the header padded with
  // blanks and ended by a line end so that the data starts on a 64-byte boundary.
  size_t total = 10 + header.size() + 1;
  header.append((64 - total % 64) % 64, ' ');
  header.push_back('\n');
  std::string bytes = {'\x93', 'N', 'U', 'M', 'P', 'Y', 1, 0};
  bytes.push_back(static_cast<char>(header.size() & 0xFF));
  bytes.push_back(static_cast<char>(header.size() >> 8));
  return bytes + header;
}

void NpyValuesInto(const float* values, size_t count, std::vector<unsigned char>* bytes) {
  bytes->resize(count * 4);
  if constexpr (std::endian::native == std::endian::little) {
    if (count > 0) std::memcpy(bytes->data(), values, count * 4);
  } else {
    unsigned char* out = bytes->data();
    for (size_t i = 0; i < count; ++i) {
      const uint32_t bits = std::bit_cast<uint32_t>(values[i]);
      for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
  }
}

std::string InspectionRelativePath(const char* entry, const char* suffix) {
  const std::string name = EntryName(entry);
  if (!EntryNamesFile(entry) || name.empty() || name == ".." || name.compare(0, 3, "../") == 0) return "";
  return name + suffix;
}

std::string InspectionPath(const std::string& outDir, const char* entry, const char* suffix) {
  std::string relative = InspectionRelativePath(entry, suffix);
  return relative.empty() ? relative : outDir + "/" + relative;
}

const CommandLineSpec& DumpCommandLine() {
  static const CommandLineSpec spec = [] {
    CommandLineSpec s;
    s.program = "hmm_dump";
    s.synopsis = "hmm_dump [options] OUTDIR";
    s.description =
        "Runs the batch test over the test list, with the models and the lexicon of the\n"
        "folder it runs in unless the options name other files, and writes, for every\n"
        "recording with frames, OUTDIR/<entry>.mfc (its feature rows) and OUTDIR/<entry>.npy\n"
        "(its state log-likelihoods), each written whole; OUTDIR is made when there is none.\n"
        "None may be a file the run reads.\n";
    s.options = {INPUT_OPTIONS[0], INPUT_OPTIONS[1], INPUT_OPTIONS[2], INPUT_OPTIONS[3], QUIET_OPTION};
    s.operands = "OUTDIR";
    s.leastOperands = 1;
    s.mostOperands = 1;
    return s;
  }();
  return spec;
}

std::string CheckOutputDirectory(const std::string& outDir) {
  std::error_code error;
  const fs::file_status status = fs::status(outDir, error);
  if (!fs::exists(status)) return "";  // made once the run is sure to write
  if (!fs::is_directory(status)) return "output directory " + outDir + " is not a directory";
  if (!IsWritableDirectory(outDir.c_str())) return "output directory " + outDir + " is not writable";
  return "";
}

namespace {

// An inspection file's path in messages: OUTDIR as given, then the path below
// it as the platform spells it.
std::string ShownBelow(const std::string& outDir, const std::string& relative) {
  return outDir + NativeSeparator() + NativePath(relative);
}

// Refuses, before anything is written, inspection files that would be a file
// the run reads (the model list, a definition, the lexicon, the test list or
// a recording it names) and two different recordings whose files would be
// the same ones; false, reported, on such a clash.
bool CheckInspectionFiles(const RecognitionContext& context, const std::vector<std::string>& entries,
                          const std::string& outDir) {
  RunFiles files;
  AddContextInputs(context, &files);
  struct Named {
    int index;
    std::string entry;
    RunFile recording;
  };
  std::map<std::string, Named> byRelative;  // the first entry of each inspection path
  std::vector<std::string> relatives;       // in list order, each once
  for (size_t index = 0; index < entries.size(); ++index) {
    const std::string& entry = entries[index];
    AddEntryInput(context, entry, index, &files);
    const std::string relative = InspectionRelativePath(entry.c_str(), "");
    if (relative.empty()) continue;  // reported by the run, nothing written for it
    auto [at, added] = byRelative.emplace(relative, Named{static_cast<int>(index), entry, files.inputs.back()});
    if (added) {
      relatives.push_back(relative);
      continue;
    }
    // The same path again: the same recording writes the same files; another
    // recording would overwrite the first one's.
    const RunFile& first = at->second.recording;
    const RunFile& again = files.inputs.back();
    const bool same = first.identity.exists ? again.identity.exists && first.identity.device == again.identity.device &&
                                                  first.identity.file == again.identity.file
                                            : first.resolved == again.resolved;
    if (!same) {
      ConsoleFailure("entries %d (%s) and %d (%s) are different recordings with the same inspection files %s.mfc "
                     "and .npy; nothing is written",
                     at->second.index, at->second.entry.c_str(), static_cast<int>(index), entry.c_str(),
                     ShownBelow(outDir, relative).c_str());
      return false;
    }
  }
  for (const std::string& relative : relatives) {
    const Named& named = byRelative.at(relative);
    for (const char* suffix : {".mfc", ".npy"}) {
      AddRunOutput(&files,
                   "the inspection file " + ShownBelow(outDir, relative + suffix) + " of entry " + std::to_string(named.index) +
                       " (" + named.entry + ")",
                   outDir + "/" + relative + suffix);
    }
  }
  const std::string clash = FindFileClash(files);
  if (clash.empty()) return true;
  ConsoleFailure("%s; nothing is written", clash.c_str());
  return false;
}

// Writes the entry's .mfc and .npy, both whole or neither; false, reported,
// when they could not be.
// Memory the inspection files of one entry are made in, reused for the next.
struct InspectionBuffers {
  std::vector<float> cells;
  std::vector<unsigned char> features, likelihoods;
};

bool WriteInspectionFiles(const std::string& outDir, const std::string& entry, const RecognitionContext& context,
                          const UtteranceScratch& scratch, int frames, InspectionBuffers* buffers) {
  const std::string mfc = InspectionRelativePath(entry.c_str(), ".mfc");
  const std::string npy = InspectionRelativePath(entry.c_str(), ".npy");
  if (mfc.empty()) {
    ConsoleFailure("entry %s does not name a file inside the output directory; nothing written", entry.c_str());
    return false;
  }
  const ModelSet& set = context.models;
  const int models = ModelCountOf(set);
  const int width = std::max(set.largestStates, MAX_STATES);
  std::vector<float>& cells = buffers->cells;
  cells.resize(static_cast<size_t>(frames) * models * width);
  ExpandSetCells(set, scratch.cells.data(), static_cast<size_t>(StateCountOf(set)), frames, width, cells.data());
  // Both files whole, or neither: the ones of a run before stay as they were.
  Output mfcFile, npyFile;
  Output* both[] = {&mfcFile, &npyFile};
  if (!StartOutputBelow(outDir, mfc, &mfcFile) || !StartOutputBelow(outDir, npy, &npyFile)) {
    DiscardOutputs(both);
    return false;
  }
  ParameterFileBytesInto(RowsOf(scratch), frames, &buffers->features);
  WriteOutput(&mfcFile, buffers->features.data(), buffers->features.size());
  WriteOutput(&npyFile, NpyHeader(frames, models, width));
  // The cells are the file's little-endian float32 values as they stand here.
  if constexpr (std::endian::native == std::endian::little) {
    WriteOutput(&npyFile, cells.data(), cells.size() * sizeof(float));
  } else {
    NpyValuesInto(cells.data(), cells.size(), &buffers->likelihoods);
    WriteOutput(&npyFile, buffers->likelihoods.data(), buffers->likelihoods.size());
  }
  if (!FinishOutputs(both)) return false;
  ConsolePrint("Inspection files: %s %s\n", ShownBelow(outDir, mfc).c_str(), ShownBelow(outDir, npy).c_str());
  return true;
}

// The batch test's lines and the inspection files of every entry; the exit
// status.
int WriteEveryEntry(const DumpOptions& options, const WorkingFiles& files, const RecognitionContext& context,
                    const TestListRead& read) {
  const std::string& outDir = options.outDir;
  UtteranceScratch scratch;
  InspectionBuffers buffers;
  int failures = 0;
  int index = 0;
  for (const std::string& entry : read.entries) {
    ConsolePrint(TEST_ENTRY_LINE, index++, entry.c_str());
    const std::string path = EntryPath(files.directory, entry);
    const EntryFeatures features = ReadEntryFeatures(path, EntryOptions{}, &scratch);
    if (!features.used) {
      ConsoleFailure("%s: %s", path.c_str(), features.problem.c_str());
      ++failures;
      continue;
    }
    ConsolePrint(FRAME_COUNT_LINE, features.frames);
    const std::string mismatch = ScoreAllStates(context.models, features.frames, 0, &scratch);
    if (!mismatch.empty()) {
      ConsoleFailure("%s", mismatch.c_str());
      return 1;
    }
    ConsolePrint(LIKELIHOODS_DONE_LINE);
    if (features.frames > 0 && !WriteInspectionFiles(outDir, entry, context, scratch, features.frames, &buffers)) ++failures;
  }
  if (read.fault) {
    ConsoleFailure("%s", DescribeFault(read.fault).c_str());
    return 1;
  }
  ConsolePrint(RESULT_LINE, 0, index);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int RunInspection(const DumpOptions& options) {
  const std::string& outDir = options.outDir;
  StartUpOwnProgram();
  std::string directory;
  if (!ReadCurrentDirectory(&directory)) return 1;
  const WorkingFiles files = InputFilesOf(options.inputs, directory);
  RecognitionContext context;
  std::vector<ConsoleLine> lines;
  const InputFault loaded = LoadContext(files, &context, &lines);
  PrintConsoleLines(lines, options.quiet);
  if (loaded) {
    ConsoleFailure("%s", DescribeFault(loaded).c_str());
    return 1;
  }
  FILE* list = OpenSystemFile(files.testList.c_str(), "rb");
  if (list == nullptr) {
    ConsoleFailure("%s", DescribeFault(UnopenedFile("Test list", files.testList)).c_str());
    return 1;
  }
  const TestListRead read = ReadTestList(list, files.testList.c_str(), ENTRY_NAME_LIMIT, true);
  if (!CheckInspectionFiles(context, read.entries, outDir)) return 1;
  // OUTDIR, when made here, is kept once a recording's files are in it.
  std::vector<MadeFolder> made;
  if (const std::string why = MakeOutputFolder(outDir, &made); !why.empty()) {
    ConsoleFailure("output directory %s cannot be made: %s", outDir.c_str(), why.c_str());
    return 1;
  }
  const int status = WriteEveryEntry(options, files, context, read);
  if (status == 0) KeepMadeFolders(&made);
  else RemoveMadeFolders(&made);  // only when empty: a recording's files keep it
  return status;
}

int RunDump(int argc, char** argv) {
  const CommandLineSpec& spec = DumpCommandLine();
  CommandLine line;
  if (const int status = ReadCommandLine(argc, argv, spec, &line); status >= 0) return status;
  DumpOptions options;
  options.outDir = line.operands[0];
  options.quiet = HasOption(line, "--quiet");
  std::string problem;
  if (!InputPathsOf(line, &options.inputs, &problem)) return RefuseCommandLine(spec, problem);
  problem = CheckOutputDirectory(options.outDir);
  if (!problem.empty()) {
    ConsoleFailure("%s", problem.c_str());
    return 1;
  }
  return RunInspection(options);
}
