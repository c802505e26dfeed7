// hmm_build run as a user would: its command line, a working directory the
// recogniser runs at once, the held-out speakers decided as the recogniser
// decides, and the same files on any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "common/version.h"
#include "common/workdir.h"
#include "drivers/command_line.h"
#include "models/models.h"
#include "support/test_support.h"
#include "training/build_routine.h"

namespace {

namespace fs = std::filesystem;

TEST(BuildProgram, BadCommandLineGetsOneLineAndStatusTwoBeforeAnyWork) {
  TempDir train, dir;
  const std::string wd = dir.File("out");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "missing TRAINDIR OUTWD"},
      {{train.Path()}, "missing TRAINDIR OUTWD"},
      // A letter the builder does not have is an option, not a folder.
      {{"-x", "y"}, "unknown option \"-x\""},
      {{"--what", train.Path(), wd}, "unknown option \"--what\""},
      {{train.Path(), wd, "4abc"}, "MIXES needs a whole number from 1 to 32767, not \"4abc\""},
      {{train.Path(), wd, "4294967297"}, "MIXES needs a whole number from 1 to 32767, not \"4294967297\""},
      {{train.Path(), wd, "0"}, "MIXES needs a whole number from 1 to 32767, not \"0\""},
      {{train.Path(), wd, "32768"}, "MIXES needs a whole number from 1 to 32767, not \"32768\""},
      {{train.Path(), wd, "2", "extra"}, "unexpected argument \"extra\""},
      {{"--states", "2", train.Path(), wd}, "--states needs a whole number from 3 to 32767, not \"2\""},
      {{"--states=2", train.Path(), wd}, "--states needs a whole number from 3 to 32767, not \"2\""},
      {{"--speed", "3", train.Path(), wd},
       "--speed takes speeds from 0.5 to 2 separated by commas; \"3\" in \"3\" is not one"},
      {{"--viterbi=yes", train.Path(), wd}, "--viterbi takes no value"},
      {{"--report=", "--cross-validate", train.Path(), wd}, "--report needs a file name"},
      {{train.Path(), wd, "--passes"}, "--passes needs a value"},
      {{"", wd}, "an empty argument names nothing"},
  };
  for (const auto& c : cases) {
    CommandResult quiet = RunProgram(HMM_BUILD_EXE, c.args, dir.Path());
    EXPECT_EQ(quiet.status, 2) << c.message;
    EXPECT_EQ(quiet.output, "") << "nothing on standard output: " << c.message;
    CommandResult run = RunProgram(HMM_BUILD_EXE, c.args, dir.Path(), "", /*keepStderr=*/true);
    EXPECT_EQ(run.output, "hmm_build: " + c.message + " (see --help)\n");
    EXPECT_FALSE(std::filesystem::exists(wd)) << "nothing written";
  }
  // "--" ends the options: "-x" is then TRAINDIR, a folder there is not.
  CommandResult dashed = RunProgram(HMM_BUILD_EXE, {"--", "-x", "y"}, dir.Path(), "", /*keepStderr=*/true);
  EXPECT_EQ(dashed.status, 1);
  EXPECT_EQ(dashed.output, "hmm_build: -x is not a folder that can be read\n");
}

// --help (wherever it stands but as a value or after "--") and --version
// answer with status 0; the usage is the one builder.md shows.
TEST(BuildProgram, HelpPrintsTheUsageWithStatusZero) {
  TempDir dir;
  const std::string usage = FormatUsage(BuildCommandLine());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"-h", "x"}, {"--frobnicate", "--help"}, {"--states", "0", "t", "o", "-h"}}) {
    CommandResult run = RunProgram(HMM_BUILD_EXE, args, dir.Path(), "", /*keepStderr=*/true);
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_EQ(run.output, usage) << args[0];
  }
  EXPECT_EQ(usage.rfind("usage: hmm_build [options] TRAINDIR OUTWD [MIXES]\n", 0), 0u) << usage;
  // The limits that remain past the batch program's.
  EXPECT_NE(usage.find("(at least 3; default 5)"), std::string::npos) << usage;
  EXPECT_NE(usage.find("memory"), std::string::npos) << usage;
  EXPECT_EQ(DocumentTextBlock(std::string(HMM_SOURCE_DIR) + "/docs/builder.md", "usage: hmm_build [options] TRAINDIR OUTWD [MIXES]"),
            usage);
  // As the value of an option it is a value: here --report's file.
  CommandResult value = RunProgram(HMM_BUILD_EXE, {"--report", "--help", "t", "o"}, dir.Path(), "", true);
  EXPECT_EQ(value.status, 2);
  EXPECT_EQ(value.output, "hmm_build: --report needs --cross-validate: it writes the cross-validation's table (see --help)\n");
  CommandResult version = RunProgram(HMM_BUILD_EXE, {"--version"}, dir.Path(), "", /*keepStderr=*/true);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "hmm_build " + std::string(ProjectVersion()) + "\n");
}

