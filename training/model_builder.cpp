#include "training/model_builder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "common/console.h"
#include "common/tasks.h"
#include "drivers/drivers.h"
#include "frontend/frontend.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr double SPLIT_OFFSET = 0.2;  // standard deviations between split means and the old mean

// How the work of one model is cut into tasks. None of these changes a
// result: every sum is still taken by one task in the order of the serial
// code; they only set how much each task does.
constexpr int DIM_BLOCK = 13;  // dimensions of a sum a task takes: the statics, deltas or accelerations
constexpr int DIM_BLOCKS = VEC_SIZE / DIM_BLOCK;
static_assert(DIM_BLOCKS * DIM_BLOCK == VEC_SIZE);
constexpr int COLUMN_GROUP = 8;  // columns of a state's sums (mixtures, or the state's own) a task takes
constexpr size_t CHUNK_FRAMES = 1024;  // frames of sequences (or of a state's frames) a task takes at least

double LogOfProbability(float p) { return p > 0.0f ? std::log(static_cast<double>(p)) : NEG_INF; }

// ln(e^a + e^b), exact when either is -infinity.
double LogAdd(double a, double b) {
  if (a < b) std::swap(a, b);
  if (b == NEG_INF) return a;
  return a + std::log1p(std::exp(b - a));
}

// Consecutive ranges of items, each of at least CHUNK_FRAMES frames (the
// last may have fewer): starts[c] .. starts[c + 1] - 1 is range c.
template <typename Size>
std::vector<size_t> ChunkStarts(size_t count, const Size& framesOf) {
  std::vector<size_t> starts = {0};
  size_t frames = 0;
  for (size_t i = 0; i < count; ++i) {
    frames += framesOf(i);
    if (frames >= CHUNK_FRAMES && i + 1 < count) {
      starts.push_back(i + 1);
      frames = 0;
    }
  }
  starts.push_back(count);
  return starts;
}

// body(first, last) over the chunks of the sequences, on the task threads.
template <typename Body>
void ForEachSequenceChunk(const std::vector<FeatureRows>& sequences, size_t begin, size_t end, const Body& body) {
  const std::vector<size_t> starts =
      ChunkStarts(end - begin, [&](size_t i) { return sequences[begin + i].size(); });
  RunEachTask(static_cast<int>(starts.size()) - 1, [&](int c) {
    body(begin + starts[static_cast<size_t>(c)], begin + starts[static_cast<size_t>(c) + 1]);
  });
}

// ---- Single Gaussians ----

// One Gaussian to estimate: EstimateGaussian of frames into target.
struct GaussianJob {
  const std::vector<const FeatureRow*>* frames;
  GaussianParams* target;
};

// Dimensions k0 .. k1 - 1 of EstimateGaussian (the constant is not set).
void EstimateGaussianDims(const std::vector<const FeatureRow*>& frames, const float varFloor[VEC_SIZE], int k0,
                          int k1, GaussianParams* gaussian) {
  double count = static_cast<double>(frames.size());
  for (int k = k0; k < k1; ++k) {
    double mean = 0.0;
    double var = 0.0;
    if (!frames.empty()) {
      // Two passes: the mean first, then the spread about it, so that a large
      // offset does not cancel the variance away.
      double sum = 0.0;
      for (const FeatureRow* x : frames) sum += (*x)[k];
      mean = sum / count;
      double squares = 0.0;
      for (const FeatureRow* x : frames) {
        double d = (*x)[k] - mean;
        squares += d * d;
      }
      var = squares / count;
    }
    gaussian->mean[k] = static_cast<float>(mean);
    float stored = static_cast<float>(var);
    gaussian->var[k] = stored < varFloor[k] ? varFloor[k] : stored;
  }
}

// Every job's EstimateGaussian, the dimensions of each shared among the task
// threads (each dimension is summed on its own, so this is the serial result).
void EstimateGaussians(const std::vector<GaussianJob>& jobs, const float varFloor[VEC_SIZE]) {
  RunEachTask(static_cast<int>(jobs.size()) * DIM_BLOCKS, [&](int task) {
    const GaussianJob& job = jobs[static_cast<size_t>(task / DIM_BLOCKS)];
    const int k0 = task % DIM_BLOCKS * DIM_BLOCK;
    EstimateGaussianDims(*job.frames, varFloor, k0, k0 + DIM_BLOCK, job.target);
  });
  for (const GaussianJob& job : jobs) job.target->gconst = ComputeGconst(job.target->var);
}

// ---- Viterbi training ----

// Transition probabilities from the state of every frame of every aligned
// sequence: an emitting state that holds n frames in a sequence makes n - 1
// self loops and one step on, so a_ii = (frames - visits) / frames.
void SetTransitionsFromAlignments(const std::vector<std::vector<int>>& alignments, HmmDefinition* hmm) {
  int n = hmm->numStates;
  std::vector<double> frames(static_cast<size_t>(n), 0.0);
  std::vector<double> visits(static_cast<size_t>(n), 0.0);
  for (const auto& states : alignments) {
    for (size_t t = 0; t < states.size(); ++t) {
      frames[states[t]] += 1.0;
      if (t + 1 == states.size() || states[t + 1] != states[t]) visits[states[t]] += 1.0;
    }
  }
  hmm->trans.assign(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(n), 0.0f));
  hmm->trans[0][1] = 1.0f;
  for (int q = 1; q <= n - 2; ++q) {
    double stay = frames[q] > 0.0 ? (frames[q] - visits[q]) / frames[q] : 0.5;
    hmm->trans[q][q] = static_cast<float>(stay);
    hmm->trans[q][q + 1] = static_cast<float>(1.0 - stay);
  }
}

