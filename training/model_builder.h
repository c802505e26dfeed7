// Model builder: estimates left-to-right word HMMs and a silence model from
// training recordings with the system's own features, and writes them as
// definition files the system reads.
//
// Training starts with Viterbi training: a uniform segmentation gives the
// first single Gaussians, then each pass aligns every training sequence to the
// model with the Viterbi algorithm and re-estimates every state from the frames
// aligned to it (each frame goes to its best mixture), and the transition
// probabilities from the alignment counts. From there Baum-Welch re-estimation
// takes over (unless only Viterbi training is asked for): forward-backward over
// every sequence in the log domain gives every frame's posterior of every state
// and mixture, and the new means, variances, weights and transitions are the
// posterior-weighted statistics of all sequences. Mixtures grow by splitting,
// 1 -> 2 -> 4 ..., with re-estimation passes after each split. Any number of
// states and mixtures.
//
// Every pass shares its work among the task threads (common/tasks.h): the
// alignments and the forward-backward sequence by sequence, then each sum
// (one value of one state's statistics) taken by one task, over every
// sequence and frame in order. A sum is so added up in the same order
// whatever the thread count: the models are the same bits on one thread or
// many, and the same as the serial code's.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "common/common.h"
#include "common/console.h"
#include "common/tasks.h"
#include "drivers/output_files.h"
#include "drivers/recordings.h"
#include "drivers/working_dir.h"
#include "frontend/frontend.h"
#include "models/definition.h"

using FeatureRow = std::array<float, VEC_SIZE>;
using FeatureRows = std::vector<FeatureRow>;

struct BuildOptions {
  int numStates = 5;                 // entry, three emitting states, exit
  int maxMixes = 4;                  // Gaussians per state after the last split
  int passes = 4;                    // re-estimation passes per mixture stage (and of the Viterbi start)
  // The defaults chosen on real speakers held out (docs/builder.md, 2027-01):
  // speed copies at 0.9 and 1.1 and a variance floor of half the global
  // variance; before, no copies and 0.05.
  double varianceFloorScale = 0.5;   // variance floor as a share of the global variance
  // A mixture with less data than this many frames (Viterbi: frames aligned
  // to it; Baum-Welch: its summed posteriors) is not re-estimated from it.
  int minFramesPerMix = 6;
  bool viterbi = false;              // Viterbi training only, as the builder first did
  std::vector<double> speeds = {0.9, 1.0, 1.1};  // speed copies of every training recording; 1 is the recording itself
  bool speedsGiven = false;          // speeds given (--speed), not the default: a build that cannot resample refuses them
  bool crossValidate = false;        // hold out each speaker folder in turn
  bool convert = false;              // recordings of another rate, channel count or sample format converted
  bool mmf = false;                  // also write the set as a master macro file (MMF_FILE) and its macros file
  std::string report;                // the cross-validation's table (TSV), when not empty
};

// body(i) for i = 0 .. count - 1 on the task threads (RunTasks), each i by
// one thread; inline when there is one thread or one task. An exception of a
// task (an allocation that failed) is thrown again on the caller once every
// task is done.
template <typename Body>
void RunEachTask(int count, const Body& body);

// Limits of the options, named in their messages.
constexpr int MAX_PASSES = 100;
constexpr int MIN_STATES = 3;  // entry, one emitting state, exit
constexpr double MIN_SPEED = 0.5;  // a copy at most twice as long as its recording
constexpr double MAX_SPEED = 2.0;
constexpr int MAX_SPEEDS = 8;

// Smallest variance floor in any dimension, whatever the data.
constexpr float MIN_VARIANCE = 1.0e-4f;

// Features of a recording as the system computes them, bit for bit those
// ExtractFeatures gives: the samples (any number of them) analysed in buffers on the calling thread alone, and their rows copied out.
// Returns the frame count (rows is empty when it is 0 or less). Recordings
// in different buffers may be analysed at once.
int ComputeFeatureRows(const std::vector<int16_t>& samples, FeatureBuffers* buffers, FeatureRows* rows);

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

