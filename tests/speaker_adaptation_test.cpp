// The speaker adaptation of a set in memory (AdaptSpeakerModels): sets past
// the harness's record capacities (more states and mixtures than a record
// holds), the best variant of a word, the same bits on any number of
// threads, and what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "drivers/context.h"
#include "support/test_support.h"
#include "training/adapt_routine.h"

namespace {

constexpr int WORD_STATES = MAX_STATES + 2;  // 6 emitting states: more than a record holds
constexpr int WORD_MIXES = MAX_MIXES + 8;

// A left-to-right model of states states, each of mixes Gaussians of
// variance 1 about centre (a different offset per state and mixture).
HmmDefinition MakeModel(const std::string& name, int states, int mixes, double centre, std::mt19937* random) {
  HmmDefinition hmm = EmptyDefinition(name, states, mixes);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int q = 1; q <= states - 2; ++q) {
    StateDefinition& s = hmm.state[static_cast<size_t>(q)];
    s.numMixes = mixes;
    for (int m = 0; m < mixes; ++m) {
      GaussianParams& g = s.mix[static_cast<size_t>(m)];
      for (int d = 0; d < VEC_SIZE; ++d) {
        g.mean[d] = static_cast<float>(centre + 2.0 * q + 0.5 * normal(*random));
        g.var[d] = 1.0f;
      }
      g.gconst = ComputeGconst(g.var);
      s.weight[static_cast<size_t>(m)] = 1.0f / static_cast<float>(mixes);
    }
    hmm.trans[static_cast<size_t>(q)][static_cast<size_t>(q)] = 0.8f;
    hmm.trans[static_cast<size_t>(q)][static_cast<size_t>(q) + 1] = 0.2f;
  }
  hmm.trans[0][1] = 1.0f;
  return hmm;
}

// sil (3 states) and w (WORD_STATES states of WORD_MIXES mixtures); the word
// w spelled sil w sil, and a second entry of w spelled by w alone.
RecognitionContext MakeContext() {
  std::mt19937 random(5);
  RecognitionContext context;
  AddModel(&context.models, MakeModel("sil", 3, 2, -6.0, &random), true);
  AddModel(&context.models, MakeModel("w", WORD_STATES, WORD_MIXES, 0.0, &random), true);
  context.definitionPaths = {"sil", "w"};
  AddWord(&context.lexicon, "w", {0, 1, 0});
  AddWord(&context.lexicon, "w", {1});
  PrepareContext(&context);
  return context;
}

// A speaker whose frames lie shift above the models' means: 20 frames of
// silence, 16 of each emitting state of w, 20 of silence.
SpeakerRecording MakeRecording(const std::string& name, double shift, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  SpeakerRecording r{name, "w", {}};
  auto frames = [&](double centre, int count) {
    for (int t = 0; t < count; ++t) {
      FeatureRow row;
      for (int d = 0; d < VEC_SIZE; ++d) row[static_cast<size_t>(d)] = static_cast<float>(centre + shift + normal(random));
      r.rows.push_back(row);
    }
  };
  frames(-6.0 + 2.0, 20);
  for (int q = 1; q <= WORD_STATES - 2; ++q) frames(2.0 * q, 16);
  frames(-6.0 + 2.0, 20);
  return r;
}

