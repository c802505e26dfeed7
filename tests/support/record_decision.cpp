// Viterbi over the models of a word, on StateObservationTable.
//
// Time t is the point after t frames: the scores at time 0 are the start
// scores, those at time t >= 1 are of paths that have emitted frames
// 0..t - 1, the last of them from an emitting slot at time t. Within one time
// the non-emitting slots are closed in spelling order: a model's entry takes
// the previous model's exit, its exit takes the entry (a model passed without
// a frame) or an emitting slot.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/tasks.h"
#include "support/record_decision.h"

// No path. Every usable value is a finite float (below 3.4e38 in size), and a
// path adds at most some tens of thousands of them, far from the range of a
// double: a score is either finite or exactly this, and -inf plus a finite
// value stays -inf, never NaN.
constexpr double NO_PATH = -INFINITY;

// A float that takes part in a path (finite and above LOG_ZERO), as a double;
// NO_PATH for anything else.
static double PathValue(float x) { return std::isfinite(x) && x > LOG_ZERO ? static_cast<double>(x) : NO_PATH; }

// What each slot's score at each time came from: another slot of the same
// model at the time before (into an emitting slot) or at the same time (into
// the exit), or one of these.
constexpr uint8_t FROM_START = 0xFF;          // the start score itself
constexpr uint8_t FROM_PREVIOUS_EXIT = 0xFE;  // an entry: the previous model's exit

// Choices of the word being aligned at one time, [position][slot].
using ChoiceTable = uint8_t[MAX_WORD_MODELS][MAX_STATES];

// The models of a spelling, with their transitions as path values, made once
// per word so that the frames only read them.
struct SpelledModels {
  int count;
  int index[MAX_WORD_MODELS];
  int states[MAX_WORD_MODELS];
  double trans[MAX_WORD_MODELS][MAX_STATES][MAX_STATES];
};

static bool GatherModels(const DecoderTables& tables, std::span<const int> models, SpelledModels* out) {
  if (models.empty() || models.size() > static_cast<size_t>(MAX_WORD_MODELS)) return false;
  out->count = static_cast<int>(models.size());
  for (int p = 0; p < out->count; ++p) {
    const int m = models[static_cast<size_t>(p)];
    if (!NamesModel(tables, m) || m >= MODEL_SLOTS) return false;
    const HmmModel& model = tables.models[m];
    const int n = model.numStates;
    if (n < 2 || n > MAX_STATES) return false;
    out->index[p] = m;
    out->states[p] = n;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) out->trans[p][r][c] = PathValue(model.logTrans[r][c]);
  }
  return true;
}

// Closes the non-emitting slots of every model at one time, in spelling order.
// score holds the emitting slots (and, at time 0, the start scores of all).
static void CloseNonEmitting(const SpelledModels& word, double (*score)[MAX_STATES], uint8_t (*choice)[MAX_STATES]) {
  for (int p = 0; p < word.count; ++p) {
    const int exit = word.states[p] - 1;
    const double(*trans)[MAX_STATES] = word.trans[p];
    if (p > 0) {
      const double joined = score[p - 1][word.states[p - 1] - 1];
      if (joined > score[p][0]) {
        score[p][0] = joined;
        if (choice != nullptr) choice[p][0] = FROM_PREVIOUS_EXIT;
      }
    }
    // From the entry (slot 0) first, then the emitting slots.
    for (int r = 0; r < exit; ++r) {
      const double candidate = score[p][r] + trans[r][exit];
      if (candidate > score[p][exit]) {
        score[p][exit] = candidate;
        if (choice != nullptr) choice[p][exit] = static_cast<uint8_t>(r);
      }
    }
  }
}

// The recursion; with choice, each slot's choice at every time is kept.
static double RunViterbi(const DecoderTables& tables, const SpelledModels& word, const WordStartScores& start, int frames,
                         ChoiceTable* choice) {
  double score[MAX_WORD_MODELS][MAX_STATES];
  double next[MAX_WORD_MODELS][MAX_STATES];
  for (int p = 0; p < word.count; ++p) {
    for (int s = 0; s < word.states[p]; ++s) {
      score[p][s] = PathValue(start[p][s]);
      if (choice != nullptr) choice[0][p][s] = FROM_START;
    }
  }
  CloseNonEmitting(word, score, choice != nullptr ? choice[0] : nullptr);

  for (int t = 1; t <= frames; ++t) {
    const int frame = t - 1;
    for (int p = 0; p < word.count; ++p) {
      const int exit = word.states[p] - 1;
      const double(*trans)[MAX_STATES] = word.trans[p];
      const float* cells = tables.cells[frame][word.index[p]];
      next[p][0] = NO_PATH;
      next[p][exit] = NO_PATH;
      for (int s = 1; s < exit; ++s) {
        // From the entry or an emitting slot at the time before; the lower
        // slot is kept of equal candidates.
        double best = NO_PATH;
        int from = 0;
        for (int r = 0; r < exit; ++r) {
          const double candidate = score[p][r] + trans[r][s];
          if (candidate > best) {
            best = candidate;
            from = r;
          }
        }
        next[p][s] = best + PathValue(cells[s]);
        if (choice != nullptr) choice[t][p][s] = static_cast<uint8_t>(from);
      }
    }
    CloseNonEmitting(word, next, choice != nullptr ? choice[t] : nullptr);
    for (int p = 0; p < word.count; ++p)
      for (int s = 0; s < word.states[p]; ++s) score[p][s] = next[p][s];
  }
  const int last = word.count - 1;
  return score[last][word.states[last] - 1];
}