// Two words told apart by their tone, spoken by the speakers a, b and c:
// each speaker's tones a little higher or lower, louder or softer.
void MakeSpeakers(const std::string& train, const std::vector<std::string>& speakers) {
  unsigned seed = 1;
  for (size_t s = 0; s < speakers.size(); ++s) {
    for (int n = 1; n <= 2; ++n) {
      WriteSamples(train + "/" + speakers[s] + "/low_" + std::to_string(n) + ".raw",
                   MakeToneRecording(380.0 + 30.0 * s + 7 * n, 5000.0 + 800.0 * s, seed++));
      WriteSamples(train + "/" + speakers[s] + "/high_" + std::to_string(n) + ".raw",
                   MakeToneRecording(2900.0 + 90.0 * s + 11 * n, 5500.0 + 600.0 * s, seed++));
    }
  }
}

// A minimal RIFF/WAVE file of mono 16-bit samples (16 kHz unless said).
void WriteWave(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate = 16000) {
  auto le = [](uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
  };
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::string bytes = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) +
                      le(2 * rate, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4);
  for (int16_t s : samples) bytes += le(static_cast<uint16_t>(s), 2);
  WriteFile(path, bytes);
}

TEST(BuildProgram, WritesAWorkingDirectoryTheRecogniserRunsWithItsReferences) {
  TempDir dir;
  MakeSpeakers(dir.File("train"), {"a", "b"});
  // Speaker c's recordings are RIFF/WAVE files.
  WriteWave(dir.File("train/c/low_1.wav"), MakeToneRecording(430.0, 6500.0, 61));
  WriteWave(dir.File("train/c/high_1.wav"), MakeToneRecording(3100.0, 6500.0, 62));
  WriteSamples(dir.File("out/wav/low_9.raw"), MakeToneRecording(400.0, 6000.0, 77));
  WriteWave(dir.File("out/wav/high_9.wav"), MakeToneRecording(3000.0, 6000.0, 78));
  // The defaults before speed copies (one token a recording).
  CommandResult build = RunProgram(
      HMM_BUILD_EXE, {"--speed", "1", "--variance-floor", "0.05", "--mixes", "2", dir.File("train"), dir.File("out")},
      dir.Path(), "", true);
  ASSERT_EQ(build.status, 0) << build.output;
  EXPECT_NE(build.output.find("\nhigh          5 tokens "), std::string::npos) << build.output;
  CommandResult run = RunProgram(HMM_RECOGNISE_EXE, {"--ref", "references.txt"}, dir.File("out"), "", true);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Recognised 2 of 2 correctly (100.0%)\n"), std::string::npos) << run.output;
}

#if !defined(_WIN32)
// Every file of the working directory is put in place at the end of the run,
// and until then each holds its folder open: a set of more models than the
// soft limit of open files is written whole (the limit raised to the hard one).
TEST(BuildProgram, WritesMoreModelsThanTheSoftLimitOfOpenFiles) {
  TempDir dir;
  constexpr int WORDS = 48;
  for (int w = 0; w < WORDS; ++w)
    WriteSamples(dir.File("train/w" + std::to_string(w) + "_1.raw"),
                 MakeToneRecording(300.0 + 60.0 * w, 5000.0, static_cast<unsigned>(100 + w)));
  CommandResult build = RunProgram("/bin/sh",
                                   {"-c", "ulimit -S -n 32 && exec \"$0\" \"$@\"", HMM_BUILD_EXE, "--speed", "1",
                                    "--states", "3", "--mixes", "1", dir.File("train"), dir.File("out")},
                                   dir.Path(), "", /*keepStderr=*/true);
  ASSERT_EQ(build.status, 0) << build.output;
  EXPECT_NE(build.output.find(std::to_string(WORDS + 1) + " models, " + std::to_string(WORDS) + " words written"),
            std::string::npos)
      << build.output;
  EXPECT_TRUE(std::filesystem::exists(dir.File("out/HMM_model/w47")));
}
#endif

