// The batch test over the recordings of the test list.
#include <algorithm>
#include <cstring>

#include "common/console.h"
#include "common/text_input.h"
#include "common/workdir.h"
#include "drivers/drivers.h"
#include "platform/platform.h"

// Reads the recording at path whole into SampleBuffer and returns its sample
// count. Every pair of bytes is one little-endian sample; no header is skipped.
static int LoadRecording(FILE* stream, const char* path) {
  long length = _filelength(_fileno(stream));
  if (length < 0) length = 0;
  if (length / 2 > MAX_SAMPLES) {
    ReportFileError(stream, "WaveFile", path, "%ld samples, more than the %d (10 s) a recording may have",
                    length / 2, MAX_SAMPLES);
  }
  // A full buffer of samples plus an odd last byte: that byte, ignored
  // anyway, is not read, as it would land past the buffer.
  const size_t wanted = std::min(static_cast<size_t>(length), sizeof SampleBuffer);
  size_t got = std::fread(SampleBuffer, 1, wanted, stream);
  std::fclose(stream);
  if (got != wanted) {
    ReportFileError(nullptr, "WaveFile", path, "only %ld of its %ld bytes could be read", static_cast<long>(got), length);
  }
  // Samples are stored little-endian in the file; on a big-endian host they
  // would need swapping here.
  return static_cast<int>(length / 2);
}

void RunBatchTest() { RunBatchTestWith(nullptr); }

void RunBatchTestWith(UtteranceHook afterUtterance) {
  StartUpTest();

  char path[PATH_SIZE];
  BuildPath(path, sizeof path, "%s\\%s", WorkingDir, TEST_LIST_FILE);
  RunTestListFrom(OpenInputOrEnd(path, "rb", " ", " file open error\n"), path, afterUtterance);
}

void RunTestListFrom(FILE* list, const char* path, UtteranceHook afterUtterance) {
  TokenStream tokens;
  OpenTokenStream(&tokens, list);
  int entries = 0;
  while (!AtEndOfFile(&tokens)) {
    char entry[PATH_SIZE];
    TokenResult r = ReadToken(&tokens, entry, sizeof entry, true);
    // A list that holds only white space has no entry to process.
    if (r == TokenResult::None) break;
    if (r == TokenResult::TooLong) {
      ReportFileError(list, "Test list", path, "entry %d (%.40s...) is longer than %d characters", entries, entry,
                      PATH_SIZE - 1);
    }
    if (r == TokenResult::HasNul)
      ReportFileError(list, "Test list", path, "entry %d (%.40s...) holds a NUL byte", entries, entry);
    char wavePath[PATH_SIZE];
    BuildPath(wavePath, sizeof wavePath, "%s%s", WorkingDir, entry);
    ConsolePrint("[%3d] %s\n", entries, entry);
    FILE* wave = OpenInputFile(wavePath, "rb");
    if (wave == nullptr) {
      ConsolePrint("Open WaveFile: %s Error!!\n", wavePath);
      ReadConsoleChar();
      EndProcess(1);
    }
    int frames = AnalyseUtterance(LoadRecording(wave, wavePath));
    if (afterUtterance != nullptr) afterUtterance(entry, frames);
    ++entries;
  }
  std::fclose(list);
  ConsolePrint("Currect Word No=%d(/%d)", 0, entries);
}
