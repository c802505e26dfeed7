// Fuzz target: the importer of the field's model sets. The input is split at
// each "\n%%\n": a model list, then up to three definition files (macros
// files, master macro files, single definitions) and a pronunciation
// dictionary, each written to a file of the scratch folder (a piece that is
// not there is a file not given). The dictionary is read as it stands and,
// when its first byte is odd, with cross-word contexts. What holds for every
// input:
//   - the readers end with a problem or with models, never a crash;
//   - every imported model, written as the importer writes it, is read by
//     our programs' definition reader without a fault into exactly the values
//     imported, bit for bit, and passes the importer's checks of its values;
//   - every dictionary word is spelled by models of the list, and no two
//     pronunciations of a word by the same models.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/workdir.h"
#include "fuzz_support.h"
#include "models/model_checks.h"
#include "models/models.h"
#include "interop/model_import.h"

namespace {

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The model written as the importer writes it, read back by our reader.
void CheckReadsBack(const HmmDefinition& hmm) {
  Require(hmm.numStates >= 3 && hmm.numStates <= MAX_DEFINITION_STATES);
  Require(!hmm.name.empty() && hmm.name.size() <= 255);
  for (const ModelCheck& check : CheckModelValues(hmm, "imported")) Require(!check.refused);
  const std::string text = FormatHmmDefinition(hmm, ValueText::Shortest);
  static const std::string path = ScratchDir() + "\\" + MODEL_DIR + "\\imported";
  HmmDefinition back;
  const DefinitionRead read =
      ReadDefinition(OpenMemoryStream(reinterpret_cast<const uint8_t*>(text.data()), text.size()), hmm.name.c_str(),
                     path.c_str(), &back);
  Require(!read.fault && read.transitions && read.unknownTokens.empty() && read.modelName == hmm.name);
  Require(back.numStates == hmm.numStates);
  for (int q = 1; q <= hmm.numStates - 2; ++q) {
    const StateDefinition& s = hmm.state[static_cast<size_t>(q)];
    const StateDefinition& b = back.state[static_cast<size_t>(q)];
    Require(s.numMixes >= 1 && b.numMixes == s.numMixes);
    for (size_t i = 0; i < static_cast<size_t>(s.numMixes); ++i) {
      Require(SameBits(b.weight[i], s.weight[i]));
      Require(SameBits(b.mix[i].gconst, s.mix[i].gconst));
      for (int k = 0; k < VEC_SIZE; ++k) {
        Require(SameBits(b.mix[i].mean[k], s.mix[i].mean[k]));
        Require(SameBits(b.mix[i].var[k], s.mix[i].var[k]));
      }
    }
  }
  for (size_t i = 0; i < static_cast<size_t>(hmm.numStates); ++i)
    for (size_t j = 0; j < static_cast<size_t>(hmm.numStates); ++j) Require(SameBits(back.trans[i][j], hmm.trans[i][j]));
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
    ImportModelList list;
    std::string problem;
    if (!ReadImportModelList(paths[0], &list, &problem)) {
      Require(!problem.empty());
      return 0;
    }
    Require(!list.models.empty() && list.names.size() == list.modelOf.size() &&
            list.models.size() == list.modelLines.size());
    std::vector<HmmDefinition> models;
    ImportCounts counts;
    if (!ReadDefinitionFiles(definitionFiles, paths[0], list.models, list.modelLines, &models, &counts, &problem)) {
      Require(!problem.empty());
    } else {
      Require(models.size() == list.models.size());
      for (size_t j = 0; j < models.size(); ++j) {
        Require(list.models[j] == models[j].name);
        CheckReadsBack(models[j]);
      }
    }
    if (pieces.size() > 4) {
      DictionaryOptions options;
      if (!pieces[4].empty() && (static_cast<unsigned char>(pieces[4][0]) & 1) != 0)
        options.contexts = ContextExpansion::CrossWord;
      std::vector<LexiconWord> words;
      int merged = 0;
      if (!ReadDictionary(paths[4], list, options, &words, &merged, &problem)) {
        Require(!problem.empty());
      } else {
        for (size_t w = 0; w < words.size(); ++w) {
          Require(!words[w].models.empty());
          for (int model : words[w].models) Require(model >= 0 && model < static_cast<int>(list.models.size()));
          for (size_t v = 0; v < w; ++v) Require(words[v].name != words[w].name || words[v].models != words[w].models);
        }
      }
    }
  } catch (const FatalEnd&) {
    CloseLeftStreams();
    std::abort();  // the importer reports its problems; it never ends the process
  }
  return 0;
}
