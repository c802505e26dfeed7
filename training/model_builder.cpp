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
#include "drivers/drivers.h"
#include "frontend/frontend.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr double SPLIT_OFFSET = 0.2;  // standard deviations between split means and the old mean

double LogOfProbability(float p) { return p > 0.0f ? std::log(static_cast<double>(p)) : NEG_INF; }

// ln(e^a + e^b), exact when either is -infinity.
double LogAdd(double a, double b) {
  if (a < b) std::swap(a, b);
  if (b == NEG_INF) return a;
  return a + std::log1p(std::exp(b - a));
}


// Transition probabilities from the state of every frame of every aligned
// sequence: an emitting state that holds n frames in a sequence makes n - 1
// self loops and one step on, so a_ii = (frames - visits) / frames.
void SetTransitionsFromAlignments(const std::vector<std::vector<int>>& alignments, HmmDefinition* hmm) {
  int n = hmm->numStates;
  double frames[MAX_STATES] = {};
  double visits[MAX_STATES] = {};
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

// Frames of each emitting state under the given alignments.
void CollectStateFrames(const std::vector<FeatureRows>& sequences,
                        const std::vector<std::vector<int>>& alignments,
                        std::vector<const FeatureRow*> frames[MAX_STATES]) {
  for (size_t s = 0; s < sequences.size(); ++s)
    for (size_t t = 0; t < alignments[s].size(); ++t)
      frames[alignments[s][t]].push_back(&sequences[s][t]);
}

// Re-estimates one state from its frames: each frame goes to the mixture that
// scores it best; mixtures left with fewer than minFrames frames are dropped.
void ReestimateState(const std::vector<const FeatureRow*>& frames, const float varFloor[VEC_SIZE],
                     int minFrames, StateDefinition* state) {
  if (frames.empty()) return;  // keep what the state had
  std::vector<std::vector<const FeatureRow*>> groups(state->numMixes);
  for (const FeatureRow* x : frames) {
    int best = 0;
    double bestScore = NEG_INF;
    for (int m = 0; m < state->numMixes; ++m) {
      double score = LogOfProbability(state->weight[m]) +
                     ComputeGaussianLogDensity(state->mix[m], x->data());
      if (score > bestScore) {
        bestScore = score;
        best = m;
      }
    }
    groups[best].push_back(x);
  }
  size_t kept = 0;
  for (const auto& g : groups)
    if (static_cast<int>(g.size()) >= minFrames) kept += g.size();
  if (kept == 0) {
    // Too few frames for any mixture on its own: one Gaussian over them all.
    state->numMixes = 1;
    state->weight[0] = 1.0f;
    EstimateGaussian(frames, varFloor, &state->mix[0]);
    return;
  }
  int out = 0;
  for (const auto& g : groups) {
    if (static_cast<int>(g.size()) < minFrames) continue;
    EstimateGaussian(g, varFloor, &state->mix[out]);
    state->weight[out] = static_cast<float>(static_cast<double>(g.size()) / static_cast<double>(kept));
    ++out;
  }
  state->numMixes = out;
}

}  // namespace

