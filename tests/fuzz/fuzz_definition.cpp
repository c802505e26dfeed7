// Fuzz target: one HMM definition, read from memory into record 0, then scored
// cell by cell and frame-parallel (the two must agree to the bit).
#include <cstdint>
#include <string>

#include "common/workdir.h"
#include "fuzz_support.h"
#include "models/models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpFuzzing();
  static const std::string path = ScratchDir() + "\\" + MODEL_DIR + "\\fuzzed";
  ClearModelRecords(1);
  ModelCount = 0;
  try {
    LoadHmmDefinitionFrom(OpenMemoryStream(data, size), "fuzzed", path.c_str(), &ModelStore[0]);
    ModelCount = 1;
    CheckScoringPathsAgree(5);
  } catch (const FatalEnd&) {
    CloseLeftStreams();
  }
  return 0;
}
