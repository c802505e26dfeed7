// Acoustic models: the model store, the model list and definition reader, and
// the Gaussian-mixture state output likelihoods.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/common.h"
#include "common/kernel_choice.h"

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
  int16_t modelIndex;
  float mean[MAX_STATES][MAX_MIXES][VEC_SIZE];
  float invVar[MAX_STATES][MAX_MIXES][VEC_SIZE];
  float logTrans[MAX_STATES][MAX_STATES];
  float gconst[MAX_STATES][MAX_MIXES];
  float weight[MAX_STATES][MAX_MIXES];
  int16_t numMixes[MAX_STATES];
};

extern HmmModel* ModelStore;  // MODEL_CAPACITY records; record i is model index i
extern int16_t ModelCount;    // models loaded, indices 0..ModelCount - 1

void AllocModelStore(int count);

void LoadModelList(const char* modelDir);
void LoadHmmDefinition(const char* name, const char* path, HmmModel* model);

// The same readers over a stream already open (a file, or bytes in memory);
// path names it in messages. They close the stream, also on a fault.
// LoadModelListFrom opens each definition by its path under modelDir.
void LoadModelListFrom(FILE* list, const char* path, const char* modelDir);
void LoadHmmDefinitionFrom(FILE* stream, const char* name, const char* path, HmmModel* model);

// Log output likelihood of every computed frame, model and state slot.
extern float StateObservationTable[MAX_FRAMES][MODEL_SLOTS][MAX_STATES];
void ComputeStateLogLik(int t, int j, int q);

// The mixtures a state's likelihood sums (its count, at most MAX_MIXES), and
// the last emitting state slot of a model (numStates - 2, the state count
// taken at most MAX_STATES): the loops visit slots 1 .. LastEmittingSlot.
int ScoredMixtures(const HmmModel& model, int q);
int LastEmittingSlot(const HmmModel& model);

// The per-cell reference: ComputeStateLogLik for every frame 0 .. frames - 1
// (outermost), every loaded model, every emitting state slot in increasing order.
void ScoreUtteranceByReference(int frames);

// The same cells by the kernel in use (ActiveKernel) on the scoring threads,
// bit for bit what the reference gives. In check mode (HMM_CHECK_KERNELS=1)
// the utterance is scored by the reference too, and the first cell whose bits
// differ is reported and ends the process.
void ScoreUtterance(int frames);

// Log of sum_i weight[i] exp(-0.5 (gconst[i] + distance[i])) over count
// mixtures, the distances given at distance[i * stride]. Shared by every path
// that scores a state.
double CombineMixtureTerms(int count, const double* distance, int stride, const float* gconst, const float* weight);

// For tests and benchmarks: the distances of every frame t < frames to every
// mixture i of state slot q of model j as a kernel sums them, into
// out[i * stride + t] (the reference: as ComputeStateLogLik does); the
// brute-force loop of a kernel's width over terms distance terms; and the
// number of cells the kernels have recomputed with the C library since start.
void ComputeKernelDistances(KernelKind kind, int j, int q, int frames, double* out, int stride);
double RunLimitLoop(KernelKind kind, long long terms);
long ScoringFallbackCells();
