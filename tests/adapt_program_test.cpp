// hmm_adapt run as a user would: over a working directory hmm_build made
// from tone words, the likelihood of the adaptation recordings raised, a set
// that loads and recognises, the same bytes on any number of threads, what
// is refused and what is passed over, and which words move under MLLR and
// under MAP alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/version.h"
#include "common/workdir.h"
#include "drivers/command_line.h"
#include "drivers/context.h"
#include "support/test_support.h"
#include "training/adapt_routine.h"

namespace {

namespace fs = std::filesystem;

// Three words told apart by their tone; the speakers a and b train them.
struct Word {
  // The name is also the start of each recording's file name: hmm_adapt takes the part before the
  // "_" as the word and looks it up in the lexicon.
  const char* name;
  double frequency;
};
// Tests pick words by index: {0, 2} records low and high and leaves mid without data, so the order
// matters. The tones stay apart under every shift and token used here: low goes no higher than 400
// * 1.06 * 1.04 = 441, while mid goes no lower than 1200 * 0.97 * 1.01 = 1176.
const Word WORDS[] = {{"low", 400.0}, {"mid", 1200.0}, {"high", 3000.0}};

// A speaker's recording of a word: its tone moved by shift (a ratio), its
// own loudness and noise.
std::vector<int16_t> Spoken(const Word& w, double shift, int token, unsigned seed) {
  // The tokens of a word differ by 1% in tone and 300 in loudness: high at shift 1.06, token 2, is
  // 3000 * 1.06 * 1.02 = 3243.6 at loudness 5600.
  return MakeToneRecording(w.frequency * shift * (1.0 + 0.01 * token), 5000.0 + 300.0 * token, seed);
}

// The base working directory, built once for every test: two speakers,
// three tokens a word each, the test recordings of a new speaker (tones 6%
// higher) in its wav folder.
class AdaptProgram : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, so hmm_build runs a single
  // time. Its result is kept rather than asserted on here; SetUp checks it for each test.
  static void SetUpTestSuite() {
    base_ = new TempDir;
    // The 18 training recordings take seeds 1 to 18 and the three test recordings 919 to 921.
    // MakeAdaptDir starts at 501, so none of these share a seed.
    unsigned seed = 1;
    for (const char* speaker : {"a", "b"})
      for (const Word& w : WORDS)
        for (int n = 1; n <= 3; ++n)
          WriteSamples(base_->File(std::string("train/") + speaker + "/" + w.name + "_" + std::to_string(n) + ".raw"),
                       Spoken(w, speaker[0] == 'a' ? 1.0 : 0.97, n, seed++));
    // The test recordings must be there before hmm_build runs, since it is given a working
    // directory whose wav folder already holds them. The "_9" in the name sets them apart from the
    // training files; the tone is that of token 2.
    for (const Word& w : WORDS)
      WriteSamples(base_->File(std::string("wd/wav/") + w.name + "_9.raw"), Spoken(w, 1.06, 2, 900 + seed++));
    build_ = new CommandResult(
        RunProgram(HMM_BUILD_EXE, {"--mixes", "2", base_->File("train"), base_->File("wd")}, base_->Path(), "", true));
  }
  static void TearDownTestSuite() {
    delete build_;
    delete base_;
  }
  // A fatal failure in SetUp makes GoogleTest skip the test body, so a failed build shows
  // hmm_build's own output instead of errors that follow from it.
  void SetUp() override { ASSERT_EQ(build_->status, 0) << build_->output; }

  // A copy of the base working directory at dir/wd.
  static std::string CopyBase(const TempDir& dir) {
    // Tests change their working directory: one cuts the transitions out of a definition, another
    // renames the whole folder. With a copy for each, the shared base stays as hmm_build left it.
    CopyTree(base_->File("wd"), dir.File("wd"));
    return dir.File("wd");
  }
  // ADAPTDIR dir/adapt with the new speaker's recordings of words.
  static std::string MakeAdaptDir(const TempDir& dir, const std::vector<int>& words, int tokens = 2) {
    // The same shift as the recordings in wd/wav, so that adaptation and test recordings come from
    // one speaker.
    const double shift = 1.06;
    for (int w : words)
      for (int n = 1; n <= tokens; ++n)
        WriteSamples(dir.File(std::string("adapt/") + WORDS[w].name + "_" + std::to_string(n) + ".raw"),
                     Spoken(WORDS[w], shift, n, 500 + 10 * static_cast<unsigned>(w) + static_cast<unsigned>(n)));
    // Does nothing when the recordings above have already made the folder; with an empty list of
    // words it still gives the caller an ADAPTDIR that exists.
    fs::create_directories(dir.File("adapt"));
    return dir.File("adapt");
  }

