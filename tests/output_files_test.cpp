// Our programs' outputs: never a file the run reads or another output of the
// run, written whole (a failed run leaves the files of the run before as
// they were), and a lost write, standard output included, is a failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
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

// The start-up lines of the golden working directory.
std::string StartUp(const std::string& wd) {
  return wd + "\\HMM_model \nModel[total=  2] Loading OK...\n[0] tone 1\n[1] sweep 1\n";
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
       "--results testwavefilelist.txt is the same file as the test list <WD>\\testwavefilelist.txt"},
      {{"--ref", "refs.txt", "--mlf", "refs.txt"}, "--mlf refs.txt is the same file as the reference file refs.txt"},
      {{"--ref", "refs.txt", "--ref-trn", "./wav/../refs.txt"},
       "--ref-trn ./wav/../refs.txt is the same file as the reference file refs.txt"},
      {{"--align", "HMM_model/tone"}, "--align HMM_model/tone is the same file as the definition <WD>\\HMM_model\\tone"},
      {{"--trn", "rcdmodel"}, "--trn rcdmodel is the same file as the model list <WD>\\rcdmodel"},
      {{"--results", "name_num40-200408-sil.txt"},
       "--results name_num40-200408-sil.txt is the same file as the lexicon <WD>\\name_num40-200408-sil.txt"},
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
  ShellResult missingFolder = Recognise({"--results", "results.tsv", "--mlf", "/nonexistent/w.mlf"});
  EXPECT_EQ(missingFolder.status, 1);
  EXPECT_EQ(missingFolder.err, "hmm_recognise: --mlf /nonexistent/w.mlf cannot be written: its folder does not exist\n");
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
}

TEST_F(OwnOutputs, LostStandardOutputIsAFailure) {
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string redirect;
  } cases[] = {
      {HMM_RECOGNISE_EXE, {}, " > /dev/full"},
      {HMM_RECOGNISE_EXE, {"--results", "r.tsv"}, " > /dev/full"},
      {HMM_RECOGNISE_EXE, {}, " >&-"},
      {HMM_RECOGNISE_EXE, {"--help"}, " > /dev/full"},
      {HMM_DUMP_EXE, {"out"}, " > /dev/full"},
      {HMM_DUMP_EXE, {"--help"}, " > /dev/full"},
  };
  fs::create_directory(File("out"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + c.redirect + (c.args.empty() ? "" : " " + c.args[0]));
    ShellResult run = RunInShell(wd_, "", c.program, c.args, c.redirect);
    EXPECT_EQ(run.status, 1);
    const std::string name = fs::path(c.program).filename().string();
    EXPECT_EQ(run.err.rfind(name + ": standard output could not be written completely", 0), 0u) << run.err;
  }
  // The table is whole all the same.
  EXPECT_EQ(ReadFile(File("r.tsv")).substr(0, 15), "entry\tword\tscor");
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
  EXPECT_EQ(help.out.rfind("usage: hmm_dump OUTDIR", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  ShellResult unknown = Dump({"--frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err.rfind("hmm_dump: unknown option \"--frobnicate\"\nusage: hmm_dump OUTDIR", 0), 0u) << unknown.err;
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
