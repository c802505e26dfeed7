// The importer of the field's model sets: trainer-style definition files and
// master macro files, each read back from the working directory it writes
// through the system's own readers and checked bit for bit against the test's
// own parse of the source tokens, and scored against a direct computation;
// the builder's models through a master macro file and back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/text_input.h"
#include "common/workdir.h"
#include "drivers/context.h"
#include "drivers/drivers.h"
#include "models/models.h"
#include "support/test_support.h"
#include "training/model_builder.h"
#include "interop/model_import.h"

namespace {

const double LN_2PI = std::log(2.0 * 3.14159265358979323846);

float Real(const std::string& token) { return std::strtof(token.c_str(), nullptr); }

// ---------------------------------------------------------------------------
// The shortest text of a float.

TEST(ShortestFloatText, ReadsBackToTheSameBitsThroughTheReadersConversion) {
  // Bit patterns spread over the whole float range (a multiplicative step
  // visits every exponent), and the awkward ones by name.
  std::vector<float> values = {0.0f, -0.0f, 0.1f, 1.0f / 3.0f, 1e-30f, 1.17549435e-38f, 1.4e-45f, 3.4028235e38f,
                               -2.0f / 7.0f, 16777217.0f, 0.19847329f};
  for (uint32_t i = 0; i < 200000; ++i) {
    const uint32_t bits = i * 2654435761u;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  for (float v : values) {
    const std::string text = ShortestFloatText(v);
    float back = 0.0f;
    ASSERT_TRUE(ParseFloat(text.c_str(), &back)) << text;
    ASSERT_EQ(FloatBits(back), FloatBits(v)) << text;
    // Never longer than the nine significant digits of the builder's own files.
    char nine[64];
    std::snprintf(nine, sizeof nine, "%.8e", static_cast<double>(v));
    ASSERT_LE(text.size(), std::strlen(nine)) << text;
  }
  EXPECT_EQ(ShortestFloatText(0.1f), "0.1");
  EXPECT_EQ(ShortestFloatText(1e-30f), "1e-30");
  EXPECT_EQ(ShortestFloatText(-0.0f), "-0");
  EXPECT_EQ(ShortestFloatText(0.19847329f), "0.19847329");
}

// ---------------------------------------------------------------------------
// Source text: vectors of 39 tokens written in many ways, so that the values
// the test expects are its own reading of exactly those tokens.

std::string Printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string AwkwardToken(double value, int style) {
  switch (style % 6) {
    case 0: return Printed("%.9g", value);
    case 1: return Printed("%.3E", value);
    case 2: return Printed("%.20g", value);  // more digits than a float holds: read once, correctly rounded
    case 3: return Printed("%+.6f", value);
    case 4: return Printed("%.8e", value);
    default: break;
  }
  return Printed("%g", value);
}

std::vector<std::string> MeanTokens(int seed) {
  std::vector<std::string> tokens;
  for (int k = 0; k < VEC_SIZE; ++k) tokens.push_back(AwkwardToken(3.0 * std::sin(seed * 7.1 + k * 1.3), seed + k));
  return tokens;
}

std::vector<std::string> VarianceTokens(int seed) {
  std::vector<std::string> tokens;
  for (int k = 0; k < VEC_SIZE; ++k)
    tokens.push_back(AwkwardToken(0.02 + 0.6 * std::fabs(std::sin(seed * 3.3 + k)), seed * 5 + k));
  return tokens;
}

std::string Join(const std::vector<std::string>& tokens) {
  std::string text;
  for (size_t i = 0; i < tokens.size(); ++i) text += (i == 0 ? "" : " ") + tokens[i];
  return text;
}

// Replaces $M<n> and $V<n> by the 39 tokens of mean n and variance n.
std::string Expand(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$' || i + 2 >= text.size()) {
      out += text[i];
      continue;
    }
    const char kind = text[i + 1];
    size_t end = i + 2;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    const int seed = std::atoi(text.substr(i + 2, end - i - 2).c_str());
    out += Join(kind == 'M' ? MeanTokens(seed) : VarianceTokens(seed));
    i = end - 1;
  }
  return out;
}

// What a mixture is in the source: its weight token, its mean and variance
// (by seed), and its <GCONST> token (empty: none given).
struct SourceMixture {
  std::string weight;
  int mean;
  int variance;
  std::string gconst;
};

struct SourceModel {
  std::string name;
  int numStates;
  std::vector<std::vector<SourceMixture>> states;  // emitting states 2 .. numStates - 1, mixtures in slot order
  std::string transitions;                         // the numStates x numStates probabilities as written
};

// The record the definition reader must hold for a source model, each value
// read from its own token: a mean as strtof reads it, a variance as its
// reciprocal in double rounded to float, a missing constant as 39 ln 2 pi plus
// the sum of the logarithms of the variances, in double, rounded once.
void ExpectRecordOf(const SourceModel& source, const HmmModel& m) {
  SCOPED_TRACE("model " + source.name);
  ASSERT_STREQ(m.name, source.name.c_str());
  ASSERT_EQ(m.numStates, source.numStates);
  for (int q = 1; q <= source.numStates - 2; ++q) {
    const std::vector<SourceMixture>& mixtures = source.states[static_cast<size_t>(q - 1)];
    ASSERT_EQ(m.numMixes[q], static_cast<int>(mixtures.size())) << "state slot " << q;
    for (size_t i = 0; i < mixtures.size(); ++i) {
      SCOPED_TRACE("state slot " + std::to_string(q) + " mixture slot " + std::to_string(i));
      const SourceMixture& x = mixtures[i];
      const std::vector<std::string> mean = MeanTokens(x.mean), var = VarianceTokens(x.variance);
      double gconst = VEC_SIZE * LN_2PI;
      for (int k = 0; k < VEC_SIZE; ++k) {
        ASSERT_EQ(FloatBits(m.mean[q][i][k]), FloatBits(Real(mean[static_cast<size_t>(k)]))) << "mean " << k;
        const float v = Real(var[static_cast<size_t>(k)]);
        ASSERT_EQ(FloatBits(m.invVar[q][i][k]), FloatBits(static_cast<float>(1.0 / static_cast<double>(v))))
            << "variance " << k;
        gconst += std::log(static_cast<double>(v));
      }
      EXPECT_EQ(FloatBits(m.weight[q][i]), FloatBits(Real(x.weight)));
      const float expectedGconst = x.gconst.empty() ? static_cast<float>(gconst) : Real(x.gconst);
      EXPECT_EQ(FloatBits(m.gconst[q][i]), FloatBits(expectedGconst));
    }
  }
  std::istringstream in(source.transitions);
  for (int i = 0; i < source.numStates; ++i) {
    for (int j = 0; j < source.numStates; ++j) {
      std::string token;
      ASSERT_TRUE(static_cast<bool>(in >> token));
      float p = Real(token);
      if (!(p > 0.0f)) p = TRANSITION_FLOOR;
      EXPECT_EQ(FloatBits(m.logTrans[i][j]), FloatBits(static_cast<float>(std::log(static_cast<double>(p)))))
          << "transition " << i << " -> " << j;
    }
  }
}

