// The inspection tool: its files for the golden recording, where entries land
// below the output directory, and a bad output directory.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/version.h"
#include "common/workdir.h"
#include "support/test_support.h"
#include "drivers/dump_files.h"

namespace {

const std::string kGolden = HMM_GOLDEN_DIR;

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

uint32_t LittleEndian32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(Inspect, GoldenRecordingGivesItsFeatureRowsAndCells) {
  TempDir wd, out;
  CopyTree(kGolden + "/wd", wd.Path());
  CommandResult run = RunProgram(HMM_DUMP_EXE, {out.Path()}, wd.Path());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Currect Word No=0(/1)"), std::string::npos);

  std::string mfc = ReadFile(out.File("wav/chirp.raw.mfc"));
  ASSERT_EQ(mfc.size(), 12u + 99 * 39 * 4);
  EXPECT_EQ(BigEndian32(mfc, 0), 99u);
  EXPECT_EQ(BigEndian32(mfc, 4), 100000u);
  EXPECT_EQ(BigEndian32(mfc, 8), (156u << 16) | 0x2306u);
  auto features = ReadNumberTable(kGolden + "/chirp_features.txt");
  for (int t = 0; t < 99; ++t)
    for (int d = 0; d < 39; ++d)
      ASSERT_EQ(BigEndian32(mfc, 12 + (t * 39 + d) * 4), FloatBits(static_cast<float>(features[t][d + 1]))) << t << " " << d;

  std::string npy = ReadFile(out.File("wav/chirp.raw.npy"));
  ASSERT_EQ(npy.compare(0, 8, std::string("\x93NUMPY\x01\x00", 8)), 0);
  size_t headerLength = static_cast<unsigned char>(npy[8]) | (static_cast<unsigned char>(npy[9]) << 8);
  size_t dataStart = 10 + headerLength;
  EXPECT_EQ(dataStart % 64, 0u);
  std::string header = npy.substr(10, headerLength);
  EXPECT_NE(header.find("'descr': '<f4'"), std::string::npos) << header;
  EXPECT_NE(header.find("'fortran_order': False"), std::string::npos) << header;
  EXPECT_NE(header.find("'shape': (99, 2, 6)"), std::string::npos) << header;
  EXPECT_EQ(header.back(), '\n');
  ASSERT_EQ(npy.size(), dataStart + 99 * 2 * 6 * 4);

  auto cell = [&](int t, int j, int q) { return LittleEndian32(npy, dataStart + ((t * 2 + j) * 6 + q) * 4); };
  auto isNan = [](uint32_t bits) { return std::isnan(std::bit_cast<float>(bits)); };
  for (const auto& c : ReadNumberTable(kGolden + "/chirp_loglik.txt"))
    ASSERT_EQ(cell(static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2])), FloatBits(static_cast<float>(c[3])));
  // tone has 5 states (slots 1..3 computed), sweep 6 (slots 1..4).
  for (int t = 0; t < 99; ++t) {
    for (int q : {0, 4, 5}) EXPECT_TRUE(isNan(cell(t, 0, q))) << t << " " << q;
    for (int q : {0, 5}) EXPECT_TRUE(isNan(cell(t, 1, q))) << t << " " << q;
  }
}

TEST(Inspect, EntriesOfTheSameNameInOtherFoldersDoNotOverwriteEachOther) {
  TempDir wd, out;
  CopyTree(kGolden + "/wd", wd.Path());
  std::string chirp = ReadFile(wd.File("wav/chirp.raw"));
  WriteFile(wd.File("a/x.raw"), chirp);
  WriteFile(wd.File("b/x.raw"), chirp.substr(0, 8000));
  WriteFile(wd.File("b/x.pcm"), chirp.substr(0, 6400));
  WriteFile(wd.File("b/tiny.raw"), chirp.substr(0, 400));  // no frame: no files
  WriteFile(wd.File(TEST_LIST_FILE), "\\a\\x.raw\r\n\\b\\x.raw\r\n\\b\\x.pcm\r\n\\b\\tiny.raw\r\n");
  CommandResult run = RunProgram(HMM_DUMP_EXE, {out.Path()}, wd.Path());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(BigEndian32(ReadFile(out.File("a/x.raw.mfc")), 0), 99u);
  EXPECT_EQ(BigEndian32(ReadFile(out.File("b/x.raw.mfc")), 0), 24u);
  EXPECT_EQ(BigEndian32(ReadFile(out.File("b/x.pcm.mfc")), 0), 19u);
  EXPECT_FALSE(std::filesystem::exists(out.File("b/tiny.raw.mfc")));
  EXPECT_FALSE(std::filesystem::exists(out.File("b/tiny.raw.npy")));
}

