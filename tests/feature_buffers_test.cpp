// Utterances in buffers of the caller's own (ExtractFeaturesInto): the rows
// of the global path bit for bit on every kernel and thread count, recordings
// far longer than the global buffers against the plain analysis and a
// computation of the dynamic features and means of the test's own, reuse, and
// two analyses at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/kernel_choice.h"
#include "common/poison.h"
#include "common/tasks.h"
#include "frontend/frontend.h"
#include "support/kernel_settings.h"
#include "support/test_support.h"

namespace {

class FeatureBuffersTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { InitFrontEnd(); }
};

// A recording that changes its kind every second: silence, quiet and loud
// noise, a gliding tone over noise, a square wave at full scale, impulses.
std::vector<int16_t> MakeRecording(size_t count, unsigned seed) {
  std::vector<int16_t> samples(count);
  std::mt19937 random(seed);
  for (size_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(i % SAMPLE_RATE);
    int value = 0;
    switch ((i / SAMPLE_RATE + seed) % 6) {
      case 0: value = 0; break;
      case 1: value = static_cast<int>(random() % 7) - 3; break;
      case 2: value = static_cast<int>(random() % 65536) - 32768; break;
      case 3: value = static_cast<int>(std::lround(8000.0 * std::sin(0.05 * x + 2e-6 * x * x))) + static_cast<int>(random() % 201) - 100; break;
      case 4: value = (i / 37) % 2 ? 32767 : -32768; break;
      case 5: value = i % 211 == 0 ? 30000 : 0; break;
    }
    samples[i] = static_cast<int16_t>(value);
  }
  return samples;
}

// Samples of exactly `frames` whole frames: the last frame ends at the last sample.
size_t SamplesOfFrames(int frames) { return (static_cast<size_t>(frames) + 1) * FRAME_SHIFT; }

std::vector<KernelKind> SupportedKernels() {
  std::vector<KernelKind> kernels;
  for (KernelKind kernel : ALL_KERNELS)
    if (KernelSupported(kernel)) kernels.push_back(kernel);
  return kernels;
}

// Rows 0 .. frames - 1 of two sets of feature rows and static cepstra
// (elements 1..13), bit for bit; the first difference is named.
void ExpectSameRows(int frames, const float (*features)[VEC_SIZE], const float (*statics)[STATIC_ROW],
                    const float (*expectedFeatures)[VEC_SIZE], const float (*expectedStatics)[STATIC_ROW]) {
  for (int t = 0; t < frames; ++t) {
    for (int k = 1; k <= C0_ELEMENT; ++k)
      ASSERT_EQ(FloatBits(statics[t][k]), FloatBits(expectedStatics[t][k])) << "frame " << t << " static element " << k;
    for (int d = 0; d < VEC_SIZE; ++d)
      ASSERT_EQ(FloatBits(features[t][d]), FloatBits(expectedFeatures[t][d])) << "frame " << t << " position " << d;
  }
}

void ExpectSameRows(const FeatureBuffers& actual, const FeatureBuffers& expected) {
  ASSERT_EQ(actual.Frames(), expected.Frames());
  ExpectSameRows(actual.Frames(), actual.Features(), actual.Statics(), expected.Features(), expected.Statics());
}

// ---------------------------------------------------------------------------
// The buffers' path against the globals' path.

TEST_F(FeatureBuffersTest, EqualsTheGlobalPathOnEveryKernelAndThreadCount) {
  // Sample counts around no frame at all, the first frames, the short
  // utterances whose deltas take the short rules, and a full SampleBuffer;
  // some with samples past the last whole frame.
  const struct {
    size_t samples;
    int frames;
  } cases[] = {{0, -1},    {159, -1},   {160, 0},    {319, 0},    {320, 1},    {479, 1},    {480, 2},
               {640, 3},   {800, 4},    {960, 5},    {1120, 6},   {1280, 7},   {1440, 8},   {1599, 8},
               {SamplesOfFrames(999), 999}};
  const ScopedKernelAndThreads restore;
  SetTaskThreads(4);
  const std::vector<int16_t> recording = MakeRecording(MAX_SAMPLES, 1);
  for (const auto& c : cases) {
    // The utterance alone, so that a read past its samples is a read past
    // the vector.
    const std::vector<int16_t> samples(recording.begin(), recording.begin() + static_cast<ptrdiff_t>(c.samples));
    for (KernelKind kernel : SupportedKernels()) {
      UseKernel(kernel);
      std::copy(samples.begin(), samples.end(), SampleBuffer);
      ASSERT_EQ(ExtractFeatures(SampleBuffer, static_cast<int>(c.samples)), c.frames);
      for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(std::string(KernelName(kernel)) + ", " + std::to_string(c.samples) + " samples, " +
                     std::to_string(threads) + " threads");
        FeatureBuffers buffers;
        ASSERT_EQ(ExtractFeaturesInto(samples.data(), samples.size(), buffers, threads), c.frames);
        ASSERT_EQ(buffers.Frames(), std::max(c.frames, 0));
        ExpectSameRows(buffers.Frames(), buffers.Features(), buffers.Statics(), FeatureMatrix, StaticCepstra);
      }
    }
  }
}

