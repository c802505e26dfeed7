// Console output, console input and the end of the process.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define HMM_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define HMM_PRINTF_FORMAT(f, a)
#endif

// printf to standard output, flushed at once so that progress shows as it
// happens, also when the output goes to a pipe or a file.
void ConsolePrint(const char* format, ...) HMM_PRINTF_FORMAT(1, 2);

// A caller that has no console (the Python module) captures it: while a sink
// is set, ConsolePrint appends to *sink instead of writing to standard output,
// and ReadConsoleChar and ReadConsoleAnswer return EOF at once without reading
// standard input, as in a program run with its input at the end. Null (the
// start-up state) restores the console.
void SetConsoleCapture(std::string* sink);

// Reads one character from standard input (EOF at the end of input), after
// flushing standard output so that the prompt is on screen first.
int ReadConsoleChar();

// Our own programs (hmm_recognise, hmm_dump, hmm_build, hmm_import) name
// themselves before anything else and then follow the usual conventions of a
// command: the harness's pause for a key after a fault is passed over, and
// warnings go to standard error. The harness's own programs never name
// themselves and keep their console as it has always been.
void SetOwnProgram(const char* name);
// The name given, or null in the harness's programs.
const char* OwnProgram();

// The pause after a fault message: ReadConsoleChar in the harness's programs,
// nothing (EOF) in ours.
int PauseAfterFault();

// A warning that our own programs and the Python module give and the
// harness's programs do not: "<name>: warning: <text>" on standard error in
// our programs, the text as a line of the capture while one is set (the
// Python module), nothing otherwise. Held back with the thread's console.
void ConsoleWarning(const char* format, ...) HMM_PRINTF_FORMAT(1, 2);
// True when warnings are shown (our programs, or a capture is set): what
// takes work only to warn need not be done otherwise.
bool WarningsShown();

// A fault: "<name>: <text>" on standard error in our programs, the text on
// the console otherwise. The caller ends the process.
void ConsoleFailure(const char* format, ...) HMM_PRINTF_FORMAT(1, 2);

// Reads one character and discards the rest of that line; returns the first.
int ReadConsoleAnswer();

// Every fatal end of the system goes through here: flushes standard output
// and ends the process with the given status.
[[noreturn]] void EndProcess(int status);

// A fuzzing or test build can turn a fatal end into a return: when a handler
// is set, EndProcess calls it (after the flush) instead of ending the process.
// The handler must not return; it throws or jumps out.
using EndProcessHandler = void (*)(int status);
void SetEndProcessHandler(EndProcessHandler handler);

// A thread's console held back: what it would have printed, where it would
// have waited for a character of standard input, and how it would have ended
// the process. Lets work run ahead on other threads and still show on the
// console in the order of a run on one thread.
struct ConsoleEvent {
  std::string text;      // printed first (with warning: given as a warning, one line)
  bool wait;             // then one character is read from standard input
  bool warning = false;
};
constexpr size_t CONSOLE_RECORD_LIMIT = 1 << 16;  // bytes held back at most; more ends the recording
struct ConsoleRecord {
  std::vector<ConsoleEvent> events;
  size_t bytes = 0;
  bool ended = false;     // the work ended the process (with status), or ...
  bool overflow = false;  // ... held back more than the limit and was stopped there: run it again live
  int status = 0;
};

// Runs work(context) with this thread's ConsolePrint, ReadConsoleChar,
// ReadConsoleAnswer and EndProcess held back into record; returns when work
// returns, would have ended the process, or overflowed the record. (A
// console capture, SetConsoleCapture, applies when the record is played.)
void RecordConsole(ConsoleRecord* record, void (*work)(void* context), void* context);

// Plays a record on the console: its text and its waits in order, then its
// end, which ends the process.
void ReplayConsole(const ConsoleRecord& record);

// Formats a path into out (size bytes). A path that does not fit is reported,
// naming its beginning and the limit, and ends the process with status 1.
void BuildPath(char* out, int size, const char* format, ...) HMM_PRINTF_FORMAT(3, 4);

// Reports a fault of an input file on one line, "<what> <path>: <detail>",
// closes the file (when not null) and ends the process with status 1.
[[noreturn]] void ReportFileError(FILE* stream, const char* what, const char* path, const char* format, ...)
    HMM_PRINTF_FORMAT(4, 5);
[[noreturn]] void EndWithFileError(FILE* stream, const char* what, const char* path, const char* detail);

// Opens one of the system's input files. A path that names a pipe, device or
// socket is refused with a message of its own and ends the process with
// status 1 (EndWithSpecialFile); otherwise null when the file cannot be opened.
FILE* OpenInputFile(const char* path, const char* mode);
[[noreturn]] void EndWithSpecialFile(const char* path);

// Opens one of the system's input files; when it cannot be opened, prints
// failure (one of console_texts.h: a format with one %s, the path) and ends
// the process with status 1.
FILE* OpenInputOrEnd(const char* path, const char* mode, const char* failure);
