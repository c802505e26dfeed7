#include "tools/dump_files.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/common.h"
#include "common/console.h"
#include "models/models.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

static bool WriteBytes(const std::string& outDir, const std::string& relative, const std::vector<unsigned char>& bytes) {
  FILE* out = CreateFileBelow(outDir.c_str(), relative.c_str());
  if (out == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  ok = std::fclose(out) == 0 && ok;
  return ok;
}

bool WriteParameterFile(const std::string& outDir, const std::string& relative, const float (*rows)[VEC_SIZE],
                        int frames) {
  return WriteBytes(outDir, relative, ParameterFileBytes(rows, frames));
}

bool WriteNpyFloat32(const std::string& outDir, const std::string& relative, const float* values, int d0, int d1,
                     int d2) {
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
  return WriteBytes(outDir, relative, bytes);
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

void WriteInspectionFiles(const char* entry, int frames) {
  if (frames <= 0) return;
  std::string mfc = InspectionRelativePath(entry, ".mfc");
  std::string npy = InspectionRelativePath(entry, ".npy");
  if (mfc.empty()) {
    std::fprintf(stderr, "hmm_dump: entry %s does not name a file inside the output directory; nothing written\n", entry);
    ++Failures;
    return;
  }

  const int models = ModelCount > 0 ? ModelCount : 0;
  std::vector<float> cells(static_cast<size_t>(frames) * models * MAX_STATES);
  CopyComputedCells(StateObservationTable, ModelStore, models, frames, cells.data());
  const std::string& out = InspectionDirectory;
  if (!WriteParameterFile(out, mfc, FeatureMatrix, frames) ||
      !WriteNpyFloat32(out, npy, cells.data(), frames, models, MAX_STATES)) {
    std::fprintf(stderr,
                 "hmm_dump: cannot write %s/%s or %s/%s (a folder or file on the way that is a link, or not "
                 "a folder or regular file, is not written through)\n",
                 out.c_str(), mfc.c_str(), out.c_str(), npy.c_str());
    ++Failures;
    return;
  }
  ConsolePrint("Inspection files: %s/%s %s/%s\n", out.c_str(), mfc.c_str(), out.c_str(), npy.c_str());
}
