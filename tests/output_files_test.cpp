// Our programs' outputs: never a file the run reads or another output of the
// run, written whole (a failed run leaves the files of the run before as
// they were), and a lost write, standard output included, is a failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/workdir.h"
#include "drivers/output_files.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kGolden = HMM_GOLDEN_DIR;

class OwnOutputs : public testing::Test {
 protected:
  void SetUp() override {
    CopyTree(kGolden + "/wd", dir_.Path());
    wd_ = fs::canonical(dir_.Path()).string();
  }
  ShellResult Recognise(const std::vector<std::string>& args, const std::string& before = "", const std::string& redirect = "") {
    return RunInShell(wd_, before, HMM_RECOGNISE_EXE, args, redirect);
  }
  ShellResult Dump(const std::vector<std::string>& args, const std::string& before = "", const std::string& redirect = "") {
    return RunInShell(wd_, before, HMM_DUMP_EXE, args, redirect);
  }
  std::string File(const std::string& name) const { return wd_ + "/" + name; }

  TempDir dir_;
  std::string wd_;
};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

// Every name below dir, folders too.
std::set<std::string> NamesBelow(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(entry.path(), dir).string());
  return names;
}

// The temporary files of outputs below dir (".<name>.<process>-<n>.tmp").
int TemporaryFilesBelow(const std::string& dir) {
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.' && entry.path().extension() == ".tmp") ++count;
  }
  return count;
}

// Starts program in dir with the stop signals at their default actions (a
// test run in the background has SIGINT ignored, which a child would keep),
// standard output on out (or /dev/null for -1) and standard error on
// /dev/null. Returns its process id.
pid_t StartWithDefaultSignals(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                              int out) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (int number : {SIGHUP, SIGINT, SIGPIPE, SIGTERM}) std::signal(number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = open("/dev/null", O_RDWR);
  if (null < 0 || chdir(dir.c_str()) != 0) _exit(127);
  dup2(null, 0);
  dup2(out >= 0 ? out : null, 1);
  dup2(null, 2);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// The start-up lines of the golden working directory.
std::string StartUp(const std::string& wd) {
  return wd + "/HMM_model \nModel[total=  2] Loading OK...\n[0] tone 1\n[1] sweep 1\n";
}

TEST_F(OwnOutputs, AnOutputThatNamesAFileTheRunReadsIsRefusedBeforeAnythingIsWritten) {
  WriteFile(File("refs.txt"), "\\wav\\chirp.raw sweep\n");
  fs::create_symlink(File("wav/chirp.raw"), File("link.tsv"));
  fs::create_hard_link(File("wav/chirp.raw"), File("hard.tsv"));
  const std::string recording = "the recording \\wav\\chirp.raw (entry 0 of the test list)";
  const struct {
    std::vector<std::string> args;
    std::string clash;
  } cases[] = {
      {{"--results", "wav/chirp.raw"}, "--results wav/chirp.raw is the same file as " + recording},
      {{"--results", "<WD>/wav/chirp.raw"}, "--results <WD>/wav/chirp.raw is the same file as " + recording},
      {{"--mlf", "link.tsv"}, "--mlf link.tsv is the same file as " + recording},
      {{"--align", "hard.tsv"}, "--align hard.tsv is the same file as " + recording},
      {{"--results", "testwavefilelist.txt"},
       "--results testwavefilelist.txt is the same file as the test list <WD>/testwavefilelist.txt"},
      {{"--ref", "refs.txt", "--mlf", "refs.txt"}, "--mlf refs.txt is the same file as the reference file refs.txt"},
      {{"--ref", "refs.txt", "--ref-trn", "./wav/../refs.txt"},
       "--ref-trn ./wav/../refs.txt is the same file as the reference file refs.txt"},
      {{"--align", "HMM_model/tone"}, "--align HMM_model/tone is the same file as the definition <WD>/HMM_model/tone"},
      {{"--trn", "rcdmodel"}, "--trn rcdmodel is the same file as the model list <WD>/rcdmodel"},
      {{"--results", "name_num40-200408-sil.txt"},
       "--results name_num40-200408-sil.txt is the same file as the lexicon <WD>/name_num40-200408-sil.txt"},
      // One file for two outputs: their rows would be torn.
      {{"--results", "s.txt", "--mlf", "s.txt", "--align", "s.txt"}, "--mlf s.txt is the same file as --results s.txt"},
      {{"--results", "wav/../s.txt", "--trn", "s.txt"}, "--trn s.txt is the same file as --results wav/../s.txt"},
  };
  const auto before = FilesBelow(wd_);
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(ReplaceAll(a, "<WD>", wd_));
    SCOPED_TRACE(args[1]);
    ShellResult run = Recognise(args);
    EXPECT_EQ(run.status, 1);
    const std::string expected = "hmm_recognise: " + ReplaceAll(c.clash, "<WD>", wd_) + "; nothing is written\n";
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(run.out, StartUp(wd_)) << "nothing decided";
    EXPECT_EQ(FilesBelow(wd_), before) << "every file as it was, and nothing new";
  }
}

