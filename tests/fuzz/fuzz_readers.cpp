// Fuzz target for the readers of the system's input files: an HMM definition
// and the lexicon. The first byte of the input picks the reader, the rest is
// the file. A fatal end (a reported bad
// input) is turned into a return; anything else that goes wrong is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/workdir.h"
#include "common/console.h"
#include "drivers/drivers.h"
#include "models/models.h"

namespace {

struct FatalEnd {};

[[noreturn]] void ThrowFatalEnd(int) { throw FatalEnd{}; }

std::string FuzzDir() {
  static std::string dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/hmmfuzz.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir = pattern;
    std::filesystem::create_directories(dir + "/" + MODEL_DIR);
    std::atexit([] { std::filesystem::remove_all(dir); });
  }
  return dir;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  std::fwrite(data, 1, size, out);
  std::fclose(out);
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  // Messages and the waits for a key go nowhere.
  if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "r", stdin) == nullptr) std::abort();
  SetEndProcessHandler(ThrowFatalEnd);
  AllocModelStore(MODEL_CAPACITY);
  std::snprintf(WorkingDir, sizeof WorkingDir, "%s", FuzzDir().c_str());
}

// Scores a few frames under the definition just read, per cell and
// frame-parallel; the two must agree to the bit.
void ScoreBothWays() {
  ModelCount = 1;
  const int frames = 5;
  for (int t = 0; t < frames; ++t)
    for (int d = 0; d < VEC_SIZE; ++d) FeatureMatrix[t][d] = static_cast<float>((t * 7 + d * 3) % 11) - 5.0f;
  static float perCell[5][MAX_STATES];
  ScoreUtteranceByReference(frames);
  for (int t = 0; t < frames; ++t)
    for (int q = 1; q <= ModelStore[0].numStates - 2; ++q) perCell[t][q] = StateObservationTable[t][0][q];
  ScoreUtterance(frames);
  for (int t = 0; t < frames; ++t)
    for (int q = 1; q <= ModelStore[0].numStates - 2; ++q)
      if (std::memcmp(&perCell[t][q], &StateObservationTable[t][0][q], sizeof(float)) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (size == 0) return 0;
  const std::string dir = FuzzDir();
  try {
    switch (data[0] % 2) {
      case 0: {
        WriteBytes(dir + "/" + MODEL_DIR + "/fuzzed", data + 1, size - 1);
        std::string path = dir + "\\" + MODEL_DIR + "\\fuzzed";
        LoadHmmDefinition("fuzzed", path.c_str(), &ModelStore[0]);
        ScoreBothWays();
        break;
      }
      default:
        WriteBytes(dir + "/" + LEXICON_FILE, data + 1, size - 1);
        LoadLexicon();
        break;
    }
  } catch (const FatalEnd&) {
  }
  return 0;
}
