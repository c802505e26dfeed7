// The frame-synchronous search over every word, and the alignment of one
// spelling, on one step function, so that both give the same bits.
//
// Time t is the point after t frames: the scores at time 0 are the start
// laid out, those at time t >= 1 are of paths that have emitted frames
// 0..t - 1, the last of them from an emitting slot at time t. Each word's
// scores are kept in place, one double per slot: a step copies a model's
// entry and emitting slots of time t - 1 aside, computes its emitting slots
// of time t from them, then closes its entry (the previous model's exit at
// time t) and its exit (from the entry or an emitting slot at time t). Models
// are taken in spelling order, so each exit is ready for the next entry.
#include "decoder/search.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/poison.h"
#include "common/tasks.h"

// No path. Every usable value is a finite float, and a path adds at most a
// few per frame: a score is finite or exactly this, and -inf plus a finite
// value stays -inf, never NaN.
constexpr double NO_PATH = -INFINITY;

// Words taken together through every frame of a block, without a beam: about
// this many slots of scores (8 bytes each), so that they stay in the nearest
// cache while the block's rows pass.
constexpr int64_t WORD_BLOCK_SLOTS = 4096;

// A float that takes part in a path (finite and above LOG_ZERO).
static bool Usable(float x) { return std::isfinite(x) && x > LOG_ZERO; }

// A float as a path value: itself, as a double, or NO_PATH.
static double PathValue(float x) { return Usable(x) ? static_cast<double>(x) : NO_PATH; }

// ---- The layout ----

static void ClearLayout(size_t modelCount, SearchLayout* layout) {
  layout->modelTarget.assign(modelCount, -1);
  layout->targets.clear();
  layout->arcs.clear();
  layout->positions.clear();
  layout->widest = 0;
}

constexpr int32_t NOT_MADE = -1;
constexpr int32_t NOT_SEARCHABLE = -2;

// Model m's first target, its targets and arcs made when it is first met.
static int32_t MakeModel(std::span<const SearchModel> models, int m, SearchLayout* layout) {
  int32_t& first = layout->modelTarget[static_cast<size_t>(m)];
  if (first != NOT_MADE) return first;
  const SearchModel& model = models[static_cast<size_t>(m)];
  const int n = model.states;
  if (n < 2 || model.logTrans == nullptr || (n > 2 && model.cellColumn == nullptr)) return first = NOT_SEARCHABLE;
  for (int q = 0; q < n - 2; ++q)
    if (model.cellColumn[q] < 0) return first = NOT_SEARCHABLE;
  first = static_cast<int32_t>(layout->targets.size());
  const int exit = n - 1;
  // Targets are slots 1..N - 1; a way in comes from the entry or an emitting
  // slot, 0..N - 2, ascending so that of equal candidates the lower is kept.
  for (int s = 1; s <= exit; ++s) {
    SearchTarget target;
    target.arcBegin = static_cast<int32_t>(layout->arcs.size());
    target.column = s < exit ? model.cellColumn[s - 1] : -1;
    for (int r = 0; r < exit; ++r) {
      const float value = model.logTrans[static_cast<size_t>(r) * static_cast<size_t>(n) + static_cast<size_t>(s)];
      if (Usable(value)) layout->arcs.push_back({r, value});
    }
    target.arcEnd = static_cast<int32_t>(layout->arcs.size());
    layout->targets.push_back(target);
  }
  layout->widest = std::max(layout->widest, n);
  return first;
}