  // Static because GoogleTest makes a new fixture object for each test, while these have to
  // outlast them all, from SetUpTestSuite to TearDownTestSuite.
  static TempDir* base_;
  static CommandResult* build_;
};
TempDir* AdaptProgram::base_ = nullptr;
CommandResult* AdaptProgram::build_ = nullptr;

// The number after "per frame" on the log line that starts with head.
double LogFigure(const std::string& log, const std::string& head) {
  // head has to come from a line that carries a figure, because the search for "per frame " runs
  // on from there to the end of the log. A missing head or figure gives NaN, and as every ordering
  // comparison with NaN is false, the caller's EXPECT_GT then fails.
  const size_t line = log.find(head);
  if (line == std::string::npos) return std::nan("");
  const size_t at = log.find("per frame ", line);
  // "per frame " is 10 characters long, so strtod starts at the number itself and stops at the
  // first character that can't belong to it.
  return at == std::string::npos ? std::nan("") : std::strtod(log.c_str() + at + 10, nullptr);
}

// The set of a working directory, as our programs load it.
ModelSet LoadSet(const std::string& wd) {
  RecognitionContext context;
  std::vector<ConsoleLine> lines;
  const InputFault fault = LoadContext(FilesOf(wd), &context, &lines);
  // ASSERT_ macros return without a value and can't be used in a function that returns a ModelSet.
  // A fault is therefore recorded as a failure and the function goes on to return whatever
  // context.models holds.
  EXPECT_FALSE(fault) << DescribeFault(fault);
  return context.models;
}

// The means of model name's mixtures, in order.
std::vector<float> MeansOf(const ModelSet& set, const std::string& name) {
  // A name that is not in the set leaves this empty, and two empty vectors compare equal, so
  // callers must use names the set has.
  std::vector<float> means;
  for (int m = 0; m < ModelCountOf(set); ++m) {
    if (set.names[static_cast<size_t>(m)] != name) continue;
    // Two of the model's states are left out: with numStates 5, slots 1, 2 and 3 are read.
    for (int q = 1; q <= set.numStates[static_cast<size_t>(m)] - 2; ++q) {
      const auto s = static_cast<size_t>(StateOfSlot(set, m, q));
      // The means of all mixtures lie end to end in one array, VEC_SIZE floats each. With VEC_SIZE
      // 39, a state whose firstMix is 4 and mixCount 2 takes elements 156 up to, but not
      // including, 234.
      const size_t first = set.firstMix[s] * VEC_SIZE;
      means.insert(means.end(), set.mean.begin() + static_cast<long>(first),
                   set.mean.begin() + static_cast<long>(first + static_cast<size_t>(set.mixCount[s]) * VEC_SIZE));
    }
  }
  return means;
}

