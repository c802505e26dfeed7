/*
 * Adapts the means of a set of Gaussians to posterior-weighted frames. AdaptGaussianMeans drives
 * the run: it checks the inputs, sums posteriors and weighted frames into AdaptationStats once,
 * then feeds those sums to the linear transforms and to the interpolation with the prior mean that
 * follows. For the transforms, a tree of classes is grown from the means alone, each class's rows
 * are solved as small symmetric systems, and a class that cannot be solved copies its parent's
 * result. The order matters: the tree and the estimates read the old means, applying the
 * transforms overwrites them, and the second step takes the overwritten means as its prior.
 * Helpers that return bool report refusal that way, while the checks return a message that is
 * empty when nothing is wrong.
 */
#include "training/adaptation.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>

#include "common/console.h"

namespace {

// Stands for the log of a zero weight or density. Code below tests for it with ==, which is exact
// for an infinity.
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr int XI_SIZE = VEC_SIZE + 1;  // the extended mean [1, mean]

// Power iterations for a split's principal direction, and two-means rounds
// after it: fixed counts, so that the tree does not depend on a tolerance.
constexpr int POWER_ITERATIONS = 100;
constexpr int TWO_MEANS_ROUNDS = 20;

bool IsFinite(double v) { return std::isfinite(v); }

// The entries of data in the order every sum takes them: by Gaussian, then
// frame, then posterior. Equal keys are equal entries, so any permutation of
// data.posteriors gives the same sequence.
std::vector<int> SortedPosteriorOrder(const AdaptationData& data) {
  // Floating-point addition is not associative, so summing in the caller's order could change the
  // last bits. Indices are sorted rather than entries, which leaves data const. The comparison
  // needs posteriors without NaN, which AdaptationDataProblem refuses.
  std::vector<int> order(data.posteriors.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&data](int a, int b) {
    const GaussianPosterior& x = data.posteriors[a];
    const GaussianPosterior& y = data.posteriors[b];
    if (x.gaussian != y.gaussian) return x.gaussian < y.gaussian;
    if (x.frame != y.frame) return x.frame < y.frame;
    return x.posterior < y.posterior;
  });
  return order;
}

// Free coefficients of transform row i (indices into the extended mean),
// ascending; returns their count.
int RowSupport(MllrShape shape, int i, int support[XI_SIZE]) {
  // Index 0 is the bias and index 1 + d is dimension d. The count is the same for every row of a
  // shape; only the indices may change with i.
  switch (shape) {
    case MllrShape::Full:
      for (int j = 0; j < XI_SIZE; ++j) support[j] = j;
      return XI_SIZE;
    case MllrShape::Blocks: {
      // Integer division rounds i down to the start of its block. With blocks of 13, row 20 gives
      // first = 13, so its support is 0 and 14 to 26.
      const int first = i / BLOCK_SIZE * BLOCK_SIZE;
      support[0] = 0;
      for (int j = 0; j < BLOCK_SIZE; ++j) support[1 + j] = 1 + first + j;
      return 1 + BLOCK_SIZE;
    }
    case MllrShape::Diagonal:
      support[0] = 0;
      support[1] = 1 + i;
      return 2;
  }
  return 0;
}

// The estimatedBy of -1 matters as much as the matrix: ApplyMllrTransforms skips such a transform
// without reading w.
void SetIdentity(MllrTransform* t) {
  for (int i = 0; i < VEC_SIZE; ++i)
    for (int j = 0; j < XI_SIZE; ++j) t->w[i][j] = j == i + 1 ? 1.0 : 0.0;
  t->estimatedBy = -1;
}

