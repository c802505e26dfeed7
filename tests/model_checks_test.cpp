// The checks of a model's values: each kind of value no trainer writes is
// found, with its message naming the place and the values; what a trainer
// writes (rounded probabilities, constants of its own arithmetic) passes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "models/model_checks.h"

namespace {

// A model of two emitting states, two mixtures in the first, one in the
// second, every value as a trainer writes it.
HmmDefinition GoodModel() {
  HmmDefinition hmm = EmptyDefinition("m", 4, 2);
  hmm.state[1].numMixes = 2;
  hmm.state[1].weight = {0.25f, 0.75f};
  hmm.state[2].numMixes = 1;
  hmm.state[2].weight = {1.0f, 0.0f};
  for (int q = 1; q <= 2; ++q)
    for (GaussianParams& g : hmm.state[static_cast<size_t>(q)].mix) {
      for (int k = 0; k < VEC_SIZE; ++k) {
        g.mean[k] = 0.1f * static_cast<float>(k);
        g.var[k] = 0.5f + 0.01f * static_cast<float>(k);
      }
      g.gconst = ComputeGconst(g.var);
    }
  hmm.trans = {{0, 1, 0, 0}, {0, 0.6f, 0.4f, 0}, {0, 0, 0.7f, 0.3f}, {0, 0, 0, 0}};
  return hmm;
}

struct CheckCase {
  const char* what;
  std::function<void(HmmDefinition*)> change;
  std::vector<ModelCheck> expected;
};

std::vector<CheckCase> Cases() {
  const std::string within = ", not 1 (within 0.001)";
  return {
      {"values as a trainer writes them", [](HmmDefinition*) {}, {}},
      {"weights of six significant digits in a state of 3 mixtures",
       [](HmmDefinition* h) {
         h->state[1].numMixes = 2;
         h->state[1].weight = {0.333333f, 0.666667f};
       },
       {}},
      {"weights of 3e38", [](HmmDefinition* h) { h->state[1].weight = {3e38f, 3e38f}; },
       {{true, "m.def line 12: model \"m\" state 2: its mixture weights sum to 6.00000001e+38" + within}}},
      {"all-zero weights", [](HmmDefinition* h) { h->state[2].weight = {0.0f, 0.0f}; },
       {{true, "m.def line 20: model \"m\" state 3: its mixture weights sum to 0" + within}}},
      {"a negative weight", [](HmmDefinition* h) { h->state[1].weight = {-0.5f, 1.5f}; },
       {{true, "m.def line 13: model \"m\" state 2 mixture 1: weight -0.5 is negative: a mixture weight is a probability"}}},
      {"rows times 1e30",
       [](HmmDefinition* h) {
         for (float& p : h->trans[1]) p *= 1e30f;
       },
       {{true, "m.def line 31: model \"m\" <TRANSP> row 2 (state 2) sums to 1.00000005e+30" + within}}},
      {"an all-zero entry row", [](HmmDefinition* h) { h->trans[0][1] = 0.0f; },
       {{true, "m.def line 30: model \"m\" <TRANSP> row 1 (the entry state) sums to 0" + within}}},
      {"a row summing to 1.0015", [](HmmDefinition* h) { h->trans[2][3] = 0.3015f; },
       {{true, "m.def line 32: model \"m\" <TRANSP> row 3 (state 3) sums to 1.00149998" + within}}},
      {"a negative transition that keeps the sum", [](HmmDefinition* h) { h->trans[2] = {0, 0, 1.5f, -0.5f}; },
       {{true, "m.def line 32: model \"m\" <TRANSP> row 3 (state 3): value 4 is -0.5: a transition probability is not "
               "negative"}}},
      {"a variance of 1e-40",
       [](HmmDefinition* h) {
         h->state[2].mix[0].var[4] = 1e-40f;
         h->state[2].mix[0].gconst = -160.0f;  // no constant to compare with: one message
       },
       {{true, "m.def line 23: model \"m\" state 3 mixture 1 <VARIANCE> value 5 is 1e-40: its inverse is not a finite "
               "float, so the mixture could never score"}}},
      {"a variance of 0", [](HmmDefinition* h) { h->state[1].mix[1].var[0] = 0.0f; },
       {{true, "m.def line 16: model \"m\" state 2 mixture 2 <VARIANCE> value 1 is 0: a variance must be above 0"}}},
      {"a constant of -160",
       [](HmmDefinition* h) {
         h->state[1].mix[0].gconst = -160.0f;
         h->state[1].mix[1].gconst = -160.0f;
       },
       {{false, "m.def line 14: model \"m\" state 2 mixture 1: <GCONST> -160 differs from 39 ln 2pi + the sum of ln "
                "variance, 56.6740189, by 216.674019 (more than 0.01)"},
        {false, "m.def line 17: model \"m\" state 2 mixture 2: <GCONST> -160 differs from 39 ln 2pi + the sum of ln "
                "variance, 56.6740189, by 216.674019 (more than 0.01)"}}},
      {"a constant off by 0.005, within the tolerance", [](HmmDefinition* h) { h->state[2].mix[0].gconst += 0.005f; },
       {}},
  };
}

// Places as a reader of the file m.def gives them: state 2 from line 12,
// its mixtures from 13, state 3 from 20, the rows from 30.
DefinitionSource Places() {
  DefinitionSource source;
  source.state = {{}, {"", 12}, {"", 20}, {}};
  source.mixture.resize(4);
  source.mixture[1] = {{1, {"", 13}, {"", 13}, {"", 14}}, {2, {"", 15}, {"", 16}, {"", 17}}};
  source.mixture[2] = {{1, {"", 21}, {"", 23}, {"", 24}}};
  source.row = {{"", 30}, {"", 31}, {"", 32}, {"", 33}};
  return source;
}

TEST(CheckModelValues, FindsEachValueNoTrainerWritesAndNamesItsPlace) {
  for (const CheckCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    HmmDefinition hmm = GoodModel();
    c.change(&hmm);
    const std::vector<ModelCheck> found = CheckModelValues(hmm, "m.def", Places());
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].refused, c.expected[i].refused);
      EXPECT_EQ(found[i].message, c.expected[i].message);
    }
  }
}

TEST(CheckModelValues, WithoutPlacesNamesTheDefinitionAndSkipsRowsNotGiven) {
  HmmDefinition hmm = GoodModel();
  hmm.state[1].weight = {0.0f, 0.0f};
  hmm.trans.assign(4, std::vector<float>(4, 0.0f));  // a definition without <TRANSP>
  DefinitionSource source;
  source.transitions = false;
  std::vector<ModelCheck> found = CheckModelValues(hmm, "wd\\HMM_model\\m", source);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, "wd\\HMM_model\\m: model \"m\" state 2: its mixture weights sum to 0, not 1 (within 0.001)");
  // With transitions said to be given, the entry row and both emitting rows are refused.
  found = CheckModelValues(hmm, "wd\\HMM_model\\m");
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[3].message, "wd\\HMM_model\\m: model \"m\" <TRANSP> row 3 (state 3) sums to 0, not 1 (within 0.001)");
  // A place in another file (a macro) names that file.
  source.state = {{}, {"macros", 7}};
  found = CheckModelValues(hmm, "wd\\HMM_model\\m", source);
  EXPECT_EQ(found[0].message.rfind("macros line 7: model \"m\" state 2:", 0), 0u) << found[0].message;
}

}  // namespace