TEST_F(AdaptProgram, BadCommandLineGetsOneLineAndStatusTwo) {
  TempDir dir;
  const std::string out = dir.File("out");
  // Neither wd nor adapt exists below dir, so getting these messages also shows that the arguments
  // are judged before a missing folder is reported. The numeric cases sit just past a limit, such
  // as 0 and 257 for a range of 1 to 256, or are not finite or not whole.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "missing WD ADAPTDIR OUTWD"},
      {{"wd", "adapt"}, "missing WD ADAPTDIR OUTWD"},
      {{"wd", "adapt", out, "extra"}, "unexpected argument \"extra\""},
      {{"wd", "", out}, "an empty argument names nothing"},
      {{"--mllr-only", "--map-only", "wd", "adapt", out}, "--mllr-only and --map-only leave nothing to do together"},
      {{"--classes", "0", "wd", "adapt", out}, "--classes needs a whole number from 1 to 256, not \"0\""},
      {{"--classes=257", "wd", "adapt", out}, "--classes needs a whole number from 1 to 256, not \"257\""},
      {{"--map-weight", "-1", "wd", "adapt", out}, "--map-weight needs a number from 0 to 1e+06, not \"-1\""},
      {{"--map-weight", "nan", "wd", "adapt", out}, "--map-weight needs a number from 0 to 1e+06, not \"nan\""},
      {{"--mllr-weight", "inf", "wd", "adapt", out}, "--mllr-weight needs a number from 0 to 1e+09, not \"inf\""},
      {{"--min-frames=1e10", "wd", "adapt", out}, "--min-frames needs a number from 0 to 1e+09, not \"1e10\""},
      {{"--transform", "square", "wd", "adapt", out}, "--transform needs full, blocks or diagonal, not \"square\""},
      {{"--passes", "21", "wd", "adapt", out}, "--passes needs a whole number from 1 to 20, not \"21\""},
      {{"--passes", "1.5", "wd", "adapt", out}, "--passes needs a whole number from 1 to 20, not \"1.5\""},
      // A value is the next argument, whatever it is.
      {{"--passes", "wd", "adapt", out}, "missing WD ADAPTDIR OUTWD"},
      {{"--what", "wd", "adapt", out}, "unknown option \"--what\""},
      {{"-x", "wd", "adapt", out}, "unknown option \"-x\""},
      {{"--convert=yes", "wd", "adapt", out}, "--convert takes no value"},
      {{"--classes", "2", "--classes", "3", "wd", "adapt", out}, "--classes is given twice"},
      {{"--lexicon", "", "wd", "adapt", out}, "--lexicon needs a file name"},
      {{"--model-dir=", "wd", "adapt", out}, "--model-dir needs a folder name"},
      {{"--models", "a\\b", "wd", "adapt", out}, "--models a\\b: a backslash in a path would be taken for a separator"},
      {{"-q", "wd", "adapt", out}, "unknown option \"-q\""},
  };
  for (const auto& c : cases) {
    // Without the last argument RunProgram gives standard output alone, which must be empty; the
    // second run adds standard error, where the message goes. Scripts that read the output thus
    // get nothing from a bad command line.
    const CommandResult quiet = RunProgram(HMM_ADAPT_EXE, c.args, dir.Path());
    EXPECT_EQ(quiet.status, 2) << c.message;
    EXPECT_EQ(quiet.output, "") << "nothing on standard output: " << c.message;
    const CommandResult run = RunProgram(HMM_ADAPT_EXE, c.args, dir.Path(), "", true);
    // Compared whole, so a second line of output or a changed hint would fail the test.
    EXPECT_EQ(run.output, "hmm_adapt: " + c.message + " (see --help)\n");
    EXPECT_FALSE(fs::exists(out));
  }
  // --help wherever it stands but as a value or after "--"; the usage is the
  // one adaptation.md shows.
  const std::string usage = FormatUsage(AdaptCommandLine());
  // Help wins over errors elsewhere on the line: in the last case "--passes 0" is out of range,
  // yet the status is 0 and the usage is printed.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"wd", "adapt", out, "--help"}, {"--passes", "0", "-h"}}) {
    const CommandResult run = RunProgram(HMM_ADAPT_EXE, args, dir.Path(), "", true);
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_EQ(run.output, usage) << args[0];
  }
  // rfind from position 0 can match only at the start, so this tests the first line of the usage
  // without searching the rest.
  EXPECT_EQ(usage.rfind("usage: hmm_adapt [options] WD ADAPTDIR OUTWD\n", 0), 0u) << usage;
  EXPECT_EQ(DocumentTextBlock(std::string(HMM_SOURCE_DIR) + "/docs/adaptation.md",
                              "usage: hmm_adapt [options] WD ADAPTDIR OUTWD"),
            usage);
  // The three arguments are accepted as names, and the run then fails because wd does not exist.
  // That is status 1, for a run that could not be done, as against 2 for a command line that could
  // not be understood.
  const CommandResult value = RunProgram(HMM_ADAPT_EXE, {"--", "wd", "adapt", "--help"}, dir.Path(), "", true);
  EXPECT_EQ(value.status, 1) << "after \"--\" it is OUTWD";
  const CommandResult version = RunProgram(HMM_ADAPT_EXE, {"--version"}, dir.Path(), "", true);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "hmm_adapt " + std::string(ProjectVersion()) + "\n");
}