// Past the batch program's capacities the builder trains on, writes a
// working directory the recogniser runs, and says once what hmm_batch could
// not hold.
TEST(BuildProgram, TrainsPastTheBatchProgramsCapacitiesAndSaysWhichOnce) {
  const std::string head = "hmm_batch cannot run this working directory (hmm_recognise can): ";
  const std::string cyrillic = "\u0432\u043e\u0441\u0435\u043c\u043d\u0430\u0434\u0446\u0430\u0442\u044c";
  const struct {
    const char* what;
    int words;                      // tone words, named w<i>
    bool longNames;                 // words 0 and 1: 20 bytes, and twelve Cyrillic letters (24 bytes)
    std::vector<std::string> args;  // before TRAINDIR OUTWD
    std::string note;
  } cases[] = {
      {"7 states", 2, false, {"--states", "7", "--mixes", "2"},
       head + "7 states a model, it holds 6 (entry and exit included)\n"},
      {"41 words, two of them with long names", 41, true, {"--mixes", "1"},
       head + "41 words, it holds 40; 2 names of more than 19 bytes (the longest " + cyrillic + ", 24 bytes), it "
              "holds 19\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (int i = 0; i < c.words; ++i) {
      const std::string word = c.longNames && i == 0   ? std::string(20, 'w')
                               : c.longNames && i == 1 ? cyrillic
                                                       : "w" + std::to_string(i);
      for (int n = 1; n <= 2; ++n)
        WriteSamples(dir.File("train/" + word + "_" + std::to_string(n) + ".raw"),
                     MakeToneRecording(300.0 + 150.0 * i + 9.0 * n, 6000.0, static_cast<unsigned>(10 * i + n)));
      if (i < 3) WriteSamples(dir.File("out/wav/" + word + "_9.raw"), MakeToneRecording(300.0 + 150.0 * i, 6500.0, 99));
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {dir.File("train"), dir.File("out")});
    CommandResult build = RunProgram(HMM_BUILD_EXE, args, dir.Path(), "", true);
    ASSERT_EQ(build.status, 0) << build.output;
    EXPECT_NE(build.output.find("\n" + c.note), std::string::npos) << build.output;
    size_t said = 0;
    for (size_t at = build.output.find("hmm_batch"); at != std::string::npos; at = build.output.find("hmm_batch", at + 1))
      ++said;
    EXPECT_EQ(said, 1u) << build.output;
    CommandResult run = RunProgram(HMM_RECOGNISE_EXE, {"--ref", "references.txt"}, dir.File("out"), "", true);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string tested = std::to_string(std::min(c.words, 3));
    EXPECT_NE(run.output.find("Recognised " + tested + " of " + tested + " correctly (100.0%)\n"), std::string::npos)
        << run.output;
  }
}

// Within the batch program's capacities the files are what the builder
// wrote before its passes were shared among threads, byte for byte (with
// the defaults of then given: no speed copies, a floor of 0.05), on one
// thread and on several; nothing is said of hmm_batch.
TEST(BuildProgram, WritesTheBytesItWroteBeforeWithinTheCapacities) {
  const std::string expected = std::string(HMM_SOURCE_DIR) + "/tests/data/builder/two-speakers";
  TempDir dir;
  MakeSpeakers(dir.File("train"), {"a", "b"});
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("HMM_THREADS=") + threads);
    const std::string out = dir.File(std::string("out") + threads);
    WriteSamples(out + "/wav/low_9.raw", MakeToneRecording(400.0, 6000.0, 77));
    CommandResult build = RunProgram("/usr/bin/env",
                                     {std::string("HMM_THREADS=") + threads, HMM_BUILD_EXE, "--speed", "1",
                                      "--variance-floor", "0.05", "--mixes", "2", dir.File("train"), out},
                                     dir.Path());
    ASSERT_EQ(build.status, 0) << build.output;
    for (const auto& e : fs::recursive_directory_iterator(expected)) {
      if (!e.is_regular_file()) continue;
      const std::string relative = fs::relative(e.path(), expected).string();
      EXPECT_EQ(ReadFile(out + "/" + relative), ReadFile(e.path().string())) << relative;
    }
    // The log after its first line (which names the options given).
    const std::string log = ReadFile(expected + ".log");
    const std::string models = log.substr(log.find('\n') + 1);
    EXPECT_NE(build.output.find("\n" + models), std::string::npos) << build.output;
    EXPECT_EQ(build.output.find("hmm_batch"), std::string::npos) << build.output;
  }
}

