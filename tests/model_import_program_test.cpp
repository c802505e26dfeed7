// hmm_import run as a user would: its command line, every refusal with its
// message and status, inputs that are outputs, lost writes, and the demo's
// models as the field's trainer would hand them over, imported and run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "common/version.h"
#include "common/workdir.h"
#include "drivers/command_line.h"
#include "interop/model_import.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

const char USAGE_LINE[] =
    "usage: hmm_import [-H FILE]... [--dict FILE [--contexts KIND] [--context-free NAMES]] MODELLIST OUTWD\n";

TEST(ImportProgram, BadCommandLineGetsOneLineAndStatusTwoBeforeAnyWork) {
  TempDir dir;
  WriteFile(dir.File("models.lst"), "a\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "missing MODELLIST OUTWD"},
      {{"models.lst", "out"}, "no -H FILE: the models come from the -H files"},
      {{"-H", "hmmdefs", "models.lst"}, "missing MODELLIST OUTWD"},
      {{"-H", "hmmdefs", "models.lst", "out", "extra"}, "unexpected argument \"extra\""},
      {{"-H"}, "-H needs a value"},
      {{"-H", "", "models.lst", "out"}, "-H needs a file name"},
      {{"-H", "hmmdefs", "models.lst", ""}, "an empty argument names nothing"},
      {{"-H", "hmmdefs", "--dict", "d", "--dict", "d", "models.lst", "out"}, "--dict is given twice"},
      {{"-H", "hmmdefs", "--dict=", "models.lst", "out"}, "--dict needs a file name"},
      {{"-H", "hmmdefs", "--mmf", "models.lst", "out"}, "unknown option \"--mmf\""},
      {{"-H=hmmdefs", "models.lst", "out"}, "unknown option \"-H=hmmdefs\""},
      {{"-H", "hmmdefs", "--dict", "d", "--contexts", "triphone", "models.lst", "out"},
       "--contexts needs none, word-internal or cross-word, not \"triphone\""},
      {{"-H", "hmmdefs", "--dict", "d", "--contexts", "none", "--contexts=none", "models.lst", "out"},
       "--contexts is given twice"},
      {{"-H", "hmmdefs", "--dict", "d", "--context-free", "sil,,sp", "models.lst", "out"},
       "--context-free needs model names separated by commas, not \"sil,,sp\""},
      {{"-H", "hmmdefs", "--dict", "d", "--context-free", "", "models.lst", "out"}, "--context-free needs a value"},
      {{"-H", "hmmdefs", "--contexts", "cross-word", "models.lst", "out"},
       "--contexts needs --dict: it expands the dictionary's pronunciations"},
      {{"-H", "hmmdefs", "--context-free=sil", "models.lst", "out"},
       "--context-free needs --dict: it expands the dictionary's pronunciations"},
      {{"-H", "hmmdefs", "--dict", "d", "models.lst", "out", "--contexts"}, "--contexts needs a value"},
  };
  for (const auto& c : cases) {
    CommandResult quiet = RunProgram(HMM_IMPORT_EXE, c.args, dir.Path());
    EXPECT_EQ(quiet.status, 2) << c.message;
    EXPECT_EQ(quiet.output, "") << "nothing on standard output: " << c.message;
    CommandResult run = RunProgram(HMM_IMPORT_EXE, c.args, dir.Path(), "", /*keepStderr=*/true);
    EXPECT_EQ(run.output, "hmm_import: " + c.message + " (see --help)\n");
    EXPECT_FALSE(fs::exists(dir.File("out"))) << "nothing written";
  }
  // --help wherever it stands but as a value or after "--"; the usage is the
  // one models-from-the-field.md shows.
  const std::string usage = FormatUsage(ImportCommandLine());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"-H", "hmmdefs", "models.lst", "out", "-h"}, {"--contexts", "triphone", "--help"}}) {
    CommandResult help = RunProgram(HMM_IMPORT_EXE, args, dir.Path(), "", /*keepStderr=*/true);
    EXPECT_EQ(help.status, 0) << args[0];
    EXPECT_EQ(help.output, usage) << args[0];
  }
  EXPECT_EQ(usage.rfind(USAGE_LINE, 0), 0u) << usage;
  EXPECT_EQ(DocumentTextBlock(std::string(HMM_SOURCE_DIR) + "/docs/models-from-the-field.md",
                              std::string(USAGE_LINE, sizeof USAGE_LINE - 2)),
            usage);
  // As -H's value it names a file; after "--" it is an operand.
  CommandResult value = RunProgram(HMM_IMPORT_EXE, {"-H", "--help", "models.lst", "out"}, dir.Path(), "", true);
  EXPECT_EQ(value.status, 1) << value.output;
  EXPECT_NE(value.output.find("--help"), std::string::npos) << value.output;
  CommandResult operand = RunProgram(HMM_IMPORT_EXE, {"-H", "hmmdefs", "--", "models.lst", "--help"}, dir.Path(), "", true);
  EXPECT_EQ(operand.status, 1) << operand.output;
  CommandResult version = RunProgram(HMM_IMPORT_EXE, {"--version"}, dir.Path(), "", /*keepStderr=*/true);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "hmm_import " + std::string(ProjectVersion()) + "\n");
}

// ---------------------------------------------------------------------------
// Refusals: each row a set that the harness cannot take as it stands, its one
// line on standard error, status 1 and nothing written.

std::string Values(const char* value, int count = VEC_SIZE) {
  std::string text;
  for (int k = 0; k < count; ++k) text += std::string(k == 0 ? "" : " ") + value;
  return text;
}

const std::string GAUSS = "<Mean> 39 " + Values("0") + " <Variance> 39 " + Values("1");
const char OPTIONS[] = "~o <VecSize> 39 <MFCC_D_A_0> <DiagC> <NullD>\n";
const char TEE[] = "<TransP> 3 0 1 0 0 0.5 0.5 0 0 0\n";

// A model of one emitting state; its state on line 3 of the model's text.
std::string Model(const std::string& name, const std::string& state = GAUSS, const std::string& transitions = TEE) {
  return "~h \"" + name + "\" <BeginHMM>\n<NumStates> 3\n<State> 2 " + state + "\n" + transitions + "<EndHMM>\n";
}

