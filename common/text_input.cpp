#include "common/text_input.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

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
}

bool AtEndOfFile(const TokenStream* ts) { return ts->endOfFile; }

// Takes the next block from the stream once the last one is used up. False,
// with the end-of-file indicator set, when the stream has nothing more: that
// is the moment a stdio read runs into the end. A read error ends the stream
// the same way, as getc's EOF does.
static bool Refill(TokenStream* ts) {
  if (ts->drained) {
    ts->endOfFile = true;
    return false;
  }
  const size_t got = std::fread(ts->block, 1, sizeof ts->block, ts->stream);
  ts->next = 0;
  ts->filled = static_cast<int>(got);
  if (got < sizeof ts->block) ts->drained = true;
  if (got == 0) {
    ts->endOfFile = true;
    return false;
  }
  return true;
}

// Consumes white space up to the next other byte, which stays unread; runs
// into the end (and sets the indicator) only when the white space does.
static void SkipWhiteSpace(TokenStream* ts) {
  for (;;) {
    while (ts->next < ts->filled && BYTE_KINDS[ts->block[ts->next]] == BLANK_BYTE) ++ts->next;
    if (ts->next < ts->filled || !Refill(ts)) return;
  }
}

TokenResult ReadToken(TokenStream* ts, char* buffer, int size, bool consumeTrailing) {
  SkipWhiteSpace(ts);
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
    int n = 0;
    while (n < span && BYTE_KINDS[p[n]] == TOKEN_BYTE) ++n;
    std::memcpy(buffer + length, p, static_cast<size_t>(n));
    length += n;
    ts->next += n;
    if (ts->next == ts->filled) continue;  // the token may go on in the next block
    const unsigned char kind = BYTE_KINDS[ts->block[ts->next]];
    if (kind == BLANK_BYTE) break;
    result = kind == NUL_BYTE ? TokenResult::HasNul : TokenResult::TooLong;
    break;
  }
  if (size > 0) buffer[length] = '\0';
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

bool ParseFloat(const char* token, float* value) {
  if (!StartsLikeANumber(token)) return false;
  const char* end = token + std::strlen(token);
  if (IsPlainDecimal(token, end)) {
    // from_chars rounds the decimal value to float once, as strtof does
    // (exactly, in GCC 12's library), and takes a quarter of the time. It
    // takes no leading '+' and reports a value that overflows or underflows
    // instead of rounding it; whatever it does not read whole goes to strtof,
    // which decides.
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
  float parsed = std::strtof(token, &stop);
  if (*stop != '\0') return false;
  *value = parsed;
  return true;
}