// Frames of each state slot under the given alignments, in sequence and
// frame order (numStates lists).
std::vector<std::vector<const FeatureRow*>> CollectStateFrames(const std::vector<FeatureRows>& sequences,
                                                               const std::vector<std::vector<int>>& alignments,
                                                               int numStates) {
  std::vector<std::vector<const FeatureRow*>> frames(static_cast<size_t>(numStates));
  for (size_t s = 0; s < sequences.size(); ++s)
    for (size_t t = 0; t < alignments[s].size(); ++t) frames[alignments[s][t]].push_back(&sequences[s][t]);
  return frames;
}

// Re-estimates every emitting state from its frames: each frame goes to the
// mixture that scores it best; mixtures left with fewer than minFrames frames
// are dropped. A state with no frames keeps what it had. The scoring and the
// Gaussians are shared among the task threads.
void ReestimateStates(const std::vector<std::vector<const FeatureRow*>>& frames, const float varFloor[VEC_SIZE],
                      int minFrames, HmmDefinition* hmm) {
  const int e = hmm->numStates - 2;
  // Each frame's best mixture (the first of equal scores), by chunks of a
  // state's frames; with one mixture it is that one.
  std::vector<std::vector<int>> best(static_cast<size_t>(e + 1));
  struct Chunk {
    int q;
    size_t first, last;
  };
  std::vector<Chunk> chunks;
  for (int q = 1; q <= e; ++q) {
    best[q].assign(frames[q].size(), 0);
    if (hmm->state[q].numMixes <= 1) continue;
    for (size_t first = 0; first < frames[q].size(); first += CHUNK_FRAMES)
      chunks.push_back({q, first, std::min(first + CHUNK_FRAMES, frames[q].size())});
  }
  RunEachTask(static_cast<int>(chunks.size()), [&](int c) {
    const Chunk& chunk = chunks[static_cast<size_t>(c)];
    const StateDefinition& state = hmm->state[chunk.q];
    for (size_t i = chunk.first; i < chunk.last; ++i) {
      const FeatureRow* x = frames[chunk.q][i];
      int b = 0;
      double bestScore = NEG_INF;
      for (int m = 0; m < state.numMixes; ++m) {
        double score = LogOfProbability(state.weight[m]) + ComputeGaussianLogDensity(state.mix[m], x->data());
        if (score > bestScore) {
          bestScore = score;
          b = m;
        }
      }
      best[chunk.q][i] = b;
    }
  });
  // The groups of every state, and the Gaussians they give.
  std::vector<std::vector<std::vector<const FeatureRow*>>> groups(static_cast<size_t>(e + 1));
  std::vector<GaussianJob> jobs;
  for (int q = 1; q <= e; ++q) {
    if (frames[q].empty()) continue;  // keep what the state had
    StateDefinition& state = hmm->state[q];
    groups[q].resize(static_cast<size_t>(state.numMixes));
    for (size_t i = 0; i < frames[q].size(); ++i) groups[q][best[q][i]].push_back(frames[q][i]);
    size_t kept = 0;
    for (const auto& g : groups[q])
      if (static_cast<int>(g.size()) >= minFrames) kept += g.size();
    if (kept == 0) {
      // Too few frames for any mixture on its own: one Gaussian over them all.
      state.numMixes = 1;
      state.weight[0] = 1.0f;
      jobs.push_back({&frames[q], &state.mix[0]});
      continue;
    }
    int out = 0;
    for (const auto& g : groups[q]) {
      if (static_cast<int>(g.size()) < minFrames) continue;
      jobs.push_back({&g, &state.mix[out]});
      state.weight[out] = static_cast<float>(static_cast<double>(g.size()) / static_cast<double>(kept));
      ++out;
    }
    state.numMixes = out;
  }
  // The scores above read the old mixtures; every one of them is read before
  // any is written here.
  EstimateGaussians(jobs, varFloor);
}

namespace {

// ln of the mixture density of x, summed in the log domain, with the
// mixtures' terms (log weight + log density) in terms (room for the state's
// mixtures).
double StateLogDensity(const StateDefinition& state, const float* x, double* terms) {
  double top = NEG_INF;
  for (int m = 0; m < state.numMixes; ++m) {
    terms[m] = LogOfProbability(state.weight[m]) + ComputeGaussianLogDensity(state.mix[m], x);
    top = std::max(top, terms[m]);
  }
  if (top == NEG_INF) return NEG_INF;
  double sum = 0.0;
  for (int m = 0; m < state.numMixes; ++m) sum += std::exp(terms[m] - top);
  return top + std::log(sum);
}

}  // namespace

// ---- Baum-Welch ----

// The transitions between emitting states that have a probability above 0:
// the only ones an expected transition can be added for.
struct Transitions {
  int n = 0;
  std::vector<double> logA;                 // [i * n + j]
  std::vector<std::pair<int, int>> pairs;   // (i, j), 1 <= i, j <= n - 2, in the order i, then j
};