// The buffers' path touches none of the global per-utterance state.
TEST_F(FeatureBuffersTest, LeavesTheGlobalBuffersAlone) {
  const ScopedKernelAndThreads restore;
  const ScopedRestore keepCount(FrameCount);
  const std::vector<int16_t> samples = MakeRecording(SamplesOfFrames(300), 2);
  FeatureBuffers buffers;
  for (KernelKind kernel : SupportedKernels()) {
    SCOPED_TRACE(KernelName(kernel));
    UseKernel(kernel);
    FrameCount = 12345;
    std::memset(StaticCepstra, 0xAB, sizeof StaticCepstra);
    std::memset(FeatureMatrix, 0xAB, sizeof FeatureMatrix);
    std::memset(FbankVec + 1, 0xAB, NUM_CHANS * sizeof(float));
    ASSERT_EQ(ExtractFeaturesInto(samples.data(), samples.size(), buffers, 0), 300);
    EXPECT_EQ(FrameCount, 12345);
    for (int t = 0; t < 301; ++t) ASSERT_EQ(FloatBits(StaticCepstra[t][1]), 0xABABABABu) << t;
    for (int t = 0; t < 301; ++t) ASSERT_EQ(FloatBits(FeatureMatrix[t][0]), 0xABABABABu) << t;
    for (int j = 1; j <= NUM_CHANS; ++j) ASSERT_EQ(FloatBits(FbankVec[j]), 0xABABABABu) << j;
  }
}