// The log-likelihood of frame x in a state of the source, computed directly
// in double from the source's values (variances divided, not inverted first).
double SourceLogLikelihood(const std::vector<SourceMixture>& mixtures, const float* x) {
  double sum = 0.0;
  for (const SourceMixture& m : mixtures) {
    const std::vector<std::string> mean = MeanTokens(m.mean), var = VarianceTokens(m.variance);
    double gconst = VEC_SIZE * LN_2PI, distance = 0.0;
    for (int k = 0; k < VEC_SIZE; ++k) {
      const double v = Real(var[static_cast<size_t>(k)]);
      const double d = x[k] - static_cast<double>(Real(mean[static_cast<size_t>(k)]));
      distance += d * d / v;
      gconst += std::log(v);
    }
    if (!m.gconst.empty()) gconst = Real(m.gconst);
    sum += Real(m.weight) * std::exp(-0.5 * (gconst + distance));
  }
  return std::log(sum);
}

// ---------------------------------------------------------------------------
// The table of trainer-style sets.

struct ImportCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // -H files in order: name, text ($M/$V expanded)
  std::vector<std::string> list;                           // the model list
  std::vector<SourceModel> expected;                       // the listed models, in list order
  int computedGconsts;
};

void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.what; }

const char OPTIONS[] = "~o <VecSize> 39 <MFCC_0_D_A> <DiagC> <NullD> <StreamInfo> 1 39\n";
const char LEFT_RIGHT_5[] =
    "0 1 0 0 0\n0 0.6 0.4 0 0\n0 0 0.7 0.3 0\n0 0 0 0.8 0.2\n0 0 0 0 0\n";
const char SKIP_AND_TEE_5[] =  // entry to state 3 (a skip) and to the exit (a tee), 2 -> 4 skips
    "0 0.5 0.3 0 0.2\n0 0.6 0.3 0.1 0\n0 0 0.7 0.2 0.1\n0 0 0 0.8 0.2\n0 0 0 0 0\n";
const char TEE_3[] = "0 0.7 0.3\n0 0.6 0.4\n0 0 0\n";
const char SIX[] =
    "0 1 0 0 0 0\n0 0.5 0.5 0 0 0\n0 0 0.5 0.5 0 0\n0 0 0 0.5 0.5 0\n0 0 0 0 0.5 0.5\n0 0 0 0 0 0\n";

std::string Gauss(int mean, int var) {
  return "<Mean> 39\n$M" + std::to_string(mean) + "\n<Variance> 39\n$V" + std::to_string(var) + "\n";
}

// A state of the given mixtures, each with <MIXTURE>, its Gaussian and its <GCONST> when it has one.
std::string StateText(int s, const std::vector<SourceMixture>& mixtures) {
  std::string text = "<State> " + std::to_string(s) + " <NumMixes> " + std::to_string(mixtures.size()) + "\n";
  for (size_t i = 0; i < mixtures.size(); ++i) {
    text += "<Mixture> " + std::to_string(i + 1) + " " + mixtures[i].weight + "\n" + Gauss(mixtures[i].mean, mixtures[i].variance);
    if (!mixtures[i].gconst.empty()) text += "<GConst> " + mixtures[i].gconst + "\n";
  }
  return text;
}

std::string ModelText(const SourceModel& m) {
  std::string text = "~h \"" + m.name + "\"\n<BeginHMM>\n<NumStates> " + std::to_string(m.numStates) + "\n";
  for (int s = 2; s <= m.numStates - 1; ++s) text += StateText(s, m.states[static_cast<size_t>(s - 2)]);
  return text + "<TransP> " + std::to_string(m.numStates) + "\n" + m.transitions + "<EndHMM>\n";
}

SourceModel ThreeStates(const std::string& name, int seed, const char* transitions = LEFT_RIGHT_5) {
  return SourceModel{name,
                     5,
                     {{{"0.25", seed, seed + 1, ""}, {"0.75", seed + 2, seed + 3, ""}},
                      {{"1", seed + 4, seed + 5, ""}},
                      {{"0.5", seed + 6, seed + 7, ""}, {"0.3", seed + 8, seed + 9, ""}, {"0.2", seed + 10, seed + 11, ""}}},
                     transitions};
}

// count mixtures of weight 1 / count (as nine significant digits).
std::vector<SourceMixture> ManyMixtures(int count, int seed) {
  std::vector<SourceMixture> mixtures;
  for (int i = 0; i < count; ++i) mixtures.push_back({Printed("%.9g", 1.0 / count), seed + i, seed + 50 + i, ""});
  return mixtures;
}

