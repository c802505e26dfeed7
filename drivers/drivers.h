// The test drivers: start-up, the batch test over a test list, the live test,
// and the lexicon.
#pragma once

#include "common/common.h"

// Lexicon: word w spells as WordModelIndex[w][0 .. WordModelCount[w] - 1].
extern char WordName[MAX_WORDS][WORD_NAME_SIZE];
extern int WordModelCount[MAX_WORDS];
extern int WordModelIndex[MAX_WORDS][MAX_WORD_MODELS];
extern int NumWords;
void LoadLexicon();

// Start-up shared by both routines: WorkingDir, model store, front end, models
// (with their console lines) and lexicon.
void StartUpTest();

// Analyses the first sampleCount samples of SampleBuffer: features, the frame
// count line, the likelihoods when there are frames, the completion line.
// Returns the frame count.
int AnalyseUtterance(int sampleCount);

void RunBatchTest();

// The batch test with a call after each recording's likelihoods: entry as read
// from the test list, and its frame count. Used by the inspection tool.
using UtteranceHook = void (*)(const char* entry, int frames);
void RunBatchTestWith(UtteranceHook afterUtterance);

// Live test: record three seconds, play them back, analyse, lay out the table.
constexpr float LOG_ZERO = -1.0e30f;
extern float WordScoreTable[MAX_WORDS][MAX_WORD_MODELS][MAX_STATES];
void RunLiveTest();
