// The batch test over the recordings of the test list.
#include <string>

#include "common/console_texts.h"
#include "common/console.h"
#include "common/text_input.h"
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
      PauseAfterFault();
      EndProcess(1);
    case RecordingFault::NotRegular: EndWithSpecialFile(path);
    case RecordingFault::Unusable: EndWithFileError(nullptr, "WaveFile", path, r.problem.c_str());
  }
  return 0;
}

void RunBatchTest() { RunBatchTestWith(nullptr); }

void RunBatchTestWith(UtteranceHook afterUtterance) {
  StartUpTest();

  char path[PATH_SIZE];
  BuildPath(path, sizeof path, "%s\\%s", WorkingDir, TEST_LIST_FILE);
  RunTestListFrom(OpenInputOrEnd(path, "rb", LIST_OPEN_FAILURE), path, afterUtterance);
}

void RunTestListFrom(FILE* list, const char* path, UtteranceHook afterUtterance) {
  TokenStream tokens;
  OpenTokenStream(&tokens, list);
  int entries = 0;
  while (!AtEndOfFile(&tokens)) {
    char entry[PATH_SIZE];
    std::string problem;
    TokenResult r = ReadTestListEntry(&tokens, entries, entry, &problem);
    // A list that holds only white space has no entry to process.
    if (r == TokenResult::None) break;
    if (r != TokenResult::Read) EndWithFileError(list, "Test list", path, problem.c_str());
    char wavePath[PATH_SIZE];
    BuildPath(wavePath, sizeof wavePath, "%s%s", WorkingDir, entry);
    ConsolePrint(TEST_ENTRY_LINE, entries, entry);
    int frames = AnalyseUtterance(LoadRecording(wavePath));
    if (afterUtterance != nullptr) afterUtterance(entry, frames);
    ++entries;
  }
  std::fclose(list);
  ConsolePrint(RESULT_LINE, 0, entries);
}