// Estimates the transform of class c from its own Gaussians; false, with the
// reason in *why, when it cannot.
bool EstimateClassTransform(const std::vector<AdaptGaussian>& gaussians, const AdaptationStats& stats,
                            const RegressionClass& cls, const MllrOptions& options, double occupancy, int withData,
                            MllrTransform* t, std::string* why) {
  char text[200];
  // Written as a negated >= so that a NaN occupancy fails too. The second test matters when
  // minOccupancy is 0: an empty class must stop here, because occupancy divides priorWeight
  // further down.
  if (!(occupancy >= options.minOccupancy) || occupancy <= 0.0) {
    std::snprintf(text, sizeof text, "below the minimum occupancy of %.1f frames", options.minOccupancy);
    *why = text;
    return false;
  }
  int support[XI_SIZE];
  // Row 0 serves only to get the count k, which holds for every row; the indices are fetched again
  // inside the row loop.
  const int k = RowSupport(options.shape, 0, support);
  // Each Gaussian with data adds one rank-one term to the k x k matrix, so fewer than k of them
  // cannot give it full rank.
  if (withData < k) {
    std::snprintf(text, sizeof text, "fewer Gaussians with data than the %d unknowns of a transform row", k);
    *why = text;
    return false;
  }
  std::vector<double> g(static_cast<size_t>(k) * k);
  double r[XI_SIZE];
  double x[XI_SIZE];
  double xi[XI_SIZE];
  // Variances are diagonal, so the rows do not interact: each is a separate least-squares problem
  // weighted by the variance of its own dimension.
  for (int i = 0; i < VEC_SIZE; ++i) {
    RowSupport(options.shape, i, support);
    std::fill(g.begin(), g.end(), 0.0);
    std::fill(r, r + k, 0.0);
    for (int m : cls.gaussians) {
      const double occ = stats.occupancy[m];
      if (!(occ > 0.0)) continue;
      const AdaptGaussian& gaussian = gaussians[m];
      // support counts positions in the extended mean, where the constant 1 sits at 0, hence the
      // shift by one when reading the mean.
      for (int a = 0; a < k; ++a) xi[a] = support[a] == 0 ? 1.0 : static_cast<double>(gaussian.mean[support[a] - 1]);
      const double var = gaussian.var[i];
      const double scale = occ / var;
      // stats.sum already carries the posterior weights, so only the variance divides it, whereas
      // the matrix term needs the occupancy put in through scale.
      const double target = stats.sum[m][i] / var;
      for (int a = 0; a < k; ++a) {
        const double sa = scale * xi[a];
        // Only the upper triangle is summed; the lower one is mirrored after the loop, since
        // SolveSymmetricSystem reads both.
        for (int b = a; b < k; ++b) g[static_cast<size_t>(a) * k + b] += sa * xi[b];
        r[a] += target * xi[a];
      }
    }
    for (int a = 0; a < k; ++a)
      for (int b = 0; b < a; ++b) g[static_cast<size_t>(a) * k + b] = g[static_cast<size_t>(b) * k + a];
    if (options.priorWeight > 0.0) {
      // The prior at the identity's row: the row's own scale 1, the rest 0,
      // each coefficient held with the weight its own data give it, scaled
      // from the class's occupancy to priorWeight frames.
      const double share = options.priorWeight / occupancy;
      for (int a = 0; a < k; ++a) {
        // Example: priorWeight 100 and occupancy 400 give a share of 0.25, so a diagonal entry of
        // 8 gains 2 and becomes 10. If that is the row's own scale, with r = 12 and no
        // off-diagonal terms, the answer moves from 12 / 8 = 1.5 to 14 / 10 = 1.4, which is 80% of
        // the way from 1 to 1.5.
        const double held = share * g[static_cast<size_t>(a) * k + a];
        g[static_cast<size_t>(a) * k + a] += held;
        // A coefficient whose prior value is 0 adds nothing to the right-hand side; only the row's
        // own scale, with prior value 1, does.
        if (support[a] == i + 1) r[a] += held;
      }
    }
    double condition = INF;
    if (!SolveSymmetricSystem(k, g.data(), r, options.maxCondition, x, &condition)) {
      if (condition == INF)
        std::snprintf(text, sizeof text, "the system of row %d is singular", i);
      else
        std::snprintf(text, sizeof text, "the system of row %d is badly conditioned (condition %.3g above %.3g)", i,
                      condition, options.maxCondition);
      *why = text;
      return false;
    }
    // Clearing the row first leaves exact zeros at the coefficients the shape does not free. If a
    // later row fails, the rows written so far stay in *t, and EstimateMllrTransforms then
    // replaces the whole transform.
    for (int j = 0; j < XI_SIZE; ++j) t->w[i][j] = 0.0;
    for (int a = 0; a < k; ++a) t->w[i][support[a]] = x[a];
  }
  return true;
}

// ---------------------------------------------------------------------------
// Tree building, over the means in units of the set's average standard
// deviation of each dimension.

using Point = std::array<double, VEC_SIZE>;

double SquaredDistance(const Point& a, const Point& b) {
  double s = 0.0;
  for (int d = 0; d < VEC_SIZE; ++d) {
    const double e = a[d] - b[d];
    s += e * e;
  }
  return s;
}

// members must not be empty, because its size is the divisor.
Point Centroid(const std::vector<Point>& z, const std::vector<int>& members) {
  Point c{};
  for (int m : members)
    for (int d = 0; d < VEC_SIZE; ++d) c[d] += z[m][d];
  for (int d = 0; d < VEC_SIZE; ++d) c[d] /= static_cast<double>(members.size());
  return c;
}

double Scatter(const std::vector<Point>& z, const std::vector<int>& members) {
  // A result of exactly 0 is what keeps a class of one Gaussian from being chosen for a split in
  // BuildRegressionTree.
  if (members.size() < 2) return 0.0;
  const Point c = Centroid(z, members);
  double s = 0.0;
  for (int m : members) s += SquaredDistance(z[m], c);
  return s;
}

