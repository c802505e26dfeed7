// hmm_recognise as a user runs it: the demo's accuracy and result files parsed
// back, the batch test's own numbers, references, recording formats, the
// command line, the progress line on a terminal, and --live through ALSA's
// file PCM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/version.h"
#include "common/workdir.h"
#include "decoder/search.h"
#include "drivers/utterance.h"
#include "drivers/working_dir.h"
#include "drivers/drivers.h"
#include "drivers/recognise.h"
#include "drivers/resample.h"
#include "frontend/frontend.h"
#include "models/models.h"
#include "support/file_pcm.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kDemo = HMM_DEMO_DIR;
// The recogniser's result files on the demo, as committed.
const std::string kDemoExpected = std::string(HMM_SOURCE_DIR) + "/tests/data/demo";
const std::string kGolden = HMM_GOLDEN_DIR;
const std::string kRecognise = HMM_RECOGNISE_EXE;

struct SplitRun {
  int status = -1;
  std::string out, err;
};

// Runs hmm_recognise in dir with standard output and standard error apart.
SplitRun Recognise(const std::vector<std::string>& args, const std::string& dir, const std::string& input = "") {
  TempDir io;
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>'" + io.File("stderr") + "'", kRecognise};
  shell.insert(shell.end(), args.begin(), args.end());
  CommandResult r = RunProgram("/bin/sh", shell, dir, input);
  return {r.status, r.output, ReadFile(io.File("stderr"))};
}

std::vector<std::string> SplitText(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Lines of a file that ends in a line end, without the last empty part.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = SplitText(text, '\n');
  EXPECT_EQ(lines.back(), "") << "the text ends with a line end";
  lines.pop_back();
  return lines;
}

std::vector<std::vector<std::string>> ReadTable(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : Lines(ReadFile(path))) rows.push_back(SplitText(line, '\t'));
  return rows;
}

// The whole text is a number as strtod reads it.
bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> DemoEntries() {
  std::vector<std::string> entries;
  std::istringstream in(ReadFile(kDemo + "/" + TEST_LIST_FILE));
  for (std::string e; in >> e;) entries.push_back(e);
  return entries;
}

std::string Printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// ---- The demo ----

TEST(RecogniserOnTheDemo, RecognisesTheTestRecordingsAsCommittedAndItsFilesParseBack) {
  TempDir out;
  SplitRun run = Recognise({"--ref", kDemo + "/references.txt", "--results", out.File("results.tsv"), "--mlf",
                            out.File("words.mlf"), "--align", out.File("align.tsv")},
                           kDemo);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "") << "no message, and no progress line off a terminal";

  // The run is exact: its table and label file are the committed ones, byte
  // for byte, and every word is right.
  EXPECT_EQ(ReadFile(out.File("results.tsv")), ReadFile(kDemoExpected + "/results.tsv"));
  EXPECT_EQ(ReadFile(out.File("words.mlf")), ReadFile(kDemoExpected + "/words.mlf"));
  std::vector<std::string> console = Lines(run.out);
  ASSERT_GE(console.size(), 3u);
  EXPECT_EQ(console[console.size() - 4], "Recognised 40 of 40 correctly (100.0%)");
  EXPECT_EQ(console[console.size() - 2], "SENT: %Correct=100.00 [H=40, S=0, N=40]");
  EXPECT_EQ(console.back(), "WORD: %Corr=100.00, Acc=100.00 [H=40, D=0, S=0, I=0, N=40]");

  const std::vector<std::string> entries = DemoEntries();
  ASSERT_EQ(entries.size(), 40u);
  // The console line of each entry shows the table's word and numbers.
  auto rows = ReadTable(out.File("results.tsv"));
  ASSERT_EQ(rows.size(), entries.size() + 1);
  std::map<std::string, int> framesOf;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& row = rows[i + 1];
    SCOPED_TRACE(entries[i]);
    ASSERT_EQ(row.size(), 8u);
    double score = 0.0, margin = 0.0;
    ASSERT_TRUE(ParseNumber(row[2], &score)) << row[2];
    ASSERT_TRUE(ParseNumber(row[3], &margin)) << row[3];
    char index[32];
    std::snprintf(index, sizeof index, "[%3zu] ", i);
    const std::string start = index + entries[i] + " -> " + row[1] + "  (" + Printed("%.4f", score) + " per frame, margin " +
                              Printed("%.4f", margin) + ", ";
    size_t found = run.out.find("\n" + start);
    ASSERT_NE(found, std::string::npos) << start;
    framesOf[entries[i]] = std::atoi(run.out.c_str() + found + 1 + start.size());
  }

  // The alignment: every frame of each recording once, in order, through the
  // models of the recognised word in their order, on emitting slots.
  auto align = ReadTable(out.File("align.tsv"));
  ASSERT_FALSE(align.empty());
  EXPECT_EQ(align[0], (std::vector<std::string>{"entry", "frame", "word", "position", "model", "name", "slot"}));
  std::map<std::string, int> nextFrame;
  std::map<std::string, int> lastPosition;
  for (size_t r = 1; r < align.size(); ++r) {
    const auto& a = align[r];
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(std::atoi(a[1].c_str()), nextFrame[a[0]]++) << a[0];
    const int position = std::atoi(a[3].c_str());
    EXPECT_GE(position, lastPosition[a[0]]);
    lastPosition[a[0]] = position;
    ASSERT_TRUE(position >= 0 && position < 3);
    EXPECT_EQ(a[5], position == 1 ? a[2] : "sil") << "each demo word is sil, its model, sil";
    const int slot = std::atoi(a[6].c_str());
    EXPECT_TRUE(slot >= 1 && slot <= 3) << slot;
  }
  for (const std::string& e : entries) EXPECT_EQ(nextFrame[e], framesOf[e]) << e;
}

// The inputs named on the command line give, from any folder, the decisions
// of the run in the working directory, byte for byte in every result file;
// entries are read below the test list's own folder, with either separator.
TEST(RecogniserOnTheDemo, DirectInputsDecideAsTheWorkingDirectoryDoesFromAnyFolder) {
  TempDir out, elsewhere, other;
  const std::vector<std::string> outputs = {"--results", "r.tsv", "--mlf", "w.mlf", "--trn", "h.trn", "--ref",
                                            kDemo + "/references.txt", "--ref-trn", "ref.trn", "--nbest", "3"};
  auto run = [&](const std::string& dir, const std::string& folder, std::vector<std::string> inputs) {
    for (size_t i = 0; i < outputs.size(); ++i)
      inputs.push_back(i % 2 == 1 && outputs[i - 1] != "--ref" && outputs[i - 1] != "--nbest" ? out.File(folder + "/" + outputs[i])
                                                                                            : outputs[i]);
    return Recognise(inputs, dir);
  };
  const SplitRun here = run(kDemo, "here", {"-q"});
  ASSERT_EQ(here.status, 0) << here.err;
  const std::vector<std::string> inputs = {"-q", "--models", kDemo + "/rcdmodel", "--model-dir=" + kDemo + "/HMM_model",
                                           "--lexicon", kDemo + "/" + LEXICON_FILE};
  std::vector<std::string> named = inputs;
  named.insert(named.end(), {"--list", kDemo + "/" + TEST_LIST_FILE});
  const SplitRun away = run(elsewhere.Path(), "away", named);
  ASSERT_EQ(away.status, 0) << away.err;
  // The list in a folder of its own, with the recordings below it and '/' in
  // its entries.
  CopyTree(kDemo + "/wav", other.File("set/wav"));
  std::string list;
  for (const std::string& e : DemoEntries()) list += ReplaceAll(e, "\\", "/") + "\n";
  WriteFile(other.File("set/list.txt"), list);
  named = inputs;
  named.insert(named.end(), {"--list", "set/list.txt"});
  const SplitRun moved = run(other.Path(), "moved", named);
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(away.out, here.out);
  EXPECT_EQ(away.err, "");
  for (const char* file : {"/w.mlf", "/h.trn", "/ref.trn"}) {
    EXPECT_EQ(ReadFile(out.File(std::string("away") + file)), ReadFile(out.File(std::string("here") + file))) << file;
    EXPECT_EQ(ReadFile(out.File(std::string("moved") + file)), ReadFile(out.File(std::string("here") + file))) << file;
  }
  EXPECT_EQ(ReadFile(out.File("away/r.tsv")), ReadFile(out.File("here/r.tsv")));
  // The table names each entry as its list does.
  EXPECT_EQ(ReplaceAll(ReadFile(out.File("here/r.tsv")), "\\", "/"), ReadFile(out.File("moved/r.tsv")));
  EXPECT_EQ(ReplaceAll(here.out, "\\", "/"), moved.out);

  // The start-up lines name the folder of the definitions as given; a file
  // that is not there is named as given too.
  const SplitRun loud = Recognise({"--model-dir", kDemo + "/HMM_model", "--models", kDemo + "/rcdmodel", "--lexicon",
                                   kDemo + "/" + LEXICON_FILE, "--list", kDemo + "/" + TEST_LIST_FILE},
                                  elsewhere.Path());
  EXPECT_EQ(loud.out.substr(0, loud.out.find('\n') + 1), kDemo + "/HMM_model \n");
  const SplitRun missing = Recognise({"--lexicon", "no-such-lexicon.txt"}, kDemo);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "hmm_recognise: Lexicon no-such-lexicon.txt does not exist\n");
}

// --beam: wider than any gap between the scores of a frame, it drops nothing
// and every file of the demo is the exhaustive run's, byte for byte; a
// narrow one still gives each recording a word of the lexicon or none.
TEST(RecogniserOnTheDemo, AWideBeamDecidesAsTheExhaustiveSearchAndANarrowOneStillDecides) {
  TempDir out;
  auto run = [&](const std::string& name, std::vector<std::string> args) {
    for (const char* option : {"--results", "--mlf", "--align"})
      args.insert(args.end(), {option, out.File(name + option)});
    args.insert(args.end(), {"--mlf-times", "--nbest", "40", "-q"});
    return Recognise(args, kDemo);
  };
  const SplitRun exhaustive = run("exhaustive", {});
  const SplitRun wide = run("wide", {"--beam", "1e6"});
  ASSERT_EQ(exhaustive.status, 0) << exhaustive.err;
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_EQ(wide.out, exhaustive.out);
  for (const char* option : {"--results", "--mlf", "--align"})
    EXPECT_EQ(ReadFile(out.File(std::string("wide") + option)), ReadFile(out.File(std::string("exhaustive") + option)))
        << option;
  const SplitRun narrow = run("narrow", {"--beam=0.001"});
  ASSERT_EQ(narrow.status, 0) << narrow.err;
  const std::vector<std::string> entries = DemoEntries();
  const auto rows = ReadTable(out.File("narrow--results"));
  ASSERT_EQ(rows.size(), entries.size() + 1);
  RecognitionContext context;
  std::vector<ConsoleLine> lines;
  ASSERT_FALSE(LoadContext(FilesOf(kDemo), &context, &lines));
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::string& word = rows[i][1];
    const auto& names = context.lexicon.names;
    EXPECT_TRUE(word.empty() || std::find(names.begin(), names.end(), word) != names.end()) << rows[i][0] << ": " << word;
  }
}

