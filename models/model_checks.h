// Values of a model that no trainer writes: mixture weights or transition
// rows that are no probabilities, a variance whose inverse is not a finite
// float, a <GCONST> that is not the constant of its Gaussian. Each of them
// scores silently wrong: weights of 3e38, constants of -160 or rows times
// 1e30 make a model win almost every decision, all-zero weights or an
// all-zero row make a word that can never win, and a variance of 1e-40 makes
// a mixture that never scores. The importer refuses or warns of them before
// it writes a working directory; a loader can ask the same of a definition
// it has read.
#pragma once

#include <string>
#include <vector>

#include "models/definition.h"

// How far from 1 the sum (in double) of a state's mixture weights or of a
// transition row may be: the field's trainer writes probabilities with six
// significant digits, so a state of hundreds of mixtures sums to 1 within
// some 1e-4, and a sum off by 1e-3 changes a log likelihood by 1e-3 a frame.
inline constexpr double PROBABILITY_SUM_TOLERANCE = 1e-3;
// How far a given <GCONST> may be from 39 ln 2pi + the sum of the logarithms
// of the variances (ComputeGconst): six significant digits of a constant of
// some hundreds are within 1e-3; 0.01 is 0.005 of a log likelihood a frame.
inline constexpr double GCONST_TOLERANCE = 1e-2;

// Where a part of a definition was read. An empty file is the definition's
// own path; line 0 is a line the reader does not know.
struct SourcePlace {
  std::string file;
  int line = 0;
};

// Where one mixture's values were read, and its number there.
struct MixtureSource {
  int number = 0;        // its <MIXTURE> number in the file; 0: its place in the state, from 1
  SourcePlace mixture;   // its <MIXTURE> (the weight), or its Gaussian when it has none
  SourcePlace variance;  // its <VARIANCE>
  SourcePlace gconst;    // its <GCONST>
};

// What the reader knows of where a definition's values stand. Any vector may
// be empty or shorter than the definition: those values are placed at the
// definition's path without a line.
struct DefinitionSource {
  bool transitions = true;                          // it gave a <TRANSP>: only then are the rows checked
  std::vector<SourcePlace> state;                   // [slot]: where the state's mixtures are written
  std::vector<std::vector<MixtureSource>> mixture;  // [slot][mixture slot]
  std::vector<SourcePlace> row;                     // [row]: the transition row's first value
};

// One finding: a refusal (the model must not be used as it stands) or a
// warning, as one line without its end: "FILE line N: model "x" ...: what,
// with the values".
struct ModelCheck {
  bool refused = false;
  std::string message;
  SourcePlace place = {};   // where: the message's file (empty: the path given) and line (0: none)
  std::string detail = {};  // the message after its place
};

// Checks the emitting states of hmm (slots 1 .. numStates - 2) and, when
// source says the file gave them, the transition rows of the entry state and
// the emitting states (the exit state's row is all 0 by definition), read
// from the file at path. Refused: a negative weight or transition, mixture
// weights or a row whose sum is not 1 within PROBABILITY_SUM_TOLERANCE, a
// variance whose inverse, formed as the scoring forms it (1 / var in double,
// rounded to float), is not a finite positive float. Warned of: a <GCONST>
// more than GCONST_TOLERANCE from ComputeGconst of its variances. In model
// order: states in slot order, each state's mixtures, then the rows.
std::vector<ModelCheck> CheckModelValues(const HmmDefinition& hmm, const std::string& path,
                                         const DefinitionSource& source = {});