TEST(Inspect, OutputPathOfAnEntry) {
  const struct {
    const char* entry;
    const char* path;  // below OUT; empty when the entry is refused
  } cases[] = {
      {"\\wav\\a01.raw", "OUT/wav/a01.raw.mfc"},
      {"/wav/a01.raw", "OUT/wav/a01.raw.mfc"},
      {"\\a\\.\\b.raw", "OUT/a/b.raw.mfc"},
      {"plain.raw", "OUT/plain.raw.mfc"},
      {"\\wav\\..\\..\\etc\\x", ""},
      {"\\wav\\", ""},
      {"..", ""},
      // ".." parts resolved by name: what stays inside is written.
      {"\\wav\\..\\b.raw", "OUT/b.raw.mfc"},
      {"\\a\\b\\..\\..\\c\\d.raw", "OUT/c/d.raw.mfc"},
      {"\\a\\..\\..\\a\\d.raw", ""},
      {"..\\wd\\a.raw", ""},
      {"\\wav\\.", ""},
      {"\\wav\\..", ""},
      {"\\\\wav//x.raw", "OUT/wav/x.raw.mfc"},
  };
  for (const auto& c : cases) EXPECT_EQ(InspectionPath("OUT", c.entry, ".mfc"), c.path) << c.entry;
}

// Nothing outside OUTDIR is written and no user's file is deleted: a link
// placed in OUTDIR is not followed, the writability check creates nothing, and
// every recording with frames that is not written shows in the exit status.
TEST(Inspect, WritesOnlyInsideTheOutputDirectoryAndCountsWhatItCouldNot) {
  namespace fs = std::filesystem;
  TempDir wd, out, outside;
  CopyTree(kGolden + "/wd", wd.Path());
  const std::string chirp = ReadFile(wd.File("wav/chirp.raw"));
  WriteFile(wd.File("wav/linked.raw"), chirp);
  WriteFile(wd.File("b.raw"), chirp);
  WriteFile(outside.File("victim"), "keep");
  WriteFile(out.File(".hmm_dump_probe"), "a user's file");
  fs::create_directories(out.File("wav"));
  fs::create_symlink(outside.File("victim"), out.File("wav/linked.raw.mfc"));
  fs::create_symlink(outside.Path(), out.File("away"));
  WriteFile(wd.File("away/x.raw"), chirp);
  // The last entry names wd/b.raw through wd's parent: it climbs above OUTDIR.
  const std::string climbing = "\\wav\\..\\..\\" + fs::path(wd.Path()).filename().string() + "\\b.raw";
  WriteFile(wd.File(TEST_LIST_FILE),
            "\\wav\\chirp.raw\r\n\\wav\\linked.raw\r\n\\wav\\..\\b.raw\r\n\\away\\x.raw\r\n" + climbing +
                "\r\n");
  CommandResult run = RunProgram(HMM_DUMP_EXE, {out.Path()}, wd.Path());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("Currect Word No=0(/5)"), std::string::npos) << run.output;
  EXPECT_EQ(BigEndian32(ReadFile(out.File("wav/chirp.raw.mfc")), 0), 99u);
  EXPECT_EQ(BigEndian32(ReadFile(out.File("b.raw.mfc")), 0), 99u);
  EXPECT_TRUE(fs::exists(out.File("b.raw.npy")));
  EXPECT_EQ(ReadFile(outside.File("victim")), "keep");
  EXPECT_TRUE(fs::is_symlink(out.File("wav/linked.raw.mfc")));
  EXPECT_FALSE(fs::exists(outside.File("x.raw.mfc")));
  EXPECT_EQ(ReadFile(out.File(".hmm_dump_probe")), "a user's file");

  CommandResult messages = RunProgram(HMM_DUMP_EXE, {out.Path()}, wd.Path(), "", /*keepStderr=*/true);
  EXPECT_NE(messages.output.find("hmm_dump: cannot write " + out.Path() + "/wav/linked.raw.mfc"), std::string::npos)
      << messages.output;
  EXPECT_NE(messages.output.find("hmm_dump: cannot write " + out.Path() + "/away/x.raw.mfc"), std::string::npos);
  EXPECT_NE(messages.output.find("hmm_dump: entry " + climbing +
                                 " does not name a file inside the output directory; nothing written\n"),
            std::string::npos);
}

