// The test list: entries read token by token (line breaks carry no meaning)
// up to the end of the file.
#include <cstdio>
#include <string>

#include "common/text_input.h"
#include "drivers/drivers.h"

TestListRead ReadTestList(FILE* stream, const char* path, size_t entryLimit, bool skipByteOrderMark) {
  TestListRead list;
  TokenStream tokens;
  OpenTokenStream(&tokens, stream);
  if (skipByteOrderMark) SkipByteOrderMark(&tokens);
  while (!AtEndOfFile(&tokens)) {
    std::string entry;
    const TokenResult r = ReadTokenString(&tokens, &entry, entryLimit, true);
    // A list that holds only white space has no entry to process.
    if (r == TokenResult::None) break;
    const std::string number = "entry " + std::to_string(list.entries.size());
    const std::string shown = entry.substr(0, 40) + "...";
    if (r == TokenResult::TooLong) {
      list.fault = MalformedInput("Test list", path,
                                  number + " (" + shown + ") is longer than " + std::to_string(entryLimit) + " characters",
                                  LineOfLastToken(&tokens));
      break;
    }
    if (r == TokenResult::HasNul) {
      list.fault = MalformedInput("Test list", path, number + " (" + shown + ") holds a NUL byte", LineOfLastToken(&tokens));
      break;
    }
    list.entries.push_back(std::move(entry));
  }
  std::fclose(stream);
  return list;
}
