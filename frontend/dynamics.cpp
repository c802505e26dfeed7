// Deltas, accelerations, assembly of the 39-value rows and cepstral mean
// normalisation of one utterance; the utterance's analysis into the global
// buffers (ExtractFeatures) or into buffers of the caller's own.
#include "frontend/frontend.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>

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

void ComputeDeltas(const float (*__restrict statics)[STATIC_ROW], int frames, float (*__restrict deltas)[STATIC_ROW]) {
  // Frames 3 .. n - 4 take the three-frame regression (no earlier rule fits
  // them, and it reads inside the utterance); the rule ladder decides the rest.
  // c1..c12 in a loop of their own, which the compiler runs two elements at a
  // time (the same operations on each).
  const int n = frames;
  const int firstInner = 3, lastInner = n - 4;
  for (int t = 0; t < n && t < firstInner; ++t) DeltaOfFrame(statics, deltas, t, n);
  for (int t = firstInner; t <= lastInner; ++t) {
    for (int k = 1; k <= NUM_CEPS; ++k) deltas[t][k] = RegressionDelta(statics, t, k, 3);
    deltas[t][C0_ELEMENT] = RegressionDelta(statics, t, C0_ELEMENT, 3);
  }
  for (int t = lastInner + 1 > firstInner ? lastInner + 1 : firstInner; t < n; ++t) DeltaOfFrame(statics, deltas, t, n);
}

void ComputeAccelerations(const float (*__restrict statics)[STATIC_ROW], const float (*__restrict deltas)[STATIC_ROW],
                          int frames, float (*__restrict accels)[STATIC_ROW], float (*__restrict rawFeatures)[VEC_SIZE]) {
  const int n = frames;
  for (int t = 0; t < n; ++t) {
    if (t > 0 && t < n - 1) {
      // The inner frames' rule, c1..c12 in a loop of their own that the
      // compiler runs two elements at a time (the same operations on each).
      for (int k = 1; k <= NUM_CEPS; ++k)
        accels[t][k] = static_cast<float>((static_cast<double>(deltas[t + 1][k]) - deltas[t - 1][k]) * 0.5);
      accels[t][C0_ELEMENT] =
          static_cast<float>((static_cast<double>(deltas[t + 1][C0_ELEMENT]) - deltas[t - 1][C0_ELEMENT]) * 0.5);
    } else {
      for (int k = 1; k <= C0_ELEMENT; ++k) {
        double a;
        if (t == 0) {
          a = n >= 2 ? static_cast<double>(deltas[1][k]) - deltas[0][k] : 0.0;
        } else {
          a = static_cast<double>(deltas[t][k]) - deltas[t - 1][k];
        }
        accels[t][k] = static_cast<float>(a);
      }
    }
    for (int j = 0; j < BLOCK_SIZE; ++j) {
      rawFeatures[t][STATIC_OFFSET + j] = statics[t][j + 1];
      rawFeatures[t][DELTA_OFFSET + j] = deltas[t][j + 1];
      rawFeatures[t][ACCEL_OFFSET + j] = accels[t][j + 1];
    }
  }
}

// features[t][d] = rawFeatures[t][d] - means[d] for d < NUM_CEPS, the rest
// copied: in other rows, or in place.
static void SubtractMeans(const float (*__restrict rawFeatures)[VEC_SIZE], int frames, const float* means,
                          float (*__restrict features)[VEC_SIZE]) {
  for (int t = 0; t < frames; ++t) {
    for (int d = 0; d < NUM_CEPS; ++d) features[t][d] = static_cast<float>(rawFeatures[t][d] - static_cast<double>(means[d]));
    for (int d = NUM_CEPS; d < VEC_SIZE; ++d) features[t][d] = rawFeatures[t][d];
  }
}

static void SubtractMeansInPlace(float (*rows)[VEC_SIZE], int frames, const float* means) {
  for (int t = 0; t < frames; ++t) {
    for (int d = 0; d < NUM_CEPS; ++d) rows[t][d] = static_cast<float>(rows[t][d] - static_cast<double>(means[d]));
  }
}

void NormaliseCepstralMeans(const float (*rawFeatures)[VEC_SIZE], int frames, float (*features)[VEC_SIZE]) {
  // The means of c1..c12: each dimension summed in frame order, the twelve
  // sums side by side in one pass over the rows.
  const int n = frames;
  if (n <= 0) return;
  double sums[NUM_CEPS];
  for (int d = 0; d < NUM_CEPS; ++d) sums[d] = 0.0;
  for (int t = 0; t < n; ++t) {
    for (int d = 0; d < NUM_CEPS; ++d) sums[d] += rawFeatures[t][d];
  }
  float means[NUM_CEPS];
  for (int d = 0; d < NUM_CEPS; ++d) means[d] = static_cast<float>(sums[d] / n);
  if (features == rawFeatures) {
    SubtractMeansInPlace(features, n, means);
  } else {
    SubtractMeans(rawFeatures, n, means, features);
  }
}

void ComputeDeltas() { ComputeDeltas(StaticCepstra, FrameCount, DeltaBuffer); }

void ComputeAccelerations() { ComputeAccelerations(StaticCepstra, DeltaBuffer, FrameCount, AccelBuffer, RawFeatureMatrix); }

// The analysis of an utterance of frames >= 1 frames from samples, in order:
// the static cepstra, their deltas, the accelerations and the 39-value rows,
// the mean normalisation.
static void AnalyseUtterance(const int16_t* samples, int frames, int threads, const FrameWork& work,
                             float (*statics)[STATIC_ROW], float (*deltas)[STATIC_ROW], float (*accels)[STATIC_ROW],
                             float (*rawFeatures)[VEC_SIZE], float (*features)[VEC_SIZE]) {
  AnalyseFramesInLanes(samples, frames, threads, work, statics);
  ComputeDeltas(statics, frames, deltas);
  ComputeAccelerations(statics, deltas, frames, accels, rawFeatures);
  NormaliseCepstralMeans(rawFeatures, frames, features);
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
  AnalyseUtterance(samples, n, 0, ProgramFrameWork(), StaticCepstra, DeltaBuffer, AccelBuffer, RawFeatureMatrix,
                   FeatureMatrix);
  return n;
}

