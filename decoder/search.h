// The word decision over model sets of any size: every word of the lexicon
// searched frame-synchronously over the cells of an utterance, given in
// blocks of frames as they are scored, with an optional beam; the words
// ranked by the score of their best path; the best path of one spelling
// traced back on its own.
//
// Paths, values and ties are those of the decision in decoder.h. A word is
// the sequence of its models, joined in order. In each model of N states,
// slot 0 (entry) and slot N - 1 (exit) emit nothing; slots 1..N - 2 emit one
// frame each. A path moves with the model's logTrans[from][to]: into an
// emitting slot from the entry or from an emitting slot (one frame), into the
// exit from the entry or from an emitting slot (no frame). A model's exit
// joins the next model's entry within the same frame. A word starts with 0.0
// in its first model's entry before the first frame and ends in its last
// model's exit after the last frame.
//
// Every path score is a double, the sum along the path, in path order, of
// the floats it passes (the start score, then for each step the transition
// and, into an emitting slot, the frame's cell). A cell or a transition takes
// part only when it is finite and above LOG_ZERO; anything else is no path,
// so a score is finite or -inf and a NaN never wins. Of equal candidates the
// lower slot is kept (the entry before the emitting slots); of words with
// equal scores the lower entry ranks first. Inside the old capacities the
// decision has the bits of DecideWords.
//
// A search reads only what it is given and writes only itself and its
// result: searches over different inputs may run at once.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/common.h"

// A model as the search reads it: states slots (2 or more; a model of 2 is
// passed from entry to exit without a frame), logTrans their N x N natural
// logs row-major [from][to] (-inf, or anything at or below LOG_ZERO, where a
// transition has probability 0), and cellColumn the N - 2 columns of a cell
// row that its emitting slots read, slot q at cellColumn[q - 1]. Models that
// share a column share one scored state. A model whose columns are negative
// cannot be searched: words spelled with it cannot finish.
struct SearchModel {
  int states;
  const float* logTrans;
  const int* cellColumn;
};

// The lexicon: there are nameOf.size() entries; entry w is spelled by the
// models spelling[first[w] .. first[w + 1] - 1] (indices into the models; first
// holds one more value than there are entries) and named nameOf[w], a number
// from 0: entries of one name are variants of one word. An entry that has no
// models, whose range is not within the spelling, that names a model that is
// not there or cannot be searched, or that has a negative name is no word: it
// cannot finish.
struct SearchWords {
  std::span<const int> first;
  std::span<const int> spelling;
  std::span<const int> nameOf;
};

struct SearchOptions {
  // Log units. After each frame, every slot whose score is below the frame's
  // best score over all slots of all words less the beam (one double
  // subtraction) is dropped, and a word left with no slot cannot finish; so
  // can a word whose last exit is dropped after the last frame. Not above 0,
  // or not finite: nothing is dropped, the search is exhaustive.
  double beam = 0.0;
  // Task threads the exhaustive search may share its words among (0: all
  // running; common/tasks.h): the words do not depend on one another, so the
  // decision is the same whatever the number. A beam's search is one thread's.
  int threads = 1;
};

// ---- The search's own layout (read only by search.cpp) ----

// One way into a slot: from slot `from` of the same model, with the
// transition's log (finite and above LOG_ZERO: ways that are no path are
// left out, which changes no value, as they never win).
struct SearchArc {
  int32_t from;
  float logTrans;
};
// The ways into one emitting slot, or into the exit (column -1):
// arcs[arcBegin .. arcEnd - 1], in ascending from.
struct SearchTarget {
  int32_t arcBegin;
  int32_t arcEnd;
  int32_t column;
};
// One position of a spelling: its model's state count, its first target
// (slots 1..N - 1 are targets targetBegin .. targetBegin + N - 2) and where its
// N slots start in the word scores.
struct SearchPosition {
  int32_t states;
  int32_t targetBegin;
  int32_t slotBegin;
};
// The spellings' models made into targets and arcs, once per model however
// many words use it.
struct SearchLayout {
  std::vector<int32_t> modelTarget;  // per model index: its first target; -1 not made yet, -2 cannot be searched
  std::vector<SearchTarget> targets;
  std::vector<SearchArc> arcs;
  std::vector<SearchPosition> positions;
  int widest = 0;  // most states of a model made
};

// One word being searched: positions[positionBegin .. positionEnd - 1] of the
// layout; positions before firstLive hold no path (and never will again: a
// path only moves on along the spelling); firstLive == positionEnd: the word
// holds no path and cannot finish.
struct SearchWord {
  int32_t positionBegin;
  int32_t positionEnd;
  int32_t firstLive;
  int32_t columnEnd;  // one past the highest cell column it reads
};