// What the batch test computes (the store's records, the global buffers) and
// what our own programs compute (a context's pooled set) are the same cells,
// and the decision on the batch test's cells is hmm_recognise's, bit for bit.
TEST(RecogniserOnTheDemo, DecidesOnTheBatchTestsOwnNumbers) {
  TempDir out;
  SplitRun run = Recognise({"--results", out.File("r.tsv")}, kDemo);
  ASSERT_EQ(run.status, 0);
  auto rows = ReadTable(out.File("r.tsv"));

  RecognitionContext context;
  std::vector<ConsoleLine> lines;
  ASSERT_FALSE(LoadContext(FilesOf(kDemo), &context, &lines));
  ScopedRestore keepDir(WorkingDir);
  std::snprintf(WorkingDir, sizeof WorkingDir, "%s", kDemo.c_str());
  std::unique_ptr<HmmModel[]> records(new HmmModel[MODEL_CAPACITY]());
  ScopedRestore keepStore(ModelStore), keepCount(ModelCount);
  ModelStore = records.get();
  const std::string modelDir = kDemo + "\\" + MODEL_DIR;
  static std::string dir;
  dir = modelDir;
  ASSERT_EQ(CaptureStdout([] { LoadModelList(dir.c_str()); }), "");
  InitFrontEnd();
  const ModelSet& set = context.models;
  const size_t states = static_cast<size_t>(StateCountOf(set));
  ASSERT_EQ(rows.size(), 41u);
  for (size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i][0]);
    const int samples = LoadSamplesForTest(kDemo + "/" + EntryName(rows[i][0]));
    const int frames = ExtractFeatures(SampleBuffer, samples);
    ScoreUtterance(frames);
    // The batch test's cells, as a row of the pooled set's states.
    std::vector<float> cells(static_cast<size_t>(frames) * states);
    for (int t = 0; t < frames; ++t)
      for (int m = 0; m < ModelCountOf(set); ++m)
        for (int q = 1; q <= set.numStates[static_cast<size_t>(m)] - 2; ++q)
          cells[static_cast<size_t>(t) * states + static_cast<size_t>(StateOfSlot(set, m, q))] = StateObservationTable[t][m][q];
    UtteranceScratch scratch;
    TakeFeatureRows(&FeatureMatrix[0][0], frames, &scratch);
    ASSERT_EQ(ScoreAllStates(set, frames, 0, &scratch), "");
    for (size_t c = 0; c < cells.size(); ++c) ASSERT_EQ(FloatBits(scratch.cells[c]), FloatBits(cells[c])) << c;
    WordSearch search;
    StartSearch(context.searchModels, SearchWords{context.lexicon.first, context.lexicon.spelling, context.lexicon.nameOf},
                SearchOptions{}, &search);
    AdvanceSearch(cells.data(), states, frames, &search);
    Decision d;
    FinishSearch(&search, &d);
    ASSERT_GE(d.word, 0);
    EXPECT_EQ(rows[i][1], context.lexicon.names[static_cast<size_t>(d.word)]);
    double score = 0.0;
    ASSERT_TRUE(ParseNumber(rows[i][2], &score));
    EXPECT_EQ(score, d.score) << "bit for bit";
  }
}

// ---- A working directory of our own: the golden one's models and lexicon ----

class RecogniserRun : public testing::Test {
 protected:
  void SetUp() override {
    CopyTree(kGolden + "/wd", dir_.Path());
    wd_ = fs::canonical(dir_.Path()).string();
    chirp_ = ReadFile(dir_.File("wav/chirp.raw"));
  }
  void List(const std::vector<std::string>& entries) const {
    std::string text;
    for (const std::string& e : entries) text += e + "\r\n";
    WriteFile(dir_.File(TEST_LIST_FILE), text);
  }
  // The console after the start-up lines.
  std::string AfterStartUp(const std::string& out) const {
    const std::string startUp = wd_ + "/HMM_model \nModel[total=  2] Loading OK...\n[0] tone 1\n[1] sweep 1\n";
    EXPECT_EQ(out.substr(0, startUp.size()), startUp);
    return out.substr(std::min(startUp.size(), out.size()));
  }

  TempDir dir_;
  std::string wd_;
  std::string chirp_;  // one second: 99 frames, recognised as "sweep"
};

const std::string CHIRP_LINE = "-> sweep  (18.1265 per frame, margin 2.6292, 99 frames)";
// Eleven chirps in a row, past the batch program's 10 s: the sweep model
// cannot go back to its start, so the tone fits them better.
const std::string LONG_LINE = "-> tone  (4.3236 per frame, margin 3.3145, 1099 frames)";

// Every entry with a reference is counted, as the scorer counts it: one whose
// reference word is not in the lexicon is wrong, whatever was recognised. A
// reference names its entry whatever its separators; a line that names none
// is named.
TEST_F(RecogniserRun, ReferencesCountEveryEntryThatHasOne) {
  for (const char* name : {"a", "b", "c", "d"}) WriteFile(dir_.File(std::string("wav/") + name + ".raw"), chirp_);
  List({"\\wav\\a.raw", "\\wav\\b.raw", "\\wav\\c.raw", "\\wav\\d.raw"});
  WriteFile(dir_.File("refs.txt"), "\\wav\\a.raw sweep\r\nwav/b.raw bob\n\n  /wav\\d.raw\ttone\n\\wav\\x.raw sweep\n");
  SplitRun run = Recognise({"--ref", "refs.txt", "--results", "r.tsv"}, wd_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "hmm_recognise: warning: reference file refs.txt line 5: \\wav\\x.raw names no entry of the test list\n");
  EXPECT_EQ(AfterStartUp(run.out),
            "[  0] \\wav\\a.raw " + CHIRP_LINE + "  reference sweep: correct\n"
            "[  1] \\wav\\b.raw " + CHIRP_LINE + "  reference bob: WRONG\n"
            "      reference word bob of \\wav\\b.raw is not in the lexicon: counted as wrong\n"
            "[  2] \\wav\\c.raw " + CHIRP_LINE + "\n"
            "      no reference for \\wav\\c.raw: not counted\n"
            "[  3] \\wav\\d.raw " + CHIRP_LINE + "  reference tone: WRONG\n"
            "Recordings: 4, with a word: 4, no word can finish: 0, not used: 0\n"
            "Confusions (reference -> recognised, count):\n"
            "  tone -> sweep  1\n"
            "  bob -> sweep  1\n"
            "Recognised 1 of 3 correctly (33.3%)\n"
            "--- Overall ---\n"
            "SENT: %Correct=33.33 [H=1, S=2, N=3]\n"
            "WORD: %Corr=33.33, Acc=33.33 [H=1, D=0, S=2, I=0, N=3]\n");
  auto rows = ReadTable(dir_.File("r.tsv"));
  ASSERT_EQ(rows.size(), 5u);
  // reference, correct, the reference word's score per frame and rank.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"entry", "word", "score", "margin", "reference", "correct", "reference_score",
                                               "reference_rank"}));
  EXPECT_EQ(rows[1][4] + "|" + rows[1][5] + "|" + rows[1][6] + "|" + rows[1][7], "sweep|1|" + rows[1][2] + "|1");
  EXPECT_EQ(rows[2][4] + "|" + rows[2][5] + "|" + rows[2][6] + "|" + rows[2][7], "bob|0||");
  EXPECT_EQ(rows[3][4] + "|" + rows[3][5] + "|" + rows[3][6] + "|" + rows[3][7], "|||");
  double score = 0.0, margin = 0.0, reference = 0.0;
  ASSERT_TRUE(ParseNumber(rows[4][2], &score) && ParseNumber(rows[4][3], &margin) && ParseNumber(rows[4][6], &reference));
  EXPECT_EQ(rows[4][4] + "|" + rows[4][5] + "|" + rows[4][7], "tone|0|2");
  EXPECT_EQ(Printed("%.4f", score - reference), Printed("%.4f", margin)) << "the runner-up is the reference";
}

TEST_F(RecogniserRun, NBestListsTheWordsBestFirst) {
  List({"\\wav\\chirp.raw"});
  SplitRun run = Recognise({"--nbest", "5"}, wd_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(AfterStartUp(run.out), "[  0] \\wav\\chirp.raw " + CHIRP_LINE + "\n"
                                   "       1. sweep               18.1265 per frame\n"
                                   "       2. tone                15.4973 per frame\n"
                                   "Recordings: 1, with a word: 1, no word can finish: 0, not used: 0\n");
}

TEST_F(RecogniserRun, VariantsOfOneWordAreOneWord) {
  // "sweep" spelled twice: the runner-up is the other word, not the variant.
  WriteFile(dir_.File(LEXICON_FILE), "sweep 1 1\nsweep 2 1 1\ntone 1 0\n");
  List({"\\wav\\chirp.raw"});
  SplitRun run = Recognise({"--nbest", "3"}, wd_);
  EXPECT_EQ(run.status, 0);
  const std::string out = run.out.substr(run.out.find("[  0] "));
  EXPECT_EQ(out.substr(0, out.find('\n')), "[  0] \\wav\\chirp.raw " + CHIRP_LINE);
  EXPECT_NE(out.find("\n       2. tone "), std::string::npos) << out;
  EXPECT_EQ(out.find("\n       3."), std::string::npos) << out;
}

TEST_F(RecogniserRun, ARecordingNoWordCanFinishGetsNoWord) {
  WriteFile(dir_.File("wav/short.raw"), chirp_.substr(0, 100));  // 50 samples: no frame
  WriteFile(dir_.File(LEXICON_FILE), "tone 1 0\nsweep 1 1\nempty 0\nlost 1 7\n");
  List({"\\wav\\short.raw", "\\wav\\chirp.raw"});
  WriteFile(dir_.File("refs.txt"), "\\wav\\short.raw tone\n\\wav\\chirp.raw sweep\n");
  SplitRun run = Recognise({"--ref", "refs.txt", "--results", "r.tsv", "--mlf", "r.mlf"}, wd_);
  EXPECT_EQ(run.status, 0) << "every recording was read";
  const std::string out = run.out.substr(run.out.find("[  0] \\"));
  EXPECT_EQ(out, "[  0] \\wav\\short.raw -> no word can finish (no frames)  reference tone: WRONG\n"
                 "[  1] \\wav\\chirp.raw " + CHIRP_LINE + "  reference sweep: correct\n"
                 "Recordings: 2, with a word: 1, no word can finish: 1, not used: 0\n"
                 "Confusions (reference -> recognised, count):\n"
                 "  tone -> (no word)  1\n"
                 "Recognised 1 of 2 correctly (50.0%)\n"
                 "--- Overall ---\n"
                 "SENT: %Correct=50.00 [H=1, S=1, N=2]\n"
                 "WORD: %Corr=50.00, Acc=50.00 [H=1, D=1, S=0, I=0, N=2]\n");
  EXPECT_NE(run.out.find("CheckLexiconModels: word [3] lost position 0 names model 7, not loaded\n"), std::string::npos);
  auto rows = ReadTable(dir_.File("r.tsv"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"\\wav\\short.raw", "", "", "", "tone", "0", "", ""}));
  EXPECT_EQ(ReadFile(dir_.File("r.mlf")), "#!MLF!#\n\"*/wav/short.rec\"\n.\n\"*/wav/chirp.rec\"\nsweep\n.\n");
}