struct RefusalCase {
  const char* what;
  std::string macros;   // the -H file "macros", given before hmmdefs
  std::string hmmdefs;  // the -H file "hmmdefs"
  std::string list;     // models.lst
  std::string dict;     // given with --dict when not empty
  std::string message;  // what follows "hmm_import: " on standard error
  std::vector<std::string> options = {};  // before the operands
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

std::string ManyNames(int count, const char* prefix) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

std::string ManyWords(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "w" + std::to_string(i) + " a\n";
  return text;
}

const std::string HARNESS =
    "the harness computes MFCC_D_A_0 with its own front end (12 cepstra and c0, their deltas and accelerations: 39 "
    "values a frame), so models must be trained on its features";
const std::string DIAGONAL = "full covariances are not read; the harness scores diagonal covariances (<DIAGC>)";
const std::string ONE_STREAM = "the harness scores one stream of 39 values";

std::vector<RefusalCase> RefusalCases() {
  const std::string a = Model("a");
  return {
      {"full covariance", OPTIONS, Model("a", "<Mean> 39 " + Values("0") + "\n<InvCovar> 39 " + Values("1")), "a\n", "",
       "hmmdefs line 4: <INVCOVAR>: " + DIAGONAL},
      {"full covariance kind", "~o <VecSize> 39 <MFCC_D_A_0> <FullC>\n", a, "a\n", "",
       "macros line 1: covariance kind <FULLC>: " + DIAGONAL},
      {"an inverse covariance macro", OPTIONS, a + "~i \"ic\" <InvCovar> 39\n", "a\n", "",
       "hmmdefs line 6: ~i macro: an inverse covariance matrix: " + DIAGONAL},
      {"several streams", "~o <StreamInfo> 2 20 19 <MFCC_D_A_0>\n", a, "a\n", "",
       "macros line 1: <STREAMINFO> 2: several streams; " + ONE_STREAM},
      {"mixture counts of two streams", OPTIONS, Model("a", "<NumMixes> 1 1 " + GAUSS), "a\n", "",
       "hmmdefs line 3: <NUMMIXES> 1 1: mixture counts of 2 streams; " + ONE_STREAM},
      {"a second stream", OPTIONS, Model("a", "<Stream> 2 " + GAUSS), "a\n", "",
       "hmmdefs line 3: <STREAM> 2: several streams; " + ONE_STREAM},
      {"a stream weight other than 1", OPTIONS, Model("a", "<SWeights> 1 0.5 " + GAUSS), "a\n", "",
       "hmmdefs line 3: <SWEIGHTS> 1 0.5: a stream weight of 0.5; the harness scores its one stream with weight 1"},
      {"tied mixtures", OPTIONS, Model("a", "<NumMixes> 2 <TMix> tm 0.5 0.5"), "a\n", "",
       "hmmdefs line 3: <TMIX>: tied mixtures are not read; the harness scores each state's own Gaussians"},
      {"discrete output probabilities", OPTIONS, Model("a", "<DProb> 100*2"), "a\n", "",
       "hmmdefs line 3: <DPROB>: discrete models are not read; the harness scores Gaussian mixtures of its features"},
      {"discrete parameter kind", "~o <VecSize> 39 <DISCRETE>\n", a, "a\n", "",
       "macros line 1: parameter kind <DISCRETE>: " + HARNESS},
      {"another parameter kind", "~o <VecSize> 39 <MFCC_E_D_A>\n", a, "a\n", "",
       "macros line 1: parameter kind <MFCC_E_D_A>: " + HARNESS},
      {"no parameter kind", "~o <VecSize> 39\n", a, "a\n", "",
       "no -H file gives the parameter kind (a ~o macro with <MFCC_D_A_0>, say): " + HARNESS},
      {"another vector size", "~o <VecSize> 13 <MFCC_D_A_0>\n", a, "a\n", "", "macros line 1: <VECSIZE> 13: " + HARNESS},
      {"means of another size", OPTIONS, Model("a", "<Mean> 13 " + Values("0", 13) + " <Variance> 13 " + Values("1", 13)),
       "a\n", "", "hmmdefs line 3: <MEAN> 13: " + HARNESS},
      // Only what our programs cannot hold: they read any number of models,
      // states, mixtures and words.
      {"a model of 32768 states", OPTIONS, "~h \"a\" <BeginHMM>\n<NumStates> 32768\n", "a\n", "",
       "hmmdefs line 2: <NUMSTATES> 32768: 32768 states, more than the 32767 a model of our programs holds"},
      {"a transition matrix of 32768 states", OPTIONS, a + "~t \"big\"\n<TransP> 32768\n", "a\n", "",
       "hmmdefs line 7: <TRANSP> 32768: a matrix of 32768 states, more than the 32767 a model of our programs holds"},
      {"32768 mixtures", OPTIONS, Model("a", "<NumMixes> 32768 " + GAUSS), "a\n", "",
       "hmmdefs line 3: <NUMMIXES> 32768: more than the 32767 mixtures a state of our programs holds"},
      {"a model name of 256 bytes", OPTIONS, a, "a\n" + std::string(256, 'm') + "\n", "",
       "models.lst line 2: model name \"" + std::string(40, 'm') + "...\" has 256 bytes, more than the 255 a file name "
       "holds"},
      {"a word name of 65536 bytes", OPTIONS, a, "a\n", std::string(65536, 'w') + " a\n",
       "dict line 1: word \"" + std::string(40, 'w') + "...\" has 65536 bytes, more than the 65535 a name of our "
       "programs holds"},
      {"a logical name of 65536 bytes", OPTIONS, a, "a\n" + std::string(65536, 'x') + " a\n", "",
       "models.lst line 2: name \"" + std::string(40, 'x') + "...\" has 65536 bytes, more than the 65535 a name of our "
       "programs holds"},
      {"a model named CON", OPTIONS, Model("CON"), "CON\n", "",
       "models.lst line 1: model name \"CON\" is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 "
       "to LPT9, in any letter case, with or without an extension), which no file can have"},
      {"a logical name for a model named com7.x", OPTIONS, a, "a\nb com7.x\n", "",
       "models.lst line 2: model name \"com7.x\" is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9 and "
       "LPT1 to LPT9, in any letter case, with or without an extension), which no file can have"},
      {"names that differ only in trailing dots", OPTIONS, a, "a\nx a.\n", "",
       "models.lst line 2: model \"a.\" differs from model \"a\" (line 1) only in trailing dots: their definition files "
       "would be one file on Windows"},
      {"an undefined macro", OPTIONS, Model("a", GAUSS, "~t \"T3\"\n"), "a\n", "",
       "hmmdefs line 4: ~t \"T3\" is not defined in any -H file"},
      {"an undefined macro in a model not listed", OPTIONS, a + Model("b", "~s \"S2\""), "a\n", "",
       "hmmdefs line 8: ~s \"S2\" is not defined in any -H file"},
      {"a doubly defined macro", OPTIONS + std::string("~v \"v1\" <Variance> 39 ") + Values("1") + "\n",
       a + "~v \"v1\"\n<Variance> 39 " + Values("2") + "\n", "a\n", "",
       "hmmdefs line 6: ~v \"v1\" is defined again; its first definition is at macros line 2"},
      {"a doubly defined model", OPTIONS, a + a, "a\n", "",
       "hmmdefs line 6: ~h \"a\" is defined again; its first definition is at hmmdefs line 1"},
      {"a model no file defines", OPTIONS, a, "a\nb\n", "", "models.lst line 2: model \"b\" is not defined in any -H file"},
      {"a model listed twice", OPTIONS, a, "a\n\na\n", "", "models.lst line 3: model \"a\" is listed again (first on line 1)"},
      {"names that differ only in letter case", OPTIONS, a, "a\nb\nA\n", "",
       "models.lst line 3: model \"A\" differs from model \"a\" (line 1) only in letter case: their definition files "
       "would be one file on Windows"},
      {"three names on a line of the list", OPTIONS, a, "a b c\n", "",
       "models.lst line 1: holds \"a b c\": a line of a model list names a model, or a name and the model it stands "
       "for"},
      {"a logical name listed again", OPTIONS, a, "a\nx a\n\nx a\n", "",
       "models.lst line 4: model \"x\" is listed again (first on line 2)"},
      {"a model that stands for another", OPTIONS, a, "x a\na b\n", "",
       "models.lst line 2: name \"a\" stands for model \"b\" here, but line 1 makes it a model of its own: a name is a "
       "model or a name for one, not both"},
      {"a name for a name", OPTIONS, a, "x a\ny x\n", "",
       "models.lst line 2: model \"x\" is a name for model \"a\" (line 1): a name stands for a model of the -H files, "
       "not for another name"},
      {"a logical name of a model no file defines", OPTIONS, a, "a\nx b\n", "",
       "models.lst line 2: model \"b\" is not defined in any -H file"},
      {"a phone without its cross-word triphone", OPTIONS, Model("sil") + Model("sil-a+sil"), "sil\nsil-a+sil\n",
       "one sil a sil\ntwo sil a b sil\n",
       "dict line 2: word \"two\": phone \"a\" is looked for as \"sil-a+b\", which is not in the model list",
       {"--contexts", "cross-word"}},
      {"a phone without its word-internal biphone", OPTIONS, Model("a+b"), "a+b\n", "ab a b\n",
       "dict line 1: word \"ab\": phone \"b\" is looked for as \"a-b\", which is not in the model list",
       {"--contexts", "word-internal"}},
      {"a context-free model not in the list", OPTIONS, Model("sil") + Model("sil-a+sil"), "sil\nsil-a+sil\n",
       "one sil a sp\n", "dict line 1: model \"sp\" of word \"one\" is not in the model list",
       {"--contexts", "cross-word"}},
      {"a silence model of its own name as the context", OPTIONS, Model("pau") + Model("pau-a+pau"), "pau\npau-a+pau\n",
       "one pau a b pau\n",
       "dict line 1: word \"one\": phone \"a\" is looked for as \"pau-a+b\", which is not in the model list",
       {"--contexts", "cross-word", "--context-free", "pau"}},
      {"a word's model not in the list", OPTIONS, a + Model("b"), "a\n", "w a b\n",
       "dict line 1: model \"b\" of word \"w\" is not in the model list"},
      {"an output symbol", OPTIONS, a, "a\n", "w [] a\n",
       "dict line 1: word \"w\" has the output symbol []: the harness names a word by itself, the lexicon has no output "
       "symbols"},
      {"a pronunciation probability", OPTIONS, a, "a\n", "w 0.5 a\n",
       "dict line 1: word \"w\" has the pronunciation probability 0.5: the lexicon has no probabilities, only 1 is the "
       "same"},
      {"a mixture outside the state's count", OPTIONS, Model("a", "<NumMixes> 2\n<Mixture> 3 0.5 " + GAUSS), "a\n", "",
       "hmmdefs line 4: <MIXTURE> 3 is outside 1..2, the state's <NUMMIXES>"},
      {"a mixture given twice", OPTIONS,
       Model("a", "<NumMixes> 2\n<Mixture> 1 0.5 " + GAUSS + "\n<Mixture> 1 0.5 " + GAUSS), "a\n", "",
       "hmmdefs line 5: <MIXTURE> 1 is given again (first on line 4)"},
      {"a Gaussian without <MIXTURE> in a state of two", OPTIONS, Model("a", "<NumMixes> 2\n" + GAUSS), "a\n", "",
       "hmmdefs line 4: a mixture without <MIXTURE> in a state of 2 mixtures"},
      // Values no trainer writes.
      {"mixture weights of 3e38", OPTIONS, Model("a", "<NumMixes> 1 <Mixture> 1 3e38 " + GAUSS), "a\n", "",
       "hmmdefs line 3: model \"a\" state 2: its mixture weights sum to 3.00000001e+38, not 1 (within 0.001)"},
      {"mixture weights of 0", OPTIONS,
       Model("a", "<NumMixes> 2\n<Mixture> 1 0 " + GAUSS + "\n<Mixture> 2 0 " + GAUSS), "a\n", "",
       "hmmdefs line 3: model \"a\" state 2: its mixture weights sum to 0, not 1 (within 0.001)"},
      {"transitions times 1e30", OPTIONS, Model("a", GAUSS, "<TransP> 3\n0 1e30 0\n0 0.5e30 0.5e30\n0 0 0\n"), "a\n", "",
       "hmmdefs line 5: model \"a\" <TRANSP> row 1 (the entry state) sums to 1.00000002e+30, not 1 (within 0.001)"},
      {"a row of zeros in a transition macro", OPTIONS + std::string("~t \"T\" <TransP> 3\n0 1 0\n0 0 0\n0 0 0\n"),
       Model("a", GAUSS, "~t \"T\"\n"), "a\n", "",
       "macros line 4: model \"a\" <TRANSP> row 2 (state 2) sums to 0, not 1 (within 0.001)"},
      {"a variance of 1e-40", OPTIONS, Model("a", "<Mean> 39 " + Values("0") + "\n<Variance> 39 1e-40 " + Values("1", 38)),
       "a\n", "",
       "hmmdefs line 4: <VARIANCE> value 1 is 1e-40: its inverse is not a finite float, so the mixture could never "
       "score"},
      {"a variance of 1e-50", OPTIONS, Model("a", "<Mean> 39 " + Values("0") + "\n<Variance> 39 1e-50 " + Values("1", 38)),
       "a\n", "", "hmmdefs line 4: <VARIANCE> value 1 is 1e-50, which is 0 as a float: a variance must be above 0"},
      {"a variance of 1e-40 in a macro no model uses", OPTIONS + std::string("~v \"v\" <Variance> 39 ") +
       Values("1", 38) + " 1E-40\n", a, "a\n", "",
       "macros line 2: <VARIANCE> value 39 is 1E-40: its inverse is not a finite float, so the mixture could never "
       "score"},
      {"cepstral means normalised twice", "~o <VecSize> 39 <MFCC_D_A_0_Z_Z>\n", a, "a\n", "",
       "macros line 1: parameter kind <MFCC_D_A_0_Z_Z>: " + HARNESS},
      {"normalised cepstra without c0", "~o <VecSize> 39 <MFCC_D_A_Z>\n", a, "a\n", "",
       "macros line 1: parameter kind <MFCC_D_A_Z>: " + HARNESS},
      {"a variance of 0", OPTIONS, Model("a", "<Mean> 39 " + Values("0") + "\n<Variance> 39 0 " + Values("1", 38)), "a\n",
       "", "hmmdefs line 4: <VARIANCE> value 1 is 0: a variance must be above 0"},
      {"a duration kind", "~o <VecSize> 39 <MFCC_D_A_0> <PoissonD>\n", a, "a\n", "",
       "macros line 1: duration kind <POISSOND>: duration models are not read; the harness has none"},
      {"an input transform", "~o <VecSize> 39 <MFCC_D_A_0> <InputXform> x\n", a, "a\n", "",
       "macros line 1: <INPUTXFORM>: feature transforms are not read; the harness scores the features it computes as "
       "they are"},
      {"a binary file", OPTIONS, std::string("~h \"a\" <BeginHMM>\n\0\1\2", 21), "a\n", "",
       "hmmdefs line 2: a NUL byte: only the text form of definition files is read"},
      {"a missing state", OPTIONS, "~h \"a\" <BeginHMM>\n<NumStates> 4\n<State> 2 " + GAUSS + "\n" + TEE, "a\n", "",
       "hmmdefs line 4: model \"a\" of 4 states has no <STATE> 3 before <TRANSP>"},
      {"a transition macro of another size", OPTIONS + std::string("~t \"T\" <TransP> 4 ") + Values("0.25", 16) + "\n",
       Model("a", GAUSS, "~t \"T\"\n"), "a\n", "", "hmmdefs line 4: ~t \"T\" is a matrix of 4 states, model \"a\" has 3"},
      {"an unknown keyword", OPTIONS, Model("a", "<Foo> " + GAUSS), "a\n", "",
       "hmmdefs line 3: a state without a mixture: expected <MIXTURE>, <MEAN>, ~m or ~u, found <FOO>"},
      {"a word where a number belongs", OPTIONS, "~h \"a\" <BeginHMM>\n<NumStates> three\n", "a\n", "",
       "hmmdefs line 2: <NUMSTATES> expects a whole number, found \"three\""},
  };
}

class ImportRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ImportRefusalTest, SaysWhatIsWrongWithStatusOneAndWritesNothing) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args;
  if (!c.macros.empty()) {
    WriteFile(dir.File("macros"), c.macros);
    args.insert(args.end(), {"-H", "macros"});
  }
  WriteFile(dir.File("hmmdefs"), c.hmmdefs);
  args.insert(args.end(), {"-H", "hmmdefs"});
  if (!c.dict.empty()) {
    WriteFile(dir.File("dict"), c.dict);
    args.insert(args.end(), {"--dict", "dict"});
  }
  WriteFile(dir.File("models.lst"), c.list);
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {"models.lst", "out"});
  CommandResult run = RunProgram(HMM_IMPORT_EXE, args, dir.Path(), "", /*keepStderr=*/true);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "hmm_import: " + c.message + "\n");
  EXPECT_FALSE(fs::exists(dir.File("out"))) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(Sets, ImportRefusalTest, ::testing::ValuesIn(RefusalCases()), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// ---------------------------------------------------------------------------
// Sets past the capacities of the harness's own programs: imported, with one
// warning line naming each capacity exceeded; our recogniser runs on them,
// and the batch test refuses them as the warning says.

// A model of the given emitting states, each of the given mixtures of equal
// weight, left to right.
std::string WideModel(const std::string& name, int emitting, int mixtures) {
  const int n = emitting + 2;
  char weight[32];
  std::snprintf(weight, sizeof weight, "%.9g", 1.0 / mixtures);
  std::string text = "~h \"" + name + "\" <BeginHMM>\n<NumStates> " + std::to_string(n) + "\n";
  for (int s = 2; s < n; ++s) {
    text += "<State> " + std::to_string(s) + " <NumMixes> " + std::to_string(mixtures) + "\n";
    for (int m = 1; m <= mixtures; ++m) text += "<Mixture> " + std::to_string(m) + " " + weight + " " + GAUSS + "\n";
  }
  text += "<TransP> " + std::to_string(n) + "\n";
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const char* p = i == 0 ? (j == 1 ? "1" : "0") : i == n - 1 ? "0" : (j == i || j == i + 1) ? "0.5" : "0";
      text += std::string(j == 0 ? "" : " ") + p;
    }
    text += "\n";
  }
  return text + "<EndHMM>\n";
}

