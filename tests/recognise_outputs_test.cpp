// The recogniser's result files as the field's tools read them: the scorer
// (Debian's sctk sclite) counts what the recogniser counts from its
// transcripts, on the demo and on a harder set; the master label file's rows
// with times and scores; the table's reference and n-best columns.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/workdir.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kDemo = HMM_DEMO_DIR;
const std::string kGolden = HMM_GOLDEN_DIR;
const std::string kSctk = "/usr/bin/sctk";

struct SplitRun {
  int status = -1;
  std::string out, err;
};

SplitRun Recognise(const std::vector<std::string>& args, const std::string& dir) {
  TempDir io;
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>'" + io.File("stderr") + "'", HMM_RECOGNISE_EXE};
  shell.insert(shell.end(), args.begin(), args.end());
  CommandResult r = RunProgram("/bin/sh", shell, dir);
  return {r.status, r.output, ReadFile(io.File("stderr"))};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  if (!line.empty() && line.back() == separator) fields.push_back("");
  return fields;
}

// The scorer's counts over all utterances: its "Sum" row of the raw summary.
struct ScorerCounts {
  int sentences = -1, words = -1, correct = -1, substitutions = -1, deletions = -1, insertions = -1, errors = -1;
  std::string report;
};

ScorerCounts Score(const std::string& referenceTrn, const std::string& hypothesisTrn) {
  ScorerCounts c;
  CommandResult r = RunProgram(kSctk, {"sclite", "-r", referenceTrn, "trn", "-h", hypothesisTrn, "trn", "-i", "wsj", "-s", "-o",
                                       "rsum", "stdout"},
                               ".", "", /*keepStderr=*/true);
  c.report = r.output;
  for (const std::string& line : Lines(r.output)) {
    std::istringstream in(line);
    std::string bar, sum;
    if (!(in >> bar >> sum) || bar != "|" || sum != "Sum") continue;
    in >> bar >> c.sentences >> c.words >> bar >> c.correct >> c.substitutions >> c.deletions >> c.insertions >> c.errors;
  }
  return c;
}

// The recogniser's "Recognised C of N correctly (P%)".
std::string LastLine(const std::string& out) {
  std::vector<std::string> lines = Lines(out);
  return lines.empty() ? "" : lines.back();
}

std::string RecognisedLine(int correct, int counted) {
  char text[80];
  std::snprintf(text, sizeof text, "Recognised %d of %d correctly (%.1f%%)", correct, counted, 100.0 * correct / counted);
  return text;
}

void ExpectScorerAgrees(const std::string& dir, int expectedCounted, int* substitutions = nullptr) {
  ASSERT_TRUE(fs::exists(kSctk)) << "the scorer is not installed (Debian package sctk; tools/install_deps.sh installs it)";
  TempDir out;
  SplitRun run = Recognise({"--ref", "references.txt", "--trn", out.File("hyp.trn"), "--ref-trn", out.File("ref.trn")}, dir);
  ASSERT_LE(run.status, 1) << run.err;
  const ScorerCounts s = Score(out.File("ref.trn"), out.File("hyp.trn"));
  ASSERT_EQ(s.words, expectedCounted) << s.report;
  EXPECT_EQ(s.sentences, s.words) << "one word an utterance";
  EXPECT_EQ(s.insertions, 0);
  EXPECT_EQ(s.errors, s.substitutions + s.deletions);
  if (substitutions != nullptr) *substitutions = s.substitutions;
  EXPECT_EQ(LastLine(run.out), RecognisedLine(s.correct, s.words)) << s.report;
  std::printf("scorer: %d words, %d correct, %d substituted, %d deleted; recogniser: %s\n", s.words, s.correct,
              s.substitutions, s.deletions, LastLine(run.out).c_str());
}

TEST(Scorer, CountsWhatTheRecogniserCountsOnTheDemo) { ExpectScorerAgrees(kDemo, 40); }

// Deterministic noise added to every sample, clipped to 16 bits.
std::string WithNoise(const std::string& raw, int amplitude, uint32_t seed) {
  std::string noisy = raw;
  uint32_t state = seed;
  for (size_t i = 0; i + 1 < noisy.size(); i += 2) {
    state = state * 1664525u + 1013904223u;
    const int noise = static_cast<int>((state >> 16) % (2 * amplitude + 1)) - amplitude;
    int sample = static_cast<int16_t>(static_cast<uint8_t>(noisy[i]) | (static_cast<uint8_t>(noisy[i + 1]) << 8)) + noise;
    sample = sample > 32767 ? 32767 : sample < -32768 ? -32768 : sample;
    noisy[i] = static_cast<char>(sample & 0xff);
    noisy[i + 1] = static_cast<char>((sample >> 8) & 0xff);
  }
  return noisy;
}