// ---- Recording formats ----

// A canonical 44-byte RIFF/WAVE header and the sample bytes.
std::string WaveFile(const std::string& data, int rate, int channels, int bits, int formatTag = 1) {
  auto le = [](uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  const int block = channels * bits / 8;
  return "RIFF" + le(static_cast<uint32_t>(36 + data.size()), 4) + "WAVEfmt " + le(16, 4) + le(formatTag, 2) + le(channels, 2) +
         le(rate, 4) + le(rate * block, 4) + le(block, 2) + le(bits, 2) + "data" + le(static_cast<uint32_t>(data.size()), 4) + data;
}

// A sound file of the given interleaved 16-bit samples, written through libsndfile.
void WriteSound(const std::string& path, int format, int rate, int channels, const std::vector<int16_t>& samples) {
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sound, nullptr) << path << ": " << sf_strerror(nullptr);
  // Whole 16-bit values, not scaled: the file holds exactly these samples.
  sf_command(sound, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
  ASSERT_EQ(sf_write_short(sound, samples.data(), static_cast<sf_count_t>(samples.size())), static_cast<sf_count_t>(samples.size()));
  sf_close(sound);
}

std::vector<int16_t> SamplesOf(const std::string& raw) {
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

// A FLAC file of the given 16-bit samples, written through libsndfile.
void WriteFlac(const std::string& path, const std::string& raw, int rate, int subtype) {
  WriteSound(path, SF_FORMAT_FLAC | subtype, rate, 1, SamplesOf(raw));
}

TEST_F(RecogniserRun, WaveAndFlacAreReadByTheirHeaderOthersAsTheBatchReadsThem) {
  WriteFile(dir_.File("wav/chirp.wav"), WaveFile(chirp_, 16000, 1, 16));
  WriteFlac(dir_.File("wav/chirp.flac"), chirp_, 16000, SF_FORMAT_PCM_16);
  // A headerless file whose name says WAVE is still headerless samples.
  WriteFile(dir_.File("wav/raw.wav"), chirp_);
  WriteFile(dir_.File("wav/cd.wav"), WaveFile(chirp_, 44100, 1, 16));
  WriteFile(dir_.File("wav/stereo.wav"), WaveFile(chirp_, 16000, 2, 16));
  WriteFile(dir_.File("wav/deep.wav"), WaveFile(chirp_.substr(0, 30000), 16000, 1, 24));
  WriteFile(dir_.File("wav/float.wav"), WaveFile(chirp_, 16000, 1, 32, 3));
  WriteFlac(dir_.File("wav/phone.flac"), chirp_, 8000, SF_FORMAT_PCM_16);
  WriteFlac(dir_.File("wav/deep.flac"), chirp_, 16000, SF_FORMAT_PCM_24);
  // Past the batch program's 10 s: read whole.
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += chirp_;
  WriteFile(dir_.File("wav/long.wav"), WaveFile(eleven, 16000, 1, 16));
  WriteFile(dir_.File("wav/long.raw"), eleven);
  WriteFile(dir_.File("wav/broken.wav"), std::string("RIFF\x10\0\0\0WAVEjunk", 16));
  List({"\\wav\\chirp.raw", "\\wav\\chirp.wav", "\\wav\\chirp.flac", "\\wav\\raw.wav", "\\wav\\cd.wav", "\\wav\\stereo.wav",
        "\\wav\\deep.wav", "\\wav\\float.wav", "\\wav\\phone.flac", "\\wav\\deep.flac", "\\wav\\long.wav", "\\wav\\long.raw",
        "\\wav\\broken.wav", "\\wav\\missing.raw", "\\wav\\chirp.raw"});
  SplitRun run = Recognise({"--results", "r.tsv"}, wd_);
  EXPECT_EQ(run.status, 1) << "some entries could not be used";
  const std::string p = wd_ + "/wav/";
  const std::string only = ": only 16000 Hz, mono, 16-bit recordings are used (--convert converts it)";
  const std::vector<std::string> expected = {
      "hmm_recognise: " + p + "cd.wav: RIFF/WAVE, 44100 Hz, 1 channel, 16-bit" + only,
      "hmm_recognise: " + p + "stereo.wav: RIFF/WAVE, 16000 Hz, 2 channels, 16-bit" + only,
      "hmm_recognise: " + p + "deep.wav: RIFF/WAVE, 16000 Hz, 1 channel, 24-bit" + only,
      "hmm_recognise: " + p + "float.wav: RIFF/WAVE, 16000 Hz, 1 channel, 32-bit float" + only,
      "hmm_recognise: " + p + "phone.flac: FLAC, 8000 Hz, 1 channel, 16-bit" + only,
      "hmm_recognise: " + p + "deep.flac: FLAC, 16000 Hz, 1 channel, 24-bit" + only,
      "hmm_recognise: " + p + "broken.wav: not a readable RIFF/WAVE file (",  // libsndfile's reason follows
      "hmm_recognise: " + p + "missing.raw: does not exist",
  };
  std::vector<std::string> messages = Lines(run.err);
  ASSERT_EQ(messages.size(), expected.size()) << run.err;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].back() == '(') {
      EXPECT_EQ(messages[i].rfind(expected[i], 0), 0u) << messages[i];
      EXPECT_EQ(messages[i].back(), ')') << messages[i];
    } else {
      EXPECT_EQ(messages[i], expected[i]);
    }
  }
  EXPECT_EQ(AfterStartUp(run.out),
            "[  0] \\wav\\chirp.raw " + CHIRP_LINE + "\n"
            "[  1] \\wav\\chirp.wav " + CHIRP_LINE + "\n"
            "[  2] \\wav\\chirp.flac " + CHIRP_LINE + "\n"
            "[  3] \\wav\\raw.wav " + CHIRP_LINE + "\n"
            "[  4] \\wav\\cd.wav -> not used\n"
            "[  5] \\wav\\stereo.wav -> not used\n"
            "[  6] \\wav\\deep.wav -> not used\n"
            "[  7] \\wav\\float.wav -> not used\n"
            "[  8] \\wav\\phone.flac -> not used\n"
            "[  9] \\wav\\deep.flac -> not used\n"
            "[ 10] \\wav\\long.wav " + LONG_LINE + "\n"
            "[ 11] \\wav\\long.raw " + LONG_LINE + "\n"
            "[ 12] \\wav\\broken.wav -> not used\n"
            "[ 13] \\wav\\missing.raw -> not used\n"
            "[ 14] \\wav\\chirp.raw " + CHIRP_LINE + "\n"
            "Recordings: 15, with a word: 7, no word can finish: 0, not used: 8\n");
  // The same samples give the same score to the last bit, whatever the file.
  auto rows = ReadTable(dir_.File("r.tsv"));
  ASSERT_EQ(rows.size(), 16u);
  for (int i : {2, 3, 4, 15}) EXPECT_EQ(rows[i][2], rows[1][2]) << rows[i][0];
  EXPECT_EQ(rows[11][2], rows[12][2]) << "the same long samples in either file";
  EXPECT_EQ(rows[5], (std::vector<std::string>{"\\wav\\cd.wav", "", "", "", "", "", "", ""}));
}

