// Speaker adaptation of the means of a model set's Gaussians from a few
// recordings: maximum likelihood linear regression (MLLR) of the means over
// regression classes, then maximum a posteriori (MAP) re-estimation of each
// mean with its (transformed) mean as the prior.
//
// The caller gives the Gaussians (diagonal covariances), the adaptation frames
// and each frame's posterior (occupancy) of every Gaussian that explains it:
// from a state alignment of the recording, and within the aligned state the
// mixture posteriors that ComputeMixtureLogPosteriors gives. The posteriors
// stay fixed through every step, and each step maximises over its own
// parameters the posterior-weighted log likelihood of the frames
// (ComputeAdaptationLogLikelihood), so no step lowers it.
//
// Only the means change. Variances, mixture weights and transitions are kept,
// and so is every gconst (39 ln 2pi + sum of ln variance), which depends on
// the variances alone.
//
// All sums are in double, sequential, in a fixed order (posteriors sorted by
// Gaussian, then frame): the same inputs, in any order of the posterior
// entries, give the same bits on every run. Nothing here prints, ends the
// process or uses threads.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/common.h"

// One frame of features: the 39 values of a feature row.
using AdaptFrame = std::array<float, VEC_SIZE>;

// One diagonal-covariance Gaussian as the definitions give it. A Gaussian's
// id is its index in the caller's std::vector<AdaptGaussian>; the caller keeps
// its own map from model, state and mixture to that id.
struct AdaptGaussian {
  float mean[VEC_SIZE];
  float var[VEC_SIZE];  // variances (not their reciprocals), each > 0
  float gconst;         // 39 ln 2pi + sum of ln var, as the definition holds it
};

// An emitting state over the Gaussians, of any number of mixtures: mixture m
// is Gaussian mix[m] with weight weight[m], m in 0 .. mix.size() - 1 (the two
// vectors of one size).
struct AdaptState {
  std::vector<int> mix;
  std::vector<float> weight;
};

// The occupancy of one Gaussian at one frame.
struct GaussianPosterior {
  int frame;         // index into AdaptationData::frames
  int gaussian;      // Gaussian id
  double posterior;  // >= 0; a frame's posteriors over its state's mixtures sum to 1
};

// The adaptation data: the frames of every recording, one after another, and
// the posteriors, in any order (a frame may have any number of entries, a
// Gaussian none). An entry of posterior 0 counts for nothing.
struct AdaptationData {
  std::vector<AdaptFrame> frames;
  std::vector<GaussianPosterior> posteriors;
};

// Why the Gaussians or the data cannot be adapted from, or empty: a mean,
// variance or gconst not finite, a variance not above 0, a frame value not
// finite, a posterior's frame or Gaussian out of range, or a posterior
// negative or not finite. Every function below takes inputs this accepts.
std::string AdaptationDataProblem(const std::vector<AdaptGaussian>& gaussians, const AdaptationData& data);

// Why state cannot be scored over gaussians, or empty: no mixture, mix and
// weight of different sizes, an id out of range, a weight negative or not
// finite.
std::string AdaptStateProblem(const std::vector<AdaptGaussian>& gaussians, const AdaptState& state);

// ln of the density of x (39 values): -0.5 (gconst + sum over k of
// (x_k - mean_k)^2 / var_k), in the trainer's order of arithmetic.
double ComputeAdaptLogDensity(const AdaptGaussian& gaussian, const float* x);

// The mixture posteriors of frame x within state, in the log domain:
// (*logPosteriors)[m] = ln(w_m N_m(x)) - ln(sum over j of w_j N_j(x)) for m
// in 0 .. mix.size() - 1 (the vector is resized to that). The sum is taken about
// its largest term, so a frame far from every mixture still gets posteriors
// that sum to 1. A mixture of weight 0 gets -infinity. Returns ln of the
// state's density of x; when every weight is 0 that is -infinity, and so is
// every log posterior.
double ComputeMixtureLogPosteriors(const std::vector<AdaptGaussian>& gaussians, const AdaptState& state, const float* x,
                                   std::vector<double>* logPosteriors);