TEST(ImportProgram, ImportsSetsPastTheBatchProgramsCapacitiesWithOneWarning) {
  const std::string warning =
      "hmm_import: warning: hmm_batch and hmm_live cannot read out (hmm_recognise, hmm_dump and the Python module "
      "can): ";
  const std::string name20 = "abcdefghijklmnopqrst";
  std::string many;
  for (int i = 1; i <= 152; ++i) many += Model("m" + std::to_string(i));
  const struct {
    const char* what;
    std::string hmmdefs, list, dict, over;
  } cases[] = {
      {"152 models", many, ManyNames(152, "m"), "w m1 m152\n", "152 models (they hold 151)"},
      {"5 emitting states", WideModel("a", 5, 1), "a\n", "w a\n", "model \"a\" of 5 emitting states (they hold 4)"},
      {"33 mixtures", WideModel("a", 1, 33), "a\n", "w a\n", "model \"a\" state 2 of 33 mixtures (they hold 32)"},
      {"a model name of 20 bytes", Model(name20), name20 + "\n", "w " + name20 + "\n",
       "model name \"" + name20 + "\" of 20 bytes (they hold 19)"},
      {"41 words", Model("a"), "a\n", ManyWords(41), "41 lexicon entries (they hold 40)"},
      {"9 models in a word", Model("a"), "a\n", "w a a a a a a a a a\n", "word \"w\" of 9 models (they hold 8)"},
      {"a word name of 20 bytes", Model("a"), "a\n", name20 + " a\n",
       "word \"" + name20 + "\" of 20 bytes (they hold 19)"},
      {"two of them", WideModel("a", 6, 2), "a\n", "w a a a a a a a a a\n",
       "model \"a\" of 6 emitting states (they hold 4); word \"w\" of 9 models (they hold 8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir.File("hmmdefs"), OPTIONS + c.hmmdefs);
    WriteFile(dir.File("models.lst"), c.list);
    WriteFile(dir.File("dict"), c.dict);
    WriteFile(dir.File("out/wav/chirp.raw"), ReadFile(std::string(HMM_GOLDEN_DIR) + "/wd/wav/chirp.raw"));
    CommandResult run =
        RunProgram(HMM_IMPORT_EXE, {"-H", "hmmdefs", "--dict", "dict", "models.lst", "out"}, dir.Path(), "", true);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.substr(0, run.output.find('\n') + 1), warning + c.over + "\n");
    EXPECT_EQ(run.output.find("warning", warning.size()), std::string::npos) << "one warning line: " << run.output;
    CommandResult recognise = RunProgram(HMM_RECOGNISE_EXE, {}, dir.File("out"), "", true);
    EXPECT_EQ(recognise.status, 0) << recognise.output;
    EXPECT_NE(recognise.output.find("[  0] \\wav\\chirp.raw -> "), std::string::npos) << recognise.output;
    EXPECT_EQ(RunProgram(HMM_BATCH_EXE, {}, dir.File("out")).status, 1);
  }
}

