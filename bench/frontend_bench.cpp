// The features of one 3-second utterance by every kernel the processor runs
// (the reference is the plain frame analysis), on one thread, then by the
// widest kernel with the frame analysis shared among threads: x_realtime is
// how many times faster than real time.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "bench_support.h"
#include "common/kernel_choice.h"
#include "common/tasks.h"
#include "frontend/frontend.h"

namespace {

void BM_ExtractFeatures3s(benchmark::State& state, KernelKind kernel, int threads) {
  InitFrontEnd();
  FillUtterance(0);
  UseKernel(kernel);
  SetTaskThreads(threads);
  for (auto _ : state) benchmark::DoNotOptimize(ExtractFeatures(SampleBuffer, BENCH_SAMPLES));
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(BENCH_SAMPLES) / SAMPLE_RATE,
                                                    benchmark::Counter::kIsIterationInvariantRate);
  SetTaskThreads(1);
  UseKernel(BestKernel());
}

void RegisterFrontEndRows() {
  for (KernelKind kernel : ALL_KERNELS) {
    if (!KernelSupported(kernel)) continue;
    const std::string name = std::string("BM_ExtractFeatures3s/") + KernelName(kernel);
    WithMin(benchmark::RegisterBenchmark(name.c_str(), BM_ExtractFeatures3s, kernel, 1))->Unit(benchmark::kMillisecond);
  }
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  for (int threads : {2, 4}) {
    if (threads > cores) continue;
    const std::string name =
        std::string("BM_ExtractFeatures3s/") + KernelName(BestKernel()) + "/threads:" + std::to_string(threads);
    WithMin(benchmark::RegisterBenchmark(name.c_str(), BM_ExtractFeatures3s, BestKernel(), threads))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

const bool REGISTERED = (RegisterFrontEndRows(), true);

}  // namespace