// Appends the positions of a spelling whose slots start at *slots, moving
// *slots and *columnEnd on; false (and nothing appended) when it has no
// models or one cannot be searched.
static bool AddSpelling(std::span<const SearchModel> models, std::span<const int> spelling, SearchLayout* layout,
                        int32_t* slots, int32_t* columnEnd) {
  if (spelling.empty()) return false;
  const size_t begin = layout->positions.size();
  int32_t next = *slots;
  int32_t end = *columnEnd;
  for (const int m : spelling) {
    const int32_t target = m >= 0 && static_cast<size_t>(m) < models.size() ? MakeModel(models, m, layout) : NOT_SEARCHABLE;
    if (target == NOT_SEARCHABLE) {
      layout->positions.resize(begin);
      return false;
    }
    const SearchModel& model = models[static_cast<size_t>(m)];
    layout->positions.push_back({model.states, target, next});
    next += model.states;
    for (int q = 0; q < model.states - 2; ++q) end = std::max(end, model.cellColumn[q] + 1);
  }
  *slots = next;
  *columnEnd = end;
  return true;
}

// ---- The step ----

struct WayIn {
  double score;
  int32_t from;
};

// The best of the ways in over slots, the first of equal ones; NO_PATH from
// slot 0 when none is a path.
static inline WayIn BestWayIn(const SearchArc* arc, const SearchArc* end, const double* slots) {
  WayIn best = {NO_PATH, 0};
  for (; arc != end; ++arc) {
    const double candidate = slots[arc->from] + static_cast<double>(arc->logTrans);
    if (candidate > best.score) best = {candidate, arc->from};
  }
  return best;
}

// The slots of a word at time 0: the start score 0.0 in the first entry,
// then each model's exit from its entry and the next entry from that exit.
static void LayOutStart(const SearchLayout& layout, SearchWord* word, double* scores) {
  double joined = 0.0;
  for (int32_t k = word->positionBegin; k < word->positionEnd; ++k) {
    const SearchPosition& p = layout.positions[static_cast<size_t>(k)];
    double* slots = scores + p.slotBegin;
    const int exit = p.states - 1;
    std::fill(slots, slots + p.states, NO_PATH);
    slots[0] = joined;
    const SearchTarget& out = layout.targets[static_cast<size_t>(p.targetBegin + exit - 1)];
    joined = slots[exit] = BestWayIn(layout.arcs.data() + out.arcBegin, layout.arcs.data() + out.arcEnd, slots).score;
  }
  word->firstLive = word->positionBegin;
}

// Choices kept by an alignment: bytes, Choice's width each, read and
// written through memcpy.
template <typename Choice>
static inline void PutChoice(uint8_t* choices, size_t at, int32_t from) {
  const Choice c = static_cast<Choice>(from);
  std::memcpy(choices + at * sizeof(Choice), &c, sizeof(Choice));
}
template <typename Choice>
static inline int GetChoice(const uint8_t* choices, size_t at) {
  Choice c;
  std::memcpy(&c, choices + at * sizeof(Choice), sizeof(Choice));
  return static_cast<int>(c);
}

// Advances a word in place from time t to t + 1 over row, the cells of frame
// t. With PRUNE, a slot of time t below floor is read as no path. With
// RECORD, the choice of every target of time t + 1 goes to choices, position
// k's at (slotBegin - k) + (slot - 1): the positions' slots less their
// entries. Moves firstLive on to the first position that holds a path and
// returns the best slot of time t + 1 (NO_PATH: none). previous holds the
// widest model's slots.
template <bool PRUNE, bool RECORD, typename Choice>
static double StepWord(const SearchLayout& layout, const float* row, double floor, SearchWord* word, double* scores,
                       double* previous, uint8_t* choices) {
  const SearchPosition* positions = layout.positions.data();
  const SearchTarget* targets = layout.targets.data();
  const SearchArc* arcs = layout.arcs.data();
  double best = NO_PATH;
  double joined = NO_PATH;  // no entry before the first position
  int32_t live = word->positionEnd;
  for (int32_t k = word->firstLive; k < word->positionEnd; ++k) {
    const SearchPosition& p = positions[k];
    double* slots = scores + p.slotBegin;
    const int exit = p.states - 1;
    for (int s = 0; s < exit; ++s) previous[s] = PRUNE && slots[s] < floor ? NO_PATH : slots[s];
    const SearchTarget* target = targets + p.targetBegin;
    for (int s = 1; s < exit; ++s, ++target) {
      const WayIn in = BestWayIn(arcs + target->arcBegin, arcs + target->arcEnd, previous);
      // A slot no path reaches reads no cell: a column no word still needs
      // may hold anything.
      slots[s] = in.score == NO_PATH ? NO_PATH : in.score + PathValue(row[target->column]);
      if constexpr (RECORD) PutChoice<Choice>(choices, static_cast<size_t>(p.slotBegin - k + s - 1), in.from);
    }
    slots[0] = joined;
    const WayIn out = BestWayIn(arcs + target->arcBegin, arcs + target->arcEnd, slots);
    slots[exit] = out.score;
    joined = out.score;
    if constexpr (RECORD) PutChoice<Choice>(choices, static_cast<size_t>(p.slotBegin - k + exit - 1), out.from);
    double held = NO_PATH;
    for (int s = 0; s <= exit; ++s) held = std::max(held, slots[s]);
    if (held > NO_PATH && live == word->positionEnd) live = k;
    best = std::max(best, held);
  }
  word->firstLive = live;
  return best;
}

