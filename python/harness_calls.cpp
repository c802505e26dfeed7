#include "python/harness_calls.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>

#include "common/console.h"
#include "common/tasks.h"
#include "common/workdir.h"
#include "decoder/decoder.h"
#include "drivers/drivers.h"
#include "drivers/parameter_files.h"
#include "drivers/recordings.h"
#include "frontend/frontend.h"
#include "models/models.h"

namespace {

// The start of the task threads, once per process: in the child of a fork
// again, which has none of its parent's. The lock is renewed in such a child
// (the parent's may have been held by a thread the child has not), never
// freed.
std::mutex* StartLock = new std::mutex;
bool TaskThreadsStarted = false;

// Scoring buffers kept for the next call (each is some 8 MB of address
// space): taken by a call, given back when it is done. Renewed in the child of
// a fork like StartLock.
std::mutex* SpareLock = new std::mutex;
std::vector<std::unique_ptr<ScoringBuffers>>* SpareBuffers = new std::vector<std::unique_ptr<ScoringBuffers>>;

// Starts the task threads before a call's first task, so that a process that
// never calls starts none. Not while tasks run: every call passes here first.
void StartTaskThreadsOnce() {
  std::lock_guard<std::mutex> guard(*StartLock);
  if (TaskThreadsStarted) return;
  SetTaskThreads(ALL_CORES);
  TaskThreadsStarted = true;
}

}  // namespace

void StartUpHarness() {
  InitFrontEnd();
  AllocModelStore(MODEL_CAPACITY);
}

void HoldHarnessForFork() {
  StartLock->lock();
  SpareLock->lock();
}

void ReleaseHarnessInParent() {
  SpareLock->unlock();
  StartLock->unlock();
}

void RenewHarnessInChild() {
  // The held locks are left as they are; the spare buffers came along whole.
  StartLock = new std::mutex;
  SpareLock = new std::mutex;
  ForgetTaskThreadsAfterFork();
  TaskThreadsStarted = false;
}

// WorkingDir as the programs' start-up fills it, from the caller's directory.
static void SetWorkingDir(const std::string& workingDir) {
  if (workingDir.size() >= static_cast<size_t>(WORKING_DIR_LIMIT)) {
    // What the programs print when they cannot take such a directory as theirs.
    ConsolePrint("The working directory cannot be read or is longer than %d characters\n", WORKING_DIR_LIMIT - 1);
    EndProcess(1);
  }
  std::snprintf(WorkingDir, sizeof WorkingDir, "%s", workingDir.c_str());
}

void LoadModelSet(const std::string& workingDir, ModelSet* set) {
  StartTaskThreadsOnce();  // the definitions are read as tasks
  SetWorkingDir(workingDir);
  // As at the programs' start-up: a fresh store, then the list and definitions.
  AllocModelStore(MODEL_CAPACITY);
  char modelDir[MODEL_DIR_SIZE];
  BuildPath(modelDir, sizeof modelDir, "%s\\%s", WorkingDir, MODEL_DIR);
  LoadModelList(modelDir);

  const int count = ModelCount > 0 ? ModelCount : 0;
  set->workingDir = WorkingDir;
  set->records.assign(ModelStore, ModelStore + count);
  set->facts.assign(ModelFacts, ModelFacts + count);
}

int ExtractSampleFeatures(const int16_t* samples, int count, std::vector<float>* rows) {
  StartTaskThreadsOnce();  // the frames are analysed as tasks
  if (count < 0) count = 0;
  if (count > MAX_SAMPLES) count = MAX_SAMPLES;
  const int frames = ExtractFeatures(samples, count);
  const int kept = frames > 0 ? frames : 0;
  rows->assign(&FeatureMatrix[0][0], &FeatureMatrix[0][0] + static_cast<size_t>(kept) * VEC_SIZE);
  return frames;
}

namespace {

class BorrowedBuffers {
 public:
  BorrowedBuffers() {
    std::lock_guard<std::mutex> guard(*SpareLock);
    if (!SpareBuffers->empty()) {
      buffers_ = std::move(SpareBuffers->back());
      SpareBuffers->pop_back();
    }
    if (buffers_ == nullptr) buffers_ = std::make_unique<ScoringBuffers>();
  }
  ~BorrowedBuffers() {
    std::lock_guard<std::mutex> guard(*SpareLock);
    SpareBuffers->push_back(std::move(buffers_));
  }
  BorrowedBuffers(const BorrowedBuffers&) = delete;
  BorrowedBuffers& operator=(const BorrowedBuffers&) = delete;
  ScoringBuffers& operator*() { return *buffers_; }

