/*
 * Turns a definition file into tokens, holding one block of it at a time. PeekToken and NextToken
 * share a single token of lookahead, filled by ScanToken, which draws bytes through PeekByte and
 * TakeByte; these call Refill when the block is used up. SeekScanner moves the same state to
 * another offset, so a token's recorded offset and line are enough to read it again. Faults leave
 * by exception through Fail and FailFile.
 */
#include "interop/definition_scanner.h"

#include <cctype>
#include <cstring>

#include "interop/import_input.h"

namespace {

bool Refill(Scanner& s) {
  if (s.drained) return false;
  // Must come before fread replaces filled: the new block starts where the old one ended. After a
  // seek filled is 0, so blockStart stays at the offset sought.
  s.blockStart += s.filled;
  s.filled = std::fread(s.block.data(), 1, s.block.size(), s.file);
  s.next = 0;
  if (s.filled < s.block.size()) {
    if (std::ferror(s.file)) FailFile(*s.path, "cannot be read");
    s.drained = true;
  }
  return s.filled > 0;
}

// Bytes come back as 0 to 255, so a 0xFF byte in the file is not mistaken for EOF.
int PeekByte(Scanner& s) {
  if (s.next == s.filled && !Refill(s)) return EOF;
  return s.block[s.next];
}

int TakeByte(Scanner& s) {
  const int c = PeekByte(s);
  if (c != EOF) ++s.next;
  return c;
}

bool SeekTo(FILE* file, uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

// Goes to the byte at offset, on the given line; within the block already
// read nothing is read again.
void SeekScanner(Scanner& s, uint64_t offset, int line) {
  // A token peeked before the move belongs to the old place; kept, it would be returned as the
  // first one at the new offset.
  s.hasAhead = false;
  s.line = line;
  if (offset >= s.blockStart && offset - s.blockStart < s.filled) {
    s.next = static_cast<size_t>(offset - s.blockStart);
    return;
  }
  if (!SeekTo(s.file, offset)) FailFile(*s.path, "cannot be read again");
  s.blockStart = offset;
  s.filled = 0;
  s.next = 0;
  // The end may have been reached before the seek; left set, this would make Refill refuse to
  // read.
  s.drained = false;
}

void SkipByteOrderMark(Scanner& s) {
  // The peek loads the first block, so this has to run before any token is read. Offsets still
  // count the three bytes passed over.
  if (PeekByte(s) == EOF || s.filled < 3) return;
  if (std::memcmp(s.block.data(), BYTE_ORDER_MARK, 3) == 0) s.next = 3;
}

namespace {

[[noreturn]] void FailNul(const Scanner& s) {
  Fail(*s.path, s.line, "a NUL byte: only the text form of definition files is read");
}

void AddTokenByte(const Scanner& s, int line, std::string& text, int c) {
  if (text.size() >= TOKEN_LIMIT)
    Fail(*s.path, line, "a token longer than " + std::to_string(TOKEN_LIMIT) + " bytes (" + text.substr(0, 20) + "...)");
  text.push_back(static_cast<char>(c));
}

Token ScanToken(Scanner& s) {
  int c = TakeByte(s);
  while (c != EOF && IsBlank(c)) {
    if (c == '\n') ++s.line;
    c = TakeByte(s);
  }
  Token t;
  t.line = s.line;
  if (c == EOF) return t;
  // TakeByte has already stepped past c: the first byte of a block starting at 65536 leaves next
  // at 1, giving 65536.
  t.at = s.blockStart + s.next - 1;
  if (c == 0) FailNul(s);
  if (c == '<') {
    // A keyword: up to its '>', which may be followed at once by the next
    // token ("39<NULLD><MFCC_D_A_0>").
    t.kind = TokenKind::Keyword;
    for (c = TakeByte(s); c != '>'; c = TakeByte(s)) {
      if (c == EOF || IsBlank(c) || c == '<') Fail(*s.path, t.line, "keyword <" + t.text + " is not closed with '>'");
      if (c == 0) FailNul(s);
      AddTokenByte(s, t.line, t.text, std::toupper(c));
    }
    if (t.text.empty()) Fail(*s.path, t.line, "an empty keyword <>");
    return t;
  }
  if (c == '~') {
    c = TakeByte(s);
    if (c == EOF || IsBlank(c) || c == 0) Fail(*s.path, t.line, "'~' without a macro type letter");
    t.kind = TokenKind::Macro;
    t.text.assign(1, static_cast<char>(std::tolower(c)));
    return t;
  }
  if (c == '"') {
    t.kind = TokenKind::Quoted;
    for (c = TakeByte(s); c != '"'; c = TakeByte(s)) {
      // An escaped quote is consumed here, so the loop's test sees only the byte after it.
      if (c == '\\') c = TakeByte(s);  // the next byte as it stands: \" and \\ .
      if (c == EOF) Fail(*s.path, t.line, "a string opened with '\"' is not closed");
      if (c == 0) FailNul(s);
      if (c == '\n') ++s.line;
      AddTokenByte(s, t.line, t.text, c);
    }
    return t;
  }
  t.kind = TokenKind::Word;
  AddTokenByte(s, t.line, t.text, c);
  // Peeks instead of taking, so that the blank or '<' ending the word stays for the next token:
  // "39<NULLD>" gives 39, then the keyword.
  for (c = PeekByte(s); c != EOF && !IsBlank(c) && c != '<'; c = PeekByte(s)) {
    if (c == 0) FailNul(s);
    AddTokenByte(s, t.line, t.text, c);
    ++s.next;
  }
  return t;
}

}  // namespace

const Token& PeekToken(Scanner& s) {
  if (!s.hasAhead) {
    s.ahead = ScanToken(s);
    s.hasAhead = true;
  }
  return s.ahead;
}

Token NextToken(Scanner& s) {
  PeekToken(s);
  s.hasAhead = false;
  return std::move(s.ahead);
}

std::string Describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::End: return "the end of the file";
    case TokenKind::Keyword: return "<" + t.text + ">";
    case TokenKind::Macro: return "~" + t.text;
    case TokenKind::Quoted: return Quoted(t.text);
    case TokenKind::Word: break;
  }
  return Quoted(t.text);
}

bool IsKeyword(const Token& t, const char* name) { return t.kind == TokenKind::Keyword && t.text == name; }
bool IsMacro(const Token& t, char type) { return t.kind == TokenKind::Macro && t.text[0] == type; }
