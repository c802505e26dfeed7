// Fuzz target: one HMM definition, read from memory into record 0, then scored
// cell by cell and frame-parallel (the two must agree to the bit); and the
// same bytes read by our own programs' reader, its value checks placed at
// lines the file has, and the model it gives pooled and scored the same two
// ways.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/workdir.h"
#include "fuzz_support.h"
#include "models/model_set.h"
#include "models/models.h"

namespace {

void ReadAsOurProgramsDo(const uint8_t* data, size_t size, const std::string& path) {
  HmmDefinition definition;
  const DefinitionRead read = ReadDefinition(OpenMemoryStream(data, size), "fuzzed", path.c_str(), &definition);
  const int lines = 1 + static_cast<int>(std::count(data, data + size, '\n'));
  for (const ModelCheck& check : read.checks)
    if (check.place.line < 0 || check.place.line > lines || check.detail.empty()) std::abort();
  if (read.fault || definition.numStates > 12) return;  // a model of many states scores slowly, to no end
  for (int q = 1; q <= definition.numStates - 2; ++q)
    if (definition.state[static_cast<size_t>(q)].numMixes > 64) return;
  ModelSet set;
  AddModel(&set, definition, read.transitions);
  PrepareModelSet(&set);
  std::vector<float> rows(5 * VEC_SIZE);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(static_cast<int>(i % 23) - 11) * 0.25f;
  const auto* features = reinterpret_cast<const float(*)[VEC_SIZE]>(rows.data());
  const size_t stride = static_cast<size_t>(StateCountOf(set));
  std::vector<float> plain(5 * stride), kernel(5 * stride);
  ScoreSetStatesByReference(set, features, 5, nullptr, plain.data(), stride);
  SetScoring scoring;
  ScoreSetStates(set, features, 5, nullptr, 1, &scoring, kernel.data(), stride);
  for (size_t i = 0; i < plain.size(); ++i)
    if (std::memcmp(&plain[i], &kernel[i], sizeof(float)) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpFuzzing();
  static const std::string path = ScratchDir() + "\\" + MODEL_DIR + "\\fuzzed";
  ReadAsOurProgramsDo(data, size, path);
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
