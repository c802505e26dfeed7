// The files our own programs write, and the rules they keep: an output never
// names a file the run reads or another output of the run; each output is
// written to a temporary file beside it and renamed into place when it is
// whole, so that a failed run leaves the file of the run before as it was;
// every write, the final close and standard output are checked, and a lost
// write is a failure (status 1, a message on standard error).
//
// An output that leads to the program's own standard output or error
// (/dev/stdout, a link to /proc/self/fd/1, the file "> run.log" made) is
// written as a stream: its bytes go there when the outputs are finished,
// after the console text written before, and no file or link is replaced.
// A run stopped by SIGINT, SIGTERM, SIGHUP, SIGPIPE or SIGXCPU (Ctrl-C or
// the console closed on Windows) leaves no temporary file, nor a folder it
// made on the way, and its exit status tells the signal.
//
// For a program that writes files of its own (hmm_recognise, hmm_dump, the
// model builder, the importer):
//   1. name every file the run reads (AddRunInput) and every file it will
//      write (AddRunOutput), then refuse the run when FindFileClash finds one;
//   2. StartOutput (or StartOutputBelow) each output, write to its stream;
//   3. write the run's console text, then FinishOutputs: it checks standard
//      output first (what was written to it lost: nothing is put in place),
//      then puts them all in place, or none; DiscardOutputs gives them up; a
//      run that ends otherwise (a fatal end, a stop signal) leaves no
//      temporary file behind;
//   4. main returns FinishStandardOutput(status).
#pragma once

#include <cstdio>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

// ---- Which files a run reads and writes ----

// A file of the run by its role in messages ("the lexicon <path>", "--results
// r.tsv"), with the two ways it is known: the system's identity of the file
// (when it exists) and its resolved path (absolute, "." and ".." taken out,
// links on the way followed as far as they exist).
struct RunFile {
  std::string role;
  std::string resolved;
  FileIdentity identity;
};
struct RunFiles {
  std::vector<RunFile> inputs, outputs;
};
void AddRunInput(RunFiles* files, const std::string& role, const std::string& localPath);
void AddRunOutput(RunFiles* files, const std::string& role, const std::string& localPath);
// The first output that is the same file as an input, or as an output named
// before it, by identity or by resolved path: "<output's role> is the same
// file as <other's role>"; empty when there is none.
std::string FindFileClash(const RunFiles& files);

// The resolved path of a local path, as RunFile keeps it.
std::string ResolvedPath(const std::string& localPath);

// ---- Files written whole ----

struct Output {
  std::string role;  // how messages name it, e.g. "--results r.tsv"
  NewFile file;      // file.stream is where its bytes go while it is started
};

// Starts the output that will replace (or create) the file at localPath; a
// symbolic link there is written through to its target (made when it does
// not exist), which keeps its place; a path to the program's standard output
// or error, or another of its descriptors, is a stream (StartNewFile). False,
// with a message on standard error naming the role and the reason, when it
// cannot be written; nothing is then left behind.
bool StartOutput(const std::string& role, const std::string& localPath, Output* output);
// The same without a message: the fault, the system's reason in file->error.
WriteFault StartOutputFile(const std::string& localPath, NewFile* file);
// The same for the file at relativePath below baseDirectory, never through a
// link (StartNewFileBelow); the message names the file's path.
bool StartOutputBelow(const std::string& baseDirectory, const std::string& relativePath, Output* output);

// Writes size bytes to a started output (nothing to one not started); a
// write that fails keeps its reason for FinishOutputs.
void WriteOutput(Output* output, const void* bytes, size_t size);
void WriteOutput(Output* output, const std::string& text);

// Checks standard output (flushed: nothing written to it lost), closes every
// started output (those never started are passed over), writes the streams
// and, when all went whole, renames each file into place, a stop signal
// waiting until the last is done; otherwise removes them all, so that the
// files at their paths are as they were. False, with a message on standard
// error for each output lost (for standard output, once), when anything was.
bool FinishOutputs(std::span<Output* const> outputs);
// Gives the started outputs up, the last started first (with the folders
// made on the way): the files at their paths are as they were.
void DiscardOutputs(std::span<Output* const> outputs);

// Makes the folder at localPath and the folders on the way to it that do
// not exist yet (MakeFolders), so that an output may go to a new folder: they
// are the run's, in made, removed again when its outputs are given up
// (RemoveMadeFolders) and kept when they are placed (KeepMadeFolders).
// Returns empty, or why the folder cannot be made.
std::string MakeOutputFolder(const std::string& localPath, std::vector<MadeFolder>* made);

// The message for a fault of StartNewFile (after "<role> cannot be written").
std::string WriteFaultText(WriteFault fault, int error);

// Why a file to be read could not be opened, for a message after its path:
// "does not exist", "is a directory", "is a pipe, device or socket, not a
// regular file", "cannot be read (no permission)", or the system's reason.
std::string UnopenedFileText(const std::string& localPath);

// Flushes standard output and checks that nothing written to it was lost;
// returns status, or 1 (with a message on standard error, unless
// FinishOutputs gave it) when something was. The last call of our programs'
// mains.
int FinishStandardOutput(int status);

// ---- The files of one run, put in place together ----

// The files one run of the builder or the importer writes: each started
// when its text is ready, all put in place together at the end of the run
// (FinishRunOutputs), so that a run that fails anywhere leaves the files of
// the run before as they were. Those not put in place are given up when the
// set goes out of scope, and with them the folders the run made.
struct RunOutputs {
  std::deque<Output> files;  // a deque keeps each started file where it is
  std::vector<MadeFolder> folders;  // made by MakeRunFolder
  RunOutputs() = default;
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;
  ~RunOutputs();
};
// Starts the file at relative ('/'-separated) below base, through no link
// (StartOutputBelow), with text as its first bytes; more may follow
// (WriteOutput). Returns the file, or null (reported on standard error) when
// it cannot be started.
// As StartTextBelow, and the file's stream closed at once, so that a run of
// thousands of files holds one stream at a time; nullptr (said on standard
// error) when the text could not be written whole.
Output* StartWholeTextBelow(RunOutputs* outputs, const std::string& base, const std::string& relative,
                            const std::string& text);
Output* StartTextBelow(RunOutputs* outputs, const std::string& base, const std::string& relative,
                       const std::string& text);
// The same for a file the user named (StartOutput); role names it in messages.
Output* StartText(RunOutputs* outputs, const std::string& role, const std::string& path, const std::string& text);
// Makes the folder at path and those on the way that do not exist, as
// folders of the run: removed again (when empty) if its files are given up.
// False (errno set) when it cannot be made.
bool MakeRunFolder(RunOutputs* outputs, const std::string& path);
// Puts every started file in place, or none (FinishOutputs), and keeps the
// folders made; false, reported on standard error, when anything was lost.
bool FinishRunOutputs(RunOutputs* outputs);
