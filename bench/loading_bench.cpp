// Loading the full-size model set (151 definitions, about 22 MB of text):
// the reader as it is, and beside it the token reading the loader did before
// (a getc and an ungetc per byte with the locale's isspace, strtof for the
// numbers) over the same files, for the ratio.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "common/workdir.h"
#include "models/models.h"

namespace {

void BM_LoadModelSet(benchmark::State& state) {
  const std::string& dir = FullSizeWorkingDir();
  std::snprintf(WorkingDir, sizeof WorkingDir, "%s", dir.c_str());
  const std::string modelDir = dir + "\\" + MODEL_DIR;
  for (auto _ : state) {
    AllocModelStore(MODEL_CAPACITY);
    LoadModelList(modelDir.c_str());
    benchmark::DoNotOptimize(ModelStore[FULL_MODELS - 1].mean[4][FULL_MIXES - 1][VEC_SIZE - 1]);
  }
  state.counters["models"] = ModelCount;
}

// One token with the stdio semantics, byte by byte.
bool ReadTokenByBytes(FILE* stream, char* token, int size) {
  int c = std::getc(stream);
  while (c != EOF && std::isspace(c)) c = std::getc(stream);
  int length = 0;
  while (c != EOF && !std::isspace(c)) {
    if (length < size - 1) token[length++] = static_cast<char>(c);
    c = std::getc(stream);
  }
  if (c != EOF) std::ungetc(c, stream);
  token[length] = '\0';
  return length > 0;
}

void BM_LoadModelSetByBytes(benchmark::State& state) {
  const std::string& dir = FullSizeWorkingDir();
  long tokens = 0;
  for (auto _ : state) {
    tokens = 0;
    double sum = 0.0;
    for (int j = 0; j < FULL_MODELS; ++j) {
      char name[32];
      std::snprintf(name, sizeof name, "m%03d", j);
      FILE* stream = std::fopen((dir + "/" + MODEL_DIR + "/" + name).c_str(), "r");
      char token[1000];
      while (ReadTokenByBytes(stream, token, sizeof token)) {
        char* end = nullptr;
        const float value = std::strtof(token, &end);
        if (*end == '\0') sum += value;
        ++tokens;
      }
      std::fclose(stream);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["tokens"] = static_cast<double>(tokens);
}

void RegisterLoadingRows() {
  WithMin(benchmark::RegisterBenchmark("BM_LoadModelSet", BM_LoadModelSet))->Unit(benchmark::kMillisecond)->UseRealTime();
  WithMin(benchmark::RegisterBenchmark("BM_LoadModelSetByBytes", BM_LoadModelSetByBytes))
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

const bool REGISTERED = (RegisterLoadingRows(), true);

}  // namespace
