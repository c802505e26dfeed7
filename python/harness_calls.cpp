#include "python/harness_calls.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/kernel_choice.h"
#include "common/tasks.h"
#include "drivers/parameter_files.h"
#include "platform/platform.h"
#include "drivers/recordings.h"
#include "drivers/utterance.h"
#include "frontend/frontend.h"

namespace {

// The start of the task threads, once per process: in the child of a fork
// again, which has none of its parent's. The lock is renewed in such a child
// (the parent's may have been held by a thread the child has not), never
// freed.
std::mutex* StartLock = new std::mutex;
bool TaskThreadsStarted = false;

// The scratch of an utterance kept for the next call: taken by a call, given
// back when it is done, so that a call on an utterance no longer than one
// before allocates nothing. Renewed in the child of a fork like StartLock.
std::mutex* SpareLock = new std::mutex;
std::vector<std::unique_ptr<UtteranceScratch>>* SpareScratch = new std::vector<std::unique_ptr<UtteranceScratch>>;

// Starts the task threads before a call's first task, so that a process that
// never calls starts none. Not while tasks run: every call passes here first.
void StartTaskThreadsOnce() {
  std::lock_guard<std::mutex> guard(*StartLock);
  if (TaskThreadsStarted) return;
  SetTaskThreads(ALL_CORES);
  TaskThreadsStarted = true;
}

class BorrowedScratch {
 public:
  BorrowedScratch() {
    std::lock_guard<std::mutex> guard(*SpareLock);
    if (!SpareScratch->empty()) {
      scratch_ = std::move(SpareScratch->back());
      SpareScratch->pop_back();
    }
    if (scratch_ == nullptr) scratch_ = std::make_unique<UtteranceScratch>();
  }
  ~BorrowedScratch() {
    std::lock_guard<std::mutex> guard(*SpareLock);
    SpareScratch->push_back(std::move(scratch_));
  }
  BorrowedScratch(const BorrowedScratch&) = delete;
  BorrowedScratch& operator=(const BorrowedScratch&) = delete;
  UtteranceScratch* operator->() { return scratch_.get(); }
  UtteranceScratch* get() { return scratch_.get(); }

 private:
  std::unique_ptr<UtteranceScratch> scratch_;
};

void WarningsOf(const std::vector<ConsoleLine>& lines, std::vector<std::string>* warnings) {
  for (const ConsoleLine& line : lines)
    if (line.warning) warnings->push_back(line.text);
}

}  // namespace

void StartUpHarness() {
  ChooseKernelAtStartUp();
  InitFrontEnd();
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
  // The held locks are left as they are; the spare scratch came along whole.
  StartLock = new std::mutex;
  SpareLock = new std::mutex;
  ForgetTaskThreadsAfterFork();
  TaskThreadsStarted = false;
}

InputFault LoadModelsObject(const std::string& workingDir, const WorkingFiles& files, ModelsObject* models,
                            std::vector<std::string>* warnings) {
  StartTaskThreadsOnce();  // the definitions are read as tasks
  models->workingDir = workingDir;
  models->context.files = files;
  std::vector<ConsoleLine> lines;
  const InputFault fault = LoadContextModels(files, &models->context, &lines);
  WarningsOf(lines, warnings);
  return fault;
}

InputFault LoadLexiconObject(const std::string& workingDir, const WorkingFiles& files, LexiconObject* lexicon,
                             std::vector<std::string>* warnings) {
  lexicon->workingDir = workingDir;
  std::vector<ConsoleLine> lines;
  const InputFault fault = LoadContextLexicon(files, &lexicon->lexicon, &lines);
  WarningsOf(lines, warnings);
  if (fault) return fault;
  // The model names its indices mean, from the model list beside it (a
  // directory without one gives a lexicon that any set may use).
  if (FILE* stream = OpenSystemFile(files.modelList.c_str(), "rt")) {
    ModelListRead list = ReadModelListNames(stream, files.modelList.c_str(), ModelListLimits{0, OWN_NAME_LIMIT});
    if (!list.fault) {
      lexicon->modelsKnown = true;
      lexicon->modelNames = std::move(list.names);
    }
  }
  return fault;
}

int ExtractSampleFeatures(const int16_t* samples, size_t count, int threads, std::vector<float>* rows) {
  StartTaskThreadsOnce();  // the frames are analysed as tasks
  BorrowedScratch scratch;
  const int frames = ComputeFeatures(samples, count, threads, scratch.get());
  const size_t values = static_cast<size_t>(frames > 0 ? frames : 0) * VEC_SIZE;
  const float* first = frames > 0 ? &scratch->rows[0][0] : nullptr;
  rows->assign(first, first + values);
  return frames;
}

