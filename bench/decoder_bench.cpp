// Speed of the word decision of one 3 s utterance (299 frames) at the batch
// lexicon's capacity: 40 words of 8 models of 6 states, all transitions open;
// to set beside the likelihoods of the same utterance (scoring_bench.cpp).
// Then the search over a lexicon of the field's size: 1000 words of 5 to 9
// left-to-right models of 3 emitting states, tied to 3000 cell columns.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <span>
#include <vector>

#include "common/tasks.h"
#include "decoder/decoder.h"
#include "decoder/search.h"
#include "models/models.h"

namespace {

constexpr int kFrames = UTTERANCE_BYTES / 2 / FRAME_SHIFT - 1;

char gNames[MAX_WORDS][WORD_NAME_SIZE];
int gCounts[MAX_WORDS];
int gSpelled[MAX_WORDS][MAX_WORD_MODELS];
WordStartScores gStart[MAX_WORDS];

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

// Seconds per frame of a run over `frames` frames.
benchmark::Counter PerFrame(int frames) {
  return benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The capacity case above, as the search reads it: the same records and
// table, model m's slot q in column m * MAX_STATES + q.
struct CapacityCase {
  std::vector<std::vector<int>> columns;
  std::vector<SearchModel> models;
  std::vector<int> first, spelling, names;
  CapacityCase() {
    FillWords();
    columns.resize(MODEL_CAPACITY);
    for (int j = 0; j < MODEL_CAPACITY; ++j) {
      for (int q = 1; q < MAX_STATES - 1; ++q) columns[j].push_back(j * MAX_STATES + q);
      models.push_back({MAX_STATES, &ModelStore[j].logTrans[0][0], columns[j].data()});
    }
    first.push_back(0);
    for (int w = 0; w < MAX_WORDS; ++w) {
      spelling.insert(spelling.end(), gSpelled[w], gSpelled[w] + gCounts[w]);
      first.push_back(static_cast<int>(spelling.size()));
      names.push_back(w);
    }
  }
};

// The search on the capacity case: every word decided, without the winner's
// path.
void BM_SearchCapacityCase(benchmark::State& state) {
  CapacityCase c;
  WordSearch search;
  Decision d;
  for (auto _ : state) {
    StartSearch(c.models, {c.first, c.spelling, c.names}, {}, &search);
    AdvanceSearch(&StateObservationTable[0][0][0], MODEL_SLOTS * MAX_STATES, kFrames, &search);
    FinishSearch(&search, &d);
    benchmark::DoNotOptimize(d.score);
  }
  state.counters["per_frame"] = PerFrame(kFrames);
}
BENCHMARK(BM_SearchCapacityCase)->Unit(benchmark::kMillisecond);

// A lexicon of the field's size: 1000 words of 5 to 9 models (7 on average)
// drawn from 1000 models of 5 states (3 emitting, left to right with self
// loops), whose 3000 emitting slots read 3000 columns at random (tied), over
// 300 frames of cells uniform in [-80, 0].
constexpr int kLexiconWords = 1000;
constexpr int kLexiconModels = 1000;
constexpr int kLexiconColumns = 3000;
constexpr int kLexiconFrames = 300;

struct LexiconCase {
  std::vector<std::vector<float>> trans;
  std::vector<std::vector<int>> columns;
  std::vector<SearchModel> models;
  std::vector<int> first, spelling, names;
  std::vector<float> cells;
  LexiconCase() {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> logs(-3.0f, 0.0f);
    for (int m = 0; m < kLexiconModels; ++m) {
      std::vector<float> t(25, -INFINITY);
      t[0 * 5 + 1] = 0.0f;
      for (int s = 1; s <= 3; ++s) {
        t[static_cast<size_t>(s * 5 + s)] = logs(random);
        t[static_cast<size_t>(s * 5 + s + 1)] = logs(random);
      }
      trans.push_back(t);
      std::vector<int> c;
      for (int q = 0; q < 3; ++q) c.push_back(static_cast<int>(random() % kLexiconColumns));
      columns.push_back(c);
    }
    for (int m = 0; m < kLexiconModels; ++m) models.push_back({5, trans[m].data(), columns[m].data()});
    first.push_back(0);
    for (int w = 0; w < kLexiconWords; ++w) {
      const int count = 5 + static_cast<int>(random() % 5);
      for (int p = 0; p < count; ++p) spelling.push_back(static_cast<int>(random() % kLexiconModels));
      first.push_back(static_cast<int>(spelling.size()));
      names.push_back(w);
    }
    std::uniform_real_distribution<float> cell(-80.0f, 0.0f);
    cells.resize(static_cast<size_t>(kLexiconFrames) * kLexiconColumns);
    for (float& v : cells) v = cell(random);
  }
  SearchWords Words() const { return {first, spelling, names}; }
};

const LexiconCase& Lexicon() {
  static const LexiconCase c;
  return c;
}

// The lexicon searched with beam state.range(0) (0: exhaustive) in blocks of
// state.range(1) frames, the needed columns asked for after each block; the
// words still searched at the end and the columns asked for on average.
void BM_SearchLexicon(benchmark::State& state) {
  const LexiconCase& c = Lexicon();
  const double beam = static_cast<double>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  WordSearch search;
  Decision d;
  std::vector<char> needed;
  double asked = 0.0;
  int blocks = 0;
  for (auto _ : state) {
    StartSearch(c.models, c.Words(), {beam}, &search);
    for (int t = 0; t < kLexiconFrames; t += block) {
      AdvanceSearch(c.cells.data() + static_cast<size_t>(t) * kLexiconColumns, kLexiconColumns, std::min(block, kLexiconFrames - t),
                    &search);
      NeededColumns(search, &needed);
      int count = 0;
      for (const char n : needed) count += n;
      asked += count;
      ++blocks;
    }
    FinishSearch(&search, &d);
    benchmark::DoNotOptimize(d.score);
  }
  state.counters["per_frame"] = PerFrame(kLexiconFrames);
  state.counters["finishing"] = static_cast<double>(d.ranked.size());
  state.counters["columns"] = asked / blocks;
}
BENCHMARK(BM_SearchLexicon)
    ->ArgNames({"beam", "block"})
    ->Args({0, 300})
    ->Args({0, 64})
    ->Args({0, 1})
    ->Args({300, 64})
    ->Args({1000, 64})
    ->Args({2000, 64})
    ->Unit(benchmark::kMillisecond);

// The best word of the lexicon aligned over all its frames.
void BM_AlignSpelling(benchmark::State& state) {
  const LexiconCase& c = Lexicon();
  WordSearch search;
  Decision d;
  StartSearch(c.models, c.Words(), {}, &search);
  AdvanceSearch(c.cells.data(), kLexiconColumns, kLexiconFrames, &search);
  FinishSearch(&search, &d);
  const std::span<const int> spelling(c.spelling.data() + c.first[static_cast<size_t>(d.word)],
                                      static_cast<size_t>(c.first[static_cast<size_t>(d.word) + 1] - c.first[static_cast<size_t>(d.word)]));
  AlignmentScratch scratch;
  SpellingPath path;
  for (auto _ : state)
    benchmark::DoNotOptimize(AlignSpelling(c.models, spelling, c.cells.data(), kLexiconColumns, kLexiconFrames, {}, &scratch, &path));
}
BENCHMARK(BM_AlignSpelling)->Unit(benchmark::kMicrosecond);

}  // namespace
