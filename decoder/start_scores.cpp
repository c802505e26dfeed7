// The live routine's word score table, laid out from the lexicon.
#include <algorithm>

#include "decoder/decoder.h"

void LayOutStartScores(const WordSpellings& words, const HmmModel* models, int modelCount, std::span<WordStartScores> start) {
  const size_t count = std::min({words.modelCount.size(), words.models.size(), start.size()});
  if (count == 0) return;
  for (size_t w = 0; w < count; ++w) {
    for (int p = 0; p < words.modelCount[w] && p < MAX_WORD_MODELS; ++p) {
      const int m = words.models[w][p];
      if (m < 0 || m >= modelCount) continue;
      // All of the model's slots, its entry and exit states included.
      for (int s = 0; s < models[m].numStates && s < MAX_STATES; ++s) start[w][p][s] = LOG_ZERO;
    }
  }
  for (size_t w = 0; w < count; ++w) start[w][0][0] = 0.0f;
}
