// Deltas, accelerations, assembly of the 39-value rows and cepstral mean
// normalisation of one utterance.
#include "frontend/frontend.h"

#include <algorithm>

#include "common/poison.h"

float DeltaBuffer[MAX_FRAMES][STATIC_ROW];
float AccelBuffer[MAX_FRAMES][STATIC_ROW];
float RawFeatureMatrix[MAX_FRAMES][VEC_SIZE];

// Regression delta over a window of `width` frames on each side:
// (sum_o o * (x[t+o] - x[t-o])) / (2 * sum_o o^2). The weighted sum is rounded
// to float before the division, and the quotient again.
static float RegressionDelta(const float (*rows)[STATIC_ROW], int t, int k, int width) {
  double sum = 0.0;
  for (int o = 1; o <= width; ++o)
    sum = sum + o * (static_cast<double>(rows[t + o][k]) - rows[t - o][k]);
  float rounded = static_cast<float>(sum);
  double denominator = width == 2 ? 10.0 : 28.0;
  return static_cast<float>(rounded / denominator);
}

// Fills out[t][1..13] with the delta of rows[t][1..13] by the first rule that
// applies to frame t: forward difference at the first frame, half difference
// next to the ends, regression over 2 frames one further in, backward
// difference at the last frame, regression over 3 frames everywhere else.
// From four frames on every rule reads frames of the utterance only; in
// shorter utterances a rule that would read past either end is passed over,
// and a frame that no rule fits (the single frame of a one-frame utterance)
// gets 0.
static void DeltaOfFrame(const float (*rows)[STATIC_ROW], float (*out)[STATIC_ROW], int t, int n) {
  auto inside = [n](int first, int last) { return first >= 0 && last <= n - 1; };
  for (int k = 1; k <= C0_ELEMENT; ++k) {
    float d;
    if (t == 0 && inside(0, 1)) {
      d = static_cast<float>(static_cast<double>(rows[1][k]) - rows[0][k]);
    } else if ((t == 1 || t == n - 2) && inside(t - 1, t + 1)) {
      d = static_cast<float>((static_cast<double>(rows[t + 1][k]) - rows[t - 1][k]) * 0.5);
    } else if ((t == 2 || t == n - 3) && inside(t - 2, t + 2)) {
      d = RegressionDelta(rows, t, k, 2);
    } else if (t == n - 1 && inside(t - 1, t)) {
      d = static_cast<float>(static_cast<double>(rows[t][k]) - rows[t - 1][k]);
    } else if (inside(t - 3, t + 3)) {
      d = RegressionDelta(rows, t, k, 3);
    } else {
      d = 0.0f;
    }
    out[t][k] = d;
  }
}

void ComputeDeltas() {
  // Frames 3 .. n - 4 take the three-frame regression (no earlier rule fits
  // them, and it reads inside the utterance); the rule ladder decides the rest.
  // c1..c12 in a loop of their own, which the compiler runs two elements at a
  // time (the same operations on each).
  const int n = FrameCount;
  const int firstInner = 3, lastInner = n - 4;
  for (int t = 0; t < n && t < firstInner; ++t) DeltaOfFrame(StaticCepstra, DeltaBuffer, t, n);
  for (int t = firstInner; t <= lastInner; ++t) {
    for (int k = 1; k <= NUM_CEPS; ++k) DeltaBuffer[t][k] = RegressionDelta(StaticCepstra, t, k, 3);
    DeltaBuffer[t][C0_ELEMENT] = RegressionDelta(StaticCepstra, t, C0_ELEMENT, 3);
  }
  for (int t = lastInner + 1 > firstInner ? lastInner + 1 : firstInner; t < n; ++t) DeltaOfFrame(StaticCepstra, DeltaBuffer, t, n);
}

