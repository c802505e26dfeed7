// hmm_build run as a user would: its command line is checked before any work.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

TEST(BuildProgram, BadCommandLineGetsTheUsageAndStatusTwoBeforeAnyWork) {
  TempDir train, dir;
  const std::string wd = dir.File("out");
  const std::vector<std::vector<std::string>> commandLines = {
      {}, {train.Path()}, {train.Path(), wd, "4abc"}, {train.Path(), wd, "4294967297"},
      {train.Path(), wd, "0"}, {train.Path(), wd, "33"}, {train.Path(), wd, "2", "extra"},
  };
  for (const auto& args : commandLines) {
    CommandResult run = RunProgram(HMM_BUILD_EXE, args, dir.Path(), "", /*keepStderr=*/true);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("usage: hmm_build [options] TRAINDIR OUTWD [MIXES]\n"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(wd)) << "nothing written";
  }
}

}  // namespace
