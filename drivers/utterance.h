// The road of one utterance through our own programs: an entry's file read
// (a recording, or a parameter file that joins the road at the feature
// rows), its features, the state likelihoods of a context's set, in the
// caller's scratch. hmm_recognise, hmm_dump, the builder and the Python module
// all go this way; nothing here reads or writes a global of the system.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/common.h"
#include "drivers/context.h"
#include "frontend/frontend.h"
#include "models/model_set.h"

// How an entry's recording may be read.
struct EntryOptions {
  bool convert = false;  // a container of another rate, channel count or sample format is converted
  int threads = 0;       // task threads the analysis may use (0: all running)
};

// Memory one utterance works in, the caller's: grown to the longest
// utterance met and reused, so that the road allocates nothing once it has.
// One per thread that analyses utterances.
struct UtteranceScratch {
  std::vector<int16_t> samples;
  FeatureBuffers features;               // a recording's features
  std::vector<float> fileRows;           // a parameter file's rows, frames x VEC_SIZE
  const float (*rows)[VEC_SIZE] = nullptr;  // the utterance's feature rows: the one or the other
  SetScoring scoring;
  std::vector<float> cells;  // frames (or a block of them) x the set's states
  WordSearch search;
  AlignmentScratch alignment;
  std::vector<char> needed;        // the states a block scores
  std::vector<float> winnerCells;  // the winner's states over every frame, when the cells were scored in blocks
  std::vector<int> winnerColumns;        // the set's states the winner's spelling uses, a column each
  std::vector<int> winnerColumnOf;       // each state's column, -1: none
  std::vector<int> winnerModelColumns;   // the spelling's models' columns, one model after the other
  std::vector<SearchModel> winnerModels;
};

// What reading an entry gave.
struct EntryFeatures {
  bool used = false;       // its features are in the scratch
  std::string problem;     // why not: what is wrong, for a message after the path
  std::string conversion;  // "converted from ..." when the recording was, and how many samples were clipped
  int frames = 0;          // feature rows (0 or less: no whole frame)
};

// Reads the file at path (the system's spelling) as hmm_recognise reads an
// entry: a parameter file gives its rows as they are; anything else is a
// recording, whose features are computed.
EntryFeatures ReadEntryFeatures(const std::string& path, const EntryOptions& options, UtteranceScratch* scratch);

// The feature rows of the scratch.
inline const float (*RowsOf(const UtteranceScratch& scratch))[VEC_SIZE] { return scratch.rows; }

// The features of count samples (any number) into the scratch; returns the
// frame count (0 or less: no whole frame, no rows).
int ComputeFeatures(const int16_t* samples, size_t count, int threads, UtteranceScratch* scratch);

// Feature rows given as they are (a parameter file's, the Python module's):
// frames x VEC_SIZE floats, copied into the scratch.
void TakeFeatureRows(const float* rows, int frames, UtteranceScratch* scratch);

// Scores every state of the set over the scratch's rows into its cells
// (frames x StateCountOf(set)); returns a check-mode difference as a
// message, else empty.
std::string ScoreAllStates(const ModelSet& set, int frames, int threads, UtteranceScratch* scratch);

// How a decision is made.
struct DecisionOptions {
  double beam = 0.0;  // log units below the frame's best at which a path is dropped; 0: exhaustive
  int threads = 0;    // task threads the scoring may use (0: all running)
};

// Whether frames feature rows hold speech: their energy term c0 (after the
// mean normalisation) spans at least SPEECH_ENERGY_RANGE between its 5th and
// 95th percentiles. Silence, a hum, a tone, DC or steady noise span under
// 0.2; every recording of speech measured, telephone band and added noise
// included, over 1.8.
constexpr float SPEECH_ENERGY_RANGE = 0.5f;
bool HoldsSpeech(const float (*rows)[VEC_SIZE], int frames);

// The word decision of hmm_recognise over the scratch's frames rows: every
// state the search needs scored, block by block (the whole cell table is
// never held for a long utterance), every word of the context's lexicon
// searched frame-synchronously, the words ranked, and the winner's best path
// traced (its states scored again when the cells were not kept). mismatch
// gets a check-mode difference (HMM_CHECK_KERNELS=1), else is left empty.
// The words are those of lexicon, spelled by the context's models (the
// context's own lexicon is not read). Rows that hold no speech (HoldsSpeech)
// are not searched: no word, Decision::noSpeech set.
Decision DecideFrames(const RecognitionContext& context, const Lexicon& lexicon, int frames, const DecisionOptions& options,
                      UtteranceScratch* scratch, std::string* mismatch);

// The best path of one spelling (model indices, each a model of the
// context's set) over the scratch's frames rows, with no beam: the
// spelling's own states scored over every frame, block by block, and the path
// traced through them as the decision traces its winner. Returns its score,
// bit for bit the exhaustive decision's score of a word of that spelling;
// -inf, and no path, when the spelling cannot finish. mismatch as for
// DecideFrames. The speaker adaptation aligns each recording to its word
// this way.
double AlignFrames(const RecognitionContext& context, std::span<const int> spelling, int frames, int threads,
                   UtteranceScratch* scratch, SpellingPath* path, std::string* mismatch);
