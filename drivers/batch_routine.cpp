// The batch test over the recordings of the test list.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/console_texts.h"
#include "common/console.h"
#include "common/tasks.h"
#include "common/workdir.h"
#include "drivers/drivers.h"
#include "drivers/recordings.h"
#include "frontend/frontend.h"
#include "models/models.h"
#include "platform/platform.h"

namespace {

// Ends the run as a recording that cannot be used does, with its message.
[[noreturn]] void EndWithRecordingFault(const RecordingRead& r, const char* path) {
  switch (r.fault) {
    case RecordingFault::None: break;
    case RecordingFault::CannotOpen:
      ConsolePrint(RECORDING_OPEN_FAILURE, path);
      ReadConsoleChar();
      EndProcess(1);
    case RecordingFault::NotRegular: EndWithSpecialFile(path);
    case RecordingFault::Unusable: EndWithFileError(nullptr, "WaveFile", path, r.problem.c_str());
  }
  EndProcess(1);
}

// Reads the recording at path whole into SampleBuffer and returns its sample
// count; a recording that cannot be used ends the run with its message.
int LoadRecording(const char* path) {
  const RecordingRead r = ReadRecording(path, RecordingOptions{}, SampleBuffer);
  if (r.fault != RecordingFault::None) EndWithRecordingFault(r, path);
  return r.samples;
}

// ---- Several recordings at once ----
//
// With several task threads the recordings of a window of entries are
// analysed side by side, each whole (reading, features, likelihoods) in
// buffers of the thread that takes it, and the last ones of the window on
// the threads the others leave free; then the window's lines are printed in
// list order, each entry's as the one-by-one loop prints it, and a recording
// that cannot be used ends the run at its turn with its message. The lines,
// the exit status and every cell are those of the loop one by one; only
// when they appear differs.

// An entry's analysis as the printing needs it.
struct EntryOutcome {
  RecordingRead read;
  int frames = 0;
  std::string difference;  // check mode: the message of the first differing cell
};

// What a thread analyses recordings in, kept for the next ones it takes (the
// samples left as they come: a page is first touched when a recording fills it).
struct EntryBuffers {
  std::unique_ptr<int16_t[]> samples = std::make_unique_for_overwrite<int16_t[]>(MAX_SAMPLES);
  FeatureBuffers features;
  ScoringBuffers scoring;
};

struct WindowJob {
  const std::vector<std::string>* paths;  // of the window's entries
  std::vector<EntryOutcome>* outcomes;
  const PreparedRecord* prepared;
};

void AnalyseEntryTask(int i, void* context) {
  const WindowJob& job = *static_cast<const WindowJob*>(context);
  static thread_local std::unique_ptr<EntryBuffers> buffers;
  if (buffers == nullptr) buffers = std::make_unique<EntryBuffers>();
  EntryOutcome& outcome = (*job.outcomes)[static_cast<size_t>(i)];
  outcome.read = ReadRecording((*job.paths)[static_cast<size_t>(i)].c_str(), RecordingOptions{}, buffers->samples.get());
  if (outcome.read.fault != RecordingFault::None) return;
  // The window's last recordings share the threads the others leave free:
  // the i-th from the end may use up to i of them.
  const int left = static_cast<int>(job.paths->size()) - i;
  const int threads = std::max(1, TaskThreads() / left);
  outcome.frames = ExtractFeaturesInto(buffers->samples.get(), static_cast<size_t>(outcome.read.samples),
                                       buffers->features, threads);
  if (outcome.frames <= 0) return;
  ScoringContext c = buffers->scoring.Context(ModelStore, ModelCount, buffers->features.Features(), threads);
  c.prepared = job.prepared;
#if defined(HMM_POISON_BUFFERS)
  PoisonScoringCells(c);
#endif
  ScoreUtteranceIn(c, outcome.frames);
  outcome.difference = CheckKernelCells(c, outcome.frames);
}

// The entries from first on, a window at a time, as RunTestListFrom's loop
// one by one would print them.
void RunEntriesSideBySide(const std::vector<std::string>& entries, const PreparedRecord* prepared) {
  const size_t window = 2 * static_cast<size_t>(TaskThreads());
  std::vector<std::string> paths;
  std::vector<EntryOutcome> outcomes;
  for (size_t first = 0; first < entries.size(); first += window) {
    const size_t last = std::min(entries.size(), first + window);
    paths.clear();
    // A path too long ends the run at its entry: the window stops before it.
    size_t end = first;
    for (; end < last; ++end) {
      char wavePath[PATH_SIZE];
      const int needed = std::snprintf(wavePath, sizeof wavePath, "%s%s", WorkingDir, entries[end].c_str());
      if (needed < 0 || needed >= PATH_SIZE) break;
      paths.push_back(wavePath);
    }
    outcomes.assign(paths.size(), EntryOutcome{});
    WindowJob job = {&paths, &outcomes, prepared};
    RunTasks(static_cast<int>(paths.size()), AnalyseEntryTask, &job);
    for (size_t i = first; i < end; ++i) {
      const EntryOutcome& outcome = outcomes[i - first];
      ConsolePrint(TEST_ENTRY_LINE, static_cast<int>(i), entries[i].c_str());
      if (outcome.read.fault != RecordingFault::None) EndWithRecordingFault(outcome.read, paths[i - first].c_str());
      ConsolePrint(FRAME_COUNT_LINE, outcome.frames);
      if (!outcome.difference.empty()) {
        ConsolePrint("%s", outcome.difference.c_str());
        EndProcess(1);
      }
      ConsolePrint(LIKELIHOODS_DONE_LINE);
    }
    if (end < last) {
      char wavePath[PATH_SIZE];
      BuildPath(wavePath, sizeof wavePath, "%s%s", WorkingDir, entries[end].c_str());  // ends the run with its message
    }
  }
}

}  // namespace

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
  const int entries = static_cast<int>(read.entries.size());
  if (TaskThreads() > 1 && entries > 1) {
    RunEntriesSideBySide(read.entries, prepared);
  } else {
    for (int i = 0; i < entries; ++i) {
      char wavePath[PATH_SIZE];
      BuildPath(wavePath, sizeof wavePath, "%s%s", WorkingDir, read.entries[static_cast<size_t>(i)].c_str());
      ConsolePrint(TEST_ENTRY_LINE, i, read.entries[static_cast<size_t>(i)].c_str());
      AnalyseUtterance(LoadRecording(wavePath), prepared);
    }
  }
  if (read.fault) EndWithFault(read.fault, LIST_OPEN_FAILURE);
  ConsolePrint(RESULT_LINE, 0, entries);
}
