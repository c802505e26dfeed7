// Acoustic models: the model store, the model list and definition reader, and
// the Gaussian-mixture state output likelihoods.
#pragma once

#include <cstdint>
#include <cstdio>

#include <string>
#include <vector>

#include "common/common.h"
#include "common/fault.h"
#include "common/kernel_choice.h"
#include "models/definition.h"
#include "models/model_checks.h"

constexpr int TOKEN_SIZE = 1000;  // bytes of one definition token, terminator included

// A transition probability that is not above 0 is read as this one, so that
// its logarithm is finite (about -69.08).
constexpr float TRANSITION_FLOOR = 1e-30f;
// A finite Gaussian distance below this is raised to it.
constexpr double DISTANCE_FLOOR = 1e-30;

// One HMM of up to MAX_STATES states; state slot q holds the file's state q + 1,
// mixture slot i the file's mixture i + 1.
struct HmmModel {
  char name[WORD_NAME_SIZE];
  int16_t numStates;
  int16_t modelIndex;  // i for record i: the loader sets it, nothing reads it; kept, as the record's layout always had it
  float mean[MAX_STATES][MAX_MIXES][VEC_SIZE];
  float invVar[MAX_STATES][MAX_MIXES][VEC_SIZE];
  float logTrans[MAX_STATES][MAX_STATES];
  float gconst[MAX_STATES][MAX_MIXES];
  float weight[MAX_STATES][MAX_MIXES];
  int16_t numMixes[MAX_STATES];
};

extern HmmModel* ModelStore;  // MODEL_CAPACITY records; record i is model index i
extern int16_t ModelCount;    // models loaded, indices 0..ModelCount - 1

// The store: count records, zeroed, and after them the room their states
// take once prepared for the scoring (PrepareModelStore), in one block of run
// memory (AllocateRunMemory). A block that cannot be had ends the process
// with the harness's message. The block ModelStore points at is released
// first (one it no longer points at is left alone: its caller may hold the
// records).
void AllocModelStore(int count);
// Releases the block ModelStore points at, if AllocModelStore made it, and
// sets ModelStore to null (tests that make a store of their own).
void FreeModelStore();

// The harness's own readers: they print their texts and end the process on
// a fault, as the programs always have.
void LoadModelList(const char* modelDir);
void LoadHmmDefinition(const char* name, const char* path, HmmModel* model);

// The same readers over a stream already open (a file, or bytes in memory);
// path names it in messages. They close the stream, also on a fault.
// LoadModelListFrom opens each definition by its path under modelDir.
void LoadModelListFrom(FILE* list, const char* path, const char* modelDir);
void LoadHmmDefinitionFrom(FILE* stream, const char* name, const char* path, HmmModel* model);

// ---- The readers that return their faults ----

// The most states a model and mixtures a state of our own programs may have:
// far beyond any model set (the field's largest whole-word models have some
// tens of states), so that a count read from a file never sizes anything the
// file does not fill.
constexpr int MAX_DEFINITION_STATES = 32767;  // and a 16-bit count, as the store keeps its counts
constexpr int MAX_DEFINITION_MIXES = 32767;
constexpr size_t UNKNOWN_TOKENS_HELD = 1000;  // unknown tokens a reading keeps to report; more are counted

// Called for each unknown token as the reading meets it (the harness's
// programs print it and wait), or null: the reading keeps them.
using UnknownTokenHandler = void (*)(const char* modelName, const char* token);

// What reading one definition gave besides the model: its fault (none when
// the model is whole), whether it gave transitions, the unknown tokens met
// (upper-cased, in file order, at most UNKNOWN_TOKENS_HELD, the rest
// counted), the name of its first ~h (unquoted; empty without one), and
// whether a second model follows its <ENDHMM> (looked for by ReadDefinition
// only) and that model's name.
struct DefinitionRead {
  InputFault fault;
  bool transitions = false;
  std::vector<std::string> unknownTokens;
  long long unknownTokensMissed = 0;
  std::string modelName;
  bool second = false;
  std::string secondModel;
  // Our own programs' reader: values of the model no trainer writes
  // (CheckModelValues), with their lines; refusals and warnings alike.
  std::vector<ModelCheck> checks;
};

// Reads the definition on stream into the record model (named name, the
// record's name cut to its WORD_NAME_SIZE bytes) with the store's
// capacities, as LoadHmmDefinition reads it, and closes the stream.
DefinitionRead ReadDefinitionRecord(FILE* stream, const char* name, const char* path, HmmModel* model,
                                    UnknownTokenHandler onUnknown);