int CellWidth(const ModelsObject& models) { return std::max(models.context.models.largestStates, MAX_STATES); }

std::string ScoreFeatureRows(const ModelsObject& models, const float* rows, int frames, int threads,
                             std::vector<float>* cells) {
  StartTaskThreadsOnce();
  BorrowedScratch scratch;
  const ModelSet& set = models.context.models;
  frames = std::max(frames, 0);
  TakeFeatureRows(rows, frames, scratch.get());
  const std::string mismatch = ScoreAllStates(set, frames, threads, scratch.get());
  const int width = CellWidth(models);
  cells->resize(static_cast<size_t>(frames) * ModelCountOf(set) * width);
  ExpandSetCells(set, scratch->cells.data(), static_cast<size_t>(StateCountOf(set)), frames, width, cells->data());
  return mismatch;
}

std::string RecogniseFeatureRows(const ModelsObject& models, const LexiconObject& lexicon, const float* rows, int frames,
                                 int threads, double beam, Decision* decision, std::vector<std::string>* problems) {
  const RecognitionContext& context = models.context;
  if (lexicon.modelsKnown && lexicon.modelNames != context.models.names) {
    const std::vector<std::string>& mine = lexicon.modelNames;
    const std::vector<std::string>& theirs = context.models.names;
    size_t i = 0;
    while (i < mine.size() && i < theirs.size() && mine[i] == theirs[i]) ++i;
    const std::string at = i < mine.size() && i < theirs.size()
                               ? "model " + std::to_string(i) + " is " + mine[i] + " there, " + theirs[i] + " here"
                               : std::to_string(mine.size()) + " models there, " + std::to_string(theirs.size()) + " here";
    return "recognise: the lexicon of " + lexicon.workingDir + " spells its words by the model list of its directory, not by " +
           "these models (" + at + "); load the lexicon of the models' own directory";
  }
  *problems = UnloadedModelLines(lexicon.lexicon, ModelCountOf(context.models));
  if (const std::string untransitioned = CheckTransitions(context, lexicon.lexicon); !untransitioned.empty())
    return untransitioned;
  StartTaskThreadsOnce();
  BorrowedScratch scratch;
  TakeFeatureRows(rows, std::max(frames, 0), scratch.get());
  std::string mismatch;
  DecisionOptions options;
  options.threads = threads;
  options.beam = beam;
  *decision = DecideFrames(context, lexicon.lexicon, std::max(frames, 0), options, scratch.get(), &mismatch);
  return mismatch;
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

std::string AdaptModelsObject(const ModelsObject& models, const LexiconObject& lexicon,
                              const std::vector<AdaptInput>& inputs, const SpeakerAdaptOptions& options, int threads,
                              ModelsObject* adapted, std::vector<std::string>* notes) {
  StartTaskThreadsOnce();
  std::vector<SpeakerRecording> recordings;
  {
    BorrowedScratch scratch;
    for (size_t i = 0; i < inputs.size(); ++i) {
      const AdaptInput& in = inputs[i];
      const std::string name = "recording " + std::to_string(i);
      SpeakerRecording r{name, in.word, {}};
      if (in.hasRows) {
        r.rows.resize(in.rows.size() / VEC_SIZE);
        if (!r.rows.empty()) std::memcpy(r.rows.data(), in.rows.data(), r.rows.size() * sizeof(FeatureRow));
      } else {
        const int frames = ComputeFeatures(in.samples.data(), in.samples.size(), threads, scratch.get());
        r.rows.resize(static_cast<size_t>(std::max(frames, 0)));
        for (size_t t = 0; t < r.rows.size(); ++t) std::memcpy(r.rows[t].data(), scratch->rows[t], sizeof(FeatureRow));
      }
      if (r.rows.empty()) {
        notes->push_back(name + ": no whole frame; not used");
        continue;
      }
      recordings.push_back(std::move(r));
    }
  }
  if (recordings.empty()) return "no recording has a whole frame: nothing to adapt from";
  // AdaptSpeakerModels prepares its own copy of the set for the alignments.
  RecognitionContext context = models.context;
  context.lexicon = lexicon.lexicon;
  ModelSet set;
  SpeakerAdaptReport report;
  const std::string problem = AdaptSpeakerModels(context, recordings, options, threads, &set, &report);
  notes->insert(notes->end(), report.leftOut.begin(), report.leftOut.end());
  if (!problem.empty()) return problem;
  adapted->workingDir = models.workingDir;
  adapted->context = RecognitionContext{};
  adapted->context.files = models.context.files;
  adapted->context.models = std::move(set);
  adapted->context.definitionPaths = models.context.definitionPaths;
  PrepareContext(&adapted->context);
  return "";
}
