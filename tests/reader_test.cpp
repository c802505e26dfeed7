// The model list and the HMM definition reader: what lands in which slot of
// the record, the tokens that are skipped or reported, and the malformed
// definitions and lists that are refused.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/tasks.h"
#include "common/workdir.h"
#include "models/models.h"
#include "support/test_support.h"

namespace {

using namespace std::string_literals;

// The state of one capture: LoadHmmDefinition runs inside CaptureStdout, which
// takes a plain function.
HmmModel* gModel = nullptr;
std::string gName, gPath, gInputLeft, gModelDir;

void LoadCaptured() {
  LoadHmmDefinition(gName.c_str(), gPath.c_str(), gModel);
  gInputLeft.clear();
  for (int c = std::getchar(); c != EOF; c = std::getchar()) gInputLeft += static_cast<char>(c);
}

std::string Join(const std::vector<std::string>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) text += (i == 0 ? "" : " ") + values[i];
  return text;
}

// value as a definition writes it, with seven significant digits.
std::string Printed(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6e", value);
  return text;
}

// One Gaussian as the file writes it: 39 mean values, 39 variances, gconst.
struct Gaussian {
  std::vector<std::string> mean, variance;
  std::string gconst;
  // Its lines in the file; count is what follows <MEAN> and <VARIANCE>.
  std::string Text(const char* count = "39") const {
    return std::string("<MEAN> ") + count + "\n" + Join(mean) + "\n<VARIANCE> " + count + "\n" + Join(variance) +
           "\n<GCONST> " + gconst + "\n";
  }
};

Gaussian MakeGaussian(int seed) {
  Gaussian g;
  for (int k = 0; k < VEC_SIZE; ++k) {
    g.mean.push_back(Printed(3.0 * std::sin(seed * 7.1 + k)));
    g.variance.push_back(Printed(0.031 + 0.0137 * ((seed * 13 + k) % 37)));
  }
  g.gconst = Printed(-21.5 - seed);
  return g;
}

float Real(const std::string& token) { return std::strtof(token.c_str(), nullptr); }

// The Gaussian is in state slot q, mixture slot i, each value rounded once to
// float, each variance stored as 1/v in double rounded to float.
void ExpectGaussianAt(const HmmModel& m, int q, int i, const Gaussian& g) {
  SCOPED_TRACE("state slot " + std::to_string(q) + " mixture slot " + std::to_string(i));
  for (int k = 0; k < VEC_SIZE; ++k) {
    ASSERT_EQ(FloatBits(m.mean[q][i][k]), FloatBits(Real(g.mean[k]))) << "mean " << k;
    ASSERT_EQ(FloatBits(m.invVar[q][i][k]),
              FloatBits(static_cast<float>(1.0 / static_cast<double>(Real(g.variance[k])))))
        << "variance " << k;
  }
  EXPECT_EQ(FloatBits(m.gconst[q][i]), FloatBits(Real(g.gconst)));
}

constexpr unsigned char kUnwritten = 0x5A;  // every byte of a record before the load
constexpr int16_t kUnwrittenShort = 0x5A5A;
constexpr unsigned kUnwrittenFloat = 0x5A5A5A5Au;

const char kHeader[] =
    "~o <STREAMINFO> 1 39 <VECSIZE> 39<NULLD><MFCC_D_A_0><DIAGC>\n"
    "~h \"word\"\n"
    "<BEGINHMM>\n";

class ReaderDefinition : public testing::Test {
 protected:
  void SetUp() override {
    model_ = std::make_unique<HmmModel>();
    gModel = model_.get();
    gName = "word";
    gPath = dir_.Path() + "\\" + MODEL_DIR + "\\word";
  }
  // Loads the definition text into a record whose bytes are all kUnwritten;
  // returns the console output. input is what standard input holds.
  std::string Load(const std::string& text, const std::string& input = "") {
    WriteFile(dir_.File(std::string(MODEL_DIR) + "/word"), text);
    std::memset(model_.get(), kUnwritten, sizeof(HmmModel));
    return CaptureStdout(LoadCaptured, input);
  }
  const HmmModel& M() const { return *model_; }

  TempDir dir_;
  std::unique_ptr<HmmModel> model_;
};

