// Helpers shared by the tests: temporary working directories, files, and
// running a program of ours as a user would.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/kernel_choice.h"

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path of a file below the directory; relative names use '/'.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// The body of the first ```text block of a Markdown document (a path) whose
// first line is firstLine, every line ending in '\n'; empty when there is
// none. A usage the documents show is held to the program's own this way.
std::string DocumentTextBlock(const std::string& document, const std::string& firstLine);
// Copies a directory tree (files and folders, no links).
void CopyTree(const std::string& from, const std::string& to);
// Every file below dir (links as what they point to, by their own name),
// with its bytes: what a run must leave as it was.
std::map<std::string, std::string> FilesBelow(const std::string& dir);

// One second of a low noise floor (seeded) around a tone burst of 6000
// samples: the model builder's tiny training recordings, the frequency
// picking the word.
std::vector<int16_t> MakeToneRecording(double frequency, double amplitude, unsigned seed);
// Writes samples as a headerless recording (16-bit little-endian).
void WriteSamples(const std::string& path, const std::vector<int16_t>& samples);

struct CommandResult {
  int status = -1;      // exit status, or -1 when the program did not exit normally
  std::string output;   // everything it wrote to standard output
};

// Running programs (POSIX only: fork and exec, pipes and poll).

// Runs program with arguments in directory dir, standard input fed from the
// given text, standard output captured, standard error discarded unless
// keepStderr (then it is merged into the output).
CommandResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, const std::string& input = "",
                         bool keepStderr = false);

// Runs program with arguments in directory dir through /bin/sh: its
// arguments after "--", the shell text before (a redirection, a limit) and
// redirect (" > /dev/full") after; standard output and error apart.
struct ShellResult {
  int status = -1;
  std::string out, err;
};
ShellResult RunInShell(const std::string& dir, const std::string& before, const std::string& program,
                       const std::vector<std::string>& args, const std::string& redirect = "");

// A program of ours running with its standard input and standard output on
// pipes held by the test (standard error discarded).
struct PipedProgram {
  int pid = -1;
  int input = -1;   // write end of the program's standard input
  int output = -1;  // read end of the program's standard output
};
PipedProgram StartPipedProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::string& dir);
// Reads the program's output, waiting with poll(), until what was read ends
// with suffix, the output is closed, or guardMs milliseconds have passed in all.
std::string ReadOutputUntil(PipedProgram& p, const std::string& suffix, int guardMs);
// Writes text to the program's standard input; false if it cannot be written.
bool WriteInput(PipedProgram& p, const std::string& text);
// Closes standard input, reads the rest of the output into rest (if given),
// and waits for the program; returns its exit status, or -1.
int FinishPipedProgram(PipedProgram& p, std::string* rest = nullptr);

// Runs fn with standard output redirected to a file and returns what it wrote.
// Standard input is fed from input for the duration of the call.
std::string CaptureStdout(void (*fn)(), const std::string& input = "");

// Changes the working directory for the lifetime of the object.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::string& dir);
  ~ScopedWorkingDir();

 private:
  std::string previous_;
};

// Keeps a copy of a global (a scalar, a pointer, an array, or a block given by
// its address and size) and puts it back when the scope ends, however the test
// leaves it: a failed ASSERT returns early and must not leave a global pointing
// at a test's freed records.
class ScopedRestore {
 public:
  template <typename T>
  explicit ScopedRestore(T& global) : ScopedRestore(&global, sizeof(T)) {}
  ScopedRestore(void* address, size_t bytes);
  ~ScopedRestore();
  ScopedRestore(const ScopedRestore&) = delete;
  ScopedRestore& operator=(const ScopedRestore&) = delete;

 private:
  void* address_;
  std::vector<unsigned char> saved_;
};

// Makes kind the kernel in use (it must be supported) for the lifetime of the
// object and then puts back the one before, however the test leaves the
// scope: a failed ASSERT returns early and must not leave the tests that
// follow on another kernel.
class ScopedKernel {
 public:
  explicit ScopedKernel(KernelKind kind);
  ~ScopedKernel();
  ScopedKernel(const ScopedKernel&) = delete;
  ScopedKernel& operator=(const ScopedKernel&) = delete;

 private:
  KernelKind previous_;
};

// Sets the task thread count (SetTaskThreads: ALL_CORES or 1 and more) for
// the lifetime of the object and then puts back the count before, however the
// test leaves the scope. Not while tasks run.
class ScopedTaskThreads {
 public:
  explicit ScopedTaskThreads(int count);
  ~ScopedTaskThreads();
  ScopedTaskThreads(const ScopedTaskThreads&) = delete;
  ScopedTaskThreads& operator=(const ScopedTaskThreads&) = delete;

 private:
  int previous_;
};

// Deterministic noise bytes that differ from position to position, so that a
// lost, doubled or shifted block of them shows.
std::string PatternBytes(size_t count);

// A read-only stream that never ends and holds only the given byte, as a
// device or a pipe can be. given, when not null, counts the bytes handed out.
// Only glibc can make one: elsewhere (Windows) it is null, and
// EndlessStreamsAvailable() false for the tests to skip.
FILE* OpenEndlessStream(char byte, size_t* given = nullptr);
bool EndlessStreamsAvailable();

// Float helpers for bit-exact comparison.
unsigned FloatBits(float x);

// Reads a whitespace-separated table of numbers, skipping lines that start
// with '#': one vector per line.
std::vector<std::vector<double>> ReadNumberTable(const std::string& path);

// Reads a raw 16-bit little-endian recording into SampleBuffer (at most
// MAX_SAMPLES samples); returns the sample count.
int LoadSamplesForTest(const std::string& path);

// What a fatal end printed, run in this process: the statement's console
// output is captured and EndProcess, instead of ending the process, leaves the
// statement. No child process is started, so this holds on every platform
// alike and with helper threads running.
struct FatalEnd {
  bool ended = false;  // the statement ended through EndProcess
  int status = -1;     // the status it ended with
  std::string output;  // what it printed on the console
};
FatalEnd RunToFatalEnd(const std::function<void()>& work);

// Expects statement to print exactly text on the console and then end the
// process with exit status 1.
#define EXPECT_FATAL_OUTPUT(statement, text)                                              \
  do {                                                                                    \
    const FatalEnd fatal_end_ = RunToFatalEnd([&] { statement; });                        \
    EXPECT_TRUE(fatal_end_.ended) << "the statement returned instead of ending the run"; \
    EXPECT_EQ(fatal_end_.status, 1);                                                      \
    EXPECT_EQ(fatal_end_.output, std::string(text));                                      \
  } while (false)
