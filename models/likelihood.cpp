// State output log-likelihoods: a weighted sum of diagonal-covariance
// Gaussians, summed in the linear domain in double precision.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "common/console.h"
#include "common/poison.h"
#include "common/kernel_choice.h"
#include "common/tasks.h"
#include "models/kernels.h"
#include "models/models.h"
#include "platform/platform.h"

alignas(CELL_TABLE_ALIGNMENT) float StateObservationTable[MAX_FRAMES][MODEL_SLOTS][MAX_STATES];

double MixtureDistance(const float* x, const float* mean, const float* invVar) {
  double sum = 0.0;
  for (int k = 0; k < VEC_SIZE; ++k) {
    double diff = static_cast<double>(x[k]) - mean[k];
    sum = sum + diff * diff * invVar[k];
  }
  return sum;
}

// A mixture whose distance is not finite (a zero variance, a non-finite
// parameter) matches nothing and contributes nothing: false. A finite distance
// below the floor is raised to it.
static bool ScorableDistance(double d, double* floored) {
  if (!_finite(d) || _isnan(d)) return false;
  *floored = d < DISTANCE_FLOOR ? DISTANCE_FLOOR : d;
  return true;
}

double CombineMixtureTerms(int count, const double* distance, int stride, const float* gconst, const float* weight) {
  double sum = 0.0;
  bool anyScorable = false;
  for (int i = 0; i < count; ++i) {
    double d;
    if (!ScorableDistance(distance[i * stride], &d)) continue;
    sum = sum + weight[i] * std::exp(-0.5 * (gconst[i] + d));
    if (weight[i] > 0.0f) anyScorable = true;
  }
  if (sum != 0.0 || !anyScorable) return std::log(sum);

  // Every term underflowed: the same sum in the log domain,
  // max l + ln(sum_i w_i exp(l_i - max l)) with l_i = -0.5 (gconst_i + D_i),
  // over the mixtures with a scorable distance and a positive weight. Each
  // l_i is formed the same way in both passes, so it has the same bits.
  double maxLog = -INFINITY;
  for (int i = 0; i < count; ++i) {
    double d;
    if (!ScorableDistance(distance[i * stride], &d) || !(weight[i] > 0.0f)) continue;
    const double logTerm = -0.5 * (gconst[i] + d);
    if (logTerm > maxLog) maxLog = logTerm;
  }
  if (!_finite(maxLog)) return maxLog;
  double scaled = 0.0;
  for (int i = 0; i < count; ++i) {
    double d;
    if (!ScorableDistance(distance[i * stride], &d) || !(weight[i] > 0.0f)) continue;
    const double logTerm = -0.5 * (gconst[i] + d);
    scaled = scaled + weight[i] * std::exp(logTerm - maxLog);
  }
  return maxLog + std::log(scaled);
}

int ScoredMixtures(const HmmModel& model, int q) {
  const int count = model.numMixes[q];
  return count > MAX_MIXES ? MAX_MIXES : count;
}

StateParameters RecordState(const HmmModel& model, int q) {
  StateParameters s;
  s.count = ScoredMixtures(model, q);
  s.mean = &model.mean[q][0][0];
  s.invVar = &model.invVar[q][0][0];
  s.gconst = model.gconst[q];
  s.weight = model.weight[q];
  return s;
}

int LastEmittingSlot(const HmmModel& model) {
  const int states = model.numStates > MAX_STATES ? MAX_STATES : model.numStates;
  return states - 2;
}

void ComputeCellByReference(const ScoringContext& c, int t, int j, int q) {
  const HmmModel& model = c.models[j];
  const int count = ScoredMixtures(model, q);
  double distance[MAX_MIXES];
  for (int i = 0; i < count; ++i) distance[i] = MixtureDistance(c.features[t], model.mean[q][i], model.invVar[q][i]);
  c.cells[t][j][q] = static_cast<float>(CombineMixtureTerms(count, distance, 1, model.gconst[q], model.weight[q]));
}

void ComputeStateLogLik(int t, int j, int q) { ComputeCellByReference(ProgramScoring(), t, j, q); }