// Splits members (ascending) in two, each ascending; false when one side
// would be empty.
bool SplitMembers(const std::vector<Point>& z, const std::vector<int>& members, std::vector<int>* left,
                  std::vector<int>* right) {
  // Works in two stages: a cut through the centroid across the principal direction gives a
  // starting assignment, then two-means rounds move members to the nearer of the two centres.
  const Point c = Centroid(z, members);
  // Scatter matrix about the centroid, 39 x 39, row-major.
  std::vector<double> scatter(static_cast<size_t>(VEC_SIZE) * VEC_SIZE, 0.0);
  // The matrix is left undivided by the member count, since scaling it does not change its
  // principal direction.
  for (int m : members) {
    Point e;
    for (int d = 0; d < VEC_SIZE; ++d) e[d] = z[m][d] - c[d];
    for (int a = 0; a < VEC_SIZE; ++a)
      for (int b = 0; b < VEC_SIZE; ++b) scatter[static_cast<size_t>(a) * VEC_SIZE + b] += e[a] * e[b];
  }
  // Principal direction, from the axis of the largest spread.
  int start = 0;
  // The strict comparison keeps the lower dimension on a tie. If the members differ at all, the
  // chosen axis has a positive diagonal entry, so the first product below is not the zero vector.
  for (int d = 1; d < VEC_SIZE; ++d)
    if (scatter[static_cast<size_t>(d) * VEC_SIZE + d] > scatter[static_cast<size_t>(start) * VEC_SIZE + start])
      start = d;
  Point v{};
  v[start] = 1.0;
  for (int iteration = 0; iteration < POWER_ITERATIONS; ++iteration) {
    Point u{};
    for (int a = 0; a < VEC_SIZE; ++a)
      for (int b = 0; b < VEC_SIZE; ++b) u[a] += scatter[static_cast<size_t>(a) * VEC_SIZE + b] * v[b];
    double norm = 0.0;
    for (int d = 0; d < VEC_SIZE; ++d) norm += u[d] * u[d];
    norm = std::sqrt(norm);
    // A zero product has no direction to normalise, so v keeps its last value. Dividing by the
    // norm each round keeps repeated products from growing or shrinking out of range.
    if (!(norm > 0.0)) break;
    for (int d = 0; d < VEC_SIZE; ++d) v[d] = u[d] / norm;
  }
  // side[n]: 1 for the right half, of members[n].
  std::vector<unsigned char> side(members.size());
  for (size_t n = 0; n < members.size(); ++n) {
    double p = 0.0;
    for (int d = 0; d < VEC_SIZE; ++d) p += (z[members[n]][d] - c[d]) * v[d];
    // A member that projects exactly onto the centroid goes left, so members that are all alike,
    // with zero deviations, end up on one side and are reported as unsplittable.
    side[n] = p > 0.0 ? 1 : 0;
  }
  const auto all = static_cast<std::ptrdiff_t>(members.size());
  const std::ptrdiff_t rightCount = std::count(side.begin(), side.end(), 1);
  if (rightCount == 0 || rightCount == all) return false;
  // Both halves have members on entry to every round, by the test above and the one that ends the
  // loop, so neither size is 0 when it divides.
  for (int round = 0; round < TWO_MEANS_ROUNDS; ++round) {
    Point centre[2] = {};
    double size[2] = {0.0, 0.0};
    for (size_t n = 0; n < members.size(); ++n) {
      size[side[n]] += 1.0;
      for (int d = 0; d < VEC_SIZE; ++d) centre[side[n]][d] += z[members[n]][d];
    }
    for (int h = 0; h < 2; ++h)
      for (int d = 0; d < VEC_SIZE; ++d) centre[h][d] /= size[h];
    // Assignments go to a fresh vector so they can be compared with the old ones, and rejected
    // without losing them. A member equally far from both centres goes left.
    std::vector<unsigned char> next(members.size());
    for (size_t n = 0; n < members.size(); ++n)
      next[n] = SquaredDistance(z[members[n]], centre[1]) < SquaredDistance(z[members[n]], centre[0]) ? 1 : 0;
    const std::ptrdiff_t nextRight = std::count(next.begin(), next.end(), 1);
    // An unchanged assignment would repeat itself in every later round. If a half has emptied, the
    // last assignment with two populated halves is kept.
    if (next == side || nextRight == 0 || nextRight == all) break;
    side = next;
  }
  left->clear();
  right->clear();
  // Walking members in order is what keeps both halves ascending, as RegressionClass requires.
  for (size_t n = 0; n < members.size(); ++n) (side[n] ? right : left)->push_back(members[n]);
  return true;
}

}  // namespace

