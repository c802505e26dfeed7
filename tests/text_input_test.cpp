// Token reading and whole-token number conversion.
#include "common/text_input.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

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

// The same for the token reader, which reads ahead of what it has handed out.
std::string Rest(TokenStream* ts) {
  std::string rest;
  for (int c = ReadByte(ts); c != EOF; c = ReadByte(ts)) rest += static_cast<char>(c);
  return rest;
}

const char* Name(TokenResult r) {
  switch (r) {
    case TokenResult::Read: return "Read";
    case TokenResult::None: return "None";
    case TokenResult::TooLong: return "TooLong";
    case TokenResult::HasNul: return "HasNul";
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

// Bytes around the boundary of the reader's blocks: pad blanks so that what
// follows starts at offset TOKEN_BLOCK_SIZE + shift.
std::string AtBlockEdge(int shift, const std::string& text) {
  return std::string(static_cast<size_t>(TOKEN_BLOCK_SIZE + shift), ' ') + text;
}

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
    // An overlong token ends the read at the buffer's limit: the rest of it,
    // however long, is not read.
    {"token one longer than the buffer, %s", "abcd efg", 4, false, TokenResult::TooLong, "abc", false, "d efg"},
    {"token one longer than the buffer, %s ", "abcd efg", 4, true, TokenResult::TooLong, "abc", false, "d efg"},
    {"overlong token at the end", "abcdefgh", 4, true, TokenResult::TooLong, "abc", false, "defgh"},
    // A NUL byte inside a token ends the read there.
    {"NUL inside a token", std::string("ab\0cd ef", 8), 100, true, TokenResult::HasNul, "ab", false,
     std::string("\0cd ef", 6)},
    {"NUL after white space", std::string(" \n\0x", 4), 100, true, TokenResult::HasNul, "", false, std::string("\0x", 2)},
    {"NUL after a token is no part of it", std::string("ab \0", 4), 100, false, TokenResult::Read, "ab", false,
     std::string(" \0", 2)},
    // The same rules where the reader takes its next block.
    {"token across a block edge", AtBlockEdge(-2, "abcd efg"), 100, true, TokenResult::Read, "abcd", false, "efg"},
    {"token starts at a block edge", AtBlockEdge(0, "abcd\n"), 100, false, TokenResult::Read, "abcd", false, "\n"},
    {"token ends at a block edge, last byte", AtBlockEdge(-4, "abcd"), 100, false, TokenResult::Read, "abcd", true, ""},
    {"white space across a block edge", AtBlockEdge(-3, "abc" + std::string(10, '\n') + "d"), 100, true,
     TokenResult::Read, "abc", false, "d"},
    {"white space to the end across a block edge", AtBlockEdge(-3, "abc" + std::string(10, '\n')), 100, true,
     TokenResult::Read, "abc", true, ""},
    {"white space only, two blocks", std::string(2 * TOKEN_BLOCK_SIZE, '\t'), 100, true, TokenResult::None, "", true, ""},
    {"overlong token across a block edge", AtBlockEdge(-2, "abcdef"), 4, true, TokenResult::TooLong, "abc", false, "def"},
    {"NUL across a block edge", AtBlockEdge(-2, std::string("ab\0c", 4)), 100, true, TokenResult::HasNul, "ab", false,
     std::string("\0c", 2)},
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.label; }

class TextInputToken : public testing::TestWithParam<TokenCase> {};

TEST_P(TextInputToken, ReadsLikeTheStdioFormat) {
  const TokenCase& c = GetParam();
  SCOPED_TRACE(c.label);
  FILE* stream = StreamOf(c.input);
  ASSERT_NE(stream, nullptr);
  TokenStream ts;
  OpenTokenStream(&ts, stream);
  char buffer[100] = "untouched";
  TokenResult r = ReadToken(&ts, buffer, c.size, c.consumeTrailing);
  EXPECT_STREQ(Name(r), Name(c.result));
  if (r != TokenResult::None) {
    EXPECT_EQ(std::string(buffer), c.token);
  }
  EXPECT_EQ(AtEndOfFile(&ts), c.eofAfter);
  EXPECT_EQ(Rest(&ts), c.rest);
  EXPECT_TRUE(AtEndOfFile(&ts));
  std::fclose(stream);

  // Where the token fits and holds no NUL, fscanf with the same format leaves
  // the stream in the same state.
  if (c.result == TokenResult::TooLong || c.result == TokenResult::HasNul) return;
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
    TokenStream ts;
    OpenTokenStream(&ts, stream);
    std::string seen;
    char token[16];
    while (!AtEndOfFile(&ts)) {
      ASSERT_EQ(ReadToken(&ts, token, sizeof token, true), TokenResult::Read);
      seen += std::string(token) + ";";
    }
    EXPECT_EQ(seen, "a;b;c;");
    std::fclose(stream);
  }
}

