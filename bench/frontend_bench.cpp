// The features of one 3-second utterance by every kernel the processor runs
// (the reference is the plain frame analysis): x_realtime is how many times
// faster than real time.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "common/kernel_choice.h"
#include "frontend/frontend.h"

namespace {

void BM_ExtractFeatures3s(benchmark::State& state, KernelKind kernel) {
  InitFrontEnd();
  FillUtterance(0);
  UseKernel(kernel);
  for (auto _ : state) benchmark::DoNotOptimize(ExtractFeatures());
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(BENCH_SAMPLES) / SAMPLE_RATE,
                                                    benchmark::Counter::kIsIterationInvariantRate);
  UseKernel(BestKernel());
}

void RegisterFrontEndRows() {
  for (KernelKind kernel : ALL_KERNELS) {
    if (!KernelSupported(kernel)) continue;
    const std::string name = std::string("BM_ExtractFeatures3s/") + KernelName(kernel);
    WithMin(benchmark::RegisterBenchmark(name.c_str(), BM_ExtractFeatures3s, kernel))->Unit(benchmark::kMillisecond);
  }
}

const bool REGISTERED = (RegisterFrontEndRows(), true);

}  // namespace
