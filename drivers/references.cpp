// The recogniser's reference file: a word for each entry.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "drivers/output_files.h"
#include "drivers/recognise.h"
#include "drivers/working_dir.h"
#include "platform/platform.h"

namespace {

// The bytes of a file opened by OpenSystemFile, as a stream.
class FileBuffer : public std::streambuf {
 public:
  explicit FileBuffer(FILE* stream) : stream_(stream) {}
  bool Failed() const { return std::ferror(stream_) != 0; }

 protected:
  int_type underflow() override {
    const size_t got = std::fread(buffer_, 1, sizeof buffer_, stream_);
    if (got == 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  FILE* stream_;
  char buffer_[4096];
};

}  // namespace

bool ReadReferences(const std::string& path, ReferenceFile* references, std::string* problem) {
  *references = ReferenceFile();
  // Only a regular file is read: a pipe or device could hold the run for ever.
  FILE* stream = OpenLocalFile(path.c_str(), "rb");
  if (stream == nullptr) {
    *problem = "reference file " + path + " " + UnopenedFileText(path);
    return false;
  }
  FileBuffer buffer(stream);
  std::istream in(&buffer);
  const bool read = ReadReferencesFrom(in, path, references, problem);
  const bool failed = buffer.Failed();
  std::fclose(stream);
  if (read && failed) {
    *problem = "reference file " + path + " cannot be read";
    return false;
  }
  return read;
}

namespace {

// Reads the reference file line by line, each checked for its length and
// bytes; the problems name the file and the line.
class ReferenceLines {
 public:
  ReferenceLines(std::istream& in, const std::string& path) : in_(in), path_(path) {}
  // The next line, without its line end; false at the end of the file or on
  // a line that cannot be one (problem set).
  bool Next(std::string* line, std::string* problem) {
    // One line, never more than REFERENCE_LINE_LIMIT characters of it: a file
    // without line ends (a device, say) ends here instead of filling memory.
    line->clear();
    int c = in_.get();
    if (c == EOF) return false;
    ++number_;
    while (c != EOF && c != '\n' && line->size() <= REFERENCE_LINE_LIMIT) {
      line->push_back(static_cast<char>(c));
      c = in_.get();
    }
    // A byte-order mark that an editor put at the start of the file.
    if (number_ == 1 && line->compare(0, 3, "\xEF\xBB\xBF") == 0) line->erase(0, 3);
    if (line->size() > REFERENCE_LINE_LIMIT) {
      *problem = At(number_) + " is longer than " + std::to_string(REFERENCE_LINE_LIMIT) + " characters";
      return false;
    }
    if (line->find('\0') != std::string::npos) {
      *problem = At(number_) + " holds a NUL byte";
      return false;
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
  }
  int Number() const { return number_; }
  std::string Name() const { return "reference file " + path_; }
  std::string At(int number) const { return Name() + " line " + std::to_string(number); }
  bool Bad() const { return in_.bad(); }

 private:
  std::istream& in_;
  const std::string& path_;
  int number_ = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A token of a label file's line from at: a quoted string ("..." or '...',
// a backslash escaping the next character or starting three octal digits),
// or a run of bytes up to white space. False at the end of the line, or on
// a quote not closed (problem set).
bool NextLabelToken(const std::string& line, size_t* at, std::string* token, bool* quoted, std::string* problem) {
  while (*at < line.size() && IsBlank(line[*at])) ++*at;
  if (*at >= line.size()) return false;
  token->clear();
  const char quote = line[*at];
  *quoted = quote == '"' || quote == '\'';
  if (!*quoted) {
    while (*at < line.size() && !IsBlank(line[*at])) token->push_back(line[(*at)++]);
    return true;
  }
  for (++*at; *at < line.size(); ++*at) {
    const char c = line[*at];
    if (c == quote) {
      ++*at;
      return true;
    }
    if (c != '\\' || *at + 1 >= line.size()) {
      token->push_back(c);
      continue;
    }
    auto octal = [](char d) { return d >= '0' && d <= '7'; };
    if (*at + 3 < line.size() && octal(line[*at + 1]) && octal(line[*at + 2]) && octal(line[*at + 3])) {
      token->push_back(static_cast<char>((line[*at + 1] - '0') * 64 + (line[*at + 2] - '0') * 8 + (line[*at + 3] - '0')));
      *at += 3;
    } else {
      token->push_back(line[++*at]);
    }
  }
  *problem = "a quoted string is not closed";
  return false;
}

bool IsTime(const std::string& token, bool quoted) {
  return !quoted && !token.empty() && token.find_first_not_of("0123456789") == std::string::npos;
}

// The label of a label line: the first token after the start and end
// times; false with the problem when there is none.
bool LabelOfLine(const std::string& line, std::string* label, std::string* problem) {
  size_t at = 0;
  bool quoted = false;
  for (int times = 0;; ++times) {
    problem->clear();
    if (!NextLabelToken(line, &at, label, &quoted, problem)) {
      if (problem->empty()) *problem = "a label line holds times and no label";
      return false;
    }
    if (!(times < 2 && IsTime(*label, quoted))) return true;
  }
}

// Reads the blocks of a master label file after its first line.
bool ReadLabelBlocks(ReferenceLines* lines, ReferenceFile* references, std::string* problem) {
  std::map<std::string, int> patternLines;  // the line of each pattern
  std::string line, why;
  bool quoted = false;
  auto refuse = [&](int number, const std::string& text) {
    *problem = lines->At(number) + ": " + text;
    return false;
  };
  while (lines->Next(&line, problem)) {
    size_t at = 0;
    std::string pattern, extra;
    if (!NextLabelToken(line, &at, &pattern, &quoted, &why)) {
      if (!why.empty()) return refuse(lines->Number(), why);
      continue;  // a blank line between blocks
    }
    const int patternLine = lines->Number();
    if (!quoted && pattern == ".") return refuse(patternLine, "\".\" ends no block");
    if (NextLabelToken(line, &at, &extra, &quoted, &why))
      return refuse(patternLine, extra == "->" || extra == "=>"
                                     ? "the pattern \"" + pattern + "\" sends its labels to files in a folder (" + extra +
                                           "); only blocks of labels in the file are read"
                                     : "expected a pattern alone, found \"" + line + "\"");
    if (!why.empty()) return refuse(patternLine, why);
    auto [known, added] = patternLines.emplace(pattern, patternLine);
    if (!added)
      return refuse(patternLine, "the pattern \"" + pattern + "\" is already given on line " + std::to_string(known->second));
    // The labels up to ".", of the first level only: what follows "///" are
    // alternatives.
    std::vector<std::string> words;
    bool ended = false, alternatives = false;
    while (!ended) {
      if (!lines->Next(&line, problem)) {
        if (!problem->empty()) return false;
        *problem = lines->Name() + " ends in the block of \"" + pattern + "\" (line " + std::to_string(patternLine) +
                   ") before its \".\"";
        return false;
      }
      std::string label;
      size_t first = 0;
      if (!NextLabelToken(line, &first, &label, &quoted, &why)) {
        if (!why.empty()) return refuse(lines->Number(), why);
        continue;
      }
      if (!quoted && (label == "." || label == "///")) {
        ended = label == ".";
        alternatives = true;
        continue;
      }
      if (alternatives) continue;
      if (!LabelOfLine(line, &label, &why)) return refuse(lines->Number(), why);
      if (label != SILENCE_MODEL) words.push_back(label);
    }
    if (words.size() > 1) {
      std::string list;
      for (const std::string& w : words) list += (list.empty() ? "" : " ") + w;
      return refuse(patternLine, "the block of \"" + pattern + "\" holds " + std::to_string(words.size()) + " words (" + list +
                                     "); the reference of an isolated word is one word (" + SILENCE_MODEL + " aside) or none");
    }
    references->patterns.push_back(ReferenceLine{pattern, words.empty() ? "" : words[0], patternLine});
  }
  return problem->empty();
}

}  // namespace

bool ReadReferencesFrom(std::istream& in, const std::string& path, ReferenceFile* references, std::string* problem) {
  *references = ReferenceFile();
  problem->clear();
  ReferenceLines lines(in, path);
  std::string line;
  bool read = true;
  while (read && lines.Next(&line, problem)) {
    if (lines.Number() == 1 && line.compare(0, 7, "#!MLF!#") == 0 &&
        line.find_first_not_of(" \t", 7) == std::string::npos) {
      references->labelFile = true;
      read = ReadLabelBlocks(&lines, references, problem);
      break;
    }
    std::istringstream fields(line);
    std::string entry, word, extra;
    fields >> entry >> word >> extra;
    if (entry.empty()) continue;
    if (word.empty() || !extra.empty()) {
      *problem = lines.At(lines.Number()) + ": expected \"entry word\", found \"" + line + "\"";
      return false;
    }
    auto [at, added] = references->lines.emplace(EntryName(entry), ReferenceLine{entry, word, lines.Number()});
    if (!added) {
      *problem = lines.At(lines.Number()) + ": entry " + entry +
                 (at->second.entry == entry ? "" : " (" + at->second.entry + ")") + " is already given on line " +
                 std::to_string(at->second.line);
      return false;
    }
  }
  if (!read || !problem->empty()) return false;
  if (lines.Bad()) {
    *problem = "reference file " + path + " cannot be read";
    return false;
  }
  return true;
}

bool PatternMatches(const std::string& pattern, const std::string& text) {
  // The last '*' met and where in text its run would end next: a mismatch
  // after it lets that '*' take one character more.
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void MatchReferences(const ReferenceFile& file, const std::vector<std::string>& entries, const std::string& folder,
                     ReferenceTable* table, std::vector<const ReferenceLine*>* unmatched) {
  table->clear();
  unmatched->clear();
  if (!file.labelFile) {
    std::set<std::string> names;
    for (const std::string& e : entries) names.insert(EntryName(e));
    *table = file.lines;
    std::map<int, const ReferenceLine*> byLine;
    for (const auto& [key, line] : file.lines)
      if (names.count(key) == 0) byLine.emplace(line.line, &line);
    for (const auto& [number, line] : byLine) unmatched->push_back(line);
    return;
  }
  // The patterns by their form: a path (no wildcard), "*/" and a path, or
  // any other, each kept as its first block of that text (block order is
  // file order: a lower index is an earlier block).
  const size_t none = file.patterns.size();
  std::map<std::string, size_t> exact, anyFolder;
  std::vector<size_t> others;
  for (size_t i = 0; i < file.patterns.size(); ++i) {
    const std::string stem = LabelStem(file.patterns[i].entry);
    const size_t wild = stem.find_first_of("*?");
    if (wild == std::string::npos) exact.emplace(stem, i);
    else if (stem.compare(0, 2, "*/") == 0 && stem.find_first_of("*?", 2) == std::string::npos) anyFolder.emplace(stem.substr(2), i);
    else others.push_back(i);
  }
  // The earliest block whose pattern matches the path below the folder or
  // the whole path.
  std::string base = NativePath(folder);
  for (char& c : base)
    if (c == '\\') c = '/';
  auto firstMatch = [&](const std::string& stem) {
    size_t best = none;
    const std::string whole = base + "/" + stem;
    for (const std::string* text : {&stem, &whole}) {
      if (auto e = exact.find(*text); e != exact.end()) best = std::min(best, e->second);
      for (size_t slash = text->find('/'); slash != std::string::npos; slash = text->find('/', slash + 1))
        if (auto a = anyFolder.find(text->substr(slash + 1)); a != anyFolder.end()) best = std::min(best, a->second);
      for (size_t i : others) {
        if (i >= best) break;
        if (PatternMatches(LabelStem(file.patterns[i].entry), *text)) best = i;
      }
    }
    return best;
  };
  std::vector<char> used(file.patterns.size(), 0);
  OnceNamer namer;
  for (const std::string& entry : entries) {
    const std::string name = EntryName(entry);
    const std::string stem = LabelStem(name);
    // The n-th entry of one path as the recogniser's own label file names it.
    const std::string numbered = NameOnce(&namer, stem, stem.size());
    size_t found = firstMatch(numbered);
    if (found == none && numbered != stem) found = firstMatch(stem);
    if (found == none) continue;
    used[found] = 1;
    table->emplace(name, file.patterns[found]);
  }
  for (size_t i = 0; i < file.patterns.size(); ++i)
    if (used[i] == 0) unmatched->push_back(&file.patterns[i]);
}
