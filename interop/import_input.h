// What the importer's readers share: their one fault, and the opening of an
// input named on the command line. Inside the importer only.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

// Reading stops at the first fault; the message names the file and line.
struct ImportFault {
  std::string message;
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what);
[[noreturn]] void FailFile(const std::string& file, const std::string& what);

std::string Quoted(const std::string& text);
// A name as a message quotes it: whole up to 40 bytes, else its first 40
// bytes (cut where a UTF-8 letter starts) and "...".
std::string QuotedName(const std::string& name);

inline bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The three bytes of a UTF-8 byte-order mark, which an editor may put at the
// start of a file: passed over, never part of the first name.
inline constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

// Opens an input named on the command line, for reading bytes: a regular
// file only, since a pipe or a device could block or never end. role names it
// in the fault ("the model list").
FILE* OpenInput(const std::string& path, const std::string& role);

struct CloseFile {
  void operator()(FILE* f) const { std::fclose(f); }
};
using OwnedFile = std::unique_ptr<FILE, CloseFile>;