// The defaults are the measured ones: a run without options makes the files
// of one that gives --speed 0.9,1.0,1.1 --variance-floor 0.5, and says so.
TEST(BuildProgram, DefaultsAreTheSpeedCopiesAndTheFloorMeasuredOnHeldOutSpeakers) {
  TempDir dir;
  MakeSpeakers(dir.File("train"), {"a", "b"});
  const std::vector<std::vector<std::string>> runs = {{}, {"--speed", "0.9,1.0,1.1", "--variance-floor", "0.5"}};
  std::vector<std::map<std::string, std::string>> files;
  for (size_t i = 0; i < runs.size(); ++i) {
    std::vector<std::string> args = runs[i];
    const std::string out = dir.File("out" + std::to_string(i));
    args.insert(args.end(), {"--mixes", "2", dir.File("train"), out});
    CommandResult build = RunProgram(HMM_BUILD_EXE, args, dir.Path(), "", true);
    ASSERT_EQ(build.status, 0) << build.output;
    EXPECT_EQ(build.output.rfind("Training: 5 states, up to 2 mixtures, 4 passes, variance floor 0.5, Baum-Welch "
                                 "after a Viterbi start, speeds 0.9,1,1.1\n", 0),
              0u)
        << build.output;
    EXPECT_NE(build.output.find("\nhigh         12 tokens "), std::string::npos) << build.output;
    files.push_back(FilesBelow(out));
  }
  EXPECT_TRUE(files[0] == files[1]);
}

// A test recording whose name is not <word>_<n>.<ext> gets no reference
// (the recogniser does not count it against a word it was never given) and
// a line of the log saying why.
TEST(BuildProgram, TestRecordingsNotNamedWordAndNumberGetNoReferenceAndALine) {
  TempDir dir;
  MakeSpeakers(dir.File("train"), {"a"});
  const struct {
    const char* file;
    const char* line;  // of the log; empty: a reference is written
  } cases[] = {
      {"low_9.raw", ""},
      {"cero.raw", "wav/cero.raw: not named <word>_<n>.raw (the _<n> after its word is missing), no reference written\n"},
      {"real_it_x.cinque.1.raw",
       "wav/real_it_x.cinque.1.raw: not named <word>_<n>.raw (what follows its last _ (\"x.cinque.1\") is not a "
       "number), no reference written\n"},
  };
  for (const auto& c : cases) WriteSamples(dir.File(std::string("out/wav/") + c.file), MakeToneRecording(400.0, 6000.0, 7));
  CommandResult build =
      RunProgram(HMM_BUILD_EXE, {"--speed", "1", "--mixes", "1", dir.File("train"), dir.File("out")}, dir.Path(), "", true);
  ASSERT_EQ(build.status, 0) << build.output;
  EXPECT_EQ(ReadFile(dir.File("out/references.txt")), "\\wav\\low_9.raw low\n");
  for (const auto& c : cases) {
    if (*c.line == '\0') continue;
    EXPECT_NE(build.output.find(c.line), std::string::npos) << c.file << " in\n" << build.output;
  }
  CommandResult run = RunProgram(HMM_RECOGNISE_EXE, {"--ref", "references.txt"}, dir.File("out"), "", true);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Recognised 1 of 1 correctly (100.0%)\n"), std::string::npos) << run.output;
}

