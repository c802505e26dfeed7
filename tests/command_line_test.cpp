// The option table of our programs: how arguments are read, each bad command
// line's one line, the usage's layout, and the inputs the options name.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/command_line.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

// A program of every kind of option: switches with and without a letter, a
// value with a letter, a repeating one, and one or two operands.
CommandLineSpec TestSpec() {
  CommandLineSpec s;
  s.program = "hmm_test";
  s.synopsis = "hmm_test [options] IN [OUT]";
  s.description = "Tests the table.\n";
  // Each row gives the name, the one-letter form or null, the value's name or null for a switch,
  // the help, and, where present, a true that lets the option repeat. "-H" has its letter as its
  // name and no short form, so it is read back as "-H" and the usage lists it in the column of the
  // long names.
  s.options = {
      {"--count", "-c", "N", "how many"},
      {"--file", nullptr, "FILE", "a file"},
      {"--dir", nullptr, "DIR", "a folder"},
      {"-H", nullptr, "FILE", "a file, again and again", true},
      {"--flag", nullptr, nullptr, "a switch"},
      QUIET_OPTION,
  };
  s.operands = "IN";
  // These bounds decide two of the messages tested below: no operand gives "missing IN", with the
  // word taken from operands, and a third gives "unexpected argument".
  s.leastOperands = 1;
  s.mostOperands = 2;
  return s;
}

struct Parsed {
  bool ok = false, help = false, version = false;
  std::string problem;
  CommandLine line;
};

// The arguments are taken by value because the parser wants writable char pointers and the
// program's name has to go in front, as in a real argv. Options are therefore read from index 1.
Parsed Parse(std::vector<std::string> args, const CommandLineSpec& spec = TestSpec()) {
  args.insert(args.begin(), "hmm_test");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so they are collected only after the insert above,
  // which may move the strings. They are good until Parse returns. No null pointer ends the array;
  // the count alone bounds it.
  for (std::string& a : args) argv.push_back(a.data());
  Parsed p;
  p.ok = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), spec, &p.line, &p.help, &p.version, &p.problem);
  return p;
}

// "name=value" for each option given, then "| operand" for each operand.
std::string Shown(const CommandLine& line) {
  std::string text;
  // Options come out before operands wherever they stood, so "in --flag out" reads "--flag= | in |
  // out ". A switch has an empty value, hence the bare "=", and a letter shows under its long
  // name: "-c 3" becomes "--count=3".
  for (const GivenOption& o : line.options) text += o.name + "=" + o.value + " ";
  for (const std::string& operand : line.operands) text += "| " + operand + " ";
  return text;
}

TEST(CommandLine, ReadsEveryFormOfOptionAndOperand) {
  const struct {
    std::vector<std::string> args;
    std::string read;
  } cases[] = {
      {{"in"}, "| in "},
      {{"--count", "3", "in"}, "--count=3 | in "},
      {{"--count=3", "in"}, "--count=3 | in "},
      {{"-c", "3", "in"}, "--count=3 | in "},
      {{"in", "--flag", "out"}, "--flag= | in | out "},
      {{"-q", "in"}, "--quiet= | in "},
      // A value is the next argument whatever it looks like, or all after '='.
      {{"--file", "-x", "in"}, "--file=-x | in "},
      {{"--file=a=b", "in"}, "--file=a=b | in "},
      {{"--count", "--flag", "in"}, "--count=--flag | in "},
      // An option that repeats keeps each value in order.
      {{"-H", "a", "-H", "b", "in"}, "-H=a -H=b | in "},
      // "--" ends the options; "-" and negative numbers are operands.
      {{"--", "--flag", "-q"}, "| --flag | -q "},
      {{"-", "-5"}, "| - | -5 "},
  };
  // The whole line is compared as one string, so an extra option, a lost operand or a changed
  // order fails as surely as a wrong value.
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_TRUE(p.ok) << c.read << ": " << p.problem;
    EXPECT_EQ(Shown(p.line), c.read);
  }
}

