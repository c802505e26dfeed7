// hmm_build: the command line, the training set (recordings, speakers and
// their names), the training of every model, the held-out-speaker runs, and
// the working directory it writes, each step a function of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/command_line.h"
#include "training/model_builder.h"

// The program the builder's usage and messages name.
inline constexpr char BUILD_PROGRAM[] = "hmm_build";

// The command line of hmm_build (training/build_command.cpp).
struct BuildCommand {
  BuildOptions options;
  std::string trainDir;
  std::string outWd;
};

// hmm_build's options and usage (drivers/command_line.h): options, then
// TRAINDIR OUTWD and the optional positional MIXES.
const CommandLineSpec& BuildCommandLine();
// Fills command from a command line read against BuildCommandLine(). On a
// value or a combination that cannot be used returns false with the reason
// (naming the limit a value is outside) in problem, for RefuseCommandLine.
bool BuildCommandOf(const CommandLine& line, BuildCommand* command, std::string* problem);

// Why a folder name cannot name a speaker in the messages and the report's
// rows (no tab or line end), or empty.
std::string SpeakerNameProblem(const std::string& name);

// The word of a recording named <word>_<n>.<ext> (n one or more digits, ext
// its last extension): the name up to its last '_'. Empty when the name does
// not read so, with why in problem when given: no '_', nothing before it, or
// what follows it is not a number ("real_it_x.cinque.1.raw" has no word:
// its last '_' is followed by "x.cinque.1").
std::string WordOfRecording(const std::string& fileName, std::string* problem = nullptr);

// Reads one training recording through the recording reader of every program
// (headerless samples, or any container it opens at 16 kHz, mono, 16-bit): its
// samples, however many, and in note a line for the log when it was converted
// or clipped. False with the reason in problem when it cannot be
// read.
bool ReadTrainingSamples(const std::string& path, bool convert, std::vector<int16_t>* samples, std::string* problem,
                         std::string* note);

// The recording as if played at speed times its pace: it lasts 1 / speed as
// long and every frequency is speed times as high. The samples are taken as
// recorded at SAMPLE_RATE * speed and resampled to SAMPLE_RATE (libsoxr),
// then rounded to 16 bits by RoundToSample. False with the reason in problem
// when this build cannot resample.
bool MakeSpeedCopy(const std::vector<int16_t>& samples, double speed, std::vector<int16_t>* copy,
                   std::string* problem);

// A training recording found in TRAINDIR: its speaker (the subfolder it is in;
// empty for one directly in TRAINDIR), its file name and its word.
struct TrainingFile {
  std::string speaker;
  std::string name;
  std::string word;
};

// A training recording's features: the file it came from (index into the
// files), its speed (1 for the recording itself), all its feature rows, and
// the frames first .. last (inclusive) of its speech (first > last: none).
struct TrainingRecording {
  size_t file;
  double speed;
  FeatureRows rows;
  int first;
  int last;
};

// Step 1: the training recordings of TRAINDIR and of its speaker subfolders
// (one level down; a subfolder that is OUTWD is passed over), in name order:
// the recordings in TRAINDIR itself first, then each speaker's. notes gets a
// line for every file or folder that is not used and why. False (after a
// message on standard error) when TRAINDIR cannot be read.
bool ListTrainingFiles(const std::string& trainDir, const std::string& outWd, std::vector<TrainingFile>* files,
                       std::string* notes);

// Step 2: every name checked before any work, so that the working directory
// reads back: each file named <word>_<n>.<ext>, each word a model name, each
// speaker usable. False after a message on standard error for every file
// (and speaker folder) that fails, one line each.
bool CheckTrainingNames(const std::vector<TrainingFile>& files);

// The test recordings of OUTWD/wav, in name order, each checked as a test-list
// entry; notes gets a line for each other file there. False after a message
// on standard error.
bool ListTestRecordings(const std::string& outWd, std::vector<std::string>* tests, std::string* notes);

