// The search over every word, block by block: against the decision of
// decoder.h bit for bit on model sets within its capacities, against a plain
// Viterbi written here beyond them, in blocks of every size, with a beam, and
// the alignment of one spelling against the search's score of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/poison.h"
#include "decoder/decoder.h"
#include "support/kernel_settings.h"
#include "support/record_decision.h"
#include "decoder/search.h"
#include "models/models.h"

namespace {

constexpr double NONE = -INFINITY;
const float NaN = std::nanf("");
const float INF = INFINITY;

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

bool Usable(float x) { return std::isfinite(x) && x > LOG_ZERO; }
double Value(float x) { return Usable(x) ? static_cast<double>(x) : NONE; }

// ln of a transition probability as the definition reader stores it: a
// probability that is not above 0 becomes TRANSITION_FLOOR first.
float LogProb(float p) {
  if (!(p > 0.0f)) p = TRANSITION_FLOOR;
  return static_cast<float>(std::log(static_cast<double>(p)));
}

// A model set in the search's terms, owning its numbers.
struct TestModels {
  std::vector<int> states;
  std::vector<std::vector<float>> trans;  // N x N, [from][to]
  std::vector<std::vector<int>> columns;  // N - 2, slot q at [q - 1]
  int Add(int n, float fill) {
    states.push_back(n);
    trans.emplace_back(static_cast<size_t>(n * n), fill);
    columns.emplace_back(static_cast<size_t>(std::max(n - 2, 0)), 0);
    return static_cast<int>(states.size()) - 1;
  }
  float& T(int m, int from, int to) { return trans[m][static_cast<size_t>(from * states[m] + to)]; }
  float T(int m, int from, int to) const { return trans[m][static_cast<size_t>(from * states[m] + to)]; }
  std::vector<SearchModel> View() const {
    std::vector<SearchModel> view;
    for (size_t m = 0; m < states.size(); ++m) view.push_back({states[m], trans[m].data(), columns[m].data()});
    return view;
  }
};

// A lexicon: each entry's spelling and name.
struct TestLexicon {
  std::vector<std::vector<int>> spellings;
  std::vector<int> names;
  std::vector<int> first, spelling;
  SearchWords View() {
    first.assign(1, 0);
    spelling.clear();
    for (const auto& s : spellings) {
      spelling.insert(spelling.end(), s.begin(), s.end());
      first.push_back(static_cast<int>(spelling.size()));
    }
    return {first, spelling, names};
  }
};

// Cells: frames rows of stride floats.
struct TestCells {
  size_t stride = 0;
  int frames = 0;
  std::vector<float> values;
  const float* Row(int t) const { return values.data() + static_cast<size_t>(t) * stride; }
};

// The search over the cells in blocks of block frames (0: one block).
Decision Search(const TestModels& models, TestLexicon& lexicon, const TestCells& cells, double beam, int block,
                std::vector<double>* floors = nullptr, int threads = 1) {
  const std::vector<SearchModel> view = models.View();
  WordSearch search;
  SearchOptions options;
  options.beam = beam;
  options.threads = threads;
  StartSearch(view, lexicon.View(), options, &search);
  if (block <= 0) block = std::max(cells.frames, 1);
  for (int t = 0; t < cells.frames; t += block) AdvanceSearch(cells.Row(t), cells.stride, std::min(block, cells.frames - t), &search);
  Decision d;
  FinishSearch(&search, &d);
  if (floors != nullptr) floors->assign(SearchFloors(search).begin(), SearchFloors(search).end());
  return d;
}

void ExpectSameDecision(const Decision& a, const Decision& b) {
  EXPECT_EQ(a.frames, b.frames);
  ASSERT_EQ(a.words, b.words);
  ASSERT_EQ(a.logScore.size(), b.logScore.size());
  for (size_t w = 0; w < a.logScore.size(); ++w) EXPECT_EQ(Bits(a.logScore[w]), Bits(b.logScore[w])) << "entry " << w;
  EXPECT_EQ(a.ranked, b.ranked);
  EXPECT_EQ(a.distinct, b.distinct);
  EXPECT_EQ(a.word, b.word);
  EXPECT_EQ(a.runnerUp, b.runnerUp);
  EXPECT_EQ(Bits(a.score), Bits(b.score));
  EXPECT_EQ(Bits(a.margin), Bits(b.margin));
}

// ---- What a path is worth, recomputed ----

// The sum in path order of the terms of a path given by its emitting slot of
// every frame: the start, the moves through models passed without a frame,
// each transition and each cell; NONE when one of them takes no part or the
// path is not one the models allow.
double AddTerm(double sum, float term) { return Usable(term) && sum != NONE ? sum + static_cast<double>(term) : NONE; }

double PassWithoutFrames(const TestModels& models, const std::vector<int>& spelling, double sum, int from, int to) {
  for (int p = from; p < to; ++p) sum = AddTerm(sum, models.T(spelling[p], 0, models.states[spelling[p]] - 1));
  return sum;
}

double ScorePath(const TestModels& models, const std::vector<int>& spelling, const TestCells& cells, const SpellingPath& path) {
  const int frames = static_cast<int>(path.position.size());
  if (frames == 0 || path.slot.size() != path.position.size()) return NONE;
  double sum = 0.0;
  int p = 0, s = 0;  // at the entry of the first model
  for (int t = 0; t < frames; ++t) {
    const int np = path.position[t], ns = path.slot[t];
    if (np < p || np >= static_cast<int>(spelling.size())) return NONE;
    const int m = spelling[np];
    if (ns < 1 || ns > models.states[m] - 2) return NONE;
    if (np == p && s != 0) {
      sum = AddTerm(sum, models.T(m, s, ns));
    } else {
      if (s != 0) sum = AddTerm(sum, models.T(spelling[p], s, models.states[spelling[p]] - 1));
      sum = PassWithoutFrames(models, spelling, sum, s != 0 ? p + 1 : p, np);
      sum = AddTerm(sum, models.T(m, 0, ns));
    }
    sum = AddTerm(sum, cells.Row(t)[models.columns[m][ns - 1]]);
    p = np;
    s = ns;
  }
  sum = AddTerm(sum, models.T(spelling[p], s, models.states[spelling[p]] - 1));
  return PassWithoutFrames(models, spelling, sum, p + 1, static_cast<int>(spelling.size()));
}

// ---- A plain Viterbi: word by word, every transition, doubles in path order ----

struct PlainViterbi {
  const TestModels& models;
  const std::vector<int>& spelling;

