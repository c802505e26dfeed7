// A working directory's names and texts.
#include "drivers/working_dir.h"

#include <cctype>
#include <string>
#include <vector>

#include "drivers/output_files.h"

namespace {

// Letters of a UTF-8 name: the bytes that do not continue a letter.
size_t Utf8Letters(const std::string& text) {
  size_t letters = 0;
  for (unsigned char c : text) letters += (c & 0xC0) != 0x80;
  return letters;
}

}  // namespace

std::string WordNameProblem(const std::string& name, size_t byteLimit) {
  if (name.empty()) return "is empty";
  if (name.size() > byteLimit) {
    const size_t letters = Utf8Letters(name);
    std::string count = std::to_string(name.size()) + " bytes";
    if (letters != name.size()) count += " (" + std::to_string(letters) + " characters of UTF-8)";
    return "has " + count + ", more than the " + std::to_string(byteLimit) + " bytes of a model name";
  }
  for (char c : name) {
    if (std::isspace(static_cast<unsigned char>(c))) return "holds white space, which would split it into two tokens";
    if (c == '\\' || c == '/') return "holds a path separator";
  }
  if (name == "." || name == "..") return "names a folder";
  if (name == SILENCE_MODEL) return std::string("is the silence model's name, ") + SILENCE_MODEL;
  return "";
}

std::string TestEntryProblem(const std::string& fileName) {
  const std::string entry = "\\wav\\" + fileName;
  if (entry.size() >= static_cast<size_t>(PATH_SIZE))
    return "makes an entry of " + std::to_string(entry.size()) + " bytes, more than the " +
           std::to_string(PATH_SIZE - 1) + " an entry may have";
  for (char c : fileName) {
    if (std::isspace(static_cast<unsigned char>(c))) return "holds white space, which would split the entry";
    if (c == '\\') return "holds a backslash, which the entry would take for a separator";
  }
  return "";
}

std::string FormatModelList(const std::vector<std::string>& models) {
  std::string list = std::to_string(models.size()) + "\n";
  for (const std::string& model : models) list += model + "\n";
  return list;
}

std::string FormatLexiconEntry(const std::string& word, const std::vector<int>& models) {
  // Appended piece by piece: GCC 12 at -O3 warns wrongly of overlapping
  // copies in " " + std::to_string(...) (GCC bug 105651).
  std::string entry = word;
  entry += ' ';
  entry += std::to_string(models.size());
  for (int index : models) {
    entry += ' ';
    entry += std::to_string(index);
  }
  entry += '\n';
  return entry;
}

std::string FormatTestList(const std::vector<std::string>& recordings) {
  // Entries are appended to the working directory as they stand, so they carry
  // their own leading backslash; the list has Windows line ends.
  std::string tests;
  for (const std::string& file : recordings) tests += "\\wav\\" + file + "\r\n";
  return tests;
}

bool WriteHmmDefinition(const std::string& path, const HmmDefinition& hmm) {
  Output out;
  if (!StartOutput("definition " + path, path, &out)) return false;
  WriteOutput(&out, FormatHmmDefinition(hmm));
  Output* files[] = {&out};
  return FinishOutputs(files);
}

std::string EntryName(const std::string& entry) {
  std::vector<std::string> parts;
  std::string part;
  auto endPart = [&]() {
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char c : entry) {
    if (c == '\\' || c == '/') endPart();
    else part.push_back(c);
  }
  endPart();
  std::string name;
  for (const std::string& p : parts) name += (name.empty() ? "" : "/") + p;
  return name;
}

bool EntryNamesFile(const std::string& entry) {
  const size_t cut = entry.find_last_of("\\/");
  const std::string last = cut == std::string::npos ? entry : entry.substr(cut + 1);
  return !last.empty() && last != "." && last != "..";
}

std::string EntryPath(const std::string& folder, const std::string& entry) {
  const bool joined = !entry.empty() && (entry[0] == '\\' || entry[0] == '/');
  return folder + (joined ? "" : "\\") + entry;
}