std::vector<ImportCase> ImportCases() {
  std::vector<ImportCase> cases;

  {  // The builder's own layout: one model a file, each with ~o, every constant given.
    SourceModel a = ThreeStates("alpha", 1), b = ThreeStates("beta", 20);
    for (SourceModel* m : {&a, &b})
      for (auto& state : m->states)
        for (SourceMixture& x : state) x.gconst = "-2.15e+01";
    const std::string head = "~o <STREAMINFO> 1 39 <VECSIZE> 39<NULLD><MFCC_D_A_0><DIAGC>\n";
    cases.push_back({"one model a file with ~o", {{"alpha", head + ModelText(a)}, {"beta", head + ModelText(b)}},
                     {"beta", "alpha"}, {b, a}, 0});
  }
  {  // A master macro file of several models, the options and a variance floor in a macros file.
    SourceModel a = ThreeStates("one", 1), b = ThreeStates("two", 30, SKIP_AND_TEE_5), c = ThreeStates("three", 60);
    cases.push_back({"master macro file with a macros file",
                     {{"macros", std::string(OPTIONS) + "~v \"varFloor1\"\n<Variance> 39\n$V99\n"},
                      {"hmmdefs", ModelText(a) + ModelText(b) + ModelText(c)}},
                     {"three", "one"},  // a model not listed is read, not written
                     {c, a},
                     12});
  }
  {  // Each shared macro kind, used before it is defined and defined in another file.
    SourceModel a{"a", 5,
                  {{{"0.4", 1, 2, ""}, {"0.6", 3, 4, ""}},  // ~m "mix" and ~u/~v macros
                   {{"1", 5, 6, ""}},                       // ~s "shared" in both models
                   {{"1", 7, 8, ""}}},
                  LEFT_RIGHT_5};
    SourceModel b{"b", 5, {{{"1", 9, 4, ""}}, {{"1", 5, 6, ""}}, {{"1", 7, 8, ""}}}, LEFT_RIGHT_5};
    const std::string models =
        "~h \"a\" <BeginHMM> <NumStates> 5\n"
        "<State> 2 <NumMixes> 2 ~w \"sw\" <Mixture> 1 0.4 ~m \"mix\" <Mixture> 2 0.6 ~u \"mean3\" ~v \"var4\"\n"
        "<State> 3 ~s \"shared\"\n"
        "<State> 4 <Mean> 39 $M7 <Variance> 39 $V8\n"
        "~t \"lr\" <EndHMM>\n"
        "~h \"b\" <BeginHMM> <NumStates> 5\n"
        "<State> 2 <Mean> 39 $M9 ~v \"var4\"\n"
        "<State> 3 ~s \"shared\"\n"
        "<State> 4 ~m \"m78\"\n"
        "~t \"lr\" <EndHMM>\n";
    const std::string macros = std::string(OPTIONS) +
                               "~t \"lr\" <TransP> 5\n" + LEFT_RIGHT_5 +
                               "~m \"mix\" ~u \"mean1\" <Variance> 39 $V2\n"
                               "~u \"mean1\" <Mean> 39 $M1\n~u \"mean3\" <Mean> 39 $M3\n~v \"var4\" <Variance> 39 $V4\n"
                               "~s \"shared\" <NumMixes> 1 <Mixture> 1 1 <Mean> 39 $M5 <Variance> 39 $V6\n"
                               "~m \"m78\" <Mean> 39 $M7 <Variance> 39 $V8\n"
                               "~w \"sw\" <SWeights> 1 1.0\n";
    cases.push_back({"each shared macro kind", {{"hmmdefs", models}, {"macros", macros}}, {"a", "b"}, {a, b}, 7});
  }
  {  // Constants given for some mixtures and not others.
    SourceModel a = ThreeStates("mixed", 1);
    a.states[0][1].gconst = "-31.25";
    a.states[2][0].gconst = "1.0000001e+01";
    cases.push_back({"gconst present and absent", {{"macros", OPTIONS}, {"hmmdefs", ModelText(a)}}, {"mixed"}, {a}, 4});
  }
  {  // 1, 3 and 32 mixtures: the last is the most a state holds.
    SourceModel a{"wide", 5, {{{"1", 1, 2, ""}}, ManyMixtures(3, 10), ManyMixtures(32, 100)}, LEFT_RIGHT_5};
    cases.push_back({"varying mixture counts up to 32", {{"hmmdefs", OPTIONS + ModelText(a)}}, {"wide"}, {a}, 36});
  }
  {  // Mixture numbers with gaps (mixtures the trainer dropped) and out of order.
    SourceModel a{"gaps", 3, {{{"0.5", 1, 2, ""}, {"0.2", 3, 4, ""}, {"0.3", 5, 6, ""}}}, TEE_3};
    const std::string text = std::string(OPTIONS) +
                             "~h \"gaps\" <BeginHMM> <NumStates> 3 <State> 2 <NumMixes> 6\n"
                             "<Mixture> 5 0.2 " + Gauss(3, 4) + "<Mixture> 2 0.5 " + Gauss(1, 2) +
                             "<Mixture> 6 0.3 " + Gauss(5, 6) + "<TransP> 3\n" + TEE_3 + "<EndHMM>\n";
    cases.push_back({"gaps in mixture numbers", {{"hmmdefs", text}}, {"gaps"}, {a}, 3});
  }
  {  // A single Gaussian without <MIXTURE> (and without <NUMMIXES>) after a state of two mixtures.
    SourceModel a{"single", 4, {{{"0.5", 1, 2, ""}, {"0.5", 3, 4, ""}}, {{"1", 5, 6, ""}}},
                  "0 1 0 0\n0 0.5 0.5 0\n0 0 0.5 0.5\n0 0 0 0\n"};
    const std::string text = std::string(OPTIONS) + "~h \"single\" <BeginHMM> <NumStates> 4\n" +
                             StateText(2, a.states[0]) + "<State> 3 " + Gauss(5, 6) + "<TransP> 4\n" + a.transitions +
                             "<EndHMM>\n";
    cases.push_back({"one Gaussian without mixture", {{"hmmdefs", text}}, {"single"}, {a}, 3});
  }
  {  // One emitting state with a tee transition; three with skips and a tee; four, the most.
    SourceModel one{"one", 3, {{{"1", 1, 2, ""}}}, TEE_3};
    SourceModel three = ThreeStates("three", 10, SKIP_AND_TEE_5);
    SourceModel four{"four", 6, {{{"1", 1, 2, ""}}, {{"1", 3, 4, ""}}, {{"1", 5, 6, ""}}, {{"1", 7, 8, ""}}}, SIX};
    cases.push_back({"1, 3 and 4 emitting states with skip and tee transitions",
                     {{"hmmdefs", OPTIONS + ModelText(one) + ModelText(three) + ModelText(four)}},
                     {"one", "three", "four"},
                     {one, three, four},
                     1 + 6 + 4});
  }
  {  // Keywords in lower case, options glued to the vector size, a name glued to ~h,
     // the stream written out (<SWeights> 1 1, <Stream> 1), <RClass> and <HMMSetId>.
    SourceModel a{"lower", 3, {{{"1", 1, 2, ""}}}, TEE_3};
    const std::string text =
        "~o <hmmsetid> set1 <streaminfo> 1 39 <vecsize> 39<nulld><mfcc_0_a_d><diagc>\n"
        "~h\"lower\" <beginhmm> <numstates> 3 <state> 2 <nummixes> 1 <sweights> 1 1 <stream> 1\n"
        "<mixture> 1 1 <rclass> 3 <mean> 39 $M1 <variance> 39 $V2\n<transp> 3\n" +
        std::string(TEE_3) + "<endhmm>\n";
    cases.push_back({"keywords in any case and the stream written out", {{"hmmdefs", text}}, {"lower"}, {a}, 1});
  }
  {  // Mean-normalised cepstra (_Z), as the harness computes them, the qualifiers in any order.
    SourceModel a{"z", 3, {{{"1", 1, 2, ""}}}, TEE_3};
    cases.push_back({"parameter kinds with _Z",
                     {{"macros", "~o <VecSize> 39 <MFCC_0_D_A_Z> <DiagC> <NullD>\n"},
                      {"hmmdefs", "~o <MFCC_D_A_Z_0>\n" + ModelText(a)}},
                     {"z"},
                     {a},
                     1});
  }
  {  // A file of one model without ~h: the model is named after the file.
    SourceModel a{"bare", 3, {{{"1", 1, 2, "-4.5"}}}, TEE_3};
    const std::string text = std::string(OPTIONS) + "<BeginHMM> <NumStates> 3 <State> 2 " + Gauss(1, 2) +
                             "<GConst> -4.5 <TransP> 3\n" + TEE_3 + "<EndHMM>\n";
    cases.push_back({"a model without ~h", {{"bare", text}}, {"bare"}, {a}, 0});
  }
  return cases;
}

