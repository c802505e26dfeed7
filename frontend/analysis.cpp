// Frame analysis: 320 samples to c1..c12 and the c0 term of one frame.
#include <cmath>

#include "common/kernel_choice.h"
#include "common/tasks.h"
#include "frontend/frame_kernels.h"
#include "frontend/frontend.h"

int FrameCount;
float StaticCepstra[MAX_FRAMES][STATIC_ROW];

void ClearVector(Vector v, int n) {
  for (int i = 1; i <= n; ++i) v[i] = 0.0f;
}

void ApplyPreEmphasis(Vector v, float k) {
  // From the top down, so that each step uses its predecessor's value from
  // before the filter. No sample from before the frame is used: the first one
  // is scaled by 1 - k instead.
  for (int i = FRAME_LEN; i >= 2; --i) v[i] = static_cast<float>(v[i] - k * static_cast<double>(v[i - 1]));
  v[1] = static_cast<float>((1.0 - k) * v[1]);
}

void ApplyHammingWindow(Vector v) {
  for (int i = 1; i <= FRAME_LEN; ++i) v[i] = static_cast<float>(v[i] * static_cast<double>(HammingWindow[i - 1]));
}

// Adds every bin's magnitude to the two channels it feeds. Bin 1 (DC) is
// skipped; the share of a channel numbered 0 or NUM_CHANS + 1 is dropped.
static void FillFilterBank() {
  ClearVector(FbankVec, NUM_CHANS);
  for (int k = 2; k <= NumBins; ++k) {
    double re = FFTVec[2 * k - 1];
    double im = FFTVec[2 * k];
    double mag = std::sqrt(im * im + re * re);
    int c = lowBin[k];
    double t = mag * LowWeight[k];
    if (c > 0) FbankVec[c] = static_cast<float>(t + FbankVec[c]);
    if (c < NUM_CHANS) FbankVec[c + 1] = static_cast<float>((mag - t) + FbankVec[c + 1]);
  }
}

void AnalyseFrames(const int16_t* samples) {
  static_assert(FEATURE_KIND == 1, "the frame analysis stores cepstra and the c0 term");
  if (FrameCount <= 0) return;
  for (int f = 0; f < FrameCount; ++f) {
    const int16_t* s = samples + static_cast<long>(f) * FRAME_SHIFT;
    for (int i = 1; i <= FRAME_LEN; ++i) FrameVec[i] = static_cast<float>(s[i - 1]);
    ApplyPreEmphasis(FrameVec, EMPHASIS_COEF);
    ApplyHammingWindow(FrameVec);
    for (int i = 1; i <= FRAME_LEN; ++i) FFTVec[i] = FrameVec[i];
    for (int i = FRAME_LEN + 1; i <= FFTSize; ++i) FFTVec[i] = 0.0f;
    RealFFT(FFTVec);
    FillFilterBank();

    // Channels below 1 are raised to 1, so log values are never negative.
    for (int j = 1; j <= NUM_CHANS; ++j) {
      double x = FbankVec[j];
      if (x < 1.0) x = 1.0;
      FbankVec[j] = static_cast<float>(std::log(x));
    }

    for (int i = 1; i <= NUM_CEPS; ++i) {
      CepVec[i] = 0.0f;
      // The partial sum is stored, and so rounded, after every term.
      for (int j = 1; j <= NUM_CHANS; ++j)
        CepVec[i] = static_cast<float>(FbankVec[j] * static_cast<double>(DctTable[i][j]) + CepVec[i]);
      CepVec[i] = static_cast<float>(CepNorm * static_cast<double>(CepVec[i]));
    }
    // c0 term: the channel sum in double without intermediate rounding, times
    // the factor C0_SCALE * CepNorm, itself formed in double.
    double sum = 0.0;
    for (int j = 1; j <= NUM_CHANS; ++j) sum += FbankVec[j];
    const float c0 = static_cast<float>((C0_SCALE * static_cast<double>(CepNorm)) * sum);

    CepVec[C0_ELEMENT] = c0;
    for (int i = 1; i <= C0_ELEMENT; ++i) StaticCepstra[f][i] = CepVec[i];
  }
}

// Frames per task when the frame analysis runs on several threads: each task
// writes its own rows of StaticCepstra.
constexpr int FRAMES_PER_TASK = 64;

struct FrameJob {
  const FrameKernelFunctions* kernel;
  const int16_t* samples;
};

static void AnalyseFrameTask(int task, void* context) {
  const FrameJob* job = static_cast<const FrameJob*>(context);
  const int first = task * FRAMES_PER_TASK;
  const int last = first + FRAMES_PER_TASK < FrameCount ? first + FRAMES_PER_TASK : FrameCount;
  for (int f = first; f < last; f += job->kernel->lanes) {
    const int count = last - f < job->kernel->lanes ? last - f : job->kernel->lanes;
    job->kernel->analyseFrames(job->samples, f, count);
  }
}

void AnalyseFramesInLanes(const int16_t* samples) {
  const FrameKernelFunctions* kernel = nullptr;
  switch (ActiveKernel()) {
    case KernelKind::Reference: break;
    case KernelKind::Sse2: kernel = &SSE2_FRAMES; break;
    case KernelKind::Avx2: kernel = &AVX2_FRAMES; break;
    case KernelKind::Avx512: kernel = &AVX512_FRAMES; break;
  }
  if (kernel == nullptr) {
    AnalyseFrames(samples);
    return;
  }
  static_assert(FRAMES_PER_TASK % 8 == 0, "whole groups of lanes per task");
  if (FrameCount <= 0) return;
  FrameJob job = {kernel, samples};
  RunTasks((FrameCount + FRAMES_PER_TASK - 1) / FRAMES_PER_TASK, AnalyseFrameTask, &job);
}
