// The scale-out recipe of docs/performance.md: the test list split into shard working
// directories by tools/make_shards.sh, hmm_dump run on the shards by GNU
// parallel into one output directory; its files must be those of one run
// over the whole list, byte for byte. The shards link only the inputs, so
// that what a run in a shard writes (its log, its results) stays there: a
// working directory that holds the outputs of an earlier run keeps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "common/workdir.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

TEST(ScaleOut, FourShardsUnderGnuParallelWriteWhatOneRunWrites) {
  ASSERT_EQ(RunProgram("/bin/sh", {"-c", "command -v parallel"}, ".").status, 0)
      << "GNU parallel is not installed (Debian package parallel; tools/install_deps.sh installs it)";
  TempDir wd, whole, sharded, shards;
  CopyTree(std::string(HMM_GOLDEN_DIR) + "/wd", wd.Path());
  // Nine recordings of different lengths in two folders, one of them too
  // short for a frame (it writes no files).
  const std::string chirp = ReadFile(wd.File("wav/chirp.raw"));
  std::string list;
  for (int i = 0; i < 9; ++i) {
    const std::string folder = i % 2 == 0 ? "wav" : "more";
    const std::string name = folder + "/r" + std::to_string(i) + ".raw";
    WriteFile(wd.File(name), i == 4 ? chirp.substr(0, 500) : chirp.substr(0, chirp.size() - 640 * i) + PatternBytes(320 * i));
    list += "\\" + folder + "\\r" + std::to_string(i) + ".raw\r\n";
  }
  WriteFile(wd.File(TEST_LIST_FILE), list);

  CommandResult one = RunProgram(HMM_DUMP_EXE, {whole.Path()}, wd.Path());
  ASSERT_EQ(one.status, 0) << one.output;
  // The outputs of an earlier run in the working directory, and a file of
  // the user's that is no input.
  CommandResult earlier = RunProgram("/bin/sh", {"-c", "exec \"$0\" --results results.tsv > log.txt", HMM_RECOGNISE_EXE},
                                     wd.Path());
  ASSERT_EQ(earlier.status, 0);
  WriteFile(wd.File("notes.txt"), "the user's");
  const auto before = FilesBelow(wd.Path());
  ASSERT_EQ(std::count(before.at("results.tsv").begin(), before.at("results.tsv").end(), '\n'), 10);

  // The recipe, with the recogniser's results and its console in each shard.
  const std::string recipe = "bash " + Quoted(std::string(HMM_SOURCE_DIR) + "/tools/make_shards.sh") + " " +
                             Quoted(wd.Path()) + " 4 " + Quoted(shards.Path()) + " && ls -d " +
                             Quoted(shards.Path()) + "/*/ | parallel --will-cite --halt now,fail=1 -j 4 " +
                             Quoted("cd {} && HMM_THREADS=1 " + std::string(HMM_DUMP_EXE) + " " + sharded.Path() +
                                    " > log.txt && HMM_THREADS=1 " + HMM_RECOGNISE_EXE +
                                    " --results results.tsv > recognised.txt");
  CommandResult four = RunProgram("/bin/sh", {"-c", recipe}, wd.Path(), "", /*keepStderr=*/true);
  ASSERT_EQ(four.status, 0) << four.output;
  EXPECT_EQ(FilesBelow(wd.Path()), before) << "the working directory is as it was";
  // Each shard links its inputs only: no link to the user's file or the
  // earlier outputs, and its own results of its own entries.
  int rows = 0;
  for (int s = 0; s < 4; ++s) {
    const std::string shard = shards.Path() + "/" + std::to_string(s);
    for (const char* name : {"notes.txt", "wav/chirp.raw"}) EXPECT_FALSE(fs::exists(shard + "/" + name)) << shard << " " << name;
    EXPECT_FALSE(fs::is_symlink(shard + "/results.tsv"));
    const std::string results = ReadFile(shard + "/results.tsv");
    rows += static_cast<int>(std::count(results.begin(), results.end(), '\n')) - 1;
  }
  EXPECT_EQ(rows, 9);

  const auto expected = FilesBelow(whole.Path());
  EXPECT_EQ(expected.size(), 16u);  // .mfc and .npy of the eight recordings with frames
  EXPECT_EQ(FilesBelow(sharded.Path()), expected);
  // Each entry went to exactly one shard.
  int entries = 0;
  for (int s = 0; s < 4; ++s) {
    const std::string log = ReadFile(shards.Path() + "/" + std::to_string(s) + "/log.txt");
    for (size_t at = log.find("State Observation Calculation OK"); at != std::string::npos;
         at = log.find("State Observation Calculation OK", at + 1))
      ++entries;
  }
  EXPECT_EQ(entries, 9);
}

}  // namespace