// The demo's recordings with noise mixed in (some misrecognised), a
// reference word outside the lexicon, a recording too short for a frame (no
// word: the scorer counts a deletion), and an entry without a reference (not
// counted by either).
TEST(Scorer, CountsWhatTheRecogniserCountsOnAHarderSet) {
  constexpr int NOISE = 200;  // samples of +-200 on top: a few words wrong, most right
  TempDir wd;
  CopyTree(kDemo, wd.Path());
  std::string list, references;
  std::istringstream entries(ReadFile(kDemo + "/" + TEST_LIST_FILE));
  uint32_t seed = 1;
  for (std::string entry; entries >> entry; ++seed) {
    const std::string name = entry.substr(entry.rfind('\\') + 1);
    const std::string word = name.substr(0, name.rfind('_'));
    WriteFile(wd.File("noisy/" + name), WithNoise(ReadFile(kDemo + "/wav/" + name), NOISE, seed));
    list += "\\noisy\\" + name + "\r\n";
    references += "\\noisy\\" + name + " " + word + "\n";
  }
  WriteFile(wd.File("wav/short.raw"), std::string(100, '\x10'));
  WriteFile(wd.File("wav/zoe_1.raw"), ReadFile(kDemo + "/wav/anna_1.raw"));
  list += "\\wav\\short.raw\r\n\\wav\\zoe_1.raw\r\n\\wav\\emma_1.raw\r\n";
  references += "wav/short.raw anna\n\\wav\\zoe_1.raw zoe\n";
  WriteFile(wd.File(TEST_LIST_FILE), list);
  WriteFile(wd.File("references.txt"), references);
  int substitutions = 0;
  ExpectScorerAgrees(wd.Path(), 42, &substitutions);
  EXPECT_GE(substitutions, 3) << "the noise and the word outside the lexicon make errors";
}

// ---- The master label file ----

TEST(MasterLabelFile, WordsWithTheirTimesBetweenTheSilencesAndTheirScores) {
  TempDir out;
  SplitRun run = Recognise({"--mlf", out.File("w.mlf"), "--mlf-times", "--align", out.File("a.tsv"), "--results",
                            out.File("r.tsv")},
                           kDemo);
  ASSERT_EQ(run.status, 0) << run.err;
  // Each word from the first to one past the last frame of its own model
  // (position 1 of sil <word> sil), in 100 ns; its score the path's log score.
  std::map<std::string, std::pair<int, int>> frames;  // entry -> first, one past the last
  std::map<std::string, int> total;
  for (const std::string& line : Lines(ReadFile(out.File("a.tsv")))) {
    const std::vector<std::string> f = Fields(line, '\t');
    if (f[0] == "entry") continue;
    auto& [first, last] = frames.emplace(f[0], std::make_pair(-1, -1)).first->second;
    const int t = std::stoi(f[1]);
    total[f[0]] = t + 1;
    if (f[3] != "1") continue;
    if (first < 0) first = t;
    last = t + 1;
  }
  std::vector<std::string> labels = Lines(ReadFile(out.File("w.mlf")));
  std::vector<std::string> rows = Lines(ReadFile(out.File("r.tsv")));
  ASSERT_EQ(labels.size(), 1 + 3 * 40u);
  ASSERT_EQ(rows.size(), 41u);
  for (size_t i = 0; i < 40; ++i) {
    const std::vector<std::string> row = Fields(rows[i + 1], '\t');
    const std::string& entry = row[0];
    SCOPED_TRACE(entry);
    const std::string name = entry.substr(entry.rfind('\\') + 1);
    EXPECT_EQ(labels[1 + 3 * i], "\"*/wav/" + name.substr(0, name.rfind('.')) + ".rec\"");
    const auto [first, last] = frames[entry];
    ASSERT_GT(first, 0);
    ASSERT_LT(last, total[entry]);
    std::istringstream label(labels[2 + 3 * i]);
    long long start = -1, end = -1;
    std::string word;
    double score = 0.0;
    ASSERT_TRUE(label >> start >> end >> word >> score) << labels[2 + 3 * i];
    EXPECT_EQ(start, first * 100000LL);
    EXPECT_EQ(end, last * 100000LL);
    EXPECT_EQ(word, row[1]);
    // The table's score per frame times the frames, to the label's six decimals.
    char expected[40], written[40];
    std::snprintf(expected, sizeof expected, "%.4f", std::stod(row[2]) * total[entry]);
    std::snprintf(written, sizeof written, "%.4f", score);
    EXPECT_STREQ(written, expected);
    EXPECT_EQ(labels[3 + 3 * i], ".");
  }
}