Transitions TransitionsOf(const HmmDefinition& hmm) {
  Transitions t;
  t.n = hmm.numStates;
  t.logA.resize(static_cast<size_t>(t.n) * t.n);
  for (int i = 0; i < t.n; ++i)
    for (int j = 0; j < t.n; ++j) t.logA[static_cast<size_t>(i) * t.n + j] = LogOfProbability(hmm.trans[i][j]);
  for (int i = 1; i <= t.n - 2; ++i)
    for (int j = 1; j <= t.n - 2; ++j)
      if (t.logA[static_cast<size_t>(i) * t.n + j] != NEG_INF) t.pairs.push_back({i, j});
  return t;
}

int MixStrideOf(const HmmDefinition& hmm) {
  int stride = 1;
  for (int q = 1; q <= hmm.numStates - 2; ++q) stride = std::max(stride, hmm.state[q].numMixes);
  return stride;
}

// One sequence's posteriors under the model, as the sums take them. Where
// the serial accumulation leaves a term out (a state whose posterior's log
// is -infinity, a mixture whose posterior is 0, a transition whose log is
// -infinity) the term here is 0, which adds nothing: no sum is ever -0 (its
// terms start from +0, and x + -x is +0), so adding +0 or -0 to it leaves it
// as it was, bit for bit.
struct SequencePosteriors {
  bool path = false;  // a path through the model: the rest is set only then
  double total = 0.0;
  int frames = 0;
  // State by state, so that a task of one state's sums reads that state's
  // alone: cell (j - 1) * frames + t.
  std::vector<double> gamma;  // [cell]: state posteriors
  std::vector<double> mix;    // [cell * stride + m]: mixture posteriors
  std::vector<double> xi;     // [t * pairs + p]: expected transition p from frame t to t + 1
  // The work of the forward-backward, kept for the next sequence.
  std::vector<double> output, alpha, beta;
};

// The forward-backward of AccumulateSequence over one sequence.
void ComputePosteriors(const HmmDefinition& hmm, const Transitions& tr, int stride, const FeatureRows& sequence,
                       SequencePosteriors* p) {
  const int n = hmm.numStates;
  const int e = n - 2;  // emitting states, slots 1..e; slot n - 1 is the exit
  const int frames = static_cast<int>(sequence.size());
  p->path = false;
  p->frames = frames;
  if (e < 1 || frames < 1) return;
  auto logA = [&](int i, int j) { return tr.logA[static_cast<size_t>(i) * n + j]; };
  // Per frame and emitting state j (index j - 1): each mixture's log term
  // (log weight + log density) and their log sum, the state's output density.
  const size_t cells = static_cast<size_t>(frames) * e;
  auto post = [frames](int t, int j) { return static_cast<size_t>(j - 1) * frames + t; };
  p->mix.resize(cells * stride);
  p->output.resize(cells);
  for (int t = 0; t < frames; ++t) {
    for (int j = 1; j <= e; ++j) {
      p->output[static_cast<size_t>(t) * e + (j - 1)] =
          StateLogDensity(hmm.state[j], sequence[t].data(), &p->mix[post(t, j) * stride]);
    }
  }
  const std::vector<double>& output = p->output;
  auto at = [e](int t, int j) { return static_cast<size_t>(t) * e + (j - 1); };
  auto b = [&](int t, int j) { return output[at(t, j)]; };
  // alpha[t][j]: log probability of frames 0..t with frame t in slot j;
  // beta[t][i]: log probability of frames t + 1 .. the last and the exit,
  // given frame t in slot i. Both indexed [t * e + (slot - 1)].
  std::vector<double>& alpha = p->alpha;
  std::vector<double>& beta = p->beta;
  alpha.resize(cells);
  beta.resize(cells);
  for (int j = 1; j <= e; ++j) alpha[at(0, j)] = logA(0, j) + b(0, j);
  for (int t = 1; t < frames; ++t) {
    for (int j = 1; j <= e; ++j) {
      double into = NEG_INF;
      for (int i = 1; i <= e; ++i) into = LogAdd(into, alpha[at(t - 1, i)] + logA(i, j));
      alpha[at(t, j)] = into + b(t, j);
    }
  }
  double total = NEG_INF;
  for (int i = 1; i <= e; ++i) total = LogAdd(total, alpha[at(frames - 1, i)] + logA(i, n - 1));
  if (total == NEG_INF || std::isnan(total)) return;
  for (int i = 1; i <= e; ++i) beta[at(frames - 1, i)] = logA(i, n - 1);
  for (int t = frames - 2; t >= 0; --t) {
    for (int i = 1; i <= e; ++i) {
      double onward = NEG_INF;
      for (int j = 1; j <= e; ++j) onward = LogAdd(onward, logA(i, j) + b(t + 1, j) + beta[at(t + 1, j)]);
      beta[at(t, i)] = onward;
    }
  }
  p->path = true;
  p->total = total;
  p->gamma.resize(cells);
  const size_t pairs = tr.pairs.size();
  p->xi.resize(static_cast<size_t>(frames - 1) * pairs);
  for (int t = 0; t < frames; ++t) {
    for (int j = 1; j <= e; ++j) {
      const StateDefinition& state = hmm.state[j];
      double* terms = &p->mix[post(t, j) * stride];
      const double logGamma = alpha[at(t, j)] + beta[at(t, j)] - total;
      if (logGamma == NEG_INF) {
        p->gamma[post(t, j)] = 0.0;
        for (int m = 0; m < state.numMixes; ++m) terms[m] = 0.0;
        continue;
      }
      const double gamma = std::exp(logGamma);
      p->gamma[post(t, j)] = gamma;
      // The mixture's share of the state's posterior: its term over the
      // state's output density (the term is overwritten by its posterior).
      for (int m = 0; m < state.numMixes; ++m) terms[m] = gamma * std::exp(terms[m] - b(t, j));
    }
    if (t + 1 < frames) {
      double* xi = &p->xi[static_cast<size_t>(t) * pairs];
      for (size_t k = 0; k < pairs; ++k) {
        const auto [i, j] = tr.pairs[k];
        const double logXi = alpha[at(t, i)] + logA(i, j) + b(t + 1, j) + beta[at(t + 1, j)] - total;
        xi[k] = logXi != NEG_INF ? std::exp(logXi) : 0.0;
      }
    }
  }
}

