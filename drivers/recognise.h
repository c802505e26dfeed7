// The recogniser, hmm_recognise: the word decision for every recording of the
// test list (or for live utterances), with references, accuracy, result files
// and the best state path of each recognised word.
#pragma once

#include <cstddef>
#include <istream>
#include <map>
#include <string>

// Reads the recording at path (built the system's way, WorkingDir and the
// entry) whole into SampleBuffer and returns its sample count. RIFF/WAVE and
// FLAC files, known by their first bytes, are read through libsndfile and
// must be 16 kHz, mono, 16-bit; any other file is headerless samples, read as
// the batch test reads them. Either may hold at most MAX_SAMPLES samples.
// Returns -1, with what is wrong in problem, for a recording that cannot be
// used.
int LoadRecordingFile(const char* path, std::string* problem);

// The command line of hmm_recognise.
struct RecogniserOptions {
  int nbest = 0;          // words listed per recording; 0: the decision line only
  std::string references;  // --ref: file of lines "entry word"
  std::string results;     // --results: tab-separated table
  std::string mlf;         // --mlf: master label file
  std::string alignment;   // --align: best state path of every recognised word
  bool live = false;
  bool help = false;
};

// Fills options from argv[1..argc - 1]; on a bad command line returns false
// with the reason in problem.
bool ParseRecogniserOptions(int argc, char** argv, RecogniserOptions* options, std::string* problem);
extern const char RECOGNISER_USAGE[];

// A reference file: entry (as in the test list) -> word. Lines hold the
// entry and the word separated by white space; blank lines are skipped. On a
// file that cannot be read or a malformed or repeated line, returns false with
// a message naming the file and the line.
bool ReadReferences(const std::string& path, std::map<std::string, std::string>* references, std::string* problem);
// The same over a stream already open; path names it in messages. A line may
// hold at most REFERENCE_LINE_LIMIT characters (an entry fills at most 299)
// and no NUL byte.
constexpr size_t REFERENCE_LINE_LIMIT = 1024;
bool ReadReferencesFrom(std::istream& in, const std::string& path, std::map<std::string, std::string>* references,
                        std::string* problem);

// The label of an entry in a master label file: "*/<stem>.rec", the stem
// being the entry's file name (after its last '\' or '/') without its last
// extension.
std::string MasterLabelName(const std::string& entry);

// The progress line: recordings done of all, their rate, the time left.
std::string FormatProgress(int done, int total, double seconds);

// The decision of the current utterance: lays out WordScoreTable from the
// lexicon as the live routine does and decides every word over the first
// frames rows of StateObservationTable, into WordLogScore and RankedWord
// (decoder/decoder.h). The Python module decides with the same two calls.
void DecideUtterance(int frames);

// The words of the last decision that finish, one per word name (the best
// entry of each, so that variants count as one word), best first: lexicon
// indices into out (room for MAX_WORDS). Returns their number.
int DistinctRankedWords(int* out);

// Runs hmm_recognise in the current working directory; returns the exit
// status: 0, 1 after an input that could not be used or an output that could
// not be written, 2 for a bad command line.
int RunRecogniser(int argc, char** argv);