double DecodeWord(const DecoderTables& tables, std::span<const int> models, const WordStartScores& start, int frames) {
  SpelledModels word;
  if (frames < 1 || frames > MAX_FRAMES || !GatherModels(tables, models, &word)) return NO_PATH;
  return RunViterbi(tables, word, start, frames, nullptr);
}

double AlignWord(const DecoderTables& tables, std::span<const int> models, const WordStartScores& start, int frames,
                 DecoderScratch* scratch, BestPath* path) {
  path->frames = 0;
  SpelledModels word;
  if (frames < 1 || frames > MAX_FRAMES || !GatherModels(tables, models, &word)) return NO_PATH;
  ChoiceTable* choice = scratch->choice;
  const double score = RunViterbi(tables, word, start, frames, choice);
  if (score == NO_PATH) return score;

  // Back from the last model's exit after the last frame to a start score.
  // Only an emitting slot steps back in time, so each frame is met once.
  int t = frames;
  int p = word.count - 1;
  int s = word.states[p] - 1;
  for (;;) {
    const uint8_t c = choice[t][p][s];
    if (c == FROM_START) break;
    if (s == word.states[p] - 1) {
      s = c;
    } else if (s == 0) {
      --p;
      s = word.states[p] - 1;
    } else {
      path->position[t - 1] = static_cast<int8_t>(p);
      path->slot[t - 1] = static_cast<int8_t>(s);
      --t;
      s = c;
    }
  }
  // Every time from frames down to 1 has been passed through an emitting
  // slot, so t is 0 here and every frame has its slot.
  path->frames = frames;
  return score;
}

// The words of one utterance, decided as tasks on the task threads: each
// task reads shared data only and writes its own word's score.
struct UtteranceWords {
  const DecoderTables* tables;
  const WordSpellings* words;
  std::span<const WordStartScores> start;
  int frames;
  double* logScore;
};

static void DecodeWordTask(int w, void* context) {
  const UtteranceWords& u = *static_cast<const UtteranceWords*>(context);
  const int n = u.words->modelCount[static_cast<size_t>(w)];
  if (n < 1 || n > MAX_WORD_MODELS) return;
  u.logScore[w] = DecodeWord(*u.tables, std::span<const int>(u.words->models[static_cast<size_t>(w)], static_cast<size_t>(n)),
                             u.start[static_cast<size_t>(w)], u.frames);
}

void DecideWords(const DecoderTables& tables, const WordSpellings& words, std::span<const WordStartScores> start,
                 int frames, int threads, DecoderScratch* scratch, WordDecision* d) {
  size_t count = std::min({words.modelCount.size(), words.models.size(), words.names.size(), start.size()});
  count = std::min(count, static_cast<size_t>(MAX_WORDS));
  d->frames = frames;
  d->words = static_cast<int>(count);
  for (double& score : d->logScore) score = NO_PATH;
  UtteranceWords utterance = {&tables, &words, start, frames, d->logScore};
  RunTasksOn(threads, static_cast<int>(count), DecodeWordTask, &utterance);

  // Best first; a word joins behind the words of its score already ranked,
  // so equal scores keep word order.
  d->rankedCount = 0;
  for (int w = 0; w < static_cast<int>(count); ++w) {
    const double score = d->logScore[w];
    if (score == NO_PATH) continue;
    int at = d->rankedCount++;
    while (at > 0 && d->logScore[d->ranked[at - 1]] < score) {
      d->ranked[at] = d->ranked[at - 1];
      --at;
    }
    d->ranked[at] = w;
  }
  // One entry per name, the best of each: variants count as one word.
  d->distinctCount = 0;
  for (int i = 0; i < d->rankedCount; ++i) {
    const int w = d->ranked[i];
    bool seen = false;
    for (int j = 0; j < d->distinctCount && !seen; ++j) seen = std::strcmp(words.names[d->distinct[j]], words.names[w]) == 0;
    if (!seen) d->distinct[d->distinctCount++] = w;
  }
  d->word = d->distinctCount > 0 ? d->distinct[0] : -1;
  d->runnerUp = d->distinctCount > 1 ? d->distinct[1] : -1;
  d->score = d->word >= 0 ? ScorePerFrame(*d, d->word) : 0.0;
  d->margin = d->runnerUp >= 0 ? d->score - ScorePerFrame(*d, d->runnerUp) : 0.0;
  d->path.frames = 0;
  if (d->word < 0) return;
  const size_t w = static_cast<size_t>(d->word);
  AlignWord(tables, std::span<const int>(words.models[w], static_cast<size_t>(words.modelCount[w])), start[w], frames, scratch,
            &d->path);
}
