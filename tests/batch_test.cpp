// The batch executable end to end: run in a working directory of ours, its
// console output compared whole.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/workdir.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kGolden = HMM_GOLDEN_DIR;

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A copy of the golden working directory in a temporary one; wd is its path as
// the program sees it (_getcwd), which is what every message is built on.
class BatchRun : public testing::Test {
 protected:
  void SetUp() override {
    CopyTree(kGolden + "/wd", dir_.Path());
    wd_ = fs::canonical(dir_.Path()).string();
  }
  // The console text with <WD> standing for the working directory.
  std::string Expand(const std::string& text) const { return ReplaceAll(text, "<WD>", wd_); }
  std::string StartUp() const {
    return Expand("<WD>\\HMM_model \nModel[total=  2] Loading OK...\n[0] tone 1\n[1] sweep 1\n");
  }
  void List(const std::string& text) const { WriteFile(dir_.File(TEST_LIST_FILE), text); }
  CommandResult Run(const std::string& input = "") const { return RunProgram(HMM_BATCH_EXE, {}, wd_, input); }
  // The same with the environment's settings first (HMM_THREADS=4, ...).
  CommandResult RunWith(const std::vector<std::string>& environment) const {
    std::vector<std::string> args = environment;
    args.push_back(HMM_BATCH_EXE);
    return RunProgram("/usr/bin/env", args, wd_);
  }

  TempDir dir_;
  std::string wd_;
};

TEST_F(BatchRun, GoldenWorkingDirectory) {
  CommandResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, Expand(ReadFile(kGolden + "/expected_stdout.txt")));
}

TEST_F(BatchRun, EveryEntryOnceWhateverEndsTheList) {
  WriteFile(dir_.File("wav/a.raw"), PatternBytes(800));   // 400 samples: 1 frame
  WriteFile(dir_.File("wav/b.raw"), PatternBytes(1120));  // 560 samples: 2 frames
  const std::string two = StartUp() +
                          "[  0] \\wav\\a.raw\nTotal Frame Num (Total feature vector Num)=1\nState Observation Calculation OK\n"
                          "[  1] \\wav\\b.raw\nTotal Frame Num (Total feature vector Num)=2\nState Observation Calculation OK\n"
                          "Currect Word No=0(/2)";
  const std::string one = StartUp() +
                          "[  0] \\wav\\a.raw\nTotal Frame Num (Total feature vector Num)=1\nState Observation Calculation OK\n"
                          "Currect Word No=0(/1)";
  const struct {
    const char* label;
    std::string list, output;
  } cases[] = {
      {"CRLF line ends", "\\wav\\a.raw\r\n\\wav\\b.raw\r\n", two},
      {"LF line ends", "\\wav\\a.raw\n\\wav\\b.raw\n", two},
      {"blanks after the last entry", "\\wav\\a.raw \t\\wav\\b.raw  \t ", two},
      {"blank lines after the last entry", "\\wav\\a.raw\r\n\\wav\\b.raw\r\n\r\n\r\n", two},
      {"last entry is the last byte", "\\wav\\a.raw\n\\wav\\b.raw", two},
      {"one entry, no line end", "\\wav\\a.raw", one},
      {"one entry after blank lines", "\r\n\n  \\wav\\a.raw\r\n", one},
      {"empty list", "", StartUp() + "Currect Word No=0(/0)"},
      {"white space only", " \r\n\t\n ", StartUp() + "Currect Word No=0(/0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    List(c.list);
    CommandResult r = Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, c.output);
  }
}

// Frame count by recording length: (bytes / 2) / 160 - 1; recordings too
// short for a frame still complete.
TEST_F(BatchRun, FrameCountByRecordingLength) {
  const struct {
    size_t bytes;
    int frames;
  } cases[] = {
      {0, -1}, {200, -1}, {638, 0}, {639, 0}, {640, 1}, {959, 1}, {960, 2}, {961, 2}, {320000, 999}, {320001, 999},
  };
  std::string list, expected = StartUp();
  int n = 0;
  for (const auto& c : cases) {
    const std::string entry = "\\wav\\r" + std::to_string(c.bytes) + ".raw";
    WriteFile(dir_.File("wav/r" + std::to_string(c.bytes) + ".raw"), PatternBytes(c.bytes));
    list += entry + "\r\n";
    char line[64];
    std::snprintf(line, sizeof line, "[%3d] ", n++);
    expected += line + entry + "\nTotal Frame Num (Total feature vector Num)=" + std::to_string(c.frames) +
                "\nState Observation Calculation OK\n";
  }
  expected += "Currect Word No=0(/" + std::to_string(n) + ")";
  List(list);
  CommandResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, expected);
}

TEST_F(BatchRun, EntryIsJoinedToTheDirectoryAsItStands) {
  // Without a leading backslash the entry names a sibling of the working
  // directory whose name begins with the directory's own.
  const std::string sibling = wd_ + "sib.raw";
  struct Remove {
    std::string path;
    ~Remove() { std::error_code e; fs::remove(path, e); }
  } removeSibling{sibling};
  WriteFile(sibling, PatternBytes(800));
  List("sib.raw\r\n");
  CommandResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, StartUp() +
                          "[  0] sib.raw\nTotal Frame Num (Total feature vector Num)=1\nState Observation Calculation OK\n"
                          "Currect Word No=0(/1)");
}

