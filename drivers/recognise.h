// The recogniser, hmm_recognise: the word decision for every recording of the
// test list (or for live utterances), with references, accuracy, result files
// and the best state path of each recognised word.
//
// Scores are log scores per frame: the best path's log score (log transition
// probabilities and log output likelihoods along it) divided by the number of
// frames; the margin is the winner's score per frame less the runner-up's.
// Lexicon entries of the same name (variants of one word) count as one word:
// the runner-up and the listed words are the best entry of each other name.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <istream>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "decoder/decoder.h"

// ---- The command line (recognise_options.cpp) ----

struct RecogniserOptions {
  int nbest = 0;           // words listed per recording; 0: the decision line only
  std::string references;  // --ref: file of lines "entry word"
  std::string results;     // --results: tab-separated table
  std::string mlf;         // --mlf: master label file
  std::string alignment;   // --align: best state path of every recognised word
  bool convert = false;    // --convert: recordings of other rates, channel counts and sample formats converted
  bool live = false;
  bool help = false;
};

// Fills options from argv[1..argc - 1]; on a bad command line returns false
// with the reason in problem.
bool ParseRecogniserOptions(int argc, char** argv, RecogniserOptions* options, std::string* problem);
extern const char RECOGNISER_USAGE[];

// ---- The reference file (references.cpp) ----

// Entry (as in the test list) -> word. Lines hold the entry and the word
// separated by white space; blank lines are skipped. On a file that cannot be
// read or a malformed or repeated line, returns false with a message naming
// the file and the line.
bool ReadReferences(const std::string& path, std::map<std::string, std::string>* references, std::string* problem);
// The same over a stream already open; path names it in messages. A line may
// hold at most REFERENCE_LINE_LIMIT characters (an entry fills at most 299)
// and no NUL byte.
constexpr size_t REFERENCE_LINE_LIMIT = 1024;
bool ReadReferencesFrom(std::istream& in, const std::string& path, std::map<std::string, std::string>* references,
                        std::string* problem);

// ---- One recording's outcome and the run's summary (recognise_summary.cpp) ----

struct Outcome {
  std::string entry;
  bool used = false;              // the recording could be read
  std::string problem;            // why not: the path and what is wrong
  std::string conversion;         // with --convert, how the recording was converted ("converted from ..."), or empty
  WordDecision decision;          // its decision (no frames, no word when not used)
  bool referenceMissing = false;  // references given, none for this entry
  bool hasReference = false;
  std::string reference;
  bool counted = false;           // has a reference that is a word of the lexicon
  bool correct = false;
};

// The decision in words, as the console line of an entry and the Python
// module show it: "<word>  (<score> per frame, margin <m>, <n> frames)", with
// "no runner-up" in place of the margin when no other word finishes, or "no
// word can finish (no frames)" / "(<n> frames)". names are the lexicon's.
std::string DescribeDecision(const WordDecision& d, std::span<const char[WORD_NAME_SIZE]> names);

// Prints the outcome's lines: the decision (and the conversion, when there
// was one), the nbest best words, and a note on a reference that is not counted.
void PrintOutcome(int index, const Outcome& o, int nbest);

// The counts of a run and its confusions: (reference, recognised) -> count,
// MAX_WORDS standing for no word; words are the first entries of their names.
struct RunSummary {
  int entries = 0, decided = 0, unfinished = 0, unused = 0, counted = 0, correct = 0;
  std::map<std::pair<int, int>, int> confusions;
};
// Sets the outcome's reference fields from references (when given) and counts it.
void JudgeOutcome(const std::map<std::string, std::string>* references, Outcome* o, RunSummary* summary);
void PrintSummary(const RunSummary& summary, bool withReferences);

// ---- Output files (recognise_outputs.cpp) ----

struct OutputFile {
  std::string path;
  FILE* stream = nullptr;
};
struct RecogniserOutputs {
  OutputFile results, labels, alignment;
};
// Opens the files the options name; false (reported) when one cannot be written.
bool OpenRecogniserOutputs(const RecogniserOptions& options, RecogniserOutputs* outputs);
// Writes the outcome's row, label block and path to the files that are open.
void WriteOutcome(RecogniserOutputs* outputs, const Outcome& o);
// Closes them; false (reported) when anything could not be written.
bool CloseRecogniserOutputs(RecogniserOutputs* outputs);

// The label of an entry in a master label file: "*/<stem>.rec", the stem
// being the entry's file name (after its last '\' or '/') without its last
// extension.
std::string MasterLabelName(const std::string& entry);

// ---- The progress line on a terminal (progress.cpp) ----

// Recordings done of all, their rate, the time left.
std::string FormatProgress(int done, int total, double seconds);

struct Progress {
  bool terminal = false;  // standard error is a terminal: only then is the line drawn
  std::chrono::steady_clock::time_point start;
  double delay = 0.0;     // seconds of work before the line shows
  double drawnAt = -1.0;
  size_t shown = 0;  // characters of the line on screen
};
void StartProgress(Progress* p);
// Draws the line once delay seconds have passed (2, or HMM_PROGRESS_DELAY),
// then at most every 0.2 s.
void ShowProgress(Progress* p, int done, int total);
// Takes the line off the screen, before a line on standard output.
void ClearProgress(Progress* p);

// ---- The two ways to run ----

// The decision of every recording of the test list (recognise_routine.cpp),
// and of each live utterance (recognise_live.cpp). Return the exit status.
int RecogniseTestList(const RecogniserOptions& options, const std::map<std::string, std::string>* references);
int RecogniseLive(const RecogniserOptions& options);

// Runs hmm_recognise in the current working directory; returns the exit
// status: 0, 1 after an input that could not be used or an output that could
// not be written, 2 for a bad command line.
int RunRecogniser(int argc, char** argv);