TEST_F(OwnOutputs, AFailedRunLeavesTheFilesOfTheRunBeforeWhole) {
  ASSERT_EQ(Recognise({"--results", "results.tsv", "--align", "align.tsv"}).status, 0);
  const auto before = FilesBelow(wd_);
  ASSERT_GT(before.at("align.tsv").size(), 3000u);

  // A second output that cannot be opened: the first is not touched.
  ShellResult missingFolder = Recognise({"--results", "results.tsv", "--mlf", "results.tsv.d/w.mlf"}, "touch results.tsv.d;");
  EXPECT_EQ(missingFolder.status, 1);
  EXPECT_EQ(missingFolder.err, "hmm_recognise: --mlf results.tsv.d/w.mlf cannot be written: its folder results.tsv.d cannot be "
                               "made: it, or a folder on the way, is a file, not a folder\n");
  fs::remove(File("results.tsv.d"));
  EXPECT_EQ(FilesBelow(wd_), before);

  // A write lost in the middle (files may grow to 1 KB here): neither output
  // replaces the one before, and no temporary file stays behind.
  ShellResult tooLarge = Recognise({"--results", "results.tsv", "--align", "align.tsv"}, "trap '' XFSZ; ulimit -f 2;");
  EXPECT_EQ(tooLarge.status, 1);
  EXPECT_EQ(tooLarge.err,
            "hmm_recognise: --align align.tsv could not be written completely (File too large); the file there is left as it "
            "was\n");
  EXPECT_EQ(FilesBelow(wd_), before);

  // A read-only file is kept as it is, for root too.
  fs::permissions(File("results.tsv"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ShellResult readOnly = Recognise({"--results", "results.tsv"});
  EXPECT_EQ(readOnly.status, 1);
  EXPECT_EQ(readOnly.err, "hmm_recognise: --results results.tsv cannot be written: it is read-only (no permission to write it)\n");
  EXPECT_EQ(FilesBelow(wd_), before);
}

TEST_F(OwnOutputs, AnOutputReplacesTheFileWholeAndKeepsItsPermissionsAndLinks) {
  WriteFile(File("results.tsv"), "an older table\n");
  fs::permissions(File("results.tsv"), fs::perms::owner_read | fs::perms::owner_write);
  TempDir elsewhere;
  WriteFile(elsewhere.File("kept.mlf"), "older labels\n");
  fs::create_symlink(elsewhere.File("kept.mlf"), File("words.mlf"));
  ASSERT_EQ(Recognise({"--results", "results.tsv", "--mlf", "words.mlf"}).status, 0);
  EXPECT_EQ(ReadFile(File("results.tsv")).rfind("entry\tword\t", 0), 0u);
  EXPECT_EQ(fs::status(File("results.tsv")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The link stays a link; its target holds the new labels.
  EXPECT_TRUE(fs::is_symlink(File("words.mlf")));
  EXPECT_EQ(ReadFile(elsewhere.File("kept.mlf")), "#!MLF!#\n\"*/wav/chirp.rec\"\nsweep\n.\n");
  // A link to a file not there yet makes it, as the shell's > would; links in
  // a ring are refused.
  fs::create_symlink(elsewhere.File("new.trn"), File("new.trn"));
  fs::create_symlink("ring-b", File("ring-a"));
  fs::create_symlink("ring-a", File("ring-b"));
  ASSERT_EQ(Recognise({"--trn", "new.trn"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(File("new.trn")));
  EXPECT_EQ(ReadFile(elsewhere.File("new.trn")), "sweep (wav/chirp.raw)\n");
  ShellResult ring = Recognise({"--trn", "ring-a"});
  EXPECT_EQ(ring.status, 1);
  EXPECT_EQ(ring.err, "hmm_recognise: --trn ring-a cannot be written: Too many levels of symbolic links\n");
  EXPECT_TRUE(fs::is_symlink(File("ring-a")));
}

// An output that leads to the program's own standard output (a user's
// "--results /dev/stdout | sort") comes there after the console text, and no
// file or link is replaced: not the log the shell made, not a link to the
// descriptor, not /dev/stdout (which root could replace). Links to
// /dev/stdout are made here rather than named, so that a program that did
// replace them replaces only the test's own.
TEST(OwnStreams, AnOutputToTheProgramsStandardOutputComesAfterItsConsoleText) {
  TempDir dir;
  CopyTree(HMM_DEMO_DIR, dir.Path());
  const std::string wd = fs::canonical(dir.Path()).string();
  auto file = [&](const std::string& name) { return wd + "/" + name; };
  ShellResult apart = RunInShell(wd, "", HMM_RECOGNISE_EXE, {"--ref", "references.txt", "--results", "table.tsv"});
  ASSERT_EQ(apart.status, 0);
  ASSERT_NE(apart.out.find("Recognised 40 of 40"), std::string::npos) << apart.out;
  const std::string table = ReadFile(file("table.tsv"));
  ASSERT_EQ(table.rfind("entry\tword\t", 0), 0u);
  const std::map<std::string, std::string> links = {
      {"fd1.tsv", "/proc/self/fd/1"}, {"stdout.tsv", "/dev/stdout"}, {"chain.tsv", "fd1.tsv"}, {"devfd.tsv", "/dev/fd/1"}};
  for (const auto& [name, target] : links) fs::create_symlink(target, file(name));
  const struct {
    std::string results;  // --results
    std::string redirect;
    std::string log;      // what standard output was before the run, in run.log (none: a pipe)
  } cases[] = {
      {"/dev/stdout", " > run.log", ""},
      {"/dev/stdout", " >> run.log", "an earlier run's lines\n"},
      {"run.log", " > run.log", ""},  // the file itself, by its own name
      {"/proc/self/fd/1", " > run.log", ""},
      {"fd1.tsv", "", "pipe"},
      {"stdout.tsv", "", "pipe"},
      {"chain.tsv", "", "pipe"},
      {"devfd.tsv", " | cat", "pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.results + c.redirect);
    fs::remove(file("run.log"));
    if (c.log != "pipe") WriteFile(file("run.log"), c.log);
    ShellResult run = RunInShell(wd, "", HMM_RECOGNISE_EXE, {"--ref", "references.txt", "--results", c.results}, c.redirect);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string out = c.log == "pipe" ? run.out : ReadFile(file("run.log"));
    EXPECT_EQ(out, c.log.substr(0, c.log == "pipe" ? 0 : std::string::npos) + apart.out + table);
    for (const auto& [name, target] : links) {
      EXPECT_TRUE(fs::is_symlink(file(name))) << name << " is no link any more";
      EXPECT_EQ(fs::read_symlink(file(name)).string(), target);
    }
    EXPECT_EQ(TemporaryFilesBelow(wd), 0);
  }
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));

  // Standard error: after the messages written there.
  fs::create_symlink("/dev/stderr", file("err.mlf"));
  ShellResult labels = RunInShell(wd, "", HMM_RECOGNISE_EXE, {"--results", "table.tsv", "--mlf", "err.mlf"});
  EXPECT_EQ(labels.status, 0);
  EXPECT_EQ(labels.err.rfind("#!MLF!#\n\"*/wav/alice_1.rec\"\nalice\n.\n", 0), 0u) << labels.err;
  EXPECT_TRUE(fs::is_symlink(file("err.mlf")));

  // A descriptor that cannot take the bytes is refused by name, before the run.
  const struct {
    std::string path, message;
  } refused[] = {
      {"/dev/stdin", "--results /dev/stdin cannot be written: it is a descriptor of this program that is not open for writing"},
      {"/dev/fd/9", "--results /dev/fd/9 cannot be written: it is a descriptor of this program that is not open for writing"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    ShellResult run = RunInShell(wd, "", HMM_RECOGNISE_EXE, {"--results", r.path}, " < /dev/null");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "hmm_recognise: " + r.message + "\n");
  }
}

// The builder's cross-validation report to standard output: the console
// text up to the end of the run, the report, the last lines.
TEST(OwnStreams, TheBuildersReportGoesToStandardOutputAfterTheTrainingLog) {
  TempDir dir;
  unsigned seed = 1;
  for (const char* speaker : {"a", "b"}) {
    for (int n = 1; n <= 2; ++n) {
      WriteSamples(dir.File(std::string("train/") + speaker + "/low_" + std::to_string(n) + ".raw"),
                   MakeToneRecording(400.0 + 7 * n, 5000.0, seed++));
      WriteSamples(dir.File(std::string("train/") + speaker + "/high_" + std::to_string(n) + ".raw"),
                   MakeToneRecording(2900.0 + 11 * n, 5500.0, seed++));
    }
  }
  fs::create_directories(dir.File("out"));
  fs::create_symlink("/dev/stdout", dir.File("report.tsv"));
  const std::vector<std::string> options = {"--passes", "1", "--cross-validate", "--report"};
  auto args = [&](const std::string& report) {
    std::vector<std::string> all = options;
    all.insert(all.end(), {report, "train", "out"});
    return all;
  };
  ShellResult apart = RunInShell(dir.Path(), "", HMM_BUILD_EXE, args("file.tsv"));
  ASSERT_EQ(apart.status, 0) << apart.err;
  const std::string report = ReadFile(dir.File("file.tsv"));
  ASSERT_EQ(report.rfind("speaker\trecording\treference\trecognised\tcorrect\n", 0), 0u);
  ShellResult run = RunInShell(dir.Path(), "", HMM_BUILD_EXE, args("report.tsv"));
  EXPECT_EQ(run.status, 0) << run.err;
  const size_t at = run.out.find(report);
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(0, at) + run.out.substr(at + report.size()), apart.out);
  EXPECT_NE(run.out.substr(0, at).find("Pooled:"), std::string::npos) << "after the training log";
  EXPECT_TRUE(fs::is_symlink(dir.File("report.tsv")));
}

// A run stopped by a signal (a batch scheduler's time limit, Ctrl-C, a
// closed terminal, a reader gone) leaves no temporary file, and its exit
// status tells the signal.
TEST_F(OwnOutputs, AStoppedRunLeavesNoTemporaryFile) {
  std::string list;
  for (int i = 0; i < 5000; ++i) list += "\\wav\\chirp.raw\r\n";  // some seconds of work
  WriteFile(File(TEST_LIST_FILE), list);
  WriteFile(File("r.tsv"), "the table of the run before\n");
  const auto before = FilesBelow(wd_);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal));
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);  // the program holds no reading end of its own
    const pid_t pid = StartWithDefaultSignals(HMM_RECOGNISE_EXE, {"--results", "r.tsv", "--align", "a.tsv"}, wd_, out[1]);
    close(out[1]);
    ASSERT_GT(pid, 0);
    // Once both temporary files are there, the run has all its entries ahead.
    int status = 0;
    bool ended = false;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (TemporaryFilesBelow(wd_) < 2 && !ended && std::chrono::steady_clock::now() < guard) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(ended) << "the run ended before its outputs were started";
    ASSERT_EQ(TemporaryFilesBelow(wd_), 2);
    // SIGPIPE as a reader that goes away sends it: at the next console line.
    if (signal == SIGPIPE) close(out[0]);
    else kill(pid, signal);
    while (!ended && std::chrono::steady_clock::now() < guard) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (signal != SIGPIPE) close(out[0]);
    ASSERT_TRUE(ended) << "the run went on after the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_EQ(TemporaryFilesBelow(wd_), 0);
    EXPECT_EQ(FilesBelow(wd_), before);
  }
}

