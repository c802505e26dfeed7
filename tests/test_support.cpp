#include "test_support.h"

#include "common/common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  CommandResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.output = ReadFile(outPath);
  return result;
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

unsigned FloatBits(float x) {
  unsigned bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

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
  UtteranceSamples = SampleBuffer;
  UtteranceStart = 0;
  UtteranceSampleCount = count;
  return count;
}
