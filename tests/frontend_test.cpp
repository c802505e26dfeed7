// Front-end tables, the real FFT, frame analysis and dynamic features.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/kernel_choice.h"
#include "common/poison.h"
#include "common/tasks.h"
#include "frontend/frame_kernels.h"
#include "frontend/frontend.h"
#include "support/frames_lanes8.h"
#include "support/kernel_settings.h"
#include "support/test_support.h"

namespace {

class FrontEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() { InitFrontEnd(); }
};

TEST_F(FrontEnd, ScalarsHaveTheirExactValues) {
  EXPECT_EQ(FFTSize, 512);
  EXPECT_EQ(NumBins, 256);
  EXPECT_EQ(FloatBits(FreqResolution), FloatBits(0.0446428582f));
  EXPECT_EQ(FloatBits(CepNorm), FloatBits(0.33333334f));
  EXPECT_EQ(FloatBits(DctStep), 0x3E32B8C3u);
}

TEST_F(FrontEnd, MelCentresSpanZeroToTheNyquistLine) {
  EXPECT_EQ(MelOfBin(1), 0.0);
  EXPECT_EQ(VectorSize(MelCentres), NUM_CHANS + 1);
  EXPECT_FLOAT_EQ(MelCentres[1], 149.47568f);
  EXPECT_FLOAT_EQ(MelCentres[19], static_cast<float>(MelOfBin(257)));
  EXPECT_NEAR(MelOfBin(257), 1127.0 * std::log(1.0 + 8000.0 / 700.0), 1e-3);  // mel of 8000 Hz
  // The highest bin that feeds the filter bank lies about 4 mel below the top edge.
  EXPECT_NEAR(MelCentres[19] - MelOfBin(256), 4.05, 0.05);
}

TEST_F(FrontEnd, LowBinTableAndItsChannelCounts) {
  const int first[16] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3};
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(lowBin[k], first[k - 1]) << "bin " << k;
  EXPECT_EQ(lowBin[256], 18);
  const int expectedCounts[19] = {4, 3, 4, 5, 6, 6, 7, 8, 9, 10, 12, 14, 16, 18, 20, 23, 27, 30, 34};
  int counts[19] = {};
  for (int k = 1; k <= NumBins; ++k) {
    ASSERT_GE(lowBin[k], 0);
    ASSERT_LE(lowBin[k], 18);
    if (k > 1) {
      EXPECT_GE(lowBin[k], lowBin[k - 1]);
    }
    ++counts[lowBin[k]];
  }
  for (int c = 0; c < 19; ++c) EXPECT_EQ(counts[c], expectedCounts[c]) << "channel " << c;
}

// The tables the lane kernels read instead of the float ones: the same
// values, and a filter-bank split at the start of a run of bins feeding a
// real channel (the kernels' two streams rely on it), near the middle.
TEST_F(FrontEnd, KernelTablesMatchTheFloatTables) {
  for (int i = 0; i < FRAME_LEN; ++i) ASSERT_EQ(WindowAsDouble[i], static_cast<double>(HammingWindow[i])) << i;
  for (int k = 1; k <= NumBins; ++k) ASSERT_EQ(LowWeightAsDouble[k], static_cast<double>(LowWeight[k])) << k;
  for (int i = 1; i <= NUM_CEPS; ++i) {
    for (int j = 1; j <= NUM_CHANS; ++j) ASSERT_EQ(DctByChannel[j][i], static_cast<double>(DctTable[i][j])) << i << " " << j;
  }
  const int split = FilterBankSplitBin;
  ASSERT_GT(split, 2);
  ASSERT_LE(split, NumBins);
  EXPECT_NE(lowBin[split], lowBin[split - 1]);
  EXPECT_GE(lowBin[split], 1);
  EXPECT_LE(std::abs((split - 2) - (NumBins + 1 - split)), 40);
}

TEST_F(FrontEnd, LowWeightsFallLinearlyBetweenCentres) {
  EXPECT_EQ(LowWeight[1], 1.0f);
  const double expected[] = {0.670704, 0.355189, 0.052350, 0.761206, 0.480888, 0.210619, 0.949705};
  for (int k = 2; k <= 8; ++k) EXPECT_NEAR(LowWeight[k], expected[k - 2], 1e-6) << "bin " << k;
  EXPECT_NEAR(LowWeight[256], 0.027132, 1e-6);
  for (int k = 1; k <= NumBins; ++k) {
    EXPECT_GE(LowWeight[k], 0.0f);
    EXPECT_LE(LowWeight[k], 1.0f);
  }
}