// Drops every slot of the word below floor and moves firstLive on.
static void ApplyFloor(const SearchLayout& layout, double floor, SearchWord* word, double* scores) {
  int32_t live = word->positionEnd;
  for (int32_t k = word->firstLive; k < word->positionEnd; ++k) {
    const SearchPosition& p = layout.positions[static_cast<size_t>(k)];
    double* slots = scores + p.slotBegin;
    bool held = false;
    for (int s = 0; s < p.states; ++s) {
      if (slots[s] < floor) slots[s] = NO_PATH;
      held = held || slots[s] > NO_PATH;
    }
    if (held && live == word->positionEnd) live = k;
  }
  word->firstLive = live;
}

static bool Holds(const SearchWord& word) { return word.firstLive < word.positionEnd; }

// ---- The search ----

void StartSearch(std::span<const SearchModel> models, const SearchWords& words, const SearchOptions& options,
                 WordSearch* search) {
  SearchLayout& layout = search->layout;
  ClearLayout(models.size(), &layout);
  const size_t count = words.nameOf.size();
  search->words.clear();
  search->active.clear();
  search->nameOf.assign(words.nameOf.begin(), words.nameOf.end());
  int32_t slots = 0;
  int32_t columns = 0;
  int names = 0;
  for (size_t w = 0; w < count; ++w) {
    const int32_t at = static_cast<int32_t>(layout.positions.size());
    SearchWord word = {at, at, at, 0};
    const int name = words.nameOf[w];
    bool spelled = name >= 0 && w + 1 < words.first.size();
    if (spelled) {
      const int begin = words.first[w], end = words.first[w + 1];
      spelled = begin >= 0 && begin < end && static_cast<size_t>(end) <= words.spelling.size() &&
                AddSpelling(models, words.spelling.subspan(static_cast<size_t>(begin), static_cast<size_t>(end - begin)),
                            &layout, &slots, &word.columnEnd);
    }
    if (spelled) {
      word.positionEnd = static_cast<int32_t>(layout.positions.size());
      columns = std::max(columns, word.columnEnd);
      names = std::max(names, name + 1);
      search->active.push_back(static_cast<int>(w));
    }
    search->words.push_back(word);
  }
  search->scores.resize(static_cast<size_t>(slots));
  search->previous.resize(static_cast<size_t>(layout.widest));
  for (const int w : search->active) LayOutStart(layout, &search->words[static_cast<size_t>(w)], search->scores.data());
  search->floors.clear();
  search->nameSeen.assign(static_cast<size_t>(names), 0);
  search->beam = options.beam > 0.0 && std::isfinite(options.beam) ? options.beam : 0.0;
  search->threads = options.threads;
  search->floor = NO_PATH;
  search->frames = 0;
  search->columns = columns;
}

// Keeps the active words that still hold a path, in order.
static void KeepHolding(WordSearch* search) {
  size_t kept = 0;
  for (const int w : search->active)
    if (Holds(search->words[static_cast<size_t>(w)])) search->active[kept++] = w;
  search->active.resize(kept);
}