// Labels a reader would mistake are quoted and escaped; one file name in
// two folders gives two patterns; a recording without a word an empty block.
TEST(MasterLabelFile, RowsOfNamesAReaderWouldMistake) {
  TempDir dir;
  CopyTree(kGolden + "/wd", dir.Path());
  const std::string chirp = ReadFile(dir.File("wav/chirp.raw"));
  // "7" is spelled with sweep's model, so the chirp is a 7; tone's word has a quote.
  WriteFile(dir.File(LEXICON_FILE), "7 1 1\nsay\"tone\" 1 0\n");
  WriteFile(dir.File("a/utt1.raw"), chirp);
  WriteFile(dir.File("b/utt1.raw"), chirp);
  WriteFile(dir.File("b/short.raw"), chirp.substr(0, 100));
  WriteFile(dir.File(TEST_LIST_FILE), "\\a\\utt1.raw\r\n\\b\\utt1.raw\r\n\\b\\short.raw\r\n\\a\\utt1.raw\r\n");
  SplitRun run = Recognise({"--mlf", "w.mlf", "--mlf-times", "--trn", "h.trn"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string mlf = ReadFile(dir.File("w.mlf"));
  std::vector<std::string> lines = Lines(mlf);
  ASSERT_EQ(lines.size(), 12u) << mlf;
  EXPECT_EQ(lines[0], "#!MLF!#");
  EXPECT_EQ(lines[1], "\"*/a/utt1.rec\"");
  // A word of one model but silence: the whole path.
  EXPECT_EQ(lines[2].substr(0, 15), "0 9900000 \"7\" 1");
  EXPECT_EQ(lines[4], "\"*/b/utt1.rec\"");
  EXPECT_EQ(lines[7], "\"*/b/short.rec\"");
  EXPECT_EQ(lines[8], ".");
  // The same entry again: a name of its own.
  EXPECT_EQ(lines[9], "\"*/a/utt1~2.rec\"");
  EXPECT_EQ(lines[10], lines[2]);
  EXPECT_EQ(ReadFile(dir.File("h.trn")), "7 (a/utt1.raw)\n7 (b/utt1.raw)\n(b/short.raw)\n7 (a/utt1~2.raw)\n");
}

// ---- The table ----

TEST(ResultsTable, NBestWordsAndScoresFollowTheColumnsOfBefore) {
  TempDir dir;
  CopyTree(kGolden + "/wd", dir.Path());
  WriteFile(dir.File("refs.txt"), "\\wav\\chirp.raw tone\n");
  SplitRun run = Recognise({"--ref", "refs.txt", "--nbest", "3", "--results", "r.tsv"}, dir.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> rows = Lines(ReadFile(dir.File("r.tsv")));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0],
            "entry\tword\tscore\tmargin\treference\tcorrect\treference_score\treference_rank\tnbest1\tnbest1_score\tnbest2\t"
            "nbest2_score\tnbest3\tnbest3_score");
  const std::vector<std::string> row = Fields(rows[1], '\t');
  ASSERT_EQ(row.size(), 14u) << rows[1];
  EXPECT_EQ(row[1], "sweep");
  EXPECT_EQ(row[4] + "|" + row[5] + "|" + row[7], "tone|0|2");
  EXPECT_EQ(row[8] + "|" + row[9], "sweep|" + row[2]);
  EXPECT_EQ(row[10] + "|" + row[11], "tone|" + row[6]);
  EXPECT_EQ(row[12] + "|" + row[13], "|") << "only two words";
  // The console lists the same words with the same scores.
  char line[80];
  std::snprintf(line, sizeof line, "       2. %-19s %.4f per frame\n", "tone", std::stod(row[11]));
  EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
}

// References given, but none names an entry: nothing would be counted.
TEST(ResultsTable, ReferencesThatMatchNoEntryEndTheRun) {
  TempDir dir;
  CopyTree(kGolden + "/wd", dir.Path());
  WriteFile(dir.File("refs.txt"), "wav/two.raw two\n");
  SplitRun run = Recognise({"--ref", "refs.txt", "--results", "r.tsv"}, dir.Path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "hmm_recognise: no line of reference file refs.txt names an entry of the test list (\\wav\\chirp.raw "
                     "is its first entry; '\\' and '/' match alike, a leading one is left out): nothing would be counted\n");
  EXPECT_FALSE(fs::exists(dir.File("r.tsv")));
  WriteFile(dir.File("refs.txt"), "\n");
  run = Recognise({"--ref", "refs.txt"}, dir.Path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "hmm_recognise: reference file refs.txt holds no reference: nothing would be counted\n");
}

}  // namespace
