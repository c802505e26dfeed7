// Fuzz target: the lexicon, read from memory, then checked against two loaded
// models and laid out in the live test's word score table.
#include <cstdint>
#include <string>

#include "common/workdir.h"
#include "drivers/drivers.h"
#include "fuzz_support.h"
#include "models/models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpFuzzing();
  static const std::string path = ScratchDir() + "\\" + LEXICON_FILE;
  // Two models of 5 and 6 states, as in the golden working directory.
  ModelCount = 2;
  ModelStore[0].numStates = 5;
  ModelStore[1].numStates = 6;
  try {
    LoadLexiconFrom(OpenMemoryStream(data, size), path.c_str());
    CheckLexiconModels();
    InitWordScoreTable();
  } catch (const FatalEnd&) {
    CloseLeftStreams();
  }
  return 0;
}
