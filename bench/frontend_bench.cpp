// The features of one 3-second utterance by every kernel the processor runs
// (the reference is the plain frame analysis), on one thread, then by the
// widest kernel with the frame analysis shared among threads: x_realtime is
// how many times faster than real time.
//
// Then the same in buffers of their own (ExtractFeaturesInto), for 3 s and
// for 10 minutes: in buffers that already hold the utterance (the steady
// state of a context analysing recording after recording) and, for the
// widest kernel, in fresh buffers each time (their growth: the allocation and
// the first touch of every page). per_frame is the time per frame, first_ms
// the time of the first utterance in empty buffers, before the timing;
// allocations counts every allocation of the process per utterance (by the
// replacement of operator new below, the only allocator the front end's
// per-utterance path could reach), growths the buffers' own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/kernel_choice.h"
#include "common/tasks.h"
#include "frontend/frontend.h"

// Every operator new of the process, counted (the array and nothrow forms
// come here too).
static std::atomic<long> Allocations{0};

void* operator new(std::size_t size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size > 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t align = static_cast<std::size_t>(alignment);
  const std::size_t rounded = (size + align - 1) / align * align;  // aligned_alloc asks for a multiple
  if (void* p = std::aligned_alloc(align, rounded > 0 ? rounded : align)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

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

// Benchmark utterances one after another: `seconds` of them (a multiple of
// 3), ten different ones repeated.
const std::vector<int16_t>& Recording(int seconds) {
  static std::vector<int16_t> utterances;
  if (utterances.empty()) {
    for (int seed = 0; seed < 10; ++seed) {
      FillUtterance(seed);
      utterances.insert(utterances.end(), SampleBuffer, SampleBuffer + BENCH_SAMPLES);
    }
  }
  static std::vector<int16_t> recordings[2];
  std::vector<int16_t>& recording = recordings[seconds > 3 ? 1 : 0];
  const size_t count = static_cast<size_t>(seconds) * SAMPLE_RATE;
  while (recording.size() < count)
    recording.insert(recording.end(), utterances.begin(),
                     utterances.begin() + static_cast<ptrdiff_t>(std::min(utterances.size(), count - recording.size())));
  return recording;
}

void BM_FeaturesInto(benchmark::State& state, int seconds, KernelKind kernel, int threads, bool fresh) {
  InitFrontEnd();
  const std::vector<int16_t>& samples = Recording(seconds);
  UseKernel(kernel);
  SetTaskThreads(threads);
  FeatureBuffers kept;
  const double start = NowSeconds();
  int frames = ExtractFeaturesInto(samples.data(), samples.size(), kept, threads);
  const double firstSeconds = NowSeconds() - start;
  const long allocations = Allocations.load();
  const long growths = kept.Growths();
  long freshGrowths = 0;
  for (auto _ : state) {
    if (fresh) {
      FeatureBuffers buffers;
      frames = ExtractFeaturesInto(samples.data(), samples.size(), buffers, threads);
      benchmark::DoNotOptimize(buffers.Features()[frames - 1][0]);
      freshGrowths += buffers.Growths();
    } else {
      frames = ExtractFeaturesInto(samples.data(), samples.size(), kept, threads);
      benchmark::DoNotOptimize(kept.Features()[frames - 1][0]);
    }
  }
  state.counters["allocations"] = benchmark::Counter(static_cast<double>(Allocations.load() - allocations),
                                                     benchmark::Counter::kAvgIterations);
  state.counters["growths"] = benchmark::Counter(static_cast<double>(kept.Growths() - growths + freshGrowths),
                                                 benchmark::Counter::kAvgIterations);
  state.counters["frames"] = frames;
  state.counters["per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["first_ms"] = firstSeconds * 1e3;
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(samples.size()) / SAMPLE_RATE,
                                                    benchmark::Counter::kIsIterationInvariantRate);
  SetTaskThreads(1);
  UseKernel(BestKernel());
}

void RegisterBufferRows() {
  const struct {
    const char* label;
    int seconds;
  } lengths[] = {{"3s", 3}, {"10min", 600}};
  for (const auto& length : lengths) {
    for (KernelKind kernel : ALL_KERNELS) {
      if (!KernelSupported(kernel)) continue;
      const std::string name = std::string("BM_FeaturesInto/") + length.label + "/" + KernelName(kernel);
      WithMin(benchmark::RegisterBenchmark(name.c_str(), BM_FeaturesInto, length.seconds, kernel, 1, false))
          ->Unit(benchmark::kMillisecond);
    }
    const std::string best = std::string("BM_FeaturesInto/") + length.label + "/" + KernelName(BestKernel());
    WithMin(benchmark::RegisterBenchmark((best + "/fresh").c_str(), BM_FeaturesInto, length.seconds, BestKernel(), 1, true))
        ->Unit(benchmark::kMillisecond);
  }
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  for (int threads : {2, 4}) {
    if (threads > cores) continue;
    const std::string name = std::string("BM_FeaturesInto/10min/") + KernelName(BestKernel()) + "/threads:" + std::to_string(threads);
    WithMin(benchmark::RegisterBenchmark(name.c_str(), BM_FeaturesInto, 600, BestKernel(), threads, false))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

const bool REGISTERED = (RegisterFrontEndRows(), RegisterBufferRows(), true);

}  // namespace
