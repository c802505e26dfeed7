// The model builder: Gaussian estimation, the normalising constant, Viterbi
// alignment and re-estimation, mixture splitting, the definition writer (read
// back through the system's own reader) and the working directory it writes.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "common/workdir.h"
#include "drivers/resample.h"
#include "models/models.h"
#include "support/test_support.h"
#include "training/build_routine.h"
#include "training/model_builder.h"

namespace {

const double LN_2PI = std::log(2.0 * 3.14159265358979323846);

std::vector<const FeatureRow*> Pointers(const FeatureRows& rows) {
  std::vector<const FeatureRow*> out;
  for (const FeatureRow& r : rows) out.push_back(&r);
  return out;
}

FeatureRow RowOf(float value) {
  FeatureRow row;
  row.fill(value);
  return row;
}

// ---------------------------------------------------------------------------
// Single Gaussian estimation.

// Rows x[t][k] = offset + scale_k * v_t with v = -3, -1, 1, 3 (mean 0, mean
// square 5): mean offset, variance 5 scale_k^2, all exact in binary.
FeatureRows SpreadRows(float offset, float baseScale) {
  static const float kSteps[] = {-3.0f, -1.0f, 1.0f, 3.0f};
  FeatureRows rows;
  for (float v : kSteps) {
    FeatureRow row;
    for (int k = 0; k < VEC_SIZE; ++k) row[k] = offset + k + baseScale * std::ldexp(1.0f, -(k % 4)) * v;
    rows.push_back(row);
  }
  return rows;
}

struct GaussianCase {
  const char* what;
  float offset;
  float baseScale;
  float floorValue;
};

void PrintTo(const GaussianCase& c, std::ostream* os) { *os << c.what; }

class EstimateGaussianTest : public ::testing::TestWithParam<GaussianCase> {};

TEST_P(EstimateGaussianTest, GivesExactMeanAndFlooredVarianceOfEveryDimension) {
  const GaussianCase& c = GetParam();
  FeatureRows rows = SpreadRows(c.offset, c.baseScale);
  float varFloor[VEC_SIZE];
  for (float& f : varFloor) f = c.floorValue;
  GaussianParams g;
  EstimateGaussian(Pointers(rows), varFloor, &g);
  for (int k = 0; k < VEC_SIZE; ++k) {
    double scale = c.baseScale * std::ldexp(1.0, -(k % 4));
    float expectedVar = static_cast<float>(5.0 * scale * scale);
    if (expectedVar < c.floorValue) expectedVar = c.floorValue;
    EXPECT_EQ(g.mean[k], c.offset + k) << c.what << " dimension " << k;
    EXPECT_EQ(g.var[k], expectedVar) << c.what << " dimension " << k;
  }
  EXPECT_EQ(FloatBits(g.gconst), FloatBits(ComputeGconst(g.var))) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EstimateGaussianTest,
    ::testing::Values(
        GaussianCase{"unit spread, no floor", 0.0f, 1.0f, 0.0f},
        GaussianCase{"floor above the narrow dimensions", -20.0f, 1.0f, 2.0f},
        // A million with deviations of 1/16 .. 3/2: every value, the mean and
        // the variance are exact, and must come out so.
        GaussianCase{"large offset, small spread", 1.0e6f, 0.5f, 0.0f}),
    [](const auto& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(EstimateGaussian, SingleFrameGetsZeroVarianceRaisedToTheFloor) {
  FeatureRows rows = {RowOf(3.5f)};
  float varFloor[VEC_SIZE];
  for (int k = 0; k < VEC_SIZE; ++k) varFloor[k] = 0.01f * (k + 1);
  GaussianParams g;
  EstimateGaussian(Pointers(rows), varFloor, &g);
  for (int k = 0; k < VEC_SIZE; ++k) {
    EXPECT_EQ(g.mean[k], 3.5f);
    EXPECT_EQ(g.var[k], varFloor[k]);
  }
}

TEST(ComputeVarianceFloor, IsTheShareOfTheGlobalVarianceAndNeverBelowTheMinimum) {
  FeatureRows rows = SpreadRows(7.0f, 1.0f);
  for (FeatureRow& r : rows) r[5] = 2.0f;  // a constant dimension
  float varFloor[VEC_SIZE];
  ComputeVarianceFloor(Pointers(rows), 0.5, varFloor);
  EXPECT_EQ(varFloor[0], 2.5f);     // 0.5 * 5
  EXPECT_EQ(varFloor[1], 0.625f);   // 0.5 * 5 / 4
  EXPECT_EQ(varFloor[5], MIN_VARIANCE);
}

// ---------------------------------------------------------------------------
// The normalising constant.

TEST(ComputeGconst, IsThirtyNineLnTwoPiPlusTheSumOfLnVariances) {
  struct Case {
    const char* what;
    double logStep;  // variance k is exp(logStep * (k - 19))
  } cases[] = {{"unit variances", 0.0}, {"variances spread over e^-9.5 .. e^9.5", 0.5},
               {"tiny and large variances", 2.0}};
  for (const Case& c : cases) {
    float var[VEC_SIZE];
    double expected = VEC_SIZE * LN_2PI;
    for (int k = 0; k < VEC_SIZE; ++k) {
      var[k] = static_cast<float>(std::exp(c.logStep * (k - 19)));
      expected += std::log(static_cast<double>(var[k]));
    }
    EXPECT_EQ(FloatBits(ComputeGconst(var)), FloatBits(static_cast<float>(expected))) << c.what;
  }
  float ones[VEC_SIZE];
  for (float& v : ones) v = 1.0f;
  EXPECT_NEAR(ComputeGconst(ones), 71.6772, 1e-4);
}

TEST(ComputeGconst, AgreesWithTheConstantsOfAnIndependentlyWrittenDefinition) {
  // The golden definition was written with the constants of its own
  // variances; both are printed with seven digits.
  std::istringstream in(ReadFile(std::string(HMM_GOLDEN_DIR) + "/wd/" + MODEL_DIR + "/tone"));
  std::string token;
  int checked = 0;
  float var[VEC_SIZE];
  while (in >> token) {
    if (token == "<VARIANCE>") {
      int size;
      in >> size;
      for (float& v : var) in >> v;
    } else if (token == "<GCONST>") {
      double written;
      in >> written;
      EXPECT_NEAR(ComputeGconst(var), written, 1e-4) << "mixture " << checked;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 6);
}

// ---------------------------------------------------------------------------
// Alignment and training on sequences whose segments are known.

// One sequence of three segments of the given lengths, values near 0, 10, 20.
FeatureRows SegmentedSequence(const int lengths[3], int seed) {
  FeatureRows rows;
  for (int s = 0; s < 3; ++s) {
    for (int t = 0; t < lengths[s]; ++t) {
      FeatureRow row;
      for (int k = 0; k < VEC_SIZE; ++k) row[k] = 10.0f * s + 0.1f * static_cast<float>(((t + k + seed) % 5) - 2);
      rows.push_back(row);
    }
  }
  return rows;
}

// A single-Gaussian model "seg" trained by Viterbi training on three
// segmented sequences (seeds 0, 1, 2) with the given segment lengths.
void TrainSegmentModel(const int lengths[3], std::vector<FeatureRows>* sequences, HmmDefinition* hmm) {
  for (int seed = 0; seed < 3; ++seed) sequences->push_back(SegmentedSequence(lengths, seed));
  float varFloor[VEC_SIZE];
  for (float& f : varFloor) f = 1e-3f;
  BuildOptions options;
  options.maxMixes = 1;
  options.viterbi = true;
  TrainHmm("seg", *sequences, options, varFloor, hmm);
}

TEST(TrainHmm, RecoversSegmentMeansAndTransitionsFromTheAlignmentCounts) {
  // Three sequences, segments of 4, 6 and 10 frames in each; a uniform start
  // gets the boundaries wrong, the Viterbi passes must find them.
  const int lengths[3] = {4, 6, 10};
  std::vector<FeatureRows> sequences;
  HmmDefinition hmm;
  TrainSegmentModel(lengths, &sequences, &hmm);

  EXPECT_EQ(hmm.name, "seg");
  ASSERT_EQ(hmm.numStates, 5);
  for (const FeatureRows& seq : sequences) {
    std::vector<int> states;
    AlignSequence(hmm, seq, &states);
    std::vector<int> expected;
    for (int s = 0; s < 3; ++s) expected.insert(expected.end(), lengths[s], s + 1);
    EXPECT_EQ(states, expected);
  }
  int start = 0;
  for (int q = 1; q <= 3; ++q) {
    ASSERT_EQ(hmm.state[q].numMixes, 1);
    EXPECT_EQ(hmm.state[q].weight[0], 1.0f);
    for (int k : {0, 12, 38}) {
      double sum = 0.0;
      for (const FeatureRows& seq : sequences)
        for (int t = start; t < start + lengths[q - 1]; ++t) sum += seq[t][k];
      double mean = sum / (3.0 * lengths[q - 1]);
      EXPECT_NEAR(hmm.state[q].mix[0].mean[k], mean, 1e-5) << "state slot " << q << " dimension " << k;
      EXPECT_NEAR(mean, 10.0 * (q - 1), 0.2);
    }
    start += lengths[q - 1];
    // n frames in a state make n - 1 self loops out of n.
    double stay = (lengths[q - 1] - 1.0) / lengths[q - 1];
    EXPECT_EQ(hmm.trans[q][q], static_cast<float>(stay)) << "state slot " << q;
    EXPECT_EQ(hmm.trans[q][q + 1], static_cast<float>(1.0 - stay)) << "state slot " << q;
  }
  EXPECT_EQ(hmm.trans[0][1], 1.0f);
  EXPECT_EQ(hmm.trans[0][0], 0.0f);
  EXPECT_EQ(hmm.trans[1][3], 0.0f);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(hmm.trans[4][j], 0.0f);
}

TEST(AlignSequence, FindsEverySegmentBoundaryDownToOneFramePerState) {
  const int trainLengths[3] = {5, 5, 5};
  std::vector<FeatureRows> sequences;
  HmmDefinition hmm;
  TrainSegmentModel(trainLengths, &sequences, &hmm);
  const int cases[][3] = {{1, 1, 1}, {1, 5, 2}, {6, 1, 1}, {2, 2, 9}, {1, 1, 12}};
  for (const auto& lengths : cases) {
    std::vector<int> states;
    double score = AlignSequence(hmm, SegmentedSequence(lengths, 4), &states);
    std::vector<int> expected;
    for (int s = 0; s < 3; ++s) expected.insert(expected.end(), lengths[s], s + 1);
    EXPECT_EQ(states, expected) << lengths[0] << " " << lengths[1] << " " << lengths[2];
    EXPECT_TRUE(std::isfinite(score));
  }
}

TEST(AlignSequence, RefusesSequencesShorterThanTheEmittingStates) {
  const int lengths[3] = {1, 1, 0};
  FeatureRows two = SegmentedSequence(lengths, 0);
  float varFloor[VEC_SIZE];
  for (float& f : varFloor) f = 1.0f;
  HmmDefinition hmm;
  InitialiseHmm("short", {two, two, two}, 5, varFloor, &hmm);
  std::vector<int> states = {7};
  EXPECT_EQ(AlignSequence(hmm, two, &states), -INFINITY);
  EXPECT_TRUE(states.empty());
}

TEST(SplitMixtures, HalvesTheHeaviestWeightAndMovesTheMeansApart) {
  HmmDefinition hmm = EmptyDefinition("", 3, MAX_MIXES);
  StateDefinition& s = hmm.state[1];
  s.numMixes = 1;
  s.weight[0] = 1.0f;
  for (int k = 0; k < VEC_SIZE; ++k) {
    s.mix[0].mean[k] = 1.0f;
    s.mix[0].var[k] = 4.0f;  // standard deviation 2: means move by 0.4
  }
  s.mix[0].gconst = ComputeGconst(s.mix[0].var);
  SplitMixtures(2, &hmm);
  ASSERT_EQ(s.numMixes, 2);
  EXPECT_EQ(s.weight[0], 0.5f);
  EXPECT_EQ(s.weight[1], 0.5f);
  EXPECT_EQ(s.mix[0].mean[0], 1.4f);
  EXPECT_EQ(s.mix[1].mean[0], 0.6f);
  EXPECT_EQ(s.mix[1].var[0], 4.0f);
  EXPECT_EQ(s.mix[1].gconst, s.mix[0].gconst);
  SplitMixtures(4, &hmm);
  ASSERT_EQ(s.numMixes, 4);
  for (int m = 0; m < 4; ++m) EXPECT_EQ(s.weight[m], 0.25f) << "mixture " << m;
}

TEST(FindSpeechFrames, FindsTheLoudSpanFromTheC0Term) {
  struct Case {
    const char* what;
    int frames, loudFrom, loudTo;  // loud frames loudFrom .. loudTo inclusive
  } cases[] = {{"in the middle", 60, 20, 39}, {"from the first frame", 40, 0, 9}, {"to the last frame", 40, 30, 39}};
  for (const Case& c : cases) {
    FeatureRows rows;
    for (int t = 0; t < c.frames; ++t) {
      FeatureRow row = RowOf(0.0f);
      row[12] = t >= c.loudFrom && t <= c.loudTo ? 8.0f : 2.0f;
      rows.push_back(row);
    }
    int first, last;
    FindSpeechFrames(rows, &first, &last);
    EXPECT_EQ(first, c.loudFrom) << c.what;
    EXPECT_EQ(last, c.loudTo) << c.what;
  }
  FeatureRows flat(30, RowOf(1.0f));
  int first, last;
  FindSpeechFrames(flat, &first, &last);
  EXPECT_GT(first, last) << "a level recording has no speech";
}

// ---------------------------------------------------------------------------
// The definition writer, read back through the system's reader.

// Bit patterns that a short decimal would not carry: thirds, tiny and large
// magnitudes, negative values.
float AwkwardValue(int i) {
  static const float kValues[] = {1.0f / 3.0f, -2.0f / 7.0f, 1.17549435e-38f, 3.0e37f, -123456.789f,
                                  6.02214076e23f, 0.1f, -1.0e-7f, 2.718281828f, 1.0f + 1.0f / 8388608.0f};
  return kValues[i % 10] * (1.0f + static_cast<float>(i % 7) / 16.0f);
}

HmmDefinition MakeAwkwardHmm(const char* name, int numStates, const int* mixes) {
  HmmDefinition hmm = EmptyDefinition(name, numStates, MAX_MIXES);
  int n = 0;
  for (int q = 1; q <= numStates - 2; ++q) {
    StateDefinition& s = hmm.state[q];
    s.numMixes = mixes[q - 1];
    for (int m = 0; m < s.numMixes; ++m) {
      s.weight[m] = 1.0f / static_cast<float>(s.numMixes) + 1e-7f * static_cast<float>(m);
      for (int k = 0; k < VEC_SIZE; ++k) {
        s.mix[m].mean[k] = AwkwardValue(n++);
        s.mix[m].var[k] = std::fabs(AwkwardValue(n++)) * 1e-3f + 1e-30f;
      }
      s.mix[m].gconst = ComputeGconst(s.mix[m].var);
    }
  }
  hmm.trans[0][1] = 1.0f;
  for (int q = 1; q <= numStates - 2; ++q) {
    hmm.trans[q][q] = 2.0f / 3.0f + 0.01f * static_cast<float>(q);
    hmm.trans[q][q + 1] = 1.0f - hmm.trans[q][q];
  }
  return hmm;
}

std::string gReadPath;
HmmModel* gReadModel = nullptr;
void ReadDefinitionBack() { LoadHmmDefinition(gReadModel->name, gReadPath.c_str(), gReadModel); }

struct RoundTripCase {
  const char* name;
  int numStates;
  int mixes[4];
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name << ", " << c.numStates << " states"; }

class DefinitionRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(DefinitionRoundTripTest, ReadsBackToTheSameValuesBitForBit) {
  const RoundTripCase& c = GetParam();
  HmmDefinition hmm = MakeAwkwardHmm(c.name, c.numStates, c.mixes);
  TempDir dir;
  gReadPath = dir.File(c.name);
  ASSERT_TRUE(WriteHmmDefinition(gReadPath, hmm));
  auto model = std::make_unique<HmmModel>();
  std::snprintf(model->name, sizeof model->name, "%s", c.name);
  gReadModel = model.get();
  // No token of the file may be unknown to the reader: it would say so.
  EXPECT_EQ(CaptureStdout(ReadDefinitionBack), "");

  ASSERT_EQ(model->numStates, c.numStates);
  for (int q = 1; q <= c.numStates - 2; ++q) {
    const StateDefinition& s = hmm.state[q];
    ASSERT_EQ(model->numMixes[q], s.numMixes) << "state slot " << q;
    for (int m = 0; m < s.numMixes; ++m) {
      EXPECT_EQ(FloatBits(model->weight[q][m]), FloatBits(s.weight[m])) << "slot " << q << " mixture " << m;
      EXPECT_EQ(FloatBits(model->gconst[q][m]), FloatBits(s.mix[m].gconst)) << "slot " << q << " mixture " << m;
      for (int k = 0; k < VEC_SIZE; ++k) {
        ASSERT_EQ(FloatBits(model->mean[q][m][k]), FloatBits(s.mix[m].mean[k]))
            << "slot " << q << " mixture " << m << " dimension " << k;
        float invVar = static_cast<float>(1.0 / static_cast<double>(s.mix[m].var[k]));
        ASSERT_EQ(FloatBits(model->invVar[q][m][k]), FloatBits(invVar))
            << "slot " << q << " mixture " << m << " dimension " << k;
      }
    }
  }
  for (int i = 0; i < c.numStates; ++i) {
    for (int j = 0; j < c.numStates; ++j) {
      float p = hmm.trans[i][j] > 0.0f ? hmm.trans[i][j] : 1e-30f;
      float logP = static_cast<float>(std::log(static_cast<double>(p)));
      EXPECT_EQ(FloatBits(model->logTrans[i][j]), FloatBits(logP)) << "transition " << i << " -> " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DefinitionRoundTripTest,
                         ::testing::Values(RoundTripCase{"word", 5, {4, 3, 1, 0}},
                                           RoundTripCase{"six", 6, {1, 2, 4, 32}},
                                           RoundTripCase{"one", 3, {1, 0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatHmmDefinition, HasTheTokenShapeOfADefinition) {
  const int mixes[3] = {2, 1, 1};
  HmmDefinition hmm = MakeAwkwardHmm("anna", 5, mixes);
  std::istringstream in(FormatHmmDefinition(hmm));
  std::vector<std::string> tokens;
  for (std::string t; in >> t;) tokens.push_back(t);
  // Header, then the first state's first mixture.
  const std::vector<std::string> head = {"~o", "<STREAMINFO>", "1", "39", "<VECSIZE>",
                                         "39<NULLD><MFCC_D_A_0><DIAGC>", "~h", "\"anna\"", "<BEGINHMM>",
                                         "<NUMSTATES>", "5", "<STATE>", "2", "<NUMMIXES>", "2", "<MIXTURE>", "1"};
  ASSERT_GT(tokens.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(tokens.begin(), tokens.begin() + head.size()), head);
  EXPECT_EQ(tokens.back(), "<ENDHMM>");
  // Per mixture: <MIXTURE> m w, <MEAN> 39 + 39, <VARIANCE> 39 + 39, <GCONST> g.
  size_t perMixture = 3 + 2 + VEC_SIZE + 2 + VEC_SIZE + 2;
  size_t expected = 11 + 3 * 4 + 4 * perMixture + 2 + 25 + 1;
  EXPECT_EQ(tokens.size(), expected);
  int states = 0, mixtures = 0;
  for (const std::string& t : tokens) {
    states += t == "<STATE>";
    mixtures += t == "<MIXTURE>";
  }
  EXPECT_EQ(states, 3);
  EXPECT_EQ(mixtures, 4);
}

// ---------------------------------------------------------------------------
// The working directory the builder writes.

// Training recordings are read by the programs' recording reader: headerless
// ones as little-endian pairs, an odd last byte ignored.
TEST(ReadTrainingSamples, ReadsLittleEndianPairsAndIgnoresAnOddLastByte) {
  TempDir dir;
  WriteFile(dir.File("x.raw"), std::string("\x01\x00\xff\xff\x00\x80\x34\x12\x7f", 9));
  std::vector<int16_t> samples;
  std::string problem, note;
  ASSERT_TRUE(ReadTrainingSamples(dir.File("x.raw"), false, &samples, &problem, &note)) << problem;
  EXPECT_EQ(samples, (std::vector<int16_t>{1, -1, -32768, 0x1234}));
  EXPECT_EQ(note, "");
  EXPECT_FALSE(ReadTrainingSamples(dir.File("missing.raw"), false, &samples, &problem, &note));
  EXPECT_EQ(problem, "does not exist");  // the recording reader tells missing from unreadable
}

// A recording past the batch program's 10 s is read whole, with no note.
TEST(ReadTrainingSamples, ReadsARecordingPastTenSecondsWhole) {
  TempDir dir;
  const std::string path = dir.File("long.raw");
  std::string bytes(2 * (MAX_SAMPLES + 4000), '\0');
  bytes[0] = 5;
  bytes[bytes.size() - 2] = 6;
  WriteFile(path, bytes);
  std::vector<int16_t> samples;
  std::string problem, note;
  ASSERT_TRUE(ReadTrainingSamples(path, false, &samples, &problem, &note)) << problem;
  ASSERT_EQ(samples.size(), static_cast<size_t>(MAX_SAMPLES + 4000));
  EXPECT_EQ(note, "");
  EXPECT_EQ(samples.front(), 5);
  EXPECT_EQ(samples.back(), 6);
  std::filesystem::create_directories(dir.File("folder.raw"));
  EXPECT_FALSE(ReadTrainingSamples(dir.File("folder.raw"), false, &samples, &problem, &note));
}

// A recording's word is read from <word>_<n>.<ext> only; any other name
// says what it lacks.
TEST(WordOfRecording, ReadsWordUnderscoreNumberAndSaysWhatAnotherNameLacks) {
  const struct {
    const char* name;
    const char* word;
    const char* problem;
  } cases[] = {
      {"low_1.raw", "low", ""},
      {"n20_12.wav", "n20", ""},
      {"two_words_3.flac", "two_words", ""},
      {"low_007.raw", "low", ""},
      {"cero.raw", "", "the _<n> after its word is missing"},
      {"_1.raw", "", "its word before the _ is missing"},
      {"low_.raw", "", "the number after its last _ is missing"},
      {"real_it_x.cinque.1.raw", "", "what follows its last _ (\"x.cinque.1\") is not a number"},
      {"low_1a.raw", "", "what follows its last _ (\"1a\") is not a number"},
  };
  for (const auto& c : cases) {
    std::string problem = "unset";
    EXPECT_EQ(WordOfRecording(c.name, &problem), c.word) << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
  }
}

TEST(WordNameProblem, NamesThatTheBatchProgramCouldNotReadBack) {
  const struct {
    std::string name;
    bool usable;
  } cases[] = {
      {"anna", true},           {std::string(19, 'n'), true}, {"x", true},         {"a.b-c", true},
      {"", false},              {std::string(20, 'n'), false}, {"my word", false}, {"tab\tword", false},
      {"line\nend", false},     {"a\\b", false},               {".", false},        {"..", false},
      {"sil", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WordNameProblem(c.name).empty(), c.usable) << c.name;
}

TEST(TestEntryProblem, FileNamesThatCannotBeATestListEntry) {
  const struct {
    std::string name;
    bool usable;
  } cases[] = {
      {"a01.raw", true},   {std::string(294, 'f'), true}, {std::string(295, 'f'), false},
      {"a 01.raw", false}, {"a\\01.raw", false},           {"a\r01.raw", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TestEntryProblem(c.name).empty(), c.usable) << c.name;
}

std::string gTrainDir, gOutWd;
int gBuildStatus = -1;
void BuildQuietly() {
  BuildOptions options;
  options.maxMixes = 2;
  gBuildStatus = BuildWorkingDirectory(gTrainDir, gOutWd, options);
}

std::string gModelDir;
void ReadBuiltModels() {
  static const char* kNames[] = {"sil", "high", "low"};
  for (int j = 0; j < 3; ++j) LoadHmmDefinition(kNames[j], (gModelDir + "/" + kNames[j]).c_str(), &gReadModel[j]);
}

TEST(BuildWorkingDirectory, WritesModelListDefinitionsLexiconAndTestList) {
  TempDir train, wd;
  for (unsigned n = 1; n <= 3; ++n) {
    WriteSamples(train.File("low_" + std::to_string(n) + ".raw"), MakeToneRecording(400.0 + 20 * n, 6000.0 + 1000 * n, n));
    WriteSamples(train.File("high_" + std::to_string(n) + ".raw"), MakeToneRecording(3000.0 + 50 * n, 5000.0 + 1000 * n, 10 + n));
  }
  WriteSamples(wd.File("wav/probe_2.raw"), MakeToneRecording(410.0, 7000.0, 99));
  WriteSamples(wd.File("wav/probe_1.raw"), MakeToneRecording(3020.0, 7000.0, 98));
  gTrainDir = train.Path();
  gOutWd = wd.Path();
  std::string progress = CaptureStdout(BuildQuietly);
  ASSERT_EQ(gBuildStatus, 0) << progress;

  EXPECT_EQ(ReadFile(wd.File(MODEL_LIST_FILE)), "3\nsil\nhigh\nlow\n");
  EXPECT_EQ(ReadFile(wd.File(LEXICON_FILE)), "high 3 0 1 0\nlow 3 0 2 0\n");
  EXPECT_EQ(ReadFile(wd.File(TEST_LIST_FILE)), "\\wav\\probe_1.raw\r\n\\wav\\probe_2.raw\r\n");

  auto models = std::make_unique<HmmModel[]>(3);
  gReadModel = models.get();
  gModelDir = wd.File(MODEL_DIR);
  EXPECT_EQ(CaptureStdout(ReadBuiltModels), "");
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(models[j].numStates, 5) << "model " << j;
    for (int q = 1; q <= 3; ++q) {
      int mixes = models[j].numMixes[q];
      EXPECT_TRUE(mixes >= 1 && mixes <= 2) << "model " << j << " slot " << q;
      float total = 0.0f;
      for (int m = 0; m < mixes; ++m) total += models[j].weight[q][m];
      EXPECT_NEAR(total, 1.0f, 1e-6f) << "model " << j << " slot " << q;
      for (int k = 0; k < VEC_SIZE; ++k) EXPECT_GT(models[j].invVar[q][0][k], 0.0f);
    }
  }
}

#if !defined(_WIN32)  // symbolic links: POSIX only
// A link placed in OUTWD is not written through: the build stops with its
// message and what the link points at is left as it was.
TEST(BuildWorkingDirectory, WritesThroughNoLinkInTheOutputDirectory) {
  namespace fs = std::filesystem;
  TempDir train, wd, outside;
  for (unsigned n = 1; n <= 2; ++n) {
    WriteSamples(train.File("low_" + std::to_string(n) + ".raw"), MakeToneRecording(400.0, 6000.0, n));
    WriteSamples(train.File("high_" + std::to_string(n) + ".raw"), MakeToneRecording(3000.0, 6000.0, 10 + n));
  }
  WriteFile(outside.File("victim"), "keep");
  const struct {
    const char* link;
    std::string target;
  } cases[] = {{MODEL_LIST_FILE, outside.File("victim")}, {MODEL_DIR, outside.Path()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    for (const auto& e : fs::directory_iterator(wd.Path())) fs::remove_all(e.path());
    fs::create_symlink(c.target, wd.File(c.link));
    gTrainDir = train.Path();
    gOutWd = wd.Path();
    CaptureStdout(BuildQuietly);
    EXPECT_EQ(gBuildStatus, 1);
    EXPECT_EQ(ReadFile(outside.File("victim")), "keep");
    EXPECT_FALSE(fs::exists(outside.File("sil")));
  }
}

#endif

TEST(BuildWorkingDirectory, RefusesRecordingsNotNamedAfterAWord) {
  TempDir train, wd;
  WriteSamples(train.File("noword.raw"), MakeToneRecording(400.0, 6000.0, 1));
  EXPECT_EQ(BuildWorkingDirectory(train.Path(), wd.Path(), BuildOptions()), 1);
  TempDir empty;
  EXPECT_EQ(BuildWorkingDirectory(empty.Path(), wd.Path(), BuildOptions()), 1);
}

#if !defined(_WIN32)  // standard error redirected by descriptor: POSIX only
// A word whose only recording has fewer frames than the model's emitting
// states would get a model estimated from nothing: refused, nothing written.
TEST(BuildWorkingDirectory, RefusesAModelEstimatedFromNoFrame) {
  TempDir train, wd;
  for (unsigned n = 1; n <= 2; ++n)
    WriteSamples(train.File("low_" + std::to_string(n) + ".raw"), MakeToneRecording(400.0, 6000.0, n));
  std::vector<int16_t> burst = MakeToneRecording(3000.0, 6000.0, 7);
  // Two frames (480 samples), the louder second half holding the burst.
  std::vector<int16_t> two(burst.begin() + 4760, burst.begin() + 5240);
  WriteSamples(train.File("short_1.raw"), two);
  gTrainDir = train.Path();
  gOutWd = wd.Path();
  // Standard error to a file for the call.
  TempDir io;
  const std::string err = io.File("stderr");
  std::fflush(stderr);
  int saved = dup(2);
  int file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 2);
  close(file);
  CaptureStdout(BuildQuietly);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(gBuildStatus, 1);
  EXPECT_EQ(ReadFile(err),
            "hmm_build: no training sequence of short has the 3 frames its emitting states need; its "
            "model would be estimated from 0 frames\n");
  EXPECT_FALSE(std::filesystem::exists(wd.File(MODEL_LIST_FILE)));
  EXPECT_FALSE(std::filesystem::exists(wd.File(MODEL_DIR)));
}

#endif

}  // namespace

// ---------------------------------------------------------------------------
// Baum-Welch re-estimation, against a forward-backward worked out by hand:
// every path of a tiny model enumerated, in long double. Only dimension 0 of
// the features varies; the others hold 0.5, the means there are 0.5, so they
// add nothing to any distance and stay 0.5 after the update.

namespace bw {

constexpr float kOther = 0.5f;  // every dimension but the first, in frames and means

FeatureRow Frame(float x0) {
  FeatureRow row;
  row.fill(kOther);
  row[0] = x0;
  return row;
}

FeatureRows Sequence(std::initializer_list<float> values) {
  FeatureRows rows;
  for (float v : values) rows.push_back(Frame(v));
  return rows;
}

void SetGaussian(float mean0, float var0, GaussianParams* g) {
  for (int k = 0; k < VEC_SIZE; ++k) {
    g->mean[k] = kOther;
    g->var[k] = 1.0f;
  }
  g->mean[0] = mean0;
  g->var[0] = var0;
  g->gconst = ComputeGconst(g->var);
}

// Two emitting states (slots 1 and 2): slot 1 one Gaussian, slot 2 two.
HmmDefinition TinyModel() {
  HmmDefinition hmm = EmptyDefinition("tiny", 4, MAX_MIXES);
  hmm.state[1].numMixes = 1;
  hmm.state[1].weight[0] = 1.0f;
  SetGaussian(0.0f, 1.0f, &hmm.state[1].mix[0]);
  hmm.state[2].numMixes = 2;
  hmm.state[2].weight[0] = 0.25f;
  hmm.state[2].weight[1] = 0.75f;
  SetGaussian(2.0f, 1.0f, &hmm.state[2].mix[0]);
  SetGaussian(4.0f, 2.0f, &hmm.state[2].mix[1]);
  hmm.trans[0][1] = 1.0f;
  hmm.trans[1][1] = 0.625f;
  hmm.trans[1][2] = 0.375f;
  hmm.trans[2][2] = 0.75f;
  hmm.trans[2][3] = 0.25f;
  return hmm;
}

using Real = long double;

// The mixture's density of frame x from the model's own stored values (the
// constant as the definition file holds it), in all 39 dimensions.
Real Density(const GaussianParams& g, const FeatureRow& x) {
  Real distance = 0.0L;
  for (int k = 0; k < VEC_SIZE; ++k) {
    Real d = static_cast<Real>(x[k]) - g.mean[k];
    distance += d * d / g.var[k];
  }
  return std::exp(-0.5L * (static_cast<Real>(g.gconst) + distance));
}

// The re-estimate worked out by enumeration: every state path s_0..s_{T-1}
// of each sequence (1 ... 1 2 ... 2, at least one frame in each), its
// probability, and from the paths the posteriors of states, mixtures and
// transitions; then the new parameters from their sums.
struct Expected {
  Real logLikelihood = 0.0L;
  Real occupancy[3] = {};
  Real mixOcc[3][2] = {};
  Real sum[3][2] = {};      // posterior * x0
  Real squares[3][2] = {};  // posterior * x0^2, for the variance below
  Real xi[3][4] = {};       // expected transitions
  Real entries[3] = {};
  int sequences = 0;
};

Expected WorkOut(const HmmDefinition& hmm, const std::vector<FeatureRows>& sequences) {
  Expected e;
  for (const FeatureRows& seq : sequences) {
    const int T = static_cast<int>(seq.size());
    std::vector<Real> b1(T), b2m0(T), b2m1(T);
    for (int t = 0; t < T; ++t) {
      b1[t] = static_cast<Real>(hmm.state[1].weight[0]) * Density(hmm.state[1].mix[0], seq[t]);
      b2m0[t] = static_cast<Real>(hmm.state[2].weight[0]) * Density(hmm.state[2].mix[0], seq[t]);
      b2m1[t] = static_cast<Real>(hmm.state[2].weight[1]) * Density(hmm.state[2].mix[1], seq[t]);
    }
    // Path "switch at s": frames 0..s-1 in slot 1, s..T-1 in slot 2, s = 1..T-1.
    std::vector<Real> pathP(T, 0.0L);
    Real total = 0.0L;
    for (int s = 1; s < T; ++s) {
      Real p = hmm.trans[0][1];
      for (int t = 0; t < T; ++t) {
        p *= t < s ? b1[t] : b2m0[t] + b2m1[t];
        if (t + 1 < T) p *= t + 1 < s ? hmm.trans[1][1] : t + 1 == s ? hmm.trans[1][2] : hmm.trans[2][2];
      }
      p *= hmm.trans[2][3];
      pathP[s] = p;
      total += p;
    }
    e.logLikelihood += std::log(total);
    ++e.sequences;
    for (int s = 1; s < T; ++s) {
      const Real w = pathP[s] / total;
      e.entries[1] += w;
      for (int t = 0; t < T; ++t) {
        const Real x = seq[t][0];
        if (t < s) {
          e.occupancy[1] += w;
          e.mixOcc[1][0] += w;
          e.sum[1][0] += w * x;
          e.squares[1][0] += w * x * x;
        } else {
          e.occupancy[2] += w;
          const Real b = b2m0[t] + b2m1[t];
          const Real m0 = w * b2m0[t] / b, m1 = w * b2m1[t] / b;
          e.mixOcc[2][0] += m0;
          e.mixOcc[2][1] += m1;
          e.sum[2][0] += m0 * x;
          e.sum[2][1] += m1 * x;
          e.squares[2][0] += m0 * x * x;
          e.squares[2][1] += m1 * x * x;
        }
        if (t + 1 < T) {
          const int from = t < s ? 1 : 2, to = t + 1 < s ? 1 : 2;
          e.xi[from][to] += w;
        }
      }
      e.xi[2][3] += w;  // the exit after the last frame
    }
  }
  return e;
}

// Distance in units in the last place between two floats of one sign.
int64_t UlpDistance(float a, float b) {
  return std::llabs(static_cast<int64_t>(FloatBits(a)) - static_cast<int64_t>(FloatBits(b)));
}

}  // namespace bw

TEST(BaumWelch, OnePassEqualsTheForwardBackwardWorkedOutPathByPath) {
  const HmmDefinition before = bw::TinyModel();
  const std::vector<FeatureRows> sequences = {bw::Sequence({0.0f, 1.0f, 3.0f}), bw::Sequence({0.5f, 2.5f, 3.5f, 4.0f}),
                                              bw::Sequence({-0.25f, 0.75f, 1.5f, 4.5f, 3.0f})};
  const bw::Expected e = bw::WorkOut(before, sequences);
  float varFloor[VEC_SIZE];
  for (float& f : varFloor) f = 0.01f;
  HmmDefinition hmm = before;
  long frames = 0;
  std::string log;
  const double logLikelihood = ReestimateHmmBaumWelch(sequences, varFloor, 0, &hmm, &frames, &log);
  EXPECT_EQ(frames, 12);
  EXPECT_EQ(log, "");
  EXPECT_NEAR(logLikelihood, static_cast<double>(e.logLikelihood), 1e-12 * std::fabs(static_cast<double>(e.logLikelihood)));

  // The trainer sums in double, the enumeration in long double: rounded to
  // float, the two can differ by one rounding, one unit in the last place.
  auto expectFloat = [](float got, bw::Real expected, const char* what) {
    EXPECT_LE(bw::UlpDistance(got, static_cast<float>(expected)), 1)
        << what << ": " << got << " against " << static_cast<double>(expected);
  };
  const int mixes[3] = {0, 1, 2};
  for (int q = 1; q <= 2; ++q) {
    ASSERT_EQ(hmm.state[q].numMixes, mixes[q]) << "slot " << q;
    for (int m = 0; m < mixes[q]; ++m) {
      const bw::Real occ = e.mixOcc[q][m];
      const bw::Real mean = e.sum[q][m] / occ;
      const bw::Real var = e.squares[q][m] / occ - mean * mean;
      SCOPED_TRACE("slot " + std::to_string(q) + " mixture " + std::to_string(m));
      expectFloat(hmm.state[q].weight[m], occ / e.occupancy[q], "weight");
      expectFloat(hmm.state[q].mix[m].mean[0], mean, "mean");
      expectFloat(hmm.state[q].mix[m].var[0], var, "variance");
      ASSERT_GT(var, 0.01L) << "the floor must not decide this value";
      // The constant dimensions: mean exactly as it was, variance 0 floored.
      for (int k = 1; k < VEC_SIZE; ++k) {
        EXPECT_EQ(hmm.state[q].mix[m].mean[k], bw::kOther) << "dimension " << k;
        EXPECT_EQ(hmm.state[q].mix[m].var[k], 0.01f) << "dimension " << k;
      }
      EXPECT_EQ(FloatBits(hmm.state[q].mix[m].gconst), FloatBits(ComputeGconst(hmm.state[q].mix[m].var)));
    }
  }
  EXPECT_EQ(hmm.trans[0][1], 1.0f);  // every sequence enters at slot 1
  expectFloat(hmm.trans[1][1], e.xi[1][1] / e.occupancy[1], "a11");
  expectFloat(hmm.trans[1][2], e.xi[1][2] / e.occupancy[1], "a12");
  expectFloat(hmm.trans[2][2], e.xi[2][2] / e.occupancy[2], "a22");
  expectFloat(hmm.trans[2][3], e.xi[2][3] / e.occupancy[2], "a23");
  // Transitions the model does not have stay impossible.
  EXPECT_EQ(hmm.trans[1][3], 0.0f);
  EXPECT_EQ(hmm.trans[2][1], 0.0f);
  EXPECT_EQ(hmm.trans[0][2], 0.0f);
}

// Where only one path has a probability above 0 (as many frames as emitting
// states), its posteriors are exactly 1 and 0, and the arithmetic is fixed:
// the statistics are the alignment's, to the bit.
TEST(BaumWelch, ASinglePathGivesTheAlignmentsStatisticsExactly) {
  HmmDefinition hmm = bw::TinyModel();
  hmm.state[2].numMixes = 1;
  hmm.state[2].weight[0] = 1.0f;
  const std::vector<FeatureRows> sequences = {bw::Sequence({1.0f, 2.0f}), bw::Sequence({3.0f, 2.5f}),
                                              bw::Sequence({-0.5f, 4.0f}), bw::Sequence({0.5f, 3.5f})};
  float varFloor[VEC_SIZE];
  for (float& f : varFloor) f = 0.01f;
  long frames = 0;
  ReestimateHmmBaumWelch(sequences, varFloor, 0, &hmm, &frames);
  EXPECT_EQ(frames, 8);
  // Slot 1: 1, 3, -0.5, 0.5 (mean 1, variance (0 + 4 + 2.25 + 0.25) / 4 =
  // 1.625); slot 2: 2, 2.5, 4, 3.5 (mean 3, variance (1 + 0.25 + 1 + 0.25) /
  // 4 = 0.625).
  EXPECT_EQ(hmm.state[1].mix[0].mean[0], 1.0f);
  EXPECT_EQ(hmm.state[1].mix[0].var[0], 1.625f);
  EXPECT_EQ(hmm.state[2].mix[0].mean[0], 3.0f);
  EXPECT_EQ(hmm.state[2].mix[0].var[0], 0.625f);
  EXPECT_EQ(hmm.state[1].weight[0], 1.0f);
  EXPECT_EQ(hmm.trans[1][1], 0.0f);
  EXPECT_EQ(hmm.trans[1][2], 1.0f);
  EXPECT_EQ(hmm.trans[2][2], 0.0f);
  EXPECT_EQ(hmm.trans[2][3], 1.0f);
}

TEST(BaumWelch, ASequenceWithNoPathAddsNothing) {
  const HmmDefinition hmm = bw::TinyModel();
  HmmAccumulators acc;
  ClearAccumulators(hmm, &acc);
  EXPECT_EQ(AccumulateSequence(hmm, bw::Sequence({1.0f}), &acc), -INFINITY) << "one frame, two states";
  EXPECT_EQ(acc.sequences, 0.0);
  EXPECT_EQ(acc.frames, 0);
  EXPECT_EQ(acc.occupancy[1], 0.0);
}

// A mixture that no frame comes near is thin: the state keeps its count by a
// split of its heaviest mixture, when that has enough data for two; when it
// has not, the count falls; when no mixture has enough, one Gaussian remains.
TEST(BaumWelch, AThinMixtureIsReplacedBySplittingTheHeaviestWhileItsDataAllows) {
  struct Case {
    const char* what;
    int minOccupancy;
    int mixesAfter;
    std::string log;
  } cases[] = {
      {"replaced", 2, 3, "thin state 2: 1 of 3 mixtures had less than 2 frames of data; replaced by splitting the heaviest\n"},
      {"dropped", 5, 2,
       "thin state 2: 1 of 3 mixtures had less than 5 frames of data; 0 replaced by splitting the heaviest, 1 dropped "
       "(no mixture has the 10 frames a split needs): 2 mixtures\n"},
      {"merged", 20, 1,
       "thin state 2: every one of its 3 mixtures had less than 20 frames of data: one Gaussian over its 16.0 frames\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HmmDefinition hmm = EmptyDefinition("thin", 3, MAX_MIXES);
    hmm.trans[0][1] = 1.0f;
    hmm.trans[1][1] = 0.9f;
    hmm.trans[1][2] = 0.1f;
    StateDefinition& s = hmm.state[1];
    s.numMixes = 3;
    s.weight[0] = 0.5f;
    s.weight[1] = 0.25f;
    s.weight[2] = 0.25f;
    bw::SetGaussian(0.0f, 1.0f, &s.mix[0]);
    bw::SetGaussian(1000.0f, 1.0f, &s.mix[1]);  // no frame comes near
    bw::SetGaussian(8.0f, 1.0f, &s.mix[2]);
    // Nine frames about 0, seven about 8.
    FeatureRows seq;
    for (float v : {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, -0.25f, 0.25f, 0.75f, -0.75f}) seq.push_back(bw::Frame(v));
    for (float v : {7.0f, 7.5f, 8.0f, 8.5f, 9.0f, 8.25f, 7.75f}) seq.push_back(bw::Frame(v));
    float varFloor[VEC_SIZE];
    for (float& f : varFloor) f = 0.01f;
    long frames = 0;
    std::string log;
    bool replaced = false;
    ReestimateHmmBaumWelch({seq}, varFloor, c.minOccupancy, &hmm, &frames, &log, &replaced);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(log, c.log);
    ASSERT_EQ(s.numMixes, c.mixesAfter);
    float total = 0.0f;
    for (int m = 0; m < s.numMixes; ++m) total += s.weight[m];
    EXPECT_NEAR(total, 1.0f, 1e-6f);
    for (int m = 0; m < s.numMixes; ++m) EXPECT_LT(std::fabs(s.mix[m].mean[0]), 20.0f) << "mixture " << m;
  }
}

TEST(TrainHmm, BaumWelchFollowsTheViterbiStartAndKeepsTheSegments) {
  const int lengths[3] = {4, 6, 10};
  // Six sequences: the shortest segment has 24 frames, enough for two mixtures.
  std::vector<FeatureRows> sequences;
  for (int seed = 0; seed < 6; ++seed) sequences.push_back(SegmentedSequence(lengths, seed));
  float varFloor[VEC_SIZE];
  for (float& f : varFloor) f = 1e-3f;
  BuildOptions options;
  options.maxMixes = 2;
  HmmDefinition hmm;
  std::string log;
  TrainHmm("seg", sequences, options, varFloor, &hmm, &log);
  for (int q = 1; q <= 3; ++q) {
    EXPECT_EQ(hmm.state[q].numMixes, 2) << "state slot " << q;
    for (int m = 0; m < 2; ++m) EXPECT_NEAR(hmm.state[q].mix[m].mean[0], 10.0 * (q - 1), 0.3) << "slot " << q;
    // The segments are far apart: the expected stays are the alignment's.
    const double stay = (lengths[q - 1] - 1.0) / lengths[q - 1];
    EXPECT_NEAR(hmm.trans[q][q], stay, 1e-6) << "state slot " << q;
  }
}

// ---------------------------------------------------------------------------
// The passes on the task threads: every sum taken in the order of one
// sequence after another, whatever the thread count.

namespace threads {

// Enough sequences for every pass to be shared among the threads (several
// thousand frames), of uneven lengths and two kinds of frames in each
// segment, so that the states keep several mixtures.
std::vector<FeatureRows> ManySequences() {
  std::vector<FeatureRows> sequences;
  for (int seed = 0; seed < 60; ++seed) {
    FeatureRows rows;
    const int lengths[3] = {20 + seed % 7, 30 + seed % 11, 25 + seed % 5};
    for (int s = 0; s < 3; ++s)
      for (int t = 0; t < lengths[s]; ++t) {
        FeatureRow row;
        for (int k = 0; k < VEC_SIZE; ++k)
          row[k] = 10.0f * s + ((t + seed) % 2 == 0 ? 1.5f : -1.5f) + 0.01f * static_cast<float>((t * 7 + k * 3 + seed) % 13);
        rows.push_back(row);
      }
    sequences.push_back(rows);
  }
  return sequences;
}

// Every value of the accumulators as its bits.
std::vector<uint64_t> Bits(const HmmAccumulators& acc) {
  std::vector<uint64_t> bits;
  auto add = [&](double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    bits.push_back(b);
  };
  for (const auto* values : {&acc.occupancy, &acc.mixOccupancy, &acc.sum, &acc.squares, &acc.stateSum,
                             &acc.stateSquares, &acc.trans})
    for (double v : *values) add(v);
  add(acc.sequences);
  add(acc.logLikelihood);
  add(static_cast<double>(acc.frames));
  return bits;
}

// A model over the sequences, its transitions from a uniform segmentation:
// ten mixtures in its first state (more than one task takes), three in the
// others.
HmmDefinition StartModel(const std::vector<FeatureRows>& sequences, float* varFloor) {
  for (int k = 0; k < VEC_SIZE; ++k) varFloor[k] = 1e-3f;
  HmmDefinition hmm;
  InitialiseHmm("many", sequences, 5, varFloor, &hmm);
  SplitMixtures(3, &hmm);
  while (hmm.state[1].numMixes < 10) SplitMixture(0, &hmm.state[1]);
  return hmm;
}

}  // namespace threads

TEST(AccumulateSequences, GivesTheBitsOfOneSequenceAfterAnotherOnAnyThreadCount) {
  const std::vector<FeatureRows> sequences = threads::ManySequences();
  float varFloor[VEC_SIZE];
  const HmmDefinition hmm = threads::StartModel(sequences, varFloor);
  HmmAccumulators serial;
  ClearAccumulators(hmm, &serial);
  for (const FeatureRows& seq : sequences) AccumulateSequence(hmm, seq, &serial);
  ASSERT_EQ(serial.sequences, 60.0);
  const std::vector<uint64_t> expected = threads::Bits(serial);
  // Blocks of posteriors of every size down to one sequence: the sums go on
  // from block to block.
  for (size_t held : {POSTERIOR_BUDGET, size_t{20000}, size_t{1}}) {
    for (int count : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::to_string(count) + " threads, blocks of " + std::to_string(held) + " values");
      const ScopedTaskThreads use(count);
      HmmAccumulators acc;
      ClearAccumulators(hmm, &acc);
      AccumulateSequences(hmm, sequences, &acc, held);
      EXPECT_TRUE(threads::Bits(acc) == expected);
    }
  }
}

// The whole training of a model, Viterbi or Baum-Welch: the same definition
// and log on any number of threads.
TEST(TrainHmm, GivesTheSameModelAndLogOnAnyThreadCount) {
  const std::vector<FeatureRows> sequences = threads::ManySequences();
  float varFloor[VEC_SIZE];
  for (float& f : varFloor) f = 1e-3f;
  for (bool viterbi : {false, true}) {
    SCOPED_TRACE(viterbi ? "Viterbi" : "Baum-Welch");
    BuildOptions options;
    options.maxMixes = 8;
    options.minFramesPerMix = 300;  // more than 8 mixtures of a state have: the log has lines
    options.viterbi = viterbi;
    std::string firstText, firstLog;
    for (int count : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::to_string(count) + " threads");
      const ScopedTaskThreads use(count);
      HmmDefinition hmm;
      std::string log;
      TrainHmm("many", sequences, options, varFloor, &hmm, &log);
      const std::string text = FormatHmmDefinition(hmm);
      if (count == 1) {
        firstText = text;
        firstLog = log;
        EXPECT_NE(log, "");
      } else {
        EXPECT_EQ(text, firstText);
        EXPECT_EQ(log, firstLog);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// hmm_build's command line.

namespace {

struct CommandCase {
  std::vector<std::string> args;
  std::string problem;  // empty: the line is good
};

// Reads args as hmm_build does: against its table, then its own checks.
bool Parse(const std::vector<std::string>& args, BuildCommand* command, std::string* problem) {
  std::vector<std::string> all = {"hmm_build"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  CommandLine line;
  bool help = false, version = false;
  if (!ParseCommandLine(static_cast<int>(argv.size()), argv.data(), BuildCommandLine(), &line, &help, &version,
                        problem))
    return false;
  EXPECT_FALSE(help || version);
  return BuildCommandOf(line, command, problem);
}

}  // namespace

TEST(BuildCommandLine, EveryValueIsCheckedAndTheLimitNamed) {
  const CommandCase cases[] = {
      // Past the batch program's 6 states and 32 mixtures the limits are the
      // fewest a model can have and the most a definition holds.
      {{"--states", "2", "t", "o"}, "--states needs a whole number from 3 to 32767, not \"2\""},
      {{"--states", "32768", "t", "o"}, "--states needs a whole number from 3 to 32767, not \"32768\""},
      {{"--mixes", "0", "t", "o"}, "--mixes needs a whole number from 1 to 32767, not \"0\""},
      {{"--mixes", "32768", "t", "o"}, "--mixes needs a whole number from 1 to 32767, not \"32768\""},
      {{"--mixes=4x", "t", "o"}, "--mixes needs a whole number from 1 to 32767, not \"4x\""},
      {{"--passes", "0", "t", "o"}, "--passes needs a whole number from 1 to 100, not \"0\""},
      {{"--passes", "101", "t", "o"}, "--passes needs a whole number from 1 to 100, not \"101\""},
      {{"--variance-floor", "1.5", "t", "o"}, "--variance-floor needs a number from 0 to 1, not \"1.5\""},
      {{"--variance-floor", "nan", "t", "o"}, "--variance-floor needs a number from 0 to 1, not \"nan\""},
      {{"--variance-floor", "-0.1", "t", "o"}, "--variance-floor needs a number from 0 to 1, not \"-0.1\""},
      {{"--speed", "0.9,0.4", "t", "o"},
       "--speed takes speeds from 0.5 to 2 separated by commas; \"0.4\" in \"0.9,0.4\" is not one"},
      {{"--speed", "0.9,,1.1", "t", "o"},
       "--speed takes speeds from 0.5 to 2 separated by commas; \"\" in \"0.9,,1.1\" is not one"},
      {{"--speed", "1,1.0", "t", "o"}, "--speed names the speed 1.0 twice in \"1,1.0\""},
      {{"--speed", "0.6,0.7,0.8,0.9,1,1.1,1.2,1.3,1.4", "t", "o"},
       "--speed takes at most 8 speeds, \"0.6,0.7,0.8,0.9,1,1.1,1.2,1.3,1.4\" has more"},
      {{"--mixes", "4", "t", "o", "8"}, "MIXES is given twice, by --mixes and as \"8\""},
      {{"t", "o", "0"}, "MIXES needs a whole number from 1 to 32767, not \"0\""},
      {{"t", "o", "-4"}, "MIXES needs a whole number from 1 to 32767, not \"-4\""},
      {{"--report", "r.tsv", "t", "o"}, "--report needs --cross-validate: it writes the cross-validation's table"},
      {{"--report", "", "--cross-validate", "t", "o"}, "--report needs a file name"},
      {{"--fast", "t", "o"}, "unknown option \"--fast\""},
      {{"-x", "y"}, "unknown option \"-x\""},
      {{"t"}, "missing TRAINDIR OUTWD"},
      {{"t", ""}, "an empty argument names nothing"},
      {{"t", "o", "4", "x"}, "unexpected argument \"x\""},
      {{"t", "o", "--states"}, "--states needs a value"},
      {{"--passes", "2", "--passes=3", "t", "o"}, "--passes is given twice"},
  };
  for (const CommandCase& c : cases) {
    BuildCommand command;
    std::string problem;
    EXPECT_FALSE(Parse(c.args, &command, &problem)) << c.problem;
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(BuildCommandLine, TakesEveryOptionAndThePositionalMixes) {
  BuildCommand command;
  std::string problem;
  ASSERT_TRUE(Parse({"train", "out"}, &command, &problem)) << problem;
  EXPECT_EQ(command.trainDir, "train");
  EXPECT_EQ(command.outWd, "out");
  EXPECT_EQ(command.options.numStates, 5);
  EXPECT_EQ(command.options.maxMixes, 4);
  EXPECT_FALSE(command.options.viterbi);
  // The defaults measured on real speakers held out: speed copies, floor 0.5.
  EXPECT_EQ(command.options.speeds, (std::vector<double>{0.9, 1.0, 1.1}));
  EXPECT_FALSE(command.options.speedsGiven);
  EXPECT_EQ(command.options.varianceFloorScale, 0.5);
  ASSERT_TRUE(Parse({"--speed", "1", "train", "out"}, &command, &problem)) << problem;
  EXPECT_EQ(command.options.speeds, (std::vector<double>{1.0}));
  EXPECT_TRUE(command.options.speedsGiven);
  ASSERT_TRUE(Parse({"train", "out", "8"}, &command, &problem)) << problem;
  EXPECT_EQ(command.options.maxMixes, 8);
  ASSERT_TRUE(Parse({"--states", "12", "--mixes", "64", "t", "o"}, &command, &problem)) << problem;
  EXPECT_EQ(command.options.numStates, 12);
  EXPECT_EQ(command.options.maxMixes, 64);
  // Either form of a value; "--" lets TRAINDIR start with '-'.
  ASSERT_TRUE(Parse({"--states", "4", "--mixes=16", "--passes", "2", "--variance-floor=0.125", "--viterbi",
                     "--speed=0.9,1.0,1.1", "--cross-validate", "--report", "r.tsv", "--", "-train", "out"},
                    &command, &problem))
      << problem;
  const BuildOptions& o = command.options;
  EXPECT_EQ(o.numStates, 4);
  EXPECT_EQ(o.maxMixes, 16);
  EXPECT_EQ(o.passes, 2);
  EXPECT_EQ(o.varianceFloorScale, 0.125);
  EXPECT_TRUE(o.viterbi);
  EXPECT_EQ(o.speeds, (std::vector<double>{0.9, 1.0, 1.1}));
  EXPECT_TRUE(o.crossValidate);
  EXPECT_EQ(o.report, "r.tsv");
  EXPECT_EQ(command.trainDir, "-train");
  EXPECT_FALSE(o.convert || o.mmf);
  ASSERT_TRUE(Parse({"--convert", "--mmf", "t", "o"}, &command, &problem)) << problem;
  EXPECT_TRUE(command.options.convert && command.options.mmf);
}

// ---------------------------------------------------------------------------
// What the batch program cannot hold, said once.

namespace {

// A trained set of the silence model and words models of states states,
// each emitting state with mixes mixtures; the first word named first.
TrainedModels SetOf(int words, int states, int mixes, const std::string& first = "w0") {
  TrainedModels set;
  for (int i = 0; i <= words; ++i) {
    ModelReport m;
    m.hmm = EmptyDefinition(i == 0 ? "sil" : i == 1 ? first : "w" + std::to_string(i), states, mixes);
    for (int q = 1; q <= states - 2; ++q) m.hmm.state[q].numMixes = q == 1 ? mixes : 1;
    set.models.push_back(std::move(m));
  }
  return set;
}

}  // namespace

TEST(BatchCapacityNote, NamesEveryCapacityTheSetGoesPastAndNothingWithin) {
  const std::string head = "hmm_batch cannot run this working directory (hmm_recognise can): ";
  const struct {
    const char* what;
    TrainedModels set;
    std::string note;
  } cases[] = {
      {"at every capacity", SetOf(40, 6, 32, std::string(19, 'n')), ""},
      {"7 states", SetOf(2, 7, 4), head + "7 states a model, it holds 6 (entry and exit included)\n"},
      {"33 mixtures", SetOf(2, 5, 33), head + "33 mixtures in a state, it holds 32\n"},
      {"41 words", SetOf(41, 5, 1), head + "41 words, it holds 40\n"},
      {"151 words, 152 models", SetOf(151, 5, 1), head + "151 words, it holds 40; 152 models, it holds 151\n"},
      {"a name of 20 bytes", SetOf(2, 5, 1, std::string(20, 'n')),
       head + "1 name of more than 19 bytes (the longest " + std::string(20, 'n') + ", 20 bytes), it holds 19\n"},
      {"all at once", SetOf(41, 8, 40, std::string(25, 'n')),
       head + "8 states a model, it holds 6 (entry and exit included); 40 mixtures in a state, it holds 32; 41 words, "
              "it holds 40; 1 name of more than 19 bytes (the longest " + std::string(25, 'n') + ", 25 bytes), it "
              "holds 19\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(BatchCapacityNote(c.set), c.note) << c.what;
}

// ---------------------------------------------------------------------------
// Speakers as folders, the notes, the log and the references.

std::string gBuildProgress;
BuildOptions gOptions;

// The defaults before those measured on real speakers: no speed copies, a
// floor of 0.05.
BuildOptions OldDefaults() {
  BuildOptions options;
  options.speeds.clear();
  options.varianceFloorScale = 0.05;
  return options;
}
void BuildWithOptions() { gBuildStatus = BuildWorkingDirectory(gTrainDir, gOutWd, gOptions); }

TEST(BuildWorkingDirectory, ReadsSpeakerFoldersBesideFlatRecordingsAndWritesTheReferences) {
  TempDir train, wd;
  int seed = 1;
  for (const std::string speaker : {"alice/", "bob/", ""}) {
    for (int n = 1; n <= 2; ++n) {
      WriteSamples(train.File(speaker + "low_" + std::to_string(n) + ".raw"), MakeToneRecording(400.0 + 10 * seed, 6000.0, seed));
      ++seed;
      WriteSamples(train.File(speaker + "high_" + std::to_string(n) + ".raw"), MakeToneRecording(3000.0 + 20 * seed, 6000.0, seed));
      ++seed;
    }
  }
  WriteFile(train.File("notes.txt"), "not a recording");
  WriteFile(train.File("alice/readme.md"), "nor this");
  std::filesystem::create_directories(train.File("carol"));
  WriteSamples(wd.File("wav/high_2.raw"), MakeToneRecording(3030.0, 7000.0, 99));
  WriteFile(wd.File("wav/low_1.wav"), "RIFF");  // listed, not read by the builder
  WriteSamples(wd.File("wav/probe.raw"), MakeToneRecording(410.0, 7000.0, 98));
  WriteFile(wd.File("wav/x.txt"), "text");
  gTrainDir = train.Path();
  gOutWd = wd.Path();
  gOptions = OldDefaults();  // one token a recording
  gOptions.maxMixes = 2;
  const std::string log = CaptureStdout(BuildWithOptions);
  ASSERT_EQ(gBuildStatus, 0) << log;

  EXPECT_EQ(ReadFile(wd.File(TEST_LIST_FILE)), "\\wav\\high_2.raw\r\n\\wav\\low_1.wav\r\n\\wav\\probe.raw\r\n");
  EXPECT_EQ(ReadFile(wd.File(REFERENCE_FILE)), "\\wav\\high_2.raw high\n\\wav\\low_1.wav low\n");
  for (const std::string& line : std::vector<std::string>{
           "Training: 5 states, up to 2 mixtures, 4 passes, variance floor 0.05, Baum-Welch after a Viterbi start\n",
           "notes.txt: not a training recording (<word>_<n> of " + RecordingExtensionsText() + "), not used\n",
           "alice/readme.md: not a training recording (<word>_<n> of " + RecordingExtensionsText() + "), not used\n",
           "carol/: no training recordings\n",
           "wav/x.txt: not a recording the recogniser reads (" + RecordingExtensionsText() + "), not in the test list\n",
           "wav/probe.raw: not named <word>_<n>.raw (the _<n> after its word is missing), no reference written\n",
           "3 models, 2 words written to " + wd.Path() + "\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  // Per model: its tokens (six recordings of each word), frames, and the
  // mixtures of every emitting state.
  for (const char* word : {"high", "low"}) {
    const size_t at = log.find(std::string("\n") + word + " ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at + 1, log.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find("    6 tokens "), std::string::npos) << line;
    EXPECT_NE(line.find(" frames, mixtures 2 2 2, log likelihood per frame "), std::string::npos) << line;
  }
}

// The default speed copies, and --speed 1: the recordings alone, the very
// models of a run that makes no copies. A build without resampling leaves
// the default copies out and says so.
TEST(BuildWorkingDirectory, MakesTheDefaultSpeedCopiesAndSpeedOneTurnsThemOff) {
  TempDir train;
  for (unsigned n = 1; n <= 2; ++n) {
    WriteSamples(train.File("low_" + std::to_string(n) + ".raw"), MakeToneRecording(400.0 + 20 * n, 6000.0, n));
    WriteSamples(train.File("high_" + std::to_string(n) + ".raw"), MakeToneRecording(3000.0 + 50 * n, 5000.0, 10 + n));
  }
  gTrainDir = train.Path();
  const float sample = 0.0f;
  std::vector<float> resampled;
  std::string problem;
  const bool canResample = ResampleSamples(std::span<const float>(&sample, 1), 16000, 16000, &resampled, &problem);
  std::map<std::string, std::map<std::string, std::string>> files;
  for (const char* run : {"default", "speed 1", "no copies"}) {
    SCOPED_TRACE(run);
    TempDir wd;
    gOutWd = wd.Path();
    gOptions = BuildOptions();
    gOptions.maxMixes = 1;
    if (std::string(run) == "speed 1") gOptions.speeds = {1.0};
    if (std::string(run) == "no copies") gOptions.speeds.clear();
    const std::string log = CaptureStdout(BuildWithOptions);
    ASSERT_EQ(gBuildStatus, 0) << log;
    files[run] = FilesBelow(wd.Path());
    if (std::string(run) != "default") continue;
    if (canResample) {
      EXPECT_NE(log.find("variance floor 0.5, Baum-Welch after a Viterbi start, speeds 0.9,1,1.1\n"), std::string::npos)
          << log;
      EXPECT_NE(log.find("\nlow           6 tokens "), std::string::npos) << "two recordings, three speeds: " << log;
    } else {
      EXPECT_NE(log.find("the default speed copies (0.9,1,1.1) are not in this build (built without libsoxr): trained "
                         "on the recordings alone\n"),
                std::string::npos)
          << log;
    }
  }
  EXPECT_TRUE(files["speed 1"] == files["no copies"]);
  EXPECT_EQ(files["default"] == files["speed 1"], !canResample);
  // Copies asked for are made, or refused before any work.
  TempDir wd;
  gOutWd = wd.Path();
  gOptions = BuildOptions();
  gOptions.maxMixes = 1;
  gOptions.speeds = {0.9, 1.0};
  gOptions.speedsGiven = true;
  testing::internal::CaptureStderr();
  const std::string log = CaptureStdout(BuildWithOptions);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(gBuildStatus, canResample ? 0 : 1) << log << err;
  if (!canResample) {
    EXPECT_EQ(err, "hmm_build: --speed 0.9,1: resampling is not in this build (built without libsoxr)\n");
    EXPECT_EQ(log, "");
  }
}

TEST(BuildWorkingDirectory, LogsTheMixturesOfEveryStateOfASixStateModel) {
  TempDir train, wd;
  for (unsigned n = 1; n <= 3; ++n) {
    WriteSamples(train.File("low_" + std::to_string(n) + ".raw"), MakeToneRecording(400.0 + 20 * n, 6000.0, n));
    WriteSamples(train.File("high_" + std::to_string(n) + ".raw"), MakeToneRecording(3000.0 + 50 * n, 5000.0, 10 + n));
  }
  gTrainDir = train.Path();
  gOutWd = wd.Path();
  gOptions = BuildOptions();
  gOptions.numStates = 6;
  gOptions.maxMixes = 1;
  const std::string log = CaptureStdout(BuildWithOptions);
  ASSERT_EQ(gBuildStatus, 0) << log;
  EXPECT_NE(log.find(" frames, mixtures 1 1 1 1, log likelihood"), std::string::npos) << log;
}

#if !defined(_WIN32)  // a tab in a folder name: POSIX only
TEST(BuildWorkingDirectory, RefusesASpeakerFolderWhoseNameWouldBreakTheReport) {
  TempDir train, wd;
  WriteSamples(train.File("a\tb/low_1.raw"), MakeToneRecording(400.0, 6000.0, 1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(BuildWorkingDirectory(train.Path(), wd.Path(), BuildOptions()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "hmm_build: speaker folder a\tb holds a tab or a line end, which would break the report's rows\n");
}
#endif

#if !defined(_WIN32)  // libsoxr: not in Windows builds
// Played at speed s, a tone of f Hz lasts 1 / s as long at s f Hz.
TEST(MakeSpeedCopy, ShortensAndRaisesAsIfPlayedFaster) {
  std::vector<int16_t> tone(16000);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * 3.14159265358979 * 1000.0 * i / 16000.0)));
  for (double speed : {0.8, 1.25}) {
    std::vector<int16_t> copy;
    std::string problem;
    ASSERT_TRUE(MakeSpeedCopy(tone, speed, &copy, &problem)) << problem;
    EXPECT_EQ(copy.size(), static_cast<size_t>(std::lround(16000 / speed))) << speed;
    // Rising zero crossings in the middle half: the frequency.
    const size_t from = copy.size() / 4, to = 3 * copy.size() / 4;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) crossings += copy[i - 1] < 0 && copy[i] >= 0;
    const double seconds = static_cast<double>(to - from) / 16000.0;
    EXPECT_NEAR(crossings / seconds, 1000.0 * speed, 5.0) << speed;
    std::vector<int16_t> again;
    ASSERT_TRUE(MakeSpeedCopy(tone, speed, &again, &problem));
    EXPECT_EQ(again, copy) << "the same samples every time";
  }
}
#endif

TEST(BuildWorkingDirectory, NeverWritesTheReportOverATrainingRecording) {
  TempDir train, wd;
  WriteSamples(train.File("a/low_1.raw"), MakeToneRecording(400.0, 6000.0, 1));
  WriteSamples(train.File("b/low_1.raw"), MakeToneRecording(420.0, 6000.0, 2));
  const std::string before = ReadFile(train.File("b/low_1.raw"));
  BuildOptions options;
  options.crossValidate = true;
  options.report = train.File("b/low_1.raw");
  testing::internal::CaptureStderr();
  EXPECT_EQ(BuildWorkingDirectory(train.Path(), wd.Path(), options), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "hmm_build: --report " + options.report +
                " is the same file as the training recording b/low_1.raw; nothing is written\n");
  EXPECT_EQ(ReadFile(train.File("b/low_1.raw")), before);
}