  // Entries take the exit before them, exits the best of the entry and the
  // emitting slots, at one time.
  void Close(std::vector<std::vector<double>>& score) const {
    for (size_t p = 0; p < spelling.size(); ++p) {
      const int m = spelling[p], exit = models.states[m] - 1;
      if (p > 0 && score[p - 1].back() > score[p][0]) score[p][0] = score[p - 1].back();
      for (int r = 0; r < exit; ++r) {
        const double candidate = score[p][r] + Value(models.T(m, r, exit));
        if (candidate > score[p][exit]) score[p][exit] = candidate;
      }
    }
  }

  double Score(const TestCells& cells) const {
    if (spelling.empty() || cells.frames < 1) return NONE;
    std::vector<std::vector<double>> score, next;
    for (const int m : spelling) score.emplace_back(static_cast<size_t>(models.states[m]), NONE);
    next = score;
    score[0][0] = 0.0;
    Close(score);
    for (int t = 0; t < cells.frames; ++t) {
      for (size_t p = 0; p < spelling.size(); ++p) {
        const int m = spelling[p], exit = models.states[m] - 1;
        std::fill(next[p].begin(), next[p].end(), NONE);
        for (int s = 1; s < exit; ++s) {
          double best = NONE;
          for (int r = 0; r < exit; ++r) {
            const double candidate = score[p][r] + Value(models.T(m, r, s));
            if (candidate > best) best = candidate;
          }
          next[p][s] = best + Value(cells.Row(t)[models.columns[m][s - 1]]);
        }
      }
      Close(next);
      std::swap(score, next);
    }
    return score.back().back();
  }
};

// The ranking of scores as the decision promises it, made plainly.
void ExpectRankedPlainly(const Decision& d, const std::vector<int>& names) {
  std::vector<int> ranked;
  for (int w = 0; w < d.words; ++w)
    if (d.logScore[w] != NONE) ranked.push_back(w);
  std::stable_sort(ranked.begin(), ranked.end(), [&](int a, int b) { return d.logScore[a] > d.logScore[b]; });
  std::vector<int> distinct;
  for (const int w : ranked)
    if (std::none_of(distinct.begin(), distinct.end(), [&](int v) { return names[v] == names[w]; })) distinct.push_back(w);
  EXPECT_EQ(d.ranked, ranked);
  EXPECT_EQ(d.distinct, distinct);
  EXPECT_EQ(d.word, distinct.empty() ? -1 : distinct[0]);
  EXPECT_EQ(d.runnerUp, distinct.size() < 2 ? -1 : distinct[1]);
  if (distinct.size() >= 2) {
    EXPECT_EQ(Bits(d.margin), Bits(d.logScore[distinct[0]] / d.frames - d.logScore[distinct[1]] / d.frames));
  }
}

// Every entry aligned on its own: the search's score, and a path whose terms
// sum to it. Returns how many finish.
int ExpectAlignedAsSearched(const TestModels& models, const TestLexicon& lexicon, const TestCells& cells, const Decision& d,
                            std::span<const double> floors = {}) {
  const std::vector<SearchModel> view = models.View();
  AlignmentScratch scratch;
  SpellingPath path;
  int finished = 0;
  for (size_t w = 0; w < lexicon.spellings.size(); ++w) {
    const double score = AlignSpelling(view, lexicon.spellings[w], cells.values.data(), cells.stride, cells.frames, floors, &scratch, &path);
    EXPECT_EQ(Bits(score), Bits(d.logScore[w])) << "entry " << w;
    if (score == NONE) {
      EXPECT_TRUE(path.position.empty()) << "entry " << w;
      continue;
    }
    ++finished;
    EXPECT_EQ(static_cast<int>(path.position.size()), cells.frames);
    EXPECT_EQ(Bits(ScorePath(models, lexicon.spellings[w], cells, path)), Bits(score)) << "entry " << w;
  }
  return finished;
}

// ---- Random numbers of every kind ----

// A usable value in [low, 0] most of the time; else, at the given rate, one
// that is no path (LOG_ZERO, -inf, NaN, +inf) or the reader's floor.
float RandomValue(std::mt19937& random, float low, double badRate) {
  if (std::uniform_real_distribution<double>(0.0, 1.0)(random) < badRate) {
    switch (random() % 5) {
      case 0: return LOG_ZERO;
      case 1: return -INF;
      case 2: return NaN;
      case 3: return INF;
      default: return LogProb(0.0f);
    }
  }
  return std::uniform_real_distribution<float>(low, 0.0f)(random);
}

int RandomIn(std::mt19937& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

// ---- The decision of decoder.h as the oracle ----

// A model set within the capacities as HmmModel records and a CellRow table,
// and the same numbers as the search reads them: model m's slot q in column
// m * MAX_STATES + q of a row of MODEL_SLOTS x MAX_STATES floats.
struct OldTables {
  std::unique_ptr<HmmModel[]> records;
  std::unique_ptr<CellRow[]> rows;
  TestModels models;
  TestCells cells;
  OldTables(int modelCount, int frames)
      : records(std::make_unique<HmmModel[]>(static_cast<size_t>(modelCount))),
        rows(std::make_unique<CellRow[]>(static_cast<size_t>(std::max(frames, 1)))) {
    cells.stride = MODEL_SLOTS * MAX_STATES;
    cells.frames = frames;
  }
  DecoderTables Tables() const { return {records.get(), static_cast<int>(models.states.size()), rows.get()}; }
  // Copies the models into the records and the rows into the cells.
  void Share() {
    for (size_t m = 0; m < models.states.size(); ++m) {
      HmmModel& h = records[m];
      const int n = models.states[m];
      h.numStates = static_cast<int16_t>(n);
      for (auto& row : h.logTrans)
        for (float& v : row) v = NaN;
      for (int r = 0; r < n && r < MAX_STATES; ++r)
        for (int c = 0; c < n && c < MAX_STATES; ++c) h.logTrans[r][c] = models.T(static_cast<int>(m), r, c);
      for (int q = 1; q < n - 1; ++q) models.columns[m][static_cast<size_t>(q - 1)] = static_cast<int>(m) * MAX_STATES + q;
    }
    const float* first = &rows[0][0][0];
    cells.values.assign(first, first + static_cast<size_t>(std::max(cells.frames, 1)) * cells.stride);
  }
};

struct OldDecision {
  std::unique_ptr<DecoderScratch> scratch = std::make_unique<DecoderScratch>();
  std::unique_ptr<WordDecision> d = std::make_unique<WordDecision>();
};

// The old decision over the lexicon: names "n<k>", start scores laid out as
// the live routine lays them out, one task thread.
void DecideOld(const OldTables& tables, const TestLexicon& lexicon, OldDecision* out) {
  const size_t count = lexicon.spellings.size();
  std::vector<std::array<char, WORD_NAME_SIZE>> names(count);
  std::vector<int> counts(count);
  std::vector<std::array<int, MAX_WORD_MODELS>> spelled(count);
  for (size_t w = 0; w < count; ++w) {
    std::snprintf(names[w].data(), WORD_NAME_SIZE, "n%d", lexicon.names[w]);
    counts[w] = static_cast<int>(lexicon.spellings[w].size());
    for (size_t p = 0; p < lexicon.spellings[w].size(); ++p) spelled[w][p] = lexicon.spellings[w][p];
  }
  const WordSpellings words = {std::span(reinterpret_cast<const char(*)[WORD_NAME_SIZE]>(names.data()), count), counts,
                               std::span(reinterpret_cast<const int(*)[MAX_WORD_MODELS]>(spelled.data()), count)};
  std::vector<WordStartScores> start(count);
  LayOutStartScores(words, tables.records.get(), static_cast<int>(tables.models.states.size()), start);
  DecideWords(tables.Tables(), words, start, tables.cells.frames, 1, out->scratch.get(), out->d.get());
}

void ExpectSameAsOld(const WordDecision& old, const Decision& d) {
  ASSERT_EQ(d.words, old.words);
  EXPECT_EQ(d.frames, old.frames);
  for (int w = 0; w < d.words; ++w) EXPECT_EQ(Bits(d.logScore[w]), Bits(old.logScore[w])) << "entry " << w;
  EXPECT_EQ(d.ranked, std::vector<int>(old.ranked, old.ranked + old.rankedCount));
  EXPECT_EQ(d.distinct, std::vector<int>(old.distinct, old.distinct + old.distinctCount));
  EXPECT_EQ(d.word, old.word);
  EXPECT_EQ(d.runnerUp, old.runnerUp);
  EXPECT_EQ(Bits(d.score), Bits(old.score));
  EXPECT_EQ(Bits(d.margin), Bits(old.margin));
}

// The winner's path as AlignWord traced it.
void ExpectSamePath(const BestPath& old, const SpellingPath& path) {
  ASSERT_EQ(static_cast<int>(path.position.size()), old.frames);
  for (int t = 0; t < old.frames; ++t) {
    EXPECT_EQ(path.position[t], old.position[t]) << "frame " << t;
    EXPECT_EQ(path.slot[t], old.slot[t]) << "frame " << t;
  }
}

// ---- Hand-made words, against the hand and the old decision ----

struct Arc {
  int from, to;
  float logValue;
};
struct HandModel {
  int states;
  std::vector<Arc> arcs;  // every other transition is the reader's floor
};
struct Cell {
  int frame, model, slot;
  float value;
};
constexpr float FAR = -1000.0f;  // cells not given: usable, far worse than any given

struct Step {
  int position, slot;
};
struct HandCase {
  const char* name;
  std::vector<HandModel> models;
  std::vector<int> spelling;
  int frames;
  std::vector<Cell> cells;
  std::vector<float> terms;  // the best path's terms in path order; none: no path finishes
  std::vector<Step> path;
};
void PrintTo(const HandCase& c, std::ostream* out) { *out << c.name; }

double PathSum(const std::vector<float>& terms) {
  if (terms.empty()) return NONE;
  double sum = 0.0;
  for (const float term : terms) sum = sum + static_cast<double>(term);
  return sum;
}

const float L1 = LogProb(1.0f), L06 = LogProb(0.6f), L04 = LogProb(0.4f), L05 = LogProb(0.5f), L02 = LogProb(0.2f), L03 = LogProb(0.3f);
const float L0 = LogProb(0.0f);

const HandModel LOOP = {3, {{0, 1, L1}, {1, 1, L06}, {1, 2, L04}}};
const HandModel SKIP = {5, {{0, 1, L1}, {1, 1, L05}, {1, 2, L03}, {1, 3, L02}, {2, 2, L05}, {2, 3, L05}, {3, 3, L06}, {3, 4, L04}}};
const HandModel EITHER = {4, {{0, 1, L05}, {0, 2, L05}, {1, 1, L05}, {1, 2, L05}, {2, 2, L05}, {2, 3, L05}}};
const HandModel TEE = {2, {{0, 1, L1}}};
// Left to right and nothing else: every other way is no path.
const HandModel STRICT = {5, {{0, 1, L1}, {1, 1, L05}, {1, 2, L05}, {2, 2, L05}, {2, 3, L05}, {3, 3, L05}, {3, 4, L05},
                              {0, 2, -INF}, {0, 3, LOG_ZERO}, {0, 4, NaN}, {1, 3, INF}, {1, 4, -INF}, {2, 1, -INF},
                              {2, 4, LOG_ZERO}, {3, 1, -INF}, {3, 2, -INF}}};
// A way back: from the last emitting slot to the first.
const HandModel BACK = {4, {{0, 1, L1}, {1, 2, L1}, {2, 1, L05}, {2, 3, L05}, {1, 1, -INF}, {2, 2, -INF}, {0, 2, -INF}, {1, 3, -INF}}};

const HandCase HAND_CASES[] = {
    {"self loop over three frames", {LOOP}, {0}, 3, {{0, 0, 1, -2.0f}, {1, 0, 1, -3.0f}, {2, 0, 1, -1.5f}},
     {0.0f, L1, -2.0f, L06, -3.0f, L06, -1.5f, L04}, {{0, 1}, {0, 1}, {0, 1}}},
    {"skip over a bad state", {SKIP}, {0}, 2, {{0, 0, 1, -1.0f}, {0, 0, 2, -50.0f}, {1, 0, 2, -50.0f}, {1, 0, 3, -1.0f}},
     {0.0f, L1, -1.0f, L02, -1.0f, L04}, {{0, 1}, {0, 3}}},
    {"zero transition beats a far cell", {SKIP}, {0}, 1, {{0, 0, 1, -1.0f}}, {0.0f, L1, -1.0f, L0}, {{0, 1}}},
    {"two models joined within a frame", {LOOP, SKIP}, {0, 1}, 2, {{0, 0, 1, -1.0f}, {1, 1, 1, -1.0f}},
     {0.0f, L1, -1.0f, L04, L1, -1.0f, L0}, {{0, 1}, {1, 1}}},
    {"a model passed without a frame", {LOOP, TEE}, {0, 1, 0}, 2, {{0, 0, 1, -1.0f}, {1, 0, 1, -2.0f}},
     {0.0f, L1, -1.0f, L04, L1, L1, -2.0f, L04}, {{0, 1}, {2, 1}}},
    {"first of the spelling passed without a frame", {TEE, LOOP}, {0, 0, 1}, 1, {{0, 1, 1, -2.0f}},
     {0.0f, L1, L1, L1, -2.0f, L04}, {{2, 1}}},
    {"a way back within a model", {BACK}, {0}, 4, {{0, 0, 1, -1.0f}, {1, 0, 2, -1.0f}, {2, 0, 1, -1.0f}, {3, 0, 2, -1.0f}},
     {0.0f, L1, -1.0f, L1, -1.0f, L05, -1.0f, L1, -1.0f, L05}, {{0, 1}, {0, 2}, {0, 1}, {0, 2}}},
    {"LOG_ZERO cell: entered in the other state", {EITHER}, {0}, 2,
     {{0, 0, 1, LOG_ZERO}, {0, 0, 2, -3.0f}, {1, 0, 1, 0.0f}, {1, 0, 2, -1.0f}}, {0.0f, L05, -3.0f, L05, -1.0f, L05}, {{0, 2}, {0, 2}}},
    {"NaN cell never wins", {EITHER}, {0}, 2, {{0, 0, 1, NaN}, {0, 0, 2, -3.0f}, {1, 0, 1, 0.0f}, {1, 0, 2, NaN}},
     {0.0f, L05, -3.0f, L0, 0.0f, L0}, {{0, 2}, {0, 1}}},
    {"+inf cell is no path either", {EITHER}, {0}, 1, {{0, 0, 1, INF}, {0, 0, 2, -3.0f}}, {0.0f, L05, -3.0f, L05}, {{0, 2}}},
    {"equal paths: the lower slot is kept", {EITHER}, {0}, 2, {{0, 0, 1, -1.0f}, {0, 0, 2, -1.0f}, {1, 0, 2, -1.0f}},
     {0.0f, L05, -1.0f, L05, -1.0f, L05}, {{0, 1}, {0, 2}}},
    {"a frame no state can emit", {EITHER}, {0}, 2, {{0, 0, 1, -1.0f}, {0, 0, 2, -1.0f}, {1, 0, 1, NaN}, {1, 0, 2, LOG_ZERO}}, {}, {}},
    {"too short for the strict model", {STRICT}, {0}, 2, {{0, 0, 1, -1.0f}, {1, 0, 2, -1.0f}}, {}, {}},
    {"just long enough for the strict model", {STRICT}, {0}, 3, {{0, 0, 1, -1.0f}, {1, 0, 2, -1.0f}, {2, 0, 3, -1.0f}},
     {0.0f, L1, -1.0f, L05, -1.0f, L05, -1.0f, L05}, {{0, 1}, {0, 2}, {0, 3}}},
    {"no frames", {LOOP}, {0}, 0, {}, {}, {}},
    {"only a model passed without frames", {TEE}, {0}, 1, {}, {}, {}},
    {"no models", {LOOP}, {}, 1, {{0, 0, 1, -1.0f}}, {}, {}},
    {"a model index that is not there", {LOOP}, {0, 1}, 2, {{0, 0, 1, -1.0f}}, {}, {}},
    {"a negative model index", {LOOP}, {-1}, 1, {{0, 0, 1, -1.0f}}, {}, {}},
    {"a model of one state", {{1, {}}}, {0}, 1, {}, {}, {}},
};

class HandWordTest : public testing::TestWithParam<HandCase> {};

INSTANTIATE_TEST_SUITE_P(HandMade, HandWordTest, testing::ValuesIn(HAND_CASES), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST_P(HandWordTest, SearchedAndAlignedAsWorkedOutByHandAndAsTheOldDecision) {
  const HandCase& c = GetParam();
  OldTables old(static_cast<int>(c.models.size()), c.frames);
  for (const HandModel& h : c.models) {
    const int m = old.models.Add(h.states, L0);
    for (const Arc& a : h.arcs) old.models.T(m, a.from, a.to) = a.logValue;
  }
  for (int t = 0; t < std::max(c.frames, 1); ++t)
    for (auto& model : old.rows[t])
      for (float& cell : model) cell = FAR;
  for (const Cell& cell : c.cells) old.rows[cell.frame][cell.model][cell.slot] = cell.value;
  old.Share();
  TestLexicon lexicon;
  lexicon.spellings = {c.spelling};
  lexicon.names = {0};

  const double expected = PathSum(c.terms);
  const Decision d = Search(old.models, lexicon, old.cells, 0.0, 0);
  EXPECT_EQ(Bits(d.logScore[0]), Bits(expected)) << d.logScore[0] << " vs " << expected;
  EXPECT_EQ(d.word, expected == NONE ? -1 : 0);
  EXPECT_TRUE(d.path.position.empty());

  AlignmentScratch scratch;
  SpellingPath path;
  EXPECT_EQ(Bits(AlignSpelling(old.models.View(), c.spelling, old.cells.values.data(), old.cells.stride, c.frames, {}, &scratch, &path)),
            Bits(expected));
  ASSERT_EQ(path.position.size(), c.path.size());
  for (size_t t = 0; t < c.path.size(); ++t) {
    EXPECT_EQ(path.position[t], c.path[t].position) << "frame " << t;
    EXPECT_EQ(path.slot[t], c.path[t].slot) << "frame " << t;
  }

  OldDecision oldDecision;
  DecideOld(old, lexicon, &oldDecision);
  ExpectSameAsOld(*oldDecision.d, d);
  ExpectSamePath(oldDecision.d->path, path);
}

// ---- The lexicon: entries that are no word, ties, variants ----

TEST(SearchLexicon, EntriesThatAreNoWordCannotFinishAndTiesRankInEntryOrder) {
  TestModels models;
  for (const HandModel& h : {LOOP, SKIP}) {
    const int m = models.Add(h.states, L0);
    for (const Arc& a : h.arcs) models.T(m, a.from, a.to) = a.logValue;
  }
  models.columns[0] = {0};
  models.columns[1] = {1, 2, 3};
  TestCells cells;
  cells.stride = 4;
  cells.frames = 2;
  cells.values = {-1.0f, -3.0f, FAR, FAR, -1.0f, FAR, FAR, -3.0f};
  // Entries: 0 SKIP; 1 LOOP; 2 a variant of 1 (its score too); 3 LOOP under
  // another name; 4 no models; 5 a negative name; 6 its first is past the spelling.
  const std::vector<int> first = {0, 1, 2, 3, 4, 4, 5, 99};
  const std::vector<int> spelling = {1, 0, 0, 0, 0};
  const std::vector<int> names = {0, 1, 1, 2, 3, -1, 4};
  const std::vector<SearchModel> view = models.View();
  WordSearch search;
  StartSearch(view, {first, spelling, names}, {}, &search);
  AdvanceSearch(cells.values.data(), cells.stride, cells.frames, &search);
  Decision d;
  FinishSearch(&search, &d);
  const double loop = PathSum({0.0f, L1, -1.0f, L06, -1.0f, L04});
  EXPECT_EQ(d.words, 7);
  EXPECT_EQ(d.logScore[0], PathSum({0.0f, L1, -3.0f, L02, -3.0f, L04}));
  for (int w : {1, 2, 3}) EXPECT_EQ(d.logScore[w], loop) << w;
  for (int w : {4, 5, 6}) EXPECT_EQ(d.logScore[w], NONE) << w;
  EXPECT_EQ(d.ranked, (std::vector<int>{1, 2, 3, 0}));
  EXPECT_EQ(d.distinct, (std::vector<int>{1, 3, 0}));
  EXPECT_EQ(d.word, 1);
  EXPECT_EQ(d.runnerUp, 3);
  EXPECT_EQ(d.score, loop / 2);
  EXPECT_EQ(d.margin, 0.0);

  // Finished again, the same; the names' scratch left clean for that.
  Decision again;
  FinishSearch(&search, &again);
  ExpectSameDecision(again, d);
}

TEST(SearchLexicon, NoFramesNoLexiconAndColumnsPastTheRowDecideNoWord) {
  TestModels models;
  const int m = models.Add(3, L0);
  models.T(m, 0, 1) = L1;
  models.T(m, 1, 2) = L1;
  models.columns[0] = {3};
  TestLexicon lexicon;
  lexicon.spellings = {{0}};
  lexicon.names = {0};
  TestCells none;
  none.stride = 4;
  Decision d = Search(models, lexicon, none, 0.0, 0);
  EXPECT_EQ(d.frames, 0);
  EXPECT_EQ(d.logScore, std::vector<double>{NONE});
  EXPECT_EQ(d.word, -1);
  EXPECT_TRUE(d.ranked.empty());

  TestCells narrow;
  narrow.stride = 3;  // column 3 is not in a row
  narrow.frames = 1;
  narrow.values = {0.0f, 0.0f, 0.0f, -1.0f};
  EXPECT_EQ(Search(models, lexicon, narrow, 0.0, 0).word, -1);
  AlignmentScratch scratch;
  SpellingPath path;
  EXPECT_EQ(AlignSpelling(models.View(), lexicon.spellings[0], narrow.values.data(), 3, 1, {}, &scratch, &path), NONE);
  narrow.stride = 4;
  EXPECT_EQ(Search(models, lexicon, narrow, 0.0, 0).logScore[0], PathSum({0.0f, L1, -1.0f, L1}));

  TestLexicon empty;
  d = Search(models, empty, narrow, 0.0, 0);
  EXPECT_EQ(d.words, 0);
  EXPECT_EQ(d.word, -1);
}

// ---- Random model sets within the old capacities ----

TEST(SearchAgainstOldDecision, RandomModelSetsBitForBit) {
  std::mt19937 random(20240611);
  int finished = 0, entries = 0, variantsApart = 0, longRounds = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int modelCount = RandomIn(random, 1, 12);
    const int frames = round % 3 == 0 ? RandomIn(random, 1, 6) : RandomIn(random, 1, 300);
    longRounds += frames > 100;
    const double transBad = round % 2 == 0 ? 0.1 : 0.3;
    const double cellBad = std::array<double, 4>{0.0, 0.001, 0.02, 0.2}[round % 4];
    OldTables old(modelCount, frames);
    for (int m = 0; m < modelCount; ++m) {
      const int n = RandomIn(random, 2, MAX_STATES);
      old.models.Add(n, 0.0f);
      for (float& v : old.models.trans[m]) v = RandomValue(random, -3.0f, transBad);
    }
    for (int t = 0; t < frames; ++t)
      for (auto& model : old.rows[t])
        for (float& cell : model) cell = RandomValue(random, -10.0f, cellBad);
    old.Share();
    TestLexicon lexicon;
    const int words = RandomIn(random, 1, MAX_WORDS);
    const int names = RandomIn(random, 1, words);
    for (int w = 0; w < words; ++w) {
      std::vector<int> spelling(static_cast<size_t>(RandomIn(random, 1, MAX_WORD_MODELS)));
      for (int& m : spelling) m = RandomIn(random, 0, modelCount - 1);
      lexicon.spellings.push_back(spelling);
      lexicon.names.push_back(RandomIn(random, 0, names - 1));
    }

    const Decision d = Search(old.models, lexicon, old.cells, 0.0, 0);
    OldDecision oldDecision;
    DecideOld(old, lexicon, &oldDecision);
    ExpectSameAsOld(*oldDecision.d, d);
    variantsApart += d.distinct.size() < d.ranked.size();

    // Every entry aligned as AlignWord aligns it.
    const std::vector<SearchModel> view = old.models.View();
    AlignmentScratch scratch;
    SpellingPath path;
    std::vector<WordStartScores> start(1);
    for (auto& position : start[0])
      for (float& cell : position) cell = LOG_ZERO;
    start[0][0][0] = 0.0f;
    BestPath oldPath;
    for (int w = 0; w < words; ++w) {
      const std::vector<int>& spelling = lexicon.spellings[w];
      const double score = AlignSpelling(view, spelling, old.cells.values.data(), old.cells.stride, frames, {}, &scratch, &path);
      ASSERT_EQ(Bits(score), Bits(AlignWord(old.Tables(), spelling, start[0], frames, oldDecision.scratch.get(), &oldPath))) << "entry " << w;
      ASSERT_EQ(Bits(score), Bits(d.logScore[w])) << "entry " << w;
      ExpectSamePath(oldPath, path);
      if (score != NONE) {
        EXPECT_EQ(Bits(ScorePath(old.models, spelling, old.cells, path)), Bits(score)) << "entry " << w;
      }
      finished += score != NONE;
      ++entries;
    }
  }
  // Enough of every kind to mean something.
  EXPECT_GT(finished, entries / 5);
  EXPECT_LT(finished, entries * 4 / 5);
  EXPECT_GT(variantsApart, 20);
  EXPECT_GT(longRounds, 50);
}

// ---- Beyond the old capacities ----

// Models of from..to states, mostly left to right with self loops, with
// other ways at random (some usable, some no path of every kind), reading
// columns of a pool smaller than their slots: tied states.
TestModels BigModels(std::mt19937& random, int count, int from, int to, int columns) {
  TestModels models;
  for (int m = 0; m < count; ++m) {
    const int n = m % 10 == 9 ? RandomIn(random, 2, 4) : RandomIn(random, from, to);
    models.Add(n, -INF);
    for (int r = 0; r < n; ++r)
      for (int s = 0; s < n; ++s) {
        float& v = models.T(m, r, s);
        const bool chain = r < n - 1 && s > 0 && (s == r || s == r + 1);
        if (chain || r == n - 1 || s == 0)
          v = RandomValue(random, -2.0f, 0.0);  // into the entry or out of the exit: never read
        else if (random() % 4 == 0)
          v = RandomValue(random, -4.0f, 0.3);
      }
    for (int& c : models.columns[m]) c = RandomIn(random, 0, columns - 1);
  }
  return models;
}

TestCells RandomCells(std::mt19937& random, int columns, int frames, double badRate) {
  TestCells cells;
  cells.stride = static_cast<size_t>(columns);
  cells.frames = frames;
  cells.values.resize(cells.stride * static_cast<size_t>(frames));
  for (float& v : cells.values) v = RandomValue(random, -20.0f, badRate);
  return cells;
}

TestLexicon RandomLexicon(std::mt19937& random, int words, int longest, int models, int names) {
  TestLexicon lexicon;
  for (int w = 0; w < words; ++w) {
    std::vector<int> spelling(static_cast<size_t>(RandomIn(random, 1, longest)));
    for (int& m : spelling) m = RandomIn(random, 0, models - 1);
    lexicon.spellings.push_back(spelling);
    lexicon.names.push_back(RandomIn(random, 0, names - 1));
  }
  return lexicon;
}

// A lexicon at the field's size, 5000 frames: the models' slots read 300 columns.
struct BigCase {
  std::mt19937 random{99};
  TestModels models = BigModels(random, 60, 7, 16, 300);
  TestLexicon lexicon = RandomLexicon(random, 64, 20, 60, 48);
  TestCells cells = RandomCells(random, 300, 5000, 0.002);
};
const BigCase& Big() {
  static const BigCase big;
  return big;
}

TEST(SearchBeyondOldCapacities, EqualsAPlainViterbiBitForBit) {
  BigCase big = Big();
  const Decision d = Search(big.models, big.lexicon, big.cells, 0.0, 0);
  int finished = 0;
  for (size_t w = 0; w < big.lexicon.spellings.size(); ++w) {
    const double plain = PlainViterbi{big.models, big.lexicon.spellings[w]}.Score(big.cells);
    EXPECT_EQ(Bits(d.logScore[w]), Bits(plain)) << "entry " << w << ": " << d.logScore[w] << " vs " << plain;
    finished += plain != NONE;
  }
  EXPECT_GT(finished, 32) << "most entries finish";
  EXPECT_LT(finished, 64) << "some do not";
  ExpectRankedPlainly(d, big.lexicon.names);
  EXPECT_EQ(ExpectAlignedAsSearched(big.models, big.lexicon, big.cells, d), finished);
}

// Choices wider than a byte: a model of 300 states.
TEST(SearchBeyondOldCapacities, AModelOfThreeHundredStates) {
  std::mt19937 random(5);
  TestModels models = BigModels(random, 1, 300, 300, 40);
  TestLexicon lexicon;
  lexicon.spellings = {{0}, {0, 0}};
  lexicon.names = {0, 1};
  const TestCells cells = RandomCells(random, 40, 400, 0.0);
  const Decision d = Search(models, lexicon, cells, 0.0, 0);
  for (size_t w = 0; w < 2; ++w) {
    const double plain = PlainViterbi{models, lexicon.spellings[w]}.Score(cells);
    EXPECT_EQ(Bits(d.logScore[w]), Bits(plain)) << "entry " << w;
    EXPECT_NE(plain, NONE);
  }
  EXPECT_EQ(ExpectAlignedAsSearched(models, lexicon, cells, d), 2);
}

// ---- Blocks ----

TEST(SearchInBlocks, EveryBlockSizeGivesTheSameDecision) {
  BigCase big = Big();
  for (const double beam : {0.0, 200.0}) {
    SCOPED_TRACE("beam " + std::to_string(beam));
    std::vector<double> floors;
    const Decision whole = Search(big.models, big.lexicon, big.cells, beam, 0, &floors);
    EXPECT_EQ(floors.size(), beam > 0 ? 5000u : 0u);
    if (beam > 0) {
      EXPECT_GT(whole.ranked.size(), 4u);
      EXPECT_LT(whole.ranked.size(), 20u) << "the beam drops words";
    }
    for (const int block : {1, 7, 64}) {
      SCOPED_TRACE("blocks of " + std::to_string(block));
      std::vector<double> blockFloors;
      ExpectSameDecision(Search(big.models, big.lexicon, big.cells, beam, block, &blockFloors), whole);
      EXPECT_EQ(blockFloors, floors);
    }
  }
}

// The exhaustive search shares its words among the task threads: the same
// decision on any number of them, in blocks or whole.
TEST(SearchInBlocks, EveryThreadCountGivesTheSameDecision) {
  ScopedKernelAndThreads kept;
  SetTaskThreads(8);
  BigCase big = Big();
  const Decision one = Search(big.models, big.lexicon, big.cells, 0.0, 0);
  for (const int threads : {2, 3, 8, 0})
    for (const int block : {0, 64}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " + std::to_string(block));
      ExpectSameDecision(Search(big.models, big.lexicon, big.cells, 0.0, block, nullptr, threads), one);
    }
}

// A search reused after a longer, wider utterance decides as a new one.
TEST(SearchInBlocks, AReusedSearchDecidesAsANewOne) {
  BigCase big = Big();
  std::mt19937 random(17);
  const TestModels small = BigModels(random, 8, 3, 6, 20);
  TestLexicon lexicon = RandomLexicon(random, 10, 5, 8, 6);
  const TestCells cells = RandomCells(random, 20, 200, 0.001);
  for (const double beam : {0.0, 100.0}) {
    const Decision fresh = Search(small, lexicon, cells, beam, 0);
    ASSERT_GT(fresh.ranked.size(), 2u);
    WordSearch search;
    Decision d;
    const std::vector<SearchModel> bigView = big.models.View();
    StartSearch(bigView, big.lexicon.View(), {beam}, &search);
    AdvanceSearch(big.cells.values.data(), big.cells.stride, 1000, &search);
    FinishSearch(&search, &d);
    const std::vector<SearchModel> view = small.View();
    StartSearch(view, lexicon.View(), {beam}, &search);
    AdvanceSearch(cells.values.data(), cells.stride, cells.frames, &search);
    FinishSearch(&search, &d);
    ExpectSameDecision(d, fresh);
  }
}

// ---- The beam ----

TEST(SearchWithBeam, AHugeBeamDecidesAsTheExhaustiveSearch) {
  BigCase big = Big();
  const Decision exhaustive = Search(big.models, big.lexicon, big.cells, 0.0, 0);
  for (const double beam : {1e30, 1e300, static_cast<double>(INFINITY), -5.0}) {
    SCOPED_TRACE("beam " + std::to_string(beam));
    ExpectSameDecision(Search(big.models, big.lexicon, big.cells, beam, 64), exhaustive);
  }
}

// Three words of one model each: "good" reads -1 every frame, "early" -100
// in the first frame and "late" -100 in the last, -1 otherwise. With a beam
// of 50, early is dropped after the first frame, late's end after the last;
// without a beam, both finish.
TEST(SearchWithBeam, WordsDroppedEarlyOrAtTheEndCannotFinish) {
  TestModels models;
  for (int m = 0; m < 3; ++m) {
    models.Add(3, -INF);
    models.T(m, 0, 1) = L1;
    models.T(m, 1, 1) = L06;
    models.T(m, 1, 2) = L04;
    models.columns[m] = {m};
  }
  TestLexicon lexicon;
  lexicon.spellings = {{0}, {1}, {2}};
  lexicon.names = {0, 1, 2};
  TestCells cells;
  cells.stride = 3;
  cells.frames = 10;
  for (int t = 0; t < cells.frames; ++t)
    cells.values.insert(cells.values.end(), {-1.0f, t == 0 ? -100.0f : -1.0f, t == cells.frames - 1 ? -100.0f : -1.0f});
  const Decision exhaustive = Search(models, lexicon, cells, 0.0, 0);
  ASSERT_EQ(exhaustive.ranked, (std::vector<int>{0, 1, 2}));

  const std::vector<SearchModel> view = models.View();
  WordSearch search;
  StartSearch(view, lexicon.View(), {50.0}, &search);
  std::vector<char> needed;
  NeededColumns(search, &needed);
  EXPECT_EQ(needed, (std::vector<char>{1, 1, 1}));
  AdvanceSearch(cells.Row(0), cells.stride, 1, &search);
  NeededColumns(search, &needed);
  EXPECT_EQ(needed, (std::vector<char>{1, 0, 1}));
  // The rest with early's column unscored.
  std::vector<float> rest(cells.Row(1), cells.Row(cells.frames));
  for (size_t i = 1; i < rest.size(); i += 3) rest[i] = NaN;
  AdvanceSearch(rest.data(), cells.stride, cells.frames - 1, &search);
  Decision d;
  FinishSearch(&search, &d);
  EXPECT_EQ(Bits(d.logScore[0]), Bits(exhaustive.logScore[0]));
  EXPECT_EQ(d.logScore[1], NONE);
  EXPECT_EQ(d.logScore[2], NONE);
  EXPECT_EQ(d.ranked, std::vector<int>{0});
  EXPECT_EQ(d.runnerUp, -1);
  const std::span<const double> floors = SearchFloors(search);
  ASSERT_EQ(floors.size(), 10u);
  EXPECT_EQ(floors[0], PathSum({0.0f, L1, -1.0f}) - 50.0);
  AlignmentScratch scratch;
  SpellingPath path;
  for (int w = 0; w < 3; ++w)
    EXPECT_EQ(Bits(AlignSpelling(view, lexicon.spellings[w], cells.values.data(), cells.stride, cells.frames, floors, &scratch, &path)),
              Bits(d.logScore[w]))
        << "entry " << w;
}

// A beam that drops words and slots, the search fed after each block only
// the columns it asks for (the others NaN): the decision of the search fed
// every column, and each word aligned with the floors scores as searched.
TEST(SearchWithBeam, UnscoredColumnsOfDroppedWordsChangeNothing) {
  std::mt19937 random(23);
  const TestModels models = BigModels(random, 200, 3, 9, 1000);
  TestLexicon lexicon = RandomLexicon(random, 64, 10, 200, 50);
  const TestCells cells = RandomCells(random, 1000, 600, 0.001);
  constexpr double BEAM = 300.0;
  std::vector<double> floors;
  const Decision full = Search(models, lexicon, cells, BEAM, 16, &floors);
  const Decision exhaustive = Search(models, lexicon, cells, 0.0, 0);
  EXPECT_LT(full.ranked.size() * 2, exhaustive.ranked.size()) << "the beam drops many words";
  ASSERT_GE(full.ranked.size(), 2u) << "and keeps some";
  EXPECT_EQ(full.word, exhaustive.word);

  const std::vector<SearchModel> view = models.View();
  for (const int size : {1, 16}) {
    SCOPED_TRACE("blocks of " + std::to_string(size));
    WordSearch search;
    StartSearch(view, lexicon.View(), {BEAM}, &search);
    std::vector<char> needed;
    std::vector<float> block;
    int unscored = 0;
    for (int t = 0; t < cells.frames; t += size) {
      const int frames = std::min(size, cells.frames - t);
      NeededColumns(search, &needed);
      block.assign(cells.Row(t), cells.Row(t) + static_cast<size_t>(frames) * cells.stride);
      for (int f = 0; f < frames; ++f)
        for (size_t c = 0; c < cells.stride; ++c)
          if (c >= needed.size() || needed[c] == 0) {
            block[static_cast<size_t>(f) * cells.stride + c] = std::bit_cast<float>(POISON_BITS);
            ++unscored;
          }
      AdvanceSearch(block.data(), cells.stride, frames, &search);
    }
    EXPECT_GT(unscored, cells.frames * 500) << "half the cells go unscored";
    Decision d;
    FinishSearch(&search, &d);
    ExpectSameDecision(d, full);
  }

  // Aligned with the floors, as searched; without them, as exhaustively searched.
  EXPECT_EQ(ExpectAlignedAsSearched(models, lexicon, cells, full, floors), static_cast<int>(full.ranked.size()));
  for (const int w : full.ranked) EXPECT_GE(exhaustive.logScore[w], full.logScore[w]) << "entry " << w;
  EXPECT_EQ(ExpectAlignedAsSearched(models, lexicon, cells, exhaustive), static_cast<int>(exhaustive.ranked.size()));
}

}  // namespace
