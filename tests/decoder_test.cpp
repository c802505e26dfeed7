// The reference word decision over the records (tests/support), which the
// search is checked against: on small hand-made models, best path and score
// known by hand, then every path of small random words enumerated and
// compared with it bit for bit; and the live routine's start scores.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/tasks.h"
#include "decoder/decoder.h"
#include "support/record_decision.h"
#include "models/models.h"
#include "support/test_support.h"

namespace {

// Frames of the cell table the tests write.
constexpr int TEST_FRAMES = 12;
constexpr int TEST_MODELS = 12;

// ln of a transition probability as the definition reader stores it: a
// probability that is not above 0 becomes TRANSITION_FLOOR first.
float LogProb(float p) {
  if (!(p > 0.0f)) p = TRANSITION_FLOOR;
  return static_cast<float>(std::log(static_cast<double>(p)));
}

// A model for the tests: its state count and transition probabilities (every
// other transition 0, so floored as the reader floors it), or log values given
// directly where a test needs LOG_ZERO or worse.
struct Transition {
  int from, to;
  float probability;
};
struct LogTransition {
  int from, to;
  float logValue;
};
struct TestModel {
  int states;
  std::vector<Transition> transitions;
  std::vector<LogTransition> logValues = {};
};

// A cell of the table: frame, model, slot, value. Cells not given are -1000
// (usable, but far worse than any given one).
struct Cell {
  int frame, model, slot;
  float value;
};
constexpr float FAR = -1000.0f;

struct Step {
  int position, slot;
};

// The path's terms, in path order; the expected score is their sum in that
// order, in double, as the decoder adds them.
double PathSum(const std::vector<float>& terms) {
  double sum = 0.0;
  for (float term : terms) sum = sum + static_cast<double>(term);
  return sum;
}

// The tests' models and cell table, the tables the decoder is given.
class DecoderTest : public testing::Test {
 protected:
  DecoderTest() : records_(std::make_unique<HmmModel[]>(TEST_MODELS)), cells_(std::make_unique<CellRow[]>(MAX_FRAMES)) {}
  DecoderTables Tables() const { return {records_.get(), modelCount_, cells_.get()}; }
  HmmModel* Models() const { return records_.get(); }
  CellRow* Cells() const { return cells_.get(); }
  void SetModels(const std::vector<TestModel>& models) {
    modelCount_ = static_cast<int>(models.size());
    for (size_t m = 0; m < models.size(); ++m) {
      HmmModel& h = records_[m];
      h.numStates = static_cast<int16_t>(models[m].states);
      for (int i = 0; i < MAX_STATES; ++i)
        for (int j = 0; j < MAX_STATES; ++j) h.logTrans[i][j] = LogProb(0.0f);
      for (const Transition& t : models[m].transitions) h.logTrans[t.from][t.to] = LogProb(t.probability);
      for (const LogTransition& t : models[m].logValues) h.logTrans[t.from][t.to] = t.logValue;
    }
  }
  void SetCells(const std::vector<Cell>& cells) {
    for (int t = 0; t < TEST_FRAMES; ++t)
      for (auto& model : cells_[t])
        for (float& cell : model) cell = FAR;
    for (const Cell& c : cells) cells_[c.frame][c.model][c.slot] = c.value;
  }
  // The live routine's layout for one word: 0.0 in slot 0 of the first model.
  static void LayOut(WordStartScores& start) {
    for (auto& position : start)
      for (float& cell : position) cell = LOG_ZERO;
    start[0][0] = 0.0f;
  }

