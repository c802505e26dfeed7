// The golden working directory: filter bank, static cepstra, feature matrix and
// every computed likelihood cell of its recording, compared bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/kernel_choice.h"
#include "common/poison.h"
#include "common/workdir.h"
#include "drivers/drivers.h"
#include "frontend/frontend.h"
#include "models/models.h"
#include "support/test_support.h"

namespace {

const std::string kGolden = HMM_GOLDEN_DIR;

void ExpectRowsEqual(const std::vector<std::vector<double>>& expected, int width, float (*actual)(int t, int i)) {
  for (size_t t = 0; t < expected.size(); ++t) {
    ASSERT_EQ(expected[t].size(), static_cast<size_t>(width + 1));
    ASSERT_EQ(expected[t][0], static_cast<double>(t));
    for (int i = 0; i < width; ++i)
      ASSERT_EQ(FloatBits(actual(static_cast<int>(t), i)), FloatBits(static_cast<float>(expected[t][i + 1])))
          << "frame " << t << " value " << i << ": " << actual(static_cast<int>(t), i) << " vs " << expected[t][i + 1];
  }
}

class Golden : public testing::Test {
 protected:
  static void SetUpTestSuite() { InitFrontEnd(); }
  void SetUp() override { ASSERT_EQ(LoadSamplesForTest(kGolden + "/wd/wav/chirp.raw"), 16000); }
  static int AnalyseChirp() { return ExtractFeatures(SampleBuffer, 16000); }
};

TEST_F(Golden, FilterBankOfEveryFrame) {
  auto expected = ReadNumberTable(kGolden + "/chirp_fbank.txt");
  ASSERT_EQ(expected.size(), 99u);
  for (int f = 0; f < 99; ++f) {
    FrameCount = 1;
    AnalyseFrames(SampleBuffer + f * FRAME_SHIFT);
    for (int j = 1; j <= NUM_CHANS; ++j)
      ASSERT_EQ(FloatBits(FbankVec[j]), FloatBits(static_cast<float>(expected[f][j]))) << "frame " << f << " channel " << j;
  }
}

TEST_F(Golden, StaticCepstraAndFeatureMatrix) {
  ASSERT_EQ(AnalyseChirp(), 99);
  ExpectRowsEqual(ReadNumberTable(kGolden + "/chirp_static.txt"), 13, [](int t, int i) { return StaticCepstra[t][i + 1]; });
  ExpectRowsEqual(ReadNumberTable(kGolden + "/chirp_features.txt"), VEC_SIZE, [](int t, int i) { return FeatureMatrix[t][i]; });
}

TEST_F(Golden, EveryComputedLikelihoodCellByEveryScoringPath) {
  TempDir wd;
  CopyTree(kGolden + "/wd", wd.Path());
  ScopedWorkingDir in(wd.Path());
  std::snprintf(WorkingDir, sizeof WorkingDir, "%s", wd.Path().c_str());
  AllocModelStore(MODEL_CAPACITY);
  static std::string modelDir;
  modelDir = wd.Path() + "\\" + MODEL_DIR;
  ASSERT_TRUE(CaptureStdout([] { LoadModelList(modelDir.c_str()); }).empty());
  ASSERT_EQ(ModelCount, 2);
  ASSERT_EQ(AnalyseChirp(), 99);

  auto cells = ReadNumberTable(kGolden + "/chirp_loglik.txt");
  ASSERT_EQ(cells.size(), 99u * (3 + 4));

  // The reference, then every vector kernel the processor runs.
  for (KernelKind kernel : ALL_KERNELS) {
    if (!KernelSupported(kernel)) continue;
    SCOPED_TRACE(KernelName(kernel));
    std::memset(StateObservationTable, 0xAB, sizeof StateObservationTable);
    const ScopedKernel use(kernel);
    ScoreUtterance(99);
    for (const auto& c : cells) {
      int t = static_cast<int>(c[0]), j = static_cast<int>(c[1]), q = static_cast<int>(c[2]);
      ASSERT_EQ(FloatBits(StateObservationTable[t][j][q]), FloatBits(static_cast<float>(c[3])))
          << "frame " << t << " model " << j << " slot " << q;
    }
    // Entry and exit slots are never computed (the poisoned test build fills
    // the table with its pattern first).
    const unsigned untouched = POISONED ? POISON_BITS : 0xABABABABu;
    EXPECT_EQ(FloatBits(StateObservationTable[5][0][0]), untouched);
    EXPECT_EQ(FloatBits(StateObservationTable[5][0][4]), untouched);
    EXPECT_EQ(FloatBits(StateObservationTable[5][1][5]), untouched);
    EXPECT_EQ(FloatBits(StateObservationTable[99][0][1]), untouched);
  }
}

}  // namespace