// What has no speech is said: a word none of whose recordings has speech is
// named in the summary, and a held-out speaker with no recording with speech
// is "none held out", not "0 of 0".
TEST(BuildProgram, SaysWhatIsLeftOutForHavingNoSpeech) {
  TempDir dir;
  MakeSpeakers(dir.File("train"), {"a", "b"});
  const std::vector<int16_t> silence(16000, 0);
  for (const char* file : {"a/mid_1.raw", "b/mid_1.raw", "silent/low_1.raw", "silent/high_1.raw"})
    WriteSamples(dir.File(std::string("train/") + file), silence);
  CommandResult build = RunProgram(
      HMM_BUILD_EXE, {"--speed", "1", "--mixes", "1", "--cross-validate", dir.File("train"), dir.File("out")},
      dir.Path(), "", true);
  ASSERT_EQ(build.status, 0) << build.output;
  for (const std::string& line : std::vector<std::string>{"a/mid_1.raw: no speech found, not used\n",
                                 "Held out silent: none held out (no recording of it has speech)\n",
                                 "3 models, 2 words written to " + dir.File("out") +
                                     "; 1 word left out, as no recording of it has speech: mid\n"})
    EXPECT_NE(build.output.find(line), std::string::npos) << line << " in\n" << build.output;
  EXPECT_EQ(build.output.find("0 of 0"), std::string::npos) << build.output;
  EXPECT_EQ(build.output.find("mid: no training recording without speaker"), std::string::npos) << build.output;
  EXPECT_EQ(ReadFile(dir.File("out/" + std::string(MODEL_LIST_FILE))), "3\nsil\nhigh\nlow\n");
}

// Rows of a tab-separated table after its header.
std::vector<std::vector<std::string>> ReadRows(const std::string& path) {
  std::istringstream in(ReadFile(path));
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<std::string>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

// Each held-out decision is the one hmm_recognise makes on that recording
// with the models trained without its speaker.
TEST(BuildProgram, CrossValidationDecidesEachHeldOutSpeakerAsTheRecogniserDoes) {
  TempDir dir;
  const std::vector<std::string> speakers = {"a", "b", "c"};
  MakeSpeakers(dir.File("train"), speakers);
  CommandResult cv = RunProgram(HMM_BUILD_EXE,
                                {"--mixes", "2", "--cross-validate", "--report", dir.File("report.tsv"),
                                 dir.File("train"), dir.File("out")},
                                dir.Path(), "", true);
  ASSERT_EQ(cv.status, 0) << cv.output;
  EXPECT_NE(cv.output.find("Cross-validation: 3 speakers, each held out in turn\n"), std::string::npos) << cv.output;
  EXPECT_NE(cv.output.find("Pooled: "), std::string::npos) << cv.output;
  EXPECT_EQ(ReadFile(dir.File("report.tsv")).rfind("speaker\trecording\treference\trecognised\tcorrect\n", 0), 0u);
  const auto rows = ReadRows(dir.File("report.tsv"));
  ASSERT_EQ(rows.size(), 12u);
  int correct = 0;
  std::map<std::string, std::string> decided;  // speaker/recording -> word
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[4], r[2] == r[3] ? "1" : "0");
    correct += r[4] == "1";
    decided[r[0] + "/" + r[1]] = r[3];
  }
  EXPECT_NE(cv.output.find("Pooled: " + std::to_string(correct) + " of 12 correct"), std::string::npos) << cv.output;

  for (const std::string& held : speakers) {
    SCOPED_TRACE("held out " + held);
    const std::string train = dir.File("without-" + held), wd = dir.File("wd-" + held);
    for (const std::string& s : speakers) {
      if (s == held) continue;
      CopyTree(dir.File("train/" + s), train + "/" + s);
    }
    CopyTree(dir.File("train/" + held), wd + "/wav");
    ASSERT_EQ(RunProgram(HMM_BUILD_EXE, {"--mixes", "2", train, wd}, dir.Path()).status, 0);
    CommandResult run = RunProgram(HMM_RECOGNISE_EXE, {"--results", "results.tsv"}, wd);
    ASSERT_EQ(run.status, 0) << run.output;
    const auto results = ReadRows(wd + "/results.tsv");
    ASSERT_EQ(results.size(), 4u);
    for (const auto& r : results) {
      const std::string file = r[0].substr(5);  // after "\wav\"
      EXPECT_EQ(r[1], decided[held + "/" + file]) << file;
    }
  }
}

