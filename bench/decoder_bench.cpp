// Speed of the word decision of one 3 s utterance (299 frames) at the
// lexicon's capacity: 40 words of 8 models of 6 states, all transitions open;
// to set beside the likelihoods of the same utterance (scoring_bench.cpp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <span>

#include "common/tasks.h"
#include "decoder/decoder.h"
#include "models/models.h"

namespace {

constexpr int kFrames = UTTERANCE_BYTES / 2 / FRAME_SHIFT - 1;

char gNames[MAX_WORDS][WORD_NAME_SIZE];
int gCounts[MAX_WORDS];
int gSpelled[MAX_WORDS][MAX_WORD_MODELS];
WordStartScores gStart[MAX_WORDS];
DecoderScratch gScratch;
WordDecision gDecision;

void FillWords() {
  AllocModelStore(MODEL_CAPACITY);
  ModelCount = MODEL_CAPACITY;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> logs(-8.0f, 0.0f);
  for (int j = 0; j < MODEL_CAPACITY; ++j) {
    ModelStore[j].numStates = MAX_STATES;
    for (auto& row : ModelStore[j].logTrans)
      for (float& v : row) v = logs(random);
  }
  for (int t = 0; t < kFrames; ++t)
    for (int j = 0; j < MODEL_CAPACITY; ++j)
      for (int q = 1; q < MAX_STATES - 1; ++q) StateObservationTable[t][j][q] = 10.0f * logs(random);
  for (int w = 0; w < MAX_WORDS; ++w) {
    std::snprintf(gNames[w], sizeof gNames[w], "w%d", w);
    gCounts[w] = MAX_WORD_MODELS;
    for (int p = 0; p < MAX_WORD_MODELS; ++p) gSpelled[w][p] = static_cast<int>(random() % MODEL_CAPACITY);
    for (auto& position : gStart[w])
      for (float& cell : position) cell = LOG_ZERO;
    gStart[w][0][0] = 0.0f;
  }
}

DecoderTables Tables() { return {ModelStore, ModelCount, StateObservationTable}; }

// The words decided, and the winner's path traced, on state.range(0) task threads.
void BM_DecodeUtterance(benchmark::State& state) {
  FillWords();
  SetTaskThreads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    DecideWords(Tables(), {gNames, gCounts, gSpelled}, gStart, kFrames, 0, &gScratch, &gDecision);
    benchmark::DoNotOptimize(gDecision.score);
  }
  SetTaskThreads(1);
  state.counters["frames"] = kFrames;
}
BENCHMARK(BM_DecodeUtterance)->ArgName("threads")->Arg(1)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// The recognised word's path, traced again with its choices kept.
void BM_AlignWord(benchmark::State& state) {
  FillWords();
  BestPath path;
  for (auto _ : state) benchmark::DoNotOptimize(AlignWord(Tables(), gSpelled[0], gStart[0], kFrames, &gScratch, &path));
}
BENCHMARK(BM_AlignWord)->Unit(benchmark::kMicrosecond);

}  // namespace