TEST_F(BatchRun, FailuresEndTheRunWithTheirMessage) {
  const std::string chirpLines =
      "[  0] \\wav\\chirp.raw\nTotal Frame Num (Total feature vector Num)=99\nState Observation Calculation OK\n";
  // Longest entry that still fits a 300-byte path, and one more.
  const std::string fits = "\\" + std::string(298 - wd_.size(), 'x');
  const std::string tooLong = fits + "x";
  const std::string entry300 = "\\" + std::string(299, 'y');
  const struct {
    const char* label;
    std::function<void()> prepare;
    std::string output;
  } cases[] = {
      {"test list missing", [&] { fs::remove(dir_.File(TEST_LIST_FILE)); },
       StartUp() + Expand(" <WD>\\testwavefilelist.txt file open error\n")},
      {"lexicon missing", [&] { fs::remove(dir_.File(LEXICON_FILE)); },
       Expand("<WD>\\HMM_model \nModel[total=  2] Loading OK...\n <WD>\\name_num40-200408-sil.txt file open error\n")},
      {"model list missing", [&] { fs::remove(dir_.File(MODEL_LIST_FILE)); },
       Expand("<WD>\\HMM_model \nOpen file models:<WD>\\rcdmodel error!\n")},
      {"definition missing", [&] { fs::remove(dir_.File(std::string(MODEL_DIR) + "/sweep")); },
       Expand("<WD>\\HMM_model \nOpen HMM <WD>\\HMM_model\\sweep error!\n")},
      {"recording missing", [&] { List("\\wav\\none.raw\r\n"); },
       StartUp() + Expand("[  0] \\wav\\none.raw\nOpen WaveFile: <WD>\\wav\\none.raw Error!!\n")},
      {"second recording missing", [&] { List("\\wav\\chirp.raw\r\n\\wav\\none.raw\r\n"); },
       StartUp() + chirpLines + Expand("[  1] \\wav\\none.raw\nOpen WaveFile: <WD>\\wav\\none.raw Error!!\n")},
      {"recording is a directory", [&] { List("\\wav\r\n"); },
       StartUp() + Expand("[  0] \\wav\nOpen WaveFile: <WD>\\wav Error!!\n")},
      {"recording over 160000 samples",
       [&] {
         WriteFile(dir_.File("wav/long.raw"), PatternBytes(320002));
         List("\\wav\\chirp.raw\n\\wav\\long.raw\n");
       },
       StartUp() + chirpLines +
           Expand("[  1] \\wav\\long.raw\nWaveFile <WD>\\wav\\long.raw: 160001 samples, more than the 160000 "
                  "(10 s) a recording may have\n")},
      {"wave path of 299 characters", [&] { List(fits + "\r\n"); },
       StartUp() + "[  0] " + fits + "\nOpen WaveFile: " + wd_ + fits + " Error!!\n"},
      {"wave path of 300 characters", [&] { List(tooLong + "\r\n"); },
       StartUp() + "Path " + (wd_ + tooLong).substr(0, 299) + "... is longer than 299 characters\n"},
      {"entry of 300 characters", [&] { List(entry300 + "\r\n"); },
       StartUp() + Expand("Test list <WD>\\testwavefilelist.txt: entry 0 (") + entry300.substr(0, 40) +
           "...) is longer than 299 characters\n"},
      {"entry without end", [&] { List(std::string(1000000, 'z')); },
       StartUp() + Expand("Test list <WD>\\testwavefilelist.txt: entry 0 (") + std::string(40, 'z') +
           "...) is longer than 299 characters\n"},
      {"NUL in an entry", [&] { List("\\wav\\chirp.raw\r\n" + std::string("\\wav\\ch\0irp.raw\r\n", 17)); },
       StartUp() + chirpLines + Expand("Test list <WD>\\testwavefilelist.txt: entry 1 (\\wav\\ch...) holds a NUL byte\n")},
  };
  for (const auto& c : cases) {
    // Each case starts from the golden directory again; on one thread and
    // on several (the recordings then analysed side by side).
    for (const char* threads : {"HMM_THREADS=1", "HMM_THREADS=4"}) {
      SCOPED_TRACE(std::string(c.label) + ", " + threads);
      for (const auto& e : fs::directory_iterator(dir_.Path())) fs::remove_all(e.path());
      CopyTree(kGolden + "/wd", dir_.Path());
      c.prepare();
      CommandResult r = RunWith({threads});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.output, c.output);
    }
  }
}

