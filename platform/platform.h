// The operating system as the rest of the system sees it: working directory,
// files and the C runtime calls of the system's home platform. On POSIX these
// are our own stand-ins; the wave devices and events are in platform/wave.h.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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
// The same for a path in the local spelling (a file named by the user):
// nothing is mapped.
FILE* OpenLocalFile(const char* localPath, const char* mode);

// True when path (built the system's way) names something that exists but is
// neither a regular file nor a directory: a pipe, a device or a socket, which
// OpenSystemFile refuses. Tells such a refusal from a missing file.
bool IsSpecialFile(const char* path);

// Lets the process open as many files as the system allows it (POSIX: the
// soft limit of open descriptors raised to the hard one; Windows: nothing,
// the C library's streams are closed as each file is written). Every file a
// run writes is put in place at its end, and until then each holds its
// folder open: a set of thousands of models needs as many descriptors.
void AllowEveryOpenFile();

// True when directory can be the base of paths built the system's way. On
// POSIX a backslash is an ordinary character of a name, so a directory whose
// name holds one could not be told apart from the separators joined to it.
bool IsUsableAsPathBase(const char* directory);

// True when the process may create files in directory (an existing one).
// Asks the system; creates nothing.
bool IsWritableDirectory(const char* directory);

// strtof as it reads in the "C" locale, with a decimal point, whatever locale
// the process has: a host of the system (the Python interpreter) may have set
// one that writes a decimal comma. The same bits as strtof in the "C" locale.
float StrtofInCLocale(const char* text, char** end);

// Memory for what a run keeps from its start to its end (the model store and
// its states prepared for the scoring): bytes of zeros, on a page boundary,
// or null when the system has none to give. On Linux a block of 2 MiB or
// more starts on a 2 MiB boundary, so that where the system backs memory
// with transparent huge pages unasked ("always" in
// /sys/kernel/mm/transparent_hugepage/enabled) its first touch costs one
// fault per 2 MiB instead of one per 4 KiB; with HMM_HUGE_PAGES=1 it is
// also advised for them (madvise MADV_HUGEPAGE), which a system in
// "madvise" mode needs. Where the system gives none (or none is free), the
// block is backed by ordinary pages as any other memory. On Windows the
// pages are ordinary ones (large pages need a privilege that user accounts
// lack). FreeRunMemory takes the block and the bytes asked for.
void* AllocateRunMemory(size_t bytes);
void FreeRunMemory(void* block, size_t bytes);

// The number of processors this process may run on: those of its affinity
// mask, and no more than a CPU quota of its control group allows (rounded
// up); at least 1.
int UsableProcessors();

// ---- What a path names, and files written whole ----

// The local spelling of a path built the system's way: on POSIX every
// backslash becomes '/', on Windows the path is already local.
std::string LocalPath(const char* systemPath);

// A path built the system's way (or by '/'), as this platform spells it, one
// separator throughout: on POSIX every backslash becomes '/' (as LocalPath:
// the system takes it for a separator), on Windows every '/' a backslash.
// The same file either way; our own programs print their paths so.
std::string NativePath(const std::string& systemPath);
// The separator NativePath writes: '/' on POSIX, '\\' on Windows.
char NativeSeparator();

// A file as the system knows it, whatever the path that reaches it: the
// device and inode on POSIX, the volume serial number and file index on
// Windows. Links are followed, so a link and its target are one file.
struct FileIdentity {
  bool exists = false;  // the path names something that exists (the other fields hold only then)
  unsigned long long device = 0, file = 0;
};
FileIdentity IdentifyFile(const char* localPath);
// The same for an open stream (standard output, say); exists is false when
// the system gives no identity for it.
FileIdentity IdentifyStream(FILE* stream);

// The width of the terminal on descriptor fd in columns, or 0 when fd is no
// terminal or its width is not known.
int TerminalColumns(int fd);

// Why a new file could not be started.
enum class WriteFault {
  None,
  NoFolder,      // the folder it goes in does not exist, or a part of the way is no folder
  Denied,        // no permission to create a file (or a folder on the way) in its folder
  ReadOnly,      // it exists and the process may not write it
  Link,          // (below a base) it, or a folder on the way, is a symbolic link, or it has other names (hard links)
  NotRegular,    // it exists and is a directory, pipe, device or socket
  OwnStream,     // (below a base) it is the file the process's standard output or error goes to
  StreamClosed,  // it names a descriptor of the process that is not open for writing
  Failed,        // any other failure of the system (error tells)
};

// What the system removes when the process ends before a new file is placed
// (the platform's own record of a temporary file or a made folder).
struct RemovalEntry;

// A folder made on the way to a new file (or a run's folder): removed again,
// when it is empty, if the files are given up.
struct MadeFolder {
  int parent = -1;      // (POSIX) the folder it is in, held open
  std::string name;     // its name there
  std::string path;     // the whole path (local spelling)
  RemovalEntry* removal = nullptr;
};