TEST_F(AdaptProgram, TrainingVoiceRaisesTheLikelihoodAndTheSetLoadsAndRecognises) {
  TempDir dir;
  const std::string wd = CopyBase(dir);
  // Speaker a's own training recordings of two words.
  fs::create_directories(dir.File("adapt"));
  // The models were trained on these very files, and mid is left out. Their names already have the
  // <word>_<n> form that hmm_adapt needs, so they are copied as they are.
  for (const char* name : {"low_1.raw", "low_2.raw", "high_1.raw", "high_3.raw"})
    fs::copy_file(base_->File(std::string("train/a/") + name), dir.File(std::string("adapt/") + name));
  const CommandResult run = RunProgram(HMM_ADAPT_EXE, {wd, dir.File("adapt"), dir.File("out")}, dir.Path(), "", true);
  ASSERT_EQ(run.status, 0) << run.output;
  // The head also checks the counts: if the default number of passes changed or a recording failed
  // to align, the line would not be found and the NaN would fail the comparison below.
  const double before = LogFigure(run.output, "Pass 1 of 1: 4 of 4 recordings aligned");
  const double after = LogFigure(run.output, "After adaptation: 4 recordings aligned");
  EXPECT_GT(after, before) << run.output;
  // The log file holds what the console showed.
  EXPECT_EQ(ReadFile(dir.File("out/adapt.log")), run.output);

  // The same model names, lexicon, test list and references, byte for byte;
  // only the means differ.
  for (const char* file : {MODEL_LIST_FILE, LEXICON_FILE, TEST_LIST_FILE, "references.txt", "wav/mid_9.raw"})
    EXPECT_EQ(ReadFile(dir.File(std::string("out/") + file)), ReadFile(wd + "/" + file)) << file;
  const ModelSet original = LoadSet(wd);
  const ModelSet adapted = LoadSet(dir.File("out"));
  // Fatal, because the arrays compared below line up by position and mean something only when both
  // sets hold the same models in the same order.
  ASSERT_EQ(adapted.names, original.names);
  EXPECT_EQ(adapted.mixCount, original.mixCount);
  EXPECT_EQ(adapted.variance, original.variance);
  EXPECT_EQ(adapted.gconst, original.gconst);
  EXPECT_EQ(adapted.weight, original.weight);
  EXPECT_EQ(adapted.transProb, original.transProb);
  EXPECT_NE(adapted.mean, original.mean);
  // Run from inside OUTWD with a relative name and no reference to wd, so the adapted folder has
  // to serve as a working directory by itself.
  const CommandResult recognised = RunProgram(HMM_RECOGNISE_EXE, {"--ref", "references.txt"}, dir.File("out"), "", true);
  EXPECT_EQ(recognised.status, 0) << recognised.output;
  // The three recordings are those of the new speaker, 6% higher, although the set was adapted to
  // speaker a: adapting to one voice must not cost the words of another here.
  EXPECT_NE(recognised.output.find("Recognised 3 of 3 correctly (100.0%)\n"), std::string::npos) << recognised.output;
}

// The log without its first line (it names WD) and its last (OUTWD).
std::string LogBetween(const std::string& log) {
  // For "a\nb\nc\n" first is 2; the search for last starts at size - 2 = 4 to step over the
  // closing newline, finds the one at 3 and gives 4, so "b\n" is returned. With a single line
  // rfind finds nothing, npos + 1 wraps to 0, and first > last gives an empty string.
  const size_t first = log.find('\n') + 1;
  const size_t last = log.rfind('\n', log.size() - 2) + 1;
  return first <= last ? log.substr(first, last - first) : "";
}

