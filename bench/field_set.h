// A model set, lexicon and recordings of the field's size, made in memory
// from a seed (nothing of it is committed): a tied set of logical triphones
// over a phone set, as a set written out model by model holds it. Each
// triphone l-p+r has 3 emitting states; the state of emitting position q is
// one of `tied` clusters of phone p at q, picked by the contexts, so that
// many triphones share each state bit for bit (the pooled set keeps it
// once). Silence is a model of its own, "sil", with states of its own. Words
// are spelled sil, the triphones of their phones, sil.
//
// The benchmarks take the full size (FieldShape{}), the tests a small one.
// Recordings are feature rows drawn from the states along a path of the
// word said (no front end): frames spent in silence at both ends, the word's
// states a few frames each, every row a draw of one mixture of the state,
// with the spread widened, and in the word's frames the mean shifted per
// utterance (a speaker the set was not trained on; the silence is the set's
// own), so that the decision is not trivially right.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/context.h"
#include "models/definition.h"

struct FieldShape {
  int phones = 39;      // phones besides silence
  int tied = 26;        // distinct states per phone and emitting position: 39 x 3 x 26 + 3 = 3,045 states
  int models = 10000;   // logical models: sil and triphones
  int words = 1000;
  int mixes = 16;       // mixtures per state
  int minPhones = 3;    // phones per word, silence not counted
  int maxPhones = 8;
  uint32_t seed = 1;
};

// The plan a set is made from: the states' definitions, by tied state, and
// which three a model has.
struct FieldPlan {
  FieldShape shape;
  std::vector<StateDefinition> states;         // tied states; sil's are 0, 1, 2
  std::vector<std::string> names;              // model names: "sil", then "l-p+r"
  std::vector<std::array<int, 3>> modelStates; // the tied states of each model's emitting slots 1..3
  std::vector<std::array<float, 3>> selfLoop;  // each model's self-loop probabilities (by its phone)
  Lexicon lexicon;                             // words "w0000" .. spelled by model indices
};

FieldPlan MakeFieldPlan(const FieldShape& shape);

// Model m of the plan as its definition: 5 states, left to right, each
// emitting state with its self-loop and the step to the next.
HmmDefinition FieldDefinition(const FieldPlan& plan, int m);

// A context holding the plan's models (through AddModel, so that shared
// states are pooled) and its lexicon, ready to decide.
void MakeFieldContext(const FieldPlan& plan, RecognitionContext* context);

// The same as a working directory in dir (which must exist): the model list,
// a definition file per model in its model folder, the lexicon. Returns the
// bytes of the definitions written; 0 when a file could not be written.
uint64_t WriteFieldWorkingDir(const FieldPlan& plan, const std::string& dir);

// How an utterance departs from the set.
struct FieldSpeaker {
  double spread = 2.0;  // standard deviations of the draws, times the mixture's
  double shift = 1.2;   // standard deviation of a per-utterance shift of every dimension of the word's frames, in the mixture's deviations
};

// frames feature rows (frames x VEC_SIZE floats) of word w said once, its
// phones 3 to 12 frames a state (fewer when the utterance is short), the
// rest silence, split between the two ends.
std::vector<float> FieldUtterance(const FieldPlan& plan, int w, int frames, const FieldSpeaker& speaker, uint32_t seed);

// The u-th recording of the benchmarks: the word it says (words taken
// across the lexicon) and the seed of its draws.
inline int FieldRecordingWord(int u, int words) { return static_cast<int>((static_cast<long long>(u) * 389 + 17) % words); }
inline uint32_t FieldRecordingSeed(int u) { return 1000u + static_cast<uint32_t>(u); }