// Columns of state q's sums in dimensions k0 .. k0 + DIM_BLOCK - 1 over
// sequences first .. last - 1, in order. Column c < the state's mixtures is
// mixture c's (its posteriors weigh each frame about its mean), column
// mixtures the state's own (its posterior weighs each frame about the first
// mixture's mean); a task takes columns c0 .. c1 - 1, at most COLUMN_GROUP.
// With k0 0, the columns' occupancies too. They are taken in a copy of their
// own (no other task's sums share its cache lines) and put back at the end.
void AddStateSums(const HmmDefinition& hmm, int stride, const std::vector<FeatureRows>& sequences,
                  const SequencePosteriors* posteriors, size_t first, size_t last, int q, int k0, int c0, int c1,
                  HmmAccumulators* acc) {
  const StateDefinition& state = hmm.state[q];
  const int mixes = state.numMixes;
  const int width = c1 - c0;
  const bool counts = k0 == 0;
  double sums[COLUMN_GROUP][DIM_BLOCK], squares[COLUMN_GROUP][DIM_BLOCK], count[COLUMN_GROUP];
  float means[COLUMN_GROUP][DIM_BLOCK];
  // Where column c's sums and count are in acc.
  auto sumAt = [&](int c) {
    return c < mixes ? (static_cast<size_t>(q) * acc->mixStride + c) * VEC_SIZE + k0
                     : static_cast<size_t>(q) * VEC_SIZE + k0;
  };
  auto countOf = [&](int c) -> double& {
    return c < mixes ? acc->mixOccupancy[static_cast<size_t>(q) * acc->mixStride + c] : acc->occupancy[q];
  };
  for (int i = 0; i < width; ++i) {
    const int c = c0 + i;
    const double* sum = c < mixes ? &acc->sum[sumAt(c)] : &acc->stateSum[sumAt(c)];
    const double* square = c < mixes ? &acc->squares[sumAt(c)] : &acc->stateSquares[sumAt(c)];
    const float* mean = state.mix[c < mixes ? c : 0].mean + k0;
    for (int k = 0; k < DIM_BLOCK; ++k) {
      sums[i][k] = sum[k];
      squares[i][k] = square[k];
      means[i][k] = mean[k];
    }
    count[i] = counts ? countOf(c) : 0.0;
  }
  for (size_t s = first; s < last; ++s) {
    const SequencePosteriors& p = posteriors[s - first];
    if (!p.path) continue;
    const FeatureRows& rows = sequences[s];
    const size_t base = static_cast<size_t>(q - 1) * p.frames;  // the state's cell of frame 0
    for (int t = 0; t < p.frames; ++t) {
      const size_t cell = base + t;
      const double* g = &p.mix[cell * stride];
      const float* x = rows[t].data() + k0;
      for (int i = 0; i < width; ++i) {
        const int c = c0 + i;
        // A mixture's posterior of 0 adds nothing (the serial code passes it
        // over); the state's is added as it is.
        const double w = c < mixes ? g[c] : p.gamma[cell];
        if (c < mixes && w == 0.0) continue;
        if (counts) count[i] += w;
        const float* mean = means[i];
        double* sum = sums[i];
        double* square = squares[i];
        for (int k = 0; k < DIM_BLOCK; ++k) {
          const double d = static_cast<double>(x[k]) - mean[k];
          sum[k] += w * d;
          square[k] += w * d * d;
        }
      }
    }
  }
  for (int i = 0; i < width; ++i) {
    const int c = c0 + i;
    double* sum = c < mixes ? &acc->sum[sumAt(c)] : &acc->stateSum[sumAt(c)];
    double* square = c < mixes ? &acc->squares[sumAt(c)] : &acc->stateSquares[sumAt(c)];
    for (int k = 0; k < DIM_BLOCK; ++k) {
      sum[k] = sums[i][k];
      square[k] = squares[i][k];
    }
    if (counts) countOf(c) = count[i];
  }
}