// The messages are compared whole, so a change of wording in the parser has to be made here too.
// An empty value is refused at parsing with words that differ by option: a file name for --file, a
// folder name for --dir, plain "a value" for --count. An unknown option is named without its "=1",
// and a repeat is found across forms, as "-q" with "--quiet".
TEST(CommandLine, EachBadCommandLineHasItsOneLine) {
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{"--frobnicate", "in"}, "unknown option \"--frobnicate\""},
      {{"--frobnicate=1", "in"}, "unknown option \"--frobnicate\""},
      {{"-x", "in"}, "unknown option \"-x\""},
      {{"-cc", "in"}, "unknown option \"-cc\""},
      {{"--coun", "3", "in"}, "unknown option \"--coun\""},
      {{"in", "--count"}, "--count needs a value"},
      {{"--file", "", "in"}, "--file needs a file name"},
      {{"--file=", "in"}, "--file needs a file name"},
      {{"--dir=", "in"}, "--dir needs a folder name"},
      {{"--count=", "in"}, "--count needs a value"},
      {{"--flag=1", "in"}, "--flag takes no value"},
      {{"--flag", "--flag", "in"}, "--flag is given twice"},
      {{"--file", "a", "--file=b", "in"}, "--file is given twice"},
      {{"-q", "--quiet", "in"}, "--quiet is given twice"},
      {{}, "missing IN"},
      {{"--flag"}, "missing IN"},
      {{"in", "out", "more"}, "unexpected argument \"more\""},
      {{"in", ""}, "an empty argument names nothing"},
      // The first problem is the one told.
      {{"--bad", "--worse", "in"}, "unknown option \"--bad\""},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_FALSE(p.ok) << c.problem;
    EXPECT_EQ(p.problem, c.problem);
    // None of these lines asks for help or the version, so a refusal must not set either answer.
    EXPECT_FALSE(p.help || p.version) << c.problem;
  }
}

TEST(CommandLine, HelpAndVersionAnswerWhateverElseIsThere) {
  const struct {
    std::vector<std::string> args;
    bool help, version;
  } cases[] = {
      {{"--help"}, true, false},         {{"-h"}, true, false},
      {{"--version"}, false, true},      {{"--frobnicate", "-h"}, true, false},
      {{"a", "b", "c", "--help"}, true, false},
      // After a problem, a value is still passed over: "-h" here is --file's.
      {{"--bad", "--file", "-h"}, false, false},
      // After "--" it is an operand.
      {{"--", "--help"}, false, false},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.help, c.help) << c.args[0];
    EXPECT_EQ(p.version, c.version) << c.args[0];
    // Help or version makes the parse succeed even beside an unknown option or too many operands.
    // The "--" row succeeds for another reason: its "--help" is the one operand needed. Only the
    // "--bad" row fails, since its "-h" was used up as the value of --file.
    EXPECT_EQ(p.ok, c.help || c.version || c.args[0] == "--") << c.args[0] << ": " << p.problem;
  }
}

