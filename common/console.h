// Console output, console input and the end of the process.
#pragma once

#include <cstdio>
#include <string>

#include "common/fault.h"

#if defined(__GNUC__)
#define HMM_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define HMM_PRINTF_FORMAT(f, a)
#endif

// printf to standard output, flushed at once so that progress shows as it
// happens, also when the output goes to a pipe or a file.
void ConsolePrint(const char* format, ...) HMM_PRINTF_FORMAT(1, 2);

// Appends one printf-formatted line (at most 1199 bytes) and a line end to
// log, the text of a run's log file or report; nothing when log is null.
void AppendLogLine(std::string* log, const char* format, ...) HMM_PRINTF_FORMAT(2, 3);

// Reads one character from standard input (EOF at the end of input), after
// flushing standard output so that the prompt is on screen first.
int ReadConsoleChar();

// Reads one character and discards the rest of that line; returns the first.
int ReadConsoleAnswer();

// Our own programs (hmm_recognise, hmm_dump, hmm_build, hmm_adapt, hmm_import) name
// themselves in their main, before anything else: their warnings and faults
// then go to standard error after that name, as a command's do. The
// harness's own programs never name themselves: what they print goes to
// standard output as it always has.
void SetOwnProgram(const char* name);

// A warning of our own programs: "<name>: warning: <text>" on standard error
// (after what standard output holds so far); nothing in the harness's
// programs.
void ConsoleWarning(const char* format, ...) HMM_PRINTF_FORMAT(1, 2);

// A fault: "<name>: <text>" on standard error in our programs, the text on
// the console otherwise. The caller ends the process or the run.
void ConsoleFailure(const char* format, ...) HMM_PRINTF_FORMAT(1, 2);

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

// Ends the process with status 1 after the text the harness's programs
// print for the fault: openFailure (one of console_texts.h, a format with one
// %s, the path) for a file that cannot be opened, EndWithSpecialFile's text
// for a pipe, device or socket, "<what> <path>: <detail>" for anything else.
[[noreturn]] void EndWithFault(const InputFault& fault, const char* openFailure);

// Opens one of the system's input files. A path that names a pipe, device or
// socket is refused with a message of its own and ends the process with
// status 1 (EndWithSpecialFile); otherwise null when the file cannot be opened.
FILE* OpenInputFile(const char* path, const char* mode);
[[noreturn]] void EndWithSpecialFile(const char* path);

// Opens one of the system's input files; when it cannot be opened, prints
// failure (one of console_texts.h: a format with one %s, the path) and ends
// the process with status 1.
FILE* OpenInputOrEnd(const char* path, const char* mode, const char* failure);