// Folders a failed run made on the way are removed again (only those it
// made, and only when empty); those that were there stay.
TEST(OwnOutputFolders, AFailedRunLeavesNoFolderItMade) {
  TempDir dir;
  // Definitions larger than the file size limit of the run (1 kB).
  std::string values;
  for (int k = 0; k < 39; ++k) values += " 0.123456789";
  const std::string state = "<Mean> 39" + values + " <Variance> 39" + values;
  auto model = [&](const char* name) {
    return std::string("~h \"") + name + "\" <BeginHMM>\n<NumStates> 3\n<State> 2 <NumMixes> 2\n<Mixture> 1 0.5 " + state +
           "\n<Mixture> 2 0.5 " + state + "\n<TransP> 3 0 1 0 0 0.5 0.5 0 0 0\n<EndHMM>\n";
  };
  WriteFile(dir.File("hmmdefs"), "~o <VecSize> 39 <MFCC_D_A_0> <DiagC> <NullD>\n" + model("a") + model("b"));
  WriteFile(dir.File("models.lst"), "a\nb\n");
  CopyTree(kGolden + "/wd", dir.File("wd"));
  fs::create_directories(dir.File("old/wav"));
  fs::create_directories(dir.File("inspect"));
  const std::string limit = "trap '' XFSZ; ulimit -f 2;";
  const struct {
    const char* what;
    std::string program, folder;
    std::vector<std::string> args;
  } cases[] = {
      {"an import into a new working directory", HMM_IMPORT_EXE, ".", {"-H", "hmmdefs", "models.lst", "new/wd"}},
      {"an import into one that is there", HMM_IMPORT_EXE, ".", {"-H", "hmmdefs", "models.lst", "old"}},
      {"inspection files in a folder of their own", HMM_DUMP_EXE, "wd", {dir.File("inspect")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<std::string> before = NamesBelow(dir.Path());
    ShellResult run = RunInShell(dir.File(c.folder), limit, c.program, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("could not be written completely (File too large)"), std::string::npos) << run.err;
    EXPECT_EQ(NamesBelow(dir.Path()), before);
  }
}

TEST_F(OwnOutputs, LostStandardOutputIsAFailureThatPutsNothingInPlace) {
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string redirect;
  } cases[] = {
      {HMM_RECOGNISE_EXE, {}, " > /dev/full"},
      {HMM_RECOGNISE_EXE, {"--results", "r.tsv", "--mlf", "new.mlf"}, " > /dev/full"},
      {HMM_RECOGNISE_EXE, {"--results", "r.tsv"}, " >&-"},
      {HMM_RECOGNISE_EXE, {"--help"}, " > /dev/full"},
      {HMM_DUMP_EXE, {"out"}, " > /dev/full"},
      {HMM_DUMP_EXE, {"--help"}, " > /dev/full"},
  };
  fs::create_directory(File("out"));
  WriteFile(File("r.tsv"), "the table of the run before\n");
  const auto before = FilesBelow(wd_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + c.redirect + (c.args.empty() ? "" : " " + c.args[0]));
    ShellResult run = RunInShell(wd_, "", c.program, c.args, c.redirect);
    EXPECT_EQ(run.status, 1);
    const std::string name = fs::path(c.program).filename().string();
    EXPECT_EQ(run.err.rfind(name + ": standard output could not be written completely", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "said once: " << run.err;
    // The console text is lost, so is the run: the files of the run before
    // stay as they were, nothing new (no folder of the inspection files).
    EXPECT_EQ(FilesBelow(wd_), before);
    EXPECT_TRUE(fs::is_empty(File("out")));
  }
}

// ---- hmm_dump ----

TEST_F(OwnOutputs, InspectionFilesOfAFailedRunLeaveTheEarlierOnesWhole) {
  fs::create_directory(File("out"));
  ASSERT_EQ(Dump({"out"}).status, 0);
  const auto before = FilesBelow(File("out"));
  ASSERT_EQ(before.size(), 2u);
  ShellResult failed = Dump({"out"}, "trap '' XFSZ; ulimit -f 2;");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("hmm_dump: out/wav/chirp.raw.mfc could not be written completely (File too large)"),
            std::string::npos)
      << failed.err;
  EXPECT_EQ(FilesBelow(File("out")), before);

  // A read-only inspection file: named for what it is.
  fs::permissions(File("out/wav/chirp.raw.npy"), fs::perms::owner_read);
  ShellResult readOnly = Dump({"out"});
  EXPECT_EQ(readOnly.status, 1);
  EXPECT_NE(readOnly.err.find("hmm_dump: cannot write out/wav/chirp.raw.npy: it is read-only (no permission to write it)\n"),
            std::string::npos)
      << readOnly.err;
  EXPECT_EQ(FilesBelow(File("out")), before);
}

TEST_F(OwnOutputs, InspectionFilesThatWouldOverwriteAnInputOrEachOtherAreRefused) {
  const std::string chirp = ReadFile(File("wav/chirp.raw"));
  // Through a link, ".." leads elsewhere than its name says: \lnk\..\wav
  // is named wav, and is a folder beside the working directory.
  const std::string twin = wd_ + "-elsewhere";
  WriteFile(twin + "/wav/chirp.raw", chirp.substr(0, 8000));
  fs::create_directories(twin + "/sub");
  fs::create_symlink(twin + "/sub", File("lnk"));
  WriteFile(File("wav/chirp.raw.npy"), chirp);
  fs::create_directory(File("out"));
  const struct {
    std::string list, outDir, message;
  } cases[] = {
      {"\\wav\\chirp.raw\r\n\\lnk\\..\\wav\\chirp.raw\r\n", "out",
       "hmm_dump: entries 0 (\\wav\\chirp.raw) and 1 (\\lnk\\..\\wav\\chirp.raw) are different recordings with the same "
       "inspection files " + std::string("out/wav/chirp.raw.mfc and .npy; nothing is written\n")},
      {"\\wav\\chirp.raw\r\n\\wav\\chirp.raw.npy\r\n", wd_,
       "hmm_dump: the inspection file " + wd_ + "/wav/chirp.raw.npy of entry 0 (\\wav\\chirp.raw) is the same file as the "
       "recording \\wav\\chirp.raw.npy (entry 1 of the test list); nothing is written\n"},
      {"\\wav\\chirp.raw\r\n", wd_ + "/HMM_model/../wav/..",  // OUTDIR is the working directory: no clash
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    WriteFile(File(TEST_LIST_FILE), c.list);
    const auto before = FilesBelow(wd_);
    ShellResult run = Dump({c.outDir});
    if (c.message.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, StartUp(wd_));
    EXPECT_EQ(FilesBelow(wd_), before);
  }
  // The same recording twice writes its files once more: no clash; with or
  // without a separator at its start, an entry names a file below the list's
  // folder.
  WriteFile(File(TEST_LIST_FILE), "\\wav\\chirp.raw\r\n\\wav\\.\\chirp.raw\r\nwav\\chirp.raw\r\n");
  EXPECT_EQ(Dump({"out"}).status, 0);
  fs::remove_all(twin);
}

TEST_F(OwnOutputs, DumpHelpIsTheUsage) {
  ShellResult help = Dump({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: hmm_dump [options] OUTDIR", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(Dump({"-h"}).out, help.out);
  ShellResult unknown = Dump({"--frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "hmm_dump: unknown option \"--frobnicate\" (see --help)\n");
}

// ---- The mechanism ----

TEST(OutputMechanism, ClashesByIdentityAndByResolvedPath) {
  TempDir dir;
  WriteFile(dir.File("in.txt"), "x");
  fs::create_hard_link(dir.File("in.txt"), dir.File("other-name.txt"));
  RunFiles files;
  AddRunInput(&files, "the input", dir.File("in.txt"));
  AddRunOutput(&files, "new", dir.File("new.txt"));
  EXPECT_EQ(FindFileClash(files), "");
  AddRunOutput(&files, "again", dir.File("sub/../new.txt"));
  EXPECT_EQ(FindFileClash(files), "again is the same file as new");
  files.outputs.pop_back();
  AddRunOutput(&files, "by another name", dir.File("other-name.txt"));
  EXPECT_EQ(FindFileClash(files), "by another name is the same file as the input");
}

TEST(OutputMechanism, ANewFileBelowABaseKeepsTheRulesOfTheFilesWrittenThere) {
  TempDir base, outside;
  WriteFile(outside.File("victim"), "keep");
  WriteFile(base.File("old"), "old content");
  WriteFile(base.File("locked"), "locked content");
  fs::permissions(base.File("locked"), fs::perms::owner_read);
  fs::create_directories(base.File("sub"));
  fs::create_symlink(outside.File("victim"), base.File("filelink"));
  fs::create_symlink(outside.Path(), base.File("dirlink"));
  fs::create_hard_link(outside.File("victim"), base.File("hardlink"));
  ASSERT_EQ(mkfifo(base.File("fifo").c_str(), 0600), 0);
  const struct {
    const char* relative;
    WriteFault fault;
  } cases[] = {
      {"new", WriteFault::None},          {"old", WriteFault::None},         {"a/b/c/deep", WriteFault::None},
      {"filelink", WriteFault::Link},     {"dirlink/victim", WriteFault::Link}, {"hardlink", WriteFault::Link},
      {"fifo", WriteFault::NotRegular},   {"sub", WriteFault::NotRegular},   {"old/x", WriteFault::NotRegular},
      {"locked", WriteFault::ReadOnly},   {"../escape", WriteFault::Failed}, {"", WriteFault::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    NewFile file;
    EXPECT_EQ(StartNewFileBelow(base.Path().c_str(), c.relative, &file), c.fault);
    if (c.fault != WriteFault::None) continue;
    std::fputs("written", file.stream);
    // Until it is placed, the file there is as it was.
    EXPECT_EQ(fs::exists(base.File(c.relative)) ? ReadFile(base.File(c.relative)) : "",
              c.relative == std::string("old") ? "old content" : "");
    ASSERT_TRUE(CloseNewFile(&file));
    ASSERT_TRUE(PlaceNewFile(&file));
    EXPECT_EQ(ReadFile(base.File(c.relative)), "written");
  }
  EXPECT_EQ(ReadFile(outside.File("victim")), "keep");
  EXPECT_EQ(ReadFile(base.File("locked")), "locked content");
  // A discarded file leaves nothing behind and the old file as it was.
  NewFile dropped;
  ASSERT_EQ(StartNewFileBelow(base.Path().c_str(), "old", &dropped), WriteFault::None);
  std::fputs("never", dropped.stream);
  DiscardNewFile(&dropped);
  EXPECT_EQ(ReadFile(base.File("old")), "written");
  for (const auto& entry : fs::recursive_directory_iterator(base.Path()))
    EXPECT_NE(entry.path().extension(), ".tmp") << "a temporary file was left behind";
}

TEST(OutputMechanism, UnopenedFilesAreToldApart) {
  TempDir dir;
  WriteFile(dir.File("f"), "x");
  fs::create_directory(dir.File("d"));
  ASSERT_EQ(mkfifo(dir.File("p").c_str(), 0600), 0);
  fs::create_symlink(dir.File("none"), dir.File("dangling"));
  EXPECT_EQ(UnopenedFileText(dir.File("missing")), "does not exist");
  EXPECT_EQ(UnopenedFileText(dir.File("d")), "is a directory");
  EXPECT_EQ(UnopenedFileText(dir.File("p")), "is a pipe, device or socket, not a regular file");
  EXPECT_EQ(UnopenedFileText("/dev/null"), "is a pipe, device or socket, not a regular file");
  EXPECT_EQ(UnopenedFileText(dir.File("dangling")), "is a link to a file that does not exist");
  if (geteuid() != 0) {
    fs::permissions(dir.File("f"), fs::perms::none);
    EXPECT_EQ(UnopenedFileText(dir.File("f")), "cannot be read (no permission)");
  }
}

}  // namespace
