// Token reading and whole-token number conversion.
#include "common/text_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <limits>
#include <string>

#include "support/test_support.h"

namespace {

// A stream holding exactly the given bytes, positioned at its start.
FILE* StreamOf(const std::string& content) {
  FILE* stream = std::tmpfile();
  if (stream == nullptr) return nullptr;
  std::fwrite(content.data(), 1, content.size(), stream);
  std::rewind(stream);
  return stream;
}

// What is left of the stream after the read; does not touch the EOF indicator
// before the caller has looked at it.
std::string Rest(FILE* stream) {
  std::string rest;
  for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) rest += static_cast<char>(c);
  return rest;
}

const char* Name(TokenResult r) {
  switch (r) {
    case TokenResult::Read: return "Read";
    case TokenResult::None: return "None";
    case TokenResult::TooLong: return "TooLong";
  }
  return "?";
}

struct TokenCase {
  const char* label;
  std::string input;
  int size;
  bool consumeTrailing;  // "%s " rather than "%s"
  TokenResult result;
  std::string token;
  bool eofAfter;
  std::string rest;
};

const TokenCase kTokenCases[] = {
    {"token is the last byte, %s", "abc", 100, false, TokenResult::Read, "abc", true, ""},
    {"token is the last byte, %s ", "abc", 100, true, TokenResult::Read, "abc", true, ""},
    {"line end after token, %s", "abc\n", 100, false, TokenResult::Read, "abc", false, "\n"},
    {"line end after token, %s ", "abc\n", 100, true, TokenResult::Read, "abc", true, ""},
    {"CRLF after token, %s ", "\\wav\\a.raw\r\n", 100, true, TokenResult::Read, "\\wav\\a.raw", true, ""},
    {"leading white space skipped, %s", " \t\r\n abc def", 100, false, TokenResult::Read, "abc", false, " def"},
    {"white space up to next token consumed, %s ", "abc \r\n\t def", 100, true, TokenResult::Read, "abc", false,
     "def"},
    {"trailing blanks to the end, %s", "abc   ", 100, false, TokenResult::Read, "abc", false, "   "},
    {"trailing blanks to the end, %s ", "abc   ", 100, true, TokenResult::Read, "abc", true, ""},
    {"empty stream, %s", "", 100, false, TokenResult::None, "", true, ""},
    {"empty stream, %s ", "", 100, true, TokenResult::None, "", true, ""},
    {"white space only, %s", " \r\n\t ", 100, false, TokenResult::None, "", true, ""},
    {"white space only, %s ", " \r\n\t ", 100, true, TokenResult::None, "", true, ""},
    {"token fills the buffer exactly", "abc def", 4, true, TokenResult::Read, "abc", false, "def"},
    {"token one longer than the buffer, %s", "abcd efg", 4, false, TokenResult::TooLong, "abc", false, " efg"},
    {"token one longer than the buffer, %s ", "abcd efg", 4, true, TokenResult::TooLong, "abc", false, "efg"},
    {"overlong token at the end", "abcdefgh", 4, true, TokenResult::TooLong, "abc", true, ""},
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.label; }

class TextInputToken : public testing::TestWithParam<TokenCase> {};

TEST_P(TextInputToken, ReadsLikeTheStdioFormat) {
  const TokenCase& c = GetParam();
  SCOPED_TRACE(c.label);
  FILE* stream = StreamOf(c.input);
  ASSERT_NE(stream, nullptr);
  char buffer[100] = "untouched";
  TokenResult r = ReadToken(stream, buffer, c.size, c.consumeTrailing);
  EXPECT_STREQ(Name(r), Name(c.result));
  if (r != TokenResult::None) {
    EXPECT_EQ(std::string(buffer), c.token);
  }
  EXPECT_EQ(std::feof(stream) != 0, c.eofAfter);
  EXPECT_EQ(Rest(stream), c.rest);
  std::fclose(stream);

  // Where the token fits, fscanf with the same format leaves the stream in the
  // same state.
  if (c.result == TokenResult::TooLong) return;
  FILE* reference = StreamOf(c.input);
  ASSERT_NE(reference, nullptr);
  char scanned[100] = "";
  int n = std::fscanf(reference, c.consumeTrailing ? "%99s " : "%99s", scanned);
  EXPECT_EQ(n == 1, c.result == TokenResult::Read);
  if (n == 1) {
    EXPECT_EQ(std::string(scanned), c.token);
  }
  EXPECT_EQ(std::feof(reference) != 0, c.eofAfter);
  EXPECT_EQ(Rest(reference), c.rest);
  std::fclose(reference);
}

INSTANTIATE_TEST_SUITE_P(TokenCases, TextInputToken, testing::ValuesIn(kTokenCases),
                         [](const testing::TestParamInfo<TokenCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

// A list read with "%s " until the end-of-file indicator yields each token
// once, whatever ends the last line.
TEST(TextInputToken, ListEndsAtEndOfFileIndicator) {
  const char* lists[] = {"a b\r\nc\r\n", "a b\nc\n", "a b\nc", "a\tb  c \t \n "};
  for (const char* list : lists) {
    SCOPED_TRACE(list);
    FILE* stream = StreamOf(list);
    ASSERT_NE(stream, nullptr);
    std::string seen;
    char token[16];
    while (!std::feof(stream)) {
      ASSERT_EQ(ReadToken(stream, token, sizeof token, true), TokenResult::Read);
      seen += std::string(token) + ";";
    }
    EXPECT_EQ(seen, "a;b;c;");
    std::fclose(stream);
  }
}

struct IntCase {
  const char* token;
  bool ok;
  int value;
};

TEST(TextInputParse, IntegerTokens) {
  const IntCase cases[] = {
      {"0", true, 0},
      {"39", true, 39},
      {"-7", true, -7},
      {"+5", true, 5},
      {"007", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"12abc", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"-", false, 0},
      {"abc", false, 0},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.token);
    int value = 12345;
    EXPECT_EQ(ParseInt(c.token, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 12345);  // a refused token leaves the value alone
  }
}

struct FloatCase {
  const char* token;
  bool ok;
  unsigned bits;
};

TEST(TextInputParse, RealTokensRoundOnceToFloat) {
  const FloatCase cases[] = {
      {"0", true, 0x00000000u},
      {"-0", true, 0x80000000u},
      {"1", true, 0x3F800000u},
      {"0.1", true, 0x3DCCCCCDu},  // the float nearest to 0.1
      {"-2.5e+3", true, 0xC51C4000u},
      {"5.000000e-01", true, 0x3F000000u},
      {"1e-30", true, 0x0DA24260u},
      // Just above the midpoint between 1 and the next float: strtof rounds
      // up; rounding through double first would land on the midpoint and give 1.
      {"1.00000005960464477550", true, 0x3F800001u},
      {"1e-40", true, 0x000116C2u},  // subnormal
      {"1e-50", true, 0x00000000u},  // below the smallest subnormal
      {"1e39", true, 0x7F800000u},   // overflows to infinity
      {"-1e39", true, 0xFF800000u},
      {"12abc", false, 0},
      {"1.5x", false, 0},
      {"", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"abc", false, 0},
      {"<MEAN>", false, 0},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.token);
    float value = 42.0f;
    EXPECT_EQ(ParseFloat(c.token, &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(FloatBits(value), c.bits);
      EXPECT_EQ(FloatBits(value), FloatBits(std::strtof(c.token, nullptr)));
    } else {
      EXPECT_EQ(FloatBits(value), FloatBits(42.0f));
    }
  }
}

}  // namespace