// The context's inputs named by the options, by paths taken from the current
// folder, give the working directory WD's own give, byte for byte; WD is
// where the inputs not named are found.
TEST_F(AdaptProgram, LostStandardOutputPlacesNothing) {
  TempDir dir;
  const std::string wd = CopyBase(dir);
  fs::create_directories(dir.File("adapt"));
  fs::copy_file(base_->File("train/a/low_1.raw"), dir.File("adapt/low_1.raw"));
  // On Linux /dev/full can be opened like a file but fails each write for lack of space, so the
  // run meets a lost output without a disk having to be filled.
  const ShellResult run = RunInShell(dir.Path(), "", HMM_ADAPT_EXE, {wd, dir.File("adapt"), dir.File("out")}, " > /dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("standard output could not be written completely"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir.File("out"))) << "nothing is put in place";
}

TEST_F(AdaptProgram, InputsNamedByTheOptionsGiveTheSameWorkingDirectory) {
  TempDir dir;
  const std::string wd = CopyBase(dir);
  MakeAdaptDir(dir, {0, 2});
  // empty stands in for WD in the first case below. It holds nothing, so an input that was looked
  // for in WD despite its option would be missing and the run would fail.
  fs::create_directories(dir.File("lists"));
  fs::create_directories(dir.File("empty"));
  fs::copy_file(wd + "/" + MODEL_LIST_FILE, dir.File("lists/models.txt"));
  fs::copy_file(wd + "/" + LEXICON_FILE, dir.File("lists/words.txt"));
  CopyTree(wd + "/" + MODEL_DIR, dir.File("defs"));
  // The test list with its recordings and references in a folder of its own.
  CopyTree(wd + "/wav", dir.File("tests/wav"));
  fs::copy_file(wd + "/" + TEST_LIST_FILE, dir.File("tests/list.txt"));
  fs::copy_file(wd + "/references.txt", dir.File("tests/references.txt"));
  // The reference run takes everything from WD. It uses relative paths, as the named runs do, from
  // the same current folder.
  const ShellResult plain = RunInShell(dir.Path(), "", HMM_ADAPT_EXE, {"wd", "adapt", "plain"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::map<std::string, std::string> expected = FilesBelow(dir.File("plain"));
  // Keeps the comparison below from passing on a folder that is nearly empty.
  EXPECT_GT(expected.size(), 8u);
  const std::vector<std::vector<std::string>> named = {
      {"--models", "lists/models.txt", "--model-dir=defs", "--lexicon", "lists/words.txt", "--list=tests/list.txt",
       "empty", "adapt", "named"},
      // Each option stands alone: the others are WD's.
      {"--model-dir", dir.File("defs"), "wd", "adapt", "named"},
  };
  for (const std::vector<std::string>& args : named) {
    SCOPED_TRACE(args[1]);
    // Both cases write to the same OUTWD. Removing it first means that files left by the first
    // case can't make up for ones the second failed to write.
    fs::remove_all(dir.File("named"));
    const ShellResult run = RunInShell(dir.Path(), "", HMM_ADAPT_EXE, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LogBetween(run.out), LogBetween(plain.out));
    std::map<std::string, std::string> files = FilesBelow(dir.File("named"));
    // The loop below looks up only the expected names, so an extra file would go unseen without
    // this check on the number.
    ASSERT_EQ(files.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
      // The log is the one file allowed to differ, and only in its first and last lines, which
      // name WD and OUTWD.
      if (name == ADAPT_LOG_FILE) EXPECT_EQ(LogBetween(files[name]), LogBetween(bytes));
      else EXPECT_TRUE(files[name] == bytes) << name;
    }
  }
  // A test list named must be there; WD's need not.
  const auto before = FilesBelow(dir.Path());
  // wd has a test list of its own, so this also shows that hmm_adapt does not fall back on it when
  // the list named is missing. The status is 1, not 2: the command line is sound and the file is
  // what fails.
  const ShellResult missing = RunInShell(dir.Path(), "", HMM_ADAPT_EXE, {"--list", "no-list.txt", "wd", "adapt", "out"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("hmm_adapt: Test list no-list.txt"), std::string::npos) << missing.err;
  EXPECT_TRUE(FilesBelow(dir.Path()) == before) << "nothing written";
}

TEST_F(AdaptProgram, SameFilesOnAnyNumberOfThreads) {
  TempDir dir;
  const std::string wd = CopyBase(dir);
  const std::string adapt = MakeAdaptDir(dir, {0, 2});
  std::map<std::string, std::string> first;
  // The run on one thread becomes the reference, and those on 2 and 5 are compared with it.
  for (const char* threads : {"1", "2", "5"}) {
    const std::string out = dir.File(std::string("out") + threads);
    const ShellResult run =
        RunInShell(dir.Path(), std::string("HMM_THREADS=") + threads, HMM_ADAPT_EXE, {"--passes", "2", wd, adapt, out});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> files = FilesBelow(out);
    // The log's last line names OUTWD.
    std::string& log = files["adapt.log"];
    // Fatal, because replace throws std::out_of_range when it is given npos as its position.
    ASSERT_NE(log.find(out), std::string::npos);
    // Each run has its own OUTWD, so the logs would differ by that name alone; a common word in
    // its place lets them be compared byte for byte like the other files.
    log.replace(log.find(out), out.size(), "OUTWD");
    if (first.empty())
      first = files;
    else
      EXPECT_TRUE(files == first) << threads << " threads";
  }
  EXPECT_GT(first.size(), 8u);
}

TEST_F(AdaptProgram, WordsNotRecordedMoveUnderMllrAndStayUnderMapAlone) {
  TempDir dir;
  const std::string wd = CopyBase(dir);
  const std::string adapt = MakeAdaptDir(dir, {0}, 4);  // "low" only, enough frames for a transform
  const ModelSet original = LoadSet(wd);
  struct Case {
    std::vector<std::string> options;
    bool unrecordedMove;
  };
  // MLLR moves every mean of a class by one transform, so words without data move with the rest.
  // MAP gives each mean (weight * prior + sum of data) / (weight + occupancy): with weight 10,
  // prior 1, sum 4 and occupancy 1.5 that is 14 / 11.5 = 1.217. At weight 0 it is the data's own
  // mean, and a Gaussian without data keeps its mean rather than becoming 0 / 0.
  const Case cases[] = {
      {{}, true},
      {{"--mllr-only"}, true},
      {{"--classes", "1", "--mllr-weight", "0", "--map-weight", "10"}, true},
      {{"--map-only"}, false},
      {{"--map-only", "--map-weight", "0"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string out = dir.File("out" + std::to_string(n++));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {wd, adapt, out});
    const CommandResult run = RunProgram(HMM_ADAPT_EXE, args, dir.Path(), "", true);
    ASSERT_EQ(run.status, 0) << run.output;
    const ModelSet adapted = LoadSet(out);
    // The recorded word must move in every case; otherwise a run that adapted nothing would pass
    // the two cases that expect the other words to stay.
    EXPECT_NE(MeansOf(adapted, "low"), MeansOf(original, "low")) << run.output;
    // Whether the means differ is compared with the flag, so the one check demands a move in the
    // first three cases and exact equality under MAP alone.
    for (const char* unrecorded : {"mid", "high"})
      EXPECT_EQ(MeansOf(adapted, unrecorded) != MeansOf(original, unrecorded), c.unrecordedMove)
          << unrecorded << "\n" << run.output;
  }
}

TEST_F(AdaptProgram, RefusesOrPassesOverEachFileWithOneLine) {
  struct Case {
    const char* name;
    // A plain function pointer, which a lambda converts to only if it captures nothing; each case
    // reaches its files through dir alone.
    void (*prepare)(const TempDir& dir);  // below dir: wd (the base), adapt (low_1, low_2, high_1, high_2)
    // 0 where the file is passed over and the run goes on with the others, 1 where the whole run
    // is refused.
    int status;
    const char* line;  // on the console (standard output and error together)
  };
  const Case cases[] = {
      {"a word not in the lexicon", [](const TempDir& d) { WriteSamples(d.File("adapt/loud_1.raw"), Spoken(WORDS[0], 1.0, 1, 7)); },
       0, "loud_1.raw: \"loud\" is not a word of the lexicon; not used\n"},
      {"no word before '_'", [](const TempDir& d) { WriteSamples(d.File("adapt/_1.raw"), Spoken(WORDS[0], 1.0, 1, 7)); },
       0, "_1.raw: not named <word>_<n>: its name has no word before a '_'; not used\n"},
      {"no '_'", [](const TempDir& d) { WriteSamples(d.File("adapt/low.raw"), Spoken(WORDS[0], 1.0, 1, 7)); }, 0,
       "low.raw: not named <word>_<n>: its name has no word before a '_'; not used\n"},
      {"nothing after '_'", [](const TempDir& d) { WriteSamples(d.File("adapt/low_.raw"), Spoken(WORDS[0], 1.0, 1, 7)); },
       0, "low_.raw: not named <word>_<n>: its name has nothing between its last '_' and its extension; not used\n"},
      {"not a recording", [](const TempDir& d) { WriteFile(d.File("adapt/notes.txt"), "speaker c\n"); }, 0,
       "notes.txt: not an adaptation recording (<word>_<n> of .raw, "},
      {"a folder", [](const TempDir& d) { fs::create_directories(d.File("adapt/more")); }, 0, "more/: a folder, not read\n"},
      {"no whole frame", [](const TempDir& d) { WriteSamples(d.File("adapt/mid_1.raw"), std::vector<int16_t>(100, 3)); },
       0, "mid_1.raw: no whole frame; not used\n"},
      {"unreadable: a wave file at another rate",
       [](const TempDir& d) {
         // The lengths are given because these pieces contain zero bytes: a string made from the
         // literal alone would end at the first one, and the header would be too short to be read
         // as a wave file.
         std::string wave = "RIFF" + std::string("\x24\x00\x00\x00", 4) + "WAVEfmt " + std::string("\x10\x00\x00\x00\x01\x00\x01\x00", 8) +
                            std::string("\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00", 12) + "data" + std::string(4, '\0');
         WriteFile(d.File("adapt/mid_1.wav"), wave);
       },
       1, "hmm_adapt: adaptation recording mid_1.wav: "},
      {"only words not in the lexicon",
       [](const TempDir& d) {
         // Every usable recording has to go. With even one left, loud_1.raw would merely be passed
         // over, as in the first case, and the run would succeed.
         for (const char* f : {"low_1.raw", "low_2.raw", "high_1.raw", "high_2.raw"}) fs::remove(d.File(std::string("adapt/") + f));
         WriteSamples(d.File("adapt/loud_1.raw"), Spoken(WORDS[0], 1.0, 1, 7));
       },
       1, "hmm_adapt: ADAPTDIR "},
      {"OUTWD is WD", [](const TempDir& d) { fs::rename(d.File("wd"), d.File("out")); }, 1,
       " is the same file as the "},
      {"a folder where a definition goes",
       [](const TempDir& d) { fs::create_directories(d.File("out/HMM_model/mid")); WriteFile(d.File("out/rcdmodel"), "old\n"); },
       1, "hmm_adapt: "},
      {"a model without transitions",
       [](const TempDir& d) {
         // The text is cut just before the transitions and closed again with <ENDHMM>, so the
         // definition stays well formed and the missing <TRANSP> is the only thing to object to.
         std::string text = ReadFile(d.File("wd/HMM_model/mid"));
         text = text.substr(0, text.find("<TRANSP>")) + "<ENDHMM>\n";
         WriteFile(d.File("wd/HMM_model/mid"), text);
       },
       1, "has no <TRANSP>: the adapted definitions are written with their transitions\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string wd = CopyBase(dir);
    MakeAdaptDir(dir, {0, 2});
    c.prepare(dir);
    // The "OUTWD is WD" case has renamed wd to out, so the path kept in wd no longer exists there;
    // the input is then dir/out, the same folder that is passed as OUTWD.
    const std::string in = fs::exists(dir.File("wd")) ? wd : dir.File("out");
    // Taken after prepare, so the case's own changes count as the starting state. Where prepare
    // made an out folder, its old rcdmodel is part of what a failed run must leave as it was.
    const std::map<std::string, std::string> before = FilesBelow(dir.Path());
    const CommandResult run = RunProgram(HMM_ADAPT_EXE, {in, dir.File("adapt"), dir.File("out")}, dir.Path(), "", true);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << c.name << "\n" << run.output;
    if (c.status == 0) {
      EXPECT_TRUE(fs::exists(dir.File("out/adapt.log"))) << c.name;
    } else {
      EXPECT_TRUE(FilesBelow(dir.Path()) == before) << c.name << ": a failed run changes nothing";
    }
  }
}

}  // namespace
