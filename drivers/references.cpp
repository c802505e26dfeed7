// The recogniser's reference file: a word for each entry.
#include <cstdio>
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

bool ReadReferences(const std::string& path, ReferenceTable* references, std::string* problem) {
  references->clear();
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

bool ReadReferencesFrom(std::istream& in, const std::string& path, ReferenceTable* references, std::string* problem) {
  references->clear();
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
    // A byte-order mark that an editor put at the start of the file.
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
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
    auto [at, added] = references->emplace(EntryName(entry), ReferenceLine{entry, word, number});
    if (!added) {
      *problem = "reference file " + path + " line " + std::to_string(number) + ": entry " + entry +
                 (at->second.entry == entry ? "" : " (" + at->second.entry + ")") + " is already given on line " +
                 std::to_string(at->second.line);
      return false;
    }
  }
  if (in.bad()) {
    *problem = "reference file " + path + " cannot be read";
    return false;
  }
  return true;
}