// Step 3: every training recording read, its features computed and its speech
// found; with options.speeds, a copy at every speed other than 1 too, a file
// a task on the task threads. Recordings without speech are left out with a
// line in notes. False when a recording cannot be read, once every one has
// been read, after a line on standard error for each that cannot.
bool ReadTrainingRecordings(const std::string& trainDir, const std::vector<TrainingFile>& files,
                            const BuildOptions& options, std::vector<TrainingRecording>* recordings,
                            std::string* notes);

// A trained model and what it was trained on.
struct ModelReport {
  HmmDefinition hmm;
  size_t tokens = 0;     // training sequences
  long frames = 0;       // their frames that a path runs through
  double logLikelihood;  // per frame, under the final model
  std::string log;       // what happened to thin mixtures
};

// The models of one build: the silence model first, then one per word in
// name order.
struct TrainedModels {
  std::vector<ModelReport> models;
  float varFloor[VEC_SIZE];  // the variance floor they were trained with
};

// The names --mmf writes in OUTWD, as the field's trainer names them.
inline constexpr char MMF_FILE[] = "hmmdefs";
inline constexpr char MACROS_FILE[] = "macros";

// Step 4: the models trained on every recording whose speaker is not
// heldOutSpeaker (nullptr: every recording), on the scoring threads, one model
// per task, so that the result does not depend on the thread count. A word
// with no sequence long enough for its states is refused when strict (after a
// message on standard error: its model would come from no frame), otherwise
// left out with a line in notes. False after a message on standard error.
bool TrainModels(const std::vector<TrainingFile>& files, const std::vector<TrainingRecording>& recordings,
                 const std::string* heldOutSpeaker, const BuildOptions& options, bool strict,
                 TrainedModels* trained, std::string* notes);

// The log lines of the models: per model its tokens, frames, every emitting
// state's mixture count and the log likelihood per frame, then what happened
// to thin mixtures.
std::string FormatModelLog(const TrainedModels& trained);

// What of the trained set the harness's batch program (hmm_batch) cannot
// hold: more than MAX_STATES states a model, MAX_MIXES mixtures in a state,
// MAX_WORDS words, MODEL_CAPACITY models, or names longer than
// WORD_NAME_SIZE - 1 bytes. One line for the log naming each, or empty when
// it holds the set.
std::string BatchCapacityNote(const TrainedModels& trained);

// Step 5: the working directory, started in outputs: rcdmodel,
// HMM_model/<model>, the lexicon (each word spelled silence, word, silence),
// the test list (entries \wav\<file>, CRLF) and references.txt (one line
// "entry word" per test recording named <word>_<n>.<ext>; each other gets a
// line in notes), all below outWd through no link. None is in place before
// FinishRunOutputs. False after a message on standard error.
bool StartWorkingDirectory(const std::string& outWd, const TrainedModels& trained,
                           const std::vector<std::string>& tests, RunOutputs* outputs, std::string* notes);

// Step 6 (--cross-validate): for each speaker folder in turn, the models
// trained without it decide each of its recordings (at its own speed); prints
// the accuracy per speaker and pooled, with the confusions, and starts
// options.report in outputs when set (it is started first, so that a report
// that cannot be written stops the run before the work). False after a
// message on standard error. CheckCrossValidation: whether the files have the
// two speaker folders it needs (false after a message on standard error), for
// the run to refuse before any work.
bool CheckCrossValidation(const std::vector<TrainingFile>& files);
bool CrossValidateSpeakers(const std::vector<TrainingFile>& files, const std::vector<TrainingRecording>& recordings,
                           const BuildOptions& options, RunOutputs* outputs);

// Builds a working directory: trainDir holds <word>_<n>.<ext> recordings
// (headerless or any container the recording reader opens), or speaker
// folders of them; outWd receives
// the models, the lists and the references. Prints progress on standard
// output; returns 0, or 1 after a message on standard error. No output may be
// a recording the run reads or another output (refused before any work), and
// every file of the run (the working directory's, the master macro files, the
// report) is put in place at the end, all of them or none: a run that fails
// leaves the files of the run before as they were.
int BuildWorkingDirectory(const std::string& trainDir, const std::string& outWd, const BuildOptions& options);

// hmm_build's whole run; returns the exit status (2: bad command line). The
// main checks standard output after it.
int RunModelBuilder(int argc, char** argv);
