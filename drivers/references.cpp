// The recogniser's reference file: a word for each entry.
#include <fstream>
#include <sstream>
#include <string>

#include "drivers/recognise.h"

bool ReadReferences(const std::string& path, std::map<std::string, std::string>* references, std::string* problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    references->clear();
    *problem = "reference file " + path + " cannot be read";
    return false;
  }
  return ReadReferencesFrom(in, path, references, problem);
}

bool ReadReferencesFrom(std::istream& in, const std::string& path, std::map<std::string, std::string>* references,
                        std::string* problem) {
  references->clear();
  std::map<std::string, int> lineOf;
  std::string line;
  for (int number = 1;; ++number) {
    // One line, never more than REFERENCE_LINE_LIMIT characters of it: a file
    // without line ends (a device, say) ends here instead of filling memory.
    line.clear();
    int c = in.get();
    if (c == EOF) break;
    while (c != EOF && c != '\n' && line.size() <= REFERENCE_LINE_LIMIT) {
      line.push_back(static_cast<char>(c));
      c = in.get();
    }
    if (line.size() > REFERENCE_LINE_LIMIT) {
      *problem = "reference file " + path + " line " + std::to_string(number) + " is longer than " +
                 std::to_string(REFERENCE_LINE_LIMIT) + " characters";
      return false;
    }
    if (line.find('\0') != std::string::npos) {
      *problem = "reference file " + path + " line " + std::to_string(number) + " holds a NUL byte";
      return false;
    }
    std::istringstream fields(line);
    std::string entry, word, extra;
    fields >> entry >> word >> extra;
    if (entry.empty()) continue;
    if (word.empty() || !extra.empty()) {
      *problem = "reference file " + path + " line " + std::to_string(number) + ": expected \"entry word\", found \"" +
                 line.substr(0, line.find_last_not_of("\r\n") + 1) + "\"";
      return false;
    }
    auto [at, added] = lineOf.emplace(entry, number);
    if (!added) {
      *problem = "reference file " + path + " line " + std::to_string(number) + ": entry " + entry +
                 " is already given on line " + std::to_string(at->second);
      return false;
    }
    (*references)[entry] = word;
  }
  if (in.bad()) {
    *problem = "reference file " + path + " cannot be read";
    return false;
  }
  return true;
}