// Without a beam the words do not depend on one another: each block of words
// goes through every frame before the next block starts, and the blocks are
// tasks of their own (each word's slots are its own; each task steps in a
// model buffer of its own).
struct ExhaustiveBlocks {
  WordSearch* search;
  const float* cells;
  size_t rowStride;
  int frames;
  const std::vector<size_t>& begin;  // the search's blockBegin
};

static void AdvanceBlockTask(int b, void* context) {
  ExhaustiveBlocks& blocks = *static_cast<ExhaustiveBlocks*>(context);
  WordSearch* search = blocks.search;
  static thread_local std::vector<double> previous;
  previous.resize(search->previous.size());
  std::vector<int>& held = search->blockActive[static_cast<size_t>(b)];
  held.assign(search->active.begin() + static_cast<std::ptrdiff_t>(blocks.begin[static_cast<size_t>(b)]),
              search->active.begin() + static_cast<std::ptrdiff_t>(blocks.begin[static_cast<size_t>(b) + 1]));
  double* scores = search->scores.data();
  for (int t = 0; t < blocks.frames && !held.empty(); ++t) {
    const float* row = blocks.cells + static_cast<size_t>(t) * blocks.rowStride;
    size_t holding = 0;
    for (const int w : held) {
      SearchWord& word = search->words[static_cast<size_t>(w)];
      StepWord<false, false, uint8_t>(search->layout, row, NO_PATH, &word, scores, previous.data(), nullptr);
      if (Holds(word)) held[holding++] = w;
    }
    held.resize(holding);
  }
}

static void AdvanceExhaustive(const float* cells, size_t rowStride, int frames, WordSearch* search) {
  std::vector<int>& active = search->active;
  search->blockBegin.assign(1, 0);
  ExhaustiveBlocks blocks{search, cells, rowStride, frames, search->blockBegin};
  size_t end = 0;
  while (end < active.size()) {
    int64_t slots = 0;
    do {
      const SearchWord& word = search->words[static_cast<size_t>(active[end])];
      const SearchPosition& last = search->layout.positions[static_cast<size_t>(word.positionEnd - 1)];
      slots += last.slotBegin + last.states - search->layout.positions[static_cast<size_t>(word.positionBegin)].slotBegin;
      ++end;
    } while (end < active.size() && slots < WORD_BLOCK_SLOTS);
    search->blockBegin.push_back(end);
  }
  const int count = static_cast<int>(blocks.begin.size()) - 1;
  if (search->blockActive.size() < static_cast<size_t>(count)) search->blockActive.resize(static_cast<size_t>(count));
  RunTasksOn(search->threads, count, AdvanceBlockTask, &blocks);
  // The words still held, in their order.
  size_t kept = 0;
  for (int b = 0; b < count; ++b)
    for (const int w : search->blockActive[static_cast<size_t>(b)]) active[kept++] = w;
  active.resize(kept);
}

// With a beam each frame needs the best of every word before any is pruned:
// all words go through one frame before the next. The floor of a frame is
// applied where the next frame reads the slots, and to all of them at the end
// of the block.
static void AdvanceWithBeam(const float* cells, size_t rowStride, int frames, WordSearch* search) {
  std::vector<int>& active = search->active;
  double* scores = search->scores.data();
  double* previous = search->previous.data();
  for (int t = 0; t < frames; ++t) {
    const float* row = cells + static_cast<size_t>(t) * rowStride;
    double best = NO_PATH;
    size_t holding = 0;
    for (const int w : active) {
      SearchWord& word = search->words[static_cast<size_t>(w)];
      best = std::max(best, StepWord<true, false, uint8_t>(search->layout, row, search->floor, &word, scores, previous, nullptr));
      if (Holds(word)) active[holding++] = w;
    }
    active.resize(holding);
    search->floor = best - search->beam;
    search->floors.push_back(search->floor);
  }
  for (const int w : active) ApplyFloor(search->layout, search->floor, &search->words[static_cast<size_t>(w)], scores);
  KeepHolding(search);
}