// Models the loops visit: those of the context, as far as a table has room.
static int ScoredModels(const ScoringContext& c) { return c.modelCount < MODEL_SLOTS ? c.modelCount : MODEL_SLOTS; }

void ScoreUtteranceByReference(const ScoringContext& c, int frames) {
  if (frames > MAX_FRAMES) frames = MAX_FRAMES;
  for (int t = 0; t < frames; ++t)
    for (int j = 0; j < ScoredModels(c); ++j)
      for (int q = 1; q <= LastEmittingSlot(c.models[j]); ++q) ComputeCellByReference(c, t, j, q);
}

void CopyComputedCells(const CellRow* cells, const HmmModel* models, int modelCount, int frames, float* out) {
  const size_t values = static_cast<size_t>(frames > 0 ? frames : 0) * (modelCount > 0 ? modelCount : 0) * MAX_STATES;
  std::fill(out, out + values, std::numeric_limits<float>::quiet_NaN());
  for (int t = 0; t < frames; ++t)
    for (int j = 0; j < modelCount && j < MODEL_SLOTS; ++j)
      for (int q = 1; q <= LastEmittingSlot(models[j]); ++q)
        out[(static_cast<size_t>(t) * modelCount + j) * MAX_STATES + q] = cells[t][j][q];
}

// ---------------------------------------------------------------------------
// The vector kernels (kernels.h), run as tasks on the task threads: every
// cell has one writer whatever the number of threads, and its bits do not
// depend on which task or thread computed it.

alignas(CELL_TABLE_ALIGNMENT) double FeatureColumns[FEATURE_COLUMN_VALUES];

static std::atomic<long> FallbackCells{0};

void CountFallbackCell() { FallbackCells.fetch_add(1, std::memory_order_relaxed); }
long ScoringFallbackCells() { return FallbackCells.load(); }

// The functions of each vector kernel; tests may put others in their place.
static const ScoringKernelFunctions* KernelTable[] = {nullptr, &SSE2_SCORING, &AVX2_SCORING, &AVX512_SCORING};

static const ScoringKernelFunctions* KernelFunctions(KernelKind kind) { return KernelTable[static_cast<int>(kind)]; }

const ScoringKernelFunctions* ScoringKernel(KernelKind kind) { return KernelFunctions(kind); }

const ScoringKernelFunctions* ReplaceScoringKernel(KernelKind kind, const ScoringKernelFunctions* functions) {
  const ScoringKernelFunctions* previous = KernelTable[static_cast<int>(kind)];
  if (kind != KernelKind::Reference) KernelTable[static_cast<int>(kind)] = functions;
  return previous;
}

void FillFeatureColumns(const float (*features)[VEC_SIZE], int frames, int block, double* featureColumns) {
  const int padded = (frames + block - 1) / block * block;
  for (int t0 = 0; t0 < padded; t0 += block) {
    double* columns = featureColumns + static_cast<size_t>(t0) * VEC_SIZE;
    for (int k = 0; k < VEC_SIZE; ++k) {
      for (int f = 0; f < block; ++f) columns[k * block + f] = t0 + f < frames ? features[t0 + f][k] : 0.0;
    }
  }
}

static void FillFeatureColumns(const ScoringContext& c, int frames, int block) {
  FillFeatureColumns(c.features, frames, block, c.featureColumns);
}

PreparedState PrepareCopy(const ScoringKernelFunctions* kernel, const StateParameters& s, PreparedStateCopy* copy) {
  const PreparedDoubles out = {&copy->mean[0][0], &copy->invVar[0][0], copy->gconst, copy->weight, copy->logWeight};
  PreparedState p;
  p.source = s;
  p.fast = kernel->prepareState(s, out);
  p.mean = out.mean;
  p.invVar = out.invVar;
  p.gconst = out.gconst;
  p.weight = out.weight;
  p.logWeight = out.logWeight;
  return p;
}

