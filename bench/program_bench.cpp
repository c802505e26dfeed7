// The batch program itself, as users run it: hmm_batch (the one built beside
// this benchmark) started as a process in a working directory, its console
// output sent to /dev/null. Unlike BM_BatchRun, every run pays what a process
// pays: its start, its shared libraries, the first touch of every page it
// uses. Lists: the full-size set's 20 recordings, 200 recordings, an empty
// list (start and loading only), and a working directory with no models and
// no recordings (the process start alone). x_limit: the run's time over the
// brute-force limit of its utterances' distance terms, timed right before
// each iteration.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.h"
#include "common/workdir.h"

namespace fs = std::filesystem;

namespace {

constexpr int FRAMES_OF_3S = UTTERANCE_BYTES / 2 / FRAME_SHIFT - 1;
constexpr int LONG_LIST = 200;

enum class List { Empty, Full, Long, NoModels };

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A working directory beside the full-size one that shares its models and
// lexicon (links) and has a test list of its own.
std::string VariantDir(List list) {
  const fs::path base = FullSizeWorkingDir();
  if (list == List::Full) return base.string();
  const char* name = list == List::Empty ? "variant-empty" : list == List::Long ? "variant-200" : "variant-none";
  const fs::path dir = base / name;
  if (fs::exists(dir / TEST_LIST_FILE)) return dir.string();
  fs::create_directories(dir);
  if (list == List::NoModels) {
    WriteText(dir / MODEL_LIST_FILE, "0\n");
    WriteText(dir / LEXICON_FILE, "");
    fs::create_directories(dir / MODEL_DIR);
    WriteText(dir / TEST_LIST_FILE, "");
    return dir.string();
  }
  for (const char* shared : {MODEL_LIST_FILE, MODEL_DIR, LEXICON_FILE})
    if (!fs::exists(dir / shared)) fs::create_symlink(base / shared, dir / shared);
  std::string tests;
  if (list == List::Long) {
    fs::create_directories(dir / "wav");
    for (int r = 0; r < LONG_LIST; ++r) {
      FillUtterance(r);
      const std::string file = std::string("r").append(std::to_string(r)).append(".raw");
      WriteText(dir / "wav" / file,
                std::string(reinterpret_cast<const char*>(SampleBuffer), BENCH_SAMPLES * BYTES_PER_SAMPLE));
      tests.append("\\wav\\").append(file).append("\r\n");
    }
  }
  WriteText(dir / TEST_LIST_FILE, tests);
  return dir.string();
}

std::string BatchProgram() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "hmm_batch").string();
}

// Runs hmm_batch in dir on threads threads; false when it did not end with 0.
bool RunProgram(const std::string& program, const std::string& dir, int threads) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("HMM_THREADS", std::to_string(threads).c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_BatchProgram(benchmark::State& state, List list, int threads) {
  const std::string dir = VariantDir(list);
  const std::string program = BatchProgram();
  const int recordings = list == List::Full ? BENCH_RECORDINGS : list == List::Long ? LONG_LIST : 0;
  const long long terms = recordings * UtteranceTerms(FRAMES_OF_3S);
  double ratios = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    const double limit = terms > 0 ? TimeLimitLoop(terms) : 0.0;
    state.ResumeTiming();
    bool ok = true;
    const double seconds = SecondsOf([&] { ok = RunProgram(program, dir, threads); });
    if (!ok) {
      state.SkipWithError("hmm_batch failed");
      break;
    }
    if (terms > 0) ratios += seconds / limit;
  }
  if (terms > 0) state.counters["x_limit"] = ratios / static_cast<double>(state.iterations());
}

void RegisterProgramRows() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  struct Row {
    const char* name;
    List list;
  };
  for (const Row row : {Row{"none", List::NoModels}, Row{"empty", List::Empty}, Row{"full", List::Full},
                        Row{"200", List::Long}}) {
    for (int threads : {1, cores}) {
      if ((row.list == List::NoModels || row.list == List::Empty) && threads != 1) continue;
      std::string name = "BM_BatchProgram/";
      name.append(row.name).append("/threads:").append(std::to_string(threads));
      WithMin(benchmark::RegisterBenchmark(name.c_str(), BM_BatchProgram, row.list, threads))
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

const bool REGISTERED = (RegisterProgramRows(), true);

}  // namespace
