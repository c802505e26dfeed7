#include "common/text_input.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

// What each byte is to the token reader. White space is that of isspace in the
// "C" locale, the only locale the programs run in: blank, tab, line feed,
// vertical tab, form feed, carriage return.
enum ByteKind : unsigned char { TOKEN_BYTE, BLANK_BYTE, NUL_BYTE };

static constexpr std::array<unsigned char, 256> MakeByteKinds() {
  std::array<unsigned char, 256> kinds{};
  for (int c = 0; c < 256; ++c) kinds[c] = TOKEN_BYTE;
  for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) kinds[c] = BLANK_BYTE;
  kinds[0] = NUL_BYTE;
  return kinds;
}
static constexpr std::array<unsigned char, 256> BYTE_KINDS = MakeByteKinds();

void OpenTokenStream(TokenStream* ts, FILE* stream) {
  ts->stream = stream;
  ts->next = 0;
  ts->filled = 0;
  ts->drained = false;
  ts->endOfFile = false;
  ts->length = 0;
  ts->base = 0;
  ts->tokenStart = 0;
}

bool AtEndOfFile(const TokenStream* ts) { return ts->endOfFile; }

static bool Refill(TokenStream* ts);

void SkipByteOrderMark(TokenStream* ts) {
  if (ts->next == ts->filled && !Refill(ts)) return;
  if (ts->filled - ts->next >= 3 && ts->block[ts->next] == 0xEF && ts->block[ts->next + 1] == 0xBB &&
      ts->block[ts->next + 2] == 0xBF)
    ts->next += 3;
}

// Takes the next block from the stream once the last one is used up. False,
// with the end-of-file indicator set, when the stream has nothing more: that
// is the moment a stdio read runs into the end. A read error ends the stream
// the same way, as getc's EOF does.
static bool Refill(TokenStream* ts) {
  if (ts->drained) {
    ts->endOfFile = true;
    return false;
  }
  ts->base += ts->filled;
  const size_t got = std::fread(ts->block, 1, TOKEN_BLOCK_SIZE, ts->stream);
  ts->next = 0;
  ts->filled = static_cast<int>(got);
  // The scan may look at the bytes after the data: they are defined, and no
  // token byte.
  std::memset(ts->block + got, 0, TOKEN_BLOCK_SLACK);
  if (got < TOKEN_BLOCK_SIZE) ts->drained = true;
  if (got == 0) {
    ts->endOfFile = true;
    return false;
  }
  return true;
}

// Consumes white space up to the next other byte, which stays unread; runs
// into the end (and sets the indicator) only when the white space does.
static void SkipWhiteSpaceAcrossBlocks(TokenStream* ts) {
  for (;;) {
    while (ts->next < ts->filled && BYTE_KINDS[ts->block[ts->next]] == BLANK_BYTE) ++ts->next;
    if (ts->next < ts->filled || !Refill(ts)) return;
  }
}

static inline void SkipWhiteSpace(TokenStream* ts) {
  // Mostly one blank or line end, or none, within the block.
  if (ts->next + 1 < ts->filled) {
    if (BYTE_KINDS[ts->block[ts->next]] != BLANK_BYTE) return;
    if (BYTE_KINDS[ts->block[ts->next + 1]] != BLANK_BYTE) {
      ++ts->next;
      return;
    }
  }
  SkipWhiteSpaceAcrossBlocks(ts);
}

// Bytes from p[0] on that are token bytes, at most span of them. Eight at a
// time while none of them can end the token: white space and NUL are all
// below 0x21, and in (x - 0x21..21) & ~x & 0x80..80 the lowest set top bit is
// that of the first byte below 0x21 (a byte of 0x80 or more is a token byte).
// p may be read up to TOKEN_BLOCK_SLACK bytes past span.
static inline int TokenBytes(const unsigned char* p, int span) {
  int n = 0;
  while (n < span) {
    uint64_t x;
    std::memcpy(&x, p + n, sizeof x);
    const uint64_t low = (x - 0x2121212121212121u) & ~x & 0x8080808080808080u;
    if (low == 0) {
      n += 8;
      continue;
    }
    n += __builtin_ctzll(low) / 8;
    if (n >= span || BYTE_KINDS[p[n]] != TOKEN_BYTE) break;
    ++n;  // a control byte below 0x21 that is no white space: part of the token
  }
  return n < span ? n : span;
}

