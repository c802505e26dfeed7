// The frame analysis in vector lanes (frame_kernel_body.h), compiled once per
// vector width, and the twiddle tables it reads.
#pragma once

#include <array>
#include <cstdint>

#include "common/kernel_choice.h"
#include "frontend/frontend.h"

// The twiddle factors of the forward transforms as the recurrence of
// ComplexFFT and RealFFT produces them, built once by InitFrontEnd with the
// same operations in the same order, so that they have the same bits.
struct Twiddle {
  double re, im;
};
// ComplexFFT: for the stage of span L (2, 4, .. FFT_SIZE / 2), the factors
// used for m = 1, 3, .. L - 1 in order, from FFTTwiddles[L / 2 - 1] on.
constexpr int FFT_TWIDDLES = FFT_SIZE / 2 - 1;
extern Twiddle FFTTwiddles[FFT_TWIDDLES];
// RealFFT's split stage: the factor used for X_k, k = 1 .. FFT_SIZE / 4 - 1, at [k - 1].
constexpr int SPLIT_TWIDDLES = FFT_SIZE / 4 - 1;
extern Twiddle SplitTwiddles[SPLIT_TWIDDLES];
void CreateTwiddleTables();

// The float tables the frame analysis multiplies by, held as doubles (the
// same values, exactly), so that a kernel broadcasts them from memory
// instead of converting them one at a time: the window at [i], i = 0 ..
// FRAME_LEN - 1; LowWeight at [k], k = 1 .. NumBins; the cosine table
// transposed, DctTable[i][j] at [j][i].
extern double WindowAsDouble[FRAME_LEN];
extern double LowWeightAsDouble[FFT_SIZE / 2 + 1];
extern double DctByChannel[NUM_CHANS + 1][NUM_CEPS + 1];
// Where the frame analysis splits the filter bank's bins into two streams
// summed side by side: the start of the run of bins with the same lowBin
// (at least 1) nearest the middle, or FFT_SIZE / 2 + 1 for one stream.
extern int FilterBankSplitBin;
// Fills them from HammingWindow, LowWeight, DctTable and lowBin.
void CreateDoubleTables();

// The bit-reversal permutation of ComplexFFT as a table: complex value p
// (0-based, at elements 2p + 1 and 2p + 2) after it is complex value
// SourceOfComplex[p] before it, found by the same swaps.
constexpr std::array<int, FFT_SIZE / 2> FindSourcesOfComplex() {
  std::array<int, FFT_SIZE / 2> source{};
  for (int p = 0; p < FFT_SIZE / 2; ++p) source[p] = p;
  const int n = FFT_SIZE;
  const int half = n / 2;
  int j = 1;
  for (int i = 1; i < n; i += 2) {
    if (j > i) {
      const int t = source[(j - 1) / 2];
      source[(j - 1) / 2] = source[(i - 1) / 2];
      source[(i - 1) / 2] = t;
    }
    int m = half;
    while (m >= 2 && j > m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
  return source;
}
constexpr std::array<int, FFT_SIZE / 2> SourceOfComplex = FindSourcesOfComplex();

struct FrameKernelFunctions {
  int lanes;  // frames analysed together
  // Frames first .. first + count - 1 (count <= lanes) of samples into the
  // same rows of statics (the utterance's row 0 at statics[0]).
  void (*analyseFrames)(const int16_t* samples, int first, int count, float (*statics)[STATIC_ROW]);
};

extern const FrameKernelFunctions SSE2_FRAMES;
extern const FrameKernelFunctions AVX2_FRAMES;
extern const FrameKernelFunctions AVX512_FRAMES;