// The tasks of an utterance: groups of MODELS_PER_TASK models (their cells
// of a frame fill whole cache lines of the cell table, so that no two
// threads write into one line) times ranges of frames, each task scoring
// every emitting state of its models over its frames.
constexpr int MODELS_PER_TASK = 8;
static_assert(MODELS_PER_TASK * MAX_STATES * sizeof(float) % CELL_TABLE_ALIGNMENT == 0 && MODEL_SLOTS % MODELS_PER_TASK == 0);

struct UtteranceJob {
  const ScoringKernelFunctions* kernel;
  const ScoringContext* context;
  int frames;
  int rangeFrames;  // frames per task, a multiple of MAX_KERNEL_BLOCK
  int groups;       // groups of models
};

// Tasks are numbered range by range, every group's first range first: the
// last range, the shortest when the frames do not fill it, comes last, so that
// the threads finish close together.
static void ScoreModelGroupTask(int task, void* context) {
  const UtteranceJob* job = static_cast<const UtteranceJob*>(context);
  const ScoringContext& c = *job->context;
  const int group = task % job->groups;
  const int first = (task / job->groups) * job->rangeFrames;
  const int last = first + job->rangeFrames < job->frames ? first + job->rangeFrames : job->frames;
  const int lastModel = (group + 1) * MODELS_PER_TASK < ScoredModels(c) ? (group + 1) * MODELS_PER_TASK : ScoredModels(c);
  constexpr size_t stride = MODEL_SLOTS * MAX_STATES;  // floats from one frame's cell to the next frame's
  PreparedStateCopy copy;
  for (int j = group * MODELS_PER_TASK; j < lastModel; ++j)
    for (int q = 1; q <= LastEmittingSlot(c.models[j]); ++q) {
      const PreparedState state =
          c.prepared != nullptr ? c.prepared[j][q] : PrepareCopy(job->kernel, RecordState(c.models[j], q), &copy);
      job->kernel->scoreState(state, c.featureColumns, first, last, &c.cells[0][j][q], stride);
    }
}

// The threads a context's work runs on: its own count, at most the running ones.
static int ContextThreads(const ScoringContext& c) {
  return c.threads > 0 && c.threads < TaskThreads() ? c.threads : TaskThreads();
}

void ScoreUtteranceWith(const ScoringKernelFunctions* kernel, const ScoringContext& c, int frames) {
  if (frames <= 0) return;
  if (frames > MAX_FRAMES) frames = MAX_FRAMES;
  FillFeatureColumns(c, frames, kernel->block);
  const int groups = (ScoredModels(c) + MODELS_PER_TASK - 1) / MODELS_PER_TASK;
  const int blocks = (frames + MAX_KERNEL_BLOCK - 1) / MAX_KERNEL_BLOCK;
  const int threads = ContextThreads(c);
  // One range on one thread (each state's Gaussians converted once); on
  // several, enough ranges for about four tasks per thread.
  int ranges = 1;
  if (threads > 1 && groups > 0) ranges = (4 * threads + groups - 1) / groups;
  if (ranges > blocks) ranges = blocks;
  const int rangeBlocks = (blocks + ranges - 1) / ranges;
  UtteranceJob job = {kernel, &c, frames, rangeBlocks * MAX_KERNEL_BLOCK, groups};
  RunTasksOn(threads, groups * ((blocks + rangeBlocks - 1) / rangeBlocks), ScoreModelGroupTask, &job);
}

#if defined(HMM_POISON_BUFFERS)
static void PoisonCells(const ScoringContext& c) {
  PoisonFloats(&c.cells[0][0][0], static_cast<size_t>(MAX_FRAMES) * MODEL_SLOTS * MAX_STATES);
}
#endif

void ScoreUtteranceIn(const ScoringContext& c, int frames) {
  const KernelKind kind = ActiveKernel();
  if (kind == KernelKind::Reference) {
    ScoreUtteranceByReference(c, frames);
  } else {
    ScoreUtteranceWith(KernelFunctions(kind), c, frames);
  }
}

