// The test drivers: start-up, the batch and live routines, and the lexicon.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/common.h"
#include "common/fault.h"
#include "decoder/decoder.h"
#include "drivers/context.h"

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

// The lexicon as a reader returns it: every entry read, in file order, and
// the fault that stopped the reading after them. An entry is echoed once its
// name and count are read (the harness prints "[n] name count" then), and
// complete once its indices are too; only the last entry can be neither.
struct LexiconEntry {
  std::string name;
  int count = 0;
  std::vector<int> models;
  bool echoed = false;
  bool complete = false;
};
struct LexiconRead {
  std::vector<LexiconEntry> entries;
  InputFault fault;
};
// The harness's tables hold at most maxWords words (0: any number) of names
// of at most nameLimit bytes, each of at most maxModels models (0: any
// number); our own programs also pass over a byte-order mark at the start.
struct LexiconLimits {
  int maxWords;
  size_t nameLimit;
  int maxModels;
  bool skipByteOrderMark;
};
// Reads the lexicon on stream and closes it.
LexiconRead ReadLexicon(FILE* stream, const char* path, const LexiconLimits& limits);

// The test list as a reader returns it: the entries read, in order, and the
// fault that stopped the reading after them (an entry longer than
// entryLimit bytes, one holding a NUL byte).
struct TestListRead {
  std::vector<std::string> entries;
  InputFault fault;
};
// Reads the list on stream and closes it; our own programs pass over a
// byte-order mark at its start.
TestListRead ReadTestList(FILE* stream, const char* path, size_t entryLimit, bool skipByteOrderMark);

// Start-up shared by both routines: WorkingDir, model store, front end, models
// (with their console lines) and lexicon.
void StartUpTest();

// The start-up of our own programs: the vector kernel and the task threads
// (HMM_KERNEL, HMM_CHECK_KERNELS, HMM_THREADS) and the front end's tables.
void StartUpOwnProgram();
// The current directory, as the base of an own program's paths; false
// (reported) when it cannot be one.
bool ReadCurrentDirectory(std::string* directory);
// Prints what loading a context gave: the inherited start-up lines on
// standard output (unless quiet), the warnings on standard error.
void PrintConsoleLines(const std::vector<ConsoleLine>& lines, bool quiet);

// Analyses the first sampleCount samples of SampleBuffer: features, the frame
// count line, the likelihoods when there are frames (with the store's
// prepared states when given: PrepareModelStore), the completion line.
// Returns the frame count.
int AnalyseUtterance(int sampleCount, const PreparedRecord* prepared = nullptr);

void RunBatchTest();

// The entry loop of the batch test over a test list already open, after the
// start-up; path names it in messages. Closes the list. prepared: as for
// AnalyseUtterance.
void RunTestListFrom(FILE* list, const char* path, const PreparedRecord* prepared = nullptr);

// Live test: record three seconds, play them back, analyse, lay out the table
// (LOG_ZERO, in common.h, in every cell of a word's slots but the first).
extern float WordScoreTable[MAX_WORDS][MAX_WORD_MODELS][MAX_STATES];
void RunLiveTest();

// The line CheckLexiconModels prints for each position of words whose index
// names no model of a set of modelCount (0..modelCount - 1), line end included.
std::vector<std::string> LexiconModelProblems(const WordSpellings& words, int modelCount);

// Reports, once per lexicon position, an index that names no loaded model
// (0..ModelCount - 1); InitWordScoreTable leaves such positions out. Returns
// their number.
int CheckLexiconModels();

// Sets, for every word and every model of its spelling, the model's state
// slots to LOG_ZERO, then slot 0 of the word's first model to 0.0. Positions
// naming no loaded model are left out. Does nothing when the lexicon is empty.
// (The decoder's LayOutStartScores over the programs' tables.)
void InitWordScoreTable();

// The programs' lexicon as the live routine's word score table takes it: the
// words of the lexicon tables (NumWords of them).
WordSpellings ProgramLexicon();
