// Model builder: estimates left-to-right word HMMs and a silence model from
// training recordings with the system's own features, and writes them as a
// working directory the system reads (model list, definitions, lexicon, test
// list).
//
// Training is Viterbi training: a uniform segmentation gives the first single
// Gaussians, then each pass aligns every training sequence to the model with
// the Viterbi algorithm and re-estimates every state from the frames aligned to
// it (each frame goes to its best mixture), and the transition probabilities
// from the alignment counts. Mixtures grow by splitting, 1 -> 2 -> 4, with
// re-estimation passes after each split.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/common.h"

// Name of the silence model; every lexicon word starts and ends with it.
inline constexpr const char* SILENCE_MODEL = "sil";

using FeatureRow = std::array<float, VEC_SIZE>;
using FeatureRows = std::vector<FeatureRow>;

// One diagonal-covariance Gaussian as it is written: variances (not their
// reciprocals) and the constant 39 ln 2pi + sum of ln variance.
struct GaussianParams {
  float mean[VEC_SIZE];
  float var[VEC_SIZE];
  float gconst;
};

struct TrainedState {
  int numMixes;
  float weight[MAX_MIXES];
  GaussianParams mix[MAX_MIXES];
};

// States numbered as in the record of the model store: slot q is the file's
// state q + 1; slots 1 .. numStates - 2 emit, slot 0 is the entry state and
// slot numStates - 1 the exit state. trans[i][j]: probability of passing from
// slot i to slot j.
struct TrainedHmm {
  char name[WORD_NAME_SIZE];
  int numStates;
  TrainedState state[MAX_STATES];
  float trans[MAX_STATES][MAX_STATES];
};

struct BuildOptions {
  int numStates = 5;                 // entry, three emitting states, exit
  int maxMixes = 4;                  // Gaussians per state after the last split
  int passes = 4;                    // Viterbi re-estimation passes per mixture stage
  double varianceFloorScale = 0.05;  // variance floor as a share of the global variance
  int minFramesPerMix = 6;           // a mixture left with fewer frames is dropped
};

// Smallest variance floor in any dimension, whatever the data.
constexpr float MIN_VARIANCE = 1.0e-4f;

// Reads a headerless recording of 16-bit little-endian samples, at most the
// MAX_SAMPLES that the features use, however long the file; false if it is no
// regular file or cannot be read. An odd last byte is ignored. fileSamples,
// when given, gets the samples the whole file holds.
bool ReadRawSamples(const std::string& path, std::vector<int16_t>* samples, uintmax_t* fileSamples = nullptr);

// Why name cannot be a word of the working directory, or empty when it can.
// It becomes a model name in the model list and the lexicon (a token of 1 to
// WORD_NAME_SIZE - 1 characters, no white space) and the file name of its
// definition in the model folder (no separator, not "." or "..").
std::string WordNameProblem(const std::string& name);

// Why a recording file name in OUTWD/wav cannot be an entry "\wav\<name>" of
// the test list (one token of at most 299 characters, no backslash), or empty.
std::string TestEntryProblem(const std::string& fileName);

// Features of a recording as the system computes them: the samples go through
// SampleBuffer and ExtractFeatures (at most MAX_SAMPLES of them are used), and
// rows 0 .. frames - 1 of FeatureMatrix are copied out. Sets up the front end
// on first use. Returns the frame count (rows is empty when it is 0 or less).
int ComputeFeatureRows(const std::vector<int16_t>& samples, FeatureRows* rows);

// Frames first .. last (inclusive) of a recording's speech, from the c0 term
// (position 12): the span of frames louder than a quarter of the way from the
// quiet level to the peak. first > last when there is no such span.
void FindSpeechFrames(const FeatureRows& rows, int* first, int* last);

// Per-dimension variance floor: scale times the variance of all the frames,
// and at least MIN_VARIANCE.
void ComputeVarianceFloor(const std::vector<const FeatureRow*>& frames, double scale,
                          float varFloor[VEC_SIZE]);

// Maximum-likelihood single Gaussian of the frames (mean, and variance about
// it divided by the frame count), each variance raised to varFloor where below it;
// the constant is set from the stored variances. No frames: mean 0, variance
// the varFloor.
void EstimateGaussian(const std::vector<const FeatureRow*>& frames, const float varFloor[VEC_SIZE],
                      GaussianParams* gaussian);

