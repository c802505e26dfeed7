// Speed of the two heavy steps: features of 3 s of audio, and the likelihoods
// of one 3 s utterance against a full store (151 models of 4 emitting states
// with 32 mixtures each).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "drivers/drivers.h"
#include "frontend/frontend.h"
#include "models/models.h"

namespace {

constexpr int kSamples = UTTERANCE_BYTES / 2;

void FillUtterance() {
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0.0, 300.0);
  for (int i = 0; i < kSamples; ++i) {
    double tone = 4000.0 * std::sin(2 * M_PI * (200.0 + i * 0.05) * i / 16000.0);
    SampleBuffer[i] = static_cast<int16_t>(std::lround(tone + noise(random)));
  }
  UtteranceSamples = SampleBuffer;
  UtteranceStart = 0;
  UtteranceSampleCount = kSamples;
}

void FillStore() {
  AllocModelStore(MODEL_CAPACITY);
  std::mt19937 random(2);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  ModelCount = MODEL_CAPACITY;
  for (int j = 0; j < MODEL_CAPACITY; ++j) {
    HmmModel& m = ModelStore[j];
    m.numStates = 6;
    for (int q = 1; q <= 4; ++q) {
      m.numMixes[q] = MAX_MIXES;
      for (int i = 0; i < MAX_MIXES; ++i) {
        for (int d = 0; d < VEC_SIZE; ++d) {
          m.mean[q][i][d] = 2.0f * unit(random);
          m.invVar[q][i][d] = 1.0f / (0.2f + std::fabs(unit(random)));
        }
        m.gconst[q][i] = -20.0f;
        m.weight[q][i] = 1.0f / MAX_MIXES;
      }
    }
  }
}

void BM_ExtractFeatures3s(benchmark::State& state) {
  InitFrontEnd();
  FillUtterance();
  for (auto _ : state) benchmark::DoNotOptimize(ExtractFeatures());
}
BENCHMARK(BM_ExtractFeatures3s)->Unit(benchmark::kMillisecond);

void BM_UtteranceLikelihoods(benchmark::State& state) {
  InitFrontEnd();
  FillUtterance();
  FillStore();
  int frames = ExtractFeatures();
  for (auto _ : state) {
    ScoreUtterance(frames);
    benchmark::ClobberMemory();
  }
  state.counters["frames"] = frames;
}
BENCHMARK(BM_UtteranceLikelihoods)->Unit(benchmark::kMillisecond);

// The per-cell path, the reference the frame-parallel one must equal.
void BM_UtteranceLikelihoodsPerCell(benchmark::State& state) {
  InitFrontEnd();
  FillUtterance();
  FillStore();
  int frames = ExtractFeatures();
  for (auto _ : state) {
    for (int t = 0; t < frames; ++t)
      for (int j = 0; j < ModelCount; ++j)
        for (int q = 1; q <= ModelStore[j].numStates - 2; ++q) ComputeStateLogLik(t, j, q);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_UtteranceLikelihoodsPerCell)->Unit(benchmark::kMillisecond);

}  // namespace