std::string CheckKernelCells(const ScoringContext& kernelContext, int frames) {
  const KernelKind kind = ActiveKernel();
  if (!KernelCheckMode() || kind == KernelKind::Reference || frames <= 0) return "";
  if (frames > MAX_FRAMES) frames = MAX_FRAMES;
  ScoringBuffers buffers;
  const ScoringContext reference =
      buffers.Context(kernelContext.models, kernelContext.modelCount, kernelContext.features, kernelContext.threads);
  ScoreUtteranceByReference(reference, frames);
  for (int t = 0; t < frames; ++t) {
    for (int j = 0; j < ScoredModels(reference); ++j) {
      for (int q = 1; q <= LastEmittingSlot(reference.models[j]); ++q) {
        const float kernel = kernelContext.cells[t][j][q], expected = reference.cells[t][j][q];
        if (std::bit_cast<uint32_t>(kernel) == std::bit_cast<uint32_t>(expected)) continue;
        char text[400];
        std::snprintf(text, sizeof text,
                      "HMM_CHECK_KERNELS: frame %d, model %d (%s), state slot %d: the %s kernel gives %.9g (%08x), "
                      "the reference %.9g (%08x)\n",
                      t, j, reference.models[j].name, q, KernelName(kind), static_cast<double>(kernel),
                      static_cast<unsigned>(std::bit_cast<uint32_t>(kernel)), static_cast<double>(expected),
                      static_cast<unsigned>(std::bit_cast<uint32_t>(expected)));
        return text;
      }
    }
  }
  return "";
}

#if defined(HMM_POISON_BUFFERS)
void PoisonScoringCells(const ScoringContext& c) { PoisonCells(c); }
#endif

ScoringContext ProgramScoring() {
  return ScoringContext{ModelStore, ModelCount, FeatureMatrix, FeatureColumns, StateObservationTable, 0, nullptr};
}

void ScoreUtterance(int frames, const PreparedRecord* prepared) {
  ScoringContext c = ProgramScoring();
  c.prepared = prepared;
#if defined(HMM_POISON_BUFFERS)
  PoisonCells(c);
#endif
  ScoreUtteranceIn(c, frames);
  const std::string difference = CheckKernelCells(c, frames);
  if (!difference.empty()) {
    ConsolePrint("%s", difference.c_str());
    EndProcess(1);
  }
}

ScoringBuffers::ScoringBuffers()
    : columns_(new (std::align_val_t(CELL_TABLE_ALIGNMENT)) double[FEATURE_COLUMN_VALUES]),
      cells_(new (std::align_val_t(CELL_TABLE_ALIGNMENT)) CellRow[MAX_FRAMES]) {}

ScoringBuffers::~ScoringBuffers() {
  ::operator delete[](columns_, std::align_val_t(CELL_TABLE_ALIGNMENT));
  ::operator delete[](cells_, std::align_val_t(CELL_TABLE_ALIGNMENT));
}

ScoringContext ScoringBuffers::Context(const HmmModel* models, int modelCount, const float (*features)[VEC_SIZE], int threads) {
  return ScoringContext{models, modelCount, features, columns_, cells_, threads, nullptr};
}

void ComputeKernelDistances(KernelKind kind, const ScoringContext& c, int j, int q, int frames, double* out, int stride) {
  if (frames > MAX_FRAMES) frames = MAX_FRAMES;
  const ScoringKernelFunctions* kernel = KernelFunctions(kind);
  if (kernel == nullptr) {
    const HmmModel& model = c.models[j];
    for (int i = 0; i < ScoredMixtures(model, q); ++i)
      for (int t = 0; t < frames; ++t) out[i * stride + t] = MixtureDistance(c.features[t], model.mean[q][i], model.invVar[q][i]);
    return;
  }
  FillFeatureColumns(c, frames, kernel->block);
  PreparedStateCopy copy;
  kernel->stateDistances(PrepareCopy(kernel, RecordState(c.models[j], q), &copy), c.featureColumns, frames, out, stride);
}

double RunLimitLoop(KernelKind kind, long long terms) {
  return KernelFunctions(kind == KernelKind::Reference ? KernelKind::Sse2 : kind)->limitLoop(terms);
}
