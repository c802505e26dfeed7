// The test drivers: start-up, the batch and live routines, and the lexicon.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/common.h"
#include "decoder/decoder.h"

// Lexicon: word w spells as WordModelIndex[w][0 .. WordModelCount[w] - 1].
// LoadLexicon refuses more than MAX_WORDS words and counts outside
// 0..MAX_WORD_MODELS; the indices are checked against the loaded models by
// CheckLexiconModels.
extern char WordName[MAX_WORDS][WORD_NAME_SIZE];
extern int WordModelCount[MAX_WORDS];
extern int WordModelIndex[MAX_WORDS][MAX_WORD_MODELS];
extern int NumWords;
void LoadLexicon();
// The same over a stream already open; path names it in messages. Closes the
// stream, also on a fault.
void LoadLexiconFrom(FILE* stream, const char* path);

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
// The entry loop of the batch test over a test list already open, after the
// start-up; path names it in messages. Closes the list at its end.
void RunTestListFrom(FILE* list, const char* path, UtteranceHook afterUtterance);

// Live test: record three seconds, play them back, analyse, lay out the table
// (LOG_ZERO, in common.h, in every cell of a word's slots but the first).
extern float WordScoreTable[MAX_WORDS][MAX_WORD_MODELS][MAX_STATES];
void RunLiveTest();

// The line CheckLexiconModels prints for each position of words whose index
// names no model of a set of modelCount (0..modelCount - 1), line end included.
std::vector<std::string> LexiconModelProblems(const WordSpellings& words, int modelCount);
// The first model a word of words is spelled with (of the set of modelCount)
// whose definition gave no transitions (facts[m]), or -1: the word decision
// reads every such model's transitions, which nothing has written then.
int ModelWithoutTransitions(const WordSpellings& words, const DefinitionFacts* facts, int modelCount);
// The message for it, naming the definition at path.
std::string NoTransitionsProblem(const std::string& path);

// Reports, once per lexicon position, an index that names no loaded model
// (0..ModelCount - 1); InitWordScoreTable leaves such positions out. Returns
// their number.
int CheckLexiconModels();

// Sets, for every word and every model of its spelling, the model's state
// slots to LOG_ZERO, then slot 0 of the word's first model to 0.0. Positions
// naming no loaded model are left out. Does nothing when the lexicon is empty.
// (The decoder's LayOutStartScores over the programs' tables.)
void InitWordScoreTable();

// The programs' lexicon and tables as the decoder takes them: the words of
// the lexicon tables (NumWords of them), and ModelStore, ModelCount and
// StateObservationTable as they are now.
WordSpellings ProgramLexicon();
DecoderTables ProgramTables();

// The decision of the current utterance, as hmm_recognise makes it: lays out
// WordScoreTable as the live routine does and decides every word over the
// first frames rows of StateObservationTable.
void DecideUtterance(int frames, WordDecision* decision);