void AppendLogLine(std::string* log, const char* format, ...) {
  char line[1200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *log += line;
  *log += '\n';
}

int ComputeFeatureRows(const std::vector<int16_t>& samples, FeatureRows* rows) {
  EnsureFrontEnd();
  const int count = static_cast<int>(std::min<size_t>(samples.size(), MAX_SAMPLES));
  const int frames = ExtractFeatures(samples.data(), count);
  rows->clear();
  for (int t = 0; t < frames; ++t) {
    FeatureRow row;
    std::copy(FeatureMatrix[t], FeatureMatrix[t] + VEC_SIZE, row.begin());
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
  EstimateGaussian(frames, none, &global);
  for (int k = 0; k < VEC_SIZE; ++k)
    varFloor[k] = std::max(static_cast<float>(scale * global.var[k]), MIN_VARIANCE);
}

void EstimateGaussian(const std::vector<const FeatureRow*>& frames, const float varFloor[VEC_SIZE],
                      GaussianParams* gaussian) {
  double count = static_cast<double>(frames.size());
  for (int k = 0; k < VEC_SIZE; ++k) {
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

double ComputeStateLogDensity(const StateDefinition& state, const float* x) {
  double terms[MAX_MIXES];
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

double AlignSequence(const HmmDefinition& hmm, const FeatureRows& sequence, std::vector<int>* states) {
  states->clear();
  int e = hmm.numStates - 2;  // emitting states, slots 1..e
  int frames = static_cast<int>(sequence.size());
  if (e < 1 || frames < e) return NEG_INF;
  // score[t][j]: best log likelihood of frames 0..t ending in slot j + 1;
  // from[t][j]: 1 if that path came from slot j (a step on), 0 if it stayed.
  std::vector<std::array<double, MAX_STATES>> score(frames);
  std::vector<std::array<unsigned char, MAX_STATES>> from(frames);
  for (int t = 0; t < frames; ++t) {
    for (int j = 0; j < e; ++j) {
      double best;
      unsigned char step = 0;
      if (t == 0) {
        best = j == 0 ? LogOfProbability(hmm.trans[0][1]) : NEG_INF;
      } else {
        best = score[t - 1][j] + LogOfProbability(hmm.trans[j + 1][j + 1]);
        if (j > 0) {
          double on = score[t - 1][j - 1] + LogOfProbability(hmm.trans[j][j + 1]);
          if (on > best) {
            best = on;
            step = 1;
          }
        }
      }
      if (best != NEG_INF) best += ComputeStateLogDensity(hmm.state[j + 1], sequence[t].data());
      score[t][j] = best;
      from[t][j] = step;
    }
  }
  double total = score[frames - 1][e - 1] + LogOfProbability(hmm.trans[e][e + 1]);
  if (total == NEG_INF) return NEG_INF;
  states->resize(frames);
  int j = e - 1;
  for (int t = frames - 1; t >= 0; --t) {
    (*states)[t] = j + 1;
    if (t > 0 && from[t][j]) --j;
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
      for (int t = 0; t < frames; ++t) states.push_back(1 + t * e / frames);
    alignments.push_back(states);
  }
  std::vector<const FeatureRow*> frames[MAX_STATES];
  CollectStateFrames(sequences, alignments, frames);
  for (int q = 1; q <= e; ++q) {
    ReserveMixture(&hmm->state[q], 0);
    hmm->state[q].numMixes = 1;
    hmm->state[q].weight[0] = 1.0f;
    EstimateGaussian(frames[q], varFloor, &hmm->state[q].mix[0]);
  }
  SetTransitionsFromAlignments(alignments, hmm);
}

double ReestimateHmm(const std::vector<FeatureRows>& sequences, const float varFloor[VEC_SIZE],
                     int minFramesPerMix, HmmDefinition* hmm, long* framesAligned, std::string* log) {
  std::vector<std::vector<int>> alignments;
  double total = 0.0;
  *framesAligned = 0;
  for (const FeatureRows& seq : sequences) {
    std::vector<int> states;
    double score = AlignSequence(*hmm, seq, &states);
    if (!states.empty()) {
      total += score;
      *framesAligned += static_cast<long>(states.size());
    }
    alignments.push_back(states);
  }
  std::vector<const FeatureRow*> frames[MAX_STATES];
  CollectStateFrames(sequences, alignments, frames);
  for (int q = 1; q <= hmm->numStates - 2; ++q) {
    const int before = hmm->state[q].numMixes;
    ReestimateState(frames[q], varFloor, minFramesPerMix, &hmm->state[q]);
    if (log != nullptr && hmm->state[q].numMixes < before)
      AppendLogLine(log, "%s state %d: %d of %d mixtures had fewer than %d frames and were dropped", hmm->name.c_str(), q + 1,
                 before - hmm->state[q].numMixes, before, minFramesPerMix);
  }
  SetTransitionsFromAlignments(alignments, hmm);
  return total;
}

void ClearAccumulators(HmmAccumulators* acc) { std::memset(acc, 0, sizeof *acc); }

double AccumulateSequence(const HmmDefinition& hmm, const FeatureRows& sequence, HmmAccumulators* acc) {
  const int n = hmm.numStates;
  const int e = n - 2;  // emitting states, slots 1..e; slot n - 1 is the exit
  const int frames = static_cast<int>(sequence.size());
  if (e < 1 || frames < 1) return NEG_INF;
  double logA[MAX_STATES][MAX_STATES];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) logA[i][j] = LogOfProbability(hmm.trans[i][j]);
  // Per frame and emitting state j (index j - 1): each mixture's log term
  // (log weight + log density) and their log sum, the state's output density.
  const int mixStride = MAX_MIXES;
  std::vector<double> mixTerm(static_cast<size_t>(frames) * e * mixStride);
  std::vector<double> output(static_cast<size_t>(frames) * e);
  for (int t = 0; t < frames; ++t) {
    for (int j = 1; j <= e; ++j) {
      const StateDefinition& state = hmm.state[j];
      double* terms = &mixTerm[(static_cast<size_t>(t) * e + (j - 1)) * mixStride];
      double top = NEG_INF;
      for (int m = 0; m < state.numMixes; ++m) {
        terms[m] = LogOfProbability(state.weight[m]) + ComputeGaussianLogDensity(state.mix[m], sequence[t].data());
        top = std::max(top, terms[m]);
      }
      double sum = 0.0;
      if (top != NEG_INF)
        for (int m = 0; m < state.numMixes; ++m) sum += std::exp(terms[m] - top);
      output[static_cast<size_t>(t) * e + (j - 1)] = top == NEG_INF ? NEG_INF : top + std::log(sum);
    }
  }
  auto b = [&](int t, int j) { return output[static_cast<size_t>(t) * e + (j - 1)]; };
  // alpha[t][j]: log probability of frames 0..t with frame t in slot j;
  // beta[t][i]: log probability of frames t + 1 .. the last and the exit,
  // given frame t in slot i. Both indexed [t * e + (slot - 1)].
  std::vector<double> alpha(static_cast<size_t>(frames) * e), beta(static_cast<size_t>(frames) * e);
  auto at = [e](int t, int j) { return static_cast<size_t>(t) * e + (j - 1); };
  for (int j = 1; j <= e; ++j) alpha[at(0, j)] = logA[0][j] + b(0, j);
  for (int t = 1; t < frames; ++t) {
    for (int j = 1; j <= e; ++j) {
      double into = NEG_INF;
      for (int i = 1; i <= e; ++i) into = LogAdd(into, alpha[at(t - 1, i)] + logA[i][j]);
      alpha[at(t, j)] = into + b(t, j);
    }
  }
  double total = NEG_INF;
  for (int i = 1; i <= e; ++i) total = LogAdd(total, alpha[at(frames - 1, i)] + logA[i][n - 1]);
  if (total == NEG_INF || std::isnan(total)) return NEG_INF;
  for (int i = 1; i <= e; ++i) beta[at(frames - 1, i)] = logA[i][n - 1];
  for (int t = frames - 2; t >= 0; --t) {
    for (int i = 1; i <= e; ++i) {
      double onward = NEG_INF;
      for (int j = 1; j <= e; ++j) onward = LogAdd(onward, logA[i][j] + b(t + 1, j) + beta[at(t + 1, j)]);
      beta[at(t, i)] = onward;
    }
  }

  for (int t = 0; t < frames; ++t) {
    const float* x = sequence[t].data();
    for (int j = 1; j <= e; ++j) {
      const double logGamma = alpha[at(t, j)] + beta[at(t, j)] - total;
      if (logGamma == NEG_INF) continue;
      const double gamma = std::exp(logGamma);
      acc->occupancy[j] += gamma;
      const StateDefinition& state = hmm.state[j];
      const double* terms = &mixTerm[(static_cast<size_t>(t) * e + (j - 1)) * mixStride];
      for (int m = 0; m < state.numMixes; ++m) {
        // The mixture's share of the state's posterior: its term over the
        // state's output density.
        const double g = gamma * std::exp(terms[m] - b(t, j));
        if (g == 0.0) continue;
        acc->mixOccupancy[j][m] += g;
        for (int k = 0; k < VEC_SIZE; ++k) {
          const double d = static_cast<double>(x[k]) - state.mix[m].mean[k];
          acc->sum[j][m][k] += g * d;
          acc->squares[j][m][k] += g * d * d;
        }
      }
      for (int k = 0; k < VEC_SIZE; ++k) {
        const double d = static_cast<double>(x[k]) - state.mix[0].mean[k];
        acc->stateSum[j][k] += gamma * d;
        acc->stateSquares[j][k] += gamma * d * d;
      }
      if (t == 0) acc->trans[0][j] += gamma;
      if (t == frames - 1) acc->trans[j][n - 1] += gamma;
    }
    if (t + 1 < frames) {
      for (int i = 1; i <= e; ++i) {
        for (int j = 1; j <= e; ++j) {
          const double logXi = alpha[at(t, i)] + logA[i][j] + b(t + 1, j) + beta[at(t + 1, j)] - total;
          if (logXi != NEG_INF) acc->trans[i][j] += std::exp(logXi);
        }
      }
    }
  }
  acc->sequences += 1.0;
  acc->logLikelihood += total;
  acc->frames += frames;
  return total;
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
    double share[MAX_MIXES];  // each new mixture's occupancy
    int kept = 0;
    double keptOccupancy = 0.0;
    for (int m = 0; m < before; ++m) {
      const double count = acc.mixOccupancy[q][m];
      if (count < minOccupancy || !(count > 0.0)) continue;
      GaussianFromSums(count, state.mix[m].mean, acc.sum[q][m], acc.squares[q][m], varFloor, &next.mix[kept]);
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
      GaussianFromSums(occupancy, state.mix[0].mean, acc.stateSum[q], acc.stateSquares[q], varFloor, &next.mix[0]);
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
      const int heaviest = HeaviestMixture(share, next.numMixes);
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
    for (int j = 0; j < n; ++j) hmm->trans[0][j] = static_cast<float>(acc.trans[0][j] / acc.sequences);
  for (int i = 1; i <= n - 2; ++i) {
    if (!(acc.occupancy[i] > 0.0)) continue;
    for (int j = 0; j < n; ++j) hmm->trans[i][j] = static_cast<float>(acc.trans[i][j] / acc.occupancy[i]);
  }
  return thinMixtures;
}

double ReestimateHmmBaumWelch(const std::vector<FeatureRows>& sequences, const float varFloor[VEC_SIZE],
                              int minFramesPerMix, HmmDefinition* hmm, long* frames, std::string* log, bool* replaced) {
  auto acc = std::make_unique<HmmAccumulators>();
  ClearAccumulators(acc.get());
  for (const FeatureRows& seq : sequences) AccumulateSequence(*hmm, seq, acc.get());
  *frames = acc->frames;
  const int thin = UpdateHmm(*acc, varFloor, static_cast<double>(minFramesPerMix), hmm, log);
  if (replaced != nullptr) *replaced = thin > 0;
  return acc->logLikelihood;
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
  target = std::min(target, MAX_MIXES);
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
  int maxMixes = std::clamp(options.maxMixes, 1, MAX_MIXES);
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
    mixes = std::min(2 * mixes, maxMixes);
    SplitMixtures(mixes, hmm);
  }
}
