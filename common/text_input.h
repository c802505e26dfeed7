// Token reading with the semantics of the stdio formats "%s" and "%s ": white
// space separates tokens, line breaks carry no meaning, and the end-of-file
// indicator of the stream is set exactly when a read runs into the end.
#pragma once

#include <cstdio>

enum class TokenResult {
  Read,     // a token was read into the buffer
  None,     // only white space (or nothing) was left before the end of the file
  TooLong,  // the token does not fit the buffer; it has been consumed whole
};

// Skips white space, then reads the characters up to the next white space or
// the end of the file into buffer (at most size - 1 of them, NUL-terminated).
// With consumeTrailing, also consumes all the white space after the token, as a
// format that ends in a blank does.
TokenResult ReadToken(FILE* stream, char* buffer, int size, bool consumeTrailing);

// Whole-token conversions: the token must be a decimal integer in int range, or
// a real number as strtof reads it (correctly rounded to float), and nothing else.
bool ParseInt(const char* token, int* value);
bool ParseFloat(const char* token, float* value);
