// The importer's faults and inputs.
#include "interop/import_input.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

void Fail(const std::string& file, int line, const std::string& what) {
  throw ImportFault{file + " line " + std::to_string(line) + ": " + what};
}

void FailFile(const std::string& file, const std::string& what) { throw ImportFault{file + ": " + what}; }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string QuotedName(const std::string& name) {
  constexpr size_t SHOWN = 40;
  if (name.size() <= SHOWN) return Quoted(name);
  // name[40] exists, as the name is longer than 40 bytes. If a two-byte letter fills bytes 39 and
  // 40, byte 40 is a continuation byte, so cut drops to 39 and the letter is left out whole.
  size_t cut = SHOWN;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return Quoted(name.substr(0, cut) + "...");
}

FILE* OpenInput(const std::string& path, const std::string& role) {
  // With an error code, a failed lookup ends in an ImportFault below and not in a filesystem
  // exception, which the importer's handlers do not catch.
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) FailFile(path, "the " + role + " does not exist");
  if (!fs::is_regular_file(status)) FailFile(path, "the " + role + " is no regular file (a folder, a pipe or a device)");
  // Binary mode keeps byte offsets exact on Windows, where text mode would translate line ends.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) FailFile(path, "the " + role + " cannot be opened");
  return f;
}
