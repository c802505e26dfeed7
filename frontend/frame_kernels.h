// The frame analysis in vector lanes (frame_kernel_body.h), compiled once per
// vector width, and the twiddle tables it reads.
#pragma once

#include <cstdint>

#include "frontend/frontend.h"

// The instruction sets a kernel body is built for (HMM_KERNEL_ISA).
#define HMM_ISA_SSE2 1
#define HMM_ISA_AVX2 2
#define HMM_ISA_AVX512 3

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

struct FrameKernelFunctions {
  int lanes;  // frames analysed together
  // Frames first .. first + count - 1 (count <= lanes) of samples into StaticCepstra.
  void (*analyseFrames)(const int16_t* samples, int first, int count);
};

extern const FrameKernelFunctions SSE2_FRAMES;
extern const FrameKernelFunctions AVX2_FRAMES;
extern const FrameKernelFunctions AVX512_FRAMES;
