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
#include <climits>
#include <cstddef>
#include <cstdio>
#include <istream>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "decoder/search.h"
#include "drivers/command_line.h"
#include "drivers/context.h"
#include "drivers/utterance.h"

// ---- The command line (recognise_options.cpp) ----

struct RecogniserOptions {
  int nbest = 0;           // words listed per recording; 0: the decision line only
  double beam = 0.0;       // --beam: paths this far below the frame's best dropped; 0: the exhaustive decision
  std::string references;  // --ref: file of lines "entry word", or a word MLF
  std::string results;     // --results: tab-separated table
  std::string mlf;         // --mlf: master label file
  bool mlfTimes = false;   // --mlf-times: each word's start, end and score in the label file
  std::string alignment;   // --align: best state path of every recognised word
  std::string trn;         // --trn: the recognised words in the scorer's transcript format
  std::string referenceTrn;  // --ref-trn: the reference words in the same format
  bool convert = false;    // --convert: recordings of other rates, channel counts and sample formats converted
  bool live = false;
  bool quiet = false;      // --quiet: the start-up lines left out
  InputPaths inputs;       // --models, --model-dir, --lexicon, --list
};

// The recogniser's output files, each by its option: one table for the
// command line, the check against the inputs and the writing.
struct RecogniserOutputFile {
  const char* option;                         // "--results", ...
  std::string RecogniserOptions::*path;       // where the option's file name goes
};
extern const RecogniserOutputFile RECOGNISER_OUTPUT_FILES[5];
// The output files the options name, by option.
std::vector<std::pair<const char*, std::string>> RecogniserOutputFiles(const RecogniserOptions& options);

// The recogniser's command line: its options and usage.
const CommandLineSpec& RecogniserCommandLine();
// Fills options from a command line read against it; on options that do not
// go together or a bad value returns false with the reason in problem.
bool RecogniserOptionsOf(const CommandLine& line, RecogniserOptions* options, std::string* problem);

// ---- The reference file (references.cpp) ----

// A line of the reference file: an entry and its word.
struct ReferenceLine {
  std::string entry, word;
  int line = 0;  // from 1
};
// The lines by the EntryName of their entries: a reference names its entry
// as the test list does or by its path below the list's folder, with either
// separator ("wav/two.raw" is the reference of the entry "\wav\two.raw").
using ReferenceTable = std::map<std::string, ReferenceLine>;

// Reads the reference file. Lines hold the entry and the word separated by
// white space; blank lines are skipped, and a UTF-8 byte-order mark at the
// start of the file is no part of the first line. On a file that cannot be
// read (missing, a directory, a pipe or device: never waited on) or a
// malformed line, or two lines of one key, returns false with a message
// naming the file and the line.
bool ReadReferences(const std::string& path, ReferenceTable* references, std::string* problem);
// The same over a stream already open; path names it in messages. A line may
// hold at most REFERENCE_LINE_LIMIT characters (an entry fills at most 299)
// and no NUL byte.
constexpr size_t REFERENCE_LINE_LIMIT = 1024;
bool ReadReferencesFrom(std::istream& in, const std::string& path, ReferenceTable* references, std::string* problem);

// ---- One recording's outcome and the run's summary (recognise_summary.cpp) ----

struct Outcome {
  std::string entry;
  bool used = false;              // the recording could be read
  std::string problem;            // why not: the path and what is wrong
  std::string conversion;         // how the recording was converted ("converted from ...") and clipped, or empty
  Decision decision;              // its decision (no frames, no word when not used)
  bool referenceMissing = false;  // references given, none for this entry
  bool hasReference = false;      // counted: right when the word is the reference, wrong otherwise
  std::string reference;
  bool referenceInLexicon = false;
  int referenceRank = 0;          // of the reference word among the distinct words (1: the winner); 0: none
  double referenceScore = 0.0;    // its score per frame, when ranked
  bool correct = false;
};

// The decision in words, as the console line of an entry and the Python
// module show it: "<word>  (<score> per frame, margin <m>, <n> frames)", with
// "no runner-up" in place of the margin when no other word finishes, or "no
// word can finish (no frames)" / "(<n> frames)". names are the lexicon's.
std::string DescribeDecision(const Decision& d, const std::vector<std::string>& names);

// Prints the outcome's lines: the decision (and the conversion, when there
// was one), the nbest best words, and a note on a reference that is missing
// or not a word of the lexicon.
void PrintOutcome(int index, const Outcome& o, int nbest, const Lexicon& lexicon);