static inline TokenResult ReadTokenInline(TokenStream* ts, char* buffer, int size, bool consumeTrailing) {
  SkipWhiteSpace(ts);
  ts->tokenStart = ts->base + ts->next;
  const int limit = size > 0 ? size - 1 : 0;  // bytes the buffer holds before its terminator
  int length = 0;
  TokenResult result = TokenResult::Read;
  for (;;) {
    if (ts->next == ts->filled && !Refill(ts)) break;
    // The token's bytes in this block, up to the buffer's limit.
    const unsigned char* p = ts->block + ts->next;
    const int available = ts->filled - ts->next;
    const int room = limit - length;
    const int span = available < room ? available : room;
    const int n = TokenBytes(p, span);
    if (n <= 16 && length + 16 <= limit) {
      std::memcpy(buffer + length, p, 16);  // one fixed copy; the bytes past n are overwritten or unused
    } else {
      std::memcpy(buffer + length, p, static_cast<size_t>(n));
    }
    length += n;
    ts->next += n;
    if (ts->next == ts->filled) continue;  // the token may go on in the next block
    const unsigned char kind = BYTE_KINDS[ts->block[ts->next]];
    if (kind == BLANK_BYTE) break;
    result = kind == NUL_BYTE ? TokenResult::HasNul : TokenResult::TooLong;
    break;
  }
  if (size > 0) buffer[length] = '\0';
  ts->length = length;
  if (result != TokenResult::Read) return result;
  if (consumeTrailing) SkipWhiteSpace(ts);
  return length > 0 ? TokenResult::Read : TokenResult::None;
}

int ReadByte(TokenStream* ts) {
  if (ts->next == ts->filled && !Refill(ts)) return EOF;
  return ts->block[ts->next++];
}

// A token is never empty and never starts with white space (the reader
// splits on it), but the conversions are also used on command-line words.
static bool StartsLikeANumber(const char* token) {
  return *token != '\0' && BYTE_KINDS[static_cast<unsigned char>(*token)] != BLANK_BYTE;
}

bool ParseInt(const char* token, int* value) {
  if (!StartsLikeANumber(token)) return false;
  const char* end = token + std::strlen(token);
  // from_chars reads what strtol reads in base 10 except a leading '+'.
  const char* digits = token[0] == '+' && token[1] >= '0' && token[1] <= '9' ? token + 1 : token;
  int parsed = 0;
  std::from_chars_result r = std::from_chars(digits, end, parsed, 10);
  if (r.ec != std::errc() || r.ptr != end) return false;  // not all digits, or outside int
  *value = parsed;
  return true;
}

// True when the token is made only of what a plain decimal real is written
// with, so that from_chars and strtof read it alike; anything else (a hex
// real, inf, nan, a stray letter) goes to strtof itself.
static bool IsPlainDecimal(const char* token, const char* end) {
  for (const char* p = token; p < end; ++p) {
    const char c = *p;
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return false;
  }
  return true;
}


// The value of the eight ASCII digits at p (p[0] the most significant), in
// value; false when they are not all digits. With the bytes read as one
// little-endian word, byte i holds digit i: the first step forms the pairs
// 10 d0 + d1, d2 d3, .. in the even bytes, the second the fours in the 32-bit
// halves, the third the eight; no step carries between the fields it keeps.
static bool ReadEightDigits(const char* p, uint32_t* value) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  // A byte above '9' reaches 0x80 when 0x46 is added, one below '0' borrows.
  if ((((x + 0x4646464646464646u) | (x - 0x3030303030303030u)) & 0x8080808080808080u) != 0) return false;
  x -= 0x3030303030303030u;
  x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFu;
  x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFu;
  x = (x * 10000 + (x >> 32)) & 0xFFFFFFFFu;
  *value = static_cast<uint32_t>(x);
  return true;
}