TEST_F(FrontEnd, HammingWindowAndCosineTable) {
  EXPECT_EQ(FloatBits(HammingWindow[0]), FloatBits(0.079999998f));
  EXPECT_EQ(FloatBits(HammingWindow[319]), FloatBits(0.079999998f));
  EXPECT_EQ(FloatBits(HammingWindow[159]), FloatBits(0.99997771f));
  EXPECT_EQ(FloatBits(HammingWindow[160]), FloatBits(0.99997771f));
  for (int i = 0; i < FRAME_LEN; ++i) EXPECT_LE(HammingWindow[i], HammingWindow[159]);
  EXPECT_EQ(FloatBits(DctTable[1][1]), FloatBits(0.99619472f));
  EXPECT_EQ(DctTable[1][18], -DctTable[1][1]);
  EXPECT_EQ(FloatBits(DctTable[12][1]), FloatBits(0.49999994f));
}

// ---------------------------------------------------------------------------
// Real FFT identities on 512 points.

struct Spectrum {
  std::vector<double> re, im;  // X_0 .. X_255
};

Spectrum TransformOf(double (*signal)(int j, int param), int param) {
  Vector v = CreateVector(FFTSize);
  for (int j = 0; j < FFTSize; ++j) v[j + 1] = static_cast<float>(signal(j, param));
  RealFFT(v);
  Spectrum s;
  s.re.push_back(v[1]);
  s.im.push_back(v[2]);
  for (int k = 1; k < FFTSize / 2; ++k) {
    s.re.push_back(v[2 * k + 1]);
    s.im.push_back(v[2 * k + 2]);
  }
  std::free(v);
  return s;
}

double Impulse(int j, int) { return j == 0 ? 1.0 : 0.0; }
double Constant(int, int c) { return c; }
double Alternating(int j, int) { return j % 2 == 0 ? 1.0 : -1.0; }
double Cosine(int j, int k0) { return std::cos(2 * M_PI * k0 * j / 512.0); }
double Sine(int j, int k0) { return std::sin(2 * M_PI * k0 * j / 512.0); }

TEST_F(FrontEnd, RealFFTOfImpulseConstantAndAlternatingSignal) {
  Spectrum impulse = TransformOf(Impulse, 0);
  EXPECT_EQ(impulse.re[0], 1.0);
  EXPECT_EQ(impulse.im[0], 0.0);
  for (int k = 1; k < 256; ++k) {
    EXPECT_NEAR(impulse.re[k], 1.0, 1e-6) << k;
    EXPECT_NEAR(impulse.im[k], 0.0, 1e-6) << k;
  }
  Spectrum constant = TransformOf(Constant, 3);
  EXPECT_NEAR(constant.re[0], 1536.0, 1e-3);
  for (int k = 1; k < 256; ++k) {
    EXPECT_NEAR(constant.re[k], 0.0, 1e-3) << k;
    EXPECT_NEAR(constant.im[k], 0.0, 1e-3) << k;
  }
  // All energy in the line at half the length, which is not kept.
  Spectrum alternating = TransformOf(Alternating, 0);
  for (int k = 0; k < 256; ++k) {
    EXPECT_NEAR(alternating.re[k], 0.0, 1e-3) << k;
    EXPECT_NEAR(alternating.im[k], 0.0, 1e-3) << k;
  }
}

TEST_F(FrontEnd, RealFFTPutsCosinesAndSinesOnTheirLineWithPositiveExponent) {
  for (int k0 : {1, 2, 37, 127, 128, 129, 200, 255}) {
    SCOPED_TRACE(k0);
    Spectrum c = TransformOf(Cosine, k0);
    Spectrum s = TransformOf(Sine, k0);
    for (int k = 1; k < 256; ++k) {
      EXPECT_NEAR(c.re[k], k == k0 ? 256.0 : 0.0, 2e-3) << k;
      EXPECT_NEAR(c.im[k], 0.0, 2e-3) << k;
      EXPECT_NEAR(s.re[k], 0.0, 2e-3) << k;
      EXPECT_NEAR(s.im[k], k == k0 ? 256.0 : 0.0, 2e-3) << k;
    }
  }
}

