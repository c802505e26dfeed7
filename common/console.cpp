#include "common/console.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

static std::string* CaptureSink = nullptr;
static const char* ProgramName = nullptr;

void SetConsoleCapture(std::string* sink) { CaptureSink = sink; }

void SetOwnProgram(const char* name) { ProgramName = name; }
const char* OwnProgram() { return ProgramName; }
bool WarningsShown() { return ProgramName != nullptr || CaptureSink != nullptr; }

// The record of this thread's console while RecordConsole runs, else null.
static thread_local ConsoleRecord* Recording = nullptr;

// Thrown to leave the recorded work where it would have ended the process.
struct RecordedEnd {};

// Appends text to the record; stops the recorded work past the limit.
static bool StartsNewEvent() {
  return Recording->events.empty() || Recording->events.back().wait || Recording->events.back().warning;
}

static void RecordText(const char* text) {
  Recording->bytes += std::strlen(text);
  if (Recording->bytes > CONSOLE_RECORD_LIMIT) {
    Recording->overflow = true;
    throw RecordedEnd{};
  }
  if (StartsNewEvent()) Recording->events.push_back(ConsoleEvent{"", false});
  Recording->events.back().text += text;
}

void ConsolePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (Recording != nullptr) {
    char text[1200];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    RecordText(text);
    return;
  }
  if (CaptureSink != nullptr) {
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    if (length > 0) {
      // vsnprintf writes the terminator too: format into length + 1 bytes,
      // then drop it.
      const size_t at = CaptureSink->size();
      CaptureSink->resize(at + static_cast<size_t>(length) + 1);
      std::vsnprintf(CaptureSink->data() + at, static_cast<size_t>(length) + 1, format, again);
      CaptureSink->resize(at + static_cast<size_t>(length));
    }
    va_end(again);
  } else {
    std::vprintf(format, args);
  }
  va_end(args);
  std::fflush(stdout);
}

int ReadConsoleChar() {
  if (Recording != nullptr) {
    // The character is not used by any recorded work; the wait is played back.
    if (StartsNewEvent()) Recording->events.push_back(ConsoleEvent{"", false});
    Recording->events.back().wait = true;
    return 0;
  }
  if (CaptureSink != nullptr) return EOF;
  std::fflush(stdout);
  return std::getchar();
}

int PauseAfterFault() { return ProgramName != nullptr ? EOF : ReadConsoleChar(); }

void ConsoleWarning(const char* format, ...) {
  char text[1200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (Recording != nullptr) {
    Recording->bytes += std::strlen(text);
    if (Recording->bytes > CONSOLE_RECORD_LIMIT) {
      Recording->overflow = true;
      throw RecordedEnd{};
    }
    Recording->events.push_back(ConsoleEvent{text, false, true});
    return;
  }
  if (CaptureSink != nullptr) {
    *CaptureSink += text;
    *CaptureSink += '\n';
  } else if (ProgramName != nullptr) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: warning: %s\n", ProgramName, text);
  }
}

void ConsoleFailure(const char* format, ...) {
  char text[1200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (ProgramName != nullptr && Recording == nullptr && CaptureSink == nullptr) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", ProgramName, text);
  } else {
    ConsolePrint("%s\n", text);
  }
}

int ReadConsoleAnswer() {
  if (Recording != nullptr) return ReadConsoleChar();
  int first = ReadConsoleChar();
  int c = first;
  while (c != '\n' && c != EOF) c = std::getchar();
  return first;
}

static EndProcessHandler EndHandler = nullptr;

void SetEndProcessHandler(EndProcessHandler handler) { EndHandler = handler; }

void EndProcess(int status) {
  if (Recording != nullptr) {
    Recording->ended = true;
    Recording->status = status;
    throw RecordedEnd{};
  }
  std::fflush(stdout);
  if (EndHandler != nullptr) EndHandler(status);
  std::exit(status);
}

void RecordConsole(ConsoleRecord* record, void (*work)(void* context), void* context) {
  ConsoleRecord* previous = Recording;
  Recording = record;
  try {
    work(context);
  } catch (const RecordedEnd&) {
  }
  Recording = previous;
}

void ReplayConsole(const ConsoleRecord& record) {
  for (const ConsoleEvent& event : record.events) {
    if (event.warning) {
      ConsoleWarning("%s", event.text.c_str());
      continue;
    }
    ConsolePrint("%s", event.text.c_str());
    if (event.wait) ReadConsoleChar();
  }
  if (record.ended) EndProcess(record.status);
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