// The models are trained side by side on the task threads, and each pass of
// each model is shared among them: every file of the working directory, the
// report and the log are the same on 1, 2, 3 and 8 threads. The set is large
// enough (some thousands of frames of silence) for the passes to be shared.
TEST(BuildProgram, GivesTheSameFilesOnAnyThreadCount) {
  TempDir dir;
  unsigned seed = 1;
  for (const char* speaker : {"a", "b", "c", "d"})
    for (int n = 1; n <= 3; ++n) {
      WriteSamples(dir.File(std::string("train/") + speaker + "/low_" + std::to_string(n) + ".raw"),
                   MakeToneRecording(380.0 + 13.0 * seed, 5000.0 + 300.0 * n, seed));
      ++seed;
      WriteSamples(dir.File(std::string("train/") + speaker + "/high_" + std::to_string(n) + ".raw"),
                   MakeToneRecording(2900.0 + 41.0 * seed, 5500.0 + 200.0 * n, seed));
      ++seed;
    }
  WriteSamples(dir.File("wav/low_9.raw"), MakeToneRecording(400.0, 6000.0, 77));
  std::map<std::string, std::string> first;
  std::string firstLog;
  for (const char* threads : {"1", "2", "3", "8"}) {
    SCOPED_TRACE(std::string("HMM_THREADS=") + threads);
    const std::string out = dir.File(std::string("out") + threads);
    const std::string report = out + "/report.tsv";
    CopyTree(dir.File("wav"), out + "/wav");
    CommandResult run = RunProgram("/usr/bin/env",
                                   {std::string("HMM_THREADS=") + threads, HMM_BUILD_EXE, "--mixes", "4", "--speed",
                                    "0.9,1.0,1.1", "--cross-validate", "--report", report, dir.File("train"), out},
                                   dir.Path());
    ASSERT_EQ(run.status, 0) << run.output;
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) files[fs::relative(e.path(), out).string()] = ReadFile(e.path().string());
    const std::string log = run.output.substr(0, run.output.rfind(" written to "));
    if (first.empty()) {
      first = files;
      firstLog = log;
      EXPECT_TRUE(files.count(std::string(MODEL_DIR) + "/sil"));
      EXPECT_TRUE(files.count("references.txt"));
      EXPECT_TRUE(files.count("report.tsv"));
      EXPECT_NE(log.find("\nsil         144 tokens "), std::string::npos) << log;
    } else {
      EXPECT_TRUE(files == first) << "every file the same";
      EXPECT_EQ(log, firstLog);
    }
  }
}

// The set goes out to the field's trainer as a master macro file and comes
// back through hmm_import: the same records, bit for bit, as hmm_build's own
// working directory gives the system's reader.
std::vector<unsigned char> RecordOf(const std::string& name, const std::string& path) {
  static HmmModel record;
  std::memset(&record, 0, sizeof record);
  static std::string gName, gPath;
  gName = name;
  gPath = path;
  CaptureStdout([] { LoadHmmDefinition(gName.c_str(), gPath.c_str(), &record); });
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  return std::vector<unsigned char>(bytes, bytes + sizeof record);
}