TEST_F(ReaderDefinition, AcceptedShapeFillsTheRecord) {
  Gaussian g1 = MakeGaussian(1), g2 = MakeGaussian(2), g3 = MakeGaussian(3);
  g1.mean[0] = "0.1";
  g1.mean[1] = "1.00000005960464477550";  // strtof rounds up; through double it would be 1
  const std::string transp[4][4] = {
      {"0", "1.000000e+00", "0", "0"},
      {"0", "6.000000e-01", "4.000000e-01", "0"},
      {"0", "0", "7.000000e-01", "3.000000e-01"},
      {"0", "0", "0", "0"},
  };
  std::string text = std::string(kHeader) + "<NUMSTATES> 4\n<STATE> 2\n<NUMMIXES> 2\n<MIXTURE> 1 4.000000e-01\n" +
                     g1.Text() + "<MIXTURE> 2 6.000000e-01\n" + g2.Text() +
                     "<STATE> 3\n<NUMMIXES> 1\n<MIXTURE> 1 1.000000e+00\n" + g3.Text() + "<TRANSP> 4\n";
  for (const auto& row : transp) text += Join({row[0], row[1], row[2], row[3]}) + "\n";
  text += "<ENDHMM>\n";

  EXPECT_EQ(Load(text), "");
  const HmmModel& m = M();
  EXPECT_STREQ(m.name, "word");
  EXPECT_EQ(m.numStates, 4);
  EXPECT_EQ(m.modelIndex, kUnwrittenShort);  // the model list sets it
  const int16_t mixes[MAX_STATES] = {1, 2, 1, 1, 1, 1};
  for (int q = 0; q < MAX_STATES; ++q) EXPECT_EQ(m.numMixes[q], mixes[q]) << "state slot " << q;
  EXPECT_EQ(FloatBits(m.weight[1][0]), FloatBits(0.4f));
  EXPECT_EQ(FloatBits(m.weight[1][1]), FloatBits(0.6f));
  EXPECT_EQ(FloatBits(m.weight[2][0]), FloatBits(1.0f));
  ExpectGaussianAt(m, 1, 0, g1);
  ExpectGaussianAt(m, 1, 1, g2);
  ExpectGaussianAt(m, 2, 0, g3);
  EXPECT_EQ(FloatBits(m.mean[1][0][0]), 0x3DCCCCCDu);
  EXPECT_EQ(FloatBits(m.mean[1][0][1]), 0x3F800001u);
  // Entry and exit states and unused mixtures are not written.
  EXPECT_EQ(FloatBits(m.mean[0][0][0]), kUnwrittenFloat);
  EXPECT_EQ(FloatBits(m.mean[3][0][0]), kUnwrittenFloat);
  EXPECT_EQ(FloatBits(m.mean[2][1][0]), kUnwrittenFloat);
  EXPECT_EQ(FloatBits(m.gconst[2][1]), kUnwrittenFloat);
  // ln of each probability as a float; 0 is read as the floor, ln = -69.07755.
  const unsigned Z = 0xC28A27B5u;
  const unsigned logTrans[4][4] = {
      {Z, 0x00000000u, Z, Z},
      {Z, 0xBF02C577u, 0xBF6A9207u, Z},  // ln 0.6, ln 0.4
      {Z, Z, 0xBEB69E1Au, 0xBF9A1BC8u},  // ln 0.7, ln 0.3
      {Z, Z, Z, Z},
  };
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_EQ(FloatBits(m.logTrans[i][j]), logTrans[i][j]) << "transition " << i << " " << j;
  }
  EXPECT_EQ(FloatBits(m.logTrans[0][4]), kUnwrittenFloat);  // rows are MAX_STATES wide
}

TEST_F(ReaderDefinition, KeywordsInAnyLetterCase) {
  const std::string text = std::string(kHeader) + "<NUMSTATES> 3\n<STATE> 2\n<NUMMIXES> 1\n<MIXTURE> 1 1.0E+00\n" +
                           MakeGaussian(4).Text() + "<TRANSP> 3\n0 1 0\n0 0.5 0.5\n0 0 0\n<ENDHMM>\n";
  ASSERT_EQ(Load(text), "");
  std::vector<unsigned char> upper(sizeof(HmmModel));
  std::memcpy(upper.data(), model_.get(), sizeof(HmmModel));

  std::string lower = text, mixed = text;
  for (size_t i = 0; i < text.size(); ++i) {
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    mixed[i] = static_cast<char>(i % 2 ? std::tolower(static_cast<unsigned char>(text[i])) : text[i]);
  }
  ASSERT_NE(lower.find("<numstates> 3"), std::string::npos);
  for (const std::string* variant : {&lower, &mixed}) {
    SCOPED_TRACE(variant == &lower ? "lower case" : "mixed case");
    EXPECT_EQ(Load(*variant), "");
    EXPECT_EQ(std::memcmp(upper.data(), model_.get(), sizeof(HmmModel)), 0);
  }
}

