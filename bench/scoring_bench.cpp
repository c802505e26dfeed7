// Scoring one 3-second utterance against the full store (151 models of 4
// emitting states with 32 mixtures each): the brute-force limit first, then
// every kernel the processor runs, then the thread counts.
//
// Each scoring row also times the limit loop right before each of its
// iterations (outside the measured time) and reports x_limit, its time over
// that limit's: a ratio that a loaded machine disturbs less than the times;
// x_limit is its mean over the iterations, x_limit_min the fastest scoring
// over the fastest limit loop (interference only ever slows either down).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/kernel_choice.h"
#include "common/tasks.h"
#include "frontend/frontend.h"
#include "models/models.h"

namespace {

enum class Store { Random, Realistic };

int PrepareUtterance(Store store) {
  InitFrontEnd();
  FillUtterance(0);
  const int frames = ExtractFeatures(SampleBuffer, BENCH_SAMPLES);
  if (store == Store::Random) {
    FillRandomStore();
  } else {
    FillRealisticStore();
  }
  return frames;
}

// The brute-force limit: the utterance's exact distance terms (sub, mul,
// mul, add in double) at the widest vector width, every operand in a register.
void BM_LimitLoop(benchmark::State& state) {
  const long long terms = UtteranceTerms(PrepareUtterance(Store::Random));
  for (auto _ : state) benchmark::DoNotOptimize(RunLimitLoop(BestKernel(), terms));
  state.counters["Gterms/s"] =
      benchmark::Counter(static_cast<double>(terms) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(KernelName(BestKernel()));
}

constexpr int PIECES_PER_THREAD = 8;

// The limit loop of one utterance's terms shared among threads: how far this
// machine itself scales the loop's work with the thread count, for the
// thread rows beside it. The terms are cut into PIECES_PER_THREAD pieces per
// thread, taken as the scoring takes its tasks, so that a thread the host
// slows down takes fewer of them.
void BM_LimitLoopThreads(benchmark::State& state, int threads) {
  const long long terms = UtteranceTerms(PrepareUtterance(Store::Random));
  SetTaskThreads(threads);
  const int pieces = PIECES_PER_THREAD * threads;
  struct Share {
    long long terms;
    double sink[PIECES_PER_THREAD * MAX_TASK_THREADS];
  } share = {terms / pieces, {}};
  for (auto _ : state) {
    RunTasks(pieces, [](int task, void* context) {
      Share* s = static_cast<Share*>(context);
      s->sink[task] = RunLimitLoop(BestKernel(), s->terms);
    }, &share);
    benchmark::DoNotOptimize(share.sink[0]);
  }
  SetTaskThreads(1);
}

void BM_Score(benchmark::State& state, KernelKind kernel, Store store, int threads) {
  const int frames = PrepareUtterance(store);
  const long long terms = UtteranceTerms(frames);
  UseKernel(kernel);
  SetTaskThreads(threads);
  double ratios = 0.0, fastest = INFINITY, fastestLimit = INFINITY;
  const long fallbacksBefore = ScoringFallbackCells();
  for (auto _ : state) {
    state.PauseTiming();
    const double limit = TimeLimitLoop(terms);
    // On several threads, an utterance first, untimed: the timed one then
    // follows another, as in a batch run, and not the limit loop's one thread
    // (helper threads that have idled for its length start slowly).
    if (threads > 1) ScoreUtterance(frames);
    state.ResumeTiming();
    const double seconds = SecondsOf([&] { ScoreUtterance(frames); });
    ratios += seconds / limit;
    fastest = std::min(fastest, seconds);
    fastestLimit = std::min(fastestLimit, limit);
    benchmark::ClobberMemory();
  }
  state.counters["x_limit"] = ratios / static_cast<double>(state.iterations());
  state.counters["x_limit_min"] = fastest / fastestLimit;
  state.counters["fallbacks"] =
      static_cast<double>(ScoringFallbackCells() - fallbacksBefore) / static_cast<double>(state.iterations());
  SetTaskThreads(1);
  UseKernel(BestKernel());
}

// Utterances of a few frames to full length, realistic models, one thread,
// the kernel in use: with the states converted by each task for every
// utterance (as the programs did) or prepared once (PrepareModelStore, as
// the routines do now). x_limit is over the limit of the frames' own terms.
void BM_ScoreFrames(benchmark::State& state, bool prepared) {
  PrepareUtterance(Store::Realistic);
  const int frames = static_cast<int>(state.range(0));
  const long long terms = UtteranceTerms(frames);
  const PreparedRecord* records = prepared ? PrepareModelStore() : nullptr;
  double ratios = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    const double limit = TimeLimitLoop(terms);
    state.ResumeTiming();
    ratios += SecondsOf([&] { ScoreUtterance(frames, records); }) / limit;
  }
  state.counters["x_limit"] = ratios / static_cast<double>(state.iterations());
}

void RegisterScoringRows() {
  WithMin(benchmark::RegisterBenchmark("BM_LimitLoop", BM_LimitLoop))->Unit(benchmark::kMillisecond);
  for (Store store : {Store::Random, Store::Realistic}) {
    for (KernelKind kernel : ALL_KERNELS) {
      if (!KernelSupported(kernel)) continue;
      const std::string name =
          std::string("BM_Score/") + KernelName(kernel) + (store == Store::Random ? "/random" : "/realistic");
      WithMin(benchmark::RegisterBenchmark(name.c_str(), BM_Score, kernel, store, 1))
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  for (bool prepared : {false, true}) {
    const std::string name = std::string("BM_ScoreFrames/") + (prepared ? "prepared" : "copied");
    WithMin(benchmark::RegisterBenchmark(name.c_str(), BM_ScoreFrames, prepared))
        ->Arg(2)
        ->Arg(16)
        ->Arg(64)
        ->Arg(UTTERANCE_BYTES / 2 / FRAME_SHIFT - 1)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<int> counts = {1, 2, 4, 8};
  if (cores > 8) counts.push_back(cores);
  for (int threads : counts) {
    const std::string limit = "BM_LimitLoopThreads/threads:" + std::to_string(threads);
    WithMin(benchmark::RegisterBenchmark(limit.c_str(), BM_LimitLoopThreads, threads))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::string name =
        std::string("BM_ScoreThreads/") + KernelName(BestKernel()) + "/random/threads:" + std::to_string(threads);
    WithMin(benchmark::RegisterBenchmark(name.c_str(), BM_Score, BestKernel(), Store::Random, threads))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

const bool REGISTERED = (RegisterScoringRows(), true);

}  // namespace
