#include "python/harness_calls.h"

#include <algorithm>
#include <bit>
#include <cerrno>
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
#include "frontend/frontend.h"
#include "models/models.h"

void StartUpHarness() {
  InitFrontEnd();
  AllocModelStore(MODEL_CAPACITY);
  SetTaskThreads(ALL_CORES);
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
  if (count < 0) count = 0;
  if (count > MAX_SAMPLES) count = MAX_SAMPLES;
  const int frames = ExtractFeatures(samples, count);
  const int kept = frames > 0 ? frames : 0;
  rows->assign(&FeatureMatrix[0][0], &FeatureMatrix[0][0] + static_cast<size_t>(kept) * VEC_SIZE);
  return frames;
}

namespace {

// Scoring buffers kept for the next call (each is some 8 MB of address
// space): taken by a call, given back when it is done.
std::mutex SpareLock;
std::vector<std::unique_ptr<ScoringBuffers>> SpareBuffers;

class BorrowedBuffers {
 public:
  BorrowedBuffers() {
    std::lock_guard<std::mutex> guard(SpareLock);
    if (!SpareBuffers.empty()) {
      buffers_ = std::move(SpareBuffers.back());
      SpareBuffers.pop_back();
    }
    if (buffers_ == nullptr) buffers_ = std::make_unique<ScoringBuffers>();
  }
  ~BorrowedBuffers() {
    std::lock_guard<std::mutex> guard(SpareLock);
    SpareBuffers.push_back(std::move(buffers_));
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

static uint32_t BigEndian32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

std::string ReadParameterRows(const std::string& path, std::vector<float>* rows, int* frames, int* errnoValue) {
  *errnoValue = 0;
  *frames = 0;
  rows->clear();
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    *errnoValue = errno;
    return "cannot open " + path;
  }
  std::vector<unsigned char> bytes;
  unsigned char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0) bytes.insert(bytes.end(), block, block + got);
  const bool failed = std::ferror(in) != 0;
  if (failed) *errnoValue = errno;
  std::fclose(in);
  if (failed) return "cannot read " + path;

  // Header: frame count (4 bytes), sample period (4), bytes per row (2), kind (2).
  if (bytes.size() < 12) return path + ": " + std::to_string(bytes.size()) + " bytes, too short for the 12-byte header";
  const int32_t count = static_cast<int32_t>(BigEndian32(&bytes[0]));
  const int rowBytes = (bytes[8] << 8) | bytes[9];
  if (rowBytes != VEC_SIZE * 4)
    return path + ": rows of " + std::to_string(rowBytes) + " bytes, not " + std::to_string(VEC_SIZE * 4) + " (" +
           std::to_string(VEC_SIZE) + " float32 values)";
  const size_t after = bytes.size() - 12;
  if (count < 0 || after != static_cast<size_t>(count) * static_cast<size_t>(rowBytes))
    return path + ": header says " + std::to_string(count) + " rows of " + std::to_string(rowBytes) +
           " bytes, the file holds " + std::to_string(after) + " bytes after it";
  rows->resize(static_cast<size_t>(count) * VEC_SIZE);
  for (size_t i = 0; i < rows->size(); ++i) (*rows)[i] = std::bit_cast<float>(BigEndian32(&bytes[12 + 4 * i]));
  *frames = count;
  return "";
}
