#include "python/harness_calls.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>

#include "common/console.h"
#include "common/workdir.h"
#include "decoder/decoder.h"
#include "drivers/drivers.h"
#include "drivers/recognise.h"
#include "frontend/frontend.h"
#include "models/models.h"

// Which load the store holds (0: none, or one that did not complete), so that
// scoring a set copies its records in only when another set was there.
static uint64_t StoreSerial = 0;
static uint64_t LastSerial = 0;

void StartUpHarness() {
  InitFrontEnd();
  AllocModelStore(MODEL_CAPACITY);
  StoreSerial = 0;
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
  StoreSerial = 0;
  SetWorkingDir(workingDir);
  // As at the programs' start-up: a fresh store, then the list and definitions.
  AllocModelStore(MODEL_CAPACITY);
  char modelDir[MODEL_DIR_SIZE];
  BuildPath(modelDir, sizeof modelDir, "%s\\%s", WorkingDir, MODEL_DIR);
  LoadModelList(modelDir);

  const int count = ModelCount > 0 ? ModelCount : 0;
  set->workingDir = WorkingDir;
  set->records.assign(ModelStore, ModelStore + count);
  set->serial = ++LastSerial;
  StoreSerial = set->serial;
}

int ExtractSampleFeatures(const int16_t* samples, int count, std::vector<float>* rows) {
  if (count < 0) count = 0;
  if (count > MAX_SAMPLES) count = MAX_SAMPLES;
  if (count > 0) std::memcpy(SampleBuffer, samples, static_cast<size_t>(count) * sizeof(int16_t));
  // The utterance inputs as the drivers set them before every analysis.
  UtteranceSamples = SampleBuffer;
  UtteranceStart = 0;
  UtteranceSampleCount = count;
  const int frames = ExtractFeatures();
  const int kept = frames > 0 ? frames : 0;
  rows->assign(&FeatureMatrix[0][0], &FeatureMatrix[0][0] + static_cast<size_t>(kept) * VEC_SIZE);
  return frames;
}

// The store and ModelCount holding set, and the state likelihoods of the
// rows in StateObservationTable, as the drivers compute them. Returns the
// frame count, cut to 0..MAX_FRAMES.
static int ScoreRowsInTable(const ModelSet& set, const float* rows, int frames) {
  if (frames < 0) frames = 0;
  if (frames > MAX_FRAMES) frames = MAX_FRAMES;
  if (StoreSerial != set.serial) {
    if (!set.records.empty()) std::memcpy(ModelStore, set.records.data(), set.records.size() * sizeof(HmmModel));
    StoreSerial = set.serial;
  }
  ModelCount = static_cast<int16_t>(set.records.size());
  if (frames > 0) std::memcpy(FeatureMatrix, rows, static_cast<size_t>(frames) * VEC_SIZE * sizeof(float));
  ScoreUtterance(frames);
  return frames;
}

void ScoreFeatureRows(const ModelSet& set, const float* rows, int frames, std::vector<float>* cells) {
  frames = ScoreRowsInTable(set, rows, frames);
  const int models = static_cast<int>(set.records.size());

  // frames x models x MAX_STATES, NaN where the drivers compute nothing.
  cells->assign(static_cast<size_t>(frames) * models * MAX_STATES, std::numeric_limits<float>::quiet_NaN());
  for (int t = 0; t < frames; ++t) {
    for (int j = 0; j < models; ++j) {
      for (int q = 1; q <= set.records[j].numStates - 2; ++q)
        (*cells)[(static_cast<size_t>(t) * models + j) * MAX_STATES + q] = StateObservationTable[t][j][q];
    }
  }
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

void RecogniseFeatureRows(const ModelSet& set, const LexiconSet& lexicon, const float* rows, int frames,
                          WordDecision* decision) {
  // The lexicon tables as LoadLexicon left them for this lexicon.
  NumWords = lexicon.numWords;
  std::memcpy(WordName, lexicon.names, sizeof WordName);
  std::memcpy(WordModelCount, lexicon.modelCount, sizeof WordModelCount);
  std::memcpy(WordModelIndex, lexicon.models, sizeof WordModelIndex);
  frames = ScoreRowsInTable(set, rows, frames);
  CheckLexiconModels();

  // As hmm_recognise decides each recording.
  DecideUtterance(frames);
  int ranked[MAX_WORDS];
  const int rankedCount = DistinctRankedWords(ranked);
  *decision = WordDecision{};
  decision->frames = frames;
  decision->logScore.assign(WordLogScore, WordLogScore + NumWords);
  for (int i = 0; i < rankedCount; ++i) {
    decision->ranked.push_back(ranked[i]);
    decision->perFrame.push_back(WordLogScore[ranked[i]] / frames);
  }
  if (rankedCount > 0) {
    decision->word = ranked[0];
    decision->score = decision->perFrame[0];
  }
  if (rankedCount > 1) {
    decision->runnerUp = ranked[1];
    decision->margin = decision->score - decision->perFrame[1];
  }
  if (decision->word < 0) return;

  // The winner's best state path, as hmm_recognise --align traces it.
  const int w = decision->word;
  AlignWord(std::span<const int>(WordModelIndex[w], static_cast<size_t>(WordModelCount[w])), WordScoreTable[w], frames);
  decision->path.resize(static_cast<size_t>(BestPathFrames) * 3);
  for (int t = 0; t < BestPathFrames; ++t) {
    decision->path[3 * t] = BestPathPosition[t];
    decision->path[3 * t + 1] = WordModelIndex[w][BestPathPosition[t]];
    decision->path[3 * t + 2] = BestPathSlot[t];
  }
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
