// State output likelihoods: the documented cases, the mixtures that cannot be
// scored, the underflowed sum, and the frame-parallel path against the per-cell one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "drivers/drivers.h"
#include "models/models.h"
#include "support/test_support.h"

namespace {

class Likelihood : public testing::Test {
 protected:
  void SetUp() override {
    if (ModelStore == nullptr) AllocModelStore(MODEL_CAPACITY);
    std::memset(ModelStore, 0, sizeof(HmmModel) * MODEL_CAPACITY);
    ModelCount = 1;
    ModelStore[0].numStates = 3;
    for (int d = 0; d < VEC_SIZE; ++d) FeatureMatrix[0][d] = 0.5f;
  }
  // Mixture i of state slot 1 of model 0 with every mean component `mean`,
  // every variance `variance` (stored inverted), constant g and weight w.
  void SetMixture(int i, float mean, float variance, float g, float w) {
    HmmModel& m = ModelStore[0];
    for (int d = 0; d < VEC_SIZE; ++d) {
      m.mean[1][i][d] = mean;
      m.invVar[1][i][d] = static_cast<float>(1.0 / static_cast<double>(variance));
    }
    m.gconst[1][i] = g;
    m.weight[1][i] = w;
  }
  float Score() {
    ComputeStateLogLik(0, 0, 1);
    return StateObservationTable[0][0][1];
  }
};

TEST_F(Likelihood, StateWithoutMixturesScoresNegativeInfinity) {
  SetMixture(0, 0.5f, 1.0f, 0.0f, 1.0f);
  for (int16_t count : {0, -1}) {
    ModelStore[0].numMixes[1] = count;
    EXPECT_EQ(Score(), -std::numeric_limits<float>::infinity()) << count;
  }
}

TEST_F(Likelihood, FrameAtTheMeanUsesTheFlooredDistance) {
  ModelStore[0].numMixes[1] = 1;
  SetMixture(0, 0.5f, 2.0f, 0.0f, 1.0f);
  EXPECT_EQ(FloatBits(Score()), FloatBits(0.0f));  // ln(1 * exp(-0.5e-30))
  SetMixture(0, 0.5f, 2.0f, -40.0f, 0.25f);
  EXPECT_EQ(Score(), static_cast<float>(std::log(0.25) + 20.0));
}

TEST_F(Likelihood, MixturesThatCannotBeScoredContributeNothing) {
  // Mixture 0 is an ordinary Gaussian; mixture 1 has a zero variance (an
  // infinite distance) or a non-finite mean, and must not count as a match.
  ModelStore[0].numMixes[1] = 1;
  SetMixture(0, 0.25f, 1.0f, 10.0f, 0.5f);
  const float alone = Score();
  ASSERT_TRUE(std::isfinite(alone));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    float mean, variance;
  } cases[] = {{"zero variance", 0.0f, 0.0f}, {"NaN mean", nan, 1.0f}, {"infinite mean", inf, 1.0f}, {"NaN variance", 0.0f, nan}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModelStore[0].numMixes[1] = 2;
    SetMixture(1, c.mean, c.variance, 0.0f, 0.5f);
    EXPECT_EQ(FloatBits(Score()), FloatBits(alone));
    // On its own such a mixture leaves nothing to score.
    SetMixture(0, c.mean, c.variance, 0.0f, 1.0f);
    ModelStore[0].numMixes[1] = 1;
    EXPECT_EQ(Score(), -inf);
    SetMixture(0, 0.25f, 1.0f, 10.0f, 0.5f);
  }
}

