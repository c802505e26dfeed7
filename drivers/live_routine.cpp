// The live test: record three seconds, play them back, compute the features
// and state likelihoods, lay out WordScoreTable, and ask whether to go on.
#include "audio/audio.h"
#include "common/console.h"
#include "drivers/drivers.h"
#include "models/models.h"

float WordScoreTable[MAX_WORDS][MAX_WORD_MODELS][MAX_STATES];

// The lexicon's word and model counts, and every model's state count, are
// within the table's bounds: the readers refuse anything else. Its model
// indices are not checked against the models loaded; that is done here.
bool IsLoadedModel(int m) { return m >= 0 && m < ModelCount; }

int CheckLexiconModels() {
  int problems = 0;
  for (int w = 0; w < NumWords; ++w) {
    for (int p = 0; p < WordModelCount[w]; ++p) {
      int m = WordModelIndex[w][p];
      if (IsLoadedModel(m)) continue;
      ConsolePrint("CheckLexiconModels: word [%d] %s position %d names model %d, not loaded\n", w, WordName[w], p, m);
      ++problems;
    }
  }
  return problems;
}

void InitWordScoreTable() {
  if (NumWords == 0) return;
  for (int w = 0; w < NumWords; ++w) {
    for (int p = 0; p < WordModelCount[w]; ++p) {
      int m = WordModelIndex[w][p];
      if (!IsLoadedModel(m)) continue;
      // All of the model's slots, its entry and exit states included.
      for (int s = 0; s < ModelStore[m].numStates; ++s) WordScoreTable[w][p][s] = LOG_ZERO;
    }
  }
  for (int w = 0; w < NumWords; ++w) WordScoreTable[w][0][0] = 0.0f;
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
