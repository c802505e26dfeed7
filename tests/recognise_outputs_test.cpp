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
#include "drivers/recognise.h"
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

// Counts as both the scorer's rows and the recogniser's lines give them.
struct Counts {
  int sentences = -1, sentenceErrors = -1, words = -1, hits = -1, substitutions = -1, deletions = -1, insertions = -1;
  bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "[" << c.sentences << " sentences, " << c.sentenceErrors << " wrong; " << c.words << " words: H=" << c.hits
             << " S=" << c.substitutions << " D=" << c.deletions << " I=" << c.insertions << "]";
}

// The scorer's raw summary by speaker (reading ids as speaker-utterance):
// each speaker's row by its name as the ids write it, and "Sum".
std::map<std::string, Counts> Score(const std::string& referenceTrn, const std::string& hypothesisTrn, std::string* report) {
  CommandResult r = RunProgram(kSctk, {"sclite", "-r", referenceTrn, "trn", "-h", hypothesisTrn, "trn", "-i", "spu_id", "-s",
                                       "-o", "rsum", "stdout"},
                               ".", "", /*keepStderr=*/true);
  *report = r.output;
  std::map<std::string, Counts> rows;
  bool inRows = false;
  for (const std::string& line : Lines(r.output)) {
    std::istringstream in(line);
    std::string bar, name;
    if (!(in >> bar >> name) || bar != "|") continue;
    if (name == "SPKR") inRows = true;
    if (!inRows || name == "SPKR" || name == "Mean") {
      if (name == "Mean") break;
      continue;
    }
    Counts c;
    int errors = 0;
    if (in >> bar >> c.sentences >> c.words >> bar >> c.hits >> c.substitutions >> c.deletions >> c.insertions >> errors >>
        c.sentenceErrors)
      rows[name] = c;
  }
  return rows;
}

// The recogniser's scorer lines: "" for the overall ones, and each speaker's.
// Their percentages are checked against their counts.
std::map<std::string, Counts> OwnFigures(const std::string& out) {
  std::map<std::string, Counts> figures;
  const std::vector<std::string> lines = Lines(out);
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    std::string name;
    if (lines[i] == "--- Overall ---") name = "";
    else if (lines[i].rfind("--- Speaker ", 0) == 0 && lines[i].size() > 16) name = lines[i].substr(12, lines[i].size() - 16);
    else continue;
    Counts c;
    int right = 0, wrong = 0;
    double sentencePercent = 0, corr = 0, acc = 0;
    EXPECT_EQ(std::sscanf(lines[i + 1].c_str(), "SENT: %%Correct=%lf [H=%d, S=%d, N=%d]", &sentencePercent, &right, &wrong,
                          &c.sentences),
              4)
        << lines[i + 1];
    EXPECT_EQ(std::sscanf(lines[i + 2].c_str(), "WORD: %%Corr=%lf, Acc=%lf [H=%d, D=%d, S=%d, I=%d, N=%d]", &corr, &acc, &c.hits,
                          &c.deletions, &c.substitutions, &c.insertions, &c.words),
              7)
        << lines[i + 2];
    c.sentenceErrors = wrong;
    EXPECT_EQ(right + wrong, c.sentences) << lines[i + 1];
    EXPECT_EQ(c.hits + c.deletions + c.substitutions, c.words) << lines[i + 2];
    auto percent = [](int part, int whole) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", whole == 0 ? 0.0 : 100.0 * part / whole);
      return std::string(text);
    };
    EXPECT_NE(lines[i + 1].find("%Correct=" + percent(right, c.sentences) + " "), std::string::npos) << lines[i + 1];
    EXPECT_NE(lines[i + 2].find("%Corr=" + percent(c.hits, c.words) + ", Acc=" + percent(c.hits - c.insertions, c.words) + " "),
              std::string::npos)
        << lines[i + 2];
    figures[name] = c;
  }
  return figures;
}

// The line before the scorer's lines: "Recognised C of N correctly (P%)".
std::string RecognisedLineOf(const std::string& out) {
  for (const std::string& line : Lines(out))
    if (line.rfind("Recognised ", 0) == 0) return line;
  return "";
}

std::string RecognisedLine(int correct, int counted) {
  char text[80];
  std::snprintf(text, sizeof text, "Recognised %d of %d correctly (%.1f%%)", correct, counted, 100.0 * correct / counted);
  return text;
}