// Stops at the first problem, in the order Gaussians, frames, posteriors. The later functions
// index and divide without checks of their own, so they rely on this having returned empty.
std::string AdaptationDataProblem(const std::vector<AdaptGaussian>& gaussians, const AdaptationData& data) {
  char text[200];
  for (size_t m = 0; m < gaussians.size(); ++m) {
    const AdaptGaussian& g = gaussians[m];
    for (int d = 0; d < VEC_SIZE; ++d) {
      // The variance is a divisor throughout, and its square root scales the tree's distances, so
      // 0 must be refused as well as negative values.
      if (!IsFinite(g.mean[d]) || !IsFinite(g.var[d]) || !(g.var[d] > 0.0f)) {
        std::snprintf(text, sizeof text,
                      "Gaussian %d: mean %g, variance %g in dimension %d (a finite mean and a variance above 0)",
                      static_cast<int>(m), static_cast<double>(g.mean[d]), static_cast<double>(g.var[d]), d);
        return text;
      }
    }
    if (!IsFinite(g.gconst)) {
      std::snprintf(text, sizeof text, "Gaussian %d: gconst %g is not finite", static_cast<int>(m),
                    static_cast<double>(g.gconst));
      return text;
    }
  }
  for (size_t t = 0; t < data.frames.size(); ++t)
    for (int d = 0; d < VEC_SIZE; ++d)
      if (!IsFinite(data.frames[t][d])) {
        std::snprintf(text, sizeof text, "frame %d: value %g in dimension %d is not finite", static_cast<int>(t),
                      static_cast<double>(data.frames[t][d]), d);
        return text;
      }
  // Signed 64-bit sizes keep the range tests below free of the conversion that would turn a
  // negative int into a huge unsigned number.
  const auto frames = static_cast<long long>(data.frames.size());
  const auto count = static_cast<long long>(gaussians.size());
  for (size_t n = 0; n < data.posteriors.size(); ++n) {
    const GaussianPosterior& p = data.posteriors[n];
    if (p.frame < 0 || p.frame >= frames || p.gaussian < 0 || p.gaussian >= count || !IsFinite(p.posterior) ||
        p.posterior < 0.0) {
      std::snprintf(text, sizeof text,
                    "posterior %d: frame %d of %lld, Gaussian %d of %lld, posterior %g (frame and Gaussian in range, "
                    "posterior finite and not negative)",
                    static_cast<int>(n), p.frame, frames, p.gaussian, count, p.posterior);
      return text;
    }
  }
  return {};
}

// Weights that are all 0 pass this check; ComputeMixtureLogPosteriors handles that case by
// returning minus infinity.
std::string AdaptStateProblem(const std::vector<AdaptGaussian>& gaussians, const AdaptState& state) {
  char text[200];
  if (state.mix.empty() || state.mix.size() != state.weight.size()) {
    std::snprintf(text, sizeof text, "state of %zu mixtures and %zu weights (at least 1 mixture, a weight each)",
                  state.mix.size(), state.weight.size());
    return text;
  }
  for (size_t m = 0; m < state.mix.size(); ++m)
    if (state.mix[m] < 0 || state.mix[m] >= static_cast<long long>(gaussians.size()) || !IsFinite(state.weight[m]) ||
        state.weight[m] < 0.0f) {
      std::snprintf(text, sizeof text, "mixture %zu: Gaussian %d of %zu, weight %g (in range, finite and not negative)",
                    m, state.mix[m], gaussians.size(), static_cast<double>(state.weight[m]));
      return text;
    }
  return {};
}

double ComputeAdaptLogDensity(const AdaptGaussian& gaussian, const float* x) {
  double distance = 0.0;
  for (int k = 0; k < VEC_SIZE; ++k) {
    // Widening x before the subtraction keeps the difference in double, so close values do not
    // pick up a float rounding error.
    double d = static_cast<double>(x[k]) - gaussian.mean[k];
    distance += d * d / gaussian.var[k];
  }
  return -0.5 * (gaussian.gconst + distance);
}

double ComputeMixtureLogPosteriors(const std::vector<AdaptGaussian>& gaussians, const AdaptState& state, const float* x,
                                   std::vector<double>* logPosteriors) {
  const size_t count = state.mix.size();
  logPosteriors->resize(count);
  double* lp = logPosteriors->data();
  double top = NEG_INF;
  for (size_t m = 0; m < count; ++m) {
    const float w = state.weight[m];
    lp[m] = w > 0.0f ? std::log(static_cast<double>(w)) + ComputeAdaptLogDensity(gaussians[static_cast<size_t>(state.mix[m])], x)
                     : NEG_INF;
    top = std::max(top, lp[m]);
  }
  // Leaving here keeps every entry at minus infinity; going on would subtract minus infinity from
  // itself and give NaN.
  if (top == NEG_INF) return NEG_INF;
  double sum = 0.0;
  // The largest term becomes exp(0) = 1, so the sum is at least 1 and its log is finite. With log
  // terms of -1000 and -1001, exp of either alone underflows to 0, but here the sum is 1.3679,
  // total is about -999.687, and the posteriors come out as 0.731 and 0.269.
  for (size_t m = 0; m < count; ++m) sum += std::exp(lp[m] - top);
  const double total = top + std::log(sum);
  for (size_t m = 0; m < count; ++m) lp[m] -= total;
  return total;
}

