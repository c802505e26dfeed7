#include "common/console.h"

#include <cstdarg>
#include <cstdlib>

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

void EndProcess(int status) {
  std::fflush(stdout);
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
