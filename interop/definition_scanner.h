// The scanner of the importer's definition files: the field's tokens, a block
// of the file at a time, so that memory stays one block and one token whatever
// the file's size. A fault ends the reading (interop/import_input.h) naming
// the file and line. Inside the importer only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr size_t SCAN_BLOCK = 65536;
constexpr size_t TOKEN_LIMIT = 1000;  // bytes of one token: names, numbers and keywords are far shorter

enum class TokenKind { End, Keyword, Macro, Quoted, Word };

struct Token {
  TokenKind kind = TokenKind::End;
  // Keyword: its name upper-cased, without the angle brackets; Macro: the
  // type letter, lower-cased; Quoted: the string without its quotes and
  // escapes; Word: as written (numbers, unquoted names).
  std::string text;
  int line = 0;
  uint64_t at = 0;  // byte offset of its first byte in the file
};

struct Scanner {
  FILE* file = nullptr;
  const std::string* path = nullptr;
  int line = 1;
  std::vector<unsigned char> block;
  uint64_t blockStart = 0;  // offset in the file of block[0]
  size_t next = 0;          // first byte of block not yet taken
  size_t filled = 0;        // one past the last byte read into block
  bool drained = false;
  bool hasAhead = false;
  Token ahead;
};

// Goes to the byte at offset, on the given line; within the block already
// read nothing is read again.
void SeekScanner(Scanner& s, uint64_t offset, int line);
// Passes over a UTF-8 byte-order mark at the start of the file.
void SkipByteOrderMark(Scanner& s);
// The next token, left to be taken.
const Token& PeekToken(Scanner& s);
// The next token, taken.
Token NextToken(Scanner& s);

// The token as a message names it: <KEYWORD>, ~x, a quoted name, or "the end
// of the file".
std::string Describe(const Token& t);
bool IsKeyword(const Token& t, const char* name);
bool IsMacro(const Token& t, char type);
