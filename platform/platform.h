// The operating system as the rest of the system sees it: working directory,
// files and the C runtime calls of the system's home platform. On POSIX these
// are our own stand-ins; the wave devices and events are in platform/wave.h.
#pragma once

#include <cstdio>

#if defined(_WIN32)
#include <direct.h>
#include <float.h>
#include <io.h>
#include <string.h>
#else
// Fills buffer with the current working directory; returns buffer, or null
// (buffer unchanged) when the path needs more than maxLength bytes.
char* _getcwd(char* buffer, int maxLength);
// Length in bytes of the open file with descriptor fd, or -1.
long _filelength(int fd);
int _fileno(FILE* stream);
// Non-zero when descriptor fd is a terminal.
int _isatty(int fd);
// Upper-cases the ASCII letters of text in place; returns text.
char* _strupr(char* text);
int _finite(double x);
int _isnan(double x);
#endif

// Opens a file by a path built the system's way (directory parts joined by
// backslashes, Windows mode letters such as "rt"). On POSIX the backslashes
// become '/' and "t" is dropped; the caller keeps its own spelling for messages.
FILE* OpenSystemFile(const char* path, const char* mode);