// The transitions and the counts of the sequences first .. last - 1, in order.
void AddTransitions(const HmmDefinition& hmm, const Transitions& tr, const SequencePosteriors* posteriors,
                    size_t first, size_t last, HmmAccumulators* acc) {
  const int n = hmm.numStates;
  const int e = n - 2;
  for (size_t s = first; s < last; ++s) {
    const SequencePosteriors& p = posteriors[s - first];
    if (!p.path) continue;
    for (int j = 1; j <= e; ++j) {
      const size_t first = static_cast<size_t>(j - 1) * p.frames;  // the state's cell of frame 0
      acc->trans[static_cast<size_t>(j)] += p.gamma[first];
      acc->trans[static_cast<size_t>(j) * n + (n - 1)] += p.gamma[first + p.frames - 1];
    }
    const size_t pairs = tr.pairs.size();
    for (int t = 0; t + 1 < p.frames; ++t)
      for (size_t k = 0; k < pairs; ++k)
        acc->trans[static_cast<size_t>(tr.pairs[k].first) * n + tr.pairs[k].second] +=
            p.xi[static_cast<size_t>(t) * pairs + k];
    acc->sequences += 1.0;
    acc->logLikelihood += p.total;
    acc->frames += p.frames;
  }
}

// Every sum of acc over sequences first .. last - 1: a task per state,
// block of dimensions and group of columns, and one for the transitions.
void AddPosteriors(const HmmDefinition& hmm, const Transitions& tr, int stride,
                   const std::vector<FeatureRows>& sequences, const SequencePosteriors* posteriors, size_t first,
                   size_t last, bool shared, HmmAccumulators* acc) {
  struct Columns {
    int q, k0, c0, c1;
  };
  std::vector<Columns> tasks;
  for (int q = 1; q <= hmm.numStates - 2; ++q)
    for (int k0 = 0; k0 < VEC_SIZE; k0 += DIM_BLOCK)
      for (int c0 = 0; c0 <= hmm.state[q].numMixes; c0 += COLUMN_GROUP)
        tasks.push_back({q, k0, c0, std::min(c0 + COLUMN_GROUP, hmm.state[q].numMixes + 1)});
  auto task = [&](int i) {
    if (i == static_cast<int>(tasks.size())) {
      AddTransitions(hmm, tr, posteriors, first, last, acc);
      return;
    }
    const Columns& c = tasks[static_cast<size_t>(i)];
    AddStateSums(hmm, stride, sequences, posteriors, first, last, c.q, c.k0, c.c0, c.c1, acc);
  };
  const int count = static_cast<int>(tasks.size()) + 1;
  if (shared) {
    RunEachTask(count, task);
  } else {
    for (int i = 0; i < count; ++i) task(i);
  }
}

}  // namespace

int ComputeFeatureRows(const std::vector<int16_t>& samples, FeatureBuffers* buffers, FeatureRows* rows) {
  const int frames = ExtractFeaturesInto(samples.data(), samples.size(), *buffers, 1);
  rows->clear();
  const float(*features)[VEC_SIZE] = buffers->Features();
  for (int t = 0; t < frames; ++t) {
    FeatureRow row;
    std::copy(features[t], features[t] + VEC_SIZE, row.begin());
    rows->push_back(row);
  }
  return frames;
}

void FindSpeechFrames(const FeatureRows& rows, int* first, int* last) {
  *first = 0;
  *last = -1;
  if (rows.empty()) return;
  std::vector<float> level;
  for (const FeatureRow& row : rows) level.push_back(row[C0_POSITION]);
  std::vector<float> sorted = level;
  std::sort(sorted.begin(), sorted.end());
  double quiet = sorted[sorted.size() / 10];  // the 10th percentile: the noise varFloor
  double peak = sorted.back();
  double threshold = quiet + 0.25 * (peak - quiet);
  if (peak <= quiet) return;
  int n = static_cast<int>(rows.size());
  int lo = 0;
  while (lo < n && level[lo] <= threshold) ++lo;
  int hi = n - 1;
  while (hi >= 0 && level[hi] <= threshold) --hi;
  *first = lo;
  *last = hi;
}

void ComputeVarianceFloor(const std::vector<const FeatureRow*>& frames, double scale,
                          float varFloor[VEC_SIZE]) {
  float none[VEC_SIZE] = {};
  GaussianParams global;
  EstimateGaussians({{&frames, &global}}, none);
  for (int k = 0; k < VEC_SIZE; ++k)
    varFloor[k] = std::max(static_cast<float>(scale * global.var[k]), MIN_VARIANCE);
}

void EstimateGaussian(const std::vector<const FeatureRow*>& frames, const float varFloor[VEC_SIZE],
                      GaussianParams* gaussian) {
  EstimateGaussianDims(frames, varFloor, 0, VEC_SIZE, gaussian);
  gaussian->gconst = ComputeGconst(gaussian->var);
}

double ComputeGaussianLogDensity(const GaussianParams& gaussian, const float* x) {
  double distance = 0.0;
  for (int k = 0; k < VEC_SIZE; ++k) {
    double d = static_cast<double>(x[k]) - gaussian.mean[k];
    distance += d * d / gaussian.var[k];
  }
  return -0.5 * (gaussian.gconst + distance);
}