// ---------------------------------------------------------------------------
// Inputs that are outputs, and writes that are lost.

// The files and folders below dir, relative to it, in name order.
std::vector<std::string> NamesBelow(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ImportProgram, RefusesAnInputThatIsAFileItWouldWriteNamingBothRoles) {
  TempDir dir;
  const std::string set = OPTIONS + Model("a");
  struct Case {
    const char* what;
    std::string definitions;  // the -H file
    std::string list;
    std::string dict;
    std::string message;
  } cases[] = {
      {"the model list is the list written", "hmmdefs", "out/rcdmodel", "",
       "out/rcdmodel (the model list written) is the same file as the model list out/rcdmodel; nothing is written"},
      {"a -H file is a definition written", "out/HMM_model/a", "models.lst", "",
       "out/HMM_model/a (the definition of model a written) is the same file as the -H file out/HMM_model/a; "
       "nothing is written"},
      {"the dictionary is the lexicon written", "hmmdefs", "models.lst", std::string("out/") + LEXICON_FILE,
       "out/name_num40-200408-sil.txt (the lexicon written) is the same file as the dictionary "
       "out/name_num40-200408-sil.txt; nothing is written"},
      {"a link to the -H file where the test list is written", "hmmdefs", "models.lst", "",
       "out/testwavefilelist.txt (the test list written) is the same file as the -H file hmmdefs; nothing is written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.File("out"));
    WriteFile(dir.File("hmmdefs"), set);
    WriteFile(dir.File("models.lst"), "a\n");
    WriteFile(dir.File(c.definitions), set);
    WriteFile(dir.File(c.list), "a\n");
    if (!c.dict.empty()) WriteFile(dir.File(c.dict), "w a\n");
    fs::create_directories(dir.File("out"));
    if (std::string(c.what).find("link") != std::string::npos)
      fs::create_symlink(dir.File("hmmdefs"), dir.File(std::string("out/") + TEST_LIST_FILE));
    const std::vector<std::string> before = NamesBelow(dir.File("out"));
    std::vector<std::string> args = {"-H", c.definitions};
    if (!c.dict.empty()) args.insert(args.end(), {"--dict", c.dict});
    args.insert(args.end(), {c.list, "out"});
    CommandResult run = RunProgram(HMM_IMPORT_EXE, args, dir.Path(), "", /*keepStderr=*/true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "hmm_import: " + c.message + "\n");
    EXPECT_EQ(ReadFile(dir.File(c.definitions)), set) << "the input is as it was";
    EXPECT_EQ(ReadFile(dir.File(c.list)), "a\n");
    EXPECT_EQ(NamesBelow(dir.File("out")), before) << "nothing written";
  }
}

TEST(ImportProgram, NamesAnInputThatCannotBeRead) {
  TempDir dir;
  WriteFile(dir.File("hmmdefs"), OPTIONS + Model("a"));
  WriteFile(dir.File("models.lst"), "a\n");
  fs::create_directories(dir.File("folder"));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-H", "missing", "models.lst", "out"}, "missing: the -H file does not exist"},
      {{"-H", "folder", "models.lst", "out"}, "folder: the -H file is no regular file (a folder, a pipe or a device)"},
      {{"-H", "hmmdefs", "missing", "out"}, "missing: the model list does not exist"},
      {{"-H", "hmmdefs", "--dict", "folder", "models.lst", "out"},
       "folder: the dictionary is no regular file (a folder, a pipe or a device)"},
  };
  for (const auto& c : cases) {
    CommandResult run = RunProgram(HMM_IMPORT_EXE, c.args, dir.Path(), "", /*keepStderr=*/true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "hmm_import: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(dir.File("out")));
  }
}

TEST(ImportProgram, ReportsALostWriteWithStatusOneAndWritesThroughNoLink) {
  TempDir dir, outside;
  WriteFile(dir.File("hmmdefs"), OPTIONS + Model("a"));
  WriteFile(dir.File("models.lst"), "a\n");
  WriteFile(outside.File("victim"), "keep");
  const std::vector<std::string> args = {"-H", "hmmdefs", "models.lst", "out"};
  struct Case {
    const char* what;
    std::string message;
  } cases[] = {
      {"a file where the model folder goes", "cannot write out/HMM_model/a: a folder on the way is a file, not a folder"},
      {"a link where the model list goes",
       "cannot write out/rcdmodel: it or a folder on the way is a symbolic link, which is not written through"},
      {"a link where the model folder goes",
       "cannot write out/HMM_model/a: it or a folder on the way is a symbolic link, which is not written through"},
      {"a folder where the lexicon goes", std::string("cannot write out/") + LEXICON_FILE + ": it is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.File("out"));
    fs::create_directories(dir.File("out"));
    const std::string what = c.what;
    if (what == "a file where the model folder goes") WriteFile(dir.File("out/HMM_model"), "a file");
    if (what == "a link where the model list goes") fs::create_symlink(outside.File("victim"), dir.File("out/rcdmodel"));
    if (what == "a link where the model folder goes") fs::create_directory_symlink(outside.Path(), dir.File("out/HMM_model"));
    if (what == "a folder where the lexicon goes") fs::create_directories(dir.File(std::string("out/") + LEXICON_FILE));
    CommandResult run = RunProgram(HMM_IMPORT_EXE, args, dir.Path(), "", /*keepStderr=*/true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "hmm_import: " + c.message + "\n");
    EXPECT_EQ(ReadFile(outside.File("victim")), "keep");
    EXPECT_FALSE(fs::exists(outside.File("a")));
  }
}

// A file given twice would define its macros twice: said once, naming both.
TEST(ImportProgram, RefusesADefinitionFileGivenTwice) {
  TempDir dir;
  WriteFile(dir.File("hmmdefs"), OPTIONS + Model("a"));
  WriteFile(dir.File("models.lst"), "a\n");
  fs::create_symlink("hmmdefs", dir.File("link"));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-H", "hmmdefs", "-H", "hmmdefs", "models.lst", "out"},
       "-H hmmdefs is given twice (as -H files 1 and 2); each file is read once"},
      {{"-H", "hmmdefs", "-H", "link", "models.lst", "out"},
       "-H link is the file -H hmmdefs names, given before (as -H file 1); each file is read once"},
      {{"-H", "link", "-H", "hmmdefs", "-H", "./hmmdefs", "models.lst", "out"},
       "-H hmmdefs is the file -H link names, given before (as -H file 1); each file is read once"},
  };
  for (const auto& c : cases) {
    CommandResult run = RunProgram(HMM_IMPORT_EXE, c.args, dir.Path(), "", /*keepStderr=*/true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "hmm_import: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(dir.File("out")));
  }
}

// A constant that is not its Gaussian's is what the file says: imported as
// it stands, with a warning naming it.
TEST(ImportProgram, WarnsOfAConstantThatIsNotItsGaussiansAndKeepsIt) {
  TempDir dir;
  WriteFile(dir.File("hmmdefs"), OPTIONS + Model("a", GAUSS + "\n<GConst> -160") + Model("b", GAUSS + " <GConst> 71.68"));
  WriteFile(dir.File("models.lst"), "a\nb\n");
  CommandResult run = RunProgram(HMM_IMPORT_EXE, {"-H", "hmmdefs", "models.lst", "out"}, dir.Path(), "", true);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "hmm_import: warning: hmmdefs line 5: model \"a\" state 2 mixture 1: <GCONST> -160 differs from 39 ln 2pi + "
            "the sum of ln variance, 71.6772079, by 231.677208 (more than 0.01)\n"
            "2 models (2 mixtures, 0 <GCONST> computed), 0 words, 0 recordings written to out\n"
            "no dictionary given: the lexicon has no words\n");
  EXPECT_NE(ReadFile(dir.File("out/HMM_model/a")).find("<GCONST> -160\n"), std::string::npos);
}

