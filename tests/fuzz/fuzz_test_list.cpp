// Fuzz target: the batch test's walk over a test list, with recordings of
// arbitrary bytes. The input is split at each "\n%%\n": the first piece is the
// test list, read from memory; the next four are the recordings a.raw, b.raw,
// c.raw and d.raw in the working directory (entries \a.raw ...; a piece that
// is not there is a file that does not exist). A piece "SPARSE" followed by
// three bytes n (little-endian) is a recording of 320002 + n zero bytes, more
// than a SampleBuffer holds, up to 17 MB, from a short input. Shorter lengths
// come from real pieces: a recording of hundreds of frames costs tens of
// milliseconds under the sanitizers, and the fuzzer would keep and mutate
// them (long utterances are fuzz_features_long's). The start-up has loaded one
// small model once, so that every recording is scored.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/workdir.h"
#include "drivers/drivers.h"
#include "fuzz_support.h"
#include "models/models.h"

namespace {

constexpr const char* RECORDING_NAMES[] = {"a.raw", "b.raw", "c.raw", "d.raw"};

// Three states, one emitting state with two mixtures; variances of 1 and 0.5.
std::string SmallDefinition() {
  std::string means, variances;
  for (int k = 0; k < VEC_SIZE; ++k) {
    means += std::to_string(k % 5 - 2) + " ";
    variances += k % 2 == 0 ? "1 " : "0.5 ";
  }
  std::string text = "<BEGINHMM> <NUMSTATES> 3 <STATE> 2 <NUMMIXES> 2\n";
  for (int m = 1; m <= 2; ++m) {
    text += "<MIXTURE> " + std::to_string(m) + " 0.5 <MEAN> 39 " + means + "<VARIANCE> 39 " + variances +
            "<GCONST> 60.0\n";
  }
  return text + "<TRANSP> 3 0 1 0 0 0.5 0.5 0 0 0 <ENDHMM>\n";
}

void LoadSmallModel() {
  const std::string& dir = ScratchDir();
  std::filesystem::create_directories(dir + "/" + MODEL_DIR);
  const std::string list = "1\nsmall\n", definition = SmallDefinition();
  const std::string_view listBytes = list, definitionBytes = definition;
  PutScratchFile(dir + "/" + MODEL_LIST_FILE, &listBytes);
  PutScratchFile(dir + "/" + MODEL_DIR + "/small", &definitionBytes);
  std::snprintf(WorkingDir, sizeof WorkingDir, "%s", dir.c_str());
  const std::string modelDir = dir + "\\" + MODEL_DIR;
  LoadModelList(modelDir.c_str());
  if (ModelCount != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpFuzzing();
  static const bool loaded = (LoadSmallModel(), true);
  (void)loaded;
  static const std::string listPath = ScratchDir() + "\\" + TEST_LIST_FILE;
  std::vector<std::string_view> pieces = SplitPieces(data, size);
  for (size_t i = 0; i < std::size(RECORDING_NAMES); ++i) {
    const std::string path = ScratchDir() + "/" + RECORDING_NAMES[i];
    const std::string_view* piece = i + 1 < pieces.size() ? &pieces[i + 1] : nullptr;
    PutScratchFile(path, piece);
    if (piece != nullptr && piece->size() == 9 && piece->substr(0, 6) == "SPARSE") {
      const auto* b = reinterpret_cast<const unsigned char*>(piece->data()) + 6;
      const off_t length = 2 * static_cast<off_t>(MAX_SAMPLES) + 2 + (b[0] | b[1] << 8 | b[2] << 16);
      if (truncate(path.c_str(), length) != 0) std::abort();
    }
  }
  const uint8_t* list = reinterpret_cast<const uint8_t*>(pieces[0].data());
  try {
    RunTestListFrom(OpenMemoryStream(list, pieces[0].size()), listPath.c_str());
  } catch (const FatalEnd&) {
    CloseLeftStreams();
  }
  return 0;
}