// Tokens that are skipped, ignored or reported, and where reading stops. Each
// report waits for one character of standard input.
TEST_F(ReaderDefinition, TokensOutsideTheKeywords) {
  const std::string longToken = "<" + std::string(TOKEN_SIZE - 3, 'q') + ">";  // 999 characters
  const std::string longUpper = "<" + std::string(TOKEN_SIZE - 3, 'Q') + ">";
  const struct {
    const char* label;
    std::string text, input, output, inputLeft;
  } cases[] = {
      {"marks glued to the vector size are skipped with it",
       "~o <STREAMINFO> 1 39 <VECSIZE> 39<NULLD><MFCC_D_A_0><DIAGC>\n", "xyz", "", "xyz"},
      {"separate marks one by one", "~o <STREAMINFO> 1 39 <VECSIZE> 39 <NULLD> <MFCC_D_A_0> <DIAGC>\n", "xyz",
       "Model:word Idiot <MFCC_D_A_0> \n", "yz"},
      {"ignored keywords", "<MFCC_D> <MFCC> <NULLD> <DIAGC> <BEGINHMM> ~o ~O\n", "xyz", "", "xyz"},
      {"reported in upper case, one wait each", "<mfcc_d_a>\n<Foo_1> <BEGINHMM>\n", "xyz",
       "Model:word Idiot <MFCC_D_A> \nModel:word Idiot <FOO_1> \n", "z"},
      {"reading goes on when standard input is at its end", "<a> <b>\n", "", "Model:word Idiot <A> \nModel:word Idiot <B> \n",
       ""},
      {"keywords written together are one token", "<VECSIZE>39<NULLD>\n", "xyz",
       "Model:word Idiot <VECSIZE>39<NULLD> \n", "yz"},
      {"keyword glued to its argument", "<NUMSTATES>3\n", "xyz", "Model:word Idiot <NUMSTATES>3 \n", "yz"},
      {"the macro name is skipped whatever it is", "~h <ENDHMM> <x>\n", "xyz", "Model:word Idiot <X> \n", "yz"},
      {"stream info skips two tokens", "<STREAMINFO> <a> <b> <c>\n", "xyz", "Model:word Idiot <C> \n", "yz"},
      {"a token of 999 characters", longToken + "\n", "xyz", "Model:word Idiot " + longUpper + " \n", "yz"},
      {"unknown token as the last bytes is not acted upon", "<BEGINHMM>\n<Foo>", "xyz", "", "xyz"},
      {"unknown token followed by a line end", "<BEGINHMM>\n<Foo>\n", "xyz", "Model:word Idiot <FOO> \n", "yz"},
      {"unknown token followed by a blank", "<Foo> ", "xyz", "Model:word Idiot <FOO> \n", "yz"},
      {"keyword without its argument as the last bytes", "<BEGINHMM> <NUMSTATES>", "xyz", "", "xyz"},
      {"nothing after the end is read", "<ENDHMM>\n<Foo> <STATE> 99 <MEAN>\n", "xyz", "", "xyz"},
      {"end keyword in lower case", "<endhmm> <Foo>\n", "xyz", "", "xyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Load(c.text, c.input), c.output);
    EXPECT_EQ(gInputLeft, c.inputLeft);
    EXPECT_EQ(M().numStates, kUnwrittenShort);
  }
}

TEST_F(ReaderDefinition, TransitionProbabilitiesAsLogarithms) {
  const unsigned zeroLog = 0xC28A27B5u;  // ln of the float nearest 1e-30: -69.07755
  const struct {
    const char* value;
    unsigned bits;
  } cases[] = {
      {"0", zeroLog},
      {"0.000000e+00", zeroLog},
      {"-0", zeroLog},
      {"-2.5e-01", zeroLog},
      {"1e-50", zeroLog},  // reads as 0
      {"1", 0x00000000u},
      {"6.000000e-01", 0xBF02C577u},  // -0.510825574
      {"1e-40", 0xC2B834F2u},         // -92.1034088: a subnormal is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(Load(std::string("<NUMSTATES> 2\n<TRANSP> 2\n1 ") + c.value + "\n0.5 0.5\n<ENDHMM>\n"), "");
    EXPECT_EQ(FloatBits(M().logTrans[0][1]), c.bits);
    EXPECT_EQ(FloatBits(M().logTrans[0][0]), 0x00000000u);
    EXPECT_EQ(FloatBits(M().logTrans[1][1]), 0xBF317218u);  // ln 0.5
  }
}

TEST_F(ReaderDefinition, VariancesStoredAsReciprocals) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* value;
    unsigned bits;
  } cases[] = {
      {"0", FloatBits(inf)},
      {"0.000000e+00", FloatBits(inf)},
      {"2", FloatBits(0.5f)},
      {"3.000000e+00", 0x3EAAAAABu},  // 1/3
      {"0.1", 0x41200000u},           // 1 / 0.1f = 9.99999985 in double, 10 as a float
      {"1e-40", FloatBits(inf)},  // 1e40 is beyond the float range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Gaussian g = MakeGaussian(5);
    g.variance[7] = c.value;
    ASSERT_EQ(Load("<STATE> 2\n" + g.Text()), "");
    EXPECT_EQ(FloatBits(M().invVar[1][0][7]), c.bits);
    EXPECT_EQ(FloatBits(M().invVar[1][0][6]), FloatBits(static_cast<float>(1.0 / static_cast<double>(Real(g.variance[6])))));
  }
}

