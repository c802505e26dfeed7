// Fuzz target: a model list with its definitions. The input is split at each
// "\n%%\n": the first piece is the list, read from memory; the next four are
// the definition files a, b, c and d, which the list opens by path (a piece
// that is not there is a file that does not exist). The loaded models are then
// scored both ways.
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "common/workdir.h"
#include "fuzz_support.h"
#include "models/models.h"

namespace {

constexpr const char* DEFINITION_NAMES[] = {"a", "b", "c", "d"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpFuzzing();
  static const std::string modelDir = ScratchDir() + "\\" + MODEL_DIR;
  static const std::string listPath = ScratchDir() + "\\" + MODEL_LIST_FILE;
  static const bool made = std::filesystem::create_directories(ScratchDir() + "/" + MODEL_DIR);
  (void)made;
  std::vector<std::string_view> pieces = SplitPieces(data, size);
  for (size_t i = 0; i < std::size(DEFINITION_NAMES); ++i) {
    const std::string path = ScratchDir() + "/" + MODEL_DIR + "/" + DEFINITION_NAMES[i];
    PutScratchFile(path, i + 1 < pieces.size() ? &pieces[i + 1] : nullptr);
  }
  ModelCount = 0;
  const uint8_t* list = reinterpret_cast<const uint8_t*>(pieces[0].data());
  try {
    LoadModelListFrom(OpenMemoryStream(list, pieces[0].size()), listPath.c_str(), modelDir.c_str());
    CheckScoringPathsAgree(3);
  } catch (const FatalEnd&) {
    CloseLeftStreams();
  }
  ClearModelRecords(ModelCount);
  return 0;
}
