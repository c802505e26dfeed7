// The captured console: what is printed goes to the sink, and a wait for a key
// reads nothing while it is set.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/console.h"
#include "support/test_support.h"

namespace {

const std::string kLong(5000, 'x');  // longer than any fixed formatting buffer
std::string Captured;
int ReadWhileCaptured = 0;
int ReadAfter = 0;

void PrintAndReadWithAndWithoutCapture() {
  Captured = "kept ";
  SetConsoleCapture(&Captured);
  ConsolePrint("Model:%s Idiot %s \n", "tone", "<FOO>");
  ConsolePrint("%s", kLong.c_str());
  ConsolePrint("%d%%", 42);
  ReadWhileCaptured = ReadConsoleAnswer();
  SetConsoleCapture(nullptr);
  ConsolePrint("back\n");
  ReadAfter = ReadConsoleChar();
}

TEST(Console, CaptureTakesWhatIsPrintedAndReadsNoInput) {
  std::string out = CaptureStdout(PrintAndReadWithAndWithoutCapture, "k\n");
  EXPECT_EQ(Captured, "kept Model:tone Idiot <FOO> \n" + kLong + "42%");
  EXPECT_EQ(ReadWhileCaptured, EOF);
  EXPECT_EQ(ReadAfter, 'k') << "the input is still there once the capture ends";
  EXPECT_EQ(out, "back\n") << "nothing captured reaches standard output";
}

}  // namespace