// OUTDIR is made when there is none, once nothing stops the run; one that
// is no folder, or cannot be made, is refused.
TEST(Inspect, OutputDirectoryIsMadeWhenThereIsNone) {
  namespace fs = std::filesystem;
  TempDir wd;
  CopyTree(kGolden + "/wd", wd.Path());
  WriteFile(wd.File("afile"), "x");
  CommandResult made = RunProgram(HMM_DUMP_EXE, {wd.File("new/deeper")}, wd.Path(), "", /*keepStderr=*/true);
  EXPECT_EQ(made.status, 0) << made.output;
  EXPECT_EQ(BigEndian32(ReadFile(wd.File("new/deeper/wav/chirp.raw.mfc")), 0), 99u);

  CommandResult file = RunProgram(HMM_DUMP_EXE, {wd.File("afile")}, wd.Path(), "", /*keepStderr=*/true);
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.output, "hmm_dump: output directory " + wd.File("afile") + " is not a directory\n");

  CommandResult below = RunProgram(HMM_DUMP_EXE, {"-q", wd.File("afile/out")}, wd.Path(), "", /*keepStderr=*/true);
  EXPECT_EQ(below.status, 1);
  EXPECT_EQ(below.output, "hmm_dump: output directory " + wd.File("afile/out") +
                              " cannot be made: it, or a folder on the way, is a file, not a folder\n");

  // A run that ends before it writes (here the lexicon is missing) makes no
  // folder.
  fs::remove(wd.File(LEXICON_FILE));
  CommandResult refused = RunProgram(HMM_DUMP_EXE, {"-q", wd.File("never")}, wd.Path(), "", /*keepStderr=*/true);
  EXPECT_EQ(refused.status, 1);
  EXPECT_FALSE(fs::exists(wd.File("never"))) << refused.output;
}

// The inputs named on the command line write, from any folder, the files
// of the run in the working directory, byte for byte.
TEST(Inspect, DirectInputsWriteTheFilesOfTheWorkingDirectory) {
  TempDir wd, out, elsewhere;
  CopyTree(kGolden + "/wd", wd.Path());
  ASSERT_EQ(RunProgram(HMM_DUMP_EXE, {"-q", out.File("here")}, wd.Path()).status, 0);
  CommandResult away = RunProgram(HMM_DUMP_EXE,
                                  {"--quiet", "--models=" + wd.File(MODEL_LIST_FILE), "--model-dir", wd.File(MODEL_DIR),
                                   "--lexicon", wd.File(LEXICON_FILE), "--list", wd.File(TEST_LIST_FILE), out.File("away")},
                                  elsewhere.Path(), "", /*keepStderr=*/true);
  ASSERT_EQ(away.status, 0) << away.output;
  for (const char* file : {"wav/chirp.raw.mfc", "wav/chirp.raw.npy"})
    EXPECT_EQ(ReadFile(out.File(std::string("away/") + file)), ReadFile(out.File(std::string("here/") + file))) << file;
  EXPECT_EQ(away.output.find("HMM_model"), std::string::npos) << "no start-up lines";
}

TEST(Inspect, BadCommandLineGetsOneLineAndStatusTwo) {
  TempDir wd, out;
  CopyTree(kGolden + "/wd", wd.Path());
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "missing OUTDIR"},
      {{out.Path(), out.Path()}, "unexpected argument \"" + out.Path() + "\""},
      {{"-x"}, "unknown option \"-x\""},
      {{"--nbest", "2", out.Path()}, "unknown option \"--nbest\""},
      {{"--list"}, "--list needs a value"},
      {{""}, "an empty argument names nothing"},
  };
  for (const auto& c : cases) {
    CommandResult quiet = RunProgram(HMM_DUMP_EXE, c.args, wd.Path());
    EXPECT_EQ(quiet.status, 2) << c.message;
    EXPECT_EQ(quiet.output, "") << "nothing on standard output";
    CommandResult run = RunProgram(HMM_DUMP_EXE, c.args, wd.Path(), "", /*keepStderr=*/true);
    EXPECT_EQ(run.output, "hmm_dump: " + c.message + " (see --help)\n");
  }
  // "--" lets OUTDIR start with a dash.
  CommandResult dashed = RunProgram(HMM_DUMP_EXE, {"-q", "--", "-out"}, wd.Path(), "", /*keepStderr=*/true);
  EXPECT_EQ(dashed.status, 0) << dashed.output;
  EXPECT_TRUE(std::filesystem::exists(wd.File("-out/wav/chirp.raw.npy")));
  CommandResult version = RunProgram(HMM_DUMP_EXE, {"--version"}, wd.Path(), "", /*keepStderr=*/true);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "hmm_dump " + std::string(ProjectVersion()) + "\n");
}

}  // namespace