TEST_F(ReaderDefinition, SeveralMixturesInTheirSlots) {
  Gaussian g1 = MakeGaussian(11), g2 = MakeGaussian(12), g3 = MakeGaussian(13);
  const std::string text = "<NUMSTATES> 3\n<STATE> 2\n<NUMMIXES> 3\n<MIXTURE> 3 2.0e-01\n" + g3.Text() +
                           "<MIXTURE> 1 5.0e-01\n" + g1.Text() + "<MIXTURE> 2 3.0e-01\n" + g2.Text() + "<ENDHMM>\n";
  ASSERT_EQ(Load(text), "");
  EXPECT_EQ(M().numMixes[1], 3);
  ExpectGaussianAt(M(), 1, 0, g1);
  ExpectGaussianAt(M(), 1, 1, g2);
  ExpectGaussianAt(M(), 1, 2, g3);
  EXPECT_EQ(FloatBits(M().weight[1][0]), FloatBits(0.5f));
  EXPECT_EQ(FloatBits(M().weight[1][1]), FloatBits(0.3f));
  EXPECT_EQ(FloatBits(M().weight[1][2]), FloatBits(0.2f));
}

TEST_F(ReaderDefinition, SingleGaussianStatesUseMixtureSlotZero) {
  Gaussian g1 = MakeGaussian(21), g2 = MakeGaussian(22);
  const std::string text = std::string(kHeader) + "<NUMSTATES> 4\n<STATE> 2\n" + g1.Text() + "<STATE> 3\n" + g2.Text() +
                           "<TRANSP> 4\n0 1 0 0\n0 0.5 0.5 0\n0 0 0.5 0.5\n0 0 0 0\n<ENDHMM>\n";
  ASSERT_EQ(Load(text), "");
  ExpectGaussianAt(M(), 1, 0, g1);
  ExpectGaussianAt(M(), 2, 0, g2);
  for (int q = 0; q < MAX_STATES; ++q) {
    EXPECT_EQ(M().numMixes[q], 1) << "state slot " << q;
    EXPECT_EQ(FloatBits(M().weight[q][0]), FloatBits(1.0f)) << "state slot " << q;
  }
  EXPECT_EQ(FloatBits(M().mean[1][1][0]), kUnwrittenFloat);
}

TEST_F(ReaderDefinition, MixtureNumberCarriesOverAState) {
  Gaussian g1 = MakeGaussian(31), g2 = MakeGaussian(32), g3 = MakeGaussian(33), g4 = MakeGaussian(34);
  // State 3 names no mixture before its first Gaussian: it goes to the slot
  // last named, mixture 2.
  const std::string text = "<NUMSTATES> 4\n<STATE> 2\n<NUMMIXES> 2\n<MIXTURE> 1 2.5e-01\n" + g1.Text() +
                           "<MIXTURE> 2 7.5e-01\n" + g2.Text() + "<STATE> 3\n<NUMMIXES> 2\n" + g3.Text() +
                           "<MIXTURE> 1 5.0e-01\n" + g4.Text() + "<ENDHMM>\n";
  ASSERT_EQ(Load(text), "");
  ExpectGaussianAt(M(), 1, 0, g1);
  ExpectGaussianAt(M(), 1, 1, g2);
  ExpectGaussianAt(M(), 2, 1, g3);
  ExpectGaussianAt(M(), 2, 0, g4);
  EXPECT_EQ(FloatBits(M().weight[2][0]), FloatBits(0.5f));
  EXPECT_EQ(FloatBits(M().weight[2][1]), FloatBits(1.0f));
}