void ComputeAccelerations() {
  const int n = FrameCount;
  for (int t = 0; t < n; ++t) {
    if (t > 0 && t < n - 1) {
      // The inner frames' rule, c1..c12 in a loop of their own that the
      // compiler runs two elements at a time (the same operations on each).
      for (int k = 1; k <= NUM_CEPS; ++k)
        AccelBuffer[t][k] = static_cast<float>((static_cast<double>(DeltaBuffer[t + 1][k]) - DeltaBuffer[t - 1][k]) * 0.5);
      AccelBuffer[t][C0_ELEMENT] =
          static_cast<float>((static_cast<double>(DeltaBuffer[t + 1][C0_ELEMENT]) - DeltaBuffer[t - 1][C0_ELEMENT]) * 0.5);
    } else {
      for (int k = 1; k <= C0_ELEMENT; ++k) {
        double a;
        if (t == 0) {
          a = n >= 2 ? static_cast<double>(DeltaBuffer[1][k]) - DeltaBuffer[0][k] : 0.0;
        } else {
          a = static_cast<double>(DeltaBuffer[t][k]) - DeltaBuffer[t - 1][k];
        }
        AccelBuffer[t][k] = static_cast<float>(a);
      }
    }
    for (int j = 0; j < BLOCK_SIZE; ++j) {
      RawFeatureMatrix[t][STATIC_OFFSET + j] = StaticCepstra[t][j + 1];
      RawFeatureMatrix[t][DELTA_OFFSET + j] = DeltaBuffer[t][j + 1];
      RawFeatureMatrix[t][ACCEL_OFFSET + j] = AccelBuffer[t][j + 1];
    }
  }
}

#if defined(HMM_POISON_BUFFERS)
static void PoisonFrontEndBuffers(const int16_t* samples, int count) {
  // Samples the utterance does not hold, where it lies in SampleBuffer.
  if (samples >= SampleBuffer && samples < SampleBuffer + MAX_SAMPLES) {
    const long start = samples - SampleBuffer;
    const long used = std::clamp<long>(count, 0, MAX_SAMPLES - start);
    std::fill(SampleBuffer + start + used, SampleBuffer + MAX_SAMPLES, POISON_SAMPLE);
  }
  PoisonBlock(StaticCepstra);
  PoisonBlock(DeltaBuffer);
  PoisonBlock(AccelBuffer);
  PoisonBlock(RawFeatureMatrix);
  PoisonBlock(FeatureMatrix);
  for (Vector v : {FrameVec, CepVec, FFTVec, FbankVec})
    if (v != nullptr) PoisonFloats(v + 1, static_cast<size_t>(VectorSize(v)));
}
#endif

int ExtractFeatures(const int16_t* samples, int count) {
#if defined(HMM_POISON_BUFFERS)
  PoisonFrontEndBuffers(samples, count);
#endif
  // Whole 320-sample frames at a 160-sample shift in M samples: frame f ends at
  // 160 f + 319, so f runs to M / 160 - 2 and there are M / 160 - 1 of them
  // (0 or -1 for fewer than 320 samples).
  int n = count / FRAME_SHIFT - 1;
  if (n > MAX_FRAMES) n = MAX_FRAMES;  // never past the buffers, whatever the caller hands in
  FrameCount = n;
  if (n <= 0) return n;

  AnalyseFramesInLanes(samples);
  ComputeDeltas();
  ComputeAccelerations();

  // The means of c1..c12: each dimension summed in frame order, the twelve
  // sums side by side in one pass over the rows.
  double sums[NUM_CEPS];
  for (int d = 0; d < NUM_CEPS; ++d) sums[d] = 0.0;
  for (int t = 0; t < n; ++t) {
    for (int d = 0; d < NUM_CEPS; ++d) sums[d] += RawFeatureMatrix[t][d];
  }
  float means[NUM_CEPS];
  for (int d = 0; d < NUM_CEPS; ++d) means[d] = static_cast<float>(sums[d] / n);
  for (int t = 0; t < n; ++t) {
    for (int d = 0; d < NUM_CEPS; ++d) FeatureMatrix[t][d] = static_cast<float>(RawFeatureMatrix[t][d] - static_cast<double>(means[d]));
    for (int d = NUM_CEPS; d < VEC_SIZE; ++d) FeatureMatrix[t][d] = RawFeatureMatrix[t][d];
  }
  return n;
}