// What an import before left in OUTWD: its logical names are removed (they
// would name another set's models); definitions of models no longer listed
// and references to words no longer in the lexicon are left, and named.
TEST(ImportProgram, NamesWhatTheImportBeforeLeftAndRemovesItsLogicalNames) {
  TempDir dir;
  WriteFile(dir.File("hmmdefs"), OPTIONS + Model("a") + Model("b") + Model("c"));
  WriteFile(dir.File("first.lst"), "a\nb\nx c\n");
  WriteFile(dir.File("first.dict"), "w a b\nv x\n");
  WriteFile(dir.File("out/references.txt"), "wav/w_1.raw w\nwav/v_1.raw v\nwav/v_2.raw v\n");
  CommandResult first = RunProgram(HMM_IMPORT_EXE, {"-H", "hmmdefs", "--dict", "first.dict", "first.lst", "out"},
                                   dir.Path(), "", true);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.output,
            "3 models (3 mixtures, 3 <GCONST> computed), 2 words, 0 recordings written to out\n"
            "3 names of the model list for 3 models, in out/logical_models.txt\n");
  EXPECT_EQ(ReadFile(dir.File("out/logical_models.txt")), "a a\nb b\nx c\n");

  WriteFile(dir.File("second.lst"), "a\n");
  WriteFile(dir.File("second.dict"), "w a\n");
  CommandResult second = RunProgram(HMM_IMPORT_EXE, {"-H", "hmmdefs", "--dict", "second.dict", "second.lst", "out"},
                                    dir.Path(), "", true);
  EXPECT_EQ(second.status, 0);
  // The summary, then what the files put in place left as it was.
  EXPECT_EQ(second.output,
            "1 models (1 mixtures, 1 <GCONST> computed), 1 words, 0 recordings written to out\n"
            "hmm_import: warning: out/HMM_model holds 2 definitions of models this import does not list, left as they "
            "were: \"b\", \"c\"\n"
            "hmm_import: warning: out/references.txt is left as it was, but names 1 word the lexicon written has not: "
            "\"v\"\n");
  EXPECT_FALSE(fs::exists(dir.File("out/logical_models.txt")));
  EXPECT_TRUE(fs::exists(dir.File("out/HMM_model/b")));
  EXPECT_EQ(ReadFile(dir.File("out/references.txt")), "wav/w_1.raw w\nwav/v_1.raw v\nwav/v_2.raw v\n");

  // A logical names file that is the model list read is refused before
  // anything is read, written or removed.
  WriteFile(dir.File("out/logical_models.txt"), "a\n");
  CommandResult third = RunProgram(HMM_IMPORT_EXE, {"-H", "hmmdefs", "out/logical_models.txt", "out"}, dir.Path(), "", true);
  EXPECT_EQ(third.status, 1);
  EXPECT_EQ(third.output,
            "hmm_import: out/logical_models.txt (the logical model names, removed) is the same file as the model list "
            "out/logical_models.txt; nothing is written\n");
  EXPECT_EQ(ReadFile(dir.File("out/logical_models.txt")), "a\n");
}