  std::unique_ptr<HmmModel[]> records_;
  int modelCount_ = 0;
  std::unique_ptr<CellRow[]> cells_;
  DecoderScratch scratch_;
  BestPath path_;
};

// ---- Hand-made words with their best path ----

// One emitting state (3 states): in at once, stays with 0.6, leaves with 0.4.
const TestModel LOOP = {3, {{0, 1, 1.0f}, {1, 1, 0.6f}, {1, 2, 0.4f}}};
// Three emitting states, left to right with a skip from 1 over 2 to 3.
const TestModel SKIP = {5, {{0, 1, 1.0f}, {1, 1, 0.5f}, {1, 2, 0.3f}, {1, 3, 0.2f}, {2, 2, 0.5f}, {2, 3, 0.5f}, {3, 3, 0.6f}, {3, 4, 0.4f}}};
// One emitting state whose only way out has probability 0.
const TestModel STUCK = {3, {{0, 1, 1.0f}, {1, 1, 1.0f}}};
// Two emitting states, entered in either; each may stay, go on or leave.
const TestModel EITHER = {4, {{0, 1, 0.5f}, {0, 2, 0.5f}, {1, 1, 0.5f}, {1, 2, 0.5f}, {2, 2, 0.5f}, {2, 3, 0.5f}}};
// Passed without a frame: entry straight to exit.
const TestModel TEE = {2, {{0, 1, 1.0f}}};
// Three emitting states strictly in order: every other move is impossible.
const TestModel STRICT = {5, {{0, 1, 1.0f}, {1, 1, 0.5f}, {1, 2, 0.5f}, {2, 2, 0.5f}, {2, 3, 0.5f}, {3, 3, 0.5f}, {3, 4, 0.5f}},
                          {{0, 2, LOG_ZERO}, {0, 3, LOG_ZERO}, {0, 4, LOG_ZERO}, {1, 3, LOG_ZERO}, {1, 4, LOG_ZERO}, {2, 1, LOG_ZERO},
                           {2, 4, LOG_ZERO}, {3, 1, LOG_ZERO}, {3, 2, LOG_ZERO}}};

struct WordCase {
  const char* name;
  std::vector<TestModel> models;
  std::vector<int> spelling;
  int frames;
  std::vector<Cell> cells;
  double score;             // -inf: no path finishes
  std::vector<Step> path;   // the best path's slot of every frame
};

void PrintTo(const WordCase& c, std::ostream* out) { *out << c.name; }

const float L1 = LogProb(1.0f), L06 = LogProb(0.6f), L04 = LogProb(0.4f), L05 = LogProb(0.5f), L02 = LogProb(0.2f);
const float L0 = LogProb(0.0f);  // the reader's floor: ln of the float 1e-30
const float NaN = std::nanf("");
const float INF = INFINITY;
const double NONE = -INFINITY;

const WordCase WORD_CASES[] = {
    {"one emitting state one frame", {LOOP}, {0}, 1, {{0, 0, 1, -2.0f}},
     PathSum({0.0f, L1, -2.0f, L04}), {{0, 1}}},
    {"self loop over three frames", {LOOP}, {0}, 3, {{0, 0, 1, -2.0f}, {1, 0, 1, -3.0f}, {2, 0, 1, -1.5f}},
     PathSum({0.0f, L1, -2.0f, L06, -3.0f, L06, -1.5f, L04}), {{0, 1}, {0, 1}, {0, 1}}},
    {"skip over a bad state", {SKIP}, {0}, 2, {{0, 0, 1, -1.0f}, {0, 0, 2, -50.0f}, {1, 0, 2, -50.0f}, {1, 0, 3, -1.0f}},
     PathSum({0.0f, L1, -1.0f, L02, -1.0f, L04}), {{0, 1}, {0, 3}}},
    {"zero transition is the only way out", {STUCK}, {0}, 2, {{0, 0, 1, -1.0f}, {1, 0, 1, -1.0f}},
     PathSum({0.0f, L1, -1.0f, L1, -1.0f, L0}), {{0, 1}, {0, 1}}},
    {"zero transition beats a far cell", {SKIP}, {0}, 1, {{0, 0, 1, -1.0f}},
     PathSum({0.0f, L1, -1.0f, L0}), {{0, 1}}},
    {"two models joined within a frame", {LOOP, SKIP}, {0, 1}, 2, {{0, 0, 1, -1.0f}, {1, 1, 1, -1.0f}},
     PathSum({0.0f, L1, -1.0f, L04, L1, -1.0f, L0}), {{0, 1}, {1, 1}}},
    {"a model passed without a frame", {LOOP, TEE}, {0, 1, 0}, 2, {{0, 0, 1, -1.0f}, {1, 0, 1, -2.0f}},
     PathSum({0.0f, L1, -1.0f, L04, L1, L1, -2.0f, L04}), {{0, 1}, {2, 1}}},
    {"word of eight models, one frame each", {LOOP}, {0, 0, 0, 0, 0, 0, 0, 0}, 8,
     {{0, 0, 1, -1.0f}, {1, 0, 1, -1.0f}, {2, 0, 1, -1.0f}, {3, 0, 1, -1.0f},
      {4, 0, 1, -1.0f}, {5, 0, 1, -1.0f}, {6, 0, 1, -1.0f}, {7, 0, 1, -1.0f}},
     PathSum({0.0f, L1, -1.0f, L04, L1, -1.0f, L04, L1, -1.0f, L04, L1, -1.0f, L04,
              L1, -1.0f, L04, L1, -1.0f, L04, L1, -1.0f, L04, L1, -1.0f, L04}),
     {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}},
    {"word of one model among others", {SKIP, LOOP}, {1}, 1, {{0, 1, 1, -4.0f}, {0, 0, 1, 0.0f}},
     PathSum({0.0f, L1, -4.0f, L04}), {{0, 1}}},
    {"LOG_ZERO cell: entered in the other state", {EITHER}, {0}, 2,
     {{0, 0, 1, LOG_ZERO}, {0, 0, 2, -3.0f}, {1, 0, 1, 0.0f}, {1, 0, 2, -1.0f}},
     PathSum({0.0f, L05, -3.0f, L05, -1.0f, L05}), {{0, 2}, {0, 2}}},
    {"-inf cell: entered in the other state", {EITHER}, {0}, 2,
     {{0, 0, 1, -INF}, {0, 0, 2, -3.0f}, {1, 0, 1, 0.0f}, {1, 0, 2, -1.0f}},
     PathSum({0.0f, L05, -3.0f, L05, -1.0f, L05}), {{0, 2}, {0, 2}}},
    {"NaN cell never wins", {EITHER}, {0}, 2,
     {{0, 0, 1, NaN}, {0, 0, 2, -3.0f}, {1, 0, 1, 0.0f}, {1, 0, 2, NaN}},
     PathSum({0.0f, L05, -3.0f, L0, 0.0f, L0}), {{0, 2}, {0, 1}}},
    {"+inf cell is no path either", {EITHER}, {0}, 1, {{0, 0, 1, INF}, {0, 0, 2, -3.0f}},
     PathSum({0.0f, L05, -3.0f, L05}), {{0, 2}}},
    {"cell just above LOG_ZERO takes part", {LOOP}, {0}, 1, {{0, 0, 1, -9.9e29f}},
     PathSum({0.0f, L1, -9.9e29f, L04}), {{0, 1}}},
    {"equal paths: the lower slot is kept", {EITHER}, {0}, 2, {{0, 0, 1, -1.0f}, {0, 0, 2, -1.0f}, {1, 0, 2, -1.0f}},
     PathSum({0.0f, L05, -1.0f, L05, -1.0f, L05}), {{0, 1}, {0, 2}}},
    {"a frame no state can emit", {EITHER}, {0}, 2, {{0, 0, 1, -1.0f}, {0, 0, 2, -1.0f}, {1, 0, 1, NaN}, {1, 0, 2, LOG_ZERO}},
     NONE, {}},
    {"too short for the strict model", {STRICT}, {0}, 2, {{0, 0, 1, -1.0f}, {1, 0, 2, -1.0f}}, NONE, {}},
    {"just long enough for the strict model", {STRICT}, {0}, 3, {{0, 0, 1, -1.0f}, {1, 0, 2, -1.0f}, {2, 0, 3, -1.0f}},
     PathSum({0.0f, L1, -1.0f, L05, -1.0f, L05, -1.0f, L05}), {{0, 1}, {0, 2}, {0, 3}}},
    {"no frames", {LOOP}, {0}, 0, {}, NONE, {}},
    {"only a model passed without frames", {TEE}, {0}, 1, {}, NONE, {}},
    {"no models", {LOOP}, {}, 1, {{0, 0, 1, -1.0f}}, NONE, {}},
    {"a model index that is not loaded", {LOOP}, {0, 1}, 2, {{0, 0, 1, -1.0f}}, NONE, {}},
    {"a negative model index", {LOOP}, {-1}, 1, {{0, 0, 1, -1.0f}}, NONE, {}},
    {"a model of one state", {{1, {}}}, {0}, 1, {}, NONE, {}},
    {"more frames than the table holds", {LOOP}, {0}, MAX_FRAMES + 1, {}, NONE, {}},
};

class DecodeWordTest : public DecoderTest, public testing::WithParamInterface<WordCase> {};

INSTANTIATE_TEST_SUITE_P(HandMade, DecodeWordTest, testing::ValuesIn(WORD_CASES), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST_P(DecodeWordTest, BestPathAndScoreAsWorkedOutByHand) {
  const WordCase& c = GetParam();
  SetModels(c.models);
  SetCells(c.cells);
  WordStartScores start;
  LayOut(start);
  const double score = DecodeWord(Tables(), c.spelling, start, c.frames);
  EXPECT_EQ(std::bit_cast<uint64_t>(score), std::bit_cast<uint64_t>(c.score)) << score << " vs " << c.score;

  std::memset(path_.position, 0x7f, sizeof path_.position);
  std::memset(path_.slot, 0x7f, sizeof path_.slot);
  EXPECT_EQ(std::bit_cast<uint64_t>(AlignWord(Tables(), c.spelling, start, c.frames, &scratch_, &path_)),
            std::bit_cast<uint64_t>(c.score));
  ASSERT_EQ(path_.frames, static_cast<int>(c.path.size()));
  for (size_t t = 0; t < c.path.size(); ++t) {
    EXPECT_EQ(path_.position[t], c.path[t].position) << "frame " << t;
    EXPECT_EQ(path_.slot[t], c.path[t].slot) << "frame " << t;
  }
}

TEST(DecoderConstants, ZeroTransitionIsLnOfTheFloatFloor) {
  EXPECT_EQ(FloatBits(L0), FloatBits(-69.07755f));
  EXPECT_EQ(L0, static_cast<float>(std::log(static_cast<double>(1e-30f))));
}

// ---- Start scores other than the layout ----

TEST_F(DecoderTest, StartScoresAreTheScoresBeforeTheFirstFrame) {
  // LOOP that cannot be passed without a frame.
  TestModel once = LOOP;
  once.logValues = {{0, 2, LOG_ZERO}};
  SetModels({once, once});
  SetCells({{0, 0, 1, -1.0f}, {0, 1, 1, -2.0f}});
  WordStartScores start;
  LayOut(start);
  start[0][0] = -0.5f;
  const std::vector<int> two = {0, 1};
  // Only the first model's entry holds a score: both models must emit.
  EXPECT_EQ(DecodeWord(Tables(), two, start, 1), NONE);
  EXPECT_EQ(DecodeWord(Tables(), two, start, 2), PathSum({-0.5f, L1, -1.0f, L04, L1, FAR, L04}));
  // A start score in the second model's entry lets the first be left out.
  start[1][0] = -4.0f;
  EXPECT_EQ(DecodeWord(Tables(), two, start, 1), PathSum({-4.0f, L1, -2.0f, L04}));
  AlignWord(Tables(), two, start, 1, &scratch_, &path_);
  ASSERT_EQ(path_.frames, 1);
  EXPECT_EQ(path_.position[0], 1);
  // Start scores that take no part: NaN, -inf, +inf, LOG_ZERO.
  for (float none : {NaN, -INF, INF, LOG_ZERO}) {
    start[0][0] = none;
    start[1][0] = none;
    EXPECT_EQ(DecodeWord(Tables(), two, start, 1), NONE) << none;
    EXPECT_EQ(DecodeWord(Tables(), two, start, 2), NONE) << none;
  }
}

TEST_F(DecoderTest, TransitionsThatTakeNoPart) {
  for (float none : {NaN, -INF, INF, LOG_ZERO}) {
    TestModel m = LOOP;
    m.logValues = {{1, 2, none}};
    SetModels({m});
    SetCells({{0, 0, 1, -1.0f}});
    WordStartScores start;
    LayOut(start);
    EXPECT_EQ(DecodeWord(Tables(), std::vector<int>{0}, start, 1), NONE) << none;
  }
}

// ---- The utterance: every word, ranked ----

// Names for the words of a test: "w0", "w1", ..., or as given.
struct TestNames {
  char names[MAX_WORDS][WORD_NAME_SIZE] = {};
  explicit TestNames(std::vector<std::string> given = {}) {
    for (int w = 0; w < MAX_WORDS; ++w)
      std::snprintf(names[w], sizeof names[w], "%s", w < static_cast<int>(given.size()) ? given[w].c_str() : ("w" + std::to_string(w)).c_str());
  }
};

TEST_F(DecoderTest, WordsRankedBestFirstTiesInWordOrderFailuresLeftOut) {
  SetModels({LOOP, SKIP, STRICT});
  SetCells({{0, 0, 1, -1.0f}, {1, 0, 1, -1.0f}, {0, 1, 1, -3.0f}, {1, 1, 3, -3.0f}});
  static int counts[6] = {1, 0, 1, 1, 1, 2};
  static int spelled[6][MAX_WORD_MODELS] = {{1}, {}, {0}, {2}, {0}, {0, 7}};
  static WordStartScores start[6];
  for (auto& s : start) LayOut(s);
  const TestNames names;
  WordDecision d;
  for (double& s : d.logScore) s = 12345.0;

  DecideWords(Tables(), {std::span(names.names, 6), counts, spelled}, start, 2, 0, &scratch_, &d);
  // Word 0 (SKIP) is worse than LOOP; words 2 and 4 tie; 1 has no models, 3
  // is too short, 5 names a model that is not loaded.
  EXPECT_EQ(d.words, 6);
  EXPECT_EQ(d.frames, 2);
  ASSERT_EQ(d.rankedCount, 3);
  EXPECT_EQ(d.ranked[0], 2);
  EXPECT_EQ(d.ranked[1], 4);
  EXPECT_EQ(d.ranked[2], 0);
  EXPECT_EQ(d.logScore[2], d.logScore[4]);
  EXPECT_EQ(d.logScore[2], PathSum({0.0f, L1, -1.0f, L06, -1.0f, L04}));
  EXPECT_EQ(d.logScore[0], PathSum({0.0f, L1, -3.0f, L02, -3.0f, L04}));
  for (int w : {1, 3, 5}) EXPECT_EQ(d.logScore[w], NONE) << w;
  for (int w = 6; w < MAX_WORDS; ++w) EXPECT_EQ(d.logScore[w], NONE) << "beyond the words: " << w;
  // Every name differs: the distinct ranking is the ranking, and the decision follows it.
  ASSERT_EQ(d.distinctCount, 3);
  EXPECT_EQ(d.word, 2);
  EXPECT_EQ(d.runnerUp, 4);
  EXPECT_EQ(d.score, d.logScore[2] / 2);
  EXPECT_EQ(d.margin, 0.0);
}

TEST_F(DecoderTest, VariantsOfOneNameAreOneWordAndTheWinnersPathIsTraced) {
  SetModels({LOOP, SKIP});
  SetCells({{0, 0, 1, -1.0f}, {1, 0, 1, -1.0f}, {0, 1, 1, -3.0f}, {1, 1, 3, -3.0f}});
  // "a" twice (LOOP best, then SKIP), then "b" spelled SKIP: the runner-up is
  // b, not a's second variant, although both score the same.
  static int counts[3] = {1, 1, 1};
  static int spelled[3][MAX_WORD_MODELS] = {{0}, {1}, {1}};
  static WordStartScores start[3];
  for (auto& s : start) LayOut(s);
  const TestNames names({"a", "a", "b"});
  WordDecision d;
  DecideWords(Tables(), {std::span(names.names, 3), counts, spelled}, start, 2, 0, &scratch_, &d);
  ASSERT_EQ(d.rankedCount, 3);
  ASSERT_EQ(d.distinctCount, 2);
  EXPECT_EQ(d.distinct[0], 0);
  EXPECT_EQ(d.distinct[1], 2);
  EXPECT_EQ(d.word, 0);
  EXPECT_EQ(d.runnerUp, 2);
  EXPECT_EQ(d.score, PathSum({0.0f, L1, -1.0f, L06, -1.0f, L04}) / 2);
  EXPECT_EQ(d.margin, d.score - PathSum({0.0f, L1, -3.0f, L02, -3.0f, L04}) / 2);
  ASSERT_EQ(d.path.frames, 2);
  EXPECT_EQ(d.path.position[0], 0);
  EXPECT_EQ(d.path.slot[0], 1);
  EXPECT_EQ(d.path.slot[1], 1);
}

TEST_F(DecoderTest, NoWordFinishesNoneIsRanked) {
  SetModels({STRICT});
  SetCells({});
  static int counts[2] = {1, 0};
  static int spelled[2][MAX_WORD_MODELS] = {{0}, {}};
  static WordStartScores start[2];
  for (auto& s : start) LayOut(s);
  const TestNames names;
  for (int frames : {2, 0}) {
    WordDecision d;
    d.rankedCount = 99;
    d.path.frames = 99;
    DecideWords(Tables(), {std::span(names.names, 2), counts, spelled}, start, frames, 0, &scratch_, &d);
    EXPECT_EQ(d.rankedCount, 0) << frames;
    EXPECT_EQ(d.distinctCount, 0);
    EXPECT_EQ(d.word, -1);
    EXPECT_EQ(d.runnerUp, -1);
    EXPECT_EQ(d.path.frames, 0);
  }
}

TEST_F(DecoderTest, CountsOutsideTheSpellingsCapacityAreNoWord) {
  SetModels({LOOP});
  SetCells({{0, 0, 1, -1.0f}});
  static int counts[3] = {-1, MAX_WORD_MODELS + 1, 1};
  static int spelled[3][MAX_WORD_MODELS] = {};
  static WordStartScores start[3];
  for (auto& s : start) LayOut(s);
  const TestNames names;
  WordDecision d;
  DecideWords(Tables(), {std::span(names.names, 3), counts, spelled}, start, 1, 0, &scratch_, &d);
  ASSERT_EQ(d.rankedCount, 1);
  EXPECT_EQ(d.ranked[0], 2);
}

// The live routine's layout: every slot of every spelled model that is loaded
// LOG_ZERO, then 0 in slot 0 of each word's first position; the rest untouched.
TEST_F(DecoderTest, StartScoresLaidOutAsTheLiveRoutineDoes) {
  SetModels({LOOP, SKIP});  // 3 and 5 states
  static int counts[3] = {2, 1, 0};
  static int spelled[3][MAX_WORD_MODELS] = {{1, 0}, {9}, {}};
  static WordStartScores start[3];
  for (auto& word : start)
    for (auto& position : word)
      for (float& cell : position) cell = 7.0f;
  const TestNames names;
  LayOutStartScores({std::span(names.names, 3), counts, spelled}, Models(), modelCount_, start);
  for (int w = 0; w < 3; ++w)
    for (int p = 0; p < MAX_WORD_MODELS; ++p)
      for (int s = 0; s < MAX_STATES; ++s) {
        float expected = 7.0f;
        if (w == 0 && p == 0 && s < 5) expected = LOG_ZERO;
        if (w == 0 && p == 1 && s < 3) expected = LOG_ZERO;
        if (p == 0 && s == 0) expected = 0.0f;  // also for the word naming no loaded model, and the empty word
        EXPECT_EQ(start[w][p][s], expected) << w << " " << p << " " << s;
      }
}

// ---- Every path enumerated ----

// A path: for every frame the position and emitting slot. Its score is the sum
// in path order of the start score, the moves through models passed without
// a frame, each transition and each cell; NONE when any of them takes no part.
struct PathWalk {
  const DecoderTables& tables;
  const std::vector<int>& spelling;
  int frames;
  std::vector<Step> steps;
  double best = NONE;
  std::vector<Step> bestSteps;
};

bool Usable(float x) { return std::isfinite(x) && x > LOG_ZERO; }

double AddTerm(double sum, float term) { return Usable(term) && sum != NONE ? sum + term : NONE; }

const HmmModel& ModelAt(const DecoderTables& tables, const std::vector<int>& spelling, int p) {
  return tables.models[spelling[p]];
}

// From the exit of position from - 1 (or the start) through the models from..to - 1 without frames.
double PassWithoutFrames(const DecoderTables& tables, const std::vector<int>& spelling, double sum, int from, int to) {
  for (int p = from; p < to; ++p) sum = AddTerm(sum, ModelAt(tables, spelling, p).logTrans[0][ModelAt(tables, spelling, p).numStates - 1]);
  return sum;
}

double ScorePath(const DecoderTables& tables, const std::vector<int>& spelling, const std::vector<Step>& steps, int frames) {
  double sum = 0.0;
  int p = 0, s = 0;  // at the entry of the first model
  for (int t = 0; t < frames; ++t) {
    const Step& next = steps[t];
    if (next.position == p && s != 0) {
      sum = AddTerm(sum, ModelAt(tables, spelling, p).logTrans[s][next.slot]);
    } else {
      if (s != 0) sum = AddTerm(sum, ModelAt(tables, spelling, p).logTrans[s][ModelAt(tables, spelling, p).numStates - 1]);
      sum = PassWithoutFrames(tables, spelling, sum, s != 0 ? p + 1 : p, next.position);
      sum = AddTerm(sum, ModelAt(tables, spelling, next.position).logTrans[0][next.slot]);
    }
    sum = AddTerm(sum, tables.cells[t][spelling[next.position]][next.slot]);
    p = next.position;
    s = next.slot;
  }
  sum = AddTerm(sum, ModelAt(tables, spelling, p).logTrans[s][ModelAt(tables, spelling, p).numStates - 1]);
  return PassWithoutFrames(tables, spelling, sum, p + 1, static_cast<int>(spelling.size()));
}

void Enumerate(PathWalk& walk, int t, int position) {
  if (t == walk.frames) {
    double score = ScorePath(walk.tables, walk.spelling, walk.steps, walk.frames);
    if (score > walk.best) {
      walk.best = score;
      walk.bestSteps = walk.steps;
    }
    return;
  }
  for (int p = position; p < static_cast<int>(walk.spelling.size()); ++p) {
    for (int s = 1; s < ModelAt(walk.tables, walk.spelling, p).numStates - 1; ++s) {
      walk.steps[t] = {p, s};
      Enumerate(walk, t + 1, p);
    }
  }
}

float RandomValue(std::mt19937& random, float low) {
  std::uniform_int_distribution<int> kind(0, 19);
  switch (kind(random)) {
    case 0: return LOG_ZERO;
    case 1: return -INF;
    case 2: return NaN;
    case 3: return LogProb(0.0f);
    case 4: return INF;
    default: return std::uniform_real_distribution<float>(low, 0.0f)(random);
  }
}

TEST_F(DecoderTest, ScoreIsTheBestOfEveryPathBitForBit) {
  std::mt19937 random(20240408);
  int finished = 0;
  for (int round = 0; round < 300; ++round) {
    const int models = 1 + static_cast<int>(random() % 4);
    std::vector<TestModel> set;
    for (int m = 0; m < models; ++m) set.push_back({2 + static_cast<int>(random() % 5), {}});
    SetModels(set);
    for (int m = 0; m < models; ++m)
      for (auto& row : Models()[m].logTrans)
        for (float& v : row) v = RandomValue(random, -3.0f);
    const int frames = 1 + static_cast<int>(random() % 4);
    for (int t = 0; t < frames; ++t)
      for (int m = 0; m < models; ++m)
        for (float& v : Cells()[t][m]) v = RandomValue(random, -10.0f);
    std::vector<int> spelling(1 + random() % 3);
    for (int& m : spelling) m = static_cast<int>(random() % static_cast<unsigned>(models));

    const DecoderTables tables = Tables();
    PathWalk walk{tables, spelling, frames, std::vector<Step>(frames), NONE, {}};
    Enumerate(walk, 0, 0);
    WordStartScores start;
    LayOut(start);
    SCOPED_TRACE("round " + std::to_string(round));
    const double score = DecodeWord(tables, spelling, start, frames);
    ASSERT_EQ(std::bit_cast<uint64_t>(score), std::bit_cast<uint64_t>(walk.best)) << score << " vs " << walk.best;
    ASSERT_EQ(std::bit_cast<uint64_t>(AlignWord(tables, spelling, start, frames, &scratch_, &path_)),
              std::bit_cast<uint64_t>(score));
    if (score == NONE) {
      EXPECT_EQ(path_.frames, 0);
      continue;
    }
    ++finished;
    ASSERT_EQ(path_.frames, frames);
    std::vector<Step> aligned(frames);
    for (int t = 0; t < frames; ++t) aligned[t] = {path_.position[t], path_.slot[t]};
    EXPECT_EQ(std::bit_cast<uint64_t>(ScorePath(tables, spelling, aligned, frames)), std::bit_cast<uint64_t>(score))
        << "the aligned path scores the word's score";
  }
  // Enough rounds of both kinds to mean something.
  EXPECT_GT(finished, 100);
  EXPECT_LT(finished, 300);
}

// A full lexicon over random tables, decided on one thread and on several:
// the same score for every word, the same ranking.
TEST_F(DecoderTest, TheDecisionIsTheSameOnEveryNumberOfThreads) {
  std::mt19937 random(7);
  std::vector<TestModel> set;
  for (int m = 0; m < TEST_MODELS; ++m) set.push_back({2 + static_cast<int>(random() % 5), {}});
  SetModels(set);
  for (int m = 0; m < TEST_MODELS; ++m)
    for (auto& row : Models()[m].logTrans)
      for (float& v : row) v = RandomValue(random, -3.0f);
  for (int t = 0; t < TEST_FRAMES; ++t)
    for (int m = 0; m < TEST_MODELS; ++m)
      for (float& v : Cells()[t][m]) v = RandomValue(random, -10.0f);
  int counts[MAX_WORDS];
  int spelled[MAX_WORDS][MAX_WORD_MODELS];
  static WordStartScores start[MAX_WORDS];
  for (int w = 0; w < MAX_WORDS; ++w) {
    counts[w] = static_cast<int>(random() % (MAX_WORD_MODELS + 1));
    for (int& m : spelled[w]) m = static_cast<int>(random() % TEST_MODELS);
    LayOut(start[w]);
  }
  const TestNames names;
  WordDecision one;
  for (int threads : {1, 4, 15}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    WordDecision d;
    {
      const ScopedTaskThreads use(threads);
      DecideWords(Tables(), {names.names, counts, spelled}, start, TEST_FRAMES, 0, &scratch_, &d);
    }
    if (threads == 1) {
      one = d;
      ASSERT_GT(d.rankedCount, 10) << "enough words finish to mean something";
      continue;
    }
    for (int w = 0; w < MAX_WORDS; ++w)
      EXPECT_EQ(std::bit_cast<uint64_t>(d.logScore[w]), std::bit_cast<uint64_t>(one.logScore[w])) << "word " << w;
    EXPECT_EQ(std::vector<int>(d.ranked, d.ranked + d.rankedCount), std::vector<int>(one.ranked, one.ranked + one.rankedCount));
    ASSERT_EQ(d.path.frames, one.path.frames);
    EXPECT_EQ(std::memcmp(d.path.slot, one.path.slot, static_cast<size_t>(d.path.frames)), 0);
  }
}

}  // namespace