TEST(BuildProgram, ItsMasterMacroFileImportsToTheSameRecords) {
  TempDir dir;
  MakeSpeakers(dir.File("train"), {"a", "b"});
  CommandResult build = RunProgram(HMM_BUILD_EXE, {"--mmf", "--mixes", "2", dir.File("train"), dir.File("out")}, dir.Path());
  ASSERT_EQ(build.status, 0) << build.output;
  ASSERT_TRUE(fs::exists(dir.File("out/hmmdefs")));
  ASSERT_TRUE(fs::exists(dir.File("out/macros")));
  // The model list and dictionary the field's tools take: a name a line; each
  // word spelled sil, its model, sil.
  std::istringstream list(ReadFile(dir.File("out/" + std::string(MODEL_LIST_FILE))));
  int count = 0;
  list >> count;
  std::vector<std::string> names(static_cast<size_t>(count));
  std::string models, dictionary;
  for (std::string& name : names) {
    list >> name;
    models += name + "\n";
    if (name != "sil") dictionary += name + " sil " + name + " sil\n";
  }
  WriteFile(dir.File("models.txt"), models);
  WriteFile(dir.File("dictionary.txt"), dictionary);
  CommandResult imported = RunProgram(HMM_IMPORT_EXE,
                                      {"-H", dir.File("out/macros"), "-H", dir.File("out/hmmdefs"), "--dict",
                                       dir.File("dictionary.txt"), dir.File("models.txt"), dir.File("back")},
                                      dir.Path(), "", true);
  ASSERT_EQ(imported.status, 0) << imported.output;
  EXPECT_EQ(ReadFile(dir.File("back/" + std::string(MODEL_LIST_FILE))), ReadFile(dir.File("out/" + std::string(MODEL_LIST_FILE))));
  EXPECT_EQ(ReadFile(dir.File("back/" + std::string(LEXICON_FILE))), ReadFile(dir.File("out/" + std::string(LEXICON_FILE))));
  ASSERT_EQ(names.size(), 3u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RecordOf(name, dir.File("back/" + std::string(MODEL_DIR) + "/" + name)),
              RecordOf(name, dir.File("out/" + std::string(MODEL_DIR) + "/" + name)));
  }
}

// Telephone recordings (8 kHz) are refused as they stand and trained on when
// --convert converts them; the log names each conversion.
TEST(BuildProgram, ConvertsRecordingsOfAnotherRateWhenAsked) {
  TempDir dir;
  for (int n = 1; n <= 3; ++n) {
    for (const auto& [word, tone] : {std::pair<const char*, double>{"low", 400.0 + 9 * n}, {"high", 2900.0 + 13 * n}}) {
      const std::vector<int16_t> at16k = MakeToneRecording(tone, 6000.0, static_cast<unsigned>(n * 7 + tone));
      std::vector<int16_t> at8k;
      for (size_t i = 0; i < at16k.size(); i += 2) at8k.push_back(at16k[i]);
      WriteWave(dir.File("train/" + std::string(word) + "_" + std::to_string(n) + ".wav"), at8k, 8000);
    }
  }
  CommandResult refused = RunProgram(HMM_BUILD_EXE, {dir.File("train"), dir.File("out")}, dir.Path(), "", true);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("8000 Hz, 1 channel, 16-bit: only 16000 Hz, mono, 16-bit recordings are used "
                                "(--convert converts it)"),
            std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(dir.File("out/" + std::string(MODEL_LIST_FILE))));
  CommandResult converted = RunProgram(HMM_BUILD_EXE, {"--convert", dir.File("train"), dir.File("out")}, dir.Path(), "", true);
  ASSERT_EQ(converted.status, 0) << converted.output;
  EXPECT_NE(converted.output.find("high_1.wav: converted from 8000 Hz, 1 channel, 16-bit\n"), std::string::npos)
      << converted.output;
  EXPECT_TRUE(fs::exists(dir.File("out/" + std::string(MODEL_DIR) + "/high")));
}

// ---------------------------------------------------------------------------
// Every file of a run put in place at the end, all or none; no output over an
// input; standard output checked.

