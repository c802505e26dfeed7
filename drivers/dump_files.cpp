#include "drivers/dump_files.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "common/common.h"
#include "common/console.h"
#include "common/console_texts.h"
#include "common/text_input.h"
#include "common/workdir.h"
#include "drivers/drivers.h"
#include "drivers/output_files.h"
#include "drivers/recordings.h"
#include "models/models.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

// Writes the bytes whole as the file at relative below outDir (a temporary
// file renamed into place); false, reported, when they cannot be.
static bool WriteBytes(const std::string& outDir, const std::string& relative, const std::vector<unsigned char>& bytes) {
  Output out;
  if (!StartOutputBelow(outDir, relative, &out)) return false;
  WriteOutput(&out, bytes.data(), bytes.size());
  Output* files[] = {&out};
  return FinishOutputs(files);
}

bool WriteParameterFile(const std::string& outDir, const std::string& relative, const float (*rows)[VEC_SIZE],
                        int frames) {
  return WriteBytes(outDir, relative, ParameterFileBytes(rows, frames));
}

static std::vector<unsigned char> NpyBytes(const float* values, int d0, int d1, int d2) {
  char dict[128];
  std::snprintf(dict, sizeof dict, "{'descr': '<f4', 'fortran_order': False, 'shape': (%d, %d, %d), }", d0, d1, d2);
  std::string header = dict;
  // Magic (6), version (2) and header length (2), then the header padded with
  // blanks and ended by a line end so that the data starts on a 64-byte boundary.
  size_t total = 10 + header.size() + 1;
  header.append((64 - total % 64) % 64, ' ');
  header.push_back('\n');
  std::vector<unsigned char> bytes = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
  bytes.push_back(static_cast<unsigned char>(header.size() & 0xFF));
  bytes.push_back(static_cast<unsigned char>(header.size() >> 8));
  bytes.insert(bytes.end(), header.begin(), header.end());
  size_t count = static_cast<size_t>(d0) * d1 * d2;
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits = std::bit_cast<uint32_t>(values[i]);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(bits >> shift));
  }
  return bytes;
}

bool WriteNpyFloat32(const std::string& outDir, const std::string& relative, const float* values, int d0, int d1,
                     int d2) {
  return WriteBytes(outDir, relative, NpyBytes(values, d0, d1, d2));
}

std::string InspectionRelativePath(const char* entry, const char* suffix) {
  std::vector<std::string> parts;
  std::string part;
  bool climbsOut = false;
  auto endPart = [&]() {
    if (part == "..") {
      if (parts.empty()) climbsOut = true;
      else parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  };
  const char* p = entry;
  for (; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') {
      endPart();
      part.clear();
    } else {
      part.push_back(*p);
    }
  }
  // The entry must end in a file name: not a separator, ".", or "..".
  const bool named = !part.empty() && part != "." && part != "..";
  endPart();
  if (climbsOut || !named) return "";
  std::string relative;
  for (const std::string& name : parts) relative += (relative.empty() ? "" : "/") + name;
  return relative + suffix;
}

std::string InspectionPath(const std::string& outDir, const char* entry, const char* suffix) {
  std::string relative = InspectionRelativePath(entry, suffix);
  return relative.empty() ? relative : outDir + "/" + relative;
}

const char DUMP_USAGE[] =
    "usage: hmm_dump OUTDIR (run in the working directory of the test)\n"
    "Runs the batch test and writes, for every recording with frames, OUTDIR/<entry>.mfc (its\n"
    "feature rows) and OUTDIR/<entry>.npy (its state log-likelihoods), each written whole;\n"
    "none may be a file the run reads.\n";

std::string CheckOutputDirectory(const std::string& outDir) {
  std::error_code error;
  if (!fs::exists(outDir, error)) return "hmm_dump: output directory " + outDir + " does not exist\n";
  if (!fs::is_directory(outDir, error)) return "hmm_dump: output directory " + outDir + " is not a directory\n";
  if (!IsWritableDirectory(outDir.c_str())) return "hmm_dump: output directory " + outDir + " is not writable\n";
  return "";
}

static std::string InspectionDirectory;
static int Failures = 0;

void SetInspectionDirectory(const std::string& outDir) {
  InspectionDirectory = outDir;
  Failures = 0;
}

int InspectionFailures() { return Failures; }