TEST_F(FeatureBuffersTest, GoldenRecordingGivesTheGoldenRows) {
  const std::string golden = HMM_GOLDEN_DIR;
  const std::string bytes = ReadFile(golden + "/wd/wav/chirp.raw");
  ASSERT_EQ(bytes.size(), 32000u);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  const auto statics = ReadNumberTable(golden + "/chirp_static.txt");
  const auto features = ReadNumberTable(golden + "/chirp_features.txt");
  ASSERT_EQ(statics.size(), 99u);
  ASSERT_EQ(features.size(), 99u);

  const ScopedKernelAndThreads restore;
  SetTaskThreads(4);
  for (KernelKind kernel : SupportedKernels()) {
    for (int threads : {1, 2, 4}) {
      SCOPED_TRACE(std::string(KernelName(kernel)) + ", " + std::to_string(threads) + " threads");
      UseKernel(kernel);
      FeatureBuffers buffers;
      ASSERT_EQ(ExtractFeaturesInto(samples.data(), samples.size(), buffers, threads), 99);
      for (int t = 0; t < 99; ++t) {
        ASSERT_EQ(statics[t].size(), 14u);
        ASSERT_EQ(features[t].size(), static_cast<size_t>(VEC_SIZE + 1));
        for (int i = 0; i < 13; ++i)
          ASSERT_EQ(FloatBits(buffers.Statics()[t][i + 1]), FloatBits(static_cast<float>(statics[t][i + 1])))
              << "frame " << t << " static " << i;
        for (int d = 0; d < VEC_SIZE; ++d)
          ASSERT_EQ(FloatBits(buffers.Features()[t][d]), FloatBits(static_cast<float>(features[t][d + 1])))
              << "frame " << t << " position " << d;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Long recordings: a minute and ten minutes.

// The deltas, accelerations and normalised rows of an utterance of at least
// eight frames from its static cepstra, each rule applied as its frame's
// position picks it and each mean summed in double in frame order, one
// position at a time; against the rows given, bit for bit.
void ExpectDynamicsAndMeansOf(int n, const float (*statics)[STATIC_ROW], const float (*features)[VEC_SIZE]) {
  ASSERT_GE(n, 8);
  const auto s = [statics](int t, int k) { return static_cast<double>(statics[t][k]); };
  std::vector<float> delta(static_cast<size_t>(n) * BLOCK_SIZE), accel(delta.size());
  for (int t = 0; t < n; ++t) {
    for (int k = 1; k <= BLOCK_SIZE; ++k) {
      float d;
      if (t == 0) {
        d = static_cast<float>(s(1, k) - s(0, k));
      } else if (t == 1 || t == n - 2) {
        d = static_cast<float>((s(t + 1, k) - s(t - 1, k)) * 0.5);
      } else if (t == 2 || t == n - 3) {
        const float sum = static_cast<float>(1 * (s(t + 1, k) - s(t - 1, k)) + 2 * (s(t + 2, k) - s(t - 2, k)));
        d = static_cast<float>(sum / 10.0);
      } else if (t == n - 1) {
        d = static_cast<float>(s(t, k) - s(t - 1, k));
      } else {
        const float sum = static_cast<float>(1 * (s(t + 1, k) - s(t - 1, k)) + 2 * (s(t + 2, k) - s(t - 2, k)) +
                                             3 * (s(t + 3, k) - s(t - 3, k)));
        d = static_cast<float>(sum / 28.0);
      }
      delta[static_cast<size_t>(t) * BLOCK_SIZE + k - 1] = d;
    }
  }
  const auto dl = [&delta](int t, int j) { return static_cast<double>(delta[static_cast<size_t>(t) * BLOCK_SIZE + j]); };
  for (int t = 0; t < n; ++t) {
    for (int j = 0; j < BLOCK_SIZE; ++j) {
      double a;
      if (t == 0) a = dl(1, j) - dl(0, j);
      else if (t == n - 1) a = dl(t, j) - dl(t - 1, j);
      else a = (dl(t + 1, j) - dl(t - 1, j)) * 0.5;
      accel[static_cast<size_t>(t) * BLOCK_SIZE + j] = static_cast<float>(a);
    }
  }
  float means[NUM_CEPS];
  for (int d = 0; d < NUM_CEPS; ++d) {
    double sum = 0.0;
    for (int t = 0; t < n; ++t) sum += statics[t][d + 1];
    means[d] = static_cast<float>(sum / n);
  }
  for (int t = 0; t < n; ++t) {
    for (int d = 0; d < VEC_SIZE; ++d) {
      float expected;
      if (d < NUM_CEPS) expected = static_cast<float>(statics[t][d + 1] - static_cast<double>(means[d]));
      else if (d < DELTA_OFFSET) expected = statics[t][d + 1];
      else if (d < ACCEL_OFFSET) expected = delta[static_cast<size_t>(t) * BLOCK_SIZE + d - DELTA_OFFSET];
      else expected = accel[static_cast<size_t>(t) * BLOCK_SIZE + d - ACCEL_OFFSET];
      ASSERT_EQ(FloatBits(features[t][d]), FloatBits(expected)) << "frame " << t << " position " << d;
    }
  }
}

class LongRecording : public FeatureBuffersTest, public testing::WithParamInterface<int> {};

TEST_P(LongRecording, EveryKernelEqualsThePlainAnalysisAndTheRulesComputedApart) {
  const int frames = GetParam();
  const std::vector<int16_t> samples = MakeRecording(SamplesOfFrames(frames) + 77, 3);
  const ScopedKernelAndThreads restore;
  SetTaskThreads(4);
  UseKernel(KernelKind::Reference);
  FeatureBuffers reference;
  ASSERT_EQ(ExtractFeaturesInto(samples.data(), samples.size(), reference, 0), frames);
  ASSERT_EQ(reference.Frames(), frames);
  ExpectDynamicsAndMeansOf(frames, reference.Statics(), reference.Features());

  FeatureBuffers buffers;
  for (KernelKind kernel : SupportedKernels()) {
    if (kernel == KernelKind::Reference) continue;
    SCOPED_TRACE(KernelName(kernel));
    UseKernel(kernel);
    ASSERT_EQ(ExtractFeaturesInto(samples.data(), samples.size(), buffers, 0), frames);
    ExpectSameRows(buffers, reference);
  }
}

// About a minute and ten minutes of frames; the second not a whole number of tasks' frames.
INSTANTIATE_TEST_SUITE_P(OfFrames, LongRecording, testing::Values(6000, 60017));

// ---------------------------------------------------------------------------
// Reuse and analyses at once.

TEST_F(FeatureBuffersTest, UtteranceAfterALongerOneGivesTheRowsOfFreshBuffers) {
  const ScopedKernelAndThreads restore;
  SetTaskThreads(2);
  const std::vector<int16_t> recording = MakeRecording(SamplesOfFrames(6000), 4);
  for (KernelKind kernel : SupportedKernels()) {
    SCOPED_TRACE(KernelName(kernel));
    UseKernel(kernel);
    FeatureBuffers reused;
    ASSERT_EQ(ExtractFeaturesInto(recording.data(), recording.size(), reused, 0), 6000);
    const size_t capacity = reused.CapacityFrames();
    const long growths = reused.Growths();
    // Shorter ones, each from a different place of the recording, and the
    // shortest kinds (no frame, one frame, the short delta rules).
    for (int frames : {2500, 999, 7, 1, 0}) {
      SCOPED_TRACE(std::to_string(frames) + " frames");
      const int16_t* start = recording.data() + 3 * static_cast<size_t>(frames);
      FeatureBuffers fresh;
      ASSERT_EQ(ExtractFeaturesInto(start, SamplesOfFrames(frames), fresh, 0), frames);
      ASSERT_EQ(ExtractFeaturesInto(start, SamplesOfFrames(frames), reused, 0), frames);
      ExpectSameRows(reused, fresh);
    }
    EXPECT_EQ(reused.CapacityFrames(), capacity);
    EXPECT_EQ(reused.Growths(), growths) << "an utterance that fits allocated rows";
  }
}

TEST_F(FeatureBuffersTest, GrowGeometrically) {
  const std::vector<int16_t> recording = MakeRecording(SamplesOfFrames(1000), 5);
  FeatureBuffers buffers;
  size_t capacity = 0;
  long growths = 0;
  // Utterances a little longer each time grow the rows a few times only.
  for (int frames = 100; frames <= 1000; frames += 9) {
    ASSERT_EQ(ExtractFeaturesInto(recording.data(), SamplesOfFrames(frames), buffers, 1), frames);
    ASSERT_GE(buffers.CapacityFrames(), static_cast<size_t>(frames));
    if (buffers.Growths() != growths) {
      ASSERT_GE(buffers.CapacityFrames(), 2 * capacity) << frames << " frames";
      capacity = buffers.CapacityFrames();
      growths = buffers.Growths();
    }
  }
  EXPECT_LE(growths, 5);
}

TEST_F(FeatureBuffersTest, TwoAnalysesAtOnceGiveWhatEachGivesAlone) {
  const ScopedKernelAndThreads restore;
  SetTaskThreads(4);
  const std::vector<int16_t> first = MakeRecording(SamplesOfFrames(4000), 6);
  const std::vector<int16_t> second = MakeRecording(SamplesOfFrames(3000) + 100, 7);
  // The plain analysis in the buffers' own work vectors, and the widest kernel.
  for (KernelKind kernel : {KernelKind::Reference, BestKernel()}) {
    SCOPED_TRACE(KernelName(kernel));
    UseKernel(kernel);
    FeatureBuffers firstAlone, secondAlone;
    ASSERT_EQ(ExtractFeaturesInto(first.data(), first.size(), firstAlone, 1), 4000);
    ASSERT_EQ(ExtractFeaturesInto(second.data(), second.size(), secondAlone, 1), 3000);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      FeatureBuffers a, b;
      std::atomic<int> ready{0};
      int framesA = 0, framesB = 0;
      // Both threads start together, so that the analyses overlap.
      const auto run = [&ready](const std::vector<int16_t>& samples, FeatureBuffers& buffers, int& frames) {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        frames = ExtractFeaturesInto(samples.data(), samples.size(), buffers, 2);
      };
      std::thread threadA(run, std::cref(first), std::ref(a), std::ref(framesA));
      std::thread threadB(run, std::cref(second), std::ref(b), std::ref(framesB));
      threadA.join();
      threadB.join();
      ASSERT_EQ(framesA, 4000);
      ASSERT_EQ(framesB, 3000);
      ExpectSameRows(a, firstAlone);
      ExpectSameRows(b, secondAlone);
    }
  }
}

// The rows past a shorter utterance after a longer one are not cleared: they
// keep what the longer one left, or, in the poisoned test build, which fills
// the buffers at the start of each utterance, its pattern.
TEST_F(FeatureBuffersTest, RowsPastTheUtteranceAreLeftOrPoisoned) {
  const std::vector<int16_t> recording = MakeRecording(SamplesOfFrames(500), 8);
  FeatureBuffers buffers;
  ASSERT_EQ(ExtractFeaturesInto(recording.data(), recording.size(), buffers, 1), 500);
  const float* values = &buffers.Features()[0][0];
  for (int frames : {20, 0}) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    const std::vector<float> before(values, values + 500 * VEC_SIZE);
    ASSERT_EQ(ExtractFeaturesInto(recording.data(), SamplesOfFrames(frames), buffers, 1), frames);
    ASSERT_EQ(&buffers.Features()[0][0], values);
    for (size_t i = static_cast<size_t>(frames) * VEC_SIZE; i < before.size(); ++i)
      ASSERT_EQ(FloatBits(values[i]), POISONED ? POISON_BITS : FloatBits(before[i])) << i;
  }
}

}  // namespace