// Appends frame x, aligned to state, to data with one posterior entry for each
// of the state's mixtures whose posterior is above 0. Returns ln of the
// state's density of x (-infinity: the frame is appended with no entry).
double AppendStateFrame(const std::vector<AdaptGaussian>& gaussians, const AdaptState& state, const AdaptFrame& x,
                        AdaptationData* data);

// The posterior-weighted log likelihood of the frames: the sum over the
// entries of posterior * ln N_gaussian(frame). This is what MLLR and MAP of the
// means maximise with the posteriors held fixed; the weights' and the
// transitions' terms are left out, since adapting the means keeps them.
double ComputeAdaptationLogLikelihood(const std::vector<AdaptGaussian>& gaussians, const AdaptationData& data);

// What adapting the means needs of the data, per Gaussian id. Neither depends
// on the means, so one accumulation serves MLLR and the MAP step after it.
struct AdaptationStats {
  std::vector<double> occupancy;                  // sum over t of posterior, in frames
  std::vector<std::array<double, VEC_SIZE>> sum;  // sum over t of posterior * frame
};

// Sums the posteriors of data for Gaussian ids 0 .. numGaussians - 1.
void AccumulateAdaptationStats(int numGaussians, const AdaptationData& data, AdaptationStats* stats);

// ---------------------------------------------------------------------------
// Regression classes.

// Base classes a tree may have: each has a transform of 39 x 40 doubles to
// estimate from at least 40 Gaussians with data, so more than a few dozen are
// of no use for a word vocabulary.
constexpr int MAX_REGRESSION_CLASSES = 256;

// A class of the tree. A parent holds the Gaussians of its two children.
struct RegressionClass {
  int parent;                  // class index; -1 for the root
  int children[2];             // class indices; both -1 for a base class (a leaf)
  std::vector<int> gaussians;  // Gaussian ids, ascending
};

// classes[0] is the root, every Gaussian: the global class. A parent comes
// before its children. baseClass[id]: the leaf holding Gaussian id.
struct RegressionTree {
  std::vector<RegressionClass> classes;
  std::vector<int> baseClass;
};

// Binary tree of the Gaussians by their means, with at most baseClasses
// (1 .. MAX_REGRESSION_CLASSES) leaves; fewer when no leaf can be split
// further (one Gaussian, or all of its means alike). From the models only,
// not the data, so a set has one tree for every speaker. The means are
// measured in units of the set's average standard deviation of each
// dimension; the leaf of the largest scatter about its centroid is split
// next, across its principal direction (power iteration from a fixed start)
// at the centroid, and the two halves refined by two-means. Every choice is
// deterministic, ties go to the lower index.
void BuildRegressionTree(const std::vector<AdaptGaussian>& gaussians, int baseClasses, RegressionTree* tree);

// ---------------------------------------------------------------------------
// MLLR of the means.

// Which coefficients of a transform row are free. Full: the whole row, a
// transform of every dimension from all 39. Blocks: the row's own block of
// 13 (statics, deltas, accelerations) and the bias; a row has 14 unknowns, so
// a class needs 14 Gaussians with data rather than 40. Diagonal: the
// dimension's own scale and the bias (2 unknowns).
enum class MllrShape { Full, Blocks, Diagonal };

struct MllrOptions {
  MllrShape shape = MllrShape::Full;
  // Summed posteriors (frames) a class needs to estimate its own transform;
  // else it takes its parent's. A full row has 40 unknowns and every frame
  // gives one equation per row: 200 frames (2 s of speech) are 5 a parameter.
  double minOccupancy = 200.0;
  // Largest 1-norm condition number of a row's system (scaled to a unit
  // diagonal) solved; above it the class takes its parent's transform. At
  // 1e8 the solution keeps about 8 of double's 16 digits, more than the
  // float means hold.
  double maxCondition = 1.0e8;
  // Weight, in frames, of a prior that holds each row at the identity's (its
  // own dimension's scale 1, every other coefficient and the bias 0). With
  // share = priorWeight / the class's occupancy, row i solves
  // (G_i + share diag(G_i)) w_i = k_i + share diag(G_i) e_i (e_i the
  // identity's row): where G_i is diagonal, each coefficient goes
  // occupancy / (occupancy + priorWeight) of the way from the identity to
  // its maximum-likelihood value, and more data weaken the prior as MAP's
  // tau does. 0: the maximum-likelihood transform. The identity stays a
  // candidate, so the likelihood still does not fall.
  double priorWeight = 0.0;
};

