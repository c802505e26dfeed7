// The helpers that run wherever the tests are built: temporary directories,
// files, standard output captured through the C runtime's descriptors. Running
// other programs is POSIX-only, in process_posix.cpp.
#include "support/test_support.h"

#include "common/common.h"
#include "common/console.h"
#include "common/kernel_choice.h"
#include "common/tasks.h"
#include "drivers/drivers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <io.h>
#endif

// The C runtime of Windows translates line ends per descriptor unless it is
// opened in binary mode; captured output is compared byte for byte with what
// the code printed. Elsewhere there is no such mode.
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace fs = std::filesystem;

namespace {

// A random name per directory: tests that run at the same time, in one process
// or in several, never take the same directory.
std::string FreshName() {
  static std::mt19937_64 random{std::random_device{}()};
  char name[32];
  std::snprintf(name, sizeof name, "hmm%016llx", static_cast<unsigned long long>(random()));
  return name;
}

// Thrown by the end-of-process handler that RunToFatalEnd sets.
struct FatalEndThrown {
  int status;
};

[[noreturn]] void ThrowFatalEnd(int status) { throw FatalEndThrown{status}; }

}  // namespace

TempDir::TempDir() {
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / FreshName();
    if (fs::create_directory(candidate)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace);
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory under " + base.string());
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

std::string DocumentTextBlock(const std::string& document, const std::string& firstLine) {
  std::istringstream in(ReadFile(document));
  std::string line, body;
  bool inText = false, inOther = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      if (inText && body.rfind(firstLine + "\n", 0) == 0) return body;
      if (inText || inOther) {
        inText = inOther = false;
      } else {
        inText = line == "```text";
        inOther = !inText;
      }
      body.clear();
      continue;
    }
    if (inText) body += line + "\n";
  }
  return "";
}

void CopyTree(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // Copies of read-only fixtures must stay writable for the tests and for removal.
  for (const auto& entry : fs::recursive_directory_iterator(to))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
}

std::map<std::string, std::string> FilesBelow(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink()) files[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file()) files[name] = ReadFile(entry.path().string());
  }
  return files;
}

std::string CaptureStdout(void (*fn)(), const std::string& input) {
  TempDir io;
  std::string inPath = io.File("stdin");
  std::string outPath = io.File("stdout");
  WriteFile(inPath, input);
  std::fflush(nullptr);
  int savedOut = dup(1);
  int savedIn = dup(0);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0600);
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

FatalEnd RunToFatalEnd(const std::function<void()>& work) {
  FatalEnd end;
  // What the statement prints goes to a file for the duration, standard
  // input is empty, and the end handler throws out of the statement.
  TempDir io;
  const std::string inPath = io.File("stdin"), outPath = io.File("stdout");
  WriteFile(inPath, "");
  std::fflush(nullptr);
  const int savedOut = dup(1), savedIn = dup(0);
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0600);
  const int in = open(inPath.c_str(), O_RDONLY);
  dup2(out, 1);
  dup2(in, 0);
  close(out);
  close(in);
  clearerr(stdin);
  auto restore = [&]() {
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    dup2(savedOut, 1);
    dup2(savedIn, 0);
    close(savedOut);
    close(savedIn);
    clearerr(stdin);
    SetEndProcessHandler(nullptr);
  };
  SetEndProcessHandler(ThrowFatalEnd);
  try {
    work();
  } catch (const FatalEndThrown& thrown) {
    end.ended = true;
    end.status = thrown.status;
  } catch (...) {
    restore();
    throw;
  }
  restore();
  end.output = ReadFile(outPath);
  return end;
}

ScopedWorkingDir::ScopedWorkingDir(const std::string& dir) : previous_(fs::current_path().string()) {
  fs::current_path(dir);
}

ScopedWorkingDir::~ScopedWorkingDir() { fs::current_path(previous_); }

#if defined(__GLIBC__)
namespace {
struct EndlessBytes {
  char byte;
  size_t* given;
};

ssize_t ReadEndless(void* cookie, char* buffer, size_t size) {
  auto* endless = static_cast<EndlessBytes*>(cookie);
  std::memset(buffer, endless->byte, size);
  if (endless->given != nullptr) *endless->given += size;
  return static_cast<ssize_t>(size);
}

int CloseEndless(void* cookie) {
  delete static_cast<EndlessBytes*>(cookie);
  return 0;
}
}  // namespace

FILE* OpenEndlessStream(char byte, size_t* given) {
  auto* endless = new EndlessBytes{byte, given};
  if (given != nullptr) *given = 0;
  FILE* stream = fopencookie(endless, "r", cookie_io_functions_t{ReadEndless, nullptr, nullptr, CloseEndless});
  if (stream == nullptr) delete endless;
  return stream;
}

bool EndlessStreamsAvailable() { return true; }
#else
// Without glibc's fopencookie the C library cannot make one.
FILE* OpenEndlessStream(char, size_t*) { return nullptr; }

bool EndlessStreamsAvailable() { return false; }
#endif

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
  std::memcpy(SampleBuffer, bytes.data(), static_cast<size_t>(count) * 2);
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

ScopedKernel::ScopedKernel(KernelKind kind) : previous_(ActiveKernel()) { UseKernel(kind); }

ScopedKernel::~ScopedKernel() { UseKernel(previous_); }

ScopedTaskThreads::ScopedTaskThreads(int count) : previous_(TaskThreads()) { SetTaskThreads(count); }

ScopedTaskThreads::~ScopedTaskThreads() { SetTaskThreads(previous_); }

std::vector<int16_t> MakeToneRecording(double frequency, double amplitude, unsigned seed) {
  std::vector<int16_t> samples;
  unsigned state = seed * 2654435761u + 1u;
  for (int i = 0; i < 16000; ++i) {
    state = state * 1664525u + 1013904223u;
    double noise = static_cast<double>(state >> 16) / 65535.0 * 40.0 - 20.0;
    double tone = i >= 5000 && i < 11000 ? amplitude * std::sin(2.0 * 3.14159265358979 * frequency * i / 16000.0) : 0.0;
    samples.push_back(static_cast<int16_t>(std::lround(tone + noise)));
  }
  return samples;
}

void WriteSamples(const std::string& path, const std::vector<int16_t>& samples) {
  std::string bytes;
  for (int16_t s : samples) {
    bytes.push_back(static_cast<char>(static_cast<uint16_t>(s) & 0xFF));
    bytes.push_back(static_cast<char>(static_cast<uint16_t>(s) >> 8));
  }
  WriteFile(path, bytes);
}
