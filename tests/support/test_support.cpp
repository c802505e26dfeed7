// The helpers that run wherever the tests are built: temporary directories,
// files, standard output captured through the C runtime's descriptors. Running
// other programs is POSIX-only, in process_posix.cpp.
#include "support/test_support.h"

#include "common/common.h"
#include "drivers/drivers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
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

// Set by the first test process of a run; a process that finds it in its
// environment was started by a test process to run one test again.
constexpr char RUN_TAG_VARIABLE[] = "HMM_TEST_RUN_TAG";

// A random tag per run of the tests, passed on to the processes they start.
const std::string& RunTag(bool* inherited) {
  static bool fromParent = false;
  static const std::string tag = [] {
    const char* parent = std::getenv(RUN_TAG_VARIABLE);
    if (parent != nullptr && *parent != '\0') {
      fromParent = true;
      return std::string(parent);
    }
    char fresh[17];
    std::snprintf(fresh, sizeof fresh, "%016llx", static_cast<unsigned long long>(std::mt19937_64{std::random_device{}()}()));
    // putenv keeps the string itself, so it lives as long as the process.
    static char setting[sizeof RUN_TAG_VARIABLE + sizeof fresh];
    std::snprintf(setting, sizeof setting, "%s=%s", RUN_TAG_VARIABLE, fresh);
    putenv(setting);
    return std::string(fresh);
  }();
  *inherited = fromParent;
  return tag;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

}  // namespace

// The name is made of the run's tag, the running test's name and the number of
// directories that test has made before, so that a death test's child, which on
// Windows runs the whole test again in a new process, makes the same names as
// its parent did and takes the parent's directories, as a forked child would.
TempDir::TempDir() {
  static std::string lastTest;
  static int ordinal = 0;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string testName = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "";
  if (testName != lastTest) {
    lastTest = testName;
    ordinal = 0;
  }
  bool childOfTest = false;
  const std::string& tag = RunTag(&childOfTest);
  const uint64_t testHash = Fnv1a(tag + "/" + testName);
  const fs::path base = fs::temp_directory_path();
  // A name can also be taken by a directory that a death test's child made
  // and left when it ended; the next ordinal is then tried.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[48];
    std::snprintf(name, sizeof name, "hmm%016llx.%d", static_cast<unsigned long long>(testHash), ordinal++);
    fs::path candidate = base / name;
    if (fs::create_directory(candidate)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace);
      path_ = candidate.string();
      return;
    }
    if (childOfTest && fs::is_directory(candidate)) {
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

void CopyTree(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // Copies of read-only fixtures must stay writable for the tests and for removal.
  for (const auto& entry : fs::recursive_directory_iterator(to))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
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

void SendStdoutToStderr() {
  std::fflush(stdout);
  dup2(2, 1);
#if defined(_WIN32)
  _setmode(1, O_BINARY);
#endif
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