double AppendStateFrame(const std::vector<AdaptGaussian>& gaussians, const AdaptState& state, const AdaptFrame& x,
                        AdaptationData* data) {
  std::vector<double> logPosteriors;
  const double total = ComputeMixtureLogPosteriors(gaussians, state, x.data(), &logPosteriors);
  // Taken before the push, so it is the index the new frame is about to get.
  const int frame = static_cast<int>(data->frames.size());
  data->frames.push_back(x);
  if (total == NEG_INF) return total;
  for (size_t m = 0; m < state.mix.size(); ++m) {
    const double posterior = std::exp(logPosteriors[m]);
    // exp can underflow to 0 for a very distant mixture, which then gets no entry even though its
    // weight is positive.
    if (posterior > 0.0) data->posteriors.push_back({frame, state.mix[m], posterior});
  }
  return total;
}

double ComputeAdaptationLogLikelihood(const std::vector<AdaptGaussian>& gaussians, const AdaptationData& data) {
  double total = 0.0;
  for (int n : SortedPosteriorOrder(data)) {
    const GaussianPosterior& p = data.posteriors[n];
    if (!(p.posterior > 0.0)) continue;  // no weight, and no 0 * -infinity
    total += p.posterior * ComputeAdaptLogDensity(gaussians[p.gaussian], data.frames[p.frame].data());
  }
  return total;
}

void AccumulateAdaptationStats(int numGaussians, const AdaptationData& data, AdaptationStats* stats) {
  // assign discards whatever an earlier call left in stats. Every Gaussian id in data must be
  // below numGaussians, as the ids index these vectors directly.
  stats->occupancy.assign(numGaussians, 0.0);
  stats->sum.assign(numGaussians, std::array<double, VEC_SIZE>{});
  for (int n : SortedPosteriorOrder(data)) {
    const GaussianPosterior& p = data.posteriors[n];
    if (!(p.posterior > 0.0)) continue;
    stats->occupancy[p.gaussian] += p.posterior;
    const AdaptFrame& x = data.frames[p.frame];
    for (int d = 0; d < VEC_SIZE; ++d) stats->sum[p.gaussian][d] += p.posterior * x[d];
  }
}

// Grows the tree greedily, splitting one leaf at a time. Children are appended at the end, which
// puts parents before children: splitting class 0 adds 1 and 2, and splitting 2 then adds 3 and 4,
// leaving 1, 3 and 4 as the leaves.
void BuildRegressionTree(const std::vector<AdaptGaussian>& gaussians, int baseClasses, RegressionTree* tree) {
  const int count = static_cast<int>(gaussians.size());
  tree->classes.clear();
  tree->baseClass.assign(count, 0);
  RegressionClass root{-1, {-1, -1}, {}};
  for (int m = 0; m < count; ++m) root.gaussians.push_back(m);
  tree->classes.push_back(root);
  // An empty set keeps a lone empty root; the averages below would otherwise divide by 0.
  if (count == 0) return;

  // Unit of dimension d: the root mean square of the set's standard
  // deviations there, so that distances count deviations of the Gaussians.
  double unit[VEC_SIZE];
  for (int d = 0; d < VEC_SIZE; ++d) {
    double s = 0.0;
    for (const AdaptGaussian& g : gaussians) s += g.var[d];
    // The mean square of the deviations is the mean of the variances: variances 1 and 9 give a
    // unit of sqrt(5), about 2.24. It is above 0 because every variance is.
    unit[d] = std::sqrt(s / count);
  }
  std::vector<Point> z(count);
  for (int m = 0; m < count; ++m)
    for (int d = 0; d < VEC_SIZE; ++d) z[m][d] = gaussians[m].mean[d] / unit[d];

  // Per class: its scatter, 0 once it is known not to split.
  std::vector<double> scatter = {Scatter(z, tree->classes[0].gaussians)};
  int leaves = 1;
  const int wanted = std::clamp(baseClasses, 1, MAX_REGRESSION_CLASSES);
  while (leaves < wanted) {
    int best = -1;
    // Classes already split are passed over by their child index, and the strict comparison leaves
    // ties with the lower class index.
    for (int c = 0; c < static_cast<int>(tree->classes.size()); ++c)
      if (tree->classes[c].children[0] < 0 && scatter[c] > 0.0 && (best < 0 || scatter[c] > scatter[best])) best = c;
    if (best < 0) break;
    std::vector<int> left;
    std::vector<int> right;
    if (!SplitMembers(z, tree->classes[best].gaussians, &left, &right)) {
      // Retires this leaf so that the next pass picks another. Each pass adds a leaf or retires
      // one, so the loop ends.
      scatter[best] = 0.0;
      continue;
    }
    const int first = static_cast<int>(tree->classes.size());
    tree->classes[best].children[0] = first;
    tree->classes[best].children[1] = first + 1;
    // scatter runs parallel to tree->classes, so both must grow in the same order. The scatters
    // are computed before left and right are moved into their classes, after which the vectors
    // could no longer be relied on for their contents.
    scatter.push_back(Scatter(z, left));
    scatter.push_back(Scatter(z, right));
    tree->classes.push_back({best, {-1, -1}, std::move(left)});
    tree->classes.push_back({best, {-1, -1}, std::move(right)});
    ++leaves;
  }
  // The leaves partition the Gaussians, so each id is written exactly once here.
  for (int c = 0; c < static_cast<int>(tree->classes.size()); ++c)
    if (tree->classes[c].children[0] < 0)
      for (int m : tree->classes[c].gaussians) tree->baseClass[m] = c;
}

