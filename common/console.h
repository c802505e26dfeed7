// Console output, console input and the end of the process.
#pragma once

#include <cstdio>
#include <string>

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
// status 1; otherwise null when the file cannot be opened.
FILE* OpenInputFile(const char* path, const char* mode);

// Opens one of the system's input files; when it cannot be opened, prints
// before, the path and after on one message and ends the process with status 1.
FILE* OpenInputOrEnd(const char* path, const char* mode, const char* before, const char* after);
