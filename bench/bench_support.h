// What the benchmarks share: synthetic utterances, full-size model stores, a
// full-size working directory on disk, and the brute-force limit that the
// scoring rows are measured against.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "common/common.h"

constexpr int BENCH_SAMPLES = UTTERANCE_BYTES / 2;  // one 3-second utterance
constexpr int BENCH_RECORDINGS = 20;                // recordings of the full-size batch run
constexpr int FULL_MODELS = MODEL_CAPACITY;         // the store's full size: 151 models,
constexpr int FULL_STATES = 6;                      // 4 emitting states each,
constexpr int FULL_MIXES = MAX_MIXES;               // 32 mixtures each

// Fills SampleBuffer with utterance number `seed` (3 s of a voiced sound whose
// pitch and formants move, with noise) and sets the utterance inputs.
void FillUtterance(int seed);

// Full-size stores in ModelStore (ModelCount = 151, 6 states, 32 mixtures).
// Random: means uniform in [-2, 2], inverse variances in [0.83, 5], every
// constant -20, every weight 1/32, as the first benchmarks had it. Realistic:
// each Gaussian centred near a frame of the utterances' features, with
// variances a share of the features' own and the constant that goes with
// them, as trained models are.
void FillRandomStore();
void FillRealisticStore();

// A working directory holding the realistic full-size model set as text
// definitions (about 22 MB), a lexicon and a test list of BENCH_RECORDINGS
// recordings; made once per process, removed at its end. With
// HMM_BENCH_WORKDIR set, made in that folder instead and kept there.
const std::string& FullSizeWorkingDir();

// Exact distance terms of one utterance of `frames` frames at full size.
long long UtteranceTerms(int frames);

// Seconds the brute-force loop of the widest kernel takes for `terms` terms.
double TimeLimitLoop(long long terms);

// Adds "min" to the statistics of a benchmark with repetitions.
benchmark::internal::Benchmark* WithMin(benchmark::internal::Benchmark* b);

// Wall seconds of fn().
template <typename Fn>
double SecondsOf(Fn fn);
double NowSeconds();
template <typename Fn>
double SecondsOf(Fn fn) {
  const double start = NowSeconds();
  fn();
  return NowSeconds() - start;
}