bool SolveSymmetricSystem(int k, const double* g, const double* r, double maxCondition, double* x, double* condition) {
  // Set to infinity first, so that the early returns for a bad diagonal or pivot report it without
  // further work.
  if (condition != nullptr) *condition = INF;
  const size_t n = static_cast<size_t>(k);
  // Scaled system: s = D g D with D = diag(g)^-1/2, unit diagonal; then
  // g x = r is s (D^-1 x) = D r.
  std::vector<double> scale(n);
  for (size_t a = 0; a < n; ++a) {
    const double diagonal = g[a * n + a];
    if (!(diagonal > 0.0) || !IsFinite(diagonal)) return false;
    // Example: g = [4 2; 2 9] has scales 1/2 and 1/3, which turn the off-diagonal 2 into 1/3. The
    // scaled matrix has 1-norm 4/3 and its inverse 3/2, so the condition number is 2.
    scale[a] = 1.0 / std::sqrt(diagonal);
  }
  std::vector<double> s(n * n);
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b) s[a * n + b] = scale[a] * g[a * n + b] * scale[b];
  double norm = 0.0;  // 1-norm: the largest column sum of magnitudes
  for (size_t b = 0; b < n; ++b) {
    double column = 0.0;
    for (size_t a = 0; a < n; ++a) column += std::fabs(s[a * n + b]);
    norm = std::max(norm, column);
  }
  // Cholesky factor s = L L^T, L lower, in l.
  std::vector<double> l(n * n, 0.0);
  for (size_t j = 0; j < n; ++j) {
    double pivot = s[j * n + j];
    for (size_t p = 0; p < j; ++p) pivot -= l[j * n + p] * l[j * n + p];
    // A pivot that is not positive means the matrix is not positive definite, at least to
    // rounding. The test also keeps the square root and the divisions by it from going wrong.
    if (!(pivot > 0.0) || !IsFinite(pivot)) return false;
    const double root = std::sqrt(pivot);
    l[j * n + j] = root;
    for (size_t i = j + 1; i < n; ++i) {
      double v = s[i * n + j];
      for (size_t p = 0; p < j; ++p) v -= l[i * n + p] * l[j * n + p];
      l[i * n + j] = v / root;
    }
  }
  // y = s^-1 b: forward through L, then back through L^T in place.
  std::vector<double> y(n);
  // Every call overwrites y, so a result must be read before the next call. The backward pass can
  // work in place because entry i needs only its own forward value and entries after i, which are
  // already final.
  auto solve = [&](const double* b) {
    for (size_t i = 0; i < n; ++i) {
      double v = b[i];
      for (size_t p = 0; p < i; ++p) v -= l[i * n + p] * y[p];
      y[i] = v / l[i * n + i];
    }
    // The test comes before the decrement, so the unsigned index reaches 0 and the loop ends
    // without using a wrapped value.
    for (size_t i = n; i-- > 0;) {
      double v = y[i];
      for (size_t p = i + 1; p < n; ++p) v -= l[p * n + i] * y[p];
      y[i] = v / l[i * n + i];
    }
  };
  // The inverse's 1-norm, column by column: exact, not an estimate, which a
  // system of at most 40 unknowns affords.
  double inverseNorm = 0.0;
  std::vector<double> unit(n, 0.0);
  for (size_t b = 0; b < n; ++b) {
    unit[b] = 1.0;
    solve(unit.data());
    // Restores the zero, so the next pass again starts from a single unit entry.
    unit[b] = 0.0;
    double column = 0.0;
    for (size_t a = 0; a < n; ++a) column += std::fabs(y[a]);
    inverseNorm = std::max(inverseNorm, column);
  }
  const double cond = norm * inverseNorm;
  if (!IsFinite(cond)) return false;
  // Stored before the comparison with maxCondition, so a caller whose system is refused for its
  // conditioning can still report the number.
  if (condition != nullptr) *condition = cond;
  if (cond > maxCondition) return false;
  std::vector<double> b(n);
  // The right-hand side is scaled going in and the solution scaled coming out, which undoes the
  // change of unknowns made by the unit diagonal.
  for (size_t a = 0; a < n; ++a) b[a] = scale[a] * r[a];
  solve(b.data());
  // Checked in a pass of its own, so that x is written only when every entry is finite.
  for (size_t a = 0; a < n; ++a)
    if (!IsFinite(scale[a] * y[a])) return false;
  for (size_t a = 0; a < n; ++a) x[a] = scale[a] * y[a];
  return true;
}