// The counts of a run and its confusions: (reference, recognised) -> count.
// A reference is known by its first entry in the lexicon (NO_WORD for a
// word outside it) and its name; NO_WORD stands for no word recognised.
constexpr int NO_WORD = INT32_MAX;
struct RunSummary {
  int entries = 0, decided = 0, unfinished = 0, unused = 0, counted = 0, correct = 0;
  std::map<std::tuple<int, std::string, int>, int> confusions;
};
// Sets the outcome's reference fields from references (when given) and counts it.
void JudgeOutcome(const ReferenceTable* references, const Lexicon& lexicon, Outcome* o, RunSummary* summary);
void PrintSummary(const RunSummary& summary, bool withReferences, const Lexicon& lexicon);

// ---- Output files (recognise_outputs.cpp) ----

// The recogniser's files and how each entry is named in them.
struct RecogniserOutputs;
// Starts the files the options name (written whole at the end); false
// (reported) when one cannot be written, and then none is.
RecogniserOutputs* StartRecogniserOutputs(const RecogniserOptions& options);
// Writes the outcome's row, label block, path and transcript lines.
void WriteOutcome(RecogniserOutputs* outputs, const Outcome& o, const RecognitionContext& context);
// Puts the files in place when all were written whole; false (reported, and
// every file left as it was) otherwise. Frees outputs.
bool FinishRecogniserOutputs(RecogniserOutputs* outputs);
// Gives the outputs up (the files at their paths are left as they were) and
// frees them.
void DiscardRecogniserOutputs(RecogniserOutputs* outputs);

// An entry is named in the result files by its EntryName; two entries of one
// name are numbered by the outputs ("a/utt1~2.raw").
// The utterance id of the scorer's transcript files: EntryName with
// '%', '(', ')' and every byte outside printable ASCII written as %XX, so
// that it holds no white space or parenthesis.
std::string TranscriptId(const std::string& pathBelow);
// The pattern of a label block in a master label file: "*/" + the path below
// the working directory with the file name's last extension replaced by
// ".rec", quoted and escaped as the label-file format reads strings.
std::string MasterLabelPattern(const std::string& pathBelow);
// A label as the label-file format reads it: bare, or in double quotes
// (with '"' and '\' escaped by a backslash, bytes outside printable ASCII as
// \ooo) when it is empty, holds white space, a quote or a backslash or such a
// byte, starts with a digit, '+', '-' or '.', or is "///".
std::string LabelText(const std::string& label);
// The frames of the word in its best path: from the first frame of a model
// that is not silence (the model named "sil") to one past the last; the
// whole path when every frame is silence. first == last when no path.
void WordFrames(const Decision& d, const RecognitionContext& context, int* first, int* last);
// A frame in the label file's time unit (100 ns): 10 ms.
constexpr long long FRAME_PERIOD_100NS = static_cast<long long>(FRAME_SHIFT) * SAMPLE_PERIOD;

// ---- The progress line on a terminal (progress.cpp) ----

// Recordings done of all, their rate, the time left; kept to fewer than
// columns characters (a shorter form first, then cut) when columns > 0.
std::string FormatProgress(int done, int total, double seconds, int columns = 0);

struct Progress {
  bool terminal = false;        // standard error is a terminal: only then is the line drawn
  bool sharesTerminal = false;  // standard output goes to the same terminal
  std::chrono::steady_clock::time_point start;
  double delay = 0.0;     // seconds of work before the line shows
  double drawnAt = -1.0;
  size_t shown = 0;  // characters of the line on screen
};
void StartProgress(Progress* p);
// Draws the line once delay seconds have passed (2, or HMM_PROGRESS_DELAY),
// at once when it is off the screen, and else at most every 0.2 s; never
// wider than the terminal.
void ShowProgress(Progress* p, int done, int total);
// Takes the line off the screen (before a message on standard error, and at
// the end).
void ClearProgress(Progress* p);
// The same before a line on standard output, when that goes to the same
// terminal; otherwise the line stays.
void ClearProgressForOutput(Progress* p);

// ---- The two ways to run ----

// The decision of every recording of the test list (recognise_routine.cpp),
// and of each live utterance (recognise_live.cpp). Return the exit status.
int RecogniseTestList(const RecogniserOptions& options, const ReferenceTable* references, const RecognitionContext& context);
int RecogniseLive(const RecogniserOptions& options, const RecognitionContext& context);

// Runs hmm_recognise in the current working directory; returns the exit
// status: 0, 1 after an input that could not be used or an output that could
// not be written, 2 for a bad command line.
int RunRecogniser(int argc, char** argv);