// 39 ln 2pi + sum over the dimensions of ln variance, in double precision from
// the stored variances, rounded to single precision.
float ComputeGconst(const float var[VEC_SIZE]);

// ln of the Gaussian density of x: -0.5 (gconst + sum of (x - mean)^2 / var).
double ComputeGaussianLogDensity(const GaussianParams& gaussian, const float* x);
// ln of the mixture density of x, summed in the log domain.
double ComputeStateLogDensity(const TrainedState& state, const float* x);

// Viterbi alignment of a sequence to the model: every emitting state takes at
// least one frame, in order, from the first emitting state to the last.
// Fills states[t] with the state slot of frame t; returns the log likelihood
// of the best path, or -infinity when the sequence has fewer frames than the
// model has emitting states (states is then left empty).
double AlignSequence(const TrainedHmm& hmm, const FeatureRows& sequence, std::vector<int>* states);

// Single-Gaussian model from a uniform segmentation of every sequence, with
// transition probabilities from the segment lengths.
void InitialiseHmm(const char* name, const std::vector<FeatureRows>& sequences, int numStates,
                   const float varFloor[VEC_SIZE], TrainedHmm* hmm);

// One Viterbi re-estimation pass; returns the summed alignment log likelihood
// of the pass's alignments and the frame count aligned.
double ReestimateHmm(const std::vector<FeatureRows>& sequences, const float varFloor[VEC_SIZE],
                     int minFramesPerMix, TrainedHmm* hmm, long* framesAligned);

// Splits the heaviest mixture of every emitting state (means moved 0.2
// standard deviations apart, weight halved) until each has target mixtures.
void SplitMixtures(int target, TrainedHmm* hmm);

// The whole training of one model: initialise, re-estimate, split and
// re-estimate again until options.maxMixes.
void TrainHmm(const char* name, const std::vector<FeatureRows>& sequences,
              const BuildOptions& options, const float varFloor[VEC_SIZE], TrainedHmm* hmm);

// How a definition writes its values; either reads back to the same
// single-precision value. NineDigits: "%.8e", as the builder's own
// definitions are written; Shortest: the fewest digits that do.
enum class ValueText { NineDigits, Shortest };

// The shortest decimal text that reads back, correctly rounded as strtof
// reads it, to exactly value.
std::string ShortestFloatText(float value);

// The model from "~h" to "<ENDHMM>" in the token shape the definition reader
// accepts: every state with its <NUMMIXES>, every mixture with its own
// <MIXTURE> m w and <GCONST>. A master macro file holds one of these a model.
std::string FormatHmmMacro(const TrainedHmm& hmm, ValueText form);

// The definition text: the global options as one token after <VECSIZE>, as the
// reader expects, then the model.
std::string FormatHmmDefinition(const TrainedHmm& hmm, ValueText form = ValueText::NineDigits);
bool WriteHmmDefinition(const std::string& path, const TrainedHmm& hmm);

// The files of a working directory: the model list (the count, then a name a
// line), one lexicon entry (the word, its model count and model indices), and
// the test list of recordings in the working directory's wav folder (entries
// "\wav\<file>", CR LF ends).
std::string FormatModelList(const std::vector<std::string>& models);
std::string FormatLexiconEntry(const std::string& word, const std::vector<int>& models);
std::string FormatTestList(const std::vector<std::string>& recordings);

// The .raw files of dir (no folders, no links to folders), by name; none
// when dir is no folder.
std::vector<std::string> ListRecordings(const std::string& dir);

// Writes text to relative ('/'-separated) below base, through no link (see
// CreateFileBelow); false when the file cannot be created or written whole.
bool WriteTextBelow(const std::string& base, const std::string& relative, const std::string& text);

// Builds a working directory: trainDir holds <word>_<n>.raw recordings; outWd
// receives rcdmodel (the silence model, then the words in name order),
// HMM_model/<model>, the lexicon (each word spelled silence, word, silence) and
// the test list of the recordings in outWd/wav (entries \wav\<file>, CRLF).
// Prints progress on standard output; returns 0, or 1 after a message on
// standard error. Nothing is written when a word name or a test entry could
// not be read back, or when a model would be estimated from no frame at all.
int BuildWorkingDirectory(const std::string& trainDir, const std::string& outWd,
                          const BuildOptions& options);