// The containers libsndfile writes the chirp in: lossless ones give its
// score to the bit, lossy ones its word.
const struct {
  const char* name;
  int format;
  bool lossless;
} CONTAINERS[] = {
    {"chirp.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
    {"chirp-ex.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, true},
    {"chirp-be.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, true},
    {"chirp.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, true},
    {"chirp.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, true},
    {"chirp.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
    {"chirp.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, true},
    {"chirp.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, true},
    {"chirp-alac.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, true},
    {"chirp.sph", SF_FORMAT_NIST | SF_FORMAT_PCM_16, true},
    {"chirp.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
    {"chirp.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, true},
    {"chirp.sf", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, true},
    {"chirp.paf", SF_FORMAT_PAF | SF_FORMAT_PCM_16, true},
    {"chirp.iff", SF_FORMAT_SVX | SF_FORMAT_PCM_16, true},
    {"chirp.avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16, true},
    {"chirp.mat", SF_FORMAT_MAT5 | SF_FORMAT_PCM_16, true},
    {"chirp.pvf", SF_FORMAT_PVF | SF_FORMAT_PCM_16, true},
    {"chirp.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
    {"chirp.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false},
    {"chirp.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
};

TEST_F(RecogniserRun, EveryContainerGivesTheWordOfItsWaveTwin) {
  std::vector<std::string> entries;
  for (const auto& c : CONTAINERS) {
    WriteSound(dir_.File(std::string("wav/") + c.name), c.format, 16000, 1, SamplesOf(chirp_));
    entries.push_back(std::string("\\wav\\") + c.name);
  }
  List(entries);
  SplitRun run = Recognise({"--results", "r.tsv"}, wd_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(AfterStartUp(run.out));
  ASSERT_EQ(lines.size(), entries.size() + 1);
  auto rows = ReadTable(dir_.File("r.tsv"));
  ASSERT_EQ(rows.size(), entries.size() + 1);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i]);
    char index[32];
    std::snprintf(index, sizeof index, "[%3zu] ", i);
    EXPECT_EQ(rows[i + 1][1], "sweep");
    if (CONTAINERS[i].lossless) {
      EXPECT_EQ(lines[i], index + entries[i] + " " + CHIRP_LINE);
      EXPECT_EQ(rows[i + 1][2] + " " + rows[i + 1][3], rows[1][2] + " " + rows[1][3]) << "the WAV twin's score and margin";
    } else {
      EXPECT_EQ(lines[i].rfind(index + entries[i] + " -> sweep  (", 0), 0u) << lines[i];
    }
  }
}

std::vector<int16_t> AtRate(const std::vector<int16_t>& samples, int rate) {
  const std::vector<float> in(samples.begin(), samples.end());
  std::vector<float> out;
  std::string problem;
  EXPECT_TRUE(ResampleSamples(in, 16000, rate, &out, &problem)) << problem;
  std::vector<int16_t> rounded;
  RoundToSamples(out, &rounded);
  return rounded;
}

TEST_F(RecogniserRun, ConvertConvertsOtherRatesChannelsAndSampleFormatsAndSaysSo) {
  const std::vector<int16_t> chirp = SamplesOf(chirp_);
  std::vector<int16_t> stereo;
  for (int16_t s : chirp) stereo.insert(stereo.end(), {s, s});
  WriteSound(dir_.File("wav/phone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, AtRate(chirp, 8000));
  WriteSound(dir_.File("wav/cd.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, AtRate(chirp, 44100));
  WriteSound(dir_.File("wav/stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, stereo);
  WriteSound(dir_.File("wav/deep.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 16000, 1, chirp);
  WriteFile(dir_.File("wav/float.wav"), "");
  {
    // Floats on the scale -1 .. 1.
    SF_INFO info = {};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sound = sf_open(dir_.File("wav/float.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(sound, nullptr);
    std::vector<double> scaled(chirp.begin(), chirp.end());
    for (double& v : scaled) v /= 32768.0;
    ASSERT_EQ(sf_write_double(sound, scaled.data(), static_cast<sf_count_t>(scaled.size())), static_cast<sf_count_t>(scaled.size()));
    sf_close(sound);
  }
  WriteSound(dir_.File("wav/cd-stereo.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2, [&] {
    std::vector<int16_t> both;
    for (int16_t s : AtRate(chirp, 44100)) both.insert(both.end(), {s, s});
    return both;
  }());
  List({"\\wav\\chirp.raw", "\\wav\\phone.wav", "\\wav\\cd.wav", "\\wav\\stereo.wav", "\\wav\\deep.wav", "\\wav\\float.wav",
        "\\wav\\cd-stereo.flac"});
  WriteFile(dir_.File("refs.txt"), "\\wav\\stereo.wav sweep\n\\wav\\chirp.raw sweep\n");

  // Without --convert every one but the headerless recording is refused, as before.
  SplitRun refused = Recognise({}, wd_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(Lines(refused.err).size(), 6u) << refused.err;
  EXPECT_NE(refused.err.find("phone.wav: RIFF/WAVE, 8000 Hz, 1 channel, 16-bit: only 16000 Hz, mono, 16-bit recordings are used "
                            "(--convert converts it)\n"),
            std::string::npos) << refused.err;

  SplitRun run = Recognise({"--convert", "--ref", "refs.txt", "--results", "r.tsv"}, wd_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(AfterStartUp(run.out));
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], "[  0] \\wav\\chirp.raw " + CHIRP_LINE + "  reference sweep: correct") << "no conversion, nothing said";
  EXPECT_EQ(lines[1].rfind("[  1] \\wav\\phone.wav -> sweep  (", 0), 0u) << lines[1];
  EXPECT_EQ(lines[1].substr(lines[1].find(" frames)") + 8), "  converted from 8000 Hz, 1 channel, 16-bit");
  EXPECT_EQ(lines[3].rfind("[  2] \\wav\\cd.wav -> sweep  (", 0), 0u) << lines[3];
  EXPECT_EQ(lines[3].substr(lines[3].find(" frames)") + 8), "  converted from 44100 Hz, 1 channel, 16-bit");
  EXPECT_EQ(lines[5], "[  3] \\wav\\stereo.wav " + CHIRP_LINE + "  converted from 16000 Hz, 2 channels, 16-bit" +
                          "  reference sweep: correct");
  EXPECT_EQ(lines[6], "[  4] \\wav\\deep.wav " + CHIRP_LINE + "  converted from 16000 Hz, 1 channel, 24-bit");
  EXPECT_EQ(lines[8], "[  5] \\wav\\float.wav " + CHIRP_LINE + "  converted from 16000 Hz, 1 channel, 32-bit float");
  EXPECT_EQ(lines[10].rfind("[  6] \\wav\\cd-stereo.flac -> sweep  (", 0), 0u) << lines[10];
  EXPECT_EQ(lines[10].substr(lines[10].find(" frames)") + 8), "  converted from 44100 Hz, 2 channels, 24-bit");
  // What is converted without loss scores as the recording does, to the bit.
  auto rows = ReadTable(dir_.File("r.tsv"));
  ASSERT_EQ(rows.size(), 8u);
  for (int i : {4, 5, 6}) EXPECT_EQ(rows[i][2] + " " + rows[i][3], rows[1][2] + " " + rows[1][3]) << rows[i][0];
}

TEST_F(RecogniserRun, RecordingsPastTenSecondsAreReadWholeAndClippingIsSaid) {
  // 25 chirps in a row, headerless: the batch program's buffer holds 10 s.
  const std::vector<int16_t> chirp = SamplesOf(chirp_);
  std::vector<int16_t> samples;
  for (int i = 0; i < 25; ++i) samples.insert(samples.end(), chirp.begin(), chirp.end());
  ASSERT_GT(samples.size(), static_cast<size_t>(MAX_SAMPLES));
  WriteFile(dir_.File("wav/long.raw"),
            std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t)));
  FeatureBuffers buffers;
  const int frames = ExtractFeaturesInto(samples.data(), samples.size(), buffers, 1);
  // A float recording with two samples past full scale, one each way.
  {
    SF_INFO info = {};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sound = sf_open(dir_.File("wav/loud.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(sound, nullptr);
    std::vector<double> scaled(chirp.begin(), chirp.end());
    for (double& v : scaled) v /= 32768.0;
    scaled[100] = 1.5;
    scaled[200] = -2.0;
    ASSERT_EQ(sf_write_double(sound, scaled.data(), static_cast<sf_count_t>(scaled.size())), static_cast<sf_count_t>(scaled.size()));
    sf_close(sound);
  }
  List({"\\wav\\long.raw", "\\wav\\loud.wav"});
  SplitRun run = Recognise({"--convert"}, wd_);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(AfterStartUp(run.out));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" " + std::to_string(frames) + " frames)"), std::string::npos) << lines[0];
  EXPECT_GT(frames, 2000);
  EXPECT_EQ(lines[1].substr(lines[1].find(" frames)") + 8),
            "  converted from 16000 Hz, 1 channel, 32-bit float, 2 samples clipped to 16 bits");
}

TEST_F(RecogniserRun, AFlacStreamWithoutACountIsReadAndFilesCutShortAreRefusedAlike) {
  WriteFlac(dir_.File("wav/chirp.flac"), chirp_, 16000, SF_FORMAT_PCM_16);
  // Encoded through a pipe, a FLAC stream's STREAMINFO says 0 samples: the
  // low 36 bits of its bytes 10 to 17.
  std::string piped = ReadFile(dir_.File("wav/chirp.flac"));
  piped[21] = static_cast<char>(piped[21] & 0xf0);
  for (int i = 22; i < 26; ++i) piped[i] = 0;
  WriteFile(dir_.File("wav/piped.flac"), piped);
  WriteFile(dir_.File("wav/empty.flac"), piped.substr(0, 42));  // the stream's header, no frames
  const std::string flac = ReadFile(dir_.File("wav/chirp.flac"));
  WriteFile(dir_.File("wav/cut.flac"), flac.substr(0, flac.size() / 2));
  const std::string wave = WaveFile(chirp_, 16000, 1, 16);
  WriteFile(dir_.File("wav/cut.wav"), wave.substr(0, 44 + 2 * 9978));
  List({"\\wav\\piped.flac", "\\wav\\empty.flac", "\\wav\\cut.wav", "\\wav\\cut.flac"});
  SplitRun run = Recognise({}, wd_);
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> messages = Lines(run.err);
  ASSERT_EQ(messages.size(), 2u) << run.err;
  EXPECT_EQ(messages[0], "hmm_recognise: " + wd_ + "/wav/cut.wav: cut short: 9978 of the 16000 samples its header declares");
  EXPECT_EQ(messages[1].rfind("hmm_recognise: " + wd_ + "/wav/cut.flac: cut short: ", 0), 0u) << messages[1];
  EXPECT_NE(messages[1].find(" of the 16000 samples its header declares"), std::string::npos) << messages[1];
  EXPECT_EQ(AfterStartUp(run.out), "[  0] \\wav\\piped.flac " + CHIRP_LINE + "\n"
                                   "[  1] \\wav\\empty.flac -> no word can finish (no frames)\n"
                                   "[  2] \\wav\\cut.wav -> not used\n"
                                   "[  3] \\wav\\cut.flac -> not used\n"
                                   "Recordings: 4, with a word: 1, no word can finish: 1, not used: 2\n");
}

// The rows of a result or path table without their first column, the entry.
std::vector<std::vector<std::string>> WithoutEntries(std::vector<std::vector<std::string>> rows) {
  for (auto& row : rows) row.erase(row.begin());
  return rows;
}

TEST(RecogniserParameterFiles, HmmDumpsFilesDecideAsTheirRecordingsToTheByte) {
  TempDir wd, out;
  CopyTree(kDemo, wd.Path());
  fs::create_directory(wd.File("mfc"));
  ASSERT_EQ(RunProgram(HMM_DUMP_EXE, {wd.File("mfc")}, wd.Path()).status, 0);
  SplitRun recordings = Recognise({"--results", out.File("raw.tsv"), "--align", out.File("raw-align.tsv")}, wd.Path());
  ASSERT_EQ(recordings.status, 0);
  // The same list, each entry its parameter file.
  std::string list;
  for (const std::string& e : DemoEntries()) list += "\\mfc" + e + ".mfc\r\n";
  WriteFile(wd.File(TEST_LIST_FILE), list);
  SplitRun parameters = Recognise({"--results", out.File("mfc.tsv"), "--align", out.File("mfc-align.tsv")}, wd.Path());
  ASSERT_EQ(parameters.status, 0) << parameters.err;
  EXPECT_EQ(parameters.err, "");
  const auto raw = ReadTable(out.File("raw.tsv"));
  ASSERT_EQ(raw.size(), 41u);
  EXPECT_EQ(WithoutEntries(ReadTable(out.File("mfc.tsv"))), WithoutEntries(raw));
  EXPECT_EQ(WithoutEntries(ReadTable(out.File("mfc-align.tsv"))), WithoutEntries(ReadTable(out.File("raw-align.tsv"))));
}

TEST_F(RecogniserRun, ParameterFilesThatAreNotOursAreRefusedSayingWhatTheyAre) {
  TempDir out;
  ASSERT_EQ(RunProgram(HMM_DUMP_EXE, {out.Path()}, wd_).status, 0);
  const std::string mfc = ReadFile(out.File("wav/chirp.raw.mfc"));
  WriteFile(dir_.File("wav/chirp.fea"), mfc);  // known by its header
  std::string fbank = mfc;
  fbank[11] = 0x07;
  WriteFile(dir_.File("wav/fbank.mfc"), fbank);
  WriteFile(dir_.File("wav/cut.mfc"), mfc.substr(0, mfc.size() - 156));
  WriteFile(dir_.File("wav/samples.mfc"), chirp_);  // a recording by another name is not read as samples
  List({"\\wav\\chirp.fea", "\\wav\\fbank.mfc", "\\wav\\cut.mfc", "\\wav\\samples.mfc", "\\wav\\missing.mfc"});
  SplitRun run = Recognise({}, wd_);
  EXPECT_EQ(run.status, 1);
  const std::string p = "hmm_recognise: " + wd_ + "/wav/";
  EXPECT_EQ(run.err,
            p + "fbank.mfc: parameter file: kind FBANK_D_A_0 (0x2307), not MFCC_D_A_0: only cepstra with c0, deltas and "
                "accelerations (with or without _Z) are read\n" +
            p + "cut.mfc: parameter file: header says 99 rows of 156 bytes, the file holds 15288 bytes after it\n" +
            p + "samples.mfc: parameter file: kind WAVEFORM_Z (0x0800), not MFCC_D_A_0: only cepstra with c0, deltas and "
                "accelerations (with or without _Z) are read\n" +
            p + "missing.mfc: does not exist\n");
  EXPECT_EQ(AfterStartUp(run.out), "[  0] \\wav\\chirp.fea " + CHIRP_LINE + "\n"
                                   "[  1] \\wav\\fbank.mfc -> not used\n"
                                   "[  2] \\wav\\cut.mfc -> not used\n"
                                   "[  3] \\wav\\samples.mfc -> not used\n"
                                   "[  4] \\wav\\missing.mfc -> not used\n"
                                   "Recordings: 5, with a word: 1, no word can finish: 0, not used: 4\n");
}

TEST_F(RecogniserRun, TheBatchStillReadsEveryEntryRaw) {
  WriteFile(dir_.File("wav/chirp.wav"), WaveFile(chirp_, 16000, 1, 16));
  List({"\\wav\\chirp.wav"});
  CommandResult batch = RunProgram(HMM_BATCH_EXE, {}, wd_);
  EXPECT_EQ(batch.status, 0);
  // 44 header bytes more: 16022 samples, still 99 frames, read as samples.
  EXPECT_NE(batch.output.find("[  0] \\wav\\chirp.wav\nTotal Frame Num (Total feature vector Num)=99\n"), std::string::npos);
  EXPECT_EQ(batch.output.substr(batch.output.size() - 21), "Currect Word No=0(/1)");
}

// ---- The plot of a recording with the recogniser's path ----

TEST_F(RecogniserRun, PlotDrawsThePathOfTheRightRecording) {
  // Two recordings of one name in two folders, of 99 and 49 frames.
  WriteFile(dir_.File("a/chirp.raw"), chirp_);
  WriteFile(dir_.File("b/chirp.raw"), chirp_.substr(0, chirp_.size() / 2));
  List({"\\a\\chirp.raw", "\\b\\chirp.raw"});
  TempDir out;
  ASSERT_EQ(RunProgram(HMM_DUMP_EXE, {out.Path()}, wd_).status, 0);
  ASSERT_EQ(Recognise({"--align", out.File("align.tsv")}, wd_).status, 0);
  const std::string script = std::string(HMM_DEMO_DIR) + "/../tools/plot_recording.py";
  for (const char* folder : {"a", "b"}) {
    const std::string mfc = out.File(std::string(folder) + "/chirp.raw.mfc");
    CommandResult plot = RunProgram("/usr/bin/python3", {script, mfc, "--wd", wd_, "--align", out.File("align.tsv"),
                                                         "-o", out.File(std::string(folder) + ".png")},
                                    wd_, "", /*keepStderr=*/true);
    EXPECT_EQ(plot.status, 0) << plot.output;
    EXPECT_EQ(plot.output.rfind(out.File(std::string(folder) + ".png") + " written; best words: ", 0), 0u) << plot.output;
    ASSERT_TRUE(fs::exists(out.File(std::string(folder) + ".png")));
    EXPECT_EQ(ReadFile(out.File(std::string(folder) + ".png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
  // A path file without the recording is refused by name.
  WriteFile(out.File("other.tsv"), "entry\tframe\tword\tposition\tmodel\tname\tslot\n\\c\\chirp.raw\t0\tsweep\t0\t1\tsweep\t1\n");
  CommandResult refused = RunProgram("/usr/bin/python3", {script, out.File("a/chirp.raw.mfc"), "--wd", wd_, "--align",
                                                          out.File("other.tsv"), "-o", out.File("c.png")},
                                     wd_, "", /*keepStderr=*/true);
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find("holds no path for"), std::string::npos) << refused.output;
}

// The plot scripts end with a message, never a traceback: a recording of no
// frames, a file that is not there, a bad --top; the alignment's entry is the
// one whose inspection file the .mfc is, not one whose name ends the same.
TEST_F(RecogniserRun, PlotScriptsRefuseWhatTheyCannotDrawByName) {
  List({"\\wav\\chirp.raw"});
  TempDir out;
  ASSERT_EQ(RunProgram(HMM_DUMP_EXE, {out.Path()}, wd_).status, 0);
  const std::string tools = std::string(HMM_SOURCE_DIR) + "/tools/";
  const std::string mfc = out.File("wav/chirp.raw.mfc");
  WriteFile(out.File("suffix.tsv"), "entry\tframe\tword\tposition\tmodel\tname\tslot\n\\chirp.raw\t0\tsweep\t0\t1\tsweep\t1\n");
  WriteFile(out.File("none.mfc"), std::string("\0\0\0\0\0\x01\x86\xa0\0\x9c\x23\x06", 12));
  WriteFile(out.File("none.npy"), "");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;  // the start of the last line
  } cases[] = {
      {{mfc, "--wd", wd_, "--align", out.File("suffix.tsv")}, 1, out.File("suffix.tsv") + " holds no path for " + mfc},
      {{out.File("none.mfc"), "--wd", wd_}, 1, out.File("none.mfc") + ": holds no frames: nothing to draw"},
      {{out.File("missing.mfc"), "--wd", wd_}, 1, "plot_recording.py: [Errno 2] No such file or directory"},
      {{mfc, "--wd", wd_ + "/nowhere"}, 1, "plot_recording.py: [Errno 2] No such file or directory"},
      {{mfc, "--wd", wd_, "--top", "-1"}, 2, "plot_recording.py: error: argument --top: expected a whole number of at least 1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {tools + "plot_recording.py"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandResult plot = RunProgram("/usr/bin/python3", args, wd_, "", /*keepStderr=*/true);
    SCOPED_TRACE(plot.output);
    EXPECT_EQ(plot.status, c.status);
    EXPECT_EQ(plot.output.find("Traceback"), std::string::npos);
    std::vector<std::string> lines = Lines(plot.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(c.message, 0), 0u);
  }
  CommandResult demo = RunProgram("/bin/bash", {tools + "plot_demo.sh", "nosuch.raw"}, wd_, "", /*keepStderr=*/true);
  EXPECT_EQ(demo.status, 2);
  EXPECT_EQ(demo.output, "plot_demo.sh: nosuch.raw is not a recording of demo/wav (for example anna_1.raw)\n");
}

TEST_F(RecogniserRun, PlotOfTheResultsIsTheConfusionMatrix) {
  for (const char* name : {"a", "b", "c"}) WriteFile(dir_.File(std::string("wav/") + name + ".raw"), chirp_);
  WriteFile(dir_.File("wav/short.raw"), chirp_.substr(0, 100));
  List({"\\wav\\a.raw", "\\wav\\b.raw", "\\wav\\c.raw", "\\wav\\short.raw"});
  WriteFile(dir_.File("refs.txt"), "\\wav\\a.raw sweep\n\\wav\\b.raw tone\n\\wav\\short.raw tone\n");
  ASSERT_EQ(Recognise({"--ref", "refs.txt", "--results", "r.tsv"}, wd_).status, 0);
  const std::string script = std::string(HMM_SOURCE_DIR) + "/tools/plot_results.py";
  CommandResult plot = RunProgram("/usr/bin/python3", {script, "r.tsv"}, wd_, "", /*keepStderr=*/true);
  EXPECT_EQ(plot.status, 0) << plot.output;
  EXPECT_EQ(plot.output, "r.png written: recognised 1 of 3 correctly (33.3%)\n");
  EXPECT_EQ(ReadFile(dir_.File("r.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
  // A new picture gets the permissions of any new file, as the table did.
  EXPECT_EQ(fs::status(dir_.File("r.png")).permissions(), fs::status(dir_.File("r.tsv")).permissions());
  // A table without references has nothing to draw; the table is never replaced.
  ASSERT_EQ(Recognise({"--results", "plain.tsv"}, wd_).status, 0);
  CommandResult none = RunProgram("/usr/bin/python3", {script, "plain.tsv"}, wd_, "", /*keepStderr=*/true);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.output, "plain.tsv: no entry has a reference word (run hmm_recognise with --ref): no confusion to draw\n");
  CommandResult itself = RunProgram("/usr/bin/python3", {script, "r.tsv", "-o", "r.tsv"}, wd_, "", /*keepStderr=*/true);
  EXPECT_EQ(itself.status, 1);
  EXPECT_EQ(itself.output, "plot_results.py: the picture r.tsv would replace the table it is drawn from\n");
}

// ---- Command line and input files ----

// Each bad command line gets its one line (and never the usage) before
// anything is read.
TEST_F(RecogniserRun, BadCommandLineGetsOneLineOnStandardErrorAndStatusTwo) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--frobnicate"}, "unknown option \"--frobnicate\""},
      {{"--frobnicate=3"}, "unknown option \"--frobnicate\""},
      {{"-x"}, "unknown option \"-x\""},
      {{"extra"}, "unexpected argument \"extra\""},
      {{"--", "--live"}, "unexpected argument \"--live\""},
      {{"--ref"}, "--ref needs a value"},
      {{"--results"}, "--results needs a value"},
      {{"--mlf", ""}, "--mlf needs a file name"},
      {{"--mlf="}, "--mlf needs a file name"},
      {{"--model-dir", ""}, "--model-dir needs a folder name"},
      {{"--convert=yes"}, "--convert takes no value"},
      {{"--quiet", "-q"}, "--quiet is given twice"},
      {{"--ref", "a.txt", "--ref=b.txt"}, "--ref is given twice"},
      {{"--nbest"}, "--nbest needs a value"},
      {{"--nbest", "0"}, "--nbest needs a whole number of at least 1, not \"0\""},
      {{"--nbest", "-2"}, "--nbest needs a whole number of at least 1, not \"-2\""},
      {{"--nbest=3x"}, "--nbest needs a whole number of at least 1, not \"3x\""},
      {{"--nbest", " 3"}, "--nbest needs a whole number of at least 1, not \" 3\""},
      {{"--nbest", "99999999999"}, "--nbest needs a whole number of at least 1, not \"99999999999\""},
      {{"--beam", "0"}, "--beam needs a positive finite number, not \"0\""},
      {{"--beam", "-5"}, "--beam needs a positive finite number, not \"-5\""},
      {{"--beam=inf"}, "--beam needs a positive finite number, not \"inf\""},
      {{"--beam", "nan"}, "--beam needs a positive finite number, not \"nan\""},
      {{"--beam", "1e999"}, "--beam needs a positive finite number, not \"1e999\""},
      {{"--beam", "10,5"}, "--beam needs a positive finite number, not \"10,5\""},
      {{"--live", "--ref", "r.txt"}, "--live takes no --ref, --results, --mlf, --align, --trn or --ref-trn"},
      {{"--results", "r.tsv", "--live"}, "--live takes no --ref, --results, --mlf, --align, --trn or --ref-trn"},
      {{"--live", "--trn", "h.trn"}, "--live takes no --ref, --results, --mlf, --align, --trn or --ref-trn"},
      {{"--live", "--list", "l.txt"}, "--live takes no --list: it recognises what is said to the wave input device"},
      {{"--mlf-times"}, "--mlf-times needs --mlf"},
      {{"--ref-trn", "r.trn"}, "--ref-trn needs --ref"},
      {{"--trn", ""}, "--trn needs a file name"},
      {{"--lexicon", "a\\b.txt"}, "--lexicon a\\b.txt: a backslash in a path would be taken for a separator"},
  };
  for (const auto& c : cases) {
    SplitRun run = Recognise(c.args, wd_);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.out, "") << c.message;
    EXPECT_EQ(run.err, "hmm_recognise: " + c.message + " (see --help)\n");
  }
  // --help and --version answer whatever else the line holds.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--frobnicate", "--help"}, {"--nbest", "0", "-h"}}) {
    SplitRun help = Recognise(args, wd_);
    EXPECT_EQ(help.status, 0) << args[0];
    EXPECT_EQ(help.out, FormatUsage(RecogniserCommandLine()));
    EXPECT_EQ(help.err, "");
  }
  SplitRun version = Recognise({"--version"}, wd_);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "hmm_recognise " + std::string(ProjectVersion()) + "\n");
  EXPECT_EQ(version.err, "");
}

// A value after '=' or as the next argument is the same; --quiet leaves out
// the start-up lines and nothing else.
TEST_F(RecogniserRun, OptionValuesEitherWayAndQuiet) {
  List({"\\wav\\chirp.raw"});
  SplitRun spaced = Recognise({"--nbest", "2", "--results", "a.tsv"}, wd_);
  SplitRun joined = Recognise({"--nbest=2", "--results=b.tsv"}, wd_);
  ASSERT_EQ(spaced.status, 0) << spaced.err;
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(spaced.out, joined.out);
  EXPECT_EQ(ReadFile(dir_.File("a.tsv")), ReadFile(dir_.File("b.tsv")));
  SplitRun quiet = Recognise({"-q", "--nbest=2"}, wd_);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, AfterStartUp(spaced.out));
  EXPECT_EQ(Recognise({"--quiet", "--nbest", "2"}, wd_).out, quiet.out);
}

TEST_F(RecogniserRun, BadInputFilesAreReportedWithStatusOne) {
  List({"\\wav\\chirp.raw"});
  const struct {
    std::string refs;  // empty: no reference file at all
    std::string message;
  } cases[] = {
      {"", "reference file refs.txt does not exist"},
      {"\\wav\\chirp.raw\n", "reference file refs.txt line 1: expected \"entry word\", found \"\\wav\\chirp.raw\""},
      {"\n\\wav\\chirp.raw sweep tone\r\n", "reference file refs.txt line 2: expected \"entry word\", found \"\\wav\\chirp.raw sweep tone\""},
      {"\\wav\\chirp.raw sweep\n\\wav\\a.raw tone\n\\wav\\chirp.raw tone\n",
       "reference file refs.txt line 3: entry \\wav\\chirp.raw is already given on line 1"},
      {"\\wav\\a.raw tone\n" + std::string(1025, 'x'), "reference file refs.txt line 2 is longer than 1024 characters"},
      {std::string("\\wav\\chirp.raw sw\0eep\n", 22), "reference file refs.txt line 1 holds a NUL byte"},
  };
  for (const auto& c : cases) {
    fs::remove(dir_.File("refs.txt"));
    if (!c.refs.empty()) WriteFile(dir_.File("refs.txt"), c.refs);
    SplitRun run = Recognise({"--ref", "refs.txt"}, wd_);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.out, "") << "refused before the start-up";
    EXPECT_EQ(run.err, "hmm_recognise: " + c.message + "\n");
  }
  // An output's folder is made when there is none; one that cannot be made
  // (a file on the way) ends the run before anything is decided.
  SplitRun made = Recognise({"--results", dir_.File("new/folder/r.tsv")}, wd_);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(ReadTable(dir_.File("new/folder/r.tsv")).size(), 2u);
  WriteFile(dir_.File("afile"), "x");
  SplitRun unwritable = Recognise({"--results", dir_.File("afile/dir/r.tsv")}, wd_);
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err, "hmm_recognise: --results " + dir_.File("afile/dir/r.tsv") + " cannot be written: its folder " +
                                dir_.File("afile/dir") + " cannot be made: it, or a folder on the way, is a file, not a folder\n");
  EXPECT_EQ(unwritable.out.find("[  0]"), std::string::npos) << "nothing decided";
  EXPECT_EQ(ReadFile(dir_.File("afile")), "x");
  // The folder made for one output is removed again when another cannot be.
  SplitRun second = Recognise({"--results", dir_.File("made/deeper/r.tsv"), "--mlf", dir_.File("afile/w.mlf")}, wd_);
  EXPECT_EQ(second.status, 1);
  EXPECT_FALSE(fs::exists(dir_.File("made"))) << second.err;

  const std::string listPath = wd_ + "/" + TEST_LIST_FILE;
  const struct {
    std::string list, message;
  } lists[] = {
      {"\\wav\\a.raw " + std::string(ENTRY_NAME_LIMIT + 1, 'x'),
       "entry 1 (" + std::string(40, 'x') + "...) is longer than " + std::to_string(ENTRY_NAME_LIMIT) + " characters"},
      {"\\wav\\a.raw \\wav\\b" + std::string(1, '\0') + "c.raw", "entry 1 (\\wav\\b...) holds a NUL byte"},
  };
  for (const auto& c : lists) {
    SCOPED_TRACE(c.message);
    WriteFile(dir_.File(TEST_LIST_FILE), c.list);
    SplitRun run = Recognise({}, wd_);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "hmm_recognise: test list " + listPath + ": " + c.message + "\n");
  }

  fs::remove(dir_.File(TEST_LIST_FILE));
  SplitRun noList = Recognise({}, wd_);
  EXPECT_EQ(noList.status, 1);
  EXPECT_EQ(noList.err, "hmm_recognise: test list " + wd_ + "/" + TEST_LIST_FILE + " cannot be opened\n");
}

TEST(RecogniserFiles, ReferenceFilesReadBack) {
  TempDir dir;
  // A byte-order mark before the first line is no part of its entry.
  WriteFile(dir.File("r.txt"), "\xEF\xBB\xBF\\wav\\a.raw anna\r\n\r\n \t\\b\\c.wav\t\temma  \n/x/y.flac zoe");
  ReferenceFile refs;
  std::string problem;
  ASSERT_TRUE(ReadReferences(dir.File("r.txt"), &refs, &problem)) << problem;
  EXPECT_FALSE(refs.labelFile);
  std::map<std::string, std::string> words;
  for (const auto& [key, line] : refs.lines) words[key] = line.entry + " " + line.word + " " + std::to_string(line.line);
  EXPECT_EQ(words, (std::map<std::string, std::string>{
                       {"wav/a.raw", "\\wav\\a.raw anna 1"}, {"b/c.wav", "\\b\\c.wav emma 3"}, {"x/y.flac", "/x/y.flac zoe 4"}}));
  WriteFile(dir.File("empty.txt"), "");
  EXPECT_TRUE(ReadReferences(dir.File("empty.txt"), &refs, &problem));
  EXPECT_TRUE(refs.lines.empty());
}

// A master label file of words: times, scores and aux labels after the
// word, quoted labels, silence labels, alternatives after "///", blank lines
// and CR LF line ends; each block's pattern matched against the entries.
TEST(RecogniserFiles, LabelFilesReadAsReferences) {
  std::istringstream in(
      "#!MLF!#\r\n"
      "\"*/alice_1.lab\"\r\n0 1500000 sil -120.5\r\n1500000 9000000 alice -812.25 alice_aux -3\r\n"
      "9000000 9900000 sil\r\n.\r\n"
      "\n"
      "\"*/wav/bob_2.rec\"\n\"b\\157b\" 12.5\n.\n"
      "'*/x/silence.lab'\nsil\n.\n"
      "\"*/x/empty.lab\"\n.\n"
      "\"*/x/alt.lab\"\n7000 \"7\"\n///\nseven\n.\n"
      "\"*/x/tab.lab\"\n\"tab\\011in\"\n.\n");
  ReferenceFile file;
  std::string problem;
  ASSERT_TRUE(ReadReferencesFrom(in, "w.mlf", &file, &problem)) << problem;
  ASSERT_TRUE(file.labelFile);
  std::vector<std::string> read;
  for (const ReferenceLine& r : file.patterns) read.push_back(r.entry + "|" + r.word + "|" + std::to_string(r.line));
  EXPECT_EQ(read, (std::vector<std::string>{"*/alice_1.lab|alice|2", "*/wav/bob_2.rec|bob|8", "*/x/silence.lab||11",
                                            "*/x/empty.lab||14", "*/x/alt.lab|7|16", "*/x/tab.lab|tab\tin|21"}));
}

TEST(RecogniserFiles, LabelFilePatternsMatchTheirEntries) {
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
  } globs[] = {
      {"*/a", "wav/a", true},    {"*/a", "a", false},         {"*", "", true},         {"*", "any/thing", true},
      {"?", "a", true},          {"?", "", false},            {"a*b*c", "abc", true},  {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYcZ", false}, {"*/w?v/*_1", "d/wav/x_1", true}, {"**a", "a", true}, {"a", "ab", false},
  };
  for (const auto& g : globs) EXPECT_EQ(PatternMatches(g.pattern, g.text), g.matches) << g.pattern << " " << g.text;

  ReferenceFile file;
  file.labelFile = true;
  file.patterns = {
      {"*/alice_1.lab", "alice", 2},      {"/data/list/wav/bob_1.lab", "bob", 5}, {"wav/carl_1.rec", "carl", 8},
      {"*/w?v/dora_*.lab", "dora", 11},  {"*/alice_1.rec", "again", 14},          {"*/sub/e~2.rec", "second", 17},
      {"*/sub/e.rec", "first", 20},      {"*/nobody.lab", "none", 23},
  };
  const std::vector<std::string> entries = {"\\wav\\alice_1.raw", "\\wav\\bob_1.wav", "wav/carl_1.flac",
                                            "\\wav\\dora_2.raw", "\\sub\\e.raw",       "\\sub\\e.wav",
                                            "\\sub\\f.raw"};
  ReferenceTable table;
  std::vector<const ReferenceLine*> unmatched;
  MatchReferences(file, entries, "/data/list", &table, &unmatched);
  std::map<std::string, std::string> words;
  for (const auto& [key, line] : table) words[key] = line.word;
  // The first block that matches wins; the second entry of the path sub/e
  // (an extension aside) is the recogniser's "sub/e~2".
  EXPECT_EQ(words, (std::map<std::string, std::string>{{"wav/alice_1.raw", "alice"}, {"wav/bob_1.wav", "bob"},
                                                       {"wav/carl_1.flac", "carl"}, {"wav/dora_2.raw", "dora"},
                                                       {"sub/e.raw", "first"}, {"sub/e.wav", "second"}}));
  std::vector<int> lines;
  for (const ReferenceLine* line : unmatched) lines.push_back(line->line);
  EXPECT_EQ(lines, (std::vector<int>{14, 23}));
}

TEST_F(RecogniserRun, BadLabelFilesAreRefusedNamingTheLine) {
  List({"\\wav\\chirp.raw"});
  const struct {
    std::string text, message;
  } cases[] = {
      {"#!MLF!#\n\"*/chirp.lab\"\nsweep\n", "reference file w.mlf ends in the block of \"*/chirp.lab\" (line 2) before its \".\""},
      {"#!MLF!#\n\"*/chirp.lab\" -> labels\n",
       "reference file w.mlf line 2: the pattern \"*/chirp.lab\" sends its labels to files in a folder (->); only blocks of "
       "labels in the file are read"},
      {"#!MLF!#\n\"*/chirp.lab\" sweep\n.\n", "reference file w.mlf line 2: expected a pattern alone, found \"\"*/chirp.lab\" sweep\""},
      {"#!MLF!#\n\"*/chirp.lab\"\nsil\nsweep\nsil\ntone\n.\n",
       "reference file w.mlf line 2: the block of \"*/chirp.lab\" holds 2 words (sweep tone); the reference of an isolated "
       "word is one word (sil aside) or none"},
      {"#!MLF!#\n.\n", "reference file w.mlf line 2: \".\" ends no block"},
      {"#!MLF!#\n\"*/chirp.lab\n.\n", "reference file w.mlf line 2: a quoted string is not closed"},
      {"#!MLF!#\n\"*/chirp.lab\"\n0 100\n.\n", "reference file w.mlf line 3: a label line holds times and no label"},
      {"#!MLF!#\n\"*/a.lab\"\n.\n\"*/a.lab\"\n.\n", "reference file w.mlf line 4: the pattern \"*/a.lab\" is already given on line 2"},
      {"#!MLF!#\n\"*/chirp.lab\"\n" + std::string(1100, 'x') + "\n.\n", "reference file w.mlf line 3 is longer than 1024 characters"},
      // Read, but naming nothing: nothing would be counted.
      {"#!MLF!#\n\"*/other.lab\"\nsweep\n.\n",
       "no pattern of reference file w.mlf matches an entry of the test list (\\wav\\chirp.raw is its first entry; a pattern "
       "matches its path below the list's folder, or its whole path, each without the extension): nothing would be counted"},
      {"#!MLF!#\n", "reference file w.mlf holds no reference: nothing would be counted"},
  };
  for (const auto& c : cases) {
    WriteFile(dir_.File("w.mlf"), c.text);
    SplitRun run = Recognise({"--ref", "w.mlf"}, wd_);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.err, "hmm_recognise: " + c.message + "\n");
  }
}

// The recogniser's own label file, with or without times, read back as the
// references: every entry is then right, and nothing is left unmatched,
// whatever the entries' names (repeats, one name in two extensions, a
// recording without a word).
TEST_F(RecogniserRun, ItsOwnLabelFileReadsBackAsTheReferences) {
  WriteFile(dir_.File("a/utt1.raw"), chirp_);
  WriteFile(dir_.File("a/utt1.wav"), WaveFile(chirp_.substr(0, 12000), 16000, 1, 16));
  WriteFile(dir_.File("b/short.raw"), chirp_.substr(0, 100));
  List({"\\a\\utt1.raw", "\\a\\utt1.wav", "\\b\\short.raw", "\\a\\utt1.raw"});
  // Words the label file quotes: one of digits, one with a quote.
  WriteFile(dir_.File(LEXICON_FILE), "7 1 1\nsay\"tone\" 1 0\n");
  for (const std::vector<std::string>& times : std::vector<std::vector<std::string>>{{}, {"--mlf-times"}}) {
    std::vector<std::string> args = {"--mlf", "own.mlf"};
    args.insert(args.end(), times.begin(), times.end());
    ASSERT_EQ(Recognise(args, wd_).status, 0);
    SplitRun back = Recognise({"-q", "--ref", "own.mlf", "--results", "r.tsv"}, wd_);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, "") << "every block matches an entry";
    EXPECT_NE(back.out.find("Recognised 4 of 4 correctly (100.0%)\n"), std::string::npos) << back.out;
    EXPECT_NE(back.out.find("[  2] \\b\\short.raw -> no word can finish (no frames)  reference (no word): correct\n"),
              std::string::npos)
        << back.out;
    for (const auto& row : ReadTable(dir_.File("r.tsv")))
      if (row[0] != "entry") {
        EXPECT_EQ(row[5], "1") << row[0];
      }
  }
}

TEST(RecogniserFiles, ReferencesAndEntriesMatchWhateverTheirSeparators) {
  const struct {
    const char* entry;
    const char* key;
  } cases[] = {
      {"\\wav\\two.raw", "wav/two.raw"}, {"wav/two.raw", "wav/two.raw"}, {"//wav\\\\two.raw", "wav/two.raw"},
      {"/wav/two.raw", "wav/two.raw"},   {"two.raw", "two.raw"},         {"\\a b\\c", "a b/c"},
      // "." and ".." parts by name: the name of the file an entry names.
      {"\\wav\\.\\alice_1.raw", "wav/alice_1.raw"}, {"wav/x/../two.raw", "wav/two.raw"}, {"..\\two.raw", "../two.raw"},
  };
  for (const auto& c : cases) EXPECT_EQ(EntryName(c.entry), c.key) << c.entry;
}

TEST(RecogniserFiles, EntriesAreNamedByTheirPathBelowTheWorkingDirectory) {
  const struct {
    const char* entry;
    const char* below;
    const char* pattern;  // in the master label file
    const char* id;       // in the scorer's transcripts
  } cases[] = {
      {"\\wav\\alice_1.raw", "wav/alice_1.raw", "\"*/wav/alice_1.rec\"", "wav/alice_1.raw"},
      {"/wav/a.b.wav", "wav/a.b.wav", "\"*/wav/a.b.rec\"", "wav/a.b.wav"},
      {"\\x\\noext", "x/noext", "\"*/x/noext.rec\"", "x/noext"},
      {"\\d.x\\name", "d.x/name", "\"*/d.x/name.rec\"", "d.x/name"},
      {"\\wav\\.hidden", "wav/.hidden", "\"*/wav/.hidden.rec\"", "wav/.hidden"},
      // One file name in two folders: two names.
      {"\\a\\utt1.raw", "a/utt1.raw", "\"*/a/utt1.rec\"", "a/utt1.raw"},
      {"\\b\\utt1.raw", "b/utt1.raw", "\"*/b/utt1.rec\"", "b/utt1.raw"},
      {"\\wav\\.\\x\\..\\c.raw", "wav/c.raw", "\"*/wav/c.rec\"", "wav/c.raw"},
      // Below the test list's folder, with or without a leading separator;
      // above it by name.
      {"wav\\a.raw", "wav/a.raw", "\"*/wav/a.rec\"", "wav/a.raw"},
      {"..\\x\\a.raw", "../x/a.raw", "\"*/../x/a.rec\"", "../x/a.raw"},
      {"\\say \"hi\"(1)\\x.raw", "say \"hi\"(1)/x.raw", "\"*/say \\\"hi\\\"(1)/x.rec\"", "say%20\"hi\"%281%29/x.raw"},
      {"\\back\\\\slash", "back/slash", "\"*/back/slash.rec\"", "back/slash"},
      {"\\caf\xC3\xA9.raw", "caf\xC3\xA9.raw", "\"*/caf\\303\\251.rec\"", "caf%C3%A9.raw"},
      {"\\100%.raw", "100%.raw", "\"*/100%.rec\"", "100%25.raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(EntryName(c.entry), c.below);
    EXPECT_EQ(MasterLabelPattern(c.below), c.pattern);
    EXPECT_EQ(TranscriptId(c.below), c.id);
  }
}

TEST(RecogniserFiles, LabelsThatAReaderWouldMistakeAreQuoted) {
  const struct {
    const char* label;
    const char* written;
  } cases[] = {
      {"anna", "anna"},           {"7", "\"7\""},           {"3rd", "\"3rd\""},       {"-1", "\"-1\""},
      {"+x", "\"+x\""},           {".", "\".\""},           {"///", "\"///\""},       {"a/b", "a/b"},
      {"a\"b", "\"a\\\"b\""},     {"it's", "\"it's\""},     {"a\\b", "\"a\\\\b\""},   {"", "\"\""},
      {"sil", "sil"},             {"x7", "x7"},             {"caf\xC3\xA9", "\"caf\\303\\251\""},
      {"tab\tin", "\"tab\\011in\""},
  };
  for (const auto& c : cases) EXPECT_EQ(LabelText(c.label), c.written) << c.label;
}

TEST(RecogniserFiles, ProgressLineText) {
  EXPECT_EQ(FormatProgress(10, 40, 2.0), "10 of 40 recordings, 5.0 a second, 0:06 left");
  EXPECT_EQ(FormatProgress(1, 1000, 2.5), "1 of 1000 recordings, 0.4 a second, 41:38 left");
  EXPECT_EQ(FormatProgress(40, 40, 8.0), "40 of 40 recordings, 5.0 a second");
  EXPECT_EQ(FormatProgress(0, 40, 0.0), "0 of 40 recordings, 0.0 a second");
  // Never as wide as the terminal: a shorter form, then cut.
  EXPECT_EQ(FormatProgress(10, 40, 2.0, 80), "10 of 40 recordings, 5.0 a second, 0:06 left");
  EXPECT_EQ(FormatProgress(10, 40, 2.0, 45), "10 of 40 recordings, 5.0 a second, 0:06 left");
  EXPECT_EQ(FormatProgress(10, 40, 2.0, 44), "10/40, 0:06 left");
  EXPECT_EQ(FormatProgress(10, 40, 2.0, 17), "10/40, 0:06 left");
  EXPECT_EQ(FormatProgress(10, 40, 2.0, 16), "10/40, 0:06 lef");
  EXPECT_EQ(FormatProgress(40, 40, 8.0, 20), "40/40");
  EXPECT_EQ(FormatProgress(40, 40, 8.0, 1), "");
}

// The console line of a decision writes its scores as %.4f does in the "C"
// locale (the test runs in it), whatever locale a host sets: ties of the
// binary value, signs, the largest scores, a decision without a runner-up.
TEST(RecogniserFiles, DecisionTextWritesItsScoresAsPrintfDoes) {
  const std::vector<std::string> names = {"anna", "zoe"};
  const double values[] = {37.331038200848134, 4.35767647389109, 0.03125, 0.00005, -0.00005, -0.0, 2.5e-5,
                           -12345.67895, 0.96875, 1e300, -1.7976931348623157e308, 5e-324};
  auto decision = std::make_unique<Decision>();
  decision->word = 0;
  decision->frames = 99;
  for (double score : values) {
    for (double margin : {values[1], score}) {
      decision->score = score;
      decision->margin = margin;
      char expected[800];
      decision->runnerUp = 1;
      std::snprintf(expected, sizeof expected, "anna  (%.4f per frame, margin %.4f, 99 frames)", score, margin);
      EXPECT_EQ(DescribeDecision(*decision, names), expected) << score;
      decision->runnerUp = -1;
      std::snprintf(expected, sizeof expected, "anna  (%.4f per frame, no runner-up, 99 frames)", score);
      EXPECT_EQ(DescribeDecision(*decision, names), expected) << score;
    }
  }
}

// ---- The progress line on a terminal ----

// Runs hmm_recognise in dir with its standard error on a new terminal of the
// given width (0: the terminal's own) and its standard output in a file, or
// on the terminal too when outPath is empty; returns what the terminal showed.
std::string RunWithTerminalStderr(const std::string& dir, const std::string& outPath, int* status, int columns = 0) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  if (columns > 0) {
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    if (ioctl(master, TIOCSWINSZ, &size) != 0) return "no window size";
  }
  const std::string slaveName = ptsname(master);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR);
    int out = outPath.empty() ? dup(slave) : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (slave < 0 || out < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(slave, 2);
    close(master);
    // The line from the first recording on, however fast the run.
    setenv("HMM_PROGRESS_DELAY", "0", 1);
    execl(kRecognise.c_str(), kRecognise.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has gone and the terminal closed
    shown.append(buffer, static_cast<size_t>(n));
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  close(master);
  return shown;
}

TEST(RecogniserOnTheDemo, ProgressRewritesItselfOnATerminalOnly) {
  TempDir wd;
  CopyTree(kDemo, wd.Path());
  int status = -1;
  const std::string shown = RunWithTerminalStderr(wd.Path(), wd.File("out.txt"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(shown.find("1 of 40 recordings, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
  // Each drawing starts at the line's beginning, and the line is taken off at the end.
  EXPECT_EQ(shown.find('\n'), std::string::npos) << "nothing but the rewritten line";
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), '\r');
  const std::string tail = shown.substr(shown.rfind('\r', shown.size() - 2));
  EXPECT_EQ(tail.find_first_not_of(" \r"), std::string::npos) << "cleared at the end";
  // Standard output has no trace of it.
  const std::string out = ReadFile(wd.File("out.txt"));
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_NE(out.find("Recordings: 40, with a word: 40"), std::string::npos);
}

// Standard output on the same terminal: the line is taken off before each
// result line and drawn again at once after it, so that it is on screen
// below the results all along.
TEST(RecogniserOnTheDemo, ProgressStaysUnderTheResultLinesOfTheSameTerminal) {
  TempDir wd;
  CopyTree(kDemo, wd.Path());
  int status = -1;
  const std::string shown = RunWithTerminalStderr(wd.Path(), "", &status);
  EXPECT_EQ(status, 0);
  for (int i = 0; i < 40; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "[%3d] ", i);
    const size_t at = shown.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    // The terminal ends the result line with "\r\n"; the progress line follows.
    const size_t end = shown.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(shown.substr(end + 1, 1 + std::to_string(i + 1).size() + 4), "\r" + std::to_string(i + 1) + " of ")
        << "after " << line;
    // And it is taken off before the next line is written.
    if (i > 0) {
      EXPECT_EQ(shown[at - 1], '\r') << line;
    }
  }
  EXPECT_NE(shown.find("Recordings: 40, with a word: 40"), std::string::npos);
}

// In a narrow terminal the line never wraps: a wrapped line would leave its
// first rows behind at each redraw.
TEST(RecogniserOnTheDemo, ProgressFitsANarrowTerminal) {
  TempDir wd;
  CopyTree(kDemo, wd.Path());
  int status = -1;
  const std::string shown = RunWithTerminalStderr(wd.Path(), wd.File("out.txt"), &status, 30);
  EXPECT_EQ(status, 0);
  ASSERT_NE(shown.find("1/40"), std::string::npos) << shown;
  for (const std::string& drawn : SplitText(shown, '\r')) EXPECT_LT(drawn.size(), 30u) << drawn;
  EXPECT_EQ(ReadFile(wd.File("out.txt")).find('\r'), std::string::npos);
}

// ---- Live, through ALSA's file PCM ----

// Three seconds for the capture: the recording, then its own last 0.3 s (its
// noise floor) over and over.
std::string ThreeSecondsOf(const std::string& recording) {
  std::string sound = recording;
  const std::string floor = recording.substr(recording.size() - 9600);
  while (sound.size() < static_cast<size_t>(UTTERANCE_BYTES)) sound += floor;
  return sound.substr(0, UTTERANCE_BYTES);
}

// A demo recording and the two lines the live recogniser prints for it.
struct LiveCase {
  const char* word;
  const char* recognised;
  const char* runnerUp;
};

class LiveRecogniser : public testing::TestWithParam<LiveCase> {};

INSTANTIATE_TEST_SUITE_P(
    DemoWords, LiveRecogniser,
    testing::Values(LiveCase{"anna", "Recognised: anna  (40.8077 per frame, 299 frames)",
                             "Runner-up: arthur  (38.4327 per frame, margin 2.3750)"},
                    LiveCase{"thomas", "Recognised: thomas  (38.2744 per frame, 299 frames)",
                             "Runner-up: alice  (36.2559 per frame, margin 2.0185)"}),
    [](const testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.word); });

TEST_P(LiveRecogniser, RecognisesTheDemoRecordingSpokenToIt) {
  const LiveCase& c = GetParam();
  TempDir wd;
  CopyTree(kDemo, wd.Path());
  FilePcm pcm(ThreeSecondsOf(ReadFile(kDemo + "/wav/" + c.word + "_1.raw")));
  SplitRun run = Recognise({"--live"}, wd.Path(), "\ny\n\nn\n");
  EXPECT_EQ(run.status, 0);
  const std::string pass = "waveInGetDevCaps NO_ERROR\nWaveOpen Ok x=0\n waveInOpen OK\n\nPress enter to start record\nRecord Done!!\n";
  const size_t first = run.out.find(pass);
  ASSERT_NE(first, std::string::npos) << run.out;
  const std::string passes = run.out.substr(first);
  // The second pass records the same three seconds and decides the same.
  const std::string decided = std::string(c.recognised) + "\n" + c.runnerUp + "\nWill continue the test (y or Y):";
  EXPECT_EQ(passes, pass + decided + pass + decided);
  std::printf("%s", passes.substr(0, passes.find("Will continue")).c_str());
}

}  // namespace