void AdvanceSearch(const float* cells, size_t rowStride, int frames, WordSearch* search) {
  if (frames <= 0) return;
  // A word whose columns the rows do not hold cannot be scored on them.
  for (const int w : search->active) {
    SearchWord& word = search->words[static_cast<size_t>(w)];
    if (static_cast<size_t>(word.columnEnd) > rowStride) word.firstLive = word.positionEnd;
  }
  KeepHolding(search);
  if (search->beam > 0.0)
    AdvanceWithBeam(cells, rowStride, frames, search);
  else
    AdvanceExhaustive(cells, rowStride, frames, search);
  search->frames += frames;
}

void NeededColumns(const WordSearch& search, std::vector<char>* needed) {
  needed->assign(static_cast<size_t>(search.columns), 0);
  const SearchLayout& layout = search.layout;
  for (const int w : search.active) {
    const SearchWord& word = search.words[static_cast<size_t>(w)];
    for (int32_t k = word.firstLive; k < word.positionEnd; ++k) {
      const SearchPosition& p = layout.positions[static_cast<size_t>(k)];
      for (int s = 1; s < p.states - 1; ++s) (*needed)[static_cast<size_t>(layout.targets[static_cast<size_t>(p.targetBegin + s - 1)].column)] = 1;
    }
  }
}

std::span<const double> SearchFloors(const WordSearch& search) { return search.floors; }

void FinishSearch(WordSearch* search, Decision* d) {
  const size_t count = search->words.size();
  d->frames = search->frames;
  d->words = static_cast<int>(count);
  d->logScore.assign(count, NO_PATH);
  if (search->frames > 0) {
    for (const int w : search->active) {
      const SearchWord& word = search->words[static_cast<size_t>(w)];
      const SearchPosition& last = search->layout.positions[static_cast<size_t>(word.positionEnd - 1)];
      d->logScore[static_cast<size_t>(w)] = search->scores[static_cast<size_t>(last.slotBegin + last.states - 1)];
    }
  }
  // Best first, equal scores in entry order.
  d->ranked.clear();
  for (size_t w = 0; w < count; ++w)
    if (d->logScore[w] != NO_PATH) d->ranked.push_back(static_cast<int>(w));
  const std::vector<double>& logScore = d->logScore;
  std::sort(d->ranked.begin(), d->ranked.end(), [&logScore](int a, int b) {
    const double sa = logScore[static_cast<size_t>(a)], sb = logScore[static_cast<size_t>(b)];
    return sa > sb || (sa == sb && a < b);
  });
  // One entry per name, the best of each: variants count as one word.
  d->distinct.clear();
  for (const int w : d->ranked) {
    char& seen = search->nameSeen[static_cast<size_t>(search->nameOf[static_cast<size_t>(w)])];
    if (seen == 0) d->distinct.push_back(w);
    seen = 1;
  }
  for (const int w : d->distinct) search->nameSeen[static_cast<size_t>(search->nameOf[static_cast<size_t>(w)])] = 0;
  d->word = !d->distinct.empty() ? d->distinct[0] : -1;
  d->runnerUp = d->distinct.size() > 1 ? d->distinct[1] : -1;
  d->score = d->word >= 0 ? ScorePerFrame(*d, d->word) : 0.0;
  d->margin = d->runnerUp >= 0 ? d->score - ScorePerFrame(*d, d->runnerUp) : 0.0;
  d->path.position.clear();
  d->path.slot.clear();
}

// ---- The alignment ----