 private:
  std::unique_ptr<ScoringBuffers> buffers_;
};

// The state likelihoods of the rows in the context of buffers, as the drivers
// compute them. Returns the frame count, cut to 0..MAX_FRAMES.
int ScoreRowsIn(ScoringBuffers& buffers, const ModelSet& set, const float* rows, int frames, int threads) {
  frames = std::clamp(frames, 0, MAX_FRAMES);
  const ScoringContext c = buffers.Context(set.records.data(), static_cast<int>(set.records.size()),
                                           reinterpret_cast<const float(*)[VEC_SIZE]>(rows), threads);
  ScoreUtteranceIn(c, frames);
  return frames;
}

}  // namespace

void ScoreFeatureRows(const ModelSet& set, const float* rows, int frames, int threads, std::vector<float>* cells) {
  StartTaskThreadsOnce();
  BorrowedBuffers buffers;
  frames = ScoreRowsIn(*buffers, set, rows, frames, threads);
  const int models = static_cast<int>(set.records.size());
  cells->resize(static_cast<size_t>(frames) * models * MAX_STATES);
  CopyComputedCells((*buffers).Cells(), set.records.data(), models, frames, cells->data());
}

void LoadLexiconSet(const std::string& workingDir, LexiconSet* set) {
  SetWorkingDir(workingDir);
  LoadLexicon();
  set->workingDir = WorkingDir;
  set->numWords = NumWords;
  std::memcpy(set->names, WordName, sizeof WordName);
  std::memcpy(set->modelCount, WordModelCount, sizeof WordModelCount);
  std::memcpy(set->models, WordModelIndex, sizeof WordModelIndex);
}

std::string RecogniseFeatureRows(const ModelSet& set, const LexiconSet& lexicon, const float* rows, int frames, int threads,
                                 WordDecision* decision, std::vector<std::string>* problems) {
  const size_t words = static_cast<size_t>(std::clamp(lexicon.numWords, 0, MAX_WORDS));
  const WordSpellings spellings = {std::span<const char[WORD_NAME_SIZE]>(lexicon.names, words),
                                   std::span<const int>(lexicon.modelCount, words),
                                   std::span<const int[MAX_WORD_MODELS]>(lexicon.models, words)};
  const int models = static_cast<int>(set.records.size());
  *problems = LexiconModelProblems(spellings, models);
  const int untransitioned = ModelWithoutTransitions(spellings, set.facts.data(), models);
  if (untransitioned >= 0)
    return NoTransitionsProblem(set.workingDir + "\\" + MODEL_DIR + "\\" + set.records[untransitioned].name);
  StartTaskThreadsOnce();
  BorrowedBuffers buffers;
  frames = ScoreRowsIn(*buffers, set, rows, frames, threads);

  // As hmm_recognise decides each recording, with start scores and scratch of its own.
  auto start = std::make_unique<WordStartScores[]>(MAX_WORDS);
  auto scratch = std::make_unique<DecoderScratch>();
  LayOutStartScores(spellings, set.records.data(), models, std::span<WordStartScores>(start.get(), words));
  const DecoderTables tables = {set.records.data(), models, (*buffers).Cells()};
  DecideWords(tables, spellings, std::span<const WordStartScores>(start.get(), words), frames, threads, scratch.get(),
              decision);
  return "";
}

std::string ReadParameterRows(const std::string& path, std::vector<float>* rows, int* frames, int* errnoValue,
                              bool* notRegular) {
  const ParameterRead r = ReadParameterFile(path.c_str(), INT_MAX, rows);
  *frames = r.frames;
  *errnoValue = r.errnoValue;
  *notRegular = r.fault == ParameterFault::NotRegular;
  return r.fault == ParameterFault::None ? "" : path + ": " + r.problem;
}

std::string ReadAudioSamples(const std::string& path, bool convert, std::vector<int16_t>* samples,
                             std::string* conversion, int* errnoValue, bool* notRegular) {
  RecordingOptions options;
  options.containers = true;
  options.anyLength = true;
  options.convert = convert;
  options.convertOption = "convert=True";
  const RecordingRead r = ReadRecording(path.c_str(), options, samples);
  *conversion = r.conversion;
  *errnoValue = r.errnoValue;
  *notRegular = r.fault == RecordingFault::NotRegular;
  return r.fault == RecordingFault::None ? "" : path + ": " + r.problem;
}

const char* ContainerOfBytes(const unsigned char* data, size_t size) {
  return ContainerKind(data, size < CONTAINER_HEAD_BYTES ? size : CONTAINER_HEAD_BYTES);
}

const char* ContainerOfSamples(const int16_t* samples, size_t count) {
  std::vector<unsigned char> head(std::min(count, CONTAINER_HEAD_BYTES / 2) * 2);
  for (size_t i = 0; i < head.size() / 2; ++i) {
    const auto bits = static_cast<uint16_t>(samples[i]);
    head[2 * i] = static_cast<unsigned char>(bits & 0xff);
    head[2 * i + 1] = static_cast<unsigned char>(bits >> 8);
  }
  return ContainerKind(head.data(), head.size());
}
