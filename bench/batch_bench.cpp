// The batch run end to end, as hmm_batch runs it in a working directory of
// the full-size model set with 20 three-second recordings: start-up, loading,
// front end and scoring. x_limit is its time over the brute-force limit of
// its 20 utterances' distance terms, timed right before each iteration.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/kernel_choice.h"
#include "common/tasks.h"
#include "drivers/drivers.h"

namespace {

void BM_BatchRun(benchmark::State& state, int threads) {
  const std::string& dir = FullSizeWorkingDir();
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  setenv("HMM_THREADS", std::to_string(threads).c_str(), 1);
  const long long terms = BENCH_RECORDINGS * UtteranceTerms(UTTERANCE_BYTES / 2 / FRAME_SHIFT - 1);
  double ratios = 0.0;
  // The run's console output goes nowhere.
  std::fflush(stdout);
  const int savedOut = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    state.PauseTiming();
    const double limit = TimeLimitLoop(terms);
    dup2(null, 1);
    state.ResumeTiming();
    ratios += SecondsOf([] {
                RunBatchTest();
                std::fflush(stdout);
              }) /
              limit;
    state.PauseTiming();
    dup2(savedOut, 1);
    state.ResumeTiming();
  }
  close(null);
  close(savedOut);
  unsetenv("HMM_THREADS");
  SetTaskThreads(1);
  std::filesystem::current_path(previous);
  state.counters["x_limit"] = ratios / static_cast<double>(state.iterations());
}

void RegisterBatchRows() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  for (int threads : {1, cores}) {
    const std::string name = "BM_BatchRun/threads:" + std::to_string(threads);
    WithMin(benchmark::RegisterBenchmark(name.c_str(), BM_BatchRun, threads))->Unit(benchmark::kMillisecond)->UseRealTime();
  }
}

const bool REGISTERED = (RegisterBatchRows(), true);

}  // namespace
