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

// Opens a file for reading by a path built the system's way (directory parts
// joined by backslashes, Windows mode letters such as "rt"). On POSIX the
// backslashes become '/' and "t" is dropped; the caller keeps its own spelling
// for messages. Only a regular file is opened: a directory, pipe, device or
// socket gives null, as a file that cannot be opened, since reading one could
// block or never end. A pipe is opened without waiting for a writer, looked
// at and refused.
FILE* OpenSystemFile(const char* path, const char* mode);

// True when path (built the system's way) names something that exists but is
// neither a regular file nor a directory: a pipe, a device or a socket, which
// OpenSystemFile refuses. Tells such a refusal from a missing file.
bool IsSpecialFile(const char* path);

// True when directory can be the base of paths built the system's way. On
// POSIX a backslash is an ordinary character of a name, so a directory whose
// name holds one could not be told apart from the separators joined to it.
bool IsUsableAsPathBase(const char* directory);

// True when the process may create files in directory (an existing one).
// Asks the system; creates nothing.
bool IsWritableDirectory(const char* directory);

// The number of processors this process may run on: those of its affinity
// mask, and no more than a CPU quota of its control group allows (rounded
// up); at least 1.
int UsableProcessors();

// Creates or replaces the regular file at relativePath ('/'-separated, no
// "." or ".." parts, no leading '/') below baseDirectory, making the folders
// on the way, and opens it for writing in binary mode. Never follows a
// symbolic link below baseDirectory and never writes into anything but a
// regular file: null (nothing written, nothing deleted) when a part of the
// way or the file itself is a link, a pipe, a device or a socket.
FILE* CreateFileBelow(const char* baseDirectory, const char* relativePath);
