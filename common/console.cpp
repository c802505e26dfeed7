#include "common/console.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

static const char* ProgramName = nullptr;

void SetOwnProgram(const char* name) { ProgramName = name; }

void ConsolePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

int ReadConsoleChar() {
  std::fflush(stdout);
  return std::getchar();
}

int ReadConsoleAnswer() {
  int first = ReadConsoleChar();
  int c = first;
  while (c != '\n' && c != EOF) c = std::getchar();
  return first;
}

void ConsoleWarning(const char* format, ...) {
  if (ProgramName == nullptr) return;
  char text[1200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fflush(stdout);
  std::fprintf(stderr, "%s: warning: %s\n", ProgramName, text);
}

void ConsoleFailure(const char* format, ...) {
  char text[1200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (ProgramName != nullptr) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", ProgramName, text);
  } else {
    ConsolePrint("%s\n", text);
  }
}

static EndProcessHandler EndHandler = nullptr;

void SetEndProcessHandler(EndProcessHandler handler) { EndHandler = handler; }

void EndProcess(int status) {
  std::fflush(stdout);
  if (EndHandler != nullptr) EndHandler(status);
  std::exit(status);
}

void BuildPath(char* out, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int needed = std::vsnprintf(out, static_cast<size_t>(size), format, args);
  va_end(args);
  if (needed < 0 || needed >= size) {
    ConsolePrint("Path %s... is longer than %d characters\n", out, size - 1);
    EndProcess(1);
  }
}

void ReportFileError(FILE* stream, const char* what, const char* path, const char* format, ...) {
  char detail[1200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(detail, sizeof detail, format, args);
  va_end(args);
  EndWithFileError(stream, what, path, detail);
}

void EndWithFileError(FILE* stream, const char* what, const char* path, const char* detail) {
  ConsolePrint("%s %s: %s\n", what, path, detail);
  if (stream != nullptr) std::fclose(stream);
  EndProcess(1);
}

void EndWithFault(const InputFault& fault, const char* openFailure) {
  switch (fault.kind) {
    case FaultKind::CannotOpen:
      // The failure texts are the fixed ones of console_texts.h, one %s each.
      ConsolePrint(openFailure, fault.path.c_str());
      EndProcess(1);
    case FaultKind::NotRegular: EndWithSpecialFile(fault.path.c_str());
    case FaultKind::None:
    case FaultKind::Malformed: break;
  }
  EndWithFileError(nullptr, fault.what.c_str(), fault.path.c_str(), fault.detail.c_str());
}

void EndWithSpecialFile(const char* path) {
  ConsolePrint("File %s is a pipe, device or socket, not a regular file; it is not read\n", path);
  EndProcess(1);
}

FILE* OpenInputFile(const char* path, const char* mode) {
  FILE* stream = OpenSystemFile(path, mode);
  if (stream == nullptr && IsSpecialFile(path)) EndWithSpecialFile(path);
  return stream;
}

FILE* OpenInputOrEnd(const char* path, const char* mode, const char* failure) {
  FILE* stream = OpenInputFile(path, mode);
  if (stream == nullptr) {
    // The failure texts are the fixed ones of console_texts.h, one %s each.
    ConsolePrint(failure, path);
    EndProcess(1);
  }
  return stream;
}

void AppendLogLine(std::string* log, const char* format, ...) {
  if (log == nullptr) return;
  char line[1200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *log += line;
  *log += '\n';
}
