#include "common/fault.h"

#include <cerrno>

#include "platform/platform.h"

InputFault MalformedInput(const std::string& what, const std::string& path, const std::string& detail, int line) {
  InputFault fault;
  fault.kind = FaultKind::Malformed;
  fault.what = what;
  fault.path = path;
  fault.line = line;
  fault.detail = detail;
  return fault;
}

InputFault UnopenedInput(const std::string& what, const std::string& path, bool special, int error) {
  InputFault fault;
  fault.kind = special ? FaultKind::NotRegular : FaultKind::CannotOpen;
  fault.what = what;
  fault.path = path;
  fault.error = error;
  return fault;
}

InputFault UnopenedFile(const std::string& what, const std::string& path) {
  const int error = errno;
  return UnopenedInput(what, path, IsSpecialFile(path.c_str()), error);
}

std::string FaultMessage(const InputFault& fault) {
  const std::string at = fault.line > 0 ? " line " + std::to_string(fault.line) : "";
  return fault.what + " " + fault.path + at + ": " + fault.detail;
}