TEST_F(Likelihood, UnderflowedSumIsComputedInTheLogDomain) {
  // Every component 1000 from the mean at unit variance: D = 39e6 exactly.
  for (int d = 0; d < VEC_SIZE; ++d) FeatureMatrix[0][d] = 1000.0f;
  ModelStore[0].numMixes[1] = 1;
  SetMixture(0, 0.0f, 1.0f, 5.0f, 1.0f);
  EXPECT_EQ(Score(), static_cast<float>(-0.5 * (5.0 + 39e6)));

  // Two mixtures: the nearer one dominates, the other adds exp(-38980.5) = 0.
  ModelStore[0].numMixes[1] = 2;
  SetMixture(0, 0.0f, 1.0f, 0.0f, 0.5f);
  SetMixture(1, 1.0f, 1.0f, 0.0f, 0.5f);
  EXPECT_EQ(Score(), static_cast<float>(-0.5 * (39.0 * 999.0 * 999.0) + std::log(0.5)));

  // Equal distances: the weights add up.
  SetMixture(1, 0.0f, 1.0f, 0.0f, 0.25f);
  EXPECT_EQ(Score(), static_cast<float>(-19.5e6 + std::log(0.75)));

  // Without a positive weight there is nothing to recover.
  SetMixture(0, 0.0f, 1.0f, 0.0f, 0.0f);
  SetMixture(1, 0.0f, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(Score(), -std::numeric_limits<float>::infinity());
}

TEST_F(Likelihood, ModelsWithoutEmittingStatesAndEmptyUtterancesGetNoCells) {
  ModelCount = 3;
  ModelStore[0].numStates = 2;
  ModelStore[1].numStates = 0;
  ModelStore[2].numStates = 3;
  ModelStore[2].numMixes[1] = 1;
  std::memset(StateObservationTable, 0xAB, sizeof StateObservationTable);
  ScoreUtteranceIn(ProgramScoring(), 0);
  EXPECT_EQ(FloatBits(StateObservationTable[0][2][1]), 0xABABABABu);
  ScoreUtteranceIn(ProgramScoring(), 1);
  for (int q = 0; q < MAX_STATES; ++q) {
    EXPECT_EQ(FloatBits(StateObservationTable[0][0][q]), 0xABABABABu) << q;
    EXPECT_EQ(FloatBits(StateObservationTable[0][1][q]), 0xABABABABu) << q;
  }
  EXPECT_NE(FloatBits(StateObservationTable[0][2][1]), 0xABABABABu);
  EXPECT_EQ(FloatBits(StateObservationTable[1][2][1]), 0xABABABABu);
}

// Random models over the whole store, with the awkward values mixed in, scored
// per cell and frame-parallel: every cell must have the same bits.
TEST_F(Likelihood, FrameParallelScoringEqualsPerCellScoringBitForBit) {
  std::mt19937 random(2024);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  ModelCount = MODEL_CAPACITY;
  for (int j = 0; j < MODEL_CAPACITY; ++j) {
    HmmModel& m = ModelStore[j];
    m.numStates = static_cast<int16_t>(random() % 7);
    for (int q = 0; q < MAX_STATES; ++q) {
      m.numMixes[q] = static_cast<int16_t>(random() % (MAX_MIXES + 1));
      for (int i = 0; i < MAX_MIXES; ++i) {
        float spread = (j % 5 == 0) ? 300.0f : 3.0f;  // some models far from every frame
        for (int d = 0; d < VEC_SIZE; ++d) {
          m.mean[q][i][d] = spread * unit(random);
          m.invVar[q][i][d] = 1.0f / (0.05f + std::fabs(unit(random)));
        }
        m.gconst[q][i] = 20.0f * unit(random);
        m.weight[q][i] = std::fabs(unit(random));
        switch (random() % 40) {
          case 0: m.invVar[q][i][random() % VEC_SIZE] = std::numeric_limits<float>::infinity(); break;
          case 1: m.mean[q][i][random() % VEC_SIZE] = std::numeric_limits<float>::quiet_NaN(); break;
          case 2: m.weight[q][i] = 0.0f; break;
          default: break;
        }
      }
    }
  }
  const int frames = 150;  // not a whole number of frame blocks
  for (int t = 0; t < frames; ++t)
    for (int d = 0; d < VEC_SIZE; ++d) FeatureMatrix[t][d] = 3.0f * unit(random);
  // A frame at a mean, to reach the distance floor.
  std::memcpy(FeatureMatrix[7], ModelStore[1].mean[1][0], sizeof FeatureMatrix[7]);

  static float perCell[MAX_FRAMES][MODEL_SLOTS][MAX_STATES];
  std::memset(StateObservationTable, 0xAB, sizeof StateObservationTable);
  {
    const ScopedKernel use(KernelKind::Reference);
    ScoreUtterance(frames);
  }
  std::memcpy(perCell, StateObservationTable, sizeof perCell);

  // Then the kernel in use.
  std::memset(StateObservationTable, 0xAB, sizeof StateObservationTable);
  ScoreUtterance(frames);
  int underflowed = 0;
  for (int t = 0; t < frames + 1; ++t)
    for (int j = 0; j < MODEL_SLOTS; ++j)
      for (int q = 0; q < MAX_STATES; ++q) {
        ASSERT_EQ(FloatBits(StateObservationTable[t][j][q]), FloatBits(perCell[t][j][q])) << t << " " << j << " " << q;
        if (j < ModelCount && j % 5 == 0 && q >= 1 && q <= ModelStore[j].numStates - 2 && std::isfinite(perCell[t][j][q])) ++underflowed;
      }
  EXPECT_GT(underflowed, 0);  // the log-domain path was exercised too
}

}  // namespace
