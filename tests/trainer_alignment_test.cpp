// The builder's own alignment against the recogniser's: the builder
// estimates in double from per-mixture terms (which the recogniser's cells do
// not give), so it keeps its own Viterbi; on the same model and recordings it
// must find the recogniser's path, and a score within rounding of its.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/utterance.h"
#include "support/test_support.h"
#include "training/model_builder.h"

namespace {

const std::string kDemo = HMM_DEMO_DIR;

FeatureRows RowsOf(const std::string& word) {
  const std::string raw = ReadFile(kDemo + "/wav/" + word + "_1.raw");
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  FeatureBuffers buffers;
  FeatureRows rows;
  ComputeFeatureRows(samples, &buffers, &rows);
  return rows;
}

TEST(TrainerAlignment, FindsTheRecognisersPathOnTheSameModel) {
  // A model of several states and mixtures trained on real speech.
  const char* words[] = {"anna", "arthur", "martin", "zoe", "holly", "victor"};
  std::vector<FeatureRows> sequences;
  for (const char* w : words) sequences.push_back(RowsOf(w));
  BuildOptions options;
  options.numStates = 8;
  options.maxMixes = 4;
  options.passes = 2;
  float varFloor[VEC_SIZE];
  for (float& f : varFloor) f = 0.05f;
  HmmDefinition hmm;
  TrainHmm("w", sequences, options, varFloor, &hmm);

  RecognitionContext context;
  AddModel(&context.models, hmm, true);
  PrepareModelSet(&context.models);
  PrepareContext(&context);
  UtteranceScratch scratch;
  const int spelling[] = {0};
  for (size_t i = 0; i < sequences.size(); ++i) {
    SCOPED_TRACE(words[i]);
    const FeatureRows& rows = sequences[i];
    std::vector<int> states;
    const double trainer = AlignSequence(hmm, rows, &states);
    TakeFeatureRows(rows.front().data(), static_cast<int>(rows.size()), &scratch);
    SpellingPath path;
    std::string mismatch;
    const double recogniser =
        AlignFrames(context, spelling, static_cast<int>(rows.size()), 1, &scratch, &path, &mismatch);
    ASSERT_TRUE(std::isfinite(trainer) && std::isfinite(recogniser));
    EXPECT_EQ(path.slot, states) << "the state of every frame";
    // The recogniser's cells are the state likelihoods rounded to float: some
    // 1e-8 of the score apart, measured.
    EXPECT_NEAR(trainer, recogniser, 1e-7 * std::fabs(trainer));
  }
}

}  // namespace