// ln of the Gaussian density of x: -0.5 (gconst + sum of (x - mean)^2 / var).
double ComputeGaussianLogDensity(const GaussianParams& gaussian, const float* x);

// Viterbi alignment of a sequence to the model: every emitting state takes at
// least one frame, in order, from the first emitting state to the last.
// Fills states[t] with the state slot of frame t; returns the log likelihood
// of the best path, or -infinity when the sequence has fewer frames than the
// model has emitting states (states is then left empty).
double AlignSequence(const HmmDefinition& hmm, const FeatureRows& sequence, std::vector<int>* states);

// Single-Gaussian model from a uniform segmentation of every sequence, with
// transition probabilities from the segment lengths.
void InitialiseHmm(const char* name, const std::vector<FeatureRows>& sequences, int numStates,
                   const float varFloor[VEC_SIZE], HmmDefinition* hmm);

// One Viterbi re-estimation pass; returns the summed alignment log likelihood
// of the pass's alignments and the frame count aligned. A mixture left with
// fewer than minFramesPerMix frames is dropped (the state's count falls); log,
// when given, gets a line for every state where that happened.
double ReestimateHmm(const std::vector<FeatureRows>& sequences, const float varFloor[VEC_SIZE],
                     int minFramesPerMix, HmmDefinition* hmm, long* framesAligned, std::string* log = nullptr);

// The statistics of one Baum-Welch pass, summed over its sequences. State and
// mixture slots as in HmmDefinition. The sums of a mixture are taken about its
// mean before the pass (so that a large offset does not cancel the variance
// away); those of a state, for a merge of all its mixtures, about the mean of
// its first mixture. Sized for one model by ClearAccumulators: numStates
// states, mixStride mixtures of room a state (the most any state of the model
// has), VEC_SIZE values a sum.
struct HmmAccumulators {
  int numStates = 0;
  int mixStride = 0;
  std::vector<double> occupancy;     // [q]: summed state posteriors
  std::vector<double> mixOccupancy;  // [q * mixStride + m]: summed mixture posteriors
  std::vector<double> sum;           // [(q * mixStride + m) * VEC_SIZE + k]: posterior * (x - old mean)
  std::vector<double> squares;       // the same of posterior * (x - old mean)^2
  std::vector<double> stateSum;      // [q * VEC_SIZE + k]: posterior * (x - first mixture's old mean)
  std::vector<double> stateSquares;
  std::vector<double> trans;         // [i * numStates + j]: expected transitions; row 0 the entries into each state
  double sequences = 0.0;            // sequences with a path through the model
  double logLikelihood = 0.0;        // their summed log likelihoods
  long frames = 0;                   // their frames

  double MixOccupancy(int q, int m) const { return mixOccupancy[static_cast<size_t>(q) * mixStride + m]; }
  const double* Sum(int q, int m) const { return &sum[(static_cast<size_t>(q) * mixStride + m) * VEC_SIZE]; }
  const double* Squares(int q, int m) const { return &squares[(static_cast<size_t>(q) * mixStride + m) * VEC_SIZE]; }
  double Trans(int i, int j) const { return trans[static_cast<size_t>(i) * numStates + j]; }
};

// Clears acc and sizes it for a pass over hmm.
void ClearAccumulators(const HmmDefinition& hmm, HmmAccumulators* acc);

// Forward-backward over one sequence in the log domain, the state output
// densities from the mixtures summed in the log domain. Adds the
// sequence's posteriors to acc (cleared for hmm) and returns its log
// likelihood; a sequence with no path through the model (fewer frames than
// emitting states, or every path of probability 0) adds nothing and gives
// -infinity.
double AccumulateSequence(const HmmDefinition& hmm, const FeatureRows& sequence, HmmAccumulators* acc);

