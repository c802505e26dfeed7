// hmm_adapt: the models of a working directory adapted to one speaker from a
// few recordings of words of its lexicon, and the adapted working directory
// written. The adaptation itself (AdaptSpeakerModels) works on values and is
// shared with the Python module: the same recordings and options give the
// same bits from both.
//
// Each recording is aligned to its word's spelling (every variant of the
// word; the best path wins) by the recogniser's own scoring and search
// (AlignFrames), under the models as they stand. Within each aligned state the
// mixture posteriors of every frame make the adaptation data, and
// AdaptGaussianMeans (training/adaptation.h) moves the means: MLLR over
// regression classes, then MAP with the transformed means as the prior. With
// more than one pass, each pass aligns under the models the pass before gave
// and adapts the original models again from those alignments, so the result
// is always the original set moved once. Only means change: variances,
// weights, transitions, names and the sharing of states stay.
#pragma once

#include <string>
#include <vector>

#include "drivers/command_line.h"
#include "drivers/context.h"
#include "training/adaptation.h"
#include "training/model_builder.h"

// ---- The adaptation ----

// Limits of the options, named in their messages (hmm_adapt's and the
// Python module's alike).
constexpr int MAX_ADAPT_PASSES = 20;
constexpr double MAX_ADAPT_MAP_WEIGHT = 1.0e6;   // frames
constexpr double MAX_ADAPT_MLLR_WEIGHT = 1.0e9;  // frames
constexpr double MAX_ADAPT_MIN_FRAMES = 1.0e9;

// The defaults of hmm_adapt and of the Python module's adapt, chosen on real
// speakers adapted with recordings of some words and tested on others
// (docs/adaptation.md): diagonal transforms (each dimension's scale and
// bias) over 2 regression classes, held towards the identity by a prior of
// 300 frames, then MAP with a prior of 1000 frames. Freer transforms and a
// lighter MAP prior fit the recorded words so closely that the words not
// recorded lose to them.
constexpr MllrShape ADAPT_SHAPE = MllrShape::Diagonal;
constexpr int ADAPT_CLASSES = 2;
constexpr double ADAPT_MLLR_WEIGHT = 300.0;
constexpr double ADAPT_MAP_WEIGHT = 1000.0;

inline AdaptationOptions DefaultSpeakerAdaptation() {
  AdaptationOptions a;
  a.regressionClasses = ADAPT_CLASSES;
  a.mllrOptions.shape = ADAPT_SHAPE;
  a.mllrOptions.priorWeight = ADAPT_MLLR_WEIGHT;
  a.tau = ADAPT_MAP_WEIGHT;
  return a;
}

struct SpeakerAdaptOptions {
  AdaptationOptions adaptation = DefaultSpeakerAdaptation();  // MLLR, its classes, shape and prior; MAP and its prior
  int passes = 1;  // alignments the adaptation is estimated from, 1 .. MAX_ADAPT_PASSES
};

// One recording of the speaker: its name (for the log), its word (a name of
// the lexicon) and its feature rows.
struct SpeakerRecording {
  std::string name;
  std::string word;
  FeatureRows rows;
};

// What one adaptation did, for the log's figures and the tests.
struct SpeakerAdaptReport {
  std::string log;            // the lines of every pass, each ending in a line end
  std::vector<std::string> leftOut;  // the log's line (without its end) of each recording left out
  int recordingsAligned = 0;  // in the last pass
  long framesAligned = 0;
  // The best paths' log likelihood per frame (Viterbi alignment of every
  // recording used to its word), under the models before and after.
  double alignmentBefore = 0.0;
  double alignmentAfter = 0.0;
  AdaptationSummary last;  // the posterior-weighted likelihoods of the last pass
};

// Why options cannot be used, or empty: outside the limits above, or
// neither MLLR nor MAP.
std::string SpeakerAdaptOptionsProblem(const SpeakerAdaptOptions& options);

// Adapts the models of context to the speaker of recordings, in the order
// given, on at most threads task threads (0: all; the result is the same on
// any number): adapted gets context's set with the adapted means, made ready
// for scoring. A recording no spelling of its word can finish through (too
// few frames) is left out with a line in the log. Returns why it cannot be
// done (nothing then in adapted), or empty: bad options; a recording whose
// word is not in context's lexicon or whose features are not finite; a word
// spelled with a model the set has not or one without transitions; a
// Gaussian of the set with a variance not above 0 or a value not finite; no
// recording aligned.
std::string AdaptSpeakerModels(const RecognitionContext& context, const std::vector<SpeakerRecording>& recordings,
                               const SpeakerAdaptOptions& options, int threads, ModelSet* adapted,
                               SpeakerAdaptReport* report);

// The transform shape of an option's value ("full", "blocks", "diagonal");
// false for anything else.
bool ParseMllrShape(const std::string& text, MllrShape* shape);

// The adaptation's settings in words, for the log's first line.
std::string DescribeSpeakerAdaptOptions(const SpeakerAdaptOptions& options);

// Model m of a set as a definition: its states' mixtures and its
// transitions, as the definition that gave them held them (every model of a
// set our programs load has its transitions when hasTransitions is set).
HmmDefinition DefinitionOfModel(const ModelSet& set, int m);

// ---- The program ----

// The command line of hmm_adapt.
struct AdaptCommand {
  SpeakerAdaptOptions options;
  bool convert = false;     // recordings of another rate, channel count or sample format converted
  bool copyTests = true;    // the test recordings the test list names copied into OUTWD
  std::string workingDir;   // WD
  std::string adaptDir;     // ADAPTDIR
  std::string outWd;        // OUTWD
  InputPaths inputs;        // the context's files named in place of WD's (empty: WD's)
};

// hmm_adapt's options and usage (drivers/command_line.h): options, then WD
// ADAPTDIR OUTWD. The inputs of the context are those of INPUT_OPTIONS, each
// by its fixed name in WD unless named.
const CommandLineSpec& AdaptCommandLine();
// Fills command from a command line read against AdaptCommandLine(). On a
// value or a combination that cannot be used returns false with the reason
// (naming the limit a value is outside) in problem, for RefuseCommandLine.
bool AdaptCommandOf(const CommandLine& line, AdaptCommand* command, std::string* problem);

// The log hmm_adapt writes in OUTWD.
inline constexpr char ADAPT_LOG_FILE[] = "adapt.log";

// Adapts the models of the context (WD's, or the files command.inputs
// names: InputFilesOf(inputs, WD)) with ADAPTDIR's recordings and writes
// OUTWD: the model list, the lexicon, the test list (when WD has one, or one
// is named) and the references.txt beside it, byte for byte, every model's
// adapted definition, the test recordings the test list names below its
// folder (unless command.copyTests is off) and ADAPT_LOG_FILE. The log goes
// to standard output too. Returns 0, or 1 after a message on standard error;
// no output may be a file the run reads or another output (refused before
// any work), and every file is put in place at the end, all or none.
int AdaptWorkingDirectory(const AdaptCommand& command);

// hmm_adapt's whole run; returns the exit status (2: bad command line).
int RunSpeakerAdaptation(int argc, char** argv);