// The digits from p on into w (at most 19 significant ones: false beyond);
// with fraction, each lowers the scale. Leading zeros are no significant
// digits; eight leading zeros taken at once count eight, which is safe.
__attribute__((always_inline)) static inline bool TakeDigits(const char*& p, const char* end, bool fraction,
                                                              uint64_t& w, int& digits, int& scale, bool& anyDigit) {
  uint32_t eight;
  while (end - p >= 8 && digits <= 11 && ReadEightDigits(p, &eight)) {
    w = w * 100000000u + eight;
    if (w != 0) digits += 8;
    if (fraction) scale -= 8;
    p += 8;
    anyDigit = true;
  }
  for (; *p >= '0' && *p <= '9'; ++p) {
    anyDigit = true;
    if (fraction) --scale;
    if (w == 0 && *p == '0') continue;
    if (digits == 19) return false;
    w = w * 10 + static_cast<uint64_t>(*p - '0');
    ++digits;
  }
  return true;
}

// 10^-22 .. 10^22, each the double nearest it: exactly 10^s for s >= 0.
static constexpr double POWERS_OF_TEN_FROM_MINUS_22[] = {
    1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8,
    1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,  1e7,
    1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21, 1e22};

// The common case of a real token, read in one pass: a plain decimal of at
// most 19 significant digits whose value is w 10^s with w at most 2^53 and
// |s| at most 22, so that w is an exact double and one multiplication by 10^s
// gives a double d close to the value v. float(d) is float(v) unless a float
// rounding boundary (a midpoint between two floats) lies between them; such a
// d, and values outside the normal float range, are left to the general
// path. True when *value is set; false leaves the token to the general path,
// which also decides whether it is a number at all.
static inline bool RoundQuickly(uint64_t w, int scale, bool negative, float* value);

static bool ParseFloatQuickly(const char* p, const char* end, float* value) {
  // Signs by arithmetic rather than branches: they come in random order.
  const bool negative = *p == '-';
  p += negative || *p == '+';
  uint64_t w = 0;
  int digits = 0;  // significant digits in w
  int scale = 0;   // power of ten by which w is to be multiplied
  bool anyDigit = false;
  if (p[0] >= '0' && p[0] <= '9' && p[1] == '.') {
    // One digit before the point, as printed with an exponent.
    w = static_cast<uint64_t>(p[0] - '0');
    digits = w != 0;
    anyDigit = true;
    ++p;
  } else if (!TakeDigits(p, end, false, w, digits, scale, anyDigit)) {
    return false;
  }
  if (*p == '.') {
    ++p;
    if (!TakeDigits(p, end, true, w, digits, scale, anyDigit)) return false;
  }
  if (!anyDigit) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    const bool negativeExponent = *p == '-';
    p += negativeExponent || *p == '+';
    if (!(*p >= '0' && *p <= '9')) return false;
    int exponent = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    scale += (exponent ^ -static_cast<int>(negativeExponent)) + static_cast<int>(negativeExponent);
  }
  if (p != end) return false;
  return RoundQuickly(w, scale, negative, value);
}

// The shape the model writers print, "%.8e": an optional '-', one digit, the
// point, eight digits, 'e' or 'E', a sign and two digits (14 or 15 bytes).
// The same value as ParseFloatQuickly gives such a token (the same w and
// scale: the leading digit then the eight as one group), without its loops.
static inline bool ParsePrintedReal(const char* p, int length, float* value) {
  // The signs come in random order: they are taken by arithmetic, not
  // branches, and the checks folded into one test.
  const bool negative = *p == '-';
  if (length - static_cast<int>(negative) != 14) return false;
  p += negative;
  const unsigned exponentSign = static_cast<unsigned char>(p[11]) - '+';  // 0 for '+', 2 for '-'
  const unsigned lead = static_cast<unsigned char>(p[0]) - '0';
  const unsigned tens = static_cast<unsigned char>(p[12]) - '0', ones = static_cast<unsigned char>(p[13]) - '0';
  const bool shaped = (p[1] == '.') & ((p[10] | 0x20) == 'e') &
                      ((exponentSign & ~2u) == 0) & (lead <= 9) & (tens <= 9) & (ones <= 9);
  uint32_t eight;
  if (!shaped || !ReadEightDigits(p + 2, &eight)) return false;
  const int down = static_cast<int>(exponentSign >> 1);
  const int exponent = static_cast<int>(tens * 10 + ones);
  const int scale = ((exponent ^ -down) + down) - 8;
  return RoundQuickly(uint64_t{lead} * 100000000u + eight, scale, negative, value);
}