// A longer list on several threads: recordings of every length from none to
// full, and a failing entry at each place of a window of side-by-side
// recordings, its first, inside it and its last, and in a later window; the
// console and the exit status are those of the run on one thread, with and
// without every utterance checked against the reference.
TEST_F(BatchRun, SeveralThreadsPrintWhatOneThreadPrints) {
  const size_t lengths[] = {0, 1, 319, 320, 640, 800, 1120, 6400, 32000, 96000, 319900};
  std::vector<std::string> entries;
  for (size_t i = 0; i < 26; ++i) {
    const std::string name = "wav/r" + std::to_string(i) + ".raw";
    WriteFile(dir_.File(name), PatternBytes(lengths[i % (sizeof lengths / sizeof lengths[0])] + i * 2));
    entries.push_back("\\wav\\r" + std::to_string(i) + ".raw");
  }
  entries.push_back("\\wav\\chirp.raw");
  const std::string tooLong = "\\" + std::string(299 - wd_.size(), 'x');
  for (int broken : {-1, 0, 3, 7, 8, 20, 26}) {
    for (const char* how : {"missing", "directory", "too long", "path too long"}) {
      if (broken < 0 && std::string(how) != "missing") continue;
      std::string list;
      for (size_t i = 0; i < entries.size(); ++i) {
        std::string entry = entries[i];
        if (static_cast<int>(i) == broken) {
          if (std::string(how) == "missing") entry = "\\wav\\none.raw";
          if (std::string(how) == "directory") entry = "\\wav";
          if (std::string(how) == "too long") entry = "\\wav\\long.raw";
          if (std::string(how) == "path too long") entry = tooLong;
        }
        list += entry + "\r\n";
      }
      WriteFile(dir_.File("wav/long.raw"), PatternBytes(320002));
      List(list);
      for (const char* check : {"HMM_CHECK_KERNELS=0", "HMM_CHECK_KERNELS=1"}) {
        SCOPED_TRACE(std::to_string(broken) + " " + how + ", " + check);
        const CommandResult one = RunWith({"HMM_THREADS=1", check});
        EXPECT_EQ(one.status, broken < 0 ? 0 : 1);
        EXPECT_EQ(one.output.find("[ 26] \\wav\\chirp.raw\nTotal Frame Num (Total feature vector Num)=99\n") !=
                      std::string::npos,
                  broken < 0);
        for (const char* threads : {"HMM_THREADS=3", "HMM_THREADS=8"}) {
          const CommandResult several = RunWith({threads, check});
          EXPECT_EQ(several.status, one.status) << threads;
          EXPECT_EQ(several.output, one.output) << threads;
        }
      }
    }
  }
}

// A directory below base whose absolute path is exactly length characters.
std::string DirectoryOfLength(const std::string& base, size_t length) {
  std::string path = base;
  while (length - path.size() > 60) path += "/" + std::string(50, 'd');
  path += "/" + std::string(length - path.size() - 1, 'e');
  fs::create_directories(path);
  return path;
}

TEST_F(BatchRun, WorkingDirectoryLengthLimits) {
  // The working directory fills at most 199 characters; "\HMM_model" must
  // then fit the 200 bytes of the model directory path.
  if (wd_.size() + 2 > 189) GTEST_SKIP() << "temporary directory path too long: " << wd_;
  const std::string cwdRefused = "The working directory cannot be read or is longer than 199 characters\n";
  const struct {
    size_t length;
    int status;
    bool refusedCwd;  // else the model directory path is refused, if status 1
  } cases[] = {{250, 1, true}, {200, 1, true}, {199, 1, false}, {190, 1, false}, {189, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string deep = DirectoryOfLength(wd_, c.length);
    ASSERT_EQ(deep.size(), c.length);
    CopyTree(kGolden + "/wd", deep);
    CommandResult r = RunProgram(HMM_BATCH_EXE, {}, deep);
    EXPECT_EQ(r.status, c.status);
    const std::string modelDir = deep + "\\" + MODEL_DIR;
    std::string expected;
    if (c.refusedCwd) {
      expected = cwdRefused;
    } else if (c.status == 1) {
      expected = "Path " + modelDir.substr(0, 199) + "... is longer than 199 characters\n";
    } else {
      expected = ReplaceAll(ReadFile(kGolden + "/expected_stdout.txt"), "<WD>", deep);
    }
    EXPECT_EQ(r.output, expected);
  }
}

// The message of a missing recording is on the pipe before the program waits
// for its character.
TEST_F(BatchRun, OutputIsFlushedBeforeWaitingForInput) {
  List("\\wav\\none.raw\r\n");
  const std::string expected = StartUp() + Expand("[  0] \\wav\\none.raw\nOpen WaveFile: <WD>\\wav\\none.raw Error!!\n");
  PipedProgram p = StartPipedProgram(HMM_BATCH_EXE, {}, wd_);
  std::string seen = ReadOutputUntil(p, "Error!!\n", 20000);
  EXPECT_EQ(seen, expected);
  // Still waiting: the input pipe is open and holds nothing.
  int wstatus = 0;
  EXPECT_EQ(waitpid(p.pid, &wstatus, WNOHANG), 0);
  EXPECT_TRUE(WriteInput(p, "x"));
  std::string rest;
  EXPECT_EQ(FinishPipedProgram(p, &rest), 1);
  EXPECT_EQ(rest, "");
}

}  // namespace
