// Frame analysis: 320 samples to c1..c12 and the c0 term of one frame.
#include <climits>
#include <cmath>
#include <cstddef>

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

// Adds every bin's magnitude of fft to the two channels of fbank it feeds.
// Bin 1 (DC) is skipped; the share of a channel numbered 0 or NUM_CHANS + 1
// is dropped.
static void FillFilterBank(const Vector fft, Vector fbank) {
  ClearVector(fbank, NUM_CHANS);
  for (int k = 2; k <= NumBins; ++k) {
    double re = fft[2 * k - 1];
    double im = fft[2 * k];
    double mag = std::sqrt(im * im + re * re);
    int c = lowBin[k];
    double t = mag * LowWeight[k];
    if (c > 0) fbank[c] = static_cast<float>(t + fbank[c]);
    if (c < NUM_CHANS) fbank[c + 1] = static_cast<float>((mag - t) + fbank[c + 1]);
  }
}

FrameWork ProgramFrameWork() { return FrameWork{FrameVec, FFTVec, FbankVec, CepVec}; }

void AnalyseFrames(const int16_t* samples, int frames, const FrameWork& work, float (*statics)[STATIC_ROW]) {
  static_assert(FEATURE_KIND == 1, "the frame analysis stores cepstra and the c0 term");
  const Vector frame = work.frame, fft = work.fft, fbank = work.fbank, cep = work.cep;
  for (int f = 0; f < frames; ++f) {
    const int16_t* s = samples + static_cast<ptrdiff_t>(f) * FRAME_SHIFT;
    for (int i = 1; i <= FRAME_LEN; ++i) frame[i] = static_cast<float>(s[i - 1]);
    ApplyPreEmphasis(frame, EMPHASIS_COEF);
    ApplyHammingWindow(frame);
    for (int i = 1; i <= FRAME_LEN; ++i) fft[i] = frame[i];
    for (int i = FRAME_LEN + 1; i <= FFTSize; ++i) fft[i] = 0.0f;
    RealFFT(fft);
    FillFilterBank(fft, fbank);

    // Channels below 1 are raised to 1, so log values are never negative.
    for (int j = 1; j <= NUM_CHANS; ++j) {
      double x = fbank[j];
      if (x < 1.0) x = 1.0;
      fbank[j] = static_cast<float>(std::log(x));
    }

    for (int i = 1; i <= NUM_CEPS; ++i) {
      cep[i] = 0.0f;
      // The partial sum is stored, and so rounded, after every term.
      for (int j = 1; j <= NUM_CHANS; ++j)
        cep[i] = static_cast<float>(fbank[j] * static_cast<double>(DctTable[i][j]) + cep[i]);
      cep[i] = static_cast<float>(CepNorm * static_cast<double>(cep[i]));
    }
    // c0 term: the channel sum in double without intermediate rounding, times
    // the factor C0_SCALE * CepNorm, itself formed in double.
    double sum = 0.0;
    for (int j = 1; j <= NUM_CHANS; ++j) sum += fbank[j];
    const float c0 = static_cast<float>((C0_SCALE * static_cast<double>(CepNorm)) * sum);

    cep[C0_ELEMENT] = c0;
    for (int i = 1; i <= C0_ELEMENT; ++i) statics[f][i] = cep[i];
  }
}

void AnalyseFrames(const int16_t* samples) { AnalyseFrames(samples, FrameCount, ProgramFrameWork(), StaticCepstra); }

// Frames per task when the frame analysis runs on several threads: each task
// writes its own rows of the static cepstra.
constexpr int FRAMES_PER_TASK = 64;
static_assert(MAX_UTTERANCE_FRAMES <= INT_MAX - FRAMES_PER_TASK, "a task's end is an int");

struct FrameJob {
  const FrameKernelFunctions* kernel;
  const int16_t* samples;
  int frames;
  float (*statics)[STATIC_ROW];
};

static void AnalyseFrameTask(int task, void* context) {
  const FrameJob* job = static_cast<const FrameJob*>(context);
  const int first = task * FRAMES_PER_TASK;
  const int last = first + FRAMES_PER_TASK < job->frames ? first + FRAMES_PER_TASK : job->frames;
  for (int f = first; f < last; f += job->kernel->lanes) {
    const int count = last - f < job->kernel->lanes ? last - f : job->kernel->lanes;
    job->kernel->analyseFrames(job->samples, f, count, job->statics);
  }
}

void AnalyseFramesInLanes(const int16_t* samples, int frames, int threads, const FrameWork& work,
                          float (*statics)[STATIC_ROW]) {
  const FrameKernelFunctions* kernel = nullptr;
  switch (ActiveKernel()) {
    case KernelKind::Reference: break;
    case KernelKind::Sse2: kernel = &SSE2_FRAMES; break;
    case KernelKind::Avx2: kernel = &AVX2_FRAMES; break;
    case KernelKind::Avx512: kernel = &AVX512_FRAMES; break;
  }
  if (kernel == nullptr) {
    AnalyseFrames(samples, frames, work, statics);
    return;
  }
  static_assert(FRAMES_PER_TASK % 8 == 0, "whole groups of lanes per task");
  if (frames <= 0) return;
  FrameJob job = {kernel, samples, frames, statics};
  RunTasksOn(threads, (frames + FRAMES_PER_TASK - 1) / FRAMES_PER_TASK, AnalyseFrameTask, &job);
}

void AnalyseFramesInLanes(const int16_t* samples) {
  AnalyseFramesInLanes(samples, FrameCount, 0, ProgramFrameWork(), StaticCepstra);
}
