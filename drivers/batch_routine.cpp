// The batch test over the recordings of the test list.
#include <string>

#include "common/console_texts.h"
#include "common/console.h"
#include "common/workdir.h"
#include "drivers/drivers.h"
#include "drivers/recordings.h"
#include "platform/platform.h"

// Reads the recording at path whole into SampleBuffer and returns its sample
// count; a recording that cannot be used ends the run with its message.
static int LoadRecording(const char* path) {
  const RecordingRead r = ReadRecording(path, RecordingOptions{}, SampleBuffer);
  switch (r.fault) {
    case RecordingFault::None: return r.samples;
    case RecordingFault::CannotOpen:
      ConsolePrint(RECORDING_OPEN_FAILURE, path);
      ReadConsoleChar();
      EndProcess(1);
    case RecordingFault::NotRegular: EndWithSpecialFile(path);
    case RecordingFault::Unusable: EndWithFileError(nullptr, "WaveFile", path, r.problem.c_str());
  }
  return 0;
}

void RunBatchTest() {
  StartUpTest();

  char path[PATH_SIZE];
  BuildPath(path, sizeof path, "%s\\%s", WorkingDir, TEST_LIST_FILE);
  FILE* list = OpenInputOrEnd(path, "rb", LIST_OPEN_FAILURE);
  RunTestListFrom(list, path, PrepareModelStore());
}

void RunTestListFrom(FILE* list, const char* path, const PreparedRecord* prepared) {
  // A fault of the list ends the run after the entries before it.
  const TestListRead read = ReadTestList(list, path, PATH_SIZE - 1, false);
  int entries = 0;
  for (const std::string& entry : read.entries) {
    char wavePath[PATH_SIZE];
    BuildPath(wavePath, sizeof wavePath, "%s%s", WorkingDir, entry.c_str());
    ConsolePrint(TEST_ENTRY_LINE, entries, entry.c_str());
    AnalyseUtterance(LoadRecording(wavePath), prepared);
    ++entries;
  }
  if (read.fault) EndWithFault(read.fault, LIST_OPEN_FAILURE);
  ConsolePrint(RESULT_LINE, 0, entries);
}