double AlignSequence(const HmmDefinition& hmm, const FeatureRows& sequence, std::vector<int>* states) {
  states->clear();
  int e = hmm.numStates - 2;  // emitting states, slots 1..e
  int frames = static_cast<int>(sequence.size());
  if (e < 1 || frames < e) return NEG_INF;
  std::vector<double> logStay(static_cast<size_t>(e)), logOn(static_cast<size_t>(e));
  for (int j = 0; j < e; ++j) {
    logStay[j] = LogOfProbability(hmm.trans[j + 1][j + 1]);
    logOn[j] = LogOfProbability(hmm.trans[j][j + 1]);
  }
  std::vector<double> terms(static_cast<size_t>(MixStrideOf(hmm)));
  // score[t * e + j]: best log likelihood of frames 0..t ending in slot j + 1;
  // from[t * e + j]: 1 if that path came from slot j (a step on), 0 if it stayed.
  std::vector<double> score(static_cast<size_t>(frames) * e);
  std::vector<unsigned char> from(static_cast<size_t>(frames) * e);
  for (int t = 0; t < frames; ++t) {
    const size_t row = static_cast<size_t>(t) * e;
    for (int j = 0; j < e; ++j) {
      double best;
      unsigned char step = 0;
      if (t == 0) {
        best = j == 0 ? LogOfProbability(hmm.trans[0][1]) : NEG_INF;
      } else {
        best = score[row - e + j] + logStay[j];
        if (j > 0) {
          double on = score[row - e + j - 1] + logOn[j];
          if (on > best) {
            best = on;
            step = 1;
          }
        }
      }
      if (best != NEG_INF) best += StateLogDensity(hmm.state[j + 1], sequence[t].data(), terms.data());
      score[row + j] = best;
      from[row + j] = step;
    }
  }
  double total = score[static_cast<size_t>(frames - 1) * e + (e - 1)] + LogOfProbability(hmm.trans[e][e + 1]);
  if (total == NEG_INF) return NEG_INF;
  states->resize(frames);
  int j = e - 1;
  for (int t = frames - 1; t >= 0; --t) {
    (*states)[t] = j + 1;
    if (t > 0 && from[static_cast<size_t>(t) * e + j]) --j;
  }
  return total;
}

void InitialiseHmm(const char* name, const std::vector<FeatureRows>& sequences, int numStates,
                   const float varFloor[VEC_SIZE], HmmDefinition* hmm) {
  *hmm = EmptyDefinition(name, numStates);
  hmm->numStates = numStates;
  int e = numStates - 2;
  // Uniform segmentation: frame t of T goes to emitting state 1 + t * e / T.
  std::vector<std::vector<int>> alignments;
  for (const FeatureRows& seq : sequences) {
    int frames = static_cast<int>(seq.size());
    std::vector<int> states;
    if (frames >= e)
      for (int t = 0; t < frames; ++t)
        states.push_back(1 + static_cast<int>(static_cast<long long>(t) * e / frames));
    alignments.push_back(states);
  }
  const std::vector<std::vector<const FeatureRow*>> frames = CollectStateFrames(sequences, alignments, numStates);
  std::vector<GaussianJob> jobs;
  for (int q = 1; q <= e; ++q) {
    ReserveMixture(&hmm->state[q], 0);
    hmm->state[q].numMixes = 1;
    hmm->state[q].weight[0] = 1.0f;
    jobs.push_back({&frames[q], &hmm->state[q].mix[0]});
  }
  EstimateGaussians(jobs, varFloor);
  SetTransitionsFromAlignments(alignments, hmm);
}

double ReestimateHmm(const std::vector<FeatureRows>& sequences, const float varFloor[VEC_SIZE],
                     int minFramesPerMix, HmmDefinition* hmm, long* framesAligned, std::string* log) {
  std::vector<std::vector<int>> alignments(sequences.size());
  std::vector<double> scores(sequences.size());
  ForEachSequenceChunk(sequences, 0, sequences.size(), [&](size_t first, size_t last) {
    for (size_t s = first; s < last; ++s) scores[s] = AlignSequence(*hmm, sequences[s], &alignments[s]);
  });
  double total = 0.0;
  *framesAligned = 0;
  for (size_t s = 0; s < sequences.size(); ++s) {
    if (alignments[s].empty()) continue;
    total += scores[s];
    *framesAligned += static_cast<long>(alignments[s].size());
  }
  const std::vector<std::vector<const FeatureRow*>> frames = CollectStateFrames(sequences, alignments, hmm->numStates);
  std::vector<int> before(static_cast<size_t>(hmm->numStates));
  for (int q = 1; q <= hmm->numStates - 2; ++q) before[q] = hmm->state[q].numMixes;
  ReestimateStates(frames, varFloor, minFramesPerMix, hmm);
  for (int q = 1; q <= hmm->numStates - 2; ++q)
    if (log != nullptr && hmm->state[q].numMixes < before[q])
      AppendLogLine(log, "%s state %d: %d of %d mixtures had fewer than %d frames and were dropped", hmm->name.c_str(), q + 1,
                 before[q] - hmm->state[q].numMixes, before[q], minFramesPerMix);
  SetTransitionsFromAlignments(alignments, hmm);
  return total;
}

void ClearAccumulators(const HmmDefinition& hmm, HmmAccumulators* acc) {
  const size_t n = static_cast<size_t>(std::max(hmm.numStates, 0));
  acc->numStates = hmm.numStates;
  acc->mixStride = MixStrideOf(hmm);
  const size_t mixtures = n * static_cast<size_t>(acc->mixStride);
  acc->occupancy.assign(n, 0.0);
  acc->mixOccupancy.assign(mixtures, 0.0);
  acc->sum.assign(mixtures * VEC_SIZE, 0.0);
  acc->squares.assign(mixtures * VEC_SIZE, 0.0);
  acc->stateSum.assign(n * VEC_SIZE, 0.0);
  acc->stateSquares.assign(n * VEC_SIZE, 0.0);
  acc->trans.assign(n * n, 0.0);
  acc->sequences = 0.0;
  acc->logLikelihood = 0.0;
  acc->frames = 0;
}