// mean'_i = w[i][0] + sum over j of w[i][j + 1] mean_j: row i is the bias b_i
// then row i of A (the extended mean is [1, mean]).
struct MllrTransform {
  double w[VEC_SIZE][VEC_SIZE + 1];
  int estimatedBy;  // the class whose data gave it; -1 for the identity
};

// Solves the k x k symmetric system g x = r (g row-major, k >= 1) after
// scaling g to a unit diagonal, by Cholesky. Returns false, x untouched, when
// g is not positive definite or its scaled 1-norm condition number is above
// maxCondition; *condition (when given) gets that number (infinity when not
// positive definite).
bool SolveSymmetricSystem(int k, const double* g, const double* r, double maxCondition, double* x,
                          double* condition = nullptr);

// One transform per class of the tree, from the class's own Gaussians: row i
// solves G_i w_i = k_i with G_i = sum over the class's Gaussians m of
// occupancy_m / var_{m,i} xi_m xi_m^T and k_i = sum over m of
// sum_{m,i} / var_{m,i} xi_m, xi_m = [1, mean_m], over the coefficients the
// shape frees. A class with too little occupancy, fewer Gaussians with data
// than a row's unknowns, or a row's system singular or badly conditioned takes
// its parent's transform (the root: the identity); log, when given, gets one
// line a class saying which.
void EstimateMllrTransforms(const std::vector<AdaptGaussian>& gaussians, const AdaptationStats& stats,
                            const RegressionTree& tree, const MllrOptions& options,
                            std::vector<MllrTransform>* transforms, std::string* log = nullptr);

// Moves each Gaussian's mean by the transform of its base class, in double,
// rounded to float once. A Gaussian under the identity keeps its bits.
void ApplyMllrTransforms(const RegressionTree& tree, const std::vector<MllrTransform>& transforms,
                         std::vector<AdaptGaussian>* gaussians);

// ---------------------------------------------------------------------------
// MAP of the means.

// Prior weight of a mean, in frames. A Gaussian's mean moves halfway to the
// mean of its data after 10 frames (0.1 s) of occupancy. A few recordings of
// a word give each of its Gaussians about that much, so well-seen Gaussians
// follow the speaker while the rest stay near the prior; after MLLR the prior
// is already the speaker's, and a weaker pull towards sparse data is safe.
constexpr double DEFAULT_MAP_TAU = 10.0;

// mean' = (tau mean + sum) / (tau + occupancy) per Gaussian and dimension, in
// double, rounded to float once; tau >= 0 (0 gives the data's mean). A
// Gaussian without occupancy keeps its bits.
void ApplyMapMeans(const AdaptationStats& stats, double tau, std::vector<AdaptGaussian>* gaussians);

// ---------------------------------------------------------------------------
// The steps together.

struct AdaptationOptions {
  bool mllr = true;
  int regressionClasses = 1;  // base classes of the tree, 1 .. MAX_REGRESSION_CLASSES; 1: one global transform
  MllrOptions mllrOptions;
  bool map = true;
  double tau = DEFAULT_MAP_TAU;  // >= 0, finite
};

// ComputeAdaptationLogLikelihood over the steps, and the data's size.
struct AdaptationSummary {
  double occupancy = 0.0;  // summed posteriors, frames
  int gaussiansWithData = 0;
  double logLikelihoodBefore = 0.0;
  double logLikelihoodAfterMllr = 0.0;  // = before when MLLR is not asked for
  double logLikelihoodAfterMap = 0.0;   // = after MLLR when MAP is not asked for
};

// Why options cannot be used, or empty.
std::string AdaptationOptionsProblem(const AdaptationOptions& options);

// MLLR (when asked for) over a tree of options.regressionClasses base classes,
// then MAP (when asked for) with the MLLR means as the prior, both from the
// same posteriors. Returns the problem of the data or the options, gaussians
// then untouched, or empty. log, when given, gets the data's size, the
// classes' lines and the likelihood per frame before and after each step.
std::string AdaptGaussianMeans(const AdaptationData& data, const AdaptationOptions& options,
                               std::vector<AdaptGaussian>* gaussians, AdaptationSummary* summary = nullptr,
                               std::string* log = nullptr);
