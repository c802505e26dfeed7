// The live test: record three seconds, play them back, compute the features
// and state likelihoods, lay out WordScoreTable, and ask whether to go on.
#include "audio/audio.h"
#include "common/console_texts.h"
#include "common/console.h"
#include "drivers/drivers.h"
#include "models/models.h"

float WordScoreTable[MAX_WORDS][MAX_WORD_MODELS][MAX_STATES];

void InitWordScoreTable() {
  LayOutStartScores(ProgramLexicon(), ModelStore, ModelCount, WordScoreTable);
}

void RunLiveTest() {
  StartUpTest();
  CheckLexiconModels();
  const PreparedRecord* prepared = PrepareModelStore();
  for (;;) {
    int bytes = RecordAndPlay();
    AnalyseUtterance(bytes / 2, prepared);
    InitWordScoreTable();
    ConsolePrint(CONTINUE_PROMPT);
    // The rest of the answer's line goes too, so that the next start prompt
    // waits for an Enter of its own.
    int answer = ReadConsoleAnswer();
    if (answer != 'y' && answer != 'Y') return;
  }
}