// A stream that never ends and holds no white space, as a device or a pipe can
// be: the reader must stop at the token's limit, having read a bounded amount.
TEST(TextInputToken, EndlessTokenEndsAtItsLimit) {
  if (!EndlessStreamsAvailable()) GTEST_SKIP() << "this C library makes no endless stream";
  const struct {
    char byte;
    TokenResult result;
  } cases[] = {{'x', TokenResult::TooLong}, {'\0', TokenResult::HasNul}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Name(c.result));
    size_t given = 0;
    FILE* stream = OpenEndlessStream(c.byte, &given);
    ASSERT_NE(stream, nullptr);
    TokenStream ts;
    OpenTokenStream(&ts, stream);
    char token[1000];
    EXPECT_STREQ(Name(ReadToken(&ts, token, sizeof token, true)), Name(c.result));
    EXPECT_FALSE(AtEndOfFile(&ts));
    EXPECT_LE(given, static_cast<size_t>(2 * TOKEN_BLOCK_SIZE));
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

// Random decimal writings of every shape the files use, and some they do not:
// each must be accepted or refused as strtof would, and give its bits.
TEST(TextInputParse, RealTokensAgreeWithStrtof) {
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* signs[] = {"", "", "-", "+"};
  const char* marks[] = {"e", "E", "e+", "e-", "E-"};
  int accepted = 0;
  for (int n = 0; n < 200000; ++n) {
    std::string token = signs[pick(4)];
    const int digits = 1 + pick(n % 10 == 0 ? 40 : 12);
    const int point = pick(digits + 2) - 1;  // -1: no point
    for (int i = 0; i < digits; ++i) {
      if (i == point) token += '.';
      token += static_cast<char>('0' + pick(10));
    }
    if (point == digits) token += '.';
    if (pick(3) != 0) token += marks[pick(5)] + std::to_string(pick(100));
    if (n % 97 == 0) token.insert(static_cast<size_t>(pick(static_cast<int>(token.size()) + 1)), 1, "x.-+e"[pick(5)]);
    SCOPED_TRACE(token);
    char* stop = nullptr;
    const float expected = std::strtof(token.c_str(), &stop);
    const bool whole = *stop == '\0';
    float value = 42.0f;
    ASSERT_EQ(ParseFloat(token.c_str(), &value), whole);
    if (whole) {
      ASSERT_EQ(FloatBits(value), FloatBits(expected));
      ++accepted;
    }
  }
  EXPECT_GT(accepted, 150000);
}

// Decimal writings of values at and next to the midpoints between two floats,
// where a conversion that rounds twice, or misjudges how close it came, gives
// the other float; and of floats themselves at every magnitude.
TEST(TextInputParse, RealTokensNearFloatRoundingBoundariesAgreeWithStrtof) {
  std::mt19937 random(9);
  std::uniform_int_distribution<uint32_t> bits(0x00800000u, 0x7F7FFFFFu);  // positive normal floats
  int checked = 0;
  for (int n = 0; n < 10000; ++n) {
    uint32_t b = bits(random);
    if (n % 50 == 0) b &= 0xFF800000u;  // powers of two, where the spacing changes
    float f;
    std::memcpy(&f, &b, sizeof f);
    const double midpoint = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2;
    const double below = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 0.0f))) / 2;
    for (double value : {midpoint, below, static_cast<double>(f)}) {
      for (int precision : {6, 8, 9, 12, 16, 18}) {
        char token[64];
        std::snprintf(token, sizeof token, "%s%.*e", n % 2 ? "-" : "", precision, value);
        SCOPED_TRACE(token);
        float parsed = 0.0f;
        ASSERT_TRUE(ParseFloat(token, &parsed));
        ASSERT_EQ(FloatBits(parsed), FloatBits(std::strtof(token, nullptr)));
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 10000 * 3 * 6);
}

