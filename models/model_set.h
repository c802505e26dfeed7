// The model set of our own programs: any number of models, each of any number
// of states and mixtures, with names of any length, its states kept in pools
// that grow with what they hold. A state shared by several models (one ~s
// macro of a tied set, or content-identical parameters, as such a set written
// out model by model holds) is one state: it is scored once per frame and its
// cells serve every model that has it.
//
// The harness's own programs keep the fixed records of the model store
// (models.h); the one scoring kernel serves both, with the same arithmetic in
// the same order, so that inside the store's capacities every cell is the same
// bits on both paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/common.h"
#include "models/definition.h"
#include "models/models.h"

struct ModelSet {
  // Models, by model index (their position in the model list).
  std::vector<std::string> names;
  std::vector<int> numStates;          // N of each model, entry and exit states included
  std::vector<size_t> firstSlot;       // emitting slot q (1 .. N - 2) of model m is state stateOfSlot[firstSlot[m] + q - 1]
  std::vector<int> stateOfSlot;
  std::vector<size_t> firstTransition;  // model m's N x N matrix, row-major, from transProb[firstTransition[m]]
  std::vector<float> transProb;         // the probabilities as the definition gives them
  std::vector<float> logTrans;          // their natural logarithms, one not above 0 taken as TRANSITION_FLOOR
  std::vector<char> hasTransitions;     // the definition gave <TRANSP>
  int largestStates = 0;                // the largest N of the set

  // States, by state index: mixCount mixtures from firstMix on.
  std::vector<int> mixCount;
  std::vector<size_t> firstMix;

  // Mixtures: VEC_SIZE values a mixture of mean, variance (as the file gives
  // it) and its reciprocal (1 / v in double, rounded to float, as the store's
  // reader makes it); one constant and one weight a mixture.
  std::vector<float> mean, variance, invVar, gconst, weight;

  // The states made ready for the vector kernels, once (PrepareModelSet):
  // the mixtures' values as doubles, each weight's logarithm, and whether a
  // state takes the kernels' fast combination.
  std::vector<double> preparedMean, preparedInvVar, preparedGconst, preparedWeight, preparedLogWeight;
  std::vector<char> fast;

  // Building only: the states by a hash of their contents.
  std::unordered_multimap<uint64_t, int> statesByContent;
};

inline int ModelCountOf(const ModelSet& set) { return static_cast<int>(set.names.size()); }
inline int StateCountOf(const ModelSet& set) { return static_cast<int>(set.mixCount.size()); }

// The state of emitting slot q (1 .. N - 2) of model m.
inline int StateOfSlot(const ModelSet& set, int m, int q) {
  return set.stateOfSlot[set.firstSlot[static_cast<size_t>(m)] + static_cast<size_t>(q - 1)];
}
// Model m's transitions, N x N, as natural logarithms.
inline const float* LogTransitionsOf(const ModelSet& set, int m) {
  return set.logTrans.data() + set.firstTransition[static_cast<size_t>(m)];
}

// Adds the model of a definition (its emitting states' first numMixes
// mixtures and its transitions) as the next model index; a state whose
// parameters are the same bits as one already there is that state. Returns
// the model's index. hasTransitions: the definition gave <TRANSP>.
int AddModel(ModelSet* set, const HmmDefinition& definition, bool hasTransitions);
// Makes room for that many more models, emitting states, mixtures and
// transitions (at most: identical states are stored once), so that adding
// them moves nothing.
void ReserveModelSet(ModelSet* set, size_t models, size_t states, size_t mixtures, size_t transitions);

// Makes every state ready for the vector kernels; after the last AddModel,
// before the set is scored.
void PrepareModelSet(ModelSet* set);

// Fills what the rest of a set follows from (firstSlot, firstTransition,
// logTrans, largestStates, firstMix, invVar) given its names, numStates,
// stateOfSlot, transProb, hasTransitions, mixCount, mean, variance, gconst
// and weight, as AddModel would have made them; false when those do not fit
// together (then the set is not to be used).
bool CompleteModelSet(ModelSet* set);

// A state as the scoring reads it, and as the vector kernels read it.
StateParameters SetStateParameters(const ModelSet& set, int s);
PreparedState SetPreparedState(const ModelSet& set, int s);

// Memory the scoring of a set works in, the caller's: grown to the largest
// block of frames met and reused.
struct SetScoring {
  std::vector<double> featureColumns;
};

// The state log-likelihoods of frames feature rows under the states of the
// set: cells[t * stride + s] for t = 0 .. frames - 1 and every state s, or,
// with needed, every state s with needed[s] != 0 (the others are not
// written). Bit for bit what ComputeStateLogLik gives each state as a record,
// by the kernel in use on at most threads task threads (0: all), whatever
// their number. In check mode (HMM_CHECK_KERNELS=1) the cells are scored by
// the reference too: returns the first difference as a message, else empty.
std::string ScoreSetStates(const ModelSet& set, const float (*features)[VEC_SIZE], int frames, const char* needed,
                           int threads, SetScoring* scoring, float* cells, size_t stride);

// The same by the reference alone, cell by cell.
void ScoreSetStatesByReference(const ModelSet& set, const float (*features)[VEC_SIZE], int frames, const char* needed,
                               float* cells, size_t stride);

// The cells of frames rows (row t at cells[t * stride], a float per state) as
// the inspection files and the Python module give them: frames x models x
// width floats, row-major, width at least the largest state count of the
// set; [t][m][q] is the cell of emitting slot q of model m, NaN in every slot
// that is not emitting (slot 0, the slots from N - 1 on).
void ExpandSetCells(const ModelSet& set, const float* cells, size_t stride, int frames, int width, float* out);