// w 10^scale as a float, for ParseFloatQuickly (see there); false when it
// is to be left to the general path.
static inline bool RoundQuickly(uint64_t w, int scale, bool negative, float* value) {
  if (w == 0) {
    *value = negative ? -0.0f : 0.0f;
    return true;
  }
  if (w > (uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
  // w and 10^s are exact for s >= 0, so d is within half an ulp of the value
  // v; for s < 0 the factor 10^s is itself rounded, and d is within two ulps.
  // w as a double, exactly: below 2^52 from the bits of 2^52 + w (the
  // conversion instruction would wait on the register's last value, which
  // chains one token's reading to the one before).
  double wide;
  if (w < (uint64_t{1} << 52)) {
    const uint64_t shifted = 0x4330000000000000u | w;
    std::memcpy(&wide, &shifted, sizeof wide);
    wide -= 0x1p52;
  } else {
    wide = static_cast<double>(w);
  }
  const double d = wide * POWERS_OF_TEN_FROM_MINUS_22[scale + 22];
  if (!(d > 0x1p-126 && d <= 0x1.fffffep127)) return false;
  // A float rounding boundary between v and d lies within two ulps of d (a
  // boundary in the next binade is far further away); it has a 25-bit
  // significand, so it is a double whose bits below float precision are 2^28.
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const uint64_t below = bits & ((uint64_t{1} << 29) - 1);
  if (below >= (uint64_t{1} << 28) - 3 && below <= (uint64_t{1} << 28) + 3) return false;
  const float f = static_cast<float>(d);
  uint32_t fbits;
  std::memcpy(&fbits, &f, sizeof fbits);
  fbits |= static_cast<uint32_t>(negative) << 31;
  std::memcpy(value, &fbits, sizeof fbits);
  return true;
}

bool ParseFloat(const char* token, float* value) { return ParseFloat(token, static_cast<int>(std::strlen(token)), value); }

bool ParseFloat(const char* token, int length, float* value) {
  if (!StartsLikeANumber(token)) return false;
  const char* end = token + length;
  if (ParsePrintedReal(token, length, value) || ParseFloatQuickly(token, end, value)) return true;
  if (IsPlainDecimal(token, end)) {
    // from_chars rounds the decimal value to float once, as strtof does
    // (exactly, in GCC 12's library). It takes no leading '+' and reports a
    // value that overflows or underflows instead of rounding it; whatever it
    // does not read whole goes to strtof, which decides.
    const char* digits = token[0] == '+' && token[1] != '-' && token[1] != '+' ? token + 1 : token;
    float parsed = 0.0f;
    std::from_chars_result r = std::from_chars(digits, end, parsed, std::chars_format::general);
    if (r.ec == std::errc() && r.ptr == end) {
      *value = parsed;
      return true;
    }
  }
  char* stop = nullptr;
  // strtof rounds the decimal value to float once; overflow gives an infinity
  // and underflow a subnormal or zero, as a C stream read of a float would.
  // It reads as in the "C" locale whatever locale a host (the Python module's
  // interpreter) has set, so a decimal comma never changes what is read.
  float parsed = StrtofInCLocale(token, &stop);
  if (*stop != '\0') return false;
  *value = parsed;
  return true;
}

TokenResult ReadToken(TokenStream* ts, char* buffer, int size, bool consumeTrailing) {
  return ReadTokenInline(ts, buffer, size, consumeTrailing);
}

// The common case of ReadRealTokens' next token, read where it lies in the
// block: a token that ends inside the block, before white space, and that
// ParseFloatQuickly takes (its bytes after the token are that white space, a
// defined byte that ends every number). True when *value is set and the token
// and the white space after it are consumed, as ReadToken with
// consumeTrailing and ParseFloat would have done; false leaves the stream
// where the white space before the token ends, for the general path.
static inline bool ReadRealInPlace(TokenStream* ts, int size, float* value) {
  SkipWhiteSpace(ts);
  const int available = ts->filled - ts->next;
  const unsigned char* p = ts->block + ts->next;
  const int limit = size > 0 ? size - 1 : 0;
  const int n = TokenBytes(p, available < limit ? available : limit);
  if (n == 0 || n == available || BYTE_KINDS[p[n]] != BLANK_BYTE) return false;
  const char* token = reinterpret_cast<const char*>(p);
  if (!ParsePrintedReal(token, n, value) && !ParseFloatQuickly(token, token + n, value)) return false;
  ts->tokenStart = ts->base + ts->next;
  ts->length = n;
  ts->next += n;
  SkipWhiteSpace(ts);
  return true;
}

int ReadRealTokens(TokenStream* ts, float* values, int count, char* buffer, int size, TokenResult* result) {
  for (int i = 0; i < count; ++i) {
    *result = TokenResult::Read;
    if (ReadRealInPlace(ts, size, &values[i])) continue;
    *result = ReadTokenInline(ts, buffer, size, true);
    if (*result != TokenResult::Read || !ParseFloat(buffer, ts->length, &values[i])) return i;
  }
  return count;
}

TokenResult ReadTokenString(TokenStream* ts, std::string* token, size_t limit, bool consumeTrailing) {
  token->clear();
  // A block at a time: tokens are short, so one read of the buffer mostly does.
  char piece[TOKEN_BLOCK_SIZE / 4];
  bool first = true;
  for (;;) {
    const size_t room = limit - token->size();
    const int size = static_cast<int>(std::min<size_t>(room, sizeof piece - 1) + 1);
    TokenResult r;
    if (first) {
      r = ReadTokenInline(ts, piece, size, false);
      first = false;
    } else {
      // The token goes on: take its next bytes without skipping white space.
      int length = 0;
      r = TokenResult::Read;
      for (;;) {
        if (ts->next == ts->filled && !Refill(ts)) break;
        const unsigned char c = ts->block[ts->next];
        if (BYTE_KINDS[c] != TOKEN_BYTE) {
          if (BYTE_KINDS[c] == NUL_BYTE) r = TokenResult::HasNul;
          break;
        }
        if (length == size - 1) {
          r = TokenResult::TooLong;
          break;
        }
        piece[length++] = static_cast<char>(c);
        ++ts->next;
      }
      piece[length] = '\0';
      ts->length = length;
      if (r == TokenResult::Read && length == 0) r = TokenResult::None;
    }
    token->append(piece, static_cast<size_t>(ts->length));
    if (r == TokenResult::TooLong && token->size() < limit) continue;  // the piece was full: read on
    if (r == TokenResult::None && !token->empty()) r = TokenResult::Read;  // the token ended where a piece did
    if (r == TokenResult::Read && consumeTrailing) SkipWhiteSpace(ts);
    return r;
  }
}

int LineAtOffset(TokenStream* ts, long long offset) {
  FILE* stream = ts->stream;
  const long at = std::ftell(stream);
  if (at < 0 || std::fseek(stream, 0, SEEK_SET) != 0) return 0;
  int line = 1;
  unsigned char block[4096];
  long long read = 0;
  while (read < offset) {
    const size_t want = static_cast<size_t>(std::min<long long>(sizeof block, offset - read));
    const size_t got = std::fread(block, 1, want, stream);
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) line += block[i] == '\n';
    read += static_cast<long long>(got);
  }
  std::clearerr(stream);
  std::fseek(stream, at, SEEK_SET);
  return line;
}

int LineOfLastToken(TokenStream* ts) { return LineAtOffset(ts, ts->tokenStart); }

std::map<long long, int> LinesAtOffsets(TokenStream* ts, std::vector<long long> offsets) {
  std::map<long long, int> lines;
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  FILE* stream = ts->stream;
  const long at = std::ftell(stream);
  if (at < 0 || std::fseek(stream, 0, SEEK_SET) != 0) return lines;
  int line = 1;
  long long read = 0;
  size_t next = 0;
  while (next < offsets.size() && offsets[next] < 0) ++next;
  unsigned char block[4096];
  while (next < offsets.size()) {
    const size_t got = std::fread(block, 1, sizeof block, stream);
    for (size_t i = 0; i <= got && next < offsets.size(); ++i) {
      while (next < offsets.size() && offsets[next] == read + static_cast<long long>(i)) lines[offsets[next++]] = line;
      if (i < got) line += block[i] == '\n';
    }
    if (got == 0) break;
    read += static_cast<long long>(got);
  }
  std::clearerr(stream);
  std::fseek(stream, at, SEEK_SET);
  return lines;
}
