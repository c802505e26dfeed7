// Adaptation of the means: MLLR over regression classes recovering known
// transforms, its back-off when a class has too little data, MAP on worked
// cases, the likelihood with the posteriors held fixed, the mixture
// posteriors, the linear solver, and the same bits whatever the order of the
// posterior entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "training/adaptation.h"

namespace {

const double LN_2PI = std::log(2.0 * 3.14159265358979323846);

// Normal variates from the 32-bit Mersenne twister by Box-Muller, so that the
// data are the same under every standard library.
class Normal {
 public:
  explicit Normal(uint32_t seed) : engine_(seed) {}
  double Uniform() { return (static_cast<double>(engine_()) + 0.5) / 4294967296.0; }
  double operator()() {
    const double r = std::sqrt(-2.0 * std::log(Uniform()));
    return r * std::cos(6.283185307179586 * Uniform());
  }
  uint32_t Bits() { return engine_(); }

 private:
  std::mt19937 engine_;
};

AdaptGaussian MakeGaussian(const double mean[VEC_SIZE], const double var[VEC_SIZE]) {
  AdaptGaussian g;
  double gconst = VEC_SIZE * LN_2PI;
  for (int d = 0; d < VEC_SIZE; ++d) {
    g.mean[d] = static_cast<float>(mean[d]);
    g.var[d] = static_cast<float>(var[d]);
    gconst += std::log(static_cast<double>(g.var[d]));
  }
  g.gconst = static_cast<float>(gconst);
  return g;
}

// An affine map of the means, mean' = a mean + b.
struct Affine {
  double a[VEC_SIZE][VEC_SIZE];
  double b[VEC_SIZE];
};

// a = I + 0.1 N(0, 1) in every entry, b = N(0, 1): every mean moves by about
// 0.1 * 3 * sqrt(39) + 1 = 2.9 in each dimension (means spread 3).
Affine RandomAffine(Normal* normal) {
  Affine t;
  for (int i = 0; i < VEC_SIZE; ++i) {
    for (int j = 0; j < VEC_SIZE; ++j) t.a[i][j] = (i == j ? 1.0 : 0.0) + 0.1 * (*normal)();
    t.b[i] = (*normal)();
  }
  return t;
}

void ApplyAffine(const Affine& t, const float mean[VEC_SIZE], double out[VEC_SIZE]) {
  for (int i = 0; i < VEC_SIZE; ++i) {
    out[i] = t.b[i];
    for (int j = 0; j < VEC_SIZE; ++j) out[i] += t.a[i][j] * mean[j];
  }
}

// Models, the speaker's true Gaussians (means moved by each group's affine
// map) and frames drawn from the true Gaussians, each frame's posterior 1 for
// the Gaussian it came from.
struct Scenario {
  std::vector<AdaptGaussian> models;
  std::vector<AdaptGaussian> truth;
  std::vector<int> group;
  std::vector<Affine> maps;
  AdaptationData data;
};

constexpr double MEAN_SPREAD = 3.0;  // standard deviation of the means about their group's centre
constexpr double MAX_VAR = 2.0;      // variances uniform in [0.5, MAX_VAR]

// Group k has gaussians[k] Gaussians centred at centres[k] in every
// dimension, framesEach[k] frames each.
Scenario MakeScenario(uint32_t seed, const std::vector<int>& gaussians, const std::vector<double>& centres,
                      const std::vector<int>& framesEach) {
  Normal normal(seed);
  Scenario s;
  for (size_t k = 0; k < gaussians.size(); ++k) {
    s.maps.push_back(RandomAffine(&normal));
    for (int n = 0; n < gaussians[k]; ++n) {
      double mean[VEC_SIZE];
      double var[VEC_SIZE];
      for (int d = 0; d < VEC_SIZE; ++d) {
        mean[d] = centres[k] + MEAN_SPREAD * normal();
        var[d] = 0.5 + (MAX_VAR - 0.5) * normal.Uniform();
      }
      const AdaptGaussian model = MakeGaussian(mean, var);
      double moved[VEC_SIZE];
      ApplyAffine(s.maps[k], model.mean, moved);
      s.models.push_back(model);
      s.truth.push_back(MakeGaussian(moved, var));
      s.group.push_back(static_cast<int>(k));
      const int id = static_cast<int>(s.models.size()) - 1;
      for (int t = 0; t < framesEach[k]; ++t) {
        AdaptFrame x;
        for (int d = 0; d < VEC_SIZE; ++d) x[d] = static_cast<float>(moved[d] + std::sqrt(var[d]) * normal());
        s.data.posteriors.push_back({static_cast<int>(s.data.frames.size()), id, 1.0});
        s.data.frames.push_back(x);
      }
    }
  }
  return s;
}

// Root mean square over the Gaussians and dimensions of mean - truth.
double MeanError(const std::vector<AdaptGaussian>& gaussians, const std::vector<AdaptGaussian>& truth) {
  double s = 0.0;
  for (size_t m = 0; m < gaussians.size(); ++m)
    for (int d = 0; d < VEC_SIZE; ++d) {
      const double e = static_cast<double>(gaussians[m].mean[d]) - truth[m].mean[d];
      s += e * e;
    }
  return std::sqrt(s / (static_cast<double>(gaussians.size()) * VEC_SIZE));
}

bool AllMeansFinite(const std::vector<AdaptGaussian>& gaussians) {
  for (const AdaptGaussian& g : gaussians)
    for (float v : g.mean)
      if (!std::isfinite(v)) return false;
  return true;
}

struct MllrRun {
  std::vector<AdaptGaussian> gaussians;
  RegressionTree tree;
  std::vector<MllrTransform> transforms;
  std::string log;
};

MllrRun RunMllr(const std::vector<AdaptGaussian>& models, const AdaptationData& data, int classes,
                const MllrOptions& options = {}) {
  MllrRun run;
  run.gaussians = models;
  AdaptationStats stats;
  AccumulateAdaptationStats(static_cast<int>(models.size()), data, &stats);
  BuildRegressionTree(models, classes, &run.tree);
  EstimateMllrTransforms(models, stats, run.tree, options, &run.transforms, &run.log);
  ApplyMllrTransforms(run.tree, run.transforms, &run.gaussians);
  return run;
}

// 30 states of four mixtures over 120 Gaussians in two groups, the speaker's
// means of each group moved by its own affine map; frames drawn from the
// speaker's mixtures, their posteriors from the models' mixtures.
struct SoftScenario {
  std::vector<AdaptGaussian> models;
  AdaptationData data;
};

SoftScenario MakeSoftScenario(uint32_t seed) {
  Scenario s = MakeScenario(seed, {60, 60}, {-4.0, 4.0}, {0, 0});
  SoftScenario soft;
  soft.models = s.models;
  Normal normal(seed + 1);
  for (int state = 0; state < 30; ++state) {
    AdaptState st;
    for (int m = 0; m < 4; ++m) {
      st.mix.push_back(state * 4 + m);
      st.weight.push_back(0.25f);
    }
    EXPECT_EQ(AdaptStateProblem(soft.models, st), "");
    for (int t = 0; t < 40; ++t) {
      const AdaptGaussian& g = s.truth[st.mix[normal.Bits() % 4]];
      AdaptFrame x;
      for (int d = 0; d < VEC_SIZE; ++d) x[d] = static_cast<float>(g.mean[d] + std::sqrt(g.var[d]) * normal());
      EXPECT_TRUE(std::isfinite(AppendStateFrame(soft.models, st, x, &soft.data)));
    }
  }
  return soft;
}

// ---------------------------------------------------------------------------
// MLLR recovering known transforms.

TEST(Mllr, GlobalTransformRecoversTheAffineMap) {
  // 200 Gaussians, 100 frames each: N = 20000 frames, means centred at 0.
  const int gaussians = 200;
  const int frames = 100;
  const Scenario s = MakeScenario(11, {gaussians}, {0.0}, {frames});
  const MllrRun run = RunMllr(s.models, s.data, 1);
  ASSERT_EQ(run.transforms.size(), 1u);
  ASSERT_EQ(run.transforms[0].estimatedBy, 0) << run.log;
  // Row i's estimate has covariance G_i^-1, about var_i / N times the inverse
  // second moment of [1, mean]: standard errors var^0.5 / (spread N^0.5) for
  // a, var^0.5 / N^0.5 for b, with var at most MAX_VAR; the sample moments of
  // K = 200 means in 40 unknowns widen that by about (K / (K - 41))^0.5. Five
  // such errors bound each of the 1560 entries.
  const double n = static_cast<double>(gaussians) * frames;
  const double widen = std::sqrt(gaussians / (gaussians - 41.0));
  const double errA = std::sqrt(MAX_VAR / n) / MEAN_SPREAD * widen;
  const double errB = std::sqrt(MAX_VAR / n) * widen;
  double worstA = 0.0;
  double worstB = 0.0;
  for (int i = 0; i < VEC_SIZE; ++i) {
    worstB = std::max(worstB, std::fabs(run.transforms[0].w[i][0] - s.maps[0].b[i]));
    for (int j = 0; j < VEC_SIZE; ++j)
      worstA = std::max(worstA, std::fabs(run.transforms[0].w[i][j + 1] - s.maps[0].a[i][j]));
  }
  EXPECT_LT(worstA, 5.0 * errA) << "standard error " << errA;
  EXPECT_LT(worstB, 5.0 * errB) << "standard error " << errB;
  // The means' error falls from the transform's size (about 2.9) to that of
  // the estimate: about (40 MAX_VAR / N)^0.5 = 0.06.
  const double before = MeanError(s.models, s.truth);
  const double after = MeanError(run.gaussians, s.truth);
  EXPECT_GT(before, 2.0);
  EXPECT_LT(after, 2.0 * std::sqrt(40.0 * MAX_VAR / n)) << "before " << before;
}

TEST(Mllr, TwoClassesRecoverTwoTransformsWhereOneCannot) {
  // Two groups of 100 Gaussians far apart (centres -6 and 6: about 60 of the
  // set's standard deviations over 39 dimensions), each moved by its own map.
  const int frames = 50;
  const Scenario s = MakeScenario(23, {100, 100}, {-6.0, 6.0}, {frames, frames});
  const MllrRun one = RunMllr(s.models, s.data, 1);
  const MllrRun two = RunMllr(s.models, s.data, 2);
  // The tree's two leaves are the two groups.
  ASSERT_EQ(two.tree.classes.size(), 3u);
  for (size_t m = 0; m < s.models.size(); ++m)
    EXPECT_EQ(two.tree.baseClass[m], two.tree.baseClass[s.group[m] == 0 ? 0 : 100]) << m;
  EXPECT_NE(two.tree.baseClass[0], two.tree.baseClass[100]);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(two.transforms[c].estimatedBy, c) << two.log;
  // Each class of N = 5000 frames fits its 40 unknowns a row to a mean error
  // of about (40 MAX_VAR / N)^0.5 = 0.13; one transform for both leaves an
  // error of the maps' difference.
  const double expected = std::sqrt(40.0 * MAX_VAR / (100.0 * frames));
  const double oneError = MeanError(one.gaussians, s.truth);
  const double twoError = MeanError(two.gaussians, s.truth);
  EXPECT_LT(twoError, 2.0 * expected);
  EXPECT_GT(oneError, 5.0 * expected) << "two classes: " << twoError;
}

TEST(Mllr, ShapesRecoverTheirOwnKindOfMap) {
  // A block-diagonal map (a within each block of 13) and a diagonal one (a
  // diagonal): each shape recovers a map of its kind; the diagonal shape
  // cannot fit the block map.
  struct Case {
    const char* name;
    MllrShape fitted;
    bool blockMap;  // else a diagonal map
    bool recovers;
  };
  const Case cases[] = {
      {"blocks on a block map", MllrShape::Blocks, true, true},
      {"full on a block map", MllrShape::Full, true, true},
      {"diagonal on a diagonal map", MllrShape::Diagonal, false, true},
      {"diagonal on a block map", MllrShape::Diagonal, true, false},
  };
  for (const Case& c : cases) {
    Scenario s = MakeScenario(37, {100}, {0.0}, {0});
    Affine& map = s.maps[0];
    for (int i = 0; i < VEC_SIZE; ++i)
      for (int j = 0; j < VEC_SIZE; ++j)
        if (c.blockMap ? i / BLOCK_SIZE != j / BLOCK_SIZE : i != j) map.a[i][j] = 0.0;
    Normal normal(41);
    for (int m = 0; m < 100; ++m) {
      double moved[VEC_SIZE];
      ApplyAffine(map, s.models[m].mean, moved);
      for (int d = 0; d < VEC_SIZE; ++d) s.truth[m].mean[d] = static_cast<float>(moved[d]);
      for (int t = 0; t < 50; ++t) {
        AdaptFrame x;
        for (int d = 0; d < VEC_SIZE; ++d)
          x[d] = static_cast<float>(moved[d] + std::sqrt(s.models[m].var[d]) * normal());
        s.data.posteriors.push_back({static_cast<int>(s.data.frames.size()), m, 1.0});
        s.data.frames.push_back(x);
      }
    }
    MllrOptions options;
    options.shape = c.fitted;
    const MllrRun run = RunMllr(s.models, s.data, 1, options);
    ASSERT_EQ(run.transforms[0].estimatedBy, 0) << c.name << "\n" << run.log;
    // 5000 frames: the full shape's 40 unknowns a row give an error of about
    // 0.13 (see above), the fewer of the others less.
    const double error = MeanError(run.gaussians, s.truth);
    if (c.recovers) {
      EXPECT_LT(error, 0.25) << c.name;
    } else {
      EXPECT_GT(error, 0.5) << c.name;
    }
  }
}

TEST(Mllr, PriorHoldsTheTransformTowardsTheIdentity) {
  // 100 Gaussians of 50 frames about 0 (N = 5000 frames), diagonal rows: with
  // the means centred, each row's system is nearly diagonal, so a prior of N
  // frames takes about half of the way from the identity.
  const Scenario s = MakeScenario(43, {100}, {0.0}, {50});
  const double n = 100.0 * 50.0;
  auto run = [&](double weight) {
    MllrOptions options;
    options.shape = MllrShape::Diagonal;
    options.priorWeight = weight;
    return RunMllr(s.models, s.data, 1, options);
  };
  // Root mean square of the means' moves.
  auto moved = [&](const MllrRun& r) { return MeanError(r.gaussians, s.models); };
  const MllrRun ml = run(0.0);
  const MllrRun half = run(n);
  const MllrRun held = run(1.0e6 * n);
  MllrOptions plain;
  plain.shape = MllrShape::Diagonal;
  const MllrRun unweighted = RunMllr(s.models, s.data, 1, plain);
  EXPECT_EQ(std::memcmp(ml.gaussians.data(), unweighted.gaussians.data(), ml.gaussians.size() * sizeof ml.gaussians[0]), 0);
  EXPECT_GT(moved(ml), 1.0);
  EXPECT_NEAR(moved(half) / moved(ml), 0.5, 0.1);
  EXPECT_LT(moved(held), 1.0e-4 * moved(ml));
  // The likelihood of the data falls as the prior grows, never below the
  // identity's.
  const double identity = ComputeAdaptationLogLikelihood(s.models, s.data);
  double last = std::numeric_limits<double>::infinity();
  for (double weight : {0.0, 0.1 * n, n, 10.0 * n, 1.0e6 * n}) {
    const double l = ComputeAdaptationLogLikelihood(run(weight).gaussians, s.data);
    EXPECT_LE(l, last) << weight;
    EXPECT_GE(l, identity) << weight;
    last = l;
  }
}

TEST(Mllr, EstimateIsWhereTheLikelihoodStopsRising) {
  // The gradient of the posterior-weighted log likelihood in the entries of
  // the transform, taken from the data and the adapted means:
  // dQ/dw_ij = sum over the entries of posterior (o_i - mean'_i) / var_i xi_j.
  // At the maximum it is 0 in every free entry. In units of its standard
  // deviation at the true map, (sum posterior / var_i xi_j^2)^0.5, it is of the
  // order of 1 for any other estimate (a fixed share of a standard error off)
  // and about 2e-6 here, from the means' rounding to float.
  const SoftScenario soft = MakeSoftScenario(89);
  for (MllrShape shape : {MllrShape::Full, MllrShape::Blocks}) {
    MllrOptions options;
    options.shape = shape;
    const MllrRun run = RunMllr(soft.models, soft.data, 1, options);
    ASSERT_EQ(run.transforms[0].estimatedBy, 0) << run.log;
    std::vector<double> gradient(VEC_SIZE * (VEC_SIZE + 1), 0.0);
    std::vector<double> scale(VEC_SIZE * (VEC_SIZE + 1), 0.0);
    for (const GaussianPosterior& p : soft.data.posteriors) {
      const AdaptGaussian& before = soft.models[p.gaussian];
      const AdaptGaussian& after = run.gaussians[p.gaussian];
      for (int i = 0; i < VEC_SIZE; ++i) {
        const double e =
            p.posterior * (soft.data.frames[p.frame][i] - static_cast<double>(after.mean[i])) / before.var[i];
        for (int j = 0; j <= VEC_SIZE; ++j) {
          const double xi = j == 0 ? 1.0 : before.mean[j - 1];
          gradient[i * (VEC_SIZE + 1) + j] += e * xi;
          scale[i * (VEC_SIZE + 1) + j] += p.posterior / before.var[i] * xi * xi;
        }
      }
    }
    double worst = 0.0;
    int free = 0;
    for (int i = 0; i < VEC_SIZE; ++i)
      for (int j = 0; j <= VEC_SIZE; ++j) {
        const bool isFree = shape == MllrShape::Full || j == 0 || (j - 1) / BLOCK_SIZE == i / BLOCK_SIZE;
        if (!isFree) continue;
        ++free;
        const int n = i * (VEC_SIZE + 1) + j;
        worst = std::max(worst, std::fabs(gradient[n]) / std::sqrt(scale[n]));
      }
    EXPECT_EQ(free, shape == MllrShape::Full ? VEC_SIZE * (VEC_SIZE + 1) : VEC_SIZE * (BLOCK_SIZE + 1));
    EXPECT_LT(worst, 1.0e-3) << (shape == MllrShape::Full ? "full" : "blocks");
  }
}

// ---------------------------------------------------------------------------
// Back-off.

TEST(Mllr, ClassesWithoutEnoughDataBackOff) {
  struct Case {
    const char* name;
    std::vector<int> gaussians;
    std::vector<int> framesEach;
    int classes;
    MllrShape shape;
    bool collinear;      // dimension 7's mean a copy of dimension 3's in every Gaussian
    int thinClass;       // the class that backs off; -1: the leaf of the last Gaussian
    int source;          // whose transform it takes: a class, or -1 for the identity
    const char* logged;  // what its log line says
  };
  const Case cases[] = {
      {"thin leaf takes the global transform", {100, 30}, {50, 2}, 2, MllrShape::Full, false, -1, 0,
       "below the minimum occupancy of 200.0 frames; takes its parent's (class 0), the global transform"},
      {"too few Gaussians: identity", {30}, {50}, 1, MllrShape::Full, false, 0, -1,
       "fewer Gaussians with data than the 40 unknowns of a transform row; the identity"},
      {"blocks need only 14 Gaussians", {30}, {50}, 1, MllrShape::Blocks, false, 0, 0, "own transform"},
      {"collinear means: identity", {100}, {50}, 1, MllrShape::Full, true, 0, -1, "the system of row 0 is"},
      {"no data: identity", {100}, {0}, 1, MllrShape::Full, false, 0, -1, "below the minimum occupancy"},
  };
  for (const Case& c : cases) {
    std::vector<double> centres = {-6.0, 6.0};
    centres.resize(c.gaussians.size());
    Scenario s = MakeScenario(53, c.gaussians, centres, c.framesEach);
    if (c.collinear)
      for (AdaptGaussian& g : s.models) g.mean[7] = g.mean[3];
    MllrOptions options;
    options.shape = c.shape;
    const MllrRun run = RunMllr(s.models, s.data, c.classes, options);
    // The thin leaf of the first case is the one holding the second group.
    const int thin = c.thinClass >= 0 ? c.thinClass : run.tree.baseClass.back();
    ASSERT_LT(thin, static_cast<int>(run.transforms.size())) << c.name;
    EXPECT_EQ(run.transforms[thin].estimatedBy, c.source) << c.name << "\n" << run.log;
    const std::string head = "MLLR class " + std::to_string(thin) + " (";
    const size_t line = run.log.find(head);
    ASSERT_NE(line, std::string::npos) << c.name << "\n" << run.log;
    EXPECT_NE(run.log.substr(line, run.log.find('\n', line) - line).find(c.logged), std::string::npos)
        << c.name << "\n" << run.log;
    for (const MllrTransform& t : run.transforms)
      for (const auto& row : t.w)
        for (double v : row) EXPECT_TRUE(std::isfinite(v)) << c.name;
    EXPECT_TRUE(AllMeansFinite(run.gaussians)) << c.name;
    if (c.source < 0) {  // the identity leaves the bits alone
      for (size_t m = 0; m < s.models.size(); ++m) {
        if (run.tree.baseClass[m] != thin) continue;
        EXPECT_EQ(std::memcmp(run.gaussians[m].mean, s.models[m].mean, sizeof s.models[m].mean), 0) << c.name;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// MAP.

TEST(Map, MovesEachMeanTowardsItsData) {
  // One Gaussian with data, mean 1 (dimension d: 1 + d), frames 2 and 4
  // (+ d) at posteriors 1 and 0.5: occupancy 1.5, sum 4 + 1.5 d. A second
  // Gaussian has no data.
  double var[VEC_SIZE];
  double mean[VEC_SIZE];
  for (int d = 0; d < VEC_SIZE; ++d) {
    mean[d] = 1.0 + d;
    var[d] = 1.0;
  }
  const std::vector<AdaptGaussian> models = {MakeGaussian(mean, var), MakeGaussian(mean, var)};
  AdaptationData data;
  AdaptFrame x;
  for (int d = 0; d < VEC_SIZE; ++d) x[d] = 2.0f + d;
  data.frames.push_back(x);
  for (int d = 0; d < VEC_SIZE; ++d) x[d] = 4.0f + d;
  data.frames.push_back(x);
  data.posteriors = {{1, 0, 0.5}, {0, 0, 1.0}};
  AdaptationStats stats;
  AccumulateAdaptationStats(2, data, &stats);
  struct Case {
    double tau;
    double expected0;  // the mean of dimension 0: (tau + 4) / (tau + 1.5)
  };
  const Case cases[] = {
      {10.0, 14.0 / 11.5},          // worked by hand
      {0.0, 4.0 / 1.5},             // the data's mean
      {1.0e-12, 4.0 / 1.5},         // tau -> 0
      {1.0e15, 1.0},                // tau -> infinity: the prior
  };
  for (const Case& c : cases) {
    std::vector<AdaptGaussian> g = models;
    ApplyMapMeans(stats, c.tau, &g);
    EXPECT_NEAR(g[0].mean[0], c.expected0, 1e-6) << c.tau;
    for (int d = 0; d < VEC_SIZE; ++d)
      EXPECT_EQ(g[0].mean[d], static_cast<float>((c.tau * (1.0 + d) + 4.0 + 1.5 * d) / (c.tau + 1.5)))
          << c.tau << " " << d;
    EXPECT_EQ(std::memcmp(g[1].mean, models[1].mean, sizeof models[1].mean), 0) << c.tau;
    EXPECT_EQ(std::memcmp(g[0].var, models[0].var, sizeof models[0].var), 0);
    EXPECT_EQ(g[0].gconst, models[0].gconst);
  }
}

// ---------------------------------------------------------------------------
// The likelihood with the posteriors held fixed.

TEST(Adaptation, NoStepLowersTheLikelihoodOfItsData) {
  const SoftScenario soft = MakeSoftScenario(61);
  struct Case {
    bool mllr;
    int classes;
    MllrShape shape;
    bool map;
  };
  const Case cases[] = {
      {true, 1, MllrShape::Full, true},     {true, 2, MllrShape::Full, true},
      {true, 4, MllrShape::Blocks, true},   {true, 8, MllrShape::Diagonal, false},
      {false, 1, MllrShape::Full, true},
  };
  for (const Case& c : cases) {
    AdaptationOptions options;
    options.mllr = c.mllr;
    options.regressionClasses = c.classes;
    options.mllrOptions.shape = c.shape;
    options.map = c.map;
    std::vector<AdaptGaussian> g = soft.models;
    AdaptationSummary summary;
    std::string log;
    ASSERT_EQ(AdaptGaussianMeans(soft.data, options, &g, &summary, &log), "");
    const std::string name = std::to_string(c.classes) + " classes\n" + log;
    EXPECT_EQ(summary.logLikelihoodBefore, ComputeAdaptationLogLikelihood(soft.models, soft.data));
    EXPECT_EQ(summary.logLikelihoodAfterMap, ComputeAdaptationLogLikelihood(g, soft.data));
    // The data are far from the models (the map moves means by about 3 of
    // their deviations), so each step gains a great deal.
    if (c.mllr) {
      EXPECT_GT(summary.logLikelihoodAfterMllr, summary.logLikelihoodBefore + 1000.0) << name;
    } else {
      EXPECT_EQ(summary.logLikelihoodAfterMllr, summary.logLikelihoodBefore);
    }
    if (c.map) {
      EXPECT_GT(summary.logLikelihoodAfterMap, summary.logLikelihoodAfterMllr) << name;
    } else {
      EXPECT_EQ(summary.logLikelihoodAfterMap, summary.logLikelihoodAfterMllr);
    }
    EXPECT_TRUE(AllMeansFinite(g));
  }
}

TEST(Adaptation, NoDataChangesNothing) {
  const SoftScenario soft = MakeSoftScenario(67);
  AdaptationData none;
  none.frames = soft.data.frames;
  std::vector<AdaptGaussian> g = soft.models;
  std::string log;
  ASSERT_EQ(AdaptGaussianMeans(none, {}, &g, nullptr, &log), "");
  EXPECT_EQ(std::memcmp(g.data(), soft.models.data(), g.size() * sizeof g[0]), 0) << log;
  EXPECT_NE(log.find("the identity, means unchanged"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------
// Same bits whatever the order of the posterior entries.

TEST(Adaptation, SameBitsInAnyOrderOfThePosteriors) {
  const SoftScenario soft = MakeSoftScenario(71);
  AdaptationOptions options;
  options.regressionClasses = 2;
  std::vector<AdaptGaussian> first = soft.models;
  AdaptationSummary firstSummary;
  std::string firstLog;
  ASSERT_EQ(AdaptGaussianMeans(soft.data, options, &first, &firstSummary, &firstLog), "");

  AdaptationData shuffled = soft.data;
  Normal normal(73);
  for (size_t n = shuffled.posteriors.size(); n > 1; --n)
    std::swap(shuffled.posteriors[n - 1], shuffled.posteriors[normal.Bits() % n]);
  for (const AdaptationData* data : {&soft.data, static_cast<const AdaptationData*>(&shuffled)}) {
    std::vector<AdaptGaussian> again = soft.models;
    AdaptationSummary summary;
    std::string log;
    ASSERT_EQ(AdaptGaussianMeans(*data, options, &again, &summary, &log), "");
    EXPECT_EQ(std::memcmp(again.data(), first.data(), first.size() * sizeof first[0]), 0);
    EXPECT_EQ(summary.occupancy, firstSummary.occupancy);
    EXPECT_EQ(summary.gaussiansWithData, firstSummary.gaussiansWithData);
    EXPECT_EQ(summary.logLikelihoodBefore, firstSummary.logLikelihoodBefore);
    EXPECT_EQ(summary.logLikelihoodAfterMllr, firstSummary.logLikelihoodAfterMllr);
    EXPECT_EQ(summary.logLikelihoodAfterMap, firstSummary.logLikelihoodAfterMap);
    EXPECT_EQ(log, firstLog);
  }
}

// ---------------------------------------------------------------------------
// Mixture posteriors.

TEST(MixturePosteriors, InTheLogDomain) {
  // Two Gaussians alike but for dimension 0's mean, 0 and 2 (variance 1).
  double var[VEC_SIZE];
  double mean[VEC_SIZE] = {};
  for (int d = 0; d < VEC_SIZE; ++d) var[d] = 0.5 + 0.05 * d;
  var[0] = 1.0;
  std::vector<AdaptGaussian> g;
  g.push_back(MakeGaussian(mean, var));
  mean[0] = 2.0;
  g.push_back(MakeGaussian(mean, var));
  AdaptState state{{0, 1}, {0.0f, 0.0f}};
  struct Case {
    const char* name;
    float weight0, weight1;
    float x0;  // dimension 0 of the frame; the rest 0
    double posterior0;
  };
  const Case cases[] = {
      {"midway: the weights", 0.25f, 0.75f, 1.0f, 0.25},
      {"at mixture 0", 0.5f, 0.5f, 0.0f, 1.0 / (1.0 + std::exp(-2.0))},
      // Densities of e^-5e7 underflow; their ratio, e^-2e4 against mixture 1, does not matter.
      {"far away", 0.5f, 0.5f, 1.0e4f, 0.0},
      {"weight 0", 0.0f, 1.0f, 0.0f, 0.0},
  };
  for (const Case& c : cases) {
    state.weight[0] = c.weight0;
    state.weight[1] = c.weight1;
    AdaptFrame x{};
    x[0] = c.x0;
    std::vector<double> logPosteriors;
    const double total = ComputeMixtureLogPosteriors(g, state, x.data(), &logPosteriors);
    ASSERT_EQ(logPosteriors.size(), 2u) << c.name;
    ASSERT_TRUE(std::isfinite(total)) << c.name;
    EXPECT_NEAR(std::exp(logPosteriors[0]), c.posterior0, 1e-12) << c.name;
    EXPECT_NEAR(std::exp(logPosteriors[0]) + std::exp(logPosteriors[1]), 1.0, 1e-12) << c.name;
    EXPECT_TRUE(std::isfinite(logPosteriors[1])) << c.name;
    AdaptationData data;
    EXPECT_EQ(AppendStateFrame(g, state, x, &data), total) << c.name;
    ASSERT_EQ(data.frames.size(), 1u);
    // An entry for each posterior above 0 (far away, e^-2e4 is 0 in double).
    for (const GaussianPosterior& p : data.posteriors) EXPECT_GT(p.posterior, 0.0) << c.name;
    EXPECT_EQ(data.posteriors.size(), c.posterior0 > 0.0 ? 2u : 1u) << c.name;
  }
  state.weight[0] = state.weight[1] = 0.0f;
  std::vector<double> logPosteriors;
  AdaptFrame x{};
  EXPECT_EQ(ComputeMixtureLogPosteriors(g, state, x.data(), &logPosteriors), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(logPosteriors[0], -std::numeric_limits<double>::infinity());
}

TEST(MixturePosteriors, AnyNumberOfMixtures) {
  // 40 mixtures (more than the harness's records hold), dimension 0's mean at
  // 0.1 m: a frame at 2.0 is nearest mixture 20, and the posteriors of every
  // mixture sum to 1.
  double var[VEC_SIZE];
  double mean[VEC_SIZE] = {};
  for (int d = 0; d < VEC_SIZE; ++d) var[d] = 1.0;
  std::vector<AdaptGaussian> g;
  AdaptState state;
  for (int m = 0; m < 40; ++m) {
    mean[0] = 0.1 * m;
    g.push_back(MakeGaussian(mean, var));
    state.mix.push_back(m);
    state.weight.push_back(1.0f / 40.0f);
  }
  EXPECT_EQ(AdaptStateProblem(g, state), "");
  AdaptFrame x{};
  x[0] = 2.0f;
  std::vector<double> logPosteriors;
  ASSERT_TRUE(std::isfinite(ComputeMixtureLogPosteriors(g, state, x.data(), &logPosteriors)));
  ASSERT_EQ(logPosteriors.size(), 40u);
  double sum = 0.0;
  for (double lp : logPosteriors) sum += std::exp(lp);
  EXPECT_NEAR(sum, 1.0, 1e-12);
  EXPECT_EQ(std::max_element(logPosteriors.begin(), logPosteriors.end()) - logPosteriors.begin(), 20);
  AdaptationData data;
  AppendStateFrame(g, state, x, &data);
  EXPECT_EQ(data.posteriors.size(), 40u);

  struct Case {
    const char* name;
    AdaptState state;
    const char* message;
  };
  const Case cases[] = {
      {"no mixture", {{}, {}}, "state of 0 mixtures and 0 weights"},
      {"a weight short", {{0, 1}, {0.5f}}, "state of 2 mixtures and 1 weights"},
      {"Gaussian out of range", {{0, 40}, {0.5f, 0.5f}}, "mixture 1: Gaussian 40 of 40"},
      {"negative weight", {{0, 1}, {-0.5f, 1.5f}}, "mixture 0: Gaussian 0 of 40, weight -0.5"},
  };
  for (const Case& c : cases) {
    const std::string problem = AdaptStateProblem(g, c.state);
    EXPECT_EQ(problem.rfind(c.message, 0), 0u) << c.name << ": " << problem;
  }
}

// ---------------------------------------------------------------------------
// The solver.

TEST(SolveSymmetricSystem, RefusesSingularAndBadlyConditionedSystems) {
  struct Case {
    const char* name;
    int k;
    std::vector<double> g;
    bool solves;
  };
  // Hilbert matrix of order 12: condition about 1e16 even scaled.
  std::vector<double> hilbert(144);
  for (int a = 0; a < 12; ++a)
    for (int b = 0; b < 12; ++b) hilbert[a * 12 + b] = 1.0 / (a + b + 1);
  const Case cases[] = {
      {"well conditioned", 3, {4, 1, 0, 1, 3, 1, 0, 1, 2}, true},
      // Scales 1e12 apart: the unit diagonal scaling makes it the identity.
      {"badly scaled", 2, {1e12, 0, 0, 1e-12}, true},
      {"rank 1", 2, {1, 2, 2, 4}, false},
      {"zero diagonal", 2, {1, 0, 0, 0}, false},
      {"not positive definite", 2, {1, 2, 2, 1}, false},
      {"Hilbert 12", 12, hilbert, false},
  };
  for (const Case& c : cases) {
    std::vector<double> r(c.k);
    for (int a = 0; a < c.k; ++a) r[a] = a + 1.0;
    std::vector<double> x(c.k, -7.0);
    double condition = 0.0;
    EXPECT_EQ(SolveSymmetricSystem(c.k, c.g.data(), r.data(), 1.0e8, x.data(), &condition), c.solves) << c.name;
    if (c.solves) {
      for (int a = 0; a < c.k; ++a) {
        double v = 0.0;
        for (int b = 0; b < c.k; ++b) v += c.g[a * c.k + b] * x[b];
        EXPECT_NEAR(v, r[a], 1e-12 * (a + 1.0)) << c.name;
      }
      EXPECT_LE(condition, 10.0) << c.name;
    } else {
      for (double v : x) EXPECT_EQ(v, -7.0) << c.name;
      EXPECT_GT(condition, 1.0e8) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// Inputs refused.

TEST(Adaptation, RefusesBadInputsAndLeavesTheMeans) {
  const SoftScenario soft = MakeSoftScenario(79);
  struct Case {
    const char* name;
    void (*spoil)(std::vector<AdaptGaussian>*, AdaptationData*, AdaptationOptions*);
    const char* message;
  };
  const Case cases[] = {
      {"variance 0", [](std::vector<AdaptGaussian>* g, AdaptationData*, AdaptationOptions*) { (*g)[5].var[2] = 0.0f; },
       "Gaussian 5: mean"},
      {"frame not finite",
       [](std::vector<AdaptGaussian>*, AdaptationData* d, AdaptationOptions*) {
         d->frames[3][1] = std::numeric_limits<float>::quiet_NaN();
       },
       "frame 3: value"},
      {"Gaussian out of range",
       [](std::vector<AdaptGaussian>* g, AdaptationData* d, AdaptationOptions*) {
         d->posteriors[4].gaussian = static_cast<int>(g->size());
       },
       "posterior 4: frame"},
      {"negative posterior",
       [](std::vector<AdaptGaussian>*, AdaptationData* d, AdaptationOptions*) { d->posteriors[0].posterior = -0.5; },
       "posterior 0: frame"},
      {"negative tau", [](std::vector<AdaptGaussian>*, AdaptationData*, AdaptationOptions* o) { o->tau = -1.0; },
       "MAP prior weight -1"},
      {"negative MLLR prior",
       [](std::vector<AdaptGaussian>*, AdaptationData*, AdaptationOptions* o) { o->mllrOptions.priorWeight = -1.0; },
       "MLLR prior weight -1"},
      {"no classes",
       [](std::vector<AdaptGaussian>*, AdaptationData*, AdaptationOptions* o) { o->regressionClasses = 0; },
       "regression classes 0"},
  };
  for (const Case& c : cases) {
    std::vector<AdaptGaussian> g = soft.models;
    AdaptationData data = soft.data;
    AdaptationOptions options;
    c.spoil(&g, &data, &options);
    const std::vector<AdaptGaussian> spoilt = g;
    const std::string problem = AdaptGaussianMeans(data, options, &g, nullptr, nullptr);
    EXPECT_EQ(problem.rfind(c.message, 0), 0u) << c.name << ": " << problem;
    EXPECT_EQ(std::memcmp(g.data(), spoilt.data(), g.size() * sizeof g[0]), 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The tree.

TEST(RegressionTree, LeavesPartitionTheGaussians) {
  const Scenario s = MakeScenario(83, {200}, {0.0}, {0});
  struct Case {
    int asked;
    int leaves;
  };
  const Case cases[] = {{1, 1}, {2, 2}, {7, 7}, {32, 32}};
  for (const Case& c : cases) {
    RegressionTree tree;
    BuildRegressionTree(s.models, c.asked, &tree);
    int leaves = 0;
    for (size_t k = 0; k < tree.classes.size(); ++k) {
      const RegressionClass& cls = tree.classes[k];
      if (cls.children[0] < 0) {
        ++leaves;
        for (int m : cls.gaussians) EXPECT_EQ(tree.baseClass[m], static_cast<int>(k));
        continue;
      }
      // A parent holds exactly its children's Gaussians, and comes first.
      std::vector<int> both = tree.classes[cls.children[0]].gaussians;
      const std::vector<int>& other = tree.classes[cls.children[1]].gaussians;
      EXPECT_FALSE(both.empty());
      EXPECT_FALSE(other.empty());
      both.insert(both.end(), other.begin(), other.end());
      std::sort(both.begin(), both.end());
      EXPECT_EQ(both, cls.gaussians);
      EXPECT_GT(cls.children[0], static_cast<int>(k));
    }
    EXPECT_EQ(leaves, c.leaves) << c.asked;
    EXPECT_EQ(tree.classes[0].gaussians.size(), s.models.size());
  }
  // Gaussians alike cannot be split: one class, however many are asked for.
  const std::vector<AdaptGaussian> alike(5, s.models[0]);
  RegressionTree tree;
  BuildRegressionTree(alike, 4, &tree);
  EXPECT_EQ(tree.classes.size(), 1u);
}

}  // namespace