TEST(CommandLine, ValuesAreCheckedWithTheirOneLine) {
  const struct {
    std::string value;
    // The upper bound also picks the wording: with INT_MAX the message says "of at least 1", with
    // 6 it says "from 1 to 6". The value 2147483648, one more than a 32-bit int holds, must be
    // refused and not wrapped.
    int least, most;
    bool ok;
    int read;
    std::string problem;
  } counts[] = {
      {"3", 1, INT_MAX, true, 3, ""},
      {"+3", 1, INT_MAX, true, 3, ""},
      {"0", 1, INT_MAX, false, 0, "--count needs a whole number of at least 1, not \"0\""},
      {"7", 1, 6, false, 0, "--count needs a whole number from 1 to 6, not \"7\""},
      {"3.0", 1, 6, false, 0, "--count needs a whole number from 1 to 6, not \"3.0\""},
      {"3 ", 1, 6, false, 0, "--count needs a whole number from 1 to 6, not \"3 \""},
      {"2147483648", 1, INT_MAX, false, 0, "--count needs a whole number of at least 1, not \"2147483648\""},
  };
  for (const auto& c : counts) {
    const Parsed p = Parse({"--count=" + c.value, "in"});
    // Parsing succeeds even for text such as "3.0", because the parser only stores a value. Its
    // meaning is checked by the call below, which is why the two results are tested apart.
    ASSERT_TRUE(p.ok);
    int value = 0;
    std::string problem;
    EXPECT_EQ(CountOption(p.line, "--count", c.least, c.most, &value, &problem), c.ok) << c.value;
    EXPECT_EQ(value, c.read) << c.value;
    EXPECT_EQ(problem, c.problem);
  }
  const struct {
    // The edges are those of a double: 4.9e-324, the smallest above zero, is taken, while 1e400
    // overflows and is refused. A leading '+' is refused here, though counts and ranged numbers
    // take it.
    std::string value;
    bool ok;
    double read;
  } positives[] = {
      {"10", true, 10.0},     {"0.5", true, 0.5},  {"1e3", true, 1000.0}, {"0", false, 0.0},   {"-1", false, 0.0},
      {"+1", false, 0.0},     {"inf", false, 0.0}, {"nan", false, 0.0},   {"1e400", false, 0.0}, {"1,5", false, 0.0},
      {" 1", false, 0.0},     {"1x", false, 0.0},  {"4.9e-324", true, 4.9e-324},
  };
  for (const auto& c : positives) {
    const Parsed p = Parse({"--count=" + c.value, "in"});
    ASSERT_TRUE(p.ok);
    double value = 0.0;
    std::string problem;
    EXPECT_EQ(PositiveOption(p.line, "--count", &value, &problem), c.ok) << c.value;
    EXPECT_EQ(value, c.read) << c.value;
    EXPECT_EQ(problem, c.ok ? "" : "--count needs a positive finite number, not \"" + c.value + "\"") << c.value;
  }
  // A number in a range, its ends included; a '+' is taken as a count's is.
  const struct {
    std::string value;
    bool ok;
    double read;
  } numbers[] = {
      {"0", true, 0.0},      {"1e6", true, 1.0e6}, {"+0.5", true, 0.5},  {".25", true, 0.25}, {"-0", true, -0.0},
      {"-1", false, 0.0},    {"1000001", false, 0.0}, {"+-1", false, 0.0}, {"++1", false, 0.0}, {"+", false, 0.0},
      {"inf", false, 0.0},   {"nan", false, 0.0},  {"0x10", false, 0.0}, {" 1", false, 0.0},  {"1,5", false, 0.0},
  };
  for (const auto& c : numbers) {
    const Parsed p = Parse({"--count=" + c.value, "in"});
    ASSERT_TRUE(p.ok);
    // No row reads as 7, so a refused text that still wrote to the value would show.
    double value = 7.0;
    std::string problem;
    EXPECT_EQ(NumberOption(p.line, "--count", 0.0, 1.0e6, &value, &problem), c.ok) << c.value;
    // The comparison treats -0.0 and 0.0 as equal, so the "-0" row shows that the text is accepted
    // but not which sign is kept.
    EXPECT_EQ(value, c.ok ? c.read : 7.0) << c.value;
    EXPECT_EQ(problem, c.ok ? "" : "--count needs a number from 0 to 1e+06, not \"" + c.value + "\"") << c.value;
  }
  // An option not given leaves the value as it was.
  const Parsed none = Parse({"in"});
  // 42 lies outside the range 1 to 6 asked for below, and 4.2 outside 0 to 1: a default is neither
  // changed nor checked against the range when its option is absent.
  int count = 42;
  double positive = 4.2, number = 4.2;
  std::string problem;
  EXPECT_TRUE(CountOption(none.line, "--count", 1, 6, &count, &problem));
  EXPECT_TRUE(PositiveOption(none.line, "--count", &positive, &problem));
  EXPECT_TRUE(NumberOption(none.line, "--count", 0.0, 1.0, &number, &problem));
  EXPECT_EQ(count, 42);
  EXPECT_EQ(positive, 4.2);
  EXPECT_EQ(number, 4.2);
}