TEST_F(FrontEnd, ComplexFFTForwardThenInverseGivesTheInputBack) {
  Vector v = CreateVector(FFTSize);
  std::vector<float> input(FFTSize + 1);
  std::srand(7);
  for (int i = 1; i <= FFTSize; ++i) input[i] = v[i] = static_cast<float>(std::rand() % 2001 - 1000);
  ComplexFFT(v, 0);
  ComplexFFT(v, 1);
  for (int i = 1; i <= FFTSize; ++i) EXPECT_NEAR(v[i], input[i], 1e-2) << i;
  std::free(v);
}

// ---------------------------------------------------------------------------
// Frame analysis.

TEST_F(FrontEnd, PreEmphasisUsesEachPredecessorBeforeTheFilterAndScalesTheFirstSample) {
  Vector v = CreateVector(FRAME_LEN);
  for (int i = 1; i <= FRAME_LEN; ++i) v[i] = static_cast<float>(i * 100);
  ApplyPreEmphasis(v, EMPHASIS_COEF);
  EXPECT_EQ(v[1], static_cast<float>((1.0 - EMPHASIS_COEF) * 100.0));
  EXPECT_EQ(FloatBits(static_cast<float>(1.0 - EMPHASIS_COEF)), FloatBits(0.024999976f));
  for (int i = 2; i <= FRAME_LEN; ++i)
    ASSERT_EQ(v[i], static_cast<float>(i * 100.0 - static_cast<double>(EMPHASIS_COEF) * ((i - 1) * 100.0))) << i;
  std::free(v);
}

TEST_F(FrontEnd, SilentFrameGivesZeroCepstraAndZeroC0) {
  std::memset(SampleBuffer, 0, FRAME_LEN * sizeof(int16_t));
  FrameCount = 1;
  StaticCepstra[0][0] = StaticCepstra[0][14] = 12345.0f;
  AnalyseFrames(SampleBuffer);
  for (int i = 1; i <= C0_ELEMENT; ++i) EXPECT_EQ(FloatBits(StaticCepstra[0][i]), 0u) << i;
  // Elements 0 and 14 of a row are not part of it.
  EXPECT_EQ(StaticCepstra[0][0], 12345.0f);
  EXPECT_EQ(StaticCepstra[0][14], 12345.0f);
}

TEST_F(FrontEnd, LogChannelsAndC0AreNeverNegative) {
  std::srand(11);
  for (int i = 0; i < 4000; ++i) SampleBuffer[i] = static_cast<int16_t>(std::rand() % 65536 - 32768);
  for (int i = 1000; i < 2000; ++i) SampleBuffer[i] = static_cast<int16_t>(SampleBuffer[i] / 5000);
  int n = ExtractFeatures(SampleBuffer, 4000);
  ASSERT_EQ(n, 24);
  for (int t = 0; t < n; ++t) EXPECT_GE(StaticCepstra[t][C0_ELEMENT], 0.0f) << t;
}

// ---------------------------------------------------------------------------
// Frame counts and the dynamic features.

TEST_F(FrontEnd, FrameCountBySampleCount) {
  const struct {
    int samples;
    int frames;
  } cases[] = {{0, -1}, {159, -1}, {160, 0}, {319, 0}, {320, 1}, {479, 1}, {480, 2}, {UTTERANCE_BYTES / 2, 299}, {MAX_SAMPLES, 999}};
  std::memset(SampleBuffer, 0, sizeof SampleBuffer);
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFeatures(SampleBuffer, c.samples), c.frames) << c.samples << " samples";
    EXPECT_EQ(FrameCount, c.frames);
  }
}

// Fills every per-frame buffer with a marker value, to show what a call writes.
void PoisonBuffers() {
  for (int t = 0; t < MAX_FRAMES; ++t) {
    for (int k = 0; k < STATIC_ROW; ++k) StaticCepstra[t][k] = DeltaBuffer[t][k] = AccelBuffer[t][k] = -777.0f;
    for (int d = 0; d < VEC_SIZE; ++d) RawFeatureMatrix[t][d] = FeatureMatrix[t][d] = -777.0f;
  }
}

