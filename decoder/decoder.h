// The lexicon as the harness's fixed tables hold it, and the word score table
// of the live routine laid out from it. The word decision of our own programs
// is decoder/search.h.
#pragma once

#include <span>

#include "common/common.h"
#include "models/models.h"

// Start scores of one word: [position in the spelling][state slot]. They are
// the scores before the first frame.
using WordStartScores = float[MAX_WORD_MODELS][MAX_STATES];

// The words: word w is names[w], spelled by models[w][0 .. modelCount[w] - 1].
// Entries of one name are variants of one word.
struct WordSpellings {
  std::span<const char[WORD_NAME_SIZE]> names;
  std::span<const int> modelCount;
  std::span<const int[MAX_WORD_MODELS]> models;
};

// The start scores of every word as the live routine lays out its word score
// table: for every position of the spelling that names a model of the tables
// (0 .. modelCount - 1), that model's slots 0 .. numStates - 1 are set to
// LOG_ZERO; then slot 0 of every word's first position to 0.0. Nothing else
// of start is written; with no words, nothing at all.
void LayOutStartScores(const WordSpellings& words, const HmmModel* models, int modelCount, std::span<WordStartScores> start);