// A second import that fails leaves the working directory of the first as it
// was, byte for byte: every file is put in place at the end, or none is.
TEST(ImportProgram, AFailedImportLeavesTheWorkingDirectoryOfTheOneBeforeWhole) {
  TempDir dir;
  WriteFile(dir.File("first/hmmdefs"), OPTIONS + Model("a") + Model("b"));
  WriteFile(dir.File("first/models.lst"), "a\nb\n");
  WriteFile(dir.File("first/dict"), "w a b\n");
  WriteFile(dir.File("out/wav/w_1.raw"), "");
  ASSERT_EQ(RunProgram(HMM_IMPORT_EXE, {"-H", "first/hmmdefs", "--dict", "first/dict", "first/models.lst", "out"},
                       dir.Path()).status, 0);
  const auto before = FilesBelow(dir.File("out"));
  ASSERT_TRUE(before.count("HMM_model/b"));
  // The second set: other values (definitions of some 2.7 kB each) and a third model.
  const std::string values = Values("0.123456789");
  std::string state = "<NumMixes> 3\n";
  for (const char* mixture : {"1 0.25", "2 0.25", "3 0.5"})
    state += std::string("<Mixture> ") + mixture + " <Mean> 39 " + values + " <Variance> 39 " + values + "\n";
  WriteFile(dir.File("second/hmmdefs"), OPTIONS + Model("a", state) + Model("b", state) + Model("c", state));
  WriteFile(dir.File("second/models.lst"), "a\nb\nc\n");
  WriteFile(dir.File("second/dict"), "w a b c\n");
  const std::vector<std::string> args = {"-H", "second/hmmdefs", "--dict", "second/dict", "second/models.lst", "out"};
  const struct {
    const char* what;
    std::string shell;    // before the program
    std::string message;  // what standard error holds
  } cases[] = {
      {"a folder where the new model's definition goes", "",
       "hmm_import: cannot write out/HMM_model/c: it is a directory\n"},
      {"every definition too large to be written whole", "trap '' XFSZ; ulimit -f 2;",
       "hmm_import: out/HMM_model/a could not be written completely (File too large); the file there is left as it "
       "was\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.shell.empty()) fs::create_directories(dir.File("out/HMM_model/c"));
    ShellResult run = RunInShell(dir.Path(), c.shell, HMM_IMPORT_EXE, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(FilesBelow(dir.File("out")) == before) << "the first import's files as they were, and nothing new";
    fs::remove_all(dir.File("out/HMM_model/c"));
  }
  // And the second set goes in whole when nothing is in its way.
  ASSERT_EQ(RunProgram(HMM_IMPORT_EXE, args, dir.Path()).status, 0);
  EXPECT_EQ(ReadFile(dir.File("out/" + std::string(LEXICON_FILE))), "w 3 0 1 2\n");
}

// A recording of OUTWD/wav is a file the run reads: a file written that is
// the same file (a second name of it) is refused before anything is written.
TEST(ImportProgram, RefusesAFileItWouldWriteThatIsATestRecording) {
  TempDir dir;
  WriteFile(dir.File("hmmdefs"), OPTIONS + Model("a"));
  WriteFile(dir.File("models.lst"), "a\n");
  WriteFile(dir.File("out/" + std::string(MODEL_LIST_FILE)), "1\na\n");
  fs::create_directories(dir.File("out/wav"));
  fs::create_hard_link(dir.File("out/" + std::string(MODEL_LIST_FILE)), dir.File("out/wav/a_1.raw"));
  const std::vector<std::string> before = NamesBelow(dir.File("out"));
  CommandResult run = RunProgram(HMM_IMPORT_EXE, {"-H", "hmmdefs", "models.lst", "out"}, dir.Path(), "", true);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output,
            "hmm_import: out/rcdmodel (the model list written) is the same file as the test recording out/wav/a_1.raw; "
            "nothing is written\n");
  EXPECT_EQ(NamesBelow(dir.File("out")), before) << "nothing written";
  EXPECT_EQ(ReadFile(dir.File("out/wav/a_1.raw")), "1\na\n");
}

// A lost standard output is a failure with its message; the files are whole
// all the same.
TEST(ImportProgram, LostStandardOutputIsAFailure) {
  TempDir dir;
  WriteFile(dir.File("hmmdefs"), OPTIONS + Model("a"));
  WriteFile(dir.File("models.lst"), "a\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-H", "hmmdefs", "models.lst", "out"}}) {
    SCOPED_TRACE(args[0]);
    ShellResult run = RunInShell(dir.Path(), "", HMM_IMPORT_EXE, args, " > /dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, args[0] == "--help" ? "hmm_import: standard output could not be written completely (No space left on device)\n"
                                           : "hmm_import: standard output could not be written completely (No space left on "
                                             "device); no output is put in place, the files there are left as they were\n");
  }
  // The summary goes out before anything is put in place: nothing is.
  EXPECT_FALSE(std::filesystem::exists(dir.File("out"))) << "a run whose standard output is lost places nothing";
}