// AccumulateSequence over every sequence, in their order, on the task
// threads: the forward-backward of the sequences is shared among them, and
// then each sum of acc is taken by one task over every sequence and frame in
// order. Every sum is so added up in the order AccumulateSequence one
// sequence after the other adds it: the same bits on any number of threads.
// The posteriors are held for a block of sequences at a time, of at most
// heldValues doubles (or one sequence); the sums go on from block to block.
constexpr size_t POSTERIOR_BUDGET = size_t{32} << 20;  // doubles: 256 MB a pass of a model
void AccumulateSequences(const HmmDefinition& hmm, const std::vector<FeatureRows>& sequences, HmmAccumulators* acc,
                         size_t heldValues = POSTERIOR_BUDGET);

// The new parameters from one pass's statistics. Means and variances are the
// posterior-weighted ones (variances raised to varFloor), weights the mixtures'
// shares of the state's posteriors, transitions the expected transitions over
// the state's occupancy (the entries over the sequences). A mixture with less
// than minOccupancy is thin: it is not re-estimated; the other mixtures are,
// with the weights shared among them, and the heaviest of them is split (as
// SplitMixtures splits) for each thin one, so that the state keeps its count,
// as long as the mixture split has at least twice minOccupancy; otherwise the
// count falls. When every mixture is thin, the state becomes one Gaussian over
// all its data. A state with no data keeps what it had. log, when given, gets
// a line for every state where a mixture was thin. Returns the number of thin
// mixtures.
int UpdateHmm(const HmmAccumulators& acc, const float varFloor[VEC_SIZE], double minOccupancy, HmmDefinition* hmm,
              std::string* log = nullptr);

// One Baum-Welch pass over the sequences: accumulate, then UpdateHmm. Returns
// the summed log likelihood (before the update) and the frames of the
// sequences with a path. replaced, when given, is set when a thin mixture was
// replaced or dropped.
double ReestimateHmmBaumWelch(const std::vector<FeatureRows>& sequences, const float varFloor[VEC_SIZE],
                              int minFramesPerMix, HmmDefinition* hmm, long* frames, std::string* log = nullptr,
                              bool* replaced = nullptr);

// Splits mixture m of the state in two (means moved 0.2 standard deviations
// apart, weight halved); the new one is the state's last.
void SplitMixture(int m, StateDefinition* state);

// Splits the heaviest mixture of every emitting state (means moved 0.2
// standard deviations apart, weight halved) until each has target mixtures.
void SplitMixtures(int target, HmmDefinition* hmm);

// The whole training of one model: initialise, re-estimate, split and
// re-estimate again until options.maxMixes. options.viterbi: Viterbi passes
// throughout, the builder's first training. Otherwise the Viterbi passes of
// the single Gaussians are the start, and Baum-Welch passes follow, for the
// single Gaussians and after every split. With Baum-Welch, a
// stage whose last pass replaced a thin mixture gets further passes (up to
// options.passes more) until one replaces none, so that no mixture is left as
// a split made it. log, when given, gets the lines of what happened to thin
// mixtures.
void TrainHmm(const char* name, const std::vector<FeatureRows>& sequences,
              const BuildOptions& options, const float varFloor[VEC_SIZE], HmmDefinition* hmm,
              std::string* log = nullptr);

// ---- RunEachTask ----

template <typename Body>
struct EachTaskContext {
  const Body* body;
  std::mutex lock;
  std::exception_ptr error;
};

template <typename Body>
void RunEachTaskBody(int task, void* context) {
  auto* c = static_cast<EachTaskContext<Body>*>(context);
  try {
    (*c->body)(task);
  } catch (...) {
    std::lock_guard<std::mutex> guard(c->lock);
    if (!c->error) c->error = std::current_exception();
  }
}

template <typename Body>
void RunEachTask(int count, const Body& body) {
  if (count <= 0) return;
  if (count == 1 || TaskThreads() == 1) {
    for (int i = 0; i < count; ++i) body(i);
    return;
  }
  EachTaskContext<Body> context{&body, {}, {}};
  RunTasks(count, RunEachTaskBody<Body>, &context);
  if (context.error) std::rethrow_exception(context.error);
}
