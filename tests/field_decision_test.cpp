// DecideFrames on a small tied set of the kind the field-size benchmarks
// make (bench/field_set.h), against a plain Viterbi written out here over the
// cells of every state (ScoreAllStates): every word's score to the bit, the
// winner, and the winner's path, whose score summed along it is the
// winner's. Short utterances keep the whole cell table; a long one is scored
// and searched in blocks, and its winner traced on cells scored again.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "drivers/utterance.h"
#include "field_set.h"

namespace {

// DecideFrames keeps the whole table up to this many cells, and goes by
// blocks above it (drivers/utterance.cpp).
constexpr size_t KEPT_CELLS = size_t{8} << 20;

// A float as a path reads it: itself, or no path.
double Usable(float x) { return std::isfinite(x) && x > LOG_ZERO ? static_cast<double>(x) : -INFINITY; }

// Every word's best score over frames rows of cells (stride floats a row,
// the column of a state its index): the word's models end to end, each of
// N slots (entry, N - 2 emitting, exit); an emitting slot at time t takes the
// best of the slots 0 .. N - 2 of its model at t - 1 plus the transition,
// plus its cell of frame t - 1; an entry at time t is the previous model's
// exit at t (the first entry: 0 at time 0, no path later); an exit at t the
// best of its model's slots 0 .. N - 2 at t plus the transition.
std::vector<double> PlainViterbi(const RecognitionContext& context, const float* cells, size_t stride, int frames) {
  const ModelSet& set = context.models;
  const Lexicon& lexicon = context.lexicon;
  std::vector<double> best(static_cast<size_t>(WordCountOf(lexicon)), -INFINITY);
  for (int w = 0; w < WordCountOf(lexicon); ++w) {
    const std::vector<int> models(lexicon.spelling.begin() + lexicon.first[static_cast<size_t>(w)],
                                  lexicon.spelling.begin() + lexicon.first[static_cast<size_t>(w) + 1]);
    // slots[k][i]: slot i of the k-th model at the current time.
    std::vector<std::vector<double>> slots;
    for (const int m : models) slots.emplace_back(static_cast<size_t>(set.numStates[static_cast<size_t>(m)]), -INFINITY);
    const auto closeExit = [&](size_t k) {
      const int m = models[k];
      const int n = set.numStates[static_cast<size_t>(m)];
      const float* a = LogTransitionsOf(set, m);
      double exit = -INFINITY;
      for (int i = 0; i < n - 1; ++i) exit = std::max(exit, slots[k][static_cast<size_t>(i)] + Usable(a[i * n + n - 1]));
      slots[k][static_cast<size_t>(n - 1)] = exit;
    };
    for (size_t k = 0; k < models.size(); ++k) {
      slots[k][0] = k == 0 ? 0.0 : slots[k - 1].back();
      closeExit(k);
    }
    for (int t = 1; t <= frames; ++t) {
      const float* row = cells + static_cast<size_t>(t - 1) * stride;
      for (size_t k = 0; k < models.size(); ++k) {
        const int m = models[k];
        const int n = set.numStates[static_cast<size_t>(m)];
        const float* a = LogTransitionsOf(set, m);
        const std::vector<double> before = slots[k];
        for (int j = 1; j < n - 1; ++j) {
          double in = -INFINITY;
          for (int i = 0; i < n - 1; ++i) in = std::max(in, before[static_cast<size_t>(i)] + Usable(a[i * n + j]));
          slots[k][static_cast<size_t>(j)] = in + Usable(row[StateOfSlot(set, m, j)]);
        }
        slots[k][0] = k == 0 ? -INFINITY : slots[k - 1].back();
        closeExit(k);
      }
    }
    best[static_cast<size_t>(w)] = slots.back().back();
  }
  return best;
}

// The score of a path of word w summed along it in path order: the start,
// then each transition, and each frame's cell after the transition into it.
double ScoreAlong(const RecognitionContext& context, int w, const SpellingPath& path, const float* cells, size_t stride) {
  const ModelSet& set = context.models;
  const int* spelling = context.lexicon.spelling.data() + context.lexicon.first[static_cast<size_t>(w)];
  const int positions = context.lexicon.first[static_cast<size_t>(w) + 1] - context.lexicon.first[static_cast<size_t>(w)];
  const auto a = [&](int k, int from, int to) {
    const int m = spelling[k];
    const int n = set.numStates[static_cast<size_t>(m)];
    return Usable(LogTransitionsOf(set, m)[from * n + to]);
  };
  const auto exitOf = [&](int k) { return set.numStates[static_cast<size_t>(spelling[k])] - 1; };
  double score = 0.0;
  int k = 0, s = 0;  // where the path is: slot s of position k
  for (size_t t = 0; t < path.slot.size(); ++t) {
    const int k1 = path.position[t], s1 = path.slot[t];
    if (k1 < k || (k1 == k && s1 < s)) return NAN;  // not left to right
    while (k < k1) {  // out of model k, through the entries and exits between
      score += a(k, s, exitOf(k));
      ++k;
      s = 0;
    }
    score += a(k, s, s1);
    score += Usable(cells[t * stride + static_cast<size_t>(StateOfSlot(set, spelling[k], s1))]);
    s = s1;
  }
  for (; k < positions; ++k, s = 0) score += a(k, s, exitOf(k));
  return score;
}

struct FieldCase {
  const char* name;
  int frames;     // 0: enough that DecideFrames goes by blocks
  double beam;    // 0: exhaustive; a beam no path falls out of gives the exhaustive decision
  uint32_t seed;
};

void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

class FieldDecisionTest : public ::testing::TestWithParam<FieldCase> {
 protected:
  static void SetUpTestSuite() {
    FieldShape shape;
    shape.phones = 12;
    shape.tied = 11;
    shape.models = 300;
    shape.words = 40;
    shape.mixes = 2;
    shape.seed = 7;
    plan = new FieldPlan(MakeFieldPlan(shape));
    context = new RecognitionContext;
    MakeFieldContext(*plan, context);
  }
  static void TearDownTestSuite() {
    delete context;
    delete plan;
  }
  static FieldPlan* plan;
  static RecognitionContext* context;
};
FieldPlan* FieldDecisionTest::plan = nullptr;
RecognitionContext* FieldDecisionTest::context = nullptr;

TEST_P(FieldDecisionTest, DecisionIsThePlainViterbis) {
  const FieldCase& c = GetParam();
  const size_t states = static_cast<size_t>(StateCountOf(context->models));
  // Shared states pooled: fewer states than the models' slots.
  ASSERT_LT(states, 3 * static_cast<size_t>(ModelCountOf(context->models)));
  const int frames = c.frames > 0 ? c.frames : static_cast<int>(KEPT_CELLS / states + 1);
  const int said = static_cast<int>(c.seed % static_cast<uint32_t>(WordCountOf(context->lexicon)));
  const std::vector<float> rows = FieldUtterance(*plan, said, frames, FieldSpeaker{}, c.seed);

  UtteranceScratch all;
  TakeFeatureRows(rows.data(), frames, &all);
  ASSERT_EQ(ScoreAllStates(context->models, frames, 1, &all), "");
  const std::vector<double> expected = PlainViterbi(*context, all.cells.data(), states, frames);

  UtteranceScratch scratch;
  TakeFeatureRows(rows.data(), frames, &scratch);
  std::string mismatch;
  const Decision d = DecideFrames(*context, context->lexicon, frames, DecisionOptions{c.beam, 1}, &scratch, &mismatch);
  EXPECT_EQ(mismatch, "");
  // The path went by blocks (its winner traced on cells of its own) exactly
  // when the table is too large to keep or a beam is given.
  EXPECT_EQ(!scratch.winnerCells.empty(), c.beam > 0.0 || static_cast<size_t>(frames) * states > KEPT_CELLS);

  ASSERT_EQ(d.frames, frames);
  ASSERT_EQ(d.logScore.size(), expected.size());
  int finishing = 0;
  for (size_t w = 0; w < expected.size(); ++w) {
    EXPECT_EQ(std::bit_cast<uint64_t>(d.logScore[w]), std::bit_cast<uint64_t>(expected[w]))
        << "word " << w << ": " << d.logScore[w] << " against " << expected[w];
    finishing += std::isfinite(expected[w]) ? 1 : 0;
  }
  ASSERT_GT(finishing, 1);
  int winner = 0;
  for (size_t w = 1; w < expected.size(); ++w)
    if (expected[w] > expected[static_cast<size_t>(winner)]) winner = static_cast<int>(w);
  EXPECT_EQ(d.word, winner);
  // The set decides the word it was drawn from on these draws.
  EXPECT_EQ(d.word, said);

  ASSERT_EQ(d.path.slot.size(), static_cast<size_t>(frames));
  ASSERT_EQ(d.path.position.size(), static_cast<size_t>(frames));
  const double along = ScoreAlong(*context, d.word, d.path, all.cells.data(), states);
  EXPECT_EQ(std::bit_cast<uint64_t>(along), std::bit_cast<uint64_t>(d.logScore[static_cast<size_t>(d.word)]))
      << along << " along the path against " << d.logScore[static_cast<size_t>(d.word)];
}

INSTANTIATE_TEST_SUITE_P(Utterances, FieldDecisionTest,
                         ::testing::Values(FieldCase{"Short", 300, 0.0, 3}, FieldCase{"ShortWideBeam", 300, 1e9, 5},
                                           FieldCase{"LongInBlocks", 0, 0.0, 11}, FieldCase{"LongWideBeam", 0, 1e9, 13}),
                         [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

}  // namespace
