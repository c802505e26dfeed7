#include "support/test_support.h"

#include "common/common.h"
#include "drivers/drivers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "hmmtest.XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void CopyTree(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // Copies of read-only fixtures must stay writable for the tests and for removal.
  for (const auto& entry : fs::recursive_directory_iterator(to))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
}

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

std::string CaptureStdout(void (*fn)(), const std::string& input) {
  TempDir io;
  std::string inPath = io.File("stdin");
  std::string outPath = io.File("stdout");
  WriteFile(inPath, input);
  std::fflush(nullptr);
  int savedOut = dup(1);
  int savedIn = dup(0);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int in = open(inPath.c_str(), O_RDONLY);
  dup2(out, 1);
  dup2(in, 0);
  close(out);
  close(in);
  clearerr(stdin);
  fn();
  std::fflush(stdout);
  // Consume what fn left unread, so that nothing stdio has read ahead from
  // this input reaches a later reader of standard input.
  while (std::getchar() != EOF) {
  }
  dup2(savedOut, 1);
  dup2(savedIn, 0);
  close(savedOut);
  close(savedIn);
  clearerr(stdin);
  return ReadFile(outPath);
}

ScopedWorkingDir::ScopedWorkingDir(const std::string& dir) : previous_(fs::current_path().string()) {
  fs::current_path(dir);
}

ScopedWorkingDir::~ScopedWorkingDir() { fs::current_path(previous_); }

unsigned FloatBits(float x) { return std::bit_cast<uint32_t>(x); }

std::vector<std::vector<double>> ReadNumberTable(const std::string& path) {
  std::istringstream text(ReadFile(path));
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(text, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<double> row;
    std::string field;
    // strtod of the printed float, then the float nearest: the %.9g values
    // read back to exactly the stored bits.
    while (fields >> field) row.push_back(std::strtod(field.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

int LoadSamplesForTest(const std::string& path) {
  std::string bytes = ReadFile(path);
  int count = static_cast<int>(bytes.size() / 2);
  if (count > MAX_SAMPLES) count = MAX_SAMPLES;
#if defined(HMM_POISON_BUFFERS)
  PoisonUtteranceBuffers(count);
#endif
  std::memcpy(SampleBuffer, bytes.data(), static_cast<size_t>(count) * 2);
  UtteranceSamples = SampleBuffer;
  UtteranceStart = 0;
  UtteranceSampleCount = count;
  return count;
}

std::string PatternBytes(size_t count) {
  std::string bytes(count, '\0');
  uint32_t state = 12345;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

ScopedRestore::ScopedRestore(void* address, size_t bytes)
    : address_(address), saved_(static_cast<unsigned char*>(address), static_cast<unsigned char*>(address) + bytes) {}

ScopedRestore::~ScopedRestore() { std::memcpy(address_, saved_.data(), saved_.size()); }