// The imported working directory read by the system's own readers.
struct ImportedStore {
  ScopedRestore keepStore{ModelStore};
  ScopedRestore keepCount{ModelCount};
  ScopedRestore keepDir{WorkingDir};
  std::unique_ptr<HmmModel[]> records;
  std::string output;  // what the readers printed
};

void LoadModelListQuietly() {
  const std::string modelDir = std::string(WorkingDir) + "\\" + MODEL_DIR;
  LoadModelList(modelDir.c_str());
}

void LoadImported(const std::string& wd, ImportedStore* store) {
  store->records = std::make_unique<HmmModel[]>(MODEL_CAPACITY);
  std::memset(static_cast<void*>(store->records.get()), 0, sizeof(HmmModel) * MODEL_CAPACITY);
  ModelStore = store->records.get();
  std::snprintf(WorkingDir, sizeof WorkingDir, "%s", wd.c_str());
  store->output = CaptureStdout(LoadModelListQuietly);
}

class ImportCaseTest : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ImportCaseTest, ReadsBackBitForBitAndScoresAsTheSourceDefines) {
  const ImportCase& c = GetParam();
  TempDir dir;
  ImportRequest request;
  for (const auto& [name, text] : c.files) {
    WriteFile(dir.File(name), Expand(text));
    request.definitionFiles.push_back(dir.File(name));
  }
  std::string list;
  for (const std::string& name : c.list) list += name + "\n";
  WriteFile(dir.File("models.lst"), list);
  request.modelList = dir.File("models.lst");
  request.outWd = dir.File("out");
  std::string summary, problem;
  ASSERT_EQ(ImportWorkingDirectory(request, &summary, &problem), 0) << problem;
  EXPECT_NE(summary.find("<GCONST> computed"), std::string::npos) << summary;
  EXPECT_NE(summary.find(" " + std::to_string(c.computedGconsts) + " <GCONST> computed"), std::string::npos) << summary;

  ImportedStore store;
  LoadImported(request.outWd, &store);
  EXPECT_EQ(store.output, "") << "every token of the written definitions is one the reader knows";
  ASSERT_EQ(ModelCount, static_cast<int>(c.list.size()));
  for (size_t j = 0; j < c.expected.size(); ++j) {
    ExpectRecordOf(c.expected[j], ModelStore[j]);
    EXPECT_EQ(ModelStore[j].modelIndex, static_cast<int>(j));
  }