void EstimateMllrTransforms(const std::vector<AdaptGaussian>& gaussians, const AdaptationStats& stats,
                            const RegressionTree& tree, const MllrOptions& options,
                            std::vector<MllrTransform>* transforms, std::string* log) {
  const int classes = static_cast<int>(tree.classes.size());
  transforms->assign(classes, MllrTransform{});
  // Parents come first, so a class that cannot estimate its own finds its
  // parent's ready.
  for (int c = 0; c < classes; ++c) {
    const RegressionClass& cls = tree.classes[c];
    double occupancy = 0.0;
    int withData = 0;
    for (int m : cls.gaussians) {
      occupancy += stats.occupancy[m];
      // Gaussians with data are counted apart from the summed occupancy: much data on a few
      // Gaussians can meet the occupancy limit and still leave a row with too few equations.
      if (stats.occupancy[m] > 0.0) ++withData;
    }
    char head[160];
    std::snprintf(head, sizeof head, "MLLR class %d (%s%d Gaussians, %d with data, %.1f frames)", c,
                  c == 0 ? "global; " : "", static_cast<int>(cls.gaussians.size()), withData, occupancy);
    // This reference and the parent lookup below stay valid because the vector got its full size
    // before the loop.
    MllrTransform& t = (*transforms)[c];
    std::string why;
    if (EstimateClassTransform(gaussians, stats, cls, options, occupancy, withData, &t, &why)) {
      t.estimatedBy = c;
      AppendLogLine(log, "%s: own transform", head);
      continue;
    }
    if (cls.parent < 0) {
      SetIdentity(&t);
      AppendLogLine(log, "%s: %s; the identity, means unchanged", head, why.c_str());
      continue;
    }
    // The copy brings estimatedBy along, so the origin survives several levels: if classes 2 and 5
    // both fall back on the path 0, 2, 5, class 5 also names class 0.
    t = (*transforms)[cls.parent];
    // The test for class 0 comes before the test for the parent, so a child of the root that takes
    // the root's own transform is logged as using the global one.
    if (t.estimatedBy < 0)
      AppendLogLine(log, "%s: %s; takes its parent's (class %d), the identity: means unchanged", head, why.c_str(),
                 cls.parent);
    else if (t.estimatedBy == 0)
      AppendLogLine(log, "%s: %s; takes its parent's (class %d), the global transform", head, why.c_str(), cls.parent);
    else if (t.estimatedBy == cls.parent)
      AppendLogLine(log, "%s: %s; takes its parent's transform (class %d)", head, why.c_str(), cls.parent);
    else
      AppendLogLine(log, "%s: %s; takes its parent's (class %d), estimated on class %d", head, why.c_str(), cls.parent,
                 t.estimatedBy);
  }
}

void ApplyMllrTransforms(const RegressionTree& tree, const std::vector<MllrTransform>& transforms,
                         std::vector<AdaptGaussian>* gaussians) {
  for (size_t m = 0; m < gaussians->size(); ++m) {
    const MllrTransform& t = transforms[tree.baseClass[m]];
    if (t.estimatedBy < 0) continue;
    AdaptGaussian& g = (*gaussians)[m];
    // Every row reads all the old means, so the results are collected here and copied back
    // together; writing in place would feed adapted values into later rows.
    float adapted[VEC_SIZE];
    for (int i = 0; i < VEC_SIZE; ++i) {
      double v = t.w[i][0];
      for (int j = 0; j < VEC_SIZE; ++j) v += t.w[i][j + 1] * g.mean[j];
      adapted[i] = static_cast<float>(v);
    }
    std::memcpy(g.mean, adapted, sizeof adapted);
  }
}

void ApplyMapMeans(const AdaptationStats& stats, double tau, std::vector<AdaptGaussian>* gaussians) {
  for (size_t m = 0; m < gaussians->size(); ++m) {
    const double occ = stats.occupancy[m];
    // With tau 0, a Gaussian without data would otherwise divide 0 by 0.
    if (!(occ > 0.0)) continue;
    AdaptGaussian& g = (*gaussians)[m];
    const double weight = tau + occ;
    // Example: tau 10, occupancy 30, prior mean 2 and sum 180 (a data mean of 6) give (20 + 180) /
    // 40 = 5, three quarters of the way to the data.
    for (int d = 0; d < VEC_SIZE; ++d) g.mean[d] = static_cast<float>((tau * g.mean[d] + stats.sum[m][d]) / weight);
  }
}

