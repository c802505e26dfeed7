// A working directory's names and texts.
#include "drivers/working_dir.h"

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "drivers/output_files.h"
#include "platform/platform.h"

namespace {

// Letters of a UTF-8 name: the bytes that do not continue a letter.
size_t Utf8Letters(const std::string& text) {
  size_t letters = 0;
  // A continuation byte has the form 10xxxxxx, so masking with 0xC0 and comparing with 0x80 leaves
  // it out: a two-byte letter such as C3 A9 adds 1, not 2.
  for (unsigned char c : text) letters += (c & 0xC0) != 0x80;
  return letters;
}

// The lower-case partner of a code point of the Latin, Greek and Cyrillic
// letters that have one (the one a case-blind file system takes it for), or
// the code point itself.
char32_t FoldedLetter(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c < 0x80) return c;
  // U+00D7 is the multiplication sign, which sits among the capitals without being a letter;
  // adding 32 would turn it into the division sign U+00F7.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x178) return 0xFF;
  // In these runs capital and small letter are neighbours with the capital even, so setting the
  // lowest bit folds the pair: 0x100 and 0x101 both give 0x101. The runs stop short of 0x130,
  // 0x131 and 0x138, which do not follow that pattern.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return c | 1;  // even upper, odd lower
  // The pairs here start on an odd number, so `c | 1` would leave the capital unchanged; 0x139 has
  // to become 0x13A.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) != 0 ? c + 1 : c;  // odd upper
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c == 0x3C2) return 0x3C3;  // final sigma: the same capital as sigma
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) return c | 1;
  if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) != 0 ? c + 1 : c;
  return c;
}

// Encodes in one, two or three bytes; there is no four-byte form, so c must lie below U+10000.
// U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The name with its letters folded; bytes that are no two-byte UTF-8 letter
// stay as they are (every folded letter lies below U+0800).
std::string FoldedName(const std::string& name) {
  std::string folded;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // C2 to DF are the lead bytes of two-byte letters (C0 and C1 could only encode ASCII in
    // overlong form). The length test comes before the look at the next byte, so a lead byte that
    // ends the name is copied as it is.
    if (c >= 0xC2 && c <= 0xDF && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) {
      // Five bits of the lead byte and six of the next make the code point: C3 89 gives 0xC9,
      // which folds to 0xE9 and is written back as C3 A9.
      const char32_t point = static_cast<char32_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3F));
      AppendUtf8(&folded, FoldedLetter(point));
      ++i;
    } else {
      // Only ASCII may be folded as a single byte. A byte such as C3 handed to FoldedLetter would
      // be taken for the code point U+00C3 and changed to E3, which would corrupt the name.
      folded.push_back(c < 0x80 ? static_cast<char>(FoldedLetter(c)) : static_cast<char>(c));
    }
  }
  return folded;
}

// "a.." becomes "a", but a name made of dots alone is returned whole rather than as an empty
// string.
std::string WithoutTrailingDots(const std::string& name) {
  const size_t end = name.find_last_not_of('.');
  return end == std::string::npos ? name : name.substr(0, end + 1);
}

}  // namespace

// Gives an empty string for a usable name, otherwise the end of a sentence whose subject the
// caller supplies. Only the part before the first dot counts, so "nul.tar.gz" is refused as NUL,
// while "COM10" passes because of its five characters.
std::string ReservedFileNameProblem(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool device = base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
                      (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
                       base[3] >= '1' && base[3] <= '9');
  if (!device) return "";
  return "is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any letter case, with or "
         "without an extension), which no file can have";
}

// Two names with the same key would share one file on Windows: "Ab." and "aB" both give "ab". The
// key serves for comparison; messages show the names as given.
std::string FileNameKey(const std::string& name) { return WithoutTrailingDots(FoldedName(name)); }

// Expects two names whose keys are equal. The last answer is reached by elimination, so names with
// different keys would get it too.
std::string FileNameKeyDifference(const std::string& a, const std::string& b) {
  if (FoldedName(a) == FoldedName(b)) return "only in letter case";
  if (WithoutTrailingDots(a) == WithoutTrailingDots(b)) return "only in trailing dots";
  return "only in letter case and trailing dots";
}

// Stops at the first name that is reserved or collides with an earlier one; the second index is -1
// when no other name is involved. For "ab", "x", "AB." it reports index 2 against index 0.
NameSetProblem FindNameSetProblem(const std::vector<std::string>& names) {
  std::map<std::string, int> firstOfKey;
  for (size_t i = 0; i < names.size(); ++i) {
    const int index = static_cast<int>(i);
    const std::string reserved = ReservedFileNameProblem(names[i]);
    if (!reserved.empty()) return NameSetProblem{index, -1, "model name \"" + names[i] + "\" " + reserved};
    // When the key is already present, emplace leaves the map alone and `at` points to the earlier
    // entry, so at->second is the index of the first name with that key.
    const auto [at, added] = firstOfKey.emplace(FileNameKey(names[i]), index);
    if (added) continue;
    const std::string& other = names[static_cast<size_t>(at->second)];
    return NameSetProblem{index, at->second,
                          "model names \"" + names[i] + "\" and \"" + other + "\" differ " + FileNameKeyDifference(names[i], other) +
                              ": their files would be one file on Windows"};
  }
  return NameSetProblem{};
}

// One line for each name, with the model it maps to. modelOf runs parallel to names, and its
// values must be valid indices into models.
std::string FormatLogicalModels(const std::vector<std::string>& names, const std::vector<std::string>& models,
                                const std::vector<int>& modelOf) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += names[i];
    text += ' ';
    text += models[static_cast<size_t>(modelOf[i])];
    text += '\n';
  }
  return text;
}

std::string WordNameProblem(const std::string& name, size_t byteLimit) {
  if (name.empty()) return "is empty";
  // The limit is on bytes, not letters; the letter count joins the message only when the two
  // differ, so that a short-looking accented name does not puzzle its reader.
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
  // PATH_SIZE counts the terminating NUL, hence an entry of exactly PATH_SIZE bytes is already too
  // long. The five bytes of the folder prefix count as well.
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

// The word, the number of its models, then their indices: "one" with models 5 and 7 gives "one 2 5
// 7" and a line feed.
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

// Reduces an entry to a plain relative name by its text alone, without looking at the disk. Both
// separators count, and empty and "." parts vanish: "\wav\..\a\.\b.wav" becomes "a/b.wav".
std::string EntryName(const std::string& entry) {
  std::vector<std::string> parts;
  std::string part;
  auto endPart = [&]() {
    if (part == "..") {
      // A ".." removes the part before it, unless there is none or that part is itself a kept
      // ".."; "..\..\a" therefore stays "../../a".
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
  // The last part has no separator after it, so it must be closed here or the file name would be
  // lost.
  endPart();
  std::string name;
  for (const std::string& p : parts) name += (name.empty() ? "" : "/") + p;
  return name;
}

// Judges the text after the last separator only; whether such a file exists is not checked. "a\"
// and "a\.." both name no file.
bool EntryNamesFile(const std::string& entry) {
  const size_t cut = entry.find_last_of("\\/");
  const std::string last = cut == std::string::npos ? entry : entry.substr(cut + 1);
  return !last.empty() && last != "." && last != "..";
}

std::string EntryPath(const std::string& folder, const std::string& entry) {
  // An entry with its own leading separator gets no second one. The empty test guards the look at
  // entry[0].
  const bool joined = !entry.empty() && (entry[0] == '\\' || entry[0] == '/');
  return NativePath(folder + (joined ? "" : "\\") + entry);
}