// The reals of a stream as the definition reader takes them (ReadRealTokens,
// which reads the common shapes where they lie in its block): every token,
// among "%.8e" writings of floats of every magnitude (subnormals and values
// on and next to rounding boundaries among them), other decimal writings,
// hex-looking and malformed tokens of the printed shape's length, separated
// by varying white space and long enough to cross the reader's blocks, must
// give strtof's bits, or be refused with the token itself in the buffer, as
// the reader's messages quote it.
TEST(TextInputParse, StreamRealsAgreeWithStrtofTokenByToken) {
  std::mt19937 random(11);
  std::uniform_int_distribution<uint32_t> anyBits(0u, 0xFFFFFFFFu);
  const char* odd[] = {"0x1.8p+1", "0X1P-3",        "1.2345678e+1",   "1.23456789e+001", "1.23456789e+0x",
                       "1.2345678xe+01", "1.23456789f+01", "1,23456789e+01", "-1.23456789e-",   "--1.23456789e+01",
                       "+1.23456789e+01", "1.23456789E-05", "inf",          "nan",             "1.17549435e-38",
                       "1.40129846e-45", "3.40282347e+38", "3.40282357e+38", "9.99999999e-46", "0.00000000e+00",
                       "-0.00000000e+00", "1e5",          ".5",             "5.",              "1.5e-40"};
  const char* blanks[] = {" ", "\n", "\r\n", "\t", "  ", " \n "};
  std::vector<std::string> tokens;
  for (int n = 0; n < 60000; ++n) {
    char text[64];
    const int kind = n % 10;
    if (kind < 6) {
      uint32_t b = anyBits(random);
      if ((b & 0x7F800000u) == 0x7F800000u) b &= 0xBFFFFFFFu;  // no infinity or NaN: "%.8e" writes them as words
      float f;
      std::memcpy(&f, &b, sizeof f);
      std::snprintf(text, sizeof text, "%.8e", static_cast<double>(f));
    } else if (kind < 8) {
      // On or next to the midpoint above a float, at the printed precision.
      uint32_t b = anyBits(random) & 0x7F7FFFFFu;
      float f;
      std::memcpy(&f, &b, sizeof f);
      const double midpoint = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2;
      std::snprintf(text, sizeof text, "%s%.8e", n % 3 ? "" : "-", midpoint);
    } else if (kind == 8) {
      std::snprintf(text, sizeof text, "%.*g", 1 + n % 12, std::ldexp(1.0 + (anyBits(random) >> 8) * 0x1p-24, n % 90 - 45));
    } else {
      std::snprintf(text, sizeof text, "%s", odd[(n / 10) % (sizeof odd / sizeof odd[0])]);
    }
    tokens.push_back(text);
  }
  std::string content;
  for (size_t i = 0; i < tokens.size(); ++i) content += tokens[i] + blanks[i % 6];
  ASSERT_GT(content.size(), 3u * TOKEN_BLOCK_SIZE);
  FILE* stream = StreamOf(content);
  ASSERT_NE(stream, nullptr);
  TokenStream ts;
  OpenTokenStream(&ts, stream);
  int refused = 0;
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    char* stop = nullptr;
    const float expected = std::strtof(token.c_str(), &stop);
    char buffer[1000];
    float value = 42.0f;
    TokenResult r = TokenResult::None;
    const int read = ReadRealTokens(&ts, &value, 1, buffer, sizeof buffer, &r);
    ASSERT_EQ(r, TokenResult::Read);
    if (*stop == '\0') {
      ASSERT_EQ(read, 1);
      ASSERT_EQ(FloatBits(value), FloatBits(expected));
    } else {
      ASSERT_EQ(read, 0);
      ASSERT_STREQ(buffer, token.c_str());
      ++refused;
    }
  }
  EXPECT_GT(refused, 1000);
  EXPECT_TRUE(AtEndOfFile(&ts));
  std::fclose(stream);
}

// The same for integers against strtol in base 10, in int range.
TEST(TextInputParse, IntegerTokensAgreeWithStrtol) {
  std::mt19937 random(8);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* signs[] = {"", "", "-", "+", "+-", "--"};
  for (int n = 0; n < 100000; ++n) {
    std::string token = signs[pick(6)];
    const int digits = pick(13);
    for (int i = 0; i < digits; ++i) token += static_cast<char>('0' + pick(10));
    if (n % 13 == 0) token += "x.e "[pick(4)];
    if (token.empty()) continue;
    SCOPED_TRACE(token);
    char* stop = nullptr;
    errno = 0;
    const long expected = std::strtol(token.c_str(), &stop, 10);
    const bool whole = *stop == '\0' && errno == 0 && expected >= INT_MIN && expected <= INT_MAX;
    int value = 12345;
    ASSERT_EQ(ParseInt(token.c_str(), &value), whole);
    if (whole) {
      ASSERT_EQ(value, expected);
    }
  }
}

}  // namespace