TEST(CommandLine, UsageListsTheOptionsInAColumn) {
  CommandLineSpec spec = TestSpec();
  spec.synopsis = "hmm_test [options] IN [OUT]\nhmm_test --flag IN";
  // This row is too wide for the column, so its help starts on the next line and the column stays
  // where it was: 19 characters in, two past the end of "--file FILE". The line break in the help
  // continues at the same column.
  spec.options.push_back({"--a-rather-long-option-name", nullptr, "VALUE", "its help\non two lines"});
  spec.epilogue = "The end.\n";
  // The rows for --help and --version are in no table here; FormatUsage adds them after the
  // program's own options. A second synopsis line is indented to stand under the first, past
  // "usage: ".
  EXPECT_EQ(FormatUsage(spec),
            "usage: hmm_test [options] IN [OUT]\n"
            "       hmm_test --flag IN\n"
            "Tests the table.\n"
            "Options:\n"
            "  -c, --count N    how many\n"
            "      --file FILE  a file\n"
            "      --dir DIR    a folder\n"
            "      -H FILE      a file, again and again\n"
            "      --flag       a switch\n"
            "  -q, --quiet      leave out the start-up lines (the model folder, the model count\n"
            "                   and the lexicon's words); warnings and results stay\n"
            "      --a-rather-long-option-name VALUE\n"
            "                   its help\n"
            "                   on two lines\n"
            "  -h, --help       show this text and end\n"
            "      --version    show the version and end\n"
            "The end.\n");
}

// The inputs default to their fixed names in the folder given; a list given
// elsewhere has its entries below its own folder.
TEST(CommandLine, InputsNamedOrByTheirFixedNames) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("lists"));
  // The folder is resolved first because the directory expected further down is a resolved one; a
  // temporary folder reached through a link would otherwise compare unequal.
  const std::string here = std::filesystem::canonical(dir.Path()).string();
  const std::string sep(1, NativeSeparator());
  const Parsed none = Parse({"in"});
  InputPaths paths;
  std::string problem;
  ASSERT_TRUE(InputPathsOf(none.line, &paths, &problem)) << problem;
  WorkingFiles files = InputFilesOf(paths, here);
  const WorkingFiles fixed = FilesOf(here);
  EXPECT_EQ(files.modelList, fixed.modelList);
  EXPECT_EQ(files.modelDir, fixed.modelDir);
  EXPECT_EQ(files.lexicon, fixed.lexicon);
  EXPECT_EQ(files.testList, fixed.testList);
  EXPECT_EQ(files.directory, here);
  // One name is spelled out, since the comparisons above only show that two functions agree with
  // each other.
  EXPECT_EQ(fixed.modelList, here + sep + "rcdmodel");

  CommandLineSpec spec = TestSpec();
  // The input options are added only now, so the first half also shows that a program without them
  // in its table gets the fixed names.
  spec.options.insert(spec.options.end(), std::begin(INPUT_OPTIONS), std::end(INPUT_OPTIONS));
  // The "./" tells two results apart: the list's path keeps it as given, while the directory taken
  // from it comes out as plain "lists". The folder exists, but t.txt is never created, so finding
  // the paths must not depend on opening the list.
  const std::string list = dir.File("lists/./t.txt");
  const Parsed given = Parse({"--models", "m/list", "--model-dir=defs", "--lexicon", "w.txt", "--list", list, "in"}, spec);
  ASSERT_TRUE(given.ok) << given.problem;
  ASSERT_TRUE(InputPathsOf(given.line, &paths, &problem)) << problem;
  files = InputFilesOf(paths, here);
  EXPECT_EQ(files.modelList, NativePath("m/list"));
  EXPECT_EQ(files.modelDir, "defs");
  EXPECT_EQ(files.lexicon, "w.txt");
  EXPECT_EQ(files.testList, NativePath(list));
  EXPECT_EQ(files.directory, NativePath(here + "/lists"));

  // A path the system's paths would read otherwise is refused by name.
  const Parsed backslash = Parse({"--lexicon", "a\\b.txt", "in"}, spec);
  ASSERT_TRUE(backslash.ok);
  // Whether a backslash is acceptable depends on the system, so the test asks at run time and
  // expects InputPathsOf to agree. The message is compared only where the path is refused.
  const bool usable = IsUsableAsPathBase("a\\b.txt");
  EXPECT_EQ(InputPathsOf(backslash.line, &paths, &problem), usable);
  if (!usable) {
    EXPECT_EQ(problem, "--lexicon a\\b.txt: a backslash in a path would be taken for a separator");
  }
}

}  // namespace