// A search, the caller's, reusable: after one utterance it allocates nothing
// for another of no more models, words, positions, frames or names. Its members are
// the search's own; StartSearch copies what it needs of the models and words,
// so they need not outlive it.
struct WordSearch {
  SearchLayout layout;
  std::vector<SearchWord> words;
  std::vector<int> nameOf;
  std::vector<double> scores;      // every slot of every word at the current time
  std::vector<int> active;         // the words that may still finish, ascending
  std::vector<double> previous;    // one model's slots at the time before (widest states)
  std::vector<double> floors;      // per frame, with a beam: the score below which slots were dropped
  std::vector<char> nameSeen;      // per name, for the ranking of distinct names
  double beam = 0.0;               // 0: exhaustive
  int threads = 1;                 // as SearchOptions
  std::vector<std::vector<int>> blockActive;  // the exhaustive search's words of each block still held
  std::vector<size_t> blockBegin;             // block b is active[blockBegin[b] .. blockBegin[b + 1] - 1]
  double floor = -INFINITY;        // the last frame's floor, to be applied to what the next frame reads
  int frames = 0;                  // frames advanced over
  int columns = 0;                 // one past the highest cell column any word reads
};

// The best state path of one spelling: frame t was emitted by state slot
// slot[t] of the model at position position[t] of the spelling; one value per
// frame of the utterance, none when the spelling cannot finish.
struct SpellingPath {
  std::vector<int> position;
  std::vector<int> slot;
};

// The decision of one utterance, as WordDecision holds it for the capacities.
struct Decision {
  int frames = 0;                  // frames decided over
  int words = 0;                   // lexicon entries decided
  std::vector<double> logScore;    // final log score of each entry; -inf: it cannot finish
  std::vector<int> ranked;         // entries that finish, best first (ties: lower entry first)
  std::vector<int> distinct;       // the same, one entry per name (the best of each)
  int word = -1;                   // the winner, distinct[0]; -1: no word can finish
  double score = 0.0;              // its log score per frame
  int runnerUp = -1;               // distinct[1], the best word of another name; -1: none
  double margin = 0.0;             // score less the runner-up's score per frame
  SpellingPath path;               // the winner's best state path: the search leaves it empty (AlignSpelling)
  bool noSpeech = false;           // the utterance holds no speech: not searched, no word, every score -inf
};

// An entry's log score per frame.
inline double ScorePerFrame(const Decision& d, int w) { return d.logScore[static_cast<size_t>(w)] / d.frames; }

// Lays out time 0 of every word of the lexicon over the models: 0.0 in the
// first model's entry, passed on through models of no frame.
void StartSearch(std::span<const SearchModel> models, const SearchWords& words, const SearchOptions& options,
                 WordSearch* search);

// Advances every word that may still finish over the next frames of the
// utterance: row t of cells (rowStride floats from cells + t * rowStride, for t
// in 0..frames - 1) holds a float per cell column. Only the columns of words
// still searched are read (NeededColumns); a word that reads a column at or
// beyond rowStride cannot finish. Blocks of any sizes give the same decision.
void AdvanceSearch(const float* cells, size_t rowStride, int frames, WordSearch* search);

// The cell columns the next frames will read: needed[c] is 1 for a column of
// a model of a word that may still finish, at a position it may still reach,
// and 0 for the others; columns at or beyond needed->size() are read by none.
void NeededColumns(const WordSearch& search, std::vector<char>* needed);

// With a beam, the floor of every frame advanced over (floors[t] after frame
// t), for AlignSpelling to trace a word as the search scored it; without one,
// nothing.
std::span<const double> SearchFloors(const WordSearch& search);

// The decision over the frames advanced: every entry's score, the ranking,
// the winner and the runner-up. A search of no frames decides no word. The
// search's ranking scratch is used; the search itself may be finished again.
void FinishSearch(WordSearch* search, Decision* decision);

// Memory an alignment works in, the caller's, reusable: one choice per frame
// and per slot of the spelling but the entries, of one byte each for models of
// at most 256 states.
struct AlignmentScratch {
  SearchLayout layout;
  std::vector<double> scores;
  std::vector<double> previous;
  std::vector<uint8_t> choices;
};

// The best path of the spelling over frames rows of cells (rowStride floats a
// row, the columns its models name), traced back into path, and its score:
// bit for bit the search's score of a word of that spelling, given the same
// floors (SearchFloors; none for an exhaustive search). -inf, and no path,
// when the spelling cannot finish, has no frames, or reads a column at or
// beyond rowStride. The models are the caller's view: they may name columns
// of a narrow table that holds only the spelling's cells.
double AlignSpelling(std::span<const SearchModel> models, std::span<const int> spelling, const float* cells, size_t rowStride,
                     int frames, std::span<const double> floors, AlignmentScratch* scratch, SpellingPath* path);