// Reads the definition on stream for our own programs: any number of states
// (up to MAX_DEFINITION_STATES) and mixtures (MAX_DEFINITION_MIXES), read by
// the same rules as the record (the same tokens, the same current state and
// mixture, the same checks and messages), into definition with the mixtures
// that score (the first numMixes of each emitting state) and the transition
// probabilities as the file gives them. Closes the stream. definition is set
// only when the reading has no fault.
DefinitionRead ReadDefinition(FILE* stream, const char* name, const char* path, HmmDefinition* definition);
// The same for the file at path (the system's spelling).
DefinitionRead ReadDefinitionFile(const char* path, const char* name, HmmDefinition* definition);

// A model list: a count, then that many names. The harness's store takes at
// most storeCapacity models (its count taken as its low 16 bits, signed) of
// names of at most nameLimit bytes; storeCapacity 0: no capacity (our own
// programs), a negative count refused.
struct ModelListLimits {
  int storeCapacity;
  size_t nameLimit;
};
struct ModelListRead {
  bool countRead = false;          // the count was read and taken
  int count = 0;                   // the models it says the list names (0 when not read)
  std::vector<std::string> names;  // the names read before the end or the fault
  InputFault fault;                // what stopped the reading, after the names read
};
// Reads the list on stream and closes it.
ModelListRead ReadModelListNames(FILE* stream, const char* path, const ModelListLimits& limits);

// One state as the scoring reads it: its mixtures' parameters, count rows of
// VEC_SIZE means and reciprocal variances, count constants and weights.
// Both shapes of model set give it: a record of the store (RecordState) and
// a state of the pooled set of our own programs.
struct StateParameters {
  int count = 0;  // mixtures scored; 0 or less: the state's cells are log 0
  const float* mean = nullptr;
  const float* invVar = nullptr;
  const float* gconst = nullptr;
  const float* weight = nullptr;
};
// State slot q of a record: its first ScoredMixtures(model, q) mixtures.
StateParameters RecordState(const HmmModel& model, int q);

// Where a state's mixtures go as the vector kernels read them, each value as
// its scalar counterpart uses it: mean and invVar count x VEC_SIZE doubles,
// gconst, weight and the natural logarithm of each weight count doubles.
struct PreparedDoubles {
  double* mean;
  double* invVar;
  double* gconst;
  double* weight;
  double* logWeight;
};
// A state made ready for the vector kernels: its source and its doubles.
struct PreparedState {
  StateParameters source;
  bool fast = false;  // its terms qualify for the kernels' fast combination
  const double* mean = nullptr;
  const double* invVar = nullptr;
  const double* gconst = nullptr;
  const double* weight = nullptr;
  const double* logWeight = nullptr;
};

// The states of the store's records made ready for the vector kernels, in the
// store's own block: [j][q] for each model j < ModelCount and emitting slot q
// (1 .. LastEmittingSlot), made from the records ModelStore points at. Made
// once after the models are loaded (by the routines, on the task threads),
// so that an utterance costs only its frames; it holds while the records stay
// as they were then and the store is not allocated again. Null when no store
// was allocated or it holds no model.
using PreparedRecord = PreparedState[MAX_STATES];
const PreparedRecord* PrepareModelStore();

// The log output likelihoods of one utterance: [frame][model index][state
// slot], a row of MODEL_SLOTS x MAX_STATES floats per frame. A table starts on
// a 64-byte boundary; the scoring gives each task whole cache lines of it.
using CellRow = float[MODEL_SLOTS][MAX_STATES];
constexpr size_t CELL_TABLE_ALIGNMENT = 64;

// The programs' table, filled by ComputeStateLogLik and ScoreUtterance.
extern float StateObservationTable[MAX_FRAMES][MODEL_SLOTS][MAX_STATES];
void ComputeStateLogLik(int t, int j, int q);

// What the scoring of one utterance reads and writes: the models (record j
// is model index j; at most MODEL_SLOTS are scored), the feature rows, the
// feature columns the vector kernels read (FEATURE_COLUMN_VALUES doubles,
// 64-byte aligned; see models/kernels.h) and the cell table it fills
// (MAX_FRAMES rows, CELL_TABLE_ALIGNMENT aligned). threads: the task threads
// the scoring may use, the caller included; 0 for as many as are running.
// Contexts that share no buffer may score at the same time.
constexpr int MAX_KERNEL_BLOCK = 64;  // frames scored together at most: eight vectors of the widest kernel
constexpr int FEATURE_COLUMN_VALUES = (MAX_FRAMES + MAX_KERNEL_BLOCK) * VEC_SIZE;
struct ScoringContext {
  const HmmModel* models;
  int modelCount;
  const float (*features)[VEC_SIZE];
  double* featureColumns;
  CellRow* cells;
  int threads;
  // The models' states prepared once (PrepareModelStore, for these very
  // records), or null: each task then converts the states it scores.
  const PreparedRecord* prepared = nullptr;
};

