// A model as its definition file writes it: what the trainer estimates, what
// the importer takes from the field's files, what the reader of our own
// programs reads, and what the writer writes. Any number of states and
// mixtures; variances as the file gives them (the scoring works with their
// reciprocals, made when a set is built for scoring).
#pragma once

#include <string>
#include <vector>

#include "common/common.h"

// One diagonal-covariance Gaussian as it is written: variances (not their
// reciprocals) and the constant 39 ln 2pi + sum of ln variance.
struct GaussianParams {
  float mean[VEC_SIZE];
  float var[VEC_SIZE];
  float gconst;
};

// The mixtures of one state: the first numMixes entries of weight and mix
// count; the vectors may hold more (room kept by a count that fell).
struct StateDefinition {
  int numMixes = 0;
  std::vector<float> weight;
  std::vector<GaussianParams> mix;
};

// States numbered as in the record of the model store: slot q is the file's
// state q + 1; slots 1 .. numStates - 2 emit, slot 0 is the entry state and
// slot numStates - 1 the exit state. state has numStates entries (those of
// slots 0 and numStates - 1 unused); trans[i][j], numStates x numStates, is
// the probability of passing from slot i to slot j.
struct HmmDefinition {
  std::string name;
  int numStates = 0;
  std::vector<StateDefinition> state;
  std::vector<std::vector<float>> trans;
};

// 39 ln 2pi + sum over the dimensions of ln variance, in double precision from
// the stored variances, rounded to single precision: the constant of a
// Gaussian as the definition format defines it.
float ComputeGconst(const float var[VEC_SIZE]);

// The reciprocal of a variance as the scoring holds it: divided in double
// precision and rounded to single.
inline float InverseVariance(float variance) { return static_cast<float>(1.0 / static_cast<double>(variance)); }

// A definition of numStates states, every state without mixtures (room made
// for the first mixtures of each, all zero) and every transition 0.
HmmDefinition EmptyDefinition(const std::string& name, int numStates, int mixtures = 0);

// Makes room for mixture m (0-based) of the state; the count is not changed.
void ReserveMixture(StateDefinition* state, int m);

// The parameter kind of the harness's features as the field writes it: 12
// cepstra and c0, their deltas and accelerations, VEC_SIZE values a frame.
inline constexpr const char* HARNESS_PARAMETER_KIND = "MFCC_D_A_0";

// How a definition writes its values; either reads back to the same
// single-precision value. NineDigits: "%.8e", as the builder's own
// definitions are written; Shortest: the fewest digits that do.
enum class ValueText { NineDigits, Shortest };

// The shortest decimal text that reads back, correctly rounded as strtof
// reads it, to exactly value.
std::string ShortestFloatText(float value);

// The model from "~h" to "<ENDHMM>" in the token shape the definition reader
// accepts: every state with its <NUMMIXES>, every mixture with its own
// <MIXTURE> m w and <GCONST>. A master macro file holds one of these a model.
std::string FormatHmmMacro(const HmmDefinition& hmm, ValueText form);

// The definition text: the global options as one token after <VECSIZE>, as the
// reader expects, then the model.
std::string FormatHmmDefinition(const HmmDefinition& hmm, ValueText form = ValueText::NineDigits);
