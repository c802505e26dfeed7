// Fuzz target: the importer of the field's model sets. The input is split at
// each "\n%%\n": a model list, then up to three definition files (macros
// files, master macro files, single definitions) and a pronunciation
// dictionary, each written to a file of the scratch folder (a piece that is
// not there is a file not given). What holds for every input:
//   - the readers end with a problem or with models inside the harness's
//     capacities, never a crash;
//   - every imported model, written as the importer writes it, is read by the
//     definition reader without a fault into exactly the values imported: the
//     means, weights and <GCONST>s bit for bit, the inverse variances as the
//     reader forms them;
//   - every dictionary word is spelled by models of the list.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/workdir.h"
#include "fuzz_support.h"
#include "models/models.h"
#include "interop/model_import.h"

namespace {

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The model written as the importer writes it, read back into record 0.
void CheckReadsBack(const HmmDefinition& hmm) {
  Require(hmm.numStates >= 3 && hmm.numStates <= MAX_STATES);
  Require(!hmm.name.empty() && hmm.name.size() < WORD_NAME_SIZE);
  const std::string text = FormatHmmDefinition(hmm, ValueText::Shortest);
  static const std::string path = ScratchDir() + "\\" + MODEL_DIR + "\\imported";
  ClearModelRecords(1);
  try {
    LoadHmmDefinitionFrom(OpenMemoryStream(reinterpret_cast<const uint8_t*>(text.data()), text.size()), hmm.name.c_str(),
                          path.c_str(), &ModelStore[0]);
  } catch (const FatalEnd&) {
    std::abort();  // the importer wrote what the reader refuses
  }
  const HmmModel& m = ModelStore[0];
  Require(m.numStates == hmm.numStates);
  for (int q = 1; q <= hmm.numStates - 2; ++q) {
    const StateDefinition& s = hmm.state[q];
    Require(s.numMixes >= 1 && s.numMixes <= MAX_MIXES && m.numMixes[q] == s.numMixes);
    for (int i = 0; i < s.numMixes; ++i) {
      Require(SameBits(m.weight[q][i], s.weight[i]));
      Require(SameBits(m.gconst[q][i], s.mix[i].gconst));
      for (int k = 0; k < VEC_SIZE; ++k) {
        Require(SameBits(m.mean[q][i][k], s.mix[i].mean[k]));
        Require(SameBits(m.invVar[q][i][k], static_cast<float>(1.0 / static_cast<double>(s.mix[i].var[k]))));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpFuzzing();
  static const char* const FILES[] = {"models.lst", "h1", "h2", "h3", "dict"};
  std::vector<std::string_view> pieces = SplitPieces(data, size);
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(FILES); ++i) {
    paths.push_back(ScratchDir() + "/" + FILES[i]);
    PutScratchFile(paths.back(), i < pieces.size() ? &pieces[i] : nullptr);
  }
  std::vector<std::string> definitionFiles;
  for (size_t i = 1; i < 4 && i < pieces.size(); ++i) definitionFiles.push_back(paths[i]);
  try {
    std::vector<std::string> names;
    std::vector<int> lines;
    std::string problem;
    if (!ReadImportModelList(paths[0], &names, &lines, &problem)) {
      Require(!problem.empty());
      return 0;
    }
    Require(names.size() <= MODEL_CAPACITY && names.size() == lines.size());
    std::vector<HmmDefinition> models;
    ImportCounts counts;
    if (!ReadDefinitionFiles(definitionFiles, paths[0], names, lines, &models, &counts, &problem)) {
      Require(!problem.empty());
    } else {
      Require(models.size() == names.size());
      for (size_t j = 0; j < models.size(); ++j) {
        Require(names[j] == models[j].name);
        CheckReadsBack(models[j]);
      }
    }
    if (pieces.size() > 4) {
      std::vector<LexiconWord> words;
      if (!ReadDictionary(paths[4], names, &words, &problem)) {
        Require(!problem.empty());
      } else {
        Require(words.size() <= MAX_WORDS);
        for (const LexiconWord& w : words) {
          Require(!w.models.empty() && w.models.size() <= MAX_WORD_MODELS);
          for (int model : w.models) Require(model >= 0 && model < static_cast<int>(names.size()));
        }
      }
    }
  } catch (const FatalEnd&) {
    CloseLeftStreams();
    std::abort();  // the importer reports its problems; it never ends the process
  }
  return 0;
}