// The recursion of one word with its choices kept, then the way back from the
// last model's exit after the last frame to the start. Only an emitting slot
// steps back in time, so each frame is met once.
template <typename Choice>
static double TraceSpelling(const float* cells, size_t rowStride, int frames, std::span<const double> floors, SearchWord word,
                            AlignmentScratch* scratch, SpellingPath* path) {
  const SearchLayout& layout = scratch->layout;
  const int32_t positions = word.positionEnd;
  const SearchPosition& last = layout.positions[static_cast<size_t>(positions - 1)];
  // Choices of time t (1..frames) in row t - 1: every slot but the entries.
  const size_t row = static_cast<size_t>(last.slotBegin + last.states - positions);
  scratch->choices.resize(static_cast<size_t>(frames) * row * sizeof(Choice));
  if constexpr (POISONED) std::fill(scratch->choices.begin(), scratch->choices.end(), static_cast<uint8_t>(0xA5));
  uint8_t* choices = scratch->choices.data();
  double* scores = scratch->scores.data();
  double floor = NO_PATH;
  for (int t = 0; t < frames; ++t) {
    StepWord<true, true, Choice>(layout, cells + static_cast<size_t>(t) * rowStride, floor, &word, scores,
                                 scratch->previous.data(), choices + static_cast<size_t>(t) * row * sizeof(Choice));
    if (!Holds(word)) return NO_PATH;
    floor = static_cast<size_t>(t) < floors.size() ? floors[static_cast<size_t>(t)] : NO_PATH;
  }
  double score = scores[static_cast<size_t>(last.slotBegin + last.states - 1)];
  if (score < floor) score = NO_PATH;
  if (score == NO_PATH) return NO_PATH;

  path->position.resize(static_cast<size_t>(frames));
  path->slot.resize(static_cast<size_t>(frames));
  int t = frames;
  int32_t k = positions - 1;
  int s = last.states - 1;
  for (;;) {
    const SearchPosition& p = layout.positions[static_cast<size_t>(k)];
    // Where the choice of slot s >= 1 at time t >= 1 is kept.
    const auto at = [&] { return static_cast<size_t>(t - 1) * row + static_cast<size_t>(p.slotBegin - k + s - 1); };
    if (s == p.states - 1) {
      // The exit: from the entry or an emitting slot of the same time; at
      // time 0 no emitting slot holds a path.
      s = t > 0 ? GetChoice<Choice>(choices, at()) : 0;
    } else if (s == 0) {
      // The entry: the start, or the exit before at the same time.
      if (k == 0) break;
      --k;
      s = layout.positions[static_cast<size_t>(k)].states - 1;
    } else {
      path->position[static_cast<size_t>(t - 1)] = k;
      path->slot[static_cast<size_t>(t - 1)] = s;
      s = GetChoice<Choice>(choices, at());
      --t;
    }
  }
  // The start is met at time 0 only (a path through the first entry at a
  // later time has no score), so every frame has its slot.
  return score;
}

double AlignSpelling(std::span<const SearchModel> models, std::span<const int> spelling, const float* cells, size_t rowStride,
                     int frames, std::span<const double> floors, AlignmentScratch* scratch, SpellingPath* path) {
  path->position.clear();
  path->slot.clear();
  if (frames < 1) return NO_PATH;
  SearchLayout& layout = scratch->layout;
  ClearLayout(models.size(), &layout);
  int32_t slots = 0;
  SearchWord word = {0, 0, 0, 0};
  if (!AddSpelling(models, spelling, &layout, &slots, &word.columnEnd) || static_cast<size_t>(word.columnEnd) > rowStride)
    return NO_PATH;
  word.positionEnd = static_cast<int32_t>(layout.positions.size());
  scratch->scores.resize(static_cast<size_t>(slots));
  scratch->previous.resize(static_cast<size_t>(layout.widest));
  LayOutStart(layout, &word, scratch->scores.data());
  // A choice is a slot below the exit: at most widest - 2.
  if (layout.widest <= 256) return TraceSpelling<uint8_t>(cells, rowStride, frames, floors, word, scratch, path);
  if (layout.widest <= 65536) return TraceSpelling<uint16_t>(cells, rowStride, frames, floors, word, scratch, path);
  return TraceSpelling<uint32_t>(cells, rowStride, frames, floors, word, scratch, path);
}