TEST(SpeakerAdaptation, SetsPastTheRecordCapacitiesOnAnyNumberOfThreads) {
  const RecognitionContext context = MakeContext();
  const std::vector<SpeakerRecording> recordings = {MakeRecording("one", 0.8, 1), MakeRecording("two", 0.8, 2),
                                                    MakeRecording("three", 0.8, 3)};
  SpeakerAdaptOptions options;
  options.passes = 2;
  ModelSet first;
  for (int threads : {1, 3, 0}) {
    ScopedTaskThreads running(threads == 0 ? 4 : threads);
    ModelSet adapted;
    SpeakerAdaptReport report;
    ASSERT_EQ(AdaptSpeakerModels(context, recordings, options, threads, &adapted, &report), "") << report.log;
    EXPECT_GT(report.alignmentAfter, report.alignmentBefore + 1.0) << report.log;
    EXPECT_EQ(report.recordingsAligned, 3);
    EXPECT_EQ(adapted.names, context.models.names);
    EXPECT_EQ(adapted.mixCount, context.models.mixCount);
    EXPECT_EQ(adapted.variance, context.models.variance);
    EXPECT_NE(adapted.mean, context.models.mean);
    // Written and read back, a model keeps its states and mixtures.
    const HmmDefinition w = DefinitionOfModel(adapted, 1);
    EXPECT_EQ(w.numStates, WORD_STATES);
    EXPECT_EQ(w.state[1].numMixes, WORD_MIXES);
    if (first.names.empty())
      first = adapted;
    else
      EXPECT_EQ(std::memcmp(adapted.mean.data(), first.mean.data(), first.mean.size() * sizeof(float)), 0) << threads;
  }
}

TEST(SpeakerAdaptation, RefusesWhatItCannotAdaptFrom) {
  struct Case {
    const char* name;
    void (*spoil)(RecognitionContext*, std::vector<SpeakerRecording>*, SpeakerAdaptOptions*);
    const char* problem;
  };
  const Case cases[] = {
      {"a word not in the lexicon", [](RecognitionContext*, std::vector<SpeakerRecording>* r, SpeakerAdaptOptions*) {
         (*r)[1].word = "v";
       }, "recording two: \"v\" is not a word of the lexicon"},
      {"a feature not finite", [](RecognitionContext*, std::vector<SpeakerRecording>* r, SpeakerAdaptOptions*) {
         (*r)[0].rows[3][7] = std::numeric_limits<float>::infinity();
       }, "recording one: a feature value is not finite"},
      {"a model the set has not", [](RecognitionContext* c, std::vector<SpeakerRecording>*, SpeakerAdaptOptions*) {
         c->lexicon.spelling[1] = 7;
       }, "word \"w\" (lexicon entry 0) is spelled with model index 7, which the set has not"},
      {"a model without transitions", [](RecognitionContext* c, std::vector<SpeakerRecording>*, SpeakerAdaptOptions*) {
         c->models.hasTransitions[1] = 0;
       }, "word \"w\" is spelled with model w, whose definition has no <TRANSP>"},
      {"a variance of 0", [](RecognitionContext* c, std::vector<SpeakerRecording>*, SpeakerAdaptOptions*) {
         c->models.variance[VEC_SIZE * 3 + 5] = 0.0f;
       }, "model w state 2 mixture 2 has a mean, variance or constant that is not finite"},
      {"no pass", [](RecognitionContext*, std::vector<SpeakerRecording>*, SpeakerAdaptOptions* o) { o->passes = 0; },
       "passes 0 (1 to 20)"},
      {"neither step", [](RecognitionContext*, std::vector<SpeakerRecording>*, SpeakerAdaptOptions* o) {
         o->adaptation.mllr = o->adaptation.map = false;
       }, "neither MLLR nor MAP asked for"},
      {"MAP weight too large", [](RecognitionContext*, std::vector<SpeakerRecording>*, SpeakerAdaptOptions* o) {
         o->adaptation.tau = 2.0e6;
       }, "MAP prior weight 2e+06 (0 to 1e+06)"},
      {"no frames", [](RecognitionContext*, std::vector<SpeakerRecording>* r, SpeakerAdaptOptions*) {
         for (SpeakerRecording& each : *r) each.rows.clear();
       }, "no recording has a path through its word: nothing to adapt from"},
  };
  for (const Case& c : cases) {
    RecognitionContext context = MakeContext();
    std::vector<SpeakerRecording> recordings = {MakeRecording("one", 0.5, 1), MakeRecording("two", 0.5, 2)};
    SpeakerAdaptOptions options;
    c.spoil(&context, &recordings, &options);
    ModelSet adapted;
    SpeakerAdaptReport report;
    const std::string problem = AdaptSpeakerModels(context, recordings, options, 1, &adapted, &report);
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.name << ": " << problem;
    EXPECT_EQ(ModelCountOf(adapted), 0) << c.name;
  }
}

}  // namespace
