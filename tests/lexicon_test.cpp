// The lexicon: entries read token by token up to the end of the file, echoed
// as they are read; input that does not fit the tables is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "common/workdir.h"
#include "drivers/drivers.h"
#include "support/test_support.h"

namespace {

using namespace std::string_literals;

const char* const kLexiconFile = LEXICON_FILE;

struct Word {
  std::string name;
  std::vector<int> models;
};

struct LexiconCase {
  std::string label;
  std::string content;
  std::string echo;
  std::vector<Word> words;
};

// Forty words w0..w39; word i is spelled by models i % 9 .. (count i % 9).
std::string FortyWords(std::string* echo, std::vector<Word>* words) {
  std::string content;
  for (int i = 0; i < MAX_WORDS; ++i) {
    Word w{"w" + std::to_string(i), {}};
    int count = i % (MAX_WORD_MODELS + 1);
    content += w.name + " " + std::to_string(count);
    for (int k = 0; k < count; ++k) {
      w.models.push_back(i + k);
      content += " " + std::to_string(i + k);
    }
    content += i % 2 == 0 ? "\r\n" : "\n";
    *echo += "[" + std::to_string(i) + "] " + w.name + " " + std::to_string(count) + "\n";
    words->push_back(w);
  }
  return content;
}

std::vector<LexiconCase> LexiconCases() {
  const std::vector<Word> three = {{"one", {3, 0}}, {"sil", {}}, {"three", {1, 2, 1}}};
  const std::string threeEcho = "[0] one 2\n[1] sil 0\n[2] three 3\n";
  std::vector<LexiconCase> cases = {
      {"ThreeEntriesLineEnds", "one 2 3 0\nsil 0\nthree 3 1 2 1\n", threeEcho, three},
      {"CrlfLineEnds", "one 2 3 0\r\nsil 0\r\nthree 3 1 2 1\r\n", threeEcho, three},
      {"LastTokenIsLastByte", "one 2 3 0\nsil 0\nthree 3 1 2 1", threeEcho, three},
      {"WhiteSpaceAfterLastEntry", "one 2 3 0\nsil 0\nthree 3 1 2 1 \t\r\n\n  ", threeEcho, three},
      {"EntriesSplitOverLines", "one\n2\n3\n\n0\nsil\n0\nthree 3\n1\n2 1\n", threeEcho, three},
      {"EntriesShareALine", "one 2 3 0 sil 0 three 3 1 2 1\n", threeEcho, three},
      // A count of 0 has no index: the next token is the next name, even a number-like one.
      {"CountZeroThenNumericName", "sil 0 7 1 5\n", "[0] sil 0\n[1] 7 1\n", {{"sil", {}}, {"7", {5}}}},
      {"CountZeroLast", "a 1 4\nsil 0", "[0] a 1\n[1] sil 0\n", {{"a", {4}}, {"sil", {}}}},
      {"LongestNameAndSpelling", "abcdefghijklmnopqrs 8 0 1 2 3 4 5 6 150\n", "[0] abcdefghijklmnopqrs 8\n",
       {{"abcdefghijklmnopqrs", {0, 1, 2, 3, 4, 5, 6, 150}}}},
      {"EmptyFile", "", "", {}},
      {"WhiteSpaceOnly", " \r\n\t\n ", "", {}},
  };
  LexiconCase forty{"FortyWords", "", "", {}};
  forty.content = FortyWords(&forty.echo, &forty.words);
  cases.push_back(forty);
  return cases;
}

void PrintTo(const LexiconCase& c, std::ostream* os) { *os << c.label; }

class LexiconFile : public testing::Test {
 protected:
  void SetUp() override {
    std::snprintf(WorkingDir, sizeof WorkingDir, "%s", dir_.Path().c_str());
  }
  std::string Path() const { return dir_.Path() + "\\" + kLexiconFile; }
  void Write(const std::string& content) const { WriteFile(dir_.File(kLexiconFile), content); }
  TempDir dir_;
};

class LexiconLoad : public LexiconFile, public testing::WithParamInterface<LexiconCase> {};

TEST_P(LexiconLoad, TablesAndEcho) {
  const LexiconCase& c = GetParam();
  Write(c.content);
  // A word left over from an earlier load must not show through.
  NumWords = 99;
  WordModelCount[0] = 77;
  EXPECT_EQ(CaptureStdout(LoadLexicon), c.echo);
  ASSERT_EQ(NumWords, static_cast<int>(c.words.size()));
  for (int w = 0; w < NumWords; ++w) {
    SCOPED_TRACE("word " + std::to_string(w));
    EXPECT_STREQ(WordName[w], c.words[w].name.c_str());
    ASSERT_EQ(WordModelCount[w], static_cast<int>(c.words[w].models.size()));
    for (int i = 0; i < WordModelCount[w]; ++i) EXPECT_EQ(WordModelIndex[w][i], c.words[w].models[i]) << "model " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(LexiconFiles, LexiconLoad, testing::ValuesIn(LexiconCases()),
                         [](const testing::TestParamInfo<LexiconCase>& info) { return info.param.label; });

// Each malformed file prints the echo of what was read so far, then one line
// naming the file, and ends the process with status 1.
TEST_F(LexiconFile, MalformedFilesAreRefused) {
  std::string fortyOneEcho;
  std::vector<Word> ignored;
  std::string fortyOne = FortyWords(&fortyOneEcho, &ignored) + "extra 0\n";
  const std::string p = Path();
  const struct {
    const char* label;
    std::string content;
    std::string output;
  } cases[] = {
      {"more than 40 words", fortyOne, fortyOneEcho + "Lexicon " + p + ": more than 40 words\n"},
      {"count 9", "a 1 0\nb 9 1 2 3 4 5 6 7 8 9\n",
       "[0] a 1\n[1] b 9\nLexicon " + p + ": word 1 (b) has 9 models, outside 0..8\n"},
      {"negative count", "b -1 1\n", "[0] b -1\nLexicon " + p + ": word 0 (b) has -1 models, outside 0..8\n"},
      {"20-character name", "abcdefghijklmnopqrst 1 0\n",
       "Lexicon " + p + ": word 0 (abcdefghijklmnopqrs...) is longer than 19 characters\n"},
      {"non-integer count", "a x 1\n", "Lexicon " + p + ": word 0 (a): the model count \"x\" is not an integer\n"},
      {"non-integer index", "a 2 1 1.5\n",
       "[0] a 2\nLexicon " + p + ": word 0 (a): the model index \"1.5\" is not an integer\n"},
      {"index glued to text", "a 1 3b\n",
       "[0] a 1\nLexicon " + p + ": word 0 (a): the model index \"3b\" is not an integer\n"},
      // The echo shows the count as read, before the indices that are missing.
      {"file ends inside the indices", "a 1 0\nb 3 1 2\n",
       "[0] a 1\n[1] b 3\nLexicon " + p + ": word 1 (b) ends before its model index\n"},
      {"file ends after a name", "a 1 0 b\n", "[0] a 1\nLexicon " + p + ": word 1 (b) ends before its model count\n"},
      // A NUL byte would cut a token short; it is refused wherever it is.
      {"NUL in a name", "a 1 0\nb\0c 1 0\n"s, "[0] a 1\nLexicon " + p + ": word 1 (b...) holds a NUL byte\n"},
      {"NUL in a count", "a 1\0 0\n"s, "Lexicon " + p + ": word 0 (a): the model count \"1...\" holds a NUL byte\n"},
      {"NUL in an index", "a 2 0 1\0\n"s,
       "[0] a 2\nLexicon " + p + ": word 0 (a): the model index \"1...\" holds a NUL byte\n"},
      {"name without end", std::string(100000, 'n'),
       "Lexicon " + p + ": word 0 (nnnnnnnnnnnnnnnnnnn...) is longer than 19 characters\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Write(c.content);
    EXPECT_FATAL_OUTPUT(LoadLexicon(), c.output);
  }
}

// A stream without end and without white space (a device, a pipe) ends the
// reading at the token's limit.
TEST_F(LexiconFile, EndlessStreamEndsAtTheTokenLimit) {
  if (!EndlessStreamsAvailable()) GTEST_SKIP() << "this C library makes no endless stream";
  const std::string p = Path();
  EXPECT_FATAL_OUTPUT(LoadLexiconFrom(OpenEndlessStream('n'), p.c_str()),
                      "Lexicon " + p + ": word 0 (nnnnnnnnnnnnnnnnnnn...) is longer than 19 characters\n");
  EXPECT_FATAL_OUTPUT(LoadLexiconFrom(OpenEndlessStream('\0'), p.c_str()), "Lexicon " + p + ": word 0 (...) holds a NUL byte\n");
}

TEST_F(LexiconFile, MissingFileIsRefused) {
  EXPECT_FATAL_OUTPUT(LoadLexicon(), " " + Path() + " file open error\n");
}

}  // namespace
