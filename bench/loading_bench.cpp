// Loading the full-size model set (151 definitions, about 22 MB of text):
// the reader as it is, and beside it the token reading the loader did before
// (a getc and an ungetc per byte with the locale's isspace, strtof for the
// numbers) over the same files, for the ratio.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/text_input.h"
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

// Every token of the full-size set's definitions read as the definition
// reader reads its reals (ReadRealTokens, one at a time; a token that is no
// real comes back refused and is passed over). Checked once against the
// tokens read byte by byte and converted by strtof: every value must have
// strtof's bits and every other token be refused with its own text; then
// timed, for the reader's speed over the bytes beside the disk's.
void BM_ReadRealTokens(benchmark::State& state) {
  const std::string& dir = FullSizeWorkingDir();
  std::vector<std::string> paths;
  for (int j = 0; j < FULL_MODELS; ++j) {
    char name[32];
    std::snprintf(name, sizeof name, "m%03d", j);
    paths.push_back(dir + "/" + MODEL_DIR + "/" + name);
  }
  long values = 0, bytes = 0;
  for (const std::string& path : paths) {
    FILE* bytewise = std::fopen(path.c_str(), "r");
    FILE* stream = std::fopen(path.c_str(), "r");
    TokenStream ts;
    OpenTokenStream(&ts, stream);
    char token[TOKEN_SIZE], buffer[TOKEN_SIZE];
    while (ReadTokenByBytes(bytewise, token, sizeof token)) {
      char* end = nullptr;
      const float expected = std::strtof(token, &end);
      float value = 0.0f;
      TokenResult r;
      const int read = ReadRealTokens(&ts, &value, 1, buffer, sizeof buffer, &r);
      const bool same = *end == '\0' ? read == 1 && std::memcmp(&value, &expected, sizeof value) == 0
                                     : read == 0 && std::strcmp(buffer, token) == 0;
      if (!same) {
        state.SkipWithError(("token " + std::string(token) + " of " + path + " read otherwise than strtof").c_str());
        return;
      }
      values += *end == '\0';
    }
    bytes += std::ftell(bytewise);
    std::fclose(bytewise);
    std::fclose(stream);
  }
  for (auto _ : state) {
    double sum = 0.0;
    for (const std::string& path : paths) {
      FILE* stream = std::fopen(path.c_str(), "r");
      TokenStream ts;
      OpenTokenStream(&ts, stream);
      char buffer[TOKEN_SIZE];
      TokenResult r = TokenResult::Read;
      while (r != TokenResult::None) {
        float value = 0.0f;
        if (ReadRealTokens(&ts, &value, 1, buffer, sizeof buffer, &r) == 1) sum += value;
      }
      std::fclose(stream);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["values_checked"] = static_cast<double>(values);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// The bytes of the same files read whole, for the disk's (the page cache's)
// speed.
void BM_ReadDefinitionBytes(benchmark::State& state) {
  const std::string& dir = FullSizeWorkingDir();
  long bytes = 0;
  std::vector<char> block(TOKEN_BLOCK_SIZE);
  for (auto _ : state) {
    bytes = 0;
    for (int j = 0; j < FULL_MODELS; ++j) {
      char name[32];
      std::snprintf(name, sizeof name, "m%03d", j);
      FILE* stream = std::fopen((dir + "/" + MODEL_DIR + "/" + name).c_str(), "r");
      size_t got;
      while ((got = std::fread(block.data(), 1, block.size(), stream)) > 0) bytes += static_cast<long>(got);
      std::fclose(stream);
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void RegisterLoadingRows() {
  WithMin(benchmark::RegisterBenchmark("BM_ReadRealTokens", BM_ReadRealTokens))->Unit(benchmark::kMillisecond)->UseRealTime();
  WithMin(benchmark::RegisterBenchmark("BM_ReadDefinitionBytes", BM_ReadDefinitionBytes))
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  WithMin(benchmark::RegisterBenchmark("BM_LoadModelSet", BM_LoadModelSet))->Unit(benchmark::kMillisecond)->UseRealTime();
  WithMin(benchmark::RegisterBenchmark("BM_LoadModelSetByBytes", BM_LoadModelSetByBytes))
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

const bool REGISTERED = (RegisterLoadingRows(), true);

}  // namespace
