// The word decision over the model records as the recogniser first made it:
// Viterbi over each word's models on the records' cell table, word by word.
// Our programs decide with decoder/search.h; this stays as an independent
// reference the search is checked against, bit for bit. For every word of
// the lexicon, the best path through its models over the frames of an
// utterance, the words ranked by the score of that path, and the winner's
// best state path.
//
// A word is the sequence of its models, joined in order. In each model of N
// states, slot 0 (entry) and slot N - 1 (exit) emit nothing; slots 1..N - 2
// emit one frame each, with the log likelihood cells[t][m][s]. A path moves
// with the model's own logTrans[from][to]: into an emitting slot from the
// entry or from an emitting slot (one frame), into the exit from the entry or
// from an emitting slot (no frame). A model's exit joins the next model's
// entry within the same frame. The word ends in the last model's exit after
// the last frame.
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
// The decoder reads only what it is given and writes only its result and the
// caller's scratch: it knows nothing of files, devices, the console or the
// programs' globals, so decisions over different inputs may run at once.
#pragma once

#include <cstdint>
#include <span>

#include "common/common.h"
#include "decoder/decoder.h"
#include "models/models.h"

// What the paths are scored on: the model records (index m is models[m], m <
// modelCount) and the utterance's cells, frame rows of MODEL_SLOTS x
// MAX_STATES.
struct DecoderTables {
  const HmmModel* models;
  int modelCount;
  const CellRow* cells;
};

// True when index m names a model of the tables.
inline bool NamesModel(const DecoderTables& tables, int m) { return m >= 0 && m < tables.modelCount; }

// Memory the decision works in, the caller's (about 100 KB): the choices of
// the word being traced back.
struct DecoderScratch {
  uint8_t choice[MAX_FRAMES + 1][MAX_WORD_MODELS][MAX_STATES];
};

// The best state path of one word: frame t was emitted by state slot slot[t]
// of the model at position position[t] of the word's spelling, for t in
// 0..frames - 1. frames is 0 when the word cannot finish.
struct BestPath {
  int frames = 0;
  int8_t position[MAX_FRAMES];
  int8_t slot[MAX_FRAMES];
};

// The decision of one utterance.
struct WordDecision {
  int frames = 0;                  // frames decided over
  int words = 0;                   // lexicon entries decided (at most MAX_WORDS)
  double logScore[MAX_WORDS];      // final log score of each entry; -inf: it cannot finish
  int rankedCount = 0;             // entries that finish, best first (ties: lower entry first)
  int ranked[MAX_WORDS];
  int distinctCount = 0;           // the same, one entry per name (the best of each)
  int distinct[MAX_WORDS];
  int word = -1;                   // the winner, distinct[0]; -1: no word can finish
  double score = 0.0;              // its log score per frame
  int runnerUp = -1;               // distinct[1], the best word of another name; -1: none
  double margin = 0.0;             // score less the runner-up's score per frame
  BestPath path;                   // the winner's best state path
};

// An entry's log score per frame.
inline double ScorePerFrame(const WordDecision& d, int w) { return d.logScore[w] / d.frames; }

// Final log score of the best path of the word spelled by models over frames
// 0..frames - 1 of the tables, or -inf when it has no path that finishes: no
// models, more than MAX_WORD_MODELS, a model index that names no model of the
// tables, a model of fewer than 2 or more than MAX_STATES states, frames
// outside 1..MAX_FRAMES, or no usable path. A recording without frames is a
// recording of no word.
double DecodeWord(const DecoderTables& tables, std::span<const int> models, const WordStartScores& start, int frames);

// Decides one word as DecodeWord does, keeping each step's choice in scratch,
// and traces its best path back into path. Returns the same score as DecodeWord.
double AlignWord(const DecoderTables& tables, std::span<const int> models, const WordStartScores& start, int frames,
                 DecoderScratch* scratch, BestPath* path);

// Decides every word (at most MAX_WORDS; more are ignored) over frames rows of
// the tables, start[w] being word w's start scores; ranks the words that
// finish and traces the winner's path. The words are decided as tasks on at
// most threads task threads (0: all; common/tasks.h); the result does not
// depend on their number.
void DecideWords(const DecoderTables& tables, const WordSpellings& words, std::span<const WordStartScores> start,
                 int frames, int threads, DecoderScratch* scratch, WordDecision* decision);