bool CheckInspectionFiles(const char* listPath) {
  FILE* list = OpenSystemFile(listPath, "rb");
  if (list == nullptr) return true;  // the run reports it, before anything is written
  const std::string wd = WorkingDir;
  RunFiles files;
  auto input = [&](const std::string& role, const std::string& systemPath) {
    AddRunInput(&files, role + " " + systemPath, LocalPath(systemPath.c_str()));
  };
  input("the model list", wd + "\\" + MODEL_LIST_FILE);
  for (int m = 0; m < ModelCount; ++m) input("the definition", wd + "\\" + MODEL_DIR + "\\" + ModelStore[m].name);
  input("the lexicon", wd + "\\" + LEXICON_FILE);
  input("the test list", listPath);
  // The entries read as the run reads them, up to a fault (which the run
  // reports after the entries before it, as it always has).
  struct Named {
    int index;
    std::string entry;
    RunFile recording;
  };
  std::map<std::string, Named> byRelative;  // the first entry of each inspection path
  std::vector<std::string> relatives;       // in list order, each once
  TokenStream tokens;
  OpenTokenStream(&tokens, list);
  for (int index = 0; !AtEndOfFile(&tokens); ++index) {
    char entry[PATH_SIZE];
    std::string problem;
    if (ReadTestListEntry(&tokens, index, entry, &problem) != TokenResult::Read) break;
    const std::string recording = LocalPath((wd + entry).c_str());
    const std::string role = "the recording " + std::string(entry) + " (entry " + std::to_string(index) + " of the test list)";
    AddRunInput(&files, role, recording);
    const std::string relative = InspectionRelativePath(entry, "");
    if (relative.empty()) continue;  // reported by the run, nothing written for it
    auto [at, added] = byRelative.emplace(relative, Named{index, entry, files.inputs.back()});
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
      std::fclose(list);
      ConsoleFailure("entries %d (%s) and %d (%s) are different recordings with the same inspection files %s/%s.mfc "
                     "and .npy; nothing is written",
                     at->second.index, at->second.entry.c_str(), index, entry, InspectionDirectory.c_str(),
                     relative.c_str());
      return false;
    }
  }
  std::fclose(list);
  for (const std::string& relative : relatives) {
    const Named& named = byRelative.at(relative);
    for (const char* suffix : {".mfc", ".npy"}) {
      const std::string path = InspectionDirectory + "/" + relative + suffix;
      AddRunOutput(&files, "the inspection file " + path + " of entry " + std::to_string(named.index) + " (" + named.entry + ")",
                   path);
    }
  }
  const std::string clash = FindFileClash(files);
  if (clash.empty()) return true;
  ConsoleFailure("%s; nothing is written", clash.c_str());
  return false;
}

void WriteInspectionFiles(const char* entry, int frames) {
  if (frames <= 0) return;
  std::string mfc = InspectionRelativePath(entry, ".mfc");
  std::string npy = InspectionRelativePath(entry, ".npy");
  if (mfc.empty()) {
    ConsoleFailure("entry %s does not name a file inside the output directory; nothing written", entry);
    ++Failures;
    return;
  }

  const int models = ModelCount > 0 ? ModelCount : 0;
  std::vector<float> cells(static_cast<size_t>(frames) * models * MAX_STATES);
  CopyComputedCells(StateObservationTable, ModelStore, models, frames, cells.data());
  const std::string& out = InspectionDirectory;
  // Both files whole, or neither: the ones of a run before stay as they were.
  Output mfcFile, npyFile;
  Output* both[] = {&mfcFile, &npyFile};
  if (!StartOutputBelow(out, mfc, &mfcFile) || !StartOutputBelow(out, npy, &npyFile)) {
    DiscardOutputs(both);
    ++Failures;
    return;
  }
  const std::vector<unsigned char> features = ParameterFileBytes(FeatureMatrix, frames);
  const std::vector<unsigned char> likelihoods = NpyBytes(cells.data(), frames, models, MAX_STATES);
  WriteOutput(&mfcFile, features.data(), features.size());
  WriteOutput(&npyFile, likelihoods.data(), likelihoods.size());
  if (!FinishOutputs(both)) {
    ++Failures;
    return;
  }
  ConsolePrint("Inspection files: %s/%s %s/%s\n", out.c_str(), mfc.c_str(), out.c_str(), npy.c_str());
}

int RunInspection() {
  StartUpTest();
  char path[PATH_SIZE];
  BuildPath(path, sizeof path, "%s\\%s", WorkingDir, TEST_LIST_FILE);
  if (!CheckInspectionFiles(path)) return 1;
  RunTestListFrom(OpenInputOrEnd(path, "rb", LIST_OPEN_FAILURE), path, WriteInspectionFiles);
  return InspectionFailures() == 0 ? 0 : 1;
}
