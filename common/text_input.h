// Token reading with the semantics of the stdio formats "%s" and "%s ": white
// space separates tokens, line breaks carry no meaning, and the end-of-file
// indicator is set exactly when a read runs into the end.
//
// The reader takes the stream's bytes a block at a time (fread), so it reads
// ahead of the tokens it hands out: the stream's own end-of-file indicator
// and position say nothing about the tokens. Ask AtEndOfFile instead of feof.
// Memory is one block whatever the size of the file.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

enum class TokenResult {
  Read,     // a token was read into the buffer
  None,     // only white space (or nothing) was left before the end of the file
  TooLong,  // the token does not fit the buffer: the first size - 1 bytes are in it, the rest is not read
  HasNul,   // the token holds a NUL byte: the bytes before it are in the buffer, the rest is not read
};

constexpr int TOKEN_BLOCK_SIZE = 32768;  // bytes taken from the stream at a time
constexpr int TOKEN_BLOCK_SLACK = 16;    // bytes after a block that the scan may read (never uses)

// A stream read token by token. block[next .. filled - 1] are the bytes read
// from the stream and not yet consumed.
struct TokenStream {
  FILE* stream;
  int next;
  int filled;
  bool drained;    // the stream gave fewer bytes than asked for: nothing follows block[filled - 1]
  bool endOfFile;  // the indicator a stdio read would have set: a read ran into the end
  int length;      // bytes of the last token ReadToken put in its buffer
  long long base;  // bytes of the stream before block[0]
  long long tokenStart;  // offset in the stream of the last token's first byte
  unsigned char block[TOKEN_BLOCK_SIZE + TOKEN_BLOCK_SLACK];
};

// Starts reading stream from its current position. The caller still owns the
// stream (and closes it).
void OpenTokenStream(TokenStream* ts, FILE* stream);

// Passes over a UTF-8 byte-order mark (EF BB BF) at the start of the stream,
// which an editor may put there: it is no part of the first token.
void SkipByteOrderMark(TokenStream* ts);

// True once a read has run into the end of the file, as feof would be after
// the same reads done with the stdio formats.
bool AtEndOfFile(const TokenStream* ts);

// Skips white space, then reads the bytes up to the next white space or the
// end of the file into buffer (at most size - 1 of them, NUL-terminated).
// With consumeTrailing, also consumes all the white space after the token, as a
// format that ends in a blank does. A token too long for the buffer, or holding
// a NUL byte, ends the read where that shows: the caller reports it.
TokenResult ReadToken(TokenStream* ts, char* buffer, int size, bool consumeTrailing);

// The same into a string of any length up to limit bytes (TooLong beyond it:
// the first limit bytes are in token, the rest is not read).
TokenResult ReadTokenString(TokenStream* ts, std::string* token, size_t limit, bool consumeTrailing);

// The line (from 1) of the byte at offset of the stream that ts reads, and of
// the last token read; 0 when the stream cannot be read again from its start
// (the lines are counted only when a fault asks for one, by reading the
// stream from its start again).
int LineAtOffset(TokenStream* ts, long long offset);
int LineOfLastToken(TokenStream* ts);
// The lines (from 1) of many offsets of the stream in one pass over it: the
// line of each offset at or past 0 that the stream reaches.
std::map<long long, int> LinesAtOffsets(TokenStream* ts, std::vector<long long> offsets);

// count tokens read as ReadToken with consumeTrailing reads them, each a
// real number by ParseFloat, into values. Returns count, or the index of the
// first token that is not read (*result says why) or is no real number
// (*result is Read); that token is then in buffer.
int ReadRealTokens(TokenStream* ts, float* values, int count, char* buffer, int size, TokenResult* result);

// The next byte as getc gives it: EOF (and the end-of-file indicator set) at
// the end.
int ReadByte(TokenStream* ts);

// Whole-token conversions: the token must be a decimal integer in int range, or
// a real number as strtof reads it (correctly rounded to float), and nothing else.
bool ParseInt(const char* token, int* value);
bool ParseFloat(const char* token, float* value);
// The same for a token of length bytes (its terminator at token[length]).
bool ParseFloat(const char* token, int length, float* value);