TEST_F(FrontEnd, TooShortUtteranceWritesNothing) {
  for (int samples : {0, 100, 319}) {
    PoisonBuffers();
    EXPECT_LE(ExtractFeatures(SampleBuffer, samples), 0);
    // Untouched; the poisoned test build has put its pattern there.
    const unsigned kept = POISONED ? POISON_BITS : FloatBits(-777.0f);
    EXPECT_EQ(FloatBits(StaticCepstra[0][1]), kept);
    EXPECT_EQ(FloatBits(DeltaBuffer[0][1]), kept);
    EXPECT_EQ(FloatBits(AccelBuffer[0][1]), kept);
    EXPECT_EQ(FloatBits(RawFeatureMatrix[0][0]), kept);
    EXPECT_EQ(FloatBits(FeatureMatrix[0][0]), kept);
  }
}

// Sets StaticCepstra rows 0..n-1 from f(t, k) and marks the rows after them,
// which no delta or acceleration may read.
void SetStatics(int n, double (*f)(int t, int k)) {
  PoisonBuffers();
  for (int t = 0; t < n; ++t) {
    for (int k = 1; k <= C0_ELEMENT; ++k) StaticCepstra[t][k] = static_cast<float>(f(t, k));
  }
  for (int t = n; t < n + 4; ++t) {
    for (int k = 1; k <= C0_ELEMENT; ++k) StaticCepstra[t][k] = DeltaBuffer[t][k] = 1e6f;
  }
  FrameCount = n;
  ComputeDeltas();
  ComputeAccelerations();
}

double Ramp(int t, int k) { return k - 3.0 + 0.25 * k * t; }

TEST_F(FrontEnd, RampHasItsSlopeAsDeltaAndZeroAccelerationInEveryFrame) {
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 30}) {
    SCOPED_TRACE(n);
    SetStatics(n, Ramp);
    for (int t = 0; t < n; ++t) {
      for (int k = 1; k <= C0_ELEMENT; ++k) {
        // A single frame has no slope: its delta is 0.
        float slope = n == 1 ? 0.0f : 0.25f * k;
        ASSERT_EQ(DeltaBuffer[t][k], slope) << "frame " << t << " element " << k;
        ASSERT_EQ(AccelBuffer[t][k], 0.0f) << "frame " << t << " element " << k;
        ASSERT_EQ(RawFeatureMatrix[t][k - 1], StaticCepstra[t][k]);
        ASSERT_EQ(RawFeatureMatrix[t][12 + k], DeltaBuffer[t][k]);
        ASSERT_EQ(RawFeatureMatrix[t][25 + k], AccelBuffer[t][k]);
      }
    }
  }
}

double Square(int t, int) { return t * t; }

TEST_F(FrontEnd, DeltaRulesByFramePosition) {
  // Squares show which rule a frame took: forward difference 1, half
  // differences 2t, regressions 2t, backward difference 2t - 1.
  const struct {
    int n;
    std::vector<float> deltas;
  } cases[] = {
      {2, {1, 1}},
      {3, {1, 2, 3}},
      {4, {1, 2, 4, 5}},         // frame 1 is also frame n - 3 but takes the half difference
      {5, {1, 2, 4, 6, 7}},
      {8, {1, 2, 4, 6, 8, 10, 12, 13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    SetStatics(c.n, Square);
    for (int t = 0; t < c.n; ++t) EXPECT_EQ(DeltaBuffer[t][1], c.deltas[t]) << "frame " << t;
  }
}

double Cube(int t, int) { return static_cast<double>(t) * t * t; }

TEST_F(FrontEnd, DeltaRegressionWidthsByFramePosition) {
  // Cubes tell the two regressions apart: over 2 frames 3t^2 + 3.4, over 3
  // frames 3t^2 + 7; the half difference gives 3t^2 + 1. Frame counts around
  // the first utterance length whose inner frames all take the 3-frame rule.
  for (int n = 4; n <= 12; ++n) {
    SCOPED_TRACE(n);
    SetStatics(n, Cube);
    for (int t = 0; t < n; ++t) {
      double expected = 3.0 * t * t + 7.0;
      if (t == 0) expected = 1.0;
      else if (t == 1 || t == n - 2) expected = 3.0 * t * t + 1.0;
      else if (t == 2 || t == n - 3) expected = 3.0 * t * t + 3.4;
      else if (t == n - 1) expected = 3.0 * t * t - 3.0 * t + 1.0;
      EXPECT_NEAR(DeltaBuffer[t][1], expected, 1e-3) << "frame " << t;
    }
  }
}

TEST_F(FrontEnd, AccelerationsAreDifferencesOfDeltas) {
  SetStatics(8, Square);
  const float expected[] = {1, 1.5f, 2, 2, 2, 2, 1.5f, 1};
  for (int t = 0; t < 8; ++t) EXPECT_EQ(AccelBuffer[t][1], expected[t]) << "frame " << t;
}

TEST_F(FrontEnd, IdenticalFramesGiveZeroDynamicsAndZeroNormalisedCepstra) {
  // A 100 Hz tone repeats every 160 samples, so every frame sees the same samples.
  for (int i = 0; i < 16000; ++i) SampleBuffer[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * i / 160.0)));
  int n = ExtractFeatures(SampleBuffer, 16000);
  ASSERT_EQ(n, 99);
  for (int t = 0; t < n; ++t) {
    for (int d = 0; d < VEC_SIZE; ++d) {
      if (d == 12) {
        EXPECT_EQ(FeatureMatrix[t][d], RawFeatureMatrix[t][d]);
        EXPECT_GT(FeatureMatrix[t][d], 0.0f);
      } else {
        ASSERT_EQ(FeatureMatrix[t][d], 0.0f) << "frame " << t << " position " << d;
      }
    }
  }
}