// A file written beside the one it replaces: stream writes a temporary file
// in the same folder (".<name>.<process>-<n>.tmp"), created new and empty,
// and PlaceNewFile renames it into place whole, so that until then the file
// at path, if any, is as it was; DiscardNewFile removes the temporary file.
// The new file takes the permission bits of the one it replaces.
//
// A path that leads to the process's own standard output or error (or, on
// POSIX, another of its descriptors: /dev/stdout, /dev/fd/3, a link into
// /proc/self/fd) is written as a stream instead: its bytes wait in an
// anonymous scratch file and PlaceNewFile writes them to the descriptor, after
// what the process's C streams hold; no file or link there is replaced.
//
// Until placed or given up, the temporary file and the folders made on the
// way are removed when the process ends: by exit, or stopped by SIGHUP,
// SIGINT, SIGPIPE, SIGTERM or SIGXCPU (POSIX) or by Ctrl-C, Ctrl-Break or the
// closing of its console (Windows), after which the signal's default action
// ends it, so that its exit status tells the signal.
struct NewFile {
  FILE* stream = nullptr;  // open for writing in binary mode until CloseNewFile
  std::string path;        // the file it becomes (local spelling)
  std::string temporary;   // where it is written until then (local spelling)
  int error = 0;           // errno of the first failure (a caller may keep a failed write's here)
  // Where the rename happens: the folder (held open on POSIX, so that no
  // link put on the way later can lead it elsewhere) and the two names in it.
  int folder = -1;
  std::string name, temporaryName;
  // A stream: the descriptor its bytes go to (1 standard output, 2 standard
  // error), -1 for a file; scratch holds the bytes from CloseNewFile on.
  int descriptor = -1;
  FILE* scratch = nullptr;
  std::vector<MadeFolder> madeFolders;  // made on the way (StartNewFileBelow), in the order made
  RemovalEntry* removal = nullptr;      // the temporary file's
  long owner = 0;                       // the process that started it: a child after fork removes nothing of it
};

// Starts the file that will replace (or create) the file at localPath; a
// link there is followed only as the folder part of the path (the link itself
// would be replaced), unless it leads to a descriptor (a stream).
WriteFault StartNewFile(const char* localPath, NewFile* file);
// Starts the file at relativePath ('/'-separated, no "." or ".." parts, no
// leading '/') below baseDirectory, making the folders on the way. Never
// through a symbolic link below baseDirectory (a link as the file or as a
// folder on the way is refused, and what it points at is left as it was) and
// never over anything but a regular file of one name (a pipe, device, socket
// or folder there, a file with other names, or the file standard output or
// error goes to, is refused), so that a file put below the base cannot lead
// the write elsewhere. Folders it made are removed again (when empty) if it
// fails or the file is given up.
WriteFault StartNewFileBelow(const char* baseDirectory, const char* relativePath, NewFile* file);
// Flushes the stream and closes it (a stream's scratch file stays open for
// PlaceNewFile); false (error set) when anything written to it was lost. The
// temporary file stays until placed or discarded.
bool CloseNewFile(NewFile* file);
// Renames the closed temporary file into place (a stream: writes its bytes to
// the descriptor); false (error set, the temporary file removed) when it
// cannot be. The folders made on the way stay.
bool PlaceNewFile(NewFile* file);
// Closes the stream when open and removes the temporary file and the folders
// made on the way that are empty; the file at path is left as it was. Does
// nothing to a file never started or placed.
void DiscardNewFile(NewFile* file);

// The descriptor a path leads to when it is to be written as a stream, or
// -1. POSIX: a path that is, or reaches through links, an entry of the
// process's own descriptor folder (/proc/self/fd/N, /dev/fd/N, so also
// /dev/stdout and /dev/stderr), or the file standard output or error is.
// Windows: the file standard output or error is, or CON or CONOUT$ when
// standard output is the console.
int StreamDescriptorOf(const char* localPath);

// Makes the folder at localPath and the folders on the way that do not exist
// (links on the way followed), appending each one made to made, which keeps
// them until RemoveMadeFolders or KeepMadeFolders; the process's end removes
// them as it removes temporary files. False (errno set) when it cannot be
// made; what it made is then removed again.
bool MakeFolders(const char* localPath, std::vector<MadeFolder>* made);
// Removes the folders made that are empty, the last made first, and forgets all.
void RemoveMadeFolders(std::vector<MadeFolder>* made);
// Keeps the folders made where they are, and forgets them.
void KeepMadeFolders(std::vector<MadeFolder>* made);

// While held (by any thread), a stop signal waits: the renames that put a
// run's files in place happen all of them before the process ends. Released
// as often as held; a signal that came meanwhile then takes its course.
void HoldStopSignals();
void ReleaseStopSignals();
// For a host with signal handling of its own (the Python interpreter): the
// stop signals are left as they are. Called before any new file is started;
// temporary files are then removed at exit only.
void LeaveStopSignalsAlone();
