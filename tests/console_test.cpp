// The console: what the harness's programs print, and how our own programs'
// warnings and faults are told apart from it.
#include <gtest/gtest.h>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

#include "common/console.h"
#include "support/test_support.h"

namespace {

const std::string kLong(5000, 'x');  // longer than any fixed formatting buffer

// Standard error for the duration of fn, in a file.
std::string CaptureStderr(void (*fn)()) {
  TempDir io;
  const std::string path = io.File("stderr");
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  close(file);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text = ReadFile(path);
#if defined(_WIN32)
  // Standard error is a text stream there: its line ends are CR LF.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
#endif
  return text;
}

TEST(Console, PrintsAnyLengthAndReadsItsInput) {
  static int read = 0;
  const std::string out = CaptureStdout(
      [] {
        ConsolePrint("Model:%s Idiot %s \n", "tone", "<FOO>");
        ConsolePrint("%s", kLong.c_str());
        ConsolePrint("%d%%", 42);
        read = ReadConsoleAnswer();
        ConsolePrint("|%c", ReadConsoleChar());
      },
      "k rest of the line\nz");
  EXPECT_EQ(out, "Model:tone Idiot <FOO> \n" + kLong + "42%|z");
  EXPECT_EQ(read, 'k') << "the first character of the answer; the rest of its line is gone";
}

TEST(Console, AFatalEndPrintsItsTextThenEndsWithItsStatus) {
  const FatalEnd end = RunToFatalEnd([] {
    ConsolePrint("last words\n");
    EndProcess(3);
  });
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.status, 3);
  EXPECT_EQ(end.output, "last words\n");
}

TEST(Console, TheHarnessesProgramsPrintFaultsOnTheirConsoleAndNoWarnings) {
  static std::string out;
  const std::string err = CaptureStderr([] {
    out = CaptureStdout([] {
      SetOwnProgram(nullptr);
      ConsoleWarning("not shown %d", 1);
      ConsoleFailure("shown %d", 2);
    });
  });
  EXPECT_EQ(out, "shown 2\n");
  EXPECT_EQ(err, "");
}

TEST(Console, OurProgramsNameThemselvesOnStandardError) {
  static std::string out;
  const std::string err = CaptureStderr([] {
    out = CaptureStdout([] {
      SetOwnProgram("hmm_test");
      ConsolePrint("progress\n");
      ConsoleWarning("a warning %d", 1);
      ConsoleFailure("a fault %d", 2);
      SetOwnProgram(nullptr);
    });
  });
  EXPECT_EQ(out, "progress\n");
  EXPECT_EQ(err, "hmm_test: warning: a warning 1\nhmm_test: a fault 2\n");
}

}  // namespace
