// The lexicon: each word spelled as a sequence of model indices.
//
// Entries are read token by token ("%s %d " for name and count, "%d " per
// index); line breaks carry no meaning, and the end-of-file indicator, set when
// the white space after the last token runs into the end, ends the list.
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

static int ReadLexiconInt(TokenStream* tokens, const char* path, int word, const char* what) {
  FILE* stream = tokens->stream;
  char token[32];
  TokenResult r = ReadToken(tokens, token, sizeof token, true);
  int value = 0;
  if (r == TokenResult::None) ReportFileError(stream, "Lexicon", path, "word %d (%s) ends before its %s", word, WordName[word], what);
  if (r == TokenResult::HasNul)
    ReportFileError(stream, "Lexicon", path, "word %d (%s): the %s \"%s...\" holds a NUL byte", word, WordName[word], what, token);
  if (r == TokenResult::TooLong || !ParseInt(token, &value))
    ReportFileError(stream, "Lexicon", path, "word %d (%s): the %s \"%s\" is not an integer", word, WordName[word], what, token);
  return value;
}

void LoadLexicon() {
  char path[PATH_SIZE];
  BuildPath(path, sizeof path, "%s\\%s", WorkingDir, LEXICON_FILE);
  LoadLexiconFrom(OpenInputOrEnd(path, "rb", LIST_OPEN_FAILURE), path);
}

void LoadLexiconFrom(FILE* stream, const char* path) {
  TokenStream tokens;
  OpenTokenStream(&tokens, stream);
  NumWords = 0;
  while (!AtEndOfFile(&tokens)) {
    const int n = NumWords;
    char name[WORD_NAME_SIZE];
    TokenResult r = ReadToken(&tokens, name, sizeof name, true);
    // Only white space left (an empty file, or white space after the last
    // entry that did not reach the end): there is no further entry.
    if (r == TokenResult::None) break;
    if (n == MAX_WORDS) ReportFileError(stream, "Lexicon", path, "more than %d words", MAX_WORDS);
    if (r == TokenResult::TooLong)
      ReportFileError(stream, "Lexicon", path, "word %d (%s...) is longer than %d characters", n, name, WORD_NAME_SIZE - 1);
    if (r == TokenResult::HasNul) ReportFileError(stream, "Lexicon", path, "word %d (%s...) holds a NUL byte", n, name);
    std::memcpy(WordName[n], name, sizeof name);
    int count = ReadLexiconInt(&tokens, path, n, "model count");
    ConsolePrint(LEXICON_ENTRY_LINE, n, WordName[n], count);
    if (count < 0 || count > MAX_WORD_MODELS)
      ReportFileError(stream, "Lexicon", path, "word %d (%s) has %d models, outside 0..%d", n, WordName[n], count, MAX_WORD_MODELS);
    WordModelCount[n] = count;
    for (int i = 0; i < count; ++i) WordModelIndex[n][i] = ReadLexiconInt(&tokens, path, n, "model index");
    NumWords = n + 1;
  }
  std::fclose(stream);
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

int ModelWithoutTransitions(const WordSpellings& words, const DefinitionFacts* facts, int modelCount) {
  for (size_t w = 0; w < words.modelCount.size(); ++w)
    for (int p = 0; p < words.modelCount[w] && p < MAX_WORD_MODELS; ++p) {
      const int m = words.models[w][p];
      if (m >= 0 && m < modelCount && !facts[m].transitions) return m;
    }
  return -1;
}

std::string NoTransitionsProblem(const std::string& path) {
  return "HMM definition " + path +
         " has no <TRANSP>: the word decision needs the transitions of every model a word is spelled with";
}

int CheckLexiconModels() {
  const std::vector<std::string> lines = LexiconModelProblems(ProgramLexicon(), ModelCount);
  for (const std::string& line : lines) ConsolePrint("%s", line.c_str());
  return static_cast<int>(lines.size());
}