TEST_F(FrontEnd, UtteranceAfterALongerOneGivesTheSameRowsAndLeavesTheRest) {
  std::srand(3);
  for (int i = 0; i < MAX_SAMPLES; ++i) SampleBuffer[i] = static_cast<int16_t>(std::rand() % 20001 - 10000);

  PoisonBuffers();
  ASSERT_EQ(ExtractFeatures(SampleBuffer, 8000), 49);
  std::vector<float> alone(&FeatureMatrix[0][0], &FeatureMatrix[0][0] + 49 * VEC_SIZE);

  ASSERT_EQ(ExtractFeatures(SampleBuffer, 32000), 199);
  std::vector<float> longer(&FeatureMatrix[0][0], &FeatureMatrix[0][0] + 199 * VEC_SIZE);
  ASSERT_EQ(ExtractFeatures(SampleBuffer, 8000), 49);
  for (int i = 0; i < 49 * VEC_SIZE; ++i) ASSERT_EQ(FloatBits((&FeatureMatrix[0][0])[i]), FloatBits(alone[i])) << i;
  // The rows after the utterance keep what the longer one left there; the
  // poisoned test build fills them with its pattern instead.
  for (int i = 49 * VEC_SIZE; i < 199 * VEC_SIZE; ++i)
    ASSERT_EQ(FloatBits((&FeatureMatrix[0][0])[i]), POISONED ? POISON_BITS : FloatBits(longer[i])) << i;
}

TEST_F(FrontEnd, NormalisedCepstraSumToZeroAndC0KeepsItsRawValue) {
  std::srand(5);
  for (int i = 0; i < 16000; ++i) SampleBuffer[i] = static_cast<int16_t>(std::rand() % 4001 - 2000);
  int n = ExtractFeatures(SampleBuffer, 16000);
  for (int d = 0; d < NUM_CEPS; ++d) {
    double sum = 0;
    for (int t = 0; t < n; ++t) sum += FeatureMatrix[t][d];
    EXPECT_NEAR(sum, 0.0, 1e-4) << d;
  }
  for (int t = 0; t < n; ++t) {
    for (int d = NUM_CEPS; d < VEC_SIZE; ++d) ASSERT_EQ(FloatBits(FeatureMatrix[t][d]), FloatBits(RawFeatureMatrix[t][d]));
  }
}

// The frame analysis in lanes against the plain one, every kernel the
// processor runs (and the eight-lane body built for AVX2): the static cepstra
// of every frame bit for bit, on noise of every level, silence, full-scale
// square waves, impulses, tiny signals and tones, for frame counts around the
// lane counts, and the whole feature matrix through ExtractFeatures.
struct SignalCase {
  const char* label;
  int16_t (*sample)(int i, std::mt19937& random);
};

