// Running programs of ours as a user would, over POSIX processes: fork and
// exec, files or pipes on the standard descriptors, poll for the output.
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>

// In a child process: replaces it with program; never returns.
[[noreturn]] static void ExecProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

CommandResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, const std::string& input, bool keepStderr) {
  TempDir io;
  std::string inPath = io.File("stdin");
  std::string outPath = io.File("stdout");
  WriteFile(inPath, input);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = keepStderr ? out : open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    ExecProgram(program, args);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  CommandResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.output = ReadFile(outPath);
  return result;
}

ShellResult RunInShell(const std::string& dir, const std::string& before, const std::string& program,
                       const std::vector<std::string>& args, const std::string& redirect) {
  TempDir io;
  std::vector<std::string> shell = {"-c", before + " exec \"$0\" \"$@\" 2>'" + io.File("stderr") + "'" + redirect, program};
  shell.insert(shell.end(), args.begin(), args.end());
  CommandResult r = RunProgram("/bin/sh", shell, dir);
  return {r.status, r.output, ReadFile(io.File("stderr"))};
}

PipedProgram StartPipedProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::string& dir) {
  int in[2], out[2];
  if (pipe(in) != 0) throw std::runtime_error("pipe failed");
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int err = open("/dev/null", O_WRONLY);
    if (err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err, 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    close(err);
    ExecProgram(program, args);
  }
  close(in[0]);
  close(out[1]);
  PipedProgram p;
  p.pid = pid;
  p.input = in[1];
  p.output = out[0];
  return p;
}

std::string ReadOutputUntil(PipedProgram& p, const std::string& suffix, int guardMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(guardMs);
  std::string text;
  while (p.output >= 0 && (text.size() < suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fd = {p.output, POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    ssize_t n = read(p.output, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(p.output);
      p.output = -1;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

bool WriteInput(PipedProgram& p, const std::string& text) {
  if (p.input < 0) return false;
  // A program that has already ended must fail the test, not kill it.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  ssize_t n = write(p.input, text.data(), text.size());
  sigaction(SIGPIPE, &previous, nullptr);
  return n == static_cast<ssize_t>(text.size());
}

int FinishPipedProgram(PipedProgram& p, std::string* rest) {
  if (p.input >= 0) close(p.input);
  p.input = -1;
  std::string text;
  if (p.output >= 0) {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(p.output, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    close(p.output);
    p.output = -1;
  }
  if (rest != nullptr) *rest = text;
  int wstatus = 0;
  if (waitpid(p.pid, &wstatus, 0) != p.pid) return -1;
  p.pid = -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}
