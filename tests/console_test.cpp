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

// ---- A thread's console held back, then played in order ----

void PrintWaitAndEnd(void*) {
  ConsolePrint("first %d\n", 1);
  ReadConsoleChar();
  ConsolePrint("second\n");
  ReadConsoleAnswer();
  ConsolePrint("last words\n");
  EndProcess(3);
}

void PrintPastTheLimit(void* context) {
  int* printed = static_cast<int*>(context);
  const std::string line(1000, 'y');
  for (*printed = 0; *printed < 1000; ++*printed) ConsolePrint("%s", line.c_str());
}

ConsoleRecord gRecord;

TEST(Console, ARecordHoldsTextWaitsAndTheEndInOrder) {
  const std::string printedMeanwhile = CaptureStdout([] { RecordConsole(&gRecord, PrintWaitAndEnd, nullptr); }, "x\n");
  const ConsoleRecord& record = gRecord;
  ASSERT_EQ(record.events.size(), 3u);
  EXPECT_EQ(record.events[0].text, "first 1\n");
  EXPECT_TRUE(record.events[0].wait);
  EXPECT_EQ(record.events[1].text, "second\n");
  EXPECT_TRUE(record.events[1].wait);
  EXPECT_EQ(record.events[2].text, "last words\n");
  EXPECT_FALSE(record.events[2].wait);
  EXPECT_TRUE(record.ended);
  EXPECT_EQ(record.status, 3);
  EXPECT_FALSE(record.overflow);
  EXPECT_EQ(printedMeanwhile, "") << "recording prints nothing";

  // Played back: the same text in order, then the end with its status.
  const FatalEnd end = RunToFatalEnd([] { ReplayConsole(gRecord); });
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.status, 3);
  EXPECT_EQ(end.output, "first 1\nsecond\nlast words\n");
}

TEST(Console, ARecordPastItsLimitStopsTheWorkThere) {
  ConsoleRecord record;
  int printed = 0;
  RecordConsole(&record, PrintPastTheLimit, &printed);
  EXPECT_TRUE(record.overflow);
  EXPECT_FALSE(record.ended);
  EXPECT_LE(record.bytes, CONSOLE_RECORD_LIMIT + 1000);
  EXPECT_EQ(printed, static_cast<int>(CONSOLE_RECORD_LIMIT / 1000)) << "stopped at the print that passed the limit";
}