const SignalCase kSignals[] = {
    {"silence", [](int, std::mt19937&) -> int16_t { return 0; }},
    {"loud noise", [](int, std::mt19937& r) { return static_cast<int16_t>(static_cast<int>(r() % 65536) - 32768); }},
    {"quiet noise", [](int, std::mt19937& r) { return static_cast<int16_t>(static_cast<int>(r() % 7) - 3); }},
    {"square wave at full scale", [](int i, std::mt19937&) -> int16_t { return (i / 37) % 2 ? 32767 : -32768; }},
    {"impulses", [](int i, std::mt19937&) -> int16_t { return i % 211 == 0 ? 30000 : 0; }},
    {"constant", [](int, std::mt19937&) -> int16_t { return -1234; }},
    {"tone and noise",
     [](int i, std::mt19937& r) {
       return static_cast<int16_t>(std::lround(8000.0 * std::sin(0.05 * i + 1e-5 * i * i)) + static_cast<int>(r() % 201) - 100);
     }},
};

void ExpectLanesEqualPlain(const FrameKernelFunctions& kernel, const std::string& label) {
  static float plain[MAX_FRAMES][STATIC_ROW];
  std::mt19937 random(5);
  for (const SignalCase& signal : kSignals) {
    for (int frames : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 999}) {
      SCOPED_TRACE(label + ", " + signal.label + ", " + std::to_string(frames) + " frames");
      const int samples = (frames + 1) * FRAME_SHIFT;
      for (int i = 0; i < samples; ++i) SampleBuffer[i] = signal.sample(i, random);
      FrameCount = frames;
      std::memset(StaticCepstra, 0xAB, sizeof(float) * STATIC_ROW * (frames + 1));
      AnalyseFrames(SampleBuffer);
      std::memcpy(plain, StaticCepstra, sizeof(float) * STATIC_ROW * (frames + 1));
      std::memset(StaticCepstra, 0xAB, sizeof(float) * STATIC_ROW * (frames + 1));
      for (int f = 0; f < frames; f += kernel.lanes) kernel.analyseFrames(SampleBuffer, f, std::min(kernel.lanes, frames - f), StaticCepstra);
      for (int f = 0; f <= frames; ++f)
        for (int i = 0; i < STATIC_ROW; ++i)
          ASSERT_EQ(FloatBits(StaticCepstra[f][i]), FloatBits(plain[f][i])) << "frame " << f << " element " << i;
    }
  }
}

TEST_F(FrontEnd, FrameAnalysisInLanesEqualsThePlainOne) {
  if (KernelSupported(KernelKind::Sse2)) ExpectLanesEqualPlain(SSE2_FRAMES, "sse2");
  if (KernelSupported(KernelKind::Avx2)) ExpectLanesEqualPlain(AVX2_FRAMES, "avx2");
  if (KernelSupported(KernelKind::Avx512)) ExpectLanesEqualPlain(AVX512_FRAMES, "avx512");
  if (KernelSupported(KernelKind::Avx2)) ExpectLanesEqualPlain(FRAMES_LANES8_AVX2, "avx512 body with 8 lanes built for avx2");
}

TEST_F(FrontEnd, FeatureMatrixIsTheSameWithEveryKernel) {
  static float plain[MAX_FRAMES][VEC_SIZE];
  const ScopedKernelAndThreads restore;
  std::mt19937 random(6);
  for (int i = 0; i < MAX_SAMPLES; ++i) SampleBuffer[i] = kSignals[6].sample(i, random);
  for (int samples : {480, 800, 48000, MAX_SAMPLES}) {
    UseKernel(KernelKind::Reference);
    const int frames = ExtractFeatures(SampleBuffer, samples);
    std::memcpy(plain, FeatureMatrix, sizeof(float) * VEC_SIZE * frames);
    for (KernelKind kernel : ALL_KERNELS) {
      if (!KernelSupported(kernel)) continue;
      for (int threads : {1, 3}) {
        SCOPED_TRACE(std::string(KernelName(kernel)) + ", " + std::to_string(samples) + " samples, " +
                     std::to_string(threads) + " threads");
        UseKernel(kernel);
        SetTaskThreads(threads);
        std::memset(FeatureMatrix, 0xAB, sizeof(float) * VEC_SIZE * frames);
        ASSERT_EQ(ExtractFeatures(SampleBuffer, samples), frames);
        EXPECT_EQ(std::memcmp(plain, FeatureMatrix, sizeof(float) * VEC_SIZE * frames), 0);
      }
    }
  }
}

}  // namespace