std::string AdaptationOptionsProblem(const AdaptationOptions& options) {
  char text[200];
  if (options.regressionClasses < 1 || options.regressionClasses > MAX_REGRESSION_CLASSES) {
    std::snprintf(text, sizeof text, "regression classes %d (1 to %d)", options.regressionClasses,
                  MAX_REGRESSION_CLASSES);
    return text;
  }
  // Finiteness is tested separately because NaN < 0 is false and would pass the second test.
  if (!IsFinite(options.tau) || options.tau < 0.0) {
    std::snprintf(text, sizeof text, "MAP prior weight %g (finite, not negative)", options.tau);
    return text;
  }
  if (!IsFinite(options.mllrOptions.minOccupancy) || options.mllrOptions.minOccupancy < 0.0) {
    std::snprintf(text, sizeof text, "MLLR minimum occupancy %g (finite, not negative)",
                  options.mllrOptions.minOccupancy);
    return text;
  }
  if (!IsFinite(options.mllrOptions.priorWeight) || options.mllrOptions.priorWeight < 0.0) {
    std::snprintf(text, sizeof text, "MLLR prior weight %g (finite, not negative)", options.mllrOptions.priorWeight);
    return text;
  }
  // The negated form refuses NaN. Infinity passes and lifts the limit, as no finite condition
  // number exceeds it; 1 is the least a condition number can be.
  if (!(options.mllrOptions.maxCondition >= 1.0)) {
    std::snprintf(text, sizeof text, "MLLR largest condition number %g (at least 1)", options.mllrOptions.maxCondition);
    return text;
  }
  return {};
}

std::string AdaptGaussianMeans(const AdaptationData& data, const AdaptationOptions& options,
                               std::vector<AdaptGaussian>* gaussians, AdaptationSummary* summary, std::string* log) {
  std::string problem = AdaptationOptionsProblem(options);
  // Both checks run before anything is changed, and the data is examined only once the options
  // have passed.
  if (problem.empty()) problem = AdaptationDataProblem(*gaussians, data);
  if (!problem.empty()) return problem;
  const int count = static_cast<int>(gaussians->size());
  AdaptationStats stats;
  AccumulateAdaptationStats(count, data, &stats);
  AdaptationSummary s;
  for (int m = 0; m < count; ++m) {
    s.occupancy += stats.occupancy[m];
    if (stats.occupancy[m] > 0.0) ++s.gaussiansWithData;
  }
  // Per frame of occupancy, so that figures of different amounts of data compare.
  const double perFrame = s.occupancy > 0.0 ? 1.0 / s.occupancy : 0.0;
  AppendLogLine(log, "Adaptation data: %d frames, %.1f frames of occupancy over %d of %d Gaussians",
             static_cast<int>(data.frames.size()), s.occupancy, s.gaussiansWithData, count);
  s.logLikelihoodBefore = ComputeAdaptationLogLikelihood(*gaussians, data);
  AppendLogLine(log, "Log likelihood per frame: %.6f before adaptation", s.logLikelihoodBefore * perFrame);
  // Each later figure starts as a copy of the one before it, so a step that is switched off
  // reports no change.
  s.logLikelihoodAfterMllr = s.logLikelihoodBefore;
  if (options.mllr) {
    RegressionTree tree;
    BuildRegressionTree(*gaussians, options.regressionClasses, &tree);
    std::vector<MllrTransform> transforms;
    EstimateMllrTransforms(*gaussians, stats, tree, options.mllrOptions, &transforms, log);
    // Must follow the estimation, which pairs the statistics with the means as they were before
    // the move.
    ApplyMllrTransforms(tree, transforms, gaussians);
    s.logLikelihoodAfterMllr = ComputeAdaptationLogLikelihood(*gaussians, data);
    AppendLogLine(log, "Log likelihood per frame: %.6f after MLLR", s.logLikelihoodAfterMllr * perFrame);
  }
  s.logLikelihoodAfterMap = s.logLikelihoodAfterMllr;
  if (options.map) {
    // The statistics hold only posteriors and frames, so they still apply after the means have
    // moved; the prior is whatever mean the Gaussian has now.
    ApplyMapMeans(stats, options.tau, gaussians);
    s.logLikelihoodAfterMap = ComputeAdaptationLogLikelihood(*gaussians, data);
    AppendLogLine(log, "Log likelihood per frame: %.6f after MAP (prior weight %.1f frames)",
               s.logLikelihoodAfterMap * perFrame, options.tau);
  }
  // Filled in only on success; when a problem is returned, the caller's summary keeps its old
  // contents.
  if (summary != nullptr) *summary = s;
  return {};
}