TEST_F(ReaderDefinition, NothingAfterTheEndIsRead) {
  const std::string text = "<NUMSTATES> 2\n<ENDHMM>\n<NUMSTATES> 5\n<STATE> 2\n" + MakeGaussian(41).Text();
  ASSERT_EQ(Load(text), "");
  EXPECT_EQ(M().numStates, 2);
  EXPECT_EQ(FloatBits(M().mean[1][0][0]), kUnwrittenFloat);
  EXPECT_EQ(FloatBits(M().gconst[1][0]), kUnwrittenFloat);
}

TEST_F(ReaderDefinition, CountAfterMeanAndVarianceIsIgnored) {
  for (const char* count : {"5", "100", "0"}) {
    SCOPED_TRACE(count);
    Gaussian g = MakeGaussian(51);
    ASSERT_EQ(Load("<STATE> 2\n" + g.Text(count) + "<ENDHMM>\n"), "");
    ExpectGaussianAt(M(), 1, 0, g);
  }
}

TEST_F(ReaderDefinition, EmptyDefinitionSetsNameAndPresetsOnly) {
  gName = "abcdefghijklmnopqrs";
  for (const char* text : {"", " \r\n\t\n"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(Load(text), "");
    const HmmModel& m = M();
    EXPECT_STREQ(m.name, "abcdefghijklmnopqrs");
    EXPECT_EQ(m.numStates, kUnwrittenShort);
    EXPECT_EQ(m.modelIndex, kUnwrittenShort);
    for (int q = 0; q < MAX_STATES; ++q) {
      EXPECT_EQ(m.numMixes[q], 1);
      EXPECT_EQ(FloatBits(m.weight[q][0]), FloatBits(1.0f));
      EXPECT_EQ(FloatBits(m.mean[q][0][0]), kUnwrittenFloat);
      EXPECT_EQ(FloatBits(m.invVar[q][0][0]), kUnwrittenFloat);
      EXPECT_EQ(FloatBits(m.gconst[q][0]), kUnwrittenFloat);
      EXPECT_EQ(FloatBits(m.logTrans[q][0]), kUnwrittenFloat);
    }
  }
}

TEST_F(ReaderDefinition, MalformedDefinitionsAreRefused) {
  const Gaussian g = MakeGaussian(61);
  const std::string mean38 = "<MEAN> 39\n" + Join(std::vector<std::string>(g.mean.begin(), g.mean.end() - 1));
  const std::string noGconst = "<MEAN> 39\n" + Join(g.mean) + "\n<VARIANCE> 39\n" + Join(g.variance) + "\n";
  const struct {
    const char* label;
    std::string text;
    std::string detail;
  } cases[] = {
      {"state count not an integer", "<NUMSTATES> five\n", "<NUMSTATES> expects an integer, found \"five\""},
      {"state count above 6", "<NUMSTATES> 7\n", "<NUMSTATES> 7 is outside 0..6"},
      {"negative state count", "<NUMSTATES> -1\n", "<NUMSTATES> -1 is outside 0..6"},
      {"state count missing", "<NUMSTATES>\n", "<NUMSTATES> is missing its argument at the end of the file"},
      {"macro name missing", "~h \n", "~h is missing its argument at the end of the file"},
      {"stream info cut short", "~o <STREAMINFO> 1\n", "<STREAMINFO> is missing its argument at the end of the file"},
      {"state 0", "<STATE> 0\n", "<STATE> 0 is outside 1..6"},
      {"state 7", "<STATE> 7\n", "<STATE> 7 is outside 1..6"},
      {"state number not an integer", "<STATE> 2.0\n", "<STATE> expects an integer, found \"2.0\""},
      {"mean before any state", "<NUMSTATES> 3\n" + g.Text(), "<MEAN> comes before the first <STATE>"},
      {"variance before any state", "<VARIANCE> 39\n", "<VARIANCE> comes before the first <STATE>"},
      {"constant before any state", "<GCONST> 1.0\n", "<GCONST> comes before the first <STATE>"},
      {"mixture count before any state", "<NUMMIXES> 2\n", "<NUMMIXES> comes before the first <STATE>"},
      {"mixture before any state", "<MIXTURE> 1 1.0\n", "<MIXTURE> comes before the first <STATE>"},
      {"33 mixtures", "<STATE> 2 <NUMMIXES> 33\n", "<NUMMIXES> 33 is outside 0..32"},
      {"mixture 0", "<STATE> 2 <MIXTURE> 0 1.0\n", "<MIXTURE> 0 is outside 1..32"},
      {"mixture 33", "<STATE> 2 <MIXTURE> 33 1.0\n", "<MIXTURE> 33 is outside 1..32"},
      {"weight not a number", "<STATE> 2 <MIXTURE> 1 heavy\n",
       "<MIXTURE> value 1 expects a real number, found \"heavy\""},
      {"constant with trailing text", "<STATE> 2 <GCONST> 1.5x\n",
       "<GCONST> value 1 expects a real number, found \"1.5x\""},
      {"mean of 38 values", "<STATE> 2\n" + mean38 + "\n<VARIANCE> 39\n",
       "<MEAN> value 39 expects a real number, found \"<VARIANCE>\""},
      {"mean cut by the end of the file", "<STATE> 2\n" + mean38 + "\n",
       "<MEAN> is missing its argument at the end of the file"},
      {"vector length not an integer", "<STATE> 2 <VARIANCE> x\n", "<VARIANCE> expects an integer, found \"x\""},
      {"transitions before the state count", "<TRANSP> 3\n1 0 0\n", "<TRANSP> comes before <NUMSTATES>"},
      {"transition matrix short", "<NUMSTATES> 2\n<TRANSP> 2\n0 1\n0\n<ENDHMM>\n",
       "<TRANSP> value 4 expects a real number, found \"<ENDHMM>\""},
      {"token of 1000 characters", "<BEGINHMM> " + std::string(TOKEN_SIZE, 'a') + "\n",
       "a token is longer than 999 characters"},
      {"argument of 1000 characters", "<VECSIZE> " + std::string(TOKEN_SIZE, '9') + "\n",
       "a token after <VECSIZE> is longer than 999 characters"},
      {"argument without end", "<VECSIZE> " + std::string(100000, '9'), "a token after <VECSIZE> is longer than 999 characters"},
      // A NUL byte would cut a token short; it is refused wherever it is.
      {"NUL in a keyword", "<NUM\0STATES> 3\n"s, "a token holds a NUL byte"},
      {"NUL in an unknown token", "<BEGINHMM> <FOO\0> 3\n"s, "a token holds a NUL byte"},
      {"NUL in an integer", "<NUMSTATES> 3\0\n"s, "a token after <NUMSTATES> holds a NUL byte"},
      {"NUL in a real", "<STATE> 2 <GCONST> 1.5\0e3\n"s, "a token after <GCONST> holds a NUL byte"},
      {"NUL in a skipped argument", "~h \"wo\0rd\"\n"s, "a token after ~h holds a NUL byte"},
      {"NUL bytes only", std::string(5000, '\0'), "a token holds a NUL byte"},
      // Every mixture that an emitting state's likelihood reads must be given.
      {"emitting state never described", "<NUMSTATES> 3\n<ENDHMM>\n", "state 2 mixture 1 of 1 has no <MEAN>"},
      {"no constant", "<NUMSTATES> 3\n<STATE> 2\n" + noGconst + "<ENDHMM>\n", "state 2 mixture 1 of 1 has no <GCONST>"},
      {"no variance, file without end keyword", "<NUMSTATES> 3\n<STATE> 2\n<MEAN> 39\n" + Join(g.mean) + "\n<GCONST> 1\n",
       "state 2 mixture 1 of 1 has no <VARIANCE>"},
      {"fewer mixtures than counted", "<NUMSTATES> 3\n<STATE> 2\n<NUMMIXES> 2\n<MIXTURE> 1 0.5\n" + g.Text() + "<ENDHMM>\n",
       "state 2 mixture 2 of 2 has no <MEAN>"},
      {"mixture number carried into a single-Gaussian state",
       "<NUMSTATES> 4\n<STATE> 2\n<NUMMIXES> 2\n<MIXTURE> 1 0.5\n" + g.Text() + "<MIXTURE> 2 0.5\n" + g.Text() +
           "<STATE> 3\n" + g.Text() + "<ENDHMM>\n",
       "state 3 mixture 1 of 1 has no <MEAN>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir_.File(std::string(MODEL_DIR) + "/word"), c.text);
    EXPECT_FATAL_OUTPUT(LoadHmmDefinition("word", gPath.c_str(), gModel),
                        "HMM definition " + gPath + ": " + c.detail + "\n");
  }
}

// A stream without end and without white space (a device, a pipe) ends the
// reading at the token's limit with the message of an overlong token.
TEST_F(ReaderDefinition, EndlessStreamEndsAtTheTokenLimit) {
  if (!EndlessStreamsAvailable()) GTEST_SKIP() << "this C library makes no endless stream";
  const struct {
    char byte;
    std::string detail;
  } cases[] = {{'x', "a token is longer than 999 characters"}, {'\0', "a token holds a NUL byte"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    EXPECT_FATAL_OUTPUT(LoadHmmDefinitionFrom(OpenEndlessStream(c.byte), "word", gPath.c_str(), gModel),
                        "HMM definition " + gPath + ": " + c.detail + "\n");
  }
}

TEST_F(ReaderDefinition, MissingDefinitionNamesItsPath) {
  EXPECT_FATAL_OUTPUT(LoadHmmDefinition("word", gPath.c_str(), gModel), "Open HMM " + gPath + " error!\n");
}

// The model list: a count, then that many names, each the file name of a
// definition in the model directory.
class ReaderModelList : public testing::Test {
 protected:
  void SetUp() override {
    if (ModelStore == nullptr) AllocModelStore(MODEL_CAPACITY);
    std::snprintf(WorkingDir, sizeof WorkingDir, "%s", dir_.Path().c_str());
    gModelDir = dir_.Path() + "\\" + MODEL_DIR;
    listPath_ = dir_.Path() + "\\" + MODEL_LIST_FILE;
  }
  void Define(const std::string& name, const std::string& text) const { WriteFile(dir_.File(std::string(MODEL_DIR) + "/" + name), text); }
  void List(const std::string& text) const { WriteFile(dir_.File(MODEL_LIST_FILE), text); }
  static void LoadList() { LoadModelList(gModelDir.c_str()); }

  TempDir dir_;
  std::string listPath_;
};

TEST_F(ReaderModelList, RecordsInListOrder) {
  Define("sil", "<NUMSTATES> 2\n<ENDHMM>\n");
  Define("a", "<NUMSTATES> 1\n<ENDHMM>\n");
  Define("abcdefghijklmnopqrs", "<NUMSTATES> 0\n<ENDHMM>\n");
  List("3\r\nsil\r\na abcdefghijklmnopqrs\r\n");
  for (int i = 0; i < 3; ++i) ModelStore[i].modelIndex = -5;
  ModelCount = 0;
  EXPECT_EQ(CaptureStdout(LoadList), "");
  ASSERT_EQ(ModelCount, 3);
  const char* names[] = {"sil", "a", "abcdefghijklmnopqrs"};
  const int16_t states[] = {2, 1, 0};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(ModelStore[i].name, names[i]);
    EXPECT_EQ(ModelStore[i].modelIndex, i);
    EXPECT_EQ(ModelStore[i].numStates, states[i]);
  }
}

TEST_F(ReaderModelList, MalformedListsAreRefused) {
  Define("a", "");
  Define("b", "");
  const std::string prefix = "Model list " + listPath_ + ": ";
  const struct {
    const char* label;
    std::string list;
    std::string output;
  } cases[] = {
      {"empty list", "", prefix + "the model count at its start is missing or not an integer\n"},
      {"count not an integer", "two a b\n", prefix + "the model count at its start is missing or not an integer\n"},
      {"more models than the store holds", "152\na\n", prefix + "152 models, more than the 151 the model store holds\n"},
      {"count beyond 16 bits", "65537\na\n", prefix + "65537 models, more than the 151 the model store holds\n"},
      // The count is kept as its low 16 bits: that value is the one checked.
      {"negative count that wraps above the store", "-65336\na\n",
       prefix + "-65336 models (200 as a 16-bit count), more than the 151 the model store holds\n"},
      {"negative count that wraps to the most negative", "-2147450881\na\n",
       prefix + "-2147450881 models (32767 as a 16-bit count), more than the 151 the model store holds\n"},
      {"NUL in the count", "2\0\na b\n"s, prefix + "the model count at its start holds a NUL byte\n"},
      {"NUL in a name", "2\na b\0c\n"s, prefix + "model name 2 (b...) holds a NUL byte\n"},
      {"count without end", std::string(100000, '7'), prefix + "the model count at its start is missing or not an integer\n"},
      {"fewer names than the count", "3\na b\n", prefix + "names 2 models, its count says 3\n"},
      {"name of 20 characters", "2 a abcdefghijklmnopqrst\n",
       prefix + "model name 2 (abcdefghijklmnopqrs...) is longer than 19 characters\n"},
      {"definition missing", "2\na\nc\n", "Open HMM " + gModelDir + "\\c error!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    List(c.list);
    EXPECT_FATAL_OUTPUT(LoadList(), c.output);
  }
}

// A count of zero or less loads nothing; a negative count keeps its low 16
// bits, and where they make a count within the store, that many models are
// loaded.
TEST_F(ReaderModelList, CountIsKeptAsItsLow16Bits) {
  Define("a", "<NUMSTATES> 2\n<ENDHMM>\n");
  const struct {
    const char* list;
    int16_t count;
  } cases[] = {{"0", 0},           {"0\n", 0},       {"0\nnot_there\n", 0}, {"-1\nnot_there\n", -1},
               {"-65535\na\n", 1}, {"-65536\na\n", 0}, {"-131071 a", 1},     {"-32768 a", -32768}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    List(c.list);
    ModelStore[0].modelIndex = -5;
    ModelCount = 7;
    EXPECT_EQ(CaptureStdout(LoadList), "");
    EXPECT_EQ(ModelCount, c.count);
    EXPECT_EQ(ModelStore[0].modelIndex, c.count == 1 ? 0 : -5);
  }
}

TEST_F(ReaderModelList, EndlessListEndsAtItsLimit) {
  if (!EndlessStreamsAvailable()) GTEST_SKIP() << "this C library makes no endless stream";
  const std::string prefix = "Model list " + listPath_ + ": ";
  EXPECT_FATAL_OUTPUT(LoadModelListFrom(OpenEndlessStream('7'), listPath_.c_str(), gModelDir.c_str()),
                      prefix + "the model count at its start is missing or not an integer\n");
  EXPECT_FATAL_OUTPUT(LoadModelListFrom(OpenEndlessStream('\0'), listPath_.c_str(), gModelDir.c_str()),
                      prefix + "the model count at its start holds a NUL byte\n");
}

// On several threads the definitions are read side by side; what a run shows
// (messages, waits for a character, the fault that ends it) must be what a
// run on one thread shows, in the same order. Each run is a child process
// (fork: POSIX only).
#if !defined(_WIN32)
TEST_F(ReaderModelList, SeveralThreadsShowWhatOneThreadShows) {
  Define("a", "<NUMSTATES> 2\n<foo> <ENDHMM>\n");
  Define("b", "<NUMSTATES> 2\n<ENDHMM>\n");
  Define("c", "<bar> <baz>\n<NUMSTATES> 1\n<ENDHMM>\n");
  Define("bad", "<NUMSTATES> 9\n");
  std::string manyUnknown;
  for (int i = 0; i < 4000; ++i) manyUnknown += "<u" + std::to_string(i) + "> ";
  Define("many", manyUnknown + "<ENDHMM>\n");
  const std::string input(5000, 'y');
  const struct {
    const char* label;
    std::string list;
  } cases[] = {
      {"messages and waits in order", "4\na b c b\n"},
      {"a definition that ends the run after messages", "4\na c bad b\n"},
      {"a fault of the list after messages", "4\nc a abcdefghijklmnopqrstu b\n"},
      {"a missing definition", "3\nc missing a\n"},
      {"more messages than are held back", "3\na many c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    List(c.list);
    std::string outputs[2];
    for (int threads : {1, 4}) {
      const int k = threads == 1 ? 0 : 1;
      // In a child, whose threads end with it: the run may end the process.
      TempDir io;
      WriteFile(io.File("in"), input);
      std::fflush(nullptr);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        FILE* out = std::freopen(io.File("out").c_str(), "w", stdout);
        FILE* in = std::freopen(io.File("in").c_str(), "r", stdin);
        if (out == nullptr || in == nullptr) _exit(99);
        SetTaskThreads(threads);
        LoadList();
        std::printf("[states");
        for (int i = 0; i < 4; ++i) std::printf(" %d", static_cast<int>(ModelStore[i].numStates));
        std::printf("]");
        std::string left;
        for (int ch = std::getchar(); ch != EOF; ch = std::getchar()) left += static_cast<char>(ch);
        std::printf("[left %zu]", left.size());
        std::fflush(stdout);
        std::exit(0);
      }
      int wstatus = 0;
      waitpid(pid, &wstatus, 0);
      outputs[k] = ReadFile(io.File("out")) + " status " + std::to_string(WEXITSTATUS(wstatus));
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_NE(outputs[0].find("Idiot"), std::string::npos);
  }
}
#endif  // !defined(_WIN32)

TEST_F(ReaderModelList, MissingListIsRefused) {
  EXPECT_FATAL_OUTPUT(LoadList(), "Open file models:" + listPath_ + " error!\n");
}

}  // namespace