// Runs the recogniser in dir with references, its transcripts scored by the
// scorer: its figures, overall and for each speaker, are the scorer's.
// Returns the scorer's sum (sentences -1 when the scorer is not there: the
// caller skips).
Counts ExpectScorerAgrees(const std::string& dir, const std::string& references, size_t speakers) {
  if (!fs::exists(kSctk)) return Counts();
  TempDir out;
  SplitRun run = Recognise({"-q", "--ref", references, "--trn", out.File("hyp.trn"), "--ref-trn", out.File("ref.trn")}, dir);
  EXPECT_LE(run.status, 1) << run.err;
  std::string report;
  const std::map<std::string, Counts> scored = Score(out.File("ref.trn"), out.File("hyp.trn"), &report);
  const std::map<std::string, Counts> own = OwnFigures(run.out);
  EXPECT_EQ(own.size(), speakers + 1) << run.out;
  EXPECT_TRUE(scored.count("Sum")) << report;
  if (own.count("") != 0 && scored.count("Sum") != 0) {
    EXPECT_EQ(own.at(""), scored.at("Sum")) << report << run.out;
  }
  for (const auto& [speaker, counts] : own) {
    if (speaker.empty()) continue;
    // The scorer names a speaker as the ids write it.
    const std::string id = SpeakerTranscriptId(speaker + "/x");
    const std::string name = id.substr(0, id.find('-'));
    EXPECT_TRUE(scored.count(name)) << name << "\n" << report;
    if (scored.count(name) != 0) {
      EXPECT_EQ(counts, scored.at(name)) << speaker << "\n" << report;
    }
  }
  if (scored.count("Sum") == 0) return Counts();
  const Counts sum = scored.at("Sum");
  EXPECT_EQ(RecognisedLineOf(run.out), RecognisedLine(sum.sentences - sum.sentenceErrors, sum.sentences)) << report;
  std::printf("scorer: %d sentences (%d wrong), %d words: %d correct, %d substituted, %d deleted, %d inserted; %zu speakers\n",
              sum.sentences, sum.sentenceErrors, sum.words, sum.hits, sum.substitutions, sum.deletions, sum.insertions,
              own.size() - 1);
  return sum;
}

const char* const NO_SCORER = "sctk is not installed (Debian package sctk, which tools/install_deps.sh installs): the "
                              "recogniser's figures are not compared with the scorer's";

TEST(Scorer, CountsWhatTheRecogniserCountsOnTheDemo) {
  const Counts sum = ExpectScorerAgrees(kDemo, "references.txt", 0);
  if (sum.sentences < 0) GTEST_SKIP() << NO_SCORER;
  EXPECT_EQ(sum, (Counts{40, 0, 40, 40, 0, 0, 0}));
}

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
  // The entries lie in two folders, noisy and wav: two speakers.
  const Counts sum = ExpectScorerAgrees(wd.Path(), "references.txt", 2);
  if (sum.sentences < 0) GTEST_SKIP() << NO_SCORER;
  EXPECT_EQ(sum.words, 42);
  EXPECT_EQ(sum.insertions, 0);
  EXPECT_GE(sum.substitutions, 3) << "the noise and the word outside the lexicon make errors";
  EXPECT_EQ(sum.deletions, 1) << "the recording too short for a frame";
}

// Speaker folders, some deeper, one speaker's name holding '-', and a word
// label file for references: a block of silence only is no word (a word
// recognised there is an insertion), one block names a word outside the
// lexicon. Every speaker's figures are the scorer's.
TEST(Scorer, CountsWhatTheRecogniserCountsForEachSpeaker) {
  TempDir wd;
  CopyTree(kDemo, wd.Path());
  const char* speakers[] = {"anna-lee", "bob", "Zoe"};
  const char* sessions[] = {"", "s1/", "s2/deep/"};
  std::string list, mlf = "#!MLF!#\n";
  std::istringstream entries(ReadFile(kDemo + "/" + TEST_LIST_FILE));
  int n = 0;
  for (std::string entry; entries >> entry; ++n) {
    const std::string name = entry.substr(entry.rfind('\\') + 1);
    const std::string stem = name.substr(0, name.rfind('.'));
    const std::string word = name.substr(0, name.rfind('_'));
    const std::string path = std::string(speakers[n % 3]) + "/" + sessions[n % 3] + name;
    WriteFile(wd.File(path), WithNoise(ReadFile(kDemo + "/wav/" + name), 150, static_cast<uint32_t>(n + 1)));
    list += path + "\n";
    if (n % 4 == 0) mlf += "\"*/" + stem + ".lab\"\n0 2000000 sil -100.5\n2000000 4000000 " + word + " -300\n4000000 5000000 sil\n.\n";
    else mlf += "\"*/" + stem + ".lab\"\n" + word + "\n.\n";
  }
  // A recording that the references say holds no word, and one of a word
  // outside the lexicon.
  WriteFile(wd.File("bob/quiet.raw"), ReadFile(kDemo + "/wav/anna_1.raw"));
  WriteFile(wd.File("Zoe/other.raw"), ReadFile(kDemo + "/wav/emma_1.raw"));
  list += "bob/quiet.raw\nZoe/other.raw\n";
  mlf += "\"*/bob/quiet.lab\"\nsil\n.\n\"*/other.lab\"\nzelda\n.\n";
  WriteFile(wd.File(TEST_LIST_FILE), list);
  WriteFile(wd.File("refs.mlf"), mlf);
  const Counts sum = ExpectScorerAgrees(wd.Path(), "refs.mlf", 3);
  if (sum.sentences < 0) GTEST_SKIP() << NO_SCORER;
  EXPECT_EQ(sum.sentences, 42);
  EXPECT_EQ(sum.words, 41);
  EXPECT_EQ(sum.insertions, 1);
  EXPECT_GE(sum.substitutions, 1);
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
  // Every entry in one of two folders: speaker folders, whose name the ids lead with.
  EXPECT_EQ(ReadFile(dir.File("h.trn")), "7 (a-utt1.raw)\n7 (b-utt1.raw)\n(b-short.raw)\n7 (a-utt1~2.raw)\n");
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
