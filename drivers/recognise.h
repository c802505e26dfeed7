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

// A reference: what names its entry (the entry as a reference line gives it,
// or the pattern of a label block, unquoted), its word, and where it is.
// The word is empty for a label block without one (silence only): the
// entry's reference is then no word.
struct ReferenceLine {
  std::string entry, word;
  int line = 0;  // from 1
};
// The references by the EntryName of their entries: a reference line names
// its entry as the test list does or by its path below the list's folder,
// with either separator ("wav/two.raw" is the reference of the entry
// "\wav\two.raw").
using ReferenceTable = std::map<std::string, ReferenceLine>;

// A reference file as read: reference lines ("entry word"), or a master
// label file of words (first line "#!MLF!#"), whose blocks name their
// entries by patterns.
struct ReferenceFile {
  bool labelFile = false;
  ReferenceTable lines;                 // reference lines, by EntryName
  std::vector<ReferenceLine> patterns;  // the label file's blocks, in file order
};

// Reads the reference file. Reference lines hold the entry and the word
// separated by white space; blank lines are skipped, and a UTF-8 byte-order
// mark at the start of the file is no part of the first line. A master label
// file holds, after "#!MLF!#", blocks of a quoted pattern line, label lines
// ([start [end]] label [score ...], the label bare or quoted) and a line
// "."; labels of the silence model (SILENCE_MODEL) are not words, the rest
// of a line after the label is passed over, and so are the alternatives
// after a line "///". A block holds one word or none. On a file that cannot
// be read (missing, a directory, a pipe or device: never waited on), a
// malformed line, two lines of one key, two blocks of one pattern or a block
// of several words, returns false with a message naming the file and the
// line.
bool ReadReferences(const std::string& path, ReferenceFile* references, std::string* problem);
// The same over a stream already open; path names it in messages. A line may
// hold at most REFERENCE_LINE_LIMIT characters and no NUL byte.
constexpr size_t REFERENCE_LINE_LIMIT = 1024;
bool ReadReferencesFrom(std::istream& in, const std::string& path, ReferenceFile* references, std::string* problem);

// The references of the test list's entries (in list order; folder is the
// list's, as WorkingFiles::directory), by EntryName, and the references that
// name none of them (in file order). A label block's pattern ('*' any run of
// characters, '/' too; '?' any one) matches an entry when, without the last
// extension of its file name, it matches the entry's path below the folder
// or its whole path, each without its extension: "*/alice_1.lab" is the
// block of "\wav\alice_1.raw". The first block that matches an entry is
// its own; the n-th entry of one path (n >= 2) is first looked for as the
// recogniser's label file names it ("*/wav/a~2.rec").
void MatchReferences(const ReferenceFile& file, const std::vector<std::string>& entries, const std::string& folder,
                     ReferenceTable* table, std::vector<const ReferenceLine*>* unmatched);
// Whether pattern matches text: '*' any run of characters, '?' any one.
bool PatternMatches(const std::string& pattern, const std::string& text);

// ---- One recording's outcome and the run's summary (recognise_summary.cpp) ----