double AccumulateSequence(const HmmDefinition& hmm, const FeatureRows& sequence, HmmAccumulators* acc) {
  const Transitions tr = TransitionsOf(hmm);
  const int stride = MixStrideOf(hmm);
  SequencePosteriors p;
  ComputePosteriors(hmm, tr, stride, sequence, &p);
  if (!p.path) return NEG_INF;
  const std::vector<FeatureRows> one = {sequence};
  AddPosteriors(hmm, tr, stride, one, &p, 0, 1, false, acc);
  return p.total;
}

void AccumulateSequences(const HmmDefinition& hmm, const std::vector<FeatureRows>& sequences, HmmAccumulators* acc,
                         size_t heldValues) {
  const Transitions tr = TransitionsOf(hmm);
  const int stride = MixStrideOf(hmm);
  const size_t e = static_cast<size_t>(std::max(hmm.numStates - 2, 0));
  // Blocks of sequences whose posteriors fit the budget (at least one
  // sequence each): the sums go on from block to block in sequence order.
  const size_t perFrame = e * (static_cast<size_t>(stride) + 4) + tr.pairs.size();
  std::vector<SequencePosteriors> posteriors;
  for (size_t begin = 0; begin < sequences.size();) {
    size_t end = begin, held = 0;
    while (end < sequences.size() && (end == begin || held + sequences[end].size() * perFrame <= heldValues))
      held += sequences[end++].size() * perFrame;
    if (posteriors.size() < end - begin) posteriors.resize(end - begin);
    ForEachSequenceChunk(sequences, begin, end, [&](size_t first, size_t last) {
      for (size_t s = first; s < last; ++s) ComputePosteriors(hmm, tr, stride, sequences[s], &posteriors[s - begin]);
    });
    size_t frames = 0;
    for (size_t s = begin; s < end; ++s) frames += sequences[s].size();
    AddPosteriors(hmm, tr, stride, sequences, posteriors.data(), begin, end, frames >= CHUNK_FRAMES, acc);
    begin = end;
  }
}

namespace {

// The Gaussian of count posteriors whose sums about center are sum and
// squares: mean center + sum / count, variance squares / count less the
// square of the shift, raised to the floor.
void GaussianFromSums(double count, const float center[VEC_SIZE], const double sum[VEC_SIZE],
                      const double squares[VEC_SIZE], const float varFloor[VEC_SIZE], GaussianParams* gaussian) {
  for (int k = 0; k < VEC_SIZE; ++k) {
    const double shift = sum[k] / count;
    const double var = std::max(squares[k] / count - shift * shift, 0.0);
    gaussian->mean[k] = static_cast<float>(static_cast<double>(center[k]) + shift);
    const float stored = static_cast<float>(var);
    gaussian->var[k] = stored < varFloor[k] ? varFloor[k] : stored;
  }
  gaussian->gconst = ComputeGconst(gaussian->var);
}

// The mixture with the largest share (the first of equal ones).
int HeaviestMixture(const double* share, int count) {
  int heaviest = 0;
  for (int m = 1; m < count; ++m)
    if (share[m] > share[heaviest]) heaviest = m;
  return heaviest;
}

}  // namespace