// ---------------------------------------------------------------------------
// Buffers of the caller's own.

// The buffers' rows in their one block, each kind's rows starting on a cache
// line: statics, deltas, accelerations (STATIC_ROW floats a row), then the
// feature rows (VEC_SIZE floats).
constexpr size_t ROW_BLOCK_ALIGNMENT = 64;
static size_t AlignedBytes(size_t bytes) { return (bytes + ROW_BLOCK_ALIGNMENT - 1) / ROW_BLOCK_ALIGNMENT * ROW_BLOCK_ALIGNMENT; }
constexpr size_t BYTES_PER_FRAME = 3 * STATIC_ROW * sizeof(float) + VEC_SIZE * sizeof(float);

// The counted vector of n floats in block (n + 1 floats).
static Vector CountedVector(float* block, int n) {
  block[0] = std::bit_cast<float>(static_cast<int32_t>(n));
  return block;
}

FeatureBuffers::FeatureBuffers() {
  EnsureFrontEnd();
  CountedVector(frame_, FRAME_LEN);
  CountedVector(fft_, FFT_SIZE);
  CountedVector(fbank_, NUM_CHANS);
  CountedVector(cep_, CEP_WORK_SIZE);
}

FeatureBuffers::~FeatureBuffers() { Release(); }

void FeatureBuffers::Release() {
  ::operator delete(block_, std::align_val_t(ROW_BLOCK_ALIGNMENT));
  block_ = nullptr;
  statics_ = deltas_ = accels_ = nullptr;
  features_ = nullptr;
  capacity_ = 0;
  frames_ = 0;
}

void FeatureBuffers::Reserve(int frames) {
  if (frames <= 0 || static_cast<size_t>(frames) <= capacity_) return;
  // Twice the rows at least, so that utterances growing a little at a time
  // allocate a number of times logarithmic in their length; just the rows
  // asked for when twice as many cannot be had. Nothing is copied: the rows
  // belong to one utterance. Pages of rows no utterance reaches are never
  // touched.
  const size_t doubled = 2 * capacity_;
  Release();
  if (doubled > static_cast<size_t>(frames)) {
    try {
      Allocate(doubled);
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  Allocate(static_cast<size_t>(frames));
}

void FeatureBuffers::Allocate(size_t rows) {
  if (rows > (SIZE_MAX - 4 * ROW_BLOCK_ALIGNMENT) / BYTES_PER_FRAME) throw std::bad_alloc();
  const size_t staticBytes = AlignedBytes(rows * STATIC_ROW * sizeof(float));
  const size_t featureBytes = AlignedBytes(rows * VEC_SIZE * sizeof(float));
  unsigned char* block =
      static_cast<unsigned char*>(::operator new(3 * staticBytes + featureBytes, std::align_val_t(ROW_BLOCK_ALIGNMENT)));
  block_ = block;
  ++growths_;
  statics_ = reinterpret_cast<float(*)[STATIC_ROW]>(block);
  deltas_ = reinterpret_cast<float(*)[STATIC_ROW]>(block + staticBytes);
  accels_ = reinterpret_cast<float(*)[STATIC_ROW]>(block + 2 * staticBytes);
  features_ = reinterpret_cast<float(*)[VEC_SIZE]>(block + 3 * staticBytes);
  capacity_ = rows;
}

FrameWork FeatureBuffers::Work() { return FrameWork{frame_, fft_, fbank_, cep_}; }

#if defined(HMM_POISON_BUFFERS)
static void PoisonFeatureBuffers(size_t capacity, float (*statics)[STATIC_ROW], float (*deltas)[STATIC_ROW],
                                 float (*accels)[STATIC_ROW], float (*features)[VEC_SIZE], const FrameWork& work) {
  if (capacity > 0) {
    PoisonFloats(&statics[0][0], capacity * STATIC_ROW);
    PoisonFloats(&deltas[0][0], capacity * STATIC_ROW);
    PoisonFloats(&accels[0][0], capacity * STATIC_ROW);
    PoisonFloats(&features[0][0], capacity * VEC_SIZE);
  }
  for (Vector v : {work.frame, work.fft, work.fbank, work.cep}) PoisonFloats(v + 1, static_cast<size_t>(VectorSize(v)));
}
#endif

int ExtractFeaturesInto(const int16_t* samples, size_t count, FeatureBuffers& buffers, int threads) {
  // The frame count as ExtractFeatures forms it (see there), in size_t.
  const size_t shifts = count / FRAME_SHIFT;
  const int n = shifts == 0 ? -1 : static_cast<int>(std::min<size_t>(shifts - 1, MAX_UTTERANCE_FRAMES));
  buffers.frames_ = 0;
  buffers.Reserve(n);
  const FrameWork work = buffers.Work();
#if defined(HMM_POISON_BUFFERS)
  PoisonFeatureBuffers(buffers.capacity_, buffers.statics_, buffers.deltas_, buffers.accels_, buffers.features_, work);
#endif
  if (n <= 0) return n;
  // The rows before the mean normalisation are the feature rows themselves:
  // it works in place.
  AnalyseUtterance(samples, n, threads, work, buffers.statics_, buffers.deltas_, buffers.accels_, buffers.features_,
                   buffers.features_);
  buffers.frames_ = n;
  return n;
}