struct Outcome {
  std::string entry;
  bool used = false;              // the recording could be read
  std::string problem;            // why not: the path and what is wrong
  std::string conversion;         // how the recording was converted ("converted from ...") and clipped, or empty
  Decision decision;              // its decision (no frames, no word when not used)
  bool referenceMissing = false;  // references given, none for this entry
  bool hasReference = false;      // counted: right when the word is the reference, wrong otherwise
  std::string reference;          // empty: the reference is no word (a label block of silence only)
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

// The scorer's counts of the entries with a reference, as a scorer aligns
// each one's recognised words (one or none) with its reference words (one or
// none): a sentence per entry, right when the two are the same (both none
// too); a reference word is a hit (the word recognised), a substitution
// (another word recognised) or a deletion (none: no word can finish, or the
// recording was not used); a word recognised where the reference is none is
// an insertion.
struct ScoreCounts {
  int sentences = 0, sentencesRight = 0;
  int words = 0, hits = 0, deletions = 0, substitutions = 0, insertions = 0;
};
void CountScore(const std::string& reference, const std::string& recognised, ScoreCounts* counts);
// The field's two lines of the counts: "SENT: %Correct=P [H=h, S=s, N=n]"
// and "WORD: %Corr=P, Acc=A [H=h, D=d, S=s, I=i, N=n]", percentages with two
// decimals (0.00 when N is 0), each line with its line end.
std::string ScoreLines(const ScoreCounts& counts);

// The speaker of an entry's path below the list's folder (EntryName): its
// first folder, with the ".." parts before it ("../x/a.raw": "../x");
// deeper folders are the speaker's ("anna/s1/a.raw": "anna"); empty for an
// entry of no folder.
std::string SpeakerOf(const std::string& pathBelow);
// Whether the entries lie in speaker folders: every one in a folder, and
// at least two folders.
bool InSpeakerFolders(const std::vector<std::string>& entries);

// The counts of a run and its confusions: (reference, recognised) -> count.
// A reference is known by its first entry in the lexicon (NO_WORD for a
// word outside it, or none) and its name; NO_WORD stands for no word
// recognised.
constexpr int NO_WORD = INT32_MAX;
struct RunSummary {
  int entries = 0, decided = 0, unfinished = 0, unused = 0, counted = 0, correct = 0;
  std::map<std::tuple<int, std::string, int>, int> confusions;
  ScoreCounts score;
  bool bySpeaker = false;                        // the entries lie in speaker folders
  std::map<std::string, ScoreCounts> speakers;   // by SpeakerOf, when they do
};
// Sets the outcome's reference fields from references (when given) and counts it.
void JudgeOutcome(const ReferenceTable* references, const Lexicon& lexicon, Outcome* o, RunSummary* summary);
// The run's last lines: the count of recordings, and with references the
// confusions, "Recognised C of N correctly (P%)" and the scorer's lines,
// overall and for each speaker.
void PrintSummary(const RunSummary& summary, bool withReferences, const Lexicon& lexicon);

// ---- Output files (recognise_outputs.cpp) ----

// The recogniser's files and how each entry is named in them.
struct RecogniserOutputs;
// Starts the files the options name (written whole at the end); false
// (reported) when one cannot be written, and then none is. bySpeaker: the
// entries lie in speaker folders (the transcripts' ids say so).
RecogniserOutputs* StartRecogniserOutputs(const RecogniserOptions& options, bool bySpeaker);
// Writes the outcome's row, label block, path and transcript lines.
void WriteOutcome(RecogniserOutputs* outputs, const Outcome& o, const RecognitionContext& context);
// Puts the files in place when all were written whole; false (reported, and
// every file left as it was) otherwise. Frees outputs.
bool FinishRecogniserOutputs(RecogniserOutputs* outputs);
// Gives the outputs up (the files at their paths are left as they were) and
// frees them.
void DiscardRecogniserOutputs(RecogniserOutputs* outputs);

// An entry is named in the result files by its EntryName; two entries of one
// name are numbered by the outputs ("a/utt1~2.raw"), and in the master label
// file two of one name without its extension ("a/utt1~2" for a/utt1.wav
// after a/utt1.raw), so that no two blocks have one pattern.
struct OnceNamer {
  std::map<std::string, int> named;  // how often each name has been given, numbered ones included
};
// name, the first time it is given; the n-th time (n >= 2) name with "~n"
// inserted at at, or "~n+1", ... when that is a name given before.
std::string NameOnce(OnceNamer* namer, const std::string& name, size_t at);
// A path below the list's folder without the last extension of its file
// name ("wav/a.b.raw": "wav/a.b"; a name that starts with its only dot keeps it).
std::string LabelStem(const std::string& pathBelow);
// The utterance id of the scorer's transcript files: EntryName with
// '%', '(', ')' and every byte outside printable ASCII written as %XX, so
// that it holds no white space or parenthesis.
std::string TranscriptId(const std::string& pathBelow);
// The id of an entry in speaker folders: its speaker (SpeakerOf), '-' and the
// path below the speaker's folder, each as TranscriptId writes it and the
// speaker's own '-' as %2D, so that the scorer, reading ids as
// speaker-utterance, finds the speaker ("anna/s1/a.raw": "anna-s1/a.raw").
std::string SpeakerTranscriptId(const std::string& pathBelow);
// The pattern of a label block in a master label file: "*/" + the path below
// the working directory with the file name's last extension replaced by
// ".rec" (LabelStem + ".rec"), quoted and escaped as the label-file format
// reads strings.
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
int RecogniseTestList(const RecogniserOptions& options, const ReferenceFile* references, const RecognitionContext& context);
int RecogniseLive(const RecogniserOptions& options, const RecognitionContext& context);

// Runs hmm_recognise in the current working directory; returns the exit
// status: 0, 1 after an input that could not be used or an output that could
// not be written, 2 for a bad command line.
int RunRecogniser(int argc, char** argv);