int UpdateHmm(const HmmAccumulators& acc, const float varFloor[VEC_SIZE], double minOccupancy, HmmDefinition* hmm,
              std::string* log) {
  const int n = hmm->numStates;
  int thinMixtures = 0;
  for (int q = 1; q <= n - 2; ++q) {
    StateDefinition& state = hmm->state[q];
    const double occupancy = acc.occupancy[q];
    if (!(occupancy > 0.0)) {
      if (log != nullptr) AppendLogLine(log, "%s state %d: no data in this pass, kept as it was", hmm->name.c_str(), q + 1);
      continue;
    }
    const int before = state.numMixes;
    StateDefinition next = state;
    std::vector<double> share(static_cast<size_t>(std::max(before, 1)));  // each new mixture's occupancy
    int kept = 0;
    double keptOccupancy = 0.0;
    for (int m = 0; m < before; ++m) {
      const double count = acc.MixOccupancy(q, m);
      if (count < minOccupancy || !(count > 0.0)) continue;
      GaussianFromSums(count, state.mix[m].mean, acc.Sum(q, m), acc.Squares(q, m), varFloor, &next.mix[kept]);
      share[kept] = count;
      keptOccupancy += count;
      ++kept;
    }
    // A single Gaussian with little data is simply re-estimated from it.
    if (before > 1) thinMixtures += before - kept;
    if (kept == 0) {
      // Too little data for any mixture on its own: one Gaussian over it all.
      next.numMixes = 1;
      next.weight[0] = 1.0f;
      GaussianFromSums(occupancy, state.mix[0].mean, &acc.stateSum[static_cast<size_t>(q) * VEC_SIZE],
                       &acc.stateSquares[static_cast<size_t>(q) * VEC_SIZE], varFloor, &next.mix[0]);
      state = next;
      if (log != nullptr && before > 1)
        AppendLogLine(log, "%s state %d: every one of its %d mixtures had less than %d frames of data: one Gaussian over "
                   "its %.1f frames", hmm->name.c_str(), q + 1, before, static_cast<int>(minOccupancy), occupancy);
      continue;
    }
    next.numMixes = kept;
    for (int m = 0; m < kept; ++m) next.weight[m] = static_cast<float>(share[m] / keptOccupancy);
    // Each thin mixture is replaced by a split of the heaviest, while the
    // heaviest has enough data for two.
    int splits = 0;
    while (next.numMixes < before) {
      const int heaviest = HeaviestMixture(share.data(), next.numMixes);
      if (share[heaviest] < 2.0 * minOccupancy) break;
      share[heaviest] *= 0.5;
      share[next.numMixes] = share[heaviest];
      SplitMixture(heaviest, &next);
      ++splits;
    }
    state = next;
    if (log != nullptr && kept < before) {
      const int thin = before - kept;
      if (splits == thin)
        AppendLogLine(log, "%s state %d: %d of %d mixtures had less than %d frames of data; replaced by splitting the "
                   "heaviest", hmm->name.c_str(), q + 1, thin, before, static_cast<int>(minOccupancy));
      else
        AppendLogLine(log, "%s state %d: %d of %d mixtures had less than %d frames of data; %d replaced by splitting "
                   "the heaviest, %d dropped (no mixture has the %d frames a split needs): %d mixtures", hmm->name.c_str(),
                   q + 1, thin, before, static_cast<int>(minOccupancy), splits, thin - splits,
                   2 * static_cast<int>(minOccupancy), state.numMixes);
    }
  }
  // Transitions: the expected transitions out of a state over its occupancy;
  // the entries over the sequences. A row with no data keeps its values.
  if (acc.sequences > 0.0)
    for (int j = 0; j < n; ++j) hmm->trans[0][j] = static_cast<float>(acc.Trans(0, j) / acc.sequences);
  for (int i = 1; i <= n - 2; ++i) {
    if (!(acc.occupancy[i] > 0.0)) continue;
    for (int j = 0; j < n; ++j) hmm->trans[i][j] = static_cast<float>(acc.Trans(i, j) / acc.occupancy[i]);
  }
  return thinMixtures;
}

double ReestimateHmmBaumWelch(const std::vector<FeatureRows>& sequences, const float varFloor[VEC_SIZE],
                              int minFramesPerMix, HmmDefinition* hmm, long* frames, std::string* log, bool* replaced) {
  HmmAccumulators acc;
  ClearAccumulators(*hmm, &acc);
  AccumulateSequences(*hmm, sequences, &acc);
  *frames = acc.frames;
  const int thin = UpdateHmm(acc, varFloor, static_cast<double>(minFramesPerMix), hmm, log);
  if (replaced != nullptr) *replaced = thin > 0;
  return acc.logLikelihood;
}

void SplitMixture(int m, StateDefinition* state) {
  ReserveMixture(state, state->numMixes);
  GaussianParams& old = state->mix[m];
  GaussianParams& added = state->mix[state->numMixes];
  added = old;
  for (int k = 0; k < VEC_SIZE; ++k) {
    double offset = SPLIT_OFFSET * std::sqrt(static_cast<double>(old.var[k]));
    added.mean[k] = static_cast<float>(old.mean[k] - offset);
    old.mean[k] = static_cast<float>(old.mean[k] + offset);
  }
  float half = state->weight[m] * 0.5f;
  state->weight[m] = half;
  state->weight[state->numMixes] = half;
  ++state->numMixes;
}

void SplitMixtures(int target, HmmDefinition* hmm) {
  for (int q = 1; q <= hmm->numStates - 2; ++q) {
    StateDefinition& state = hmm->state[q];
    while (state.numMixes < target) {
      int heaviest = 0;
      for (int m = 1; m < state.numMixes; ++m)
        if (state.weight[m] > state.weight[heaviest]) heaviest = m;
      SplitMixture(heaviest, &state);
    }
  }
}

void TrainHmm(const char* name, const std::vector<FeatureRows>& sequences,
              const BuildOptions& options, const float varFloor[VEC_SIZE], HmmDefinition* hmm, std::string* log) {
  InitialiseHmm(name, sequences, options.numStates, varFloor, hmm);
  int mixes = 1;
  int maxMixes = std::max(options.maxMixes, 1);
  long frames = 0;
  if (!options.viterbi) {
    // The Viterbi start: single Gaussians from hard alignments.
    for (int pass = 0; pass < options.passes; ++pass)
      ReestimateHmm(sequences, varFloor, options.minFramesPerMix, hmm, &frames, log);
  }
  while (true) {
    if (options.viterbi) {
      for (int pass = 0; pass < options.passes; ++pass)
        ReestimateHmm(sequences, varFloor, options.minFramesPerMix, hmm, &frames, log);
    } else {
      bool replaced = false;
      for (int pass = 0; pass < options.passes; ++pass)
        ReestimateHmmBaumWelch(sequences, varFloor, options.minFramesPerMix, hmm, &frames, log, &replaced);
      for (int extra = 0; replaced && extra < options.passes; ++extra)
        ReestimateHmmBaumWelch(sequences, varFloor, options.minFramesPerMix, hmm, &frames, log, &replaced);
    }
    if (mixes >= maxMixes) break;
    mixes = mixes > maxMixes / 2 ? maxMixes : 2 * mixes;
    SplitMixtures(mixes, hmm);
  }
}
