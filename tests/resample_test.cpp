// The resampler and the one rounding rule of converted samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "drivers/resample.h"

namespace {

TEST(RoundToSample, RoundsHalvesAwayFromZeroThenClips) {
  const struct {
    double value;
    int16_t sample;
  } cases[] = {
      {0.0, 0},          {0.49, 0},          {0.5, 1},          {-0.5, -1},        {1.5, 2},
      {2.5, 3},          {-2.5, -3},         {-1.49, -1},       {32766.5, 32767},  {32767.4, 32767},
      {32767.5, 32767},  {1e9, 32767},       {-32767.5, -32768}, {-32768.4, -32768}, {-32768.5, -32768},
      {-1e9, -32768},    {std::numeric_limits<double>::infinity(), 32767},
      {-std::numeric_limits<double>::infinity(), -32768}, {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundToSample(c.value), c.sample) << c.value;
}

#if !defined(_WIN32)
// A 440 Hz tone resampled from 16 kHz to 8 kHz and to 22.05 kHz is the same
// tone at the new rate, to the precision of the very-high-quality filter.
TEST(ResampleSamples, KeepsATonesFrequencyAndLevelAtAnotherRate) {
  std::vector<float> tone(16000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(10000.0 * std::sin(2.0 * M_PI * 440.0 * i / 16000.0));
  for (double rate : {8000.0, 22050.0}) {
    std::vector<float> out;
    std::string problem;
    ASSERT_TRUE(ResampleSamples(tone, 16000.0, rate, &out, &problem)) << problem;
    EXPECT_EQ(out.size(), static_cast<size_t>(std::lround(16000.0 * rate / 16000.0))) << rate;
    // Away from the ends, where the filter meets the recording's edges.
    double worst = 0.0;
    for (size_t i = out.size() / 8; i < out.size() * 7 / 8; ++i)
      worst = std::max(worst, std::fabs(out[i] - 10000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate)));
    EXPECT_LT(worst, 1.0) << rate;  // in 16-bit units
    std::vector<float> again;
    ASSERT_TRUE(ResampleSamples(tone, 16000.0, rate, &again, &problem));
    EXPECT_EQ(again, out) << "the same output every time";
  }
}

TEST(ResampleSamples, RefusesRatesThatAreNotPositive) {
  std::vector<float> in(100, 1.0f), out;
  std::string problem;
  EXPECT_FALSE(ResampleSamples(in, 16000.0, 0.0, &out, &problem));
  EXPECT_EQ(problem, "cannot resample from 16000 Hz to 0 Hz: both rates must be positive");
  EXPECT_FALSE(ResampleSamples(in, -1.0, 8000.0, &out, &problem));
  EXPECT_TRUE(ResampleSamples({}, 16000.0, 8000.0, &out, &problem));
  EXPECT_TRUE(out.empty());
}
#else
TEST(ResampleSamples, SaysThatThisBuildHasNoResampler) {
  std::vector<float> in(100, 1.0f), out;
  std::string problem;
  EXPECT_FALSE(ResampleSamples(in, 16000.0, 8000.0, &out, &problem));
  EXPECT_EQ(problem, "resampling is not in this build (built without libsoxr)");
}
#endif

}  // namespace
