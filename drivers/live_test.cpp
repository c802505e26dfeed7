// The live test: record three seconds, play them back, compute the features
// and state likelihoods, lay out WordScoreTable, and ask whether to go on.
#include "drivers/live_test.h"

#include "audio/audio.h"
#include "common/console.h"
#include "drivers/drivers.h"
#include "frontend/frontend.h"
#include "models/models.h"

float WordScoreTable[MAX_WORDS][MAX_WORD_MODELS][MAX_STATES];

namespace {

int WordCount() { return NumWords < 0 ? 0 : NumWords > MAX_WORDS ? MAX_WORDS : NumWords; }

int PositionCount(int w) {
  int count = WordModelCount[w];
  return count < 0 ? 0 : count > MAX_WORD_MODELS ? MAX_WORD_MODELS : count;
}

bool LoadedModel(int m) { return ModelStore != nullptr && m >= 0 && m < ModelCount; }

}  // namespace

int CheckLexiconModels() {
  int problems = 0;
  for (int w = 0; w < WordCount(); ++w) {
    if (WordModelCount[w] < 0 || WordModelCount[w] > MAX_WORD_MODELS) {
      ConsolePrint("CheckLexiconModels: word [%d] %s has %d models, not 0 to %d\n", w, WordName[w],
                   WordModelCount[w], MAX_WORD_MODELS);
      ++problems;
    }
    for (int p = 0; p < PositionCount(w); ++p) {
      int m = WordModelIndex[w][p];
      if (!LoadedModel(m)) {
        ConsolePrint("CheckLexiconModels: word [%d] %s position %d names model %d, not loaded\n", w, WordName[w],
                     p, m);
        ++problems;
      } else if (ModelStore[m].numStates > MAX_STATES) {
        ConsolePrint("CheckLexiconModels: word [%d] %s position %d model %d has %d states, more than %d\n", w,
                     WordName[w], p, m, ModelStore[m].numStates, MAX_STATES);
        ++problems;
      }
    }
  }
  return problems;
}

void InitWordScoreTable() {
  int words = WordCount();
  if (words == 0) return;
  for (int w = 0; w < words; ++w) {
    for (int p = 0; p < PositionCount(w); ++p) {
      int m = WordModelIndex[w][p];
      if (!LoadedModel(m)) continue;
      int states = ModelStore[m].numStates;
      if (states > MAX_STATES) states = MAX_STATES;
      // All of the model's slots, its entry and exit states included.
      for (int s = 0; s < states; ++s) WordScoreTable[w][p][s] = LOG_ZERO;
    }
  }
  for (int w = 0; w < words; ++w) WordScoreTable[w][0][0] = 0.0f;
}

void RunLiveTest() {
  StartUpTest();
  CheckLexiconModels();
  for (;;) {
    int bytes = RecordAndPlay();
    AnalyseUtterance(bytes / 2);
    InitWordScoreTable();
    ConsolePrint("Will continue the test (y or Y):");
    // The rest of the answer's line goes too, so that the next start prompt
    // waits for an Enter of its own.
    int answer = ReadConsoleAnswer();
    if (answer != 'y' && answer != 'Y') return;
  }
}