// The programs' context: ModelStore and ModelCount as they are now,
// FeatureMatrix, the global feature columns and StateObservationTable, on as
// many threads as are running. Their output goes through it alone.
ScoringContext ProgramScoring();

// The buffers of a context of the caller's own (the Python module's calls).
class ScoringBuffers {
 public:
  ScoringBuffers();
  ~ScoringBuffers();
  ScoringBuffers(const ScoringBuffers&) = delete;
  ScoringBuffers& operator=(const ScoringBuffers&) = delete;
  ScoringContext Context(const HmmModel* models, int modelCount, const float (*features)[VEC_SIZE], int threads);
  const CellRow* Cells() const { return cells_; }

 private:
  double* columns_;
  CellRow* cells_;
};

// ComputeStateLogLik in a context: cell [t][j][q] from feature row t.
void ComputeCellByReference(const ScoringContext& c, int t, int j, int q);

// The mixtures a state's likelihood sums (its count, at most MAX_MIXES), and
// the last emitting state slot of a model (numStates - 2, the state count
// taken at most MAX_STATES): the loops visit slots 1 .. LastEmittingSlot.
int ScoredMixtures(const HmmModel& model, int q);
int LastEmittingSlot(const HmmModel& model);

// The per-cell reference: ComputeCellByReference for every frame 0 ..
// frames - 1 (outermost), every model, every emitting state slot in
// increasing order.
void ScoreUtteranceByReference(const ScoringContext& c, int frames);

// The same cells by the kernel in use (ActiveKernel) on the task threads, bit
// for bit what the reference gives.
void ScoreUtteranceIn(const ScoringContext& c, int frames);

// ScoreUtteranceIn(ProgramScoring(), frames): the programs' scoring, with the
// store's prepared states when given (PrepareModelStore's). In check mode
// (HMM_CHECK_KERNELS=1) the utterance is scored by the reference too, and the
// first cell whose bits differ is reported and ends the process. The
// poisoned test build fills StateObservationTable with its pattern first.
void ScoreUtterance(int frames, const PreparedRecord* prepared = nullptr);

// Check mode's comparison for a context the kernel in use has scored:
// unless HMM_CHECK_KERNELS=1 (and a vector kernel runs), empty; else the
// frames are scored again by the reference, and the message naming the
// first cell whose bits differ is returned (empty when none does), as
// ScoreUtterance prints it.
std::string CheckKernelCells(const ScoringContext& kernelContext, int frames);
#if defined(HMM_POISON_BUFFERS)
// The poisoned test build: fills a context's cell table with its pattern.
void PoisonScoringCells(const ScoringContext& c);
#endif

// The cells of frames rows of a table as the inspection files and the Python
// module give them: frames x modelCount x MAX_STATES floats, row-major, NaN in
// every slot the scoring does not compute (slot 0, the slots after
// LastEmittingSlot).
void CopyComputedCells(const CellRow* cells, const HmmModel* models, int modelCount, int frames, float* out);

// Log of sum_i weight[i] exp(-0.5 (gconst[i] + distance[i])) over count
// mixtures, the distances given at distance[i * stride]. Shared by every path
// that scores a state.
double CombineMixtureTerms(int count, const double* distance, int stride, const float* gconst, const float* weight);
// The reference distance of frame x to one mixture: (x - mean)^2 scaled by
// the inverse variances, in double, summed over the dimensions in order.
double MixtureDistance(const float* x, const float* mean, const float* invVar);

// For tests and benchmarks: the distances of every frame t < frames to every
// mixture i of state slot q of model j as a kernel sums them in context c,
// into out[i * stride + t] (the reference: as ComputeStateLogLik does); the
// brute-force loop of a kernel's width over terms distance terms; and the
// number of cells the kernels have recomputed with the C library since start.
void ComputeKernelDistances(KernelKind kind, const ScoringContext& c, int j, int q, int frames, double* out, int stride);
double RunLimitLoop(KernelKind kind, long long terms);
long ScoringFallbackCells();
