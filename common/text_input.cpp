#include "common/text_input.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

static bool IsBlank(int c) { return c != EOF && std::isspace(static_cast<unsigned char>(c)); }

// Consumes white space; the character that ends it is pushed back, so the
// end-of-file indicator is set only when the white space runs to the end.
static void SkipWhiteSpace(FILE* stream) {
  int c = std::getc(stream);
  while (IsBlank(c)) c = std::getc(stream);
  if (c != EOF) std::ungetc(c, stream);
}

TokenResult ReadToken(FILE* stream, char* buffer, int size, bool consumeTrailing) {
  SkipWhiteSpace(stream);
  int length = 0;
  bool tooLong = false;
  int c = std::getc(stream);
  while (c != EOF && !IsBlank(c)) {
    if (length < size - 1) {
      buffer[length++] = static_cast<char>(c);
    } else {
      tooLong = true;
    }
    c = std::getc(stream);
  }
  if (c != EOF) std::ungetc(c, stream);
  if (size > 0) buffer[length < size ? length : size - 1] = '\0';
  if (consumeTrailing) SkipWhiteSpace(stream);
  if (tooLong) return TokenResult::TooLong;
  return length > 0 ? TokenResult::Read : TokenResult::None;
}

bool ParseInt(const char* token, int* value) {
  if (*token == '\0' || IsBlank(static_cast<unsigned char>(*token))) return false;
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(token, &end, 10);
  if (*end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool ParseFloat(const char* token, float* value) {
  if (*token == '\0' || IsBlank(static_cast<unsigned char>(*token))) return false;
  char* end = nullptr;
  // strtof rounds the decimal value to float once; overflow gives an infinity
  // and underflow a subnormal or zero, as a C stream read of a float would.
  float parsed = std::strtof(token, &end);
  if (*end != '\0') return false;
  *value = parsed;
  return true;
}
