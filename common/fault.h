// What is wrong with an input, as a reader returns it. Readers never print
// and never end the process: the harness's own programs print their fixed
// texts from the fault (common/console_texts.h) and end as they always did;
// our own programs print it as one line; the Python module raises it.
#pragma once

#include <string>

enum class FaultKind {
  None,
  CannotOpen,  // missing, a directory, or no permission (error: the system's errno)
  NotRegular,  // a pipe, device or socket: never read
  Malformed,   // what the file holds is wrong: detail says what
};

struct InputFault {
  FaultKind kind = FaultKind::None;
  std::string what;    // the input's kind as messages name it: "HMM definition", "Model list", ...
  std::string path;    // the path as the reader was given it (the system's spelling)
  int line = 0;        // the line of the fault, from 1; 0 when no line applies
  std::string detail;  // what is wrong, or why the file cannot be opened
  int error = 0;       // the system's error when it cannot be opened

  explicit operator bool() const { return kind != FaultKind::None; }
};

// A fault of what the file holds, at line (0: none).
InputFault MalformedInput(const std::string& what, const std::string& path, const std::string& detail, int line = 0);

// The fault of a file that could not be opened: a pipe, device or socket
// (NotRegular), or anything else (CannotOpen), with error as errno gave it.
InputFault UnopenedInput(const std::string& what, const std::string& path, bool special, int error);

// The fault of the file at path (the system's spelling) that OpenSystemFile
// has just failed to open: errno, as that call left it, and what the path
// names (a pipe, device or socket, or anything else) tell which.
InputFault UnopenedFile(const std::string& what, const std::string& path);

// The fault as our own programs give it, one line without its end:
// "<what> <path> line <n>: <detail>" ("<what> <path>: <detail>" without a
// line).
std::string FaultMessage(const InputFault& fault);