// A run that fails after its first files would have been written leaves
// every file of the run before (the working directory, the master macro
// files, the report) as it was, byte for byte, and no temporary file.
TEST(BuildProgram, AFailedRunLeavesTheFilesOfTheRunBeforeWhole) {
  TempDir dir;
  MakeSpeakers(dir.File("train"), {"a", "b"});
  WriteSamples(dir.File("out/wav/low_9.raw"), MakeToneRecording(400.0, 6000.0, 77));
  const std::vector<std::string> options = {"--cross-validate", "--report", "report.tsv", "--passes", "1"};
  std::vector<std::string> first = options;
  first.insert(first.end(), {"--mixes", "1", "train", "out"});
  ASSERT_EQ(RunProgram(HMM_BUILD_EXE, first, dir.Path()).status, 0);
  const auto before = FilesBelow(dir.Path());
  ASSERT_TRUE(before.count("out/" + std::string(MODEL_DIR) + "/low"));
  ASSERT_TRUE(before.count("report.tsv"));
  const struct {
    const char* what;
    std::vector<std::string> more;  // options of the second run besides the first run's
    std::string message;            // on standard error
  } cases[] = {
      // A new word whose definition has a folder in its place: sil, high and
      // low would come first.
      {"a definition that cannot be written", {}, "hmm_build: cannot write out/HMM_model/mid: it is a directory\n"},
      // The master macro files come after the whole working directory.
      {"a macros file that cannot be written", {"--mmf"}, "hmm_build: cannot write out/macros: it is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir again;
    CopyTree(dir.File("train"), again.File("train"));
    if (c.more.empty()) {
      for (const char* speaker : {"a", "b"})
        WriteSamples(again.File(std::string("train/") + speaker + "/mid_1.raw"), MakeToneRecording(1200.0, 6000.0, 5));
      fs::create_directories(dir.File("out/HMM_model/mid"));
    } else {
      fs::create_directories(dir.File("out/macros"));
    }
    std::vector<std::string> second = options;
    second.insert(second.end(), c.more.begin(), c.more.end());
    second.insert(second.end(), {"--mixes", "2", again.File("train"), "out"});
    ShellResult run = RunInShell(dir.Path(), "", HMM_BUILD_EXE, second);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_TRUE(FilesBelow(dir.Path()) == before) << "every file of the run before as it was, and nothing new";
    fs::remove_all(dir.File("out/HMM_model/mid"));
    fs::remove_all(dir.File("out/macros"));
  }
}

// An output that is a file the run reads, or another output, by its name or
// by a second name: refused before any work, naming both, nothing written.
TEST(BuildProgram, RefusesAnOutputThatIsAnInputNamingBoth) {
  TempDir dir;
  MakeSpeakers(dir.File("train"), {"a", "b"});
  WriteSamples(dir.File("out/wav/low_9.raw"), MakeToneRecording(400.0, 6000.0, 77));
  WriteFile(dir.File("out/" + std::string(MODEL_LIST_FILE)), "1\nsil\n");
  const struct {
    std::vector<std::string> args;
    std::string message;  // after "hmm_build: "
  } cases[] = {
      {{"--cross-validate", "--report", "train/a/low_1.raw", "train", "out"},
       "--report train/a/low_1.raw is the same file as the training recording a/low_1.raw"},
      {{"--cross-validate", "--report", "out/wav/../wav/low_9.raw", "train", "out"},
       "--report out/wav/../wav/low_9.raw is the same file as the test recording wav/low_9.raw"},
      {{"--cross-validate", "--report", "out/rcdmodel", "train", "out"},
       "--report out/rcdmodel is the same file as out/rcdmodel (the model list written)"},
      // The last: OUTWD's lexicon made a second name of a training recording.
      {{"train", "out"},
       "out/name_num40-200408-sil.txt (the lexicon written) is the same file as the training recording b/high_2.raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    if (&c == &cases[3]) fs::create_hard_link(dir.File("train/b/high_2.raw"), dir.File("out/" + std::string(LEXICON_FILE)));
    const auto before = FilesBelow(dir.Path());
    ShellResult run = RunInShell(dir.Path(), "", HMM_BUILD_EXE, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "hmm_build: " + c.message + "; nothing is written\n");
    EXPECT_EQ(run.out, "") << "refused before any work";
    EXPECT_TRUE(FilesBelow(dir.Path()) == before) << "nothing written";
  }
}

// A lost standard output is a failure with its message, and the run puts
// nothing in place.
TEST(BuildProgram, LostStandardOutputIsAFailure) {
  TempDir dir;
  MakeSpeakers(dir.File("train"), {"a"});
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"--mixes", "1", "train", "out"}}) {
    SCOPED_TRACE(args[0]);
    ShellResult run = RunInShell(dir.Path(), "", HMM_BUILD_EXE, args, " > /dev/full");
    EXPECT_EQ(run.status, 1);
    // The reason is known only when the last write is the one lost.
    EXPECT_EQ(run.err.rfind("hmm_build: standard output could not be written completely", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
  }
  EXPECT_FALSE(fs::exists(dir.File("out"))) << "no file, no folder of the run";
}

}  // namespace
