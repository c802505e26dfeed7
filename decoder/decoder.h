// The word decision: for every word of the lexicon, the best path through its
// models over the frames of an utterance (Viterbi), and the words ranked by
// the score of that path.
//
// A word is the sequence of its models, joined in order. In each model of N
// states, slot 0 (entry) and slot N - 1 (exit) emit nothing; slots 1..N - 2
// emit one frame each, with the log likelihood StateObservationTable[t][m][s].
// A path moves with the model's own logTrans[from][to]: into an emitting slot
// from the entry or from an emitting slot (one frame), into the exit from the
// entry or from an emitting slot (no frame). A model's exit joins the next
// model's entry within the same frame. The word ends in the last model's exit
// after the last frame.
//
// Values: every path score is a double, the sum along the path, in path order,
// of the floats it passes (the start score, then for each step the transition
// and, into an emitting slot, the frame's cell). A cell, a transition or a
// start score takes part only when it is finite and above LOG_ZERO; anything
// else (LOG_ZERO, -inf, NaN, +inf) is no path, so a path score is always
// finite and a NaN never wins. Of equal candidates the lower slot is kept (the
// entry before the emitting slots); of words with equal scores the lower word
// index ranks first.
//
// The decoder reads the model store and StateObservationTable and knows
// nothing of files, devices or the console. Each word's decision reads only
// shared, read-only data and writes only its own result, so the words of an
// utterance may be decided in any order or at once.
#pragma once

#include <cstdint>
#include <span>

#include "common/common.h"

// Start scores of one word: [position in the spelling][state slot], as the
// live routine lays out WordScoreTable (0.0 in slot 0 of the first model,
// LOG_ZERO elsewhere). They are the scores before the first frame.
using WordStartScores = float[MAX_WORD_MODELS][MAX_STATES];

// The spellings of the words: models[w] holds modelCount[w] model indices.
struct WordSpellings {
  std::span<const int> modelCount;
  std::span<const int[MAX_WORD_MODELS]> models;
};

// Final log score of the best path of word w over frames 0..frames - 1, or
// -inf when the word has no path that finishes: no models, more than
// MAX_WORD_MODELS, a model index that names no loaded model, a model of fewer
// than 2 or more than MAX_STATES states, frames outside 1..MAX_FRAMES, or no
// usable path. A recording without frames is a recording of no word.
double DecodeWord(std::span<const int> models, const WordStartScores& start, int frames);

// The result of the last DecodeUtterance: the final log score of every word
// (-inf for a word that cannot finish), and the words that finish, best first.
extern double WordLogScore[MAX_WORDS];
extern int RankedWord[MAX_WORDS];
extern int RankedWordCount;

// Decides every word of the lexicon (at most MAX_WORDS; more are ignored) for
// the current utterance of the given frame count, start[w] being word w's start
// scores, and ranks the words that finish. The words are decided as tasks on
// the scoring threads (common/tasks.h); the result does not depend on their
// number.
void DecodeUtterance(const WordSpellings& words, std::span<const WordStartScores> start, int frames);

// The best state path of one word: frame t was emitted by state slot
// BestPathSlot[t] of the model at position BestPathPosition[t] of the word's
// spelling, for t in 0..BestPathFrames - 1. BestPathFrames is 0 when the word
// cannot finish.
extern int8_t BestPathPosition[MAX_FRAMES];
extern int8_t BestPathSlot[MAX_FRAMES];
extern int BestPathFrames;

// Decides one word as DecodeWord does, keeping each step's choice, and traces
// its best path back into BestPath*. Returns the same score as DecodeWord.
double AlignWord(std::span<const int> models, const WordStartScores& start, int frames);