// ---------------------------------------------------------------------------
// The demo's models as the field's trainer hands a set over: one master macro
// file of the 41 models with a separate macros file (options, a variance
// floor, every transition matrix as a ~t macro), ~u, ~v, ~m and ~s macros
// defined after the models that use them, keywords in mixed case, the
// qualifiers of the parameter kind in another order, and no <GCONST>
// anywhere. The demo's constants were computed from its variances as the
// importer computes a missing one, so the outputs are the demo's own.

std::vector<std::string> Tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> tokens;
  for (std::string t; in >> t;) tokens.push_back(t);
  return tokens;
}

// The tokens of one mixture of a demo definition: weight, 39 means, 39 variances.
struct DemoMixture {
  std::string weight;
  std::vector<std::string> mean, variance;
};

std::string Line(const std::vector<std::string>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) text += (i == 0 ? "" : " ") + values[i];
  return text + "\n";
}

// Rewrites the demo's definition of model `model` (the builder's layout,
// read here token by token) as the field's trainer writes a model; the macros
// it refers to go to macros (the transitions) and after (the rest).
std::string TrainerStyleModel(const std::string& model, int index, const std::string& definition, std::string* macros,
                              std::string* after) {
  const std::vector<std::string> t = Tokens(definition);
  size_t at = std::find(t.begin(), t.end(), "<NUMSTATES>") - t.begin();
  std::string text = "~h \"" + model + "\"\n<BeginHMM>\n<NumStates> " + t.at(at + 1) + "\n";
  at += 2;
  while (t.at(at) == "<STATE>") {
    const std::string state = t.at(at + 1);
    const int mixes = std::stoi(t.at(at + 3));  // <STATE> s <NUMMIXES> M
    at += 4;
    std::vector<DemoMixture> mixtures;
    for (int m = 0; m < mixes; ++m) {
      DemoMixture x;  // <MIXTURE> m w <MEAN> 39 ... <VARIANCE> 39 ... <GCONST> g
      x.weight = t.at(at + 2);
      x.mean.assign(t.begin() + static_cast<long>(at + 5), t.begin() + static_cast<long>(at + 5 + VEC_SIZE));
      x.variance.assign(t.begin() + static_cast<long>(at + 7 + VEC_SIZE), t.begin() + static_cast<long>(at + 7 + 2 * VEC_SIZE));
      at += 9 + 2 * VEC_SIZE;
      mixtures.push_back(x);
    }
    std::string body = "<NumMixes> " + std::to_string(mixes) + "\n";
    for (int m = 0; m < mixes; ++m) {
      const DemoMixture& x = mixtures[static_cast<size_t>(m)];
      const std::string tag = model + "_" + state + "_" + std::to_string(m + 1);
      body += "<Mixture> " + std::to_string(m + 1) + " " + x.weight + "\n";
      if (state == "2" && m == 0) {
        body += "<Mean> 39\n" + Line(x.mean) + "~v \"var_" + tag + "\"\n";
        *after += "~v \"var_" + tag + "\"\n<Variance> 39\n" + Line(x.variance);
      } else if (state == "3" && m == 0) {
        body += "~u \"mean_" + tag + "\"\n<Variance> 39\n" + Line(x.variance);
        *after += "~u \"mean_" + tag + "\"\n<Mean> 39\n" + Line(x.mean);
      } else if (state == "4" && m == 1) {
        body += "~m \"mix_" + tag + "\"\n";
        *after += "~m \"mix_" + tag + "\"\n<Mean> 39\n" + Line(x.mean) + "<Variance> 39\n" + Line(x.variance);
      } else {
        body += "<Mean> 39\n" + Line(x.mean) + "<Variance> 39\n" + Line(x.variance);
      }
    }
    if (state == "3" && index % 5 == 0) {
      // Every fifth model's middle state as a state macro of its own.
      text += "<State> 3 ~s \"state_" + model + "\"\n";
      *after += "~s \"state_" + model + "\"\n" + body;
    } else {
      text += "<State> " + state + "\n" + body;
    }
  }
  const int n = std::stoi(t.at(at + 1));  // <TRANSP> n and n x n values
  *macros += "~t \"T_" + model + "\"\n<TransP> " + t.at(at + 1) + "\n" +
             Line(std::vector<std::string>(t.begin() + static_cast<long>(at + 2), t.begin() + static_cast<long>(at + 2 + n * n)));
  return text + "~t \"T_" + model + "\"\n<EndHMM>\n";
}