  // Every emitting state scored at a frame near its first mixture's mean.
  ScopedRestore keepFrame(FeatureMatrix[0], sizeof FeatureMatrix[0]);
  ScopedRestore keepCell(StateObservationTable[0], sizeof StateObservationTable[0]);
  for (size_t j = 0; j < c.expected.size(); ++j) {
    const SourceModel& m = c.expected[j];
    for (int q = 1; q <= m.numStates - 2; ++q) {
      const std::vector<SourceMixture>& mixtures = m.states[static_cast<size_t>(q - 1)];
      const std::vector<std::string> mean = MeanTokens(mixtures[0].mean);
      for (int k = 0; k < VEC_SIZE; ++k) FeatureMatrix[0][k] = Real(mean[static_cast<size_t>(k)]) + 0.1f * static_cast<float>(k % 3);
      ComputeStateLogLik(0, static_cast<int>(j), q);
      const double expected = SourceLogLikelihood(mixtures, FeatureMatrix[0]);
      ASSERT_TRUE(std::isfinite(expected));
      EXPECT_NEAR(StateObservationTable[0][j][q], expected, 2e-5 * std::max(1.0, std::fabs(expected)))
          << m.name << " state slot " << q;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, ImportCaseTest, ::testing::ValuesIn(ImportCases()), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// ---------------------------------------------------------------------------
// The demo's own definition files, written by the builder, import unchanged.

std::vector<std::string> DemoModelNames() {
  std::istringstream in(ReadFile(std::string(HMM_DEMO_DIR) + "/" + MODEL_LIST_FILE));
  int count = 0;
  in >> count;
  std::vector<std::string> names(static_cast<size_t>(count));
  for (std::string& n : names) in >> n;
  return names;
}

TEST(ImportWorkingDirectory, TheBuildersOwnDefinitionFilesGiveTheSameRecords) {
  const std::string demo = HMM_DEMO_DIR;
  const std::vector<std::string> names = DemoModelNames();
  TempDir dir;
  ImportRequest request;
  std::string list;
  for (const std::string& name : names) {
    request.definitionFiles.push_back(demo + "/" + MODEL_DIR + "/" + name);
    list += name + "\n";
  }
  WriteFile(dir.File("models.lst"), list);
  request.modelList = dir.File("models.lst");
  request.outWd = dir.File("out");
  std::string summary, problem;
  ASSERT_EQ(ImportWorkingDirectory(request, &summary, &problem), 0) << problem;
  ImportedStore imported, original;
  LoadImported(request.outWd, &imported);
  LoadImported(demo, &original);
  ASSERT_EQ(ModelCount, static_cast<int>(names.size()));
  for (size_t j = 0; j < names.size(); ++j)
    EXPECT_EQ(std::memcmp(&imported.records[j], &original.records[j], sizeof(HmmModel)), 0) << names[j];
  EXPECT_EQ(ReadFile(dir.File("out/" + std::string(MODEL_LIST_FILE))), ReadFile(demo + "/" + MODEL_LIST_FILE));
}

// ---------------------------------------------------------------------------
// The lexicon from the dictionary.

struct LexiconState {
  ScopedRestore names{WordName};
  ScopedRestore counts{WordModelCount};
  ScopedRestore indices{WordModelIndex};
  ScopedRestore number{NumWords};
  ScopedRestore dir{WorkingDir};
};

void LoadLexiconQuietly() { LoadLexicon(); }

TEST(ImportWorkingDirectory, SpellsEachDictionaryWordByModelIndicesInDictionaryOrder) {
  TempDir dir;
  WriteFile(dir.File("hmmdefs"), Expand(std::string(OPTIONS) + ModelText(SourceModel{"sil", 3, {{{"1", 1, 2, ""}}}, TEE_3}) +
                                        ModelText(SourceModel{"ka", 3, {{{"1", 3, 4, ""}}}, TEE_3}) +
                                        ModelText(SourceModel{"to", 3, {{{"1", 5, 6, ""}}}, TEE_3})));
  WriteFile(dir.File("models.lst"), "sil\nto\r\nka\n\n");
  // An output symbol that is the word itself and a probability of 1 change nothing.
  WriteFile(dir.File("dict"), "toka sil to ka sil\nkato [kato] 1.0 ka to\n\nto\tto\n");
  ImportRequest request{{dir.File("hmmdefs")}, dir.File("models.lst"), dir.File("dict"), dir.File("out"), {}};
  std::string summary, problem;
  ASSERT_EQ(ImportWorkingDirectory(request, &summary, &problem), 0) << problem;
  EXPECT_EQ(ReadFile(dir.File("out/" + std::string(LEXICON_FILE))), "toka 4 0 1 2 0\nkato 2 2 1\nto 1 1\n");
  EXPECT_EQ(ReadFile(dir.File("out/" + std::string(MODEL_LIST_FILE))), "3\nsil\nto\nka\n");
  EXPECT_EQ(ReadFile(dir.File("out/" + std::string(TEST_LIST_FILE))), "") << "no recordings in out/wav";
  EXPECT_NE(summary.find("3 words, 0 recordings"), std::string::npos) << summary;

  LexiconState keep;
  std::snprintf(WorkingDir, sizeof WorkingDir, "%s", request.outWd.c_str());
  EXPECT_EQ(CaptureStdout(LoadLexiconQuietly), "[0] toka 4\n[1] kato 2\n[2] to 1\n");
  ASSERT_EQ(NumWords, 3);
  EXPECT_EQ(std::vector<int>(WordModelIndex[0], WordModelIndex[0] + WordModelCount[0]), (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ(std::vector<int>(WordModelIndex[1], WordModelIndex[1] + WordModelCount[1]), (std::vector<int>{2, 1}));

  // Without a dictionary the lexicon has no words; the recordings in out/wav make the test list.
  WriteFile(dir.File("out/wav/b_1.raw"), std::string(64, '\0'));
  WriteFile(dir.File("out/wav/a_1.raw"), std::string(64, '\0'));
  WriteFile(dir.File("out/wav/notes.txt"), "not a recording");
  request.dictionary.clear();
  ASSERT_EQ(ImportWorkingDirectory(request, &summary, &problem), 0) << problem;
  EXPECT_EQ(ReadFile(dir.File("out/" + std::string(LEXICON_FILE))), "");
  EXPECT_EQ(ReadFile(dir.File("out/" + std::string(TEST_LIST_FILE))), "\\wav\\a_1.raw\r\n\\wav\\b_1.raw\r\n");
  EXPECT_NE(summary.find("no dictionary given: the lexicon has no words"), std::string::npos) << summary;
  EXPECT_EQ(CaptureStdout(LoadLexiconQuietly), "");
  EXPECT_EQ(NumWords, 0);
}

// ---------------------------------------------------------------------------
// The builder's models as a master macro file and back: the records are those
// of the builder's own definition files, bit for bit.

// A model of three emitting states trained by the builder on sequences of
// three segments around the given level.
HmmDefinition TrainTinyModel(const char* name, float level, int maxMixes) {
  std::vector<FeatureRows> sequences;
  for (int seed = 0; seed < 4; ++seed) {
    FeatureRows rows;
    const int lengths[3] = {5 + seed, 7, 6 + 2 * seed};
    for (int s = 0; s < 3; ++s) {
      for (int t = 0; t < lengths[s]; ++t) {
        FeatureRow row;
        for (int k = 0; k < VEC_SIZE; ++k)
          row[static_cast<size_t>(k)] = level + 3.0f * s + 0.37f * static_cast<float>((t * 7 + k * 3 + seed) % 11) / 3.0f;
        rows.push_back(row);
      }
    }
    sequences.push_back(rows);
  }
  float varFloor[VEC_SIZE];
  for (float& f : varFloor) f = 1e-3f;
  BuildOptions options;
  options.maxMixes = maxMixes;
  options.minFramesPerMix = 2;
  HmmDefinition hmm;
  TrainHmm(name, sequences, options, varFloor, &hmm);
  return hmm;
}

TEST(MasterMacroFile, TheBuildersModelsComeBackThroughTheImporterBitForBit) {
  std::vector<HmmDefinition> hmms = {TrainTinyModel("sil", -2.0f, 1), TrainTinyModel("high", 5.0f, 2),
                                  TrainTinyModel("low", 1.0f, 4)};
  // Values whose nine-digit and shortest texts differ, and a zero transition.
  hmms[1].state[2].mix[0].mean[3] = 1.0f / 3.0f;
  hmms[1].state[2].mix[0].var[4] = 1.17549435e-38f * 3.0f;
  hmms[1].state[2].mix[0].gconst = ComputeGconst(hmms[1].state[2].mix[0].var);
  float varFloor[VEC_SIZE];
  for (int k = 0; k < VEC_SIZE; ++k) varFloor[k] = 0.01f * static_cast<float>(k + 1) / 3.0f;

  TempDir built, field;
  std::vector<std::string> names;
  for (const HmmDefinition& h : hmms) {
    names.push_back(h.name);
    WriteFile(built.File(std::string(MODEL_DIR) + "/" + h.name), FormatHmmDefinition(h));
  }
  WriteFile(built.File(MODEL_LIST_FILE), FormatModelList(names));
  {
    RunOutputs outputs;
    ASSERT_TRUE(StartMasterMacroFiles(&outputs, field.Path(), "mmf/hmmdefs", "mmf/macros", hmms, varFloor));
    EXPECT_FALSE(std::filesystem::exists(field.File("mmf/hmmdefs"))) << "in place only when finished";
    ASSERT_TRUE(FinishRunOutputs(&outputs));
  }
  // The macros file holds the options and the floor, the master macro file the models only.
  EXPECT_EQ(ReadFile(field.File("mmf/macros")).rfind("~o\n<STREAMINFO> 1 39\n<VECSIZE> 39\n<NULLD>\n<MFCC_D_A_0>\n<DIAGC>\n~v \"varFloor1\"\n", 0), 0u);
  EXPECT_EQ(ReadFile(field.File("mmf/hmmdefs")).rfind("~h \"sil\"\n<BEGINHMM>\n<NUMSTATES> 5\n", 0), 0u);

  WriteFile(field.File("models.lst"), "sil\nhigh\nlow\n");
  ImportRequest request{{field.File("mmf/macros"), field.File("mmf/hmmdefs")}, field.File("models.lst"), "",
                        field.File("out"), {}};
  std::string summary, problem;
  ASSERT_EQ(ImportWorkingDirectory(request, &summary, &problem), 0) << problem;
  EXPECT_NE(summary.find("0 <GCONST> computed"), std::string::npos) << summary;
  EXPECT_NE(summary.find("~v \"varFloor1\": a variance floor, not applied"), std::string::npos) << summary;

  ImportedStore fromBuilder, fromField;
  LoadImported(built.Path(), &fromBuilder);
  LoadImported(request.outWd, &fromField);
  EXPECT_EQ(fromBuilder.output, "");
  EXPECT_EQ(fromField.output, "");
  for (size_t j = 0; j < hmms.size(); ++j) {
    SCOPED_TRACE(names[j]);
    EXPECT_EQ(std::memcmp(&fromBuilder.records[j], &fromField.records[j], sizeof(HmmModel)), 0);
    EXPECT_EQ(fromField.records[j].numMixes[3], hmms[j].state[3].numMixes);
  }
  EXPECT_EQ(ReadFile(field.File("out/" + std::string(MODEL_LIST_FILE))), ReadFile(built.File(MODEL_LIST_FILE)));
}

// ---------------------------------------------------------------------------
// Model lists of logical names, dictionaries with contexts and variants, and
// sets past the batch program's capacities: each working directory loaded as
// our programs load it.

// A model of one emitting state (one Gaussian of the given seed).
std::string TinyModel(const std::string& name, int seed) {
  return ModelText(SourceModel{name, 3, {{{"1", seed, seed + 1, ""}}}, TEE_3});
}

struct SmallImport {
  TempDir dir;
  ImportRequest request;
  std::string summary, problem;
  std::vector<std::string> warnings;
  // Imports the models (tiny ones of these names), the list and the dictionary.
  int Run(const std::vector<std::string>& models, const std::string& list, const std::string& dict,
          const DictionaryOptions& options = {}) {
    std::string defs = OPTIONS;
    for (size_t i = 0; i < models.size(); ++i) defs += TinyModel(models[i], static_cast<int>(i) * 2 + 1);
    WriteFile(dir.File("hmmdefs"), Expand(defs));
    WriteFile(dir.File("models.lst"), list);
    WriteFile(dir.File("dict"), dict);
    request = ImportRequest{{dir.File("hmmdefs")}, dir.File("models.lst"), dict.empty() ? "" : dir.File("dict"),
                            dir.File("out"), options};
    return ImportWorkingDirectory(request, &summary, &problem, &warnings);
  }
  std::string Out(const std::string& file) const { return ReadFile(dir.File("out/" + file)); }
  // The working directory as our programs load it.
  void Load(RecognitionContext* context) const {
    std::vector<ConsoleLine> lines;
    const InputFault fault = LoadContext(FilesOf(dir.File("out")), context, &lines);
    ASSERT_FALSE(fault) << DescribeFault(fault);
    for (const ConsoleLine& line : lines) EXPECT_FALSE(line.warning) << line.text;
  }
};

TEST(ImportWorkingDirectory, LogicalNamesSpellTheLexiconByThePhysicalModels) {
  SmallImport run;
  // "ah" and "eh" stand for a and b; c is a model only as the model of "cc".
  ASSERT_EQ(run.Run({"sil", "a", "b", "c"}, "sil\nah a\nb\neh b\nsil-x sil\ncc c\n",
                    "one sil ah eh sil\ntwo sil a b cc sil\nthree sil-x c\n"),
            0)
      << run.problem;
  EXPECT_EQ(run.Out(MODEL_LIST_FILE), "4\nsil\na\nb\nc\n") << "each physical model once, in the order first named";
  EXPECT_EQ(run.Out(LEXICON_FILE), "one 4 0 1 2 0\ntwo 5 0 1 2 3 0\nthree 2 0 3\n");
  EXPECT_EQ(run.Out(LOGICAL_MODELS_FILE), "sil sil\nah a\nb b\neh b\nsil-x sil\ncc c\n");
  EXPECT_NE(run.summary.find("6 names of the model list for 4 models, in " + run.request.outWd + "/" +
                             LOGICAL_MODELS_FILE + "\n"),
            std::string::npos)
      << run.summary;
  EXPECT_TRUE(run.warnings.empty());
  RecognitionContext context;
  run.Load(&context);
  EXPECT_EQ(ModelCountOf(context.models), 4);
  EXPECT_EQ(context.lexicon.names, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(context.lexicon.spelling, (std::vector<int>{0, 1, 2, 0, 0, 1, 2, 3, 0, 0, 3}));

  // A list of models alone writes no logical names.
  SmallImport plain;
  ASSERT_EQ(plain.Run({"sil", "a"}, "sil\na\n", "one sil a sil\n"), 0) << plain.problem;
  EXPECT_FALSE(std::filesystem::exists(plain.dir.File(std::string("out/") + LOGICAL_MODELS_FILE)));
}

TEST(ImportWorkingDirectory, ContextsExpandEachPronunciationToTheNamesOfTheList) {
  const std::vector<std::string> models = {"sil", "sp",  "sil-a+b", "a-b+c", "b-c+sil", "sil-a+sil",
                                           "a+b", "a-b", "b-c",     "a",     "pau",     "pau-a+b", "a-b+pau"};
  const std::string list = "sil\nsp\nsil-a+b\na-b+c\nb-c+sil\nsil-a+sil\na+b\na-b\nb-c\na\npau\npau-a+b\na-b+pau\n";
  const DictionaryOptions none, internal{ContextExpansion::WordInternal, {"sil", "sp"}},
      cross{ContextExpansion::CrossWord, {"sil", "sp"}}, pause{ContextExpansion::CrossWord, {"pau", "sil"}};
  const struct {
    const char* what;
    DictionaryOptions options;
    std::string dict;
    std::string lexicon;
  } cases[] = {
      {"cross-word between silences", cross, "abc sil a b c sil\n", "abc 5 0 2 3 4 0\n"},
      {"cross-word without silences", cross, "abc a b c\n", "abc 3 2 3 4\n"},
      {"cross-word of one phone", cross, "a sil a sil\n", "a 3 0 5 0\n"},
      {"cross-word across short pauses", cross, "abc sil a sp b sp c sil\n", "abc 7 0 2 1 3 1 4 0\n"},
      {"word-internal", internal, "abc sil a b c sil\n", "abc 5 0 6 3 8 0\n"},
      {"word-internal of one phone", internal, "a sil a sil\n", "a 3 0 9 0\n"},
      {"no contexts: the names as written", none, "abc sil a+b a-b b-c sil\n", "abc 5 0 6 7 8 0\n"},
      {"another silence model as the context at the ends", pause, "ab pau a b sil\n", "ab 4 10 11 12 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallImport run;
    ASSERT_EQ(run.Run(models, list, c.dict, c.options), 0) << run.problem;
    EXPECT_EQ(run.Out(LEXICON_FILE), c.lexicon);
  }
}

TEST(ImportWorkingDirectory, VariantsAreEntriesOfOneWordAndRepeatsAreMerged) {
  SmallImport run;
  // The third pronunciation is the first through the logical name ah, the
  // last the first as written: both add nothing.
  ASSERT_EQ(run.Run({"sil", "a", "b"}, "sil\na\nb\nah a\n",
                    "w sil a b sil\nw sil b a sil\nw sil ah b sil\nv sil a sil\nw sil a b sil\n"),
            0)
      << run.problem;
  EXPECT_EQ(run.Out(LEXICON_FILE), "w 4 0 1 2 0\nw 4 0 2 1 0\nv 3 0 1 0\n");
  EXPECT_NE(run.summary.find("3 words, 0 recordings"), std::string::npos) << run.summary;
  EXPECT_NE(run.summary.find("2 pronunciations of the same models as an earlier one of their word, merged into it\n"),
            std::string::npos)
      << run.summary;
  RecognitionContext context;
  run.Load(&context);
  EXPECT_EQ(context.lexicon.names, (std::vector<std::string>{"w", "w", "v"}));
  EXPECT_EQ(context.lexicon.nameOf, (std::vector<int>{0, 0, 2})) << "the variants are one word to the decision";
}

TEST(ImportWorkingDirectory, PassesOverAByteOrderMarkAtTheStartOfEachInput) {
  SmallImport run;
  ASSERT_EQ(run.Run({"sil", "a"}, "\xEF\xBB\xBFsil\na\n", "\xEF\xBB\xBFw sil a sil\n"), 0) << run.problem;
  EXPECT_EQ(run.Out(MODEL_LIST_FILE), "2\nsil\na\n");
  EXPECT_EQ(run.Out(LEXICON_FILE), "w 3 0 1 0\n");
  // And at the start of a definition file.
  WriteFile(run.dir.File("hmmdefs"), "\xEF\xBB\xBF" + ReadFile(run.dir.File("hmmdefs")));
  ASSERT_EQ(ImportWorkingDirectory(run.request, &run.summary, &run.problem), 0) << run.problem;
}

// The model as our reader reads it back from the working directory: the
// values of the source's own tokens, bit for bit.
void ExpectDefinitionOf(const SourceModel& source, const HmmDefinition& d) {
  SCOPED_TRACE("model " + source.name);
  ASSERT_EQ(d.name, source.name);
  ASSERT_EQ(d.numStates, source.numStates);
  for (int q = 1; q <= source.numStates - 2; ++q) {
    const std::vector<SourceMixture>& mixtures = source.states[static_cast<size_t>(q - 1)];
    const StateDefinition& s = d.state[static_cast<size_t>(q)];
    ASSERT_EQ(s.numMixes, static_cast<int>(mixtures.size()));
    for (size_t i = 0; i < mixtures.size(); ++i) {
      const std::vector<std::string> mean = MeanTokens(mixtures[i].mean), var = VarianceTokens(mixtures[i].variance);
      double gconst = VEC_SIZE * LN_2PI;
      for (int k = 0; k < VEC_SIZE; ++k) {
        ASSERT_EQ(FloatBits(s.mix[i].mean[k]), FloatBits(Real(mean[static_cast<size_t>(k)])));
        ASSERT_EQ(FloatBits(s.mix[i].var[k]), FloatBits(Real(var[static_cast<size_t>(k)])));
        gconst += std::log(static_cast<double>(Real(var[static_cast<size_t>(k)])));
      }
      EXPECT_EQ(FloatBits(s.weight[i]), FloatBits(Real(mixtures[i].weight)));
      EXPECT_EQ(FloatBits(s.mix[i].gconst), FloatBits(static_cast<float>(gconst)));
    }
  }
  std::istringstream in(source.transitions);
  for (int i = 0; i < source.numStates; ++i)
    for (int j = 0; j < source.numStates; ++j) {
      std::string token;
      ASSERT_TRUE(static_cast<bool>(in >> token));
      EXPECT_EQ(FloatBits(d.trans[static_cast<size_t>(i)][static_cast<size_t>(j)]), FloatBits(Real(token)));
    }
}

TEST(ImportWorkingDirectory, SetsPastTheBatchCapacitiesLoadInOurProgramsBitForBit) {
  // 7 emitting states, 40 mixtures in one, a name of 26 bytes of UTF-8.
  std::string transitions = "0 1 0 0 0 0 0 0 0\n";
  for (int i = 1; i <= 7; ++i) {
    for (int j = 0; j < 9; ++j) transitions += std::string(j == 0 ? "" : " ") + (j == i || j == i + 1 ? "0.5" : "0");
    transitions += "\n";
  }
  transitions += "0 0 0 0 0 0 0 0 0\n";
  SourceModel big{"gro\xC3\x9F-\xC3\xBC\xC3\xB1\xC3\xAF\xC3\xA7\xC3\xB6\xC3\xB0\xC3\xA9-model", 9, {}, transitions};
  for (int s = 0; s < 7; ++s) big.states.push_back(s == 3 ? ManyMixtures(40, 200) : ManyMixtures(2, 10 * s));
  std::string defs = std::string(OPTIONS) + ModelText(big), list = big.name + "\n", dict;
  for (int i = 0; i < 160; ++i) {
    const std::string name = "m" + std::to_string(i);
    defs += TinyModel(name, i);
    list += name + "\n";
  }
  for (int w = 0; w < 44; ++w) dict += "w" + std::to_string(w) + " m" + std::to_string(w) + "\n";
  dict += "a-word-name-of-25-bytes.. " + big.name + " m1 m2 m3 m4 m5 m6 m7 m8 m9 m10 m11\n";
  TempDir dir;
  WriteFile(dir.File("hmmdefs"), Expand(defs));
  WriteFile(dir.File("models.lst"), list);
  WriteFile(dir.File("dict"), dict);
  ImportRequest request{{dir.File("hmmdefs")}, dir.File("models.lst"), dir.File("dict"), dir.File("out"), {}};
  std::string summary, problem;
  std::vector<std::string> warnings;
  ASSERT_EQ(ImportWorkingDirectory(request, &summary, &problem, &warnings), 0) << problem;
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_EQ(warnings[0], "hmm_batch and hmm_live cannot read " + request.outWd +
                             " (hmm_recognise, hmm_dump and the Python module can): 161 models (they hold 151); model "
                             "name \"" + big.name + "\" of 26 bytes (they hold 19); model \"" + big.name +
                             "\" of 7 emitting states (they hold 4); model \"" + big.name +
                             "\" state 5 of 40 mixtures (they hold 32); 45 lexicon entries (they hold 40); word "
                             "\"a-word-name-of-25-bytes..\" of 25 bytes (they hold 19); word \"a-word-name-of-25-bytes..\" "
                             "of 12 models (they hold 8)");

  RecognitionContext context;
  std::vector<ConsoleLine> lines;
  const InputFault fault = LoadContext(FilesOf(request.outWd), &context, &lines);
  ASSERT_FALSE(fault) << DescribeFault(fault);
  EXPECT_EQ(ModelCountOf(context.models), 161);
  EXPECT_EQ(WordCountOf(context.lexicon), 45);
  EXPECT_EQ(context.lexicon.first.back() - context.lexicon.first[44], 12);
  HmmDefinition back;
  const DefinitionRead read =
      ReadDefinitionFile((request.outWd + "\\" + MODEL_DIR + "\\" + big.name).c_str(), big.name.c_str(), &back);
  ASSERT_FALSE(read.fault) << DescribeFault(read.fault);
  ExpectDefinitionOf(big, back);
}

// ---------------------------------------------------------------------------
// Names of a folder of definitions that would not be files of their own on
// Windows, the one check of the importer and the builder.

TEST(FindNameSetProblem, RefusesDeviceNamesAndNamesOfOneFileWhereCaseIsIgnored) {
  const std::string windows = ": their files would be one file on Windows";
  const std::string device =
      " is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any letter case, with or "
      "without an extension), which no file can have";
  const struct {
    std::vector<std::string> names;
    int name, other;
    std::string why;
  } cases[] = {
      {{"sil", "a", "b", "COM0", "COM10", "console", "LPT", "nul_1", "\u00e9t\u00e9"}, -1, -1, ""},
      {{"sil", "a", "SIL"}, 2, 0, "model names \"SIL\" and \"sil\" differ only in letter case" + windows},
      {{"x", "CON"}, 1, -1, "model name \"CON\"" + device},
      {{"con.txt"}, 0, -1, "model name \"con.txt\"" + device},
      {{"Lpt9"}, 0, -1, "model name \"Lpt9\"" + device},
      {{"nul.a.b"}, 0, -1, "model name \"nul.a.b\"" + device},
      {{"aux", "AUX"}, 0, -1, "model name \"aux\"" + device},
      {{"a", "a."}, 1, 0, "model names \"a.\" and \"a\" differ only in trailing dots" + windows},
      {{"a", "A.."}, 1, 0, "model names \"A..\" and \"a\" differ only in letter case and trailing dots" + windows},
      // Letters of UTF-8 names: Latin, Greek (final sigma too) and Cyrillic.
      {{"\u00c9t\u00e9", "\u00e9T\u00c9"}, 1, 0,
       "model names \"\u00e9T\u00c9\" and \"\u00c9t\u00e9\" differ only in letter case" + windows},
      {{"\u0141\u0105ka", "\u0142\u0104KA"}, 1, 0,
       "model names \"\u0142\u0104KA\" and \"\u0141\u0105ka\" differ only in letter case" + windows},
      {{"\u03a9\u03a3", "\u03c9\u03c2"}, 1, 0,
       "model names \"\u03c9\u03c2\" and \"\u03a9\u03a3\" differ only in letter case" + windows},
      {{"\u0414\u0401", "\u0434\u0451"}, 1, 0,
       "model names \"\u0434\u0451\" and \"\u0414\u0401\" differ only in letter case" + windows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.back());
    const NameSetProblem problem = FindNameSetProblem(c.names);
    EXPECT_EQ(problem.name, c.name);
    EXPECT_EQ(problem.other, c.other);
    EXPECT_EQ(problem.why, c.why);
  }
}

}  // namespace
