// The lexicon: each word spelled as a sequence of model indices.
//
// Entries are read token by token ("%s %d " for name and count, "%d " per
// index); line breaks carry no meaning, and the end-of-file indicator, set when
// the white space after the last token runs into the end, ends the list.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/console_texts.h"
#include "common/console.h"
#include "common/text_input.h"
#include "common/workdir.h"
#include "drivers/drivers.h"
#include "models/models.h"
#include "platform/platform.h"

char WordName[MAX_WORDS][WORD_NAME_SIZE];
int WordModelCount[MAX_WORDS];
int WordModelIndex[MAX_WORDS][MAX_WORD_MODELS];
int NumWords;

namespace {

// A fault of the lexicon met while reading: ends the reading at once.
struct LexiconFault {
  std::string detail;
};

[[noreturn]] void Fail(std::string detail) { throw LexiconFault{std::move(detail)}; }

// "word 3 (name)": how messages name an entry.
std::string EntryName(int word, const std::string& name) { return "word " + std::to_string(word) + " (" + name + ")"; }

int ReadLexiconInt(TokenStream* tokens, int word, const std::string& name, const char* what) {
  char token[32];
  TokenResult r = ReadToken(tokens, token, sizeof token, true);
  int value = 0;
  if (r == TokenResult::None) Fail(EntryName(word, name) + " ends before its " + what);
  if (r == TokenResult::HasNul) Fail(EntryName(word, name) + ": the " + what + " \"" + token + "...\" holds a NUL byte");
  if (r == TokenResult::TooLong || !ParseInt(token, &value))
    Fail(EntryName(word, name) + ": the " + what + " \"" + token + "\" is not an integer");
  return value;
}

}  // namespace

LexiconRead ReadLexicon(FILE* stream, const char* path, const LexiconLimits& limits) {
  LexiconRead lexicon;
  TokenStream tokens;
  OpenTokenStream(&tokens, stream);
  if (limits.skipByteOrderMark) SkipByteOrderMark(&tokens);
  try {
    while (!AtEndOfFile(&tokens)) {
      const int n = static_cast<int>(lexicon.entries.size());
      std::string name;
      TokenResult r = ReadTokenString(&tokens, &name, limits.nameLimit, true);
      // Only white space left (an empty file, or white space after the last
      // entry that did not reach the end): there is no further entry.
      if (r == TokenResult::None) break;
      if (limits.maxWords > 0 && n == limits.maxWords) Fail("more than " + std::to_string(limits.maxWords) + " words");
      if (r == TokenResult::TooLong)
        Fail("word " + std::to_string(n) + " (" + name + "...) is longer than " + std::to_string(limits.nameLimit) +
             " characters");
      if (r == TokenResult::HasNul) Fail("word " + std::to_string(n) + " (" + name + "...) holds a NUL byte");
      LexiconEntry& entry = lexicon.entries.emplace_back();
      entry.name = name;
      entry.count = ReadLexiconInt(&tokens, n, name, "model count");
      entry.echoed = true;  // the echo comes before the count is checked
      const int most = limits.maxModels > 0 ? limits.maxModels : INT_MAX;
      if (entry.count < 0 || entry.count > most)
        Fail(EntryName(n, name) + " has " + std::to_string(entry.count) + " models, " +
             (limits.maxModels > 0 ? "outside 0.." + std::to_string(limits.maxModels) : std::string("fewer than none")));
      for (int i = 0; i < entry.count; ++i) entry.models.push_back(ReadLexiconInt(&tokens, n, name, "model index"));
      entry.complete = true;
    }
  } catch (const LexiconFault& fault) {
    lexicon.fault = MalformedInput("Lexicon", path, fault.detail, LineOfLastToken(&tokens));
  }
  std::fclose(stream);
  return lexicon;
}

void LoadLexicon() {
  char path[PATH_SIZE];
  BuildPath(path, sizeof path, "%s\\%s", WorkingDir, LEXICON_FILE);
  LoadLexiconFrom(OpenInputOrEnd(path, "rb", LIST_OPEN_FAILURE), path);
}

void LoadLexiconFrom(FILE* stream, const char* path) {
  const LexiconRead lexicon = ReadLexicon(stream, path, LexiconLimits{MAX_WORDS, WORD_NAME_SIZE - 1, MAX_WORD_MODELS, false});
  NumWords = 0;
  for (const LexiconEntry& entry : lexicon.entries) {
    if (!entry.echoed) break;
    const int n = NumWords;
    std::snprintf(WordName[n], WORD_NAME_SIZE, "%s", entry.name.c_str());
    ConsolePrint(LEXICON_ENTRY_LINE, n, WordName[n], entry.count);
    if (!entry.complete) break;
    WordModelCount[n] = entry.count;
    for (int i = 0; i < entry.count; ++i) WordModelIndex[n][i] = entry.models[static_cast<size_t>(i)];
    NumWords = n + 1;
  }
  if (lexicon.fault) EndWithFault(lexicon.fault, LIST_OPEN_FAILURE);
}

// The lexicon's word and model counts, and every model's state count, are
// within the tables' bounds: the readers refuse anything else. Its model
// indices are not checked against the models loaded; that is done here.
std::vector<std::string> LexiconModelProblems(const WordSpellings& words, int modelCount) {
  std::vector<std::string> lines;
  for (size_t w = 0; w < words.modelCount.size(); ++w) {
    for (int p = 0; p < words.modelCount[w] && p < MAX_WORD_MODELS; ++p) {
      const int m = words.models[w][p];
      if (m >= 0 && m < modelCount) continue;
      char line[120];
      std::snprintf(line, sizeof line, "CheckLexiconModels: word [%d] %s position %d names model %d, not loaded\n",
                    static_cast<int>(w), words.names[w], p, m);
      lines.push_back(line);
    }
  }
  return lines;
}

int CheckLexiconModels() {
  const std::vector<std::string> lines = LexiconModelProblems(ProgramLexicon(), ModelCount);
  for (const std::string& line : lines) ConsolePrint("%s", line.c_str());
  return static_cast<int>(lines.size());
}