// What a run of the programs gave: each one's standard output and the files
// it wrote.
struct DemoRuns {
  std::string batch, dump, recognise, results;
  std::map<std::string, std::string> dumped;
};

DemoRuns RunDemoPrograms(const std::string& wd, const std::string& dumpDir) {
  DemoRuns runs;
  CommandResult batch = RunProgram(HMM_BATCH_EXE, {}, wd);
  EXPECT_EQ(batch.status, 0);
  runs.batch = batch.output;
  fs::remove_all(dumpDir);
  fs::create_directories(dumpDir);
  CommandResult dump = RunProgram(HMM_DUMP_EXE, {dumpDir}, wd);
  EXPECT_EQ(dump.status, 0);
  runs.dump = dump.output;
  for (const auto& e : fs::recursive_directory_iterator(dumpDir))
    if (e.is_regular_file()) runs.dumped[fs::relative(e.path(), dumpDir).string()] = ReadFile(e.path().string());
  CommandResult recognise = RunProgram(HMM_RECOGNISE_EXE, {"--ref", "references.txt", "--results", "r.tsv"}, wd);
  EXPECT_EQ(recognise.status, 0);
  runs.recognise = recognise.output;
  runs.results = ReadFile(wd + "/r.tsv");
  return runs;
}

TEST(ImportProgram, TheDemoAsATrainersMasterMacroFileRunsAsTheDemoDoes) {
  const std::string demo = HMM_DEMO_DIR;
  TempDir root;
  const std::string wd = root.File("wd"), dumpDir = root.File("dump");

  // The demo as it is, at the path the imported set will have.
  CopyTree(demo, wd);
  const DemoRuns original = RunDemoPrograms(wd, dumpDir);
  fs::remove_all(wd);

  const std::vector<std::string> header = Tokens(ReadFile(demo + "/" + MODEL_LIST_FILE));
  const std::vector<std::string> names(header.begin() + 1, header.end());
  ASSERT_EQ(names.size(), 41u);
  std::string macros = "~o <StreamInfo> 1 39 <VecSize> 39 <NullD> <MFCC_0_D_A> <DiagC>\n~v \"varFloor1\"\n<Variance> 39\n" +
                       Line(std::vector<std::string>(VEC_SIZE, "1.0e-03"));
  std::string hmmdefs, after, list;
  for (size_t i = 0; i < names.size(); ++i) {
    hmmdefs += TrainerStyleModel(names[i], static_cast<int>(i), ReadFile(demo + "/" + MODEL_DIR + "/" + names[i]), &macros, &after);
    list += names[i] + "\n";
  }
  ASSERT_EQ(hmmdefs.find("<GCONST>"), std::string::npos);
  WriteFile(root.File("set/macros"), macros);
  WriteFile(root.File("set/hmmdefs"), hmmdefs + after);
  WriteFile(root.File("set/models.lst"), list);
  // The dictionary spells each word as the demo's lexicon does, by model names.
  std::istringstream lexicon(ReadFile(demo + "/" + LEXICON_FILE));
  std::string dict, word;
  for (int count; lexicon >> word >> count;) {
    dict += word;
    for (int m, i = 0; i < count && lexicon >> m; ++i) dict += " " + names.at(static_cast<size_t>(m));
    dict += "\n";
  }
  WriteFile(root.File("set/dict"), dict);
  CopyTree(demo + "/wav", wd + "/wav");
  WriteFile(wd + "/references.txt", ReadFile(demo + "/references.txt"));

  CommandResult import = RunProgram(HMM_IMPORT_EXE,
                                    {"-H", "set/macros", "-H", "set/hmmdefs", "--dict", "set/dict", "set/models.lst", "wd"},
                                    root.Path(), "", /*keepStderr=*/true);
  ASSERT_EQ(import.status, 0) << import.output;
  EXPECT_EQ(import.output,
            "41 models (483 mixtures, 483 <GCONST> computed), 40 words, 40 recordings written to wd\n"
            "~v \"varFloor1\": a variance floor, not applied (the trainer applied it in training)\n");
  for (const char* file : {MODEL_LIST_FILE, LEXICON_FILE, TEST_LIST_FILE})
    EXPECT_EQ(ReadFile(wd + "/" + file), ReadFile(demo + "/" + file)) << file;

  const DemoRuns imported = RunDemoPrograms(wd, dumpDir);
  EXPECT_EQ(imported.batch, original.batch);
  EXPECT_EQ(imported.dump, original.dump);
  EXPECT_EQ(imported.recognise, original.recognise);
  EXPECT_EQ(imported.results, original.results);
  EXPECT_EQ(imported.dumped.size(), 80u) << "a parameter file and a likelihood table per recording";
  EXPECT_TRUE(imported.dumped == original.dumped) << "every inspection file the same, byte for byte";
}

}  // namespace
