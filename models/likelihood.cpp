// State output log-likelihoods: a weighted sum of diagonal-covariance
// Gaussians, summed in the linear domain in double precision.
#include <cmath>
#include <cstring>

#include "models/models.h"
#include "platform/platform.h"

float StateObservationTable[MAX_FRAMES][MODEL_SLOTS][MAX_STATES];

// Squared distance scaled by the inverse variances, summed over k in order.
static double MixtureDistance(const float* x, const float* mean, const float* invVar) {
  double sum = 0.0;
  for (int k = 0; k < VEC_SIZE; ++k) {
    double diff = static_cast<double>(x[k]) - mean[k];
    sum = sum + diff * diff * invVar[k];
  }
  return sum;
}

// A mixture whose distance is not finite (a zero variance, a non-finite
// parameter) matches nothing and contributes nothing: false. A finite distance
// below the floor is raised to it.
static bool ScorableDistance(double d, double* floored) {
  if (!_finite(d) || _isnan(d)) return false;
  *floored = d < DISTANCE_FLOOR ? DISTANCE_FLOOR : d;
  return true;
}

double CombineMixtureTerms(int count, const double* distance, int stride, const float* gconst, const float* weight) {
  double sum = 0.0;
  bool anyScorable = false;
  for (int i = 0; i < count; ++i) {
    double d;
    if (!ScorableDistance(distance[i * stride], &d)) continue;
    sum = sum + weight[i] * std::exp(-0.5 * (gconst[i] + d));
    if (weight[i] > 0.0f) anyScorable = true;
  }
  if (sum != 0.0 || !anyScorable) return std::log(sum);

  // Every term underflowed: the same sum in the log domain,
  // max l + ln(sum_i w_i exp(l_i - max l)) with l_i = -0.5 (gconst_i + D_i),
  // over the mixtures with a scorable distance and a positive weight.
  double logTerm[MAX_MIXES];
  bool counted[MAX_MIXES];
  double maxLog = -INFINITY;
  for (int i = 0; i < count; ++i) {
    double d;
    counted[i] = ScorableDistance(distance[i * stride], &d) && weight[i] > 0.0f;
    if (!counted[i]) continue;
    logTerm[i] = -0.5 * (gconst[i] + d);
    if (logTerm[i] > maxLog) maxLog = logTerm[i];
  }
  if (!_finite(maxLog)) return maxLog;
  double scaled = 0.0;
  for (int i = 0; i < count; ++i) {
    if (counted[i]) scaled = scaled + weight[i] * std::exp(logTerm[i] - maxLog);
  }
  return maxLog + std::log(scaled);
}

void ComputeStateLogLik(int t, int j, int q) {
  const HmmModel& model = ModelStore[j];
  int count = model.numMixes[q];
  double distance[MAX_MIXES];
  for (int i = 0; i < count; ++i) distance[i] = MixtureDistance(FeatureMatrix[t], model.mean[q][i], model.invVar[q][i]);
  StateObservationTable[t][j][q] = static_cast<float>(CombineMixtureTerms(count, distance, 1, model.gconst[q], model.weight[q]));
}

// ---------------------------------------------------------------------------
// Frame-parallel scoring. Each lane of the kernel is one frame and carries out
// exactly the scalar sequence of MixtureDistance (same operations, same order,
// IEEE double), so the distances, and everything computed from them, have the
// same bits as the per-cell path.

constexpr int LANES = 4;
constexpr int FRAME_BLOCK = 64;  // frames scored together; a multiple of LANES
constexpr int COLUMN_STRIDE = MAX_FRAMES + FRAME_BLOCK;

// FeatureMatrix of the current utterance transposed, [dimension][frame], with
// the tail of the last block zero so that unused lanes compute on defined data.
alignas(64) static float FeatureColumns[VEC_SIZE][COLUMN_STRIDE];

typedef double DoubleLanes __attribute__((vector_size(LANES * sizeof(double))));
typedef float FloatLanes __attribute__((vector_size(LANES * sizeof(float))));

#if defined(__x86_64__) && defined(__ELF__)
__attribute__((target_clones("avx2", "default")))
#endif
static void MixtureDistanceBlock(const float* mean, const float* invVar, int t0, int count, double* out) {
  // Four groups of lanes at a time: independent sums keep the adds in flight.
  constexpr int GROUPS = 4;
  static_assert(FRAME_BLOCK % (GROUPS * LANES) == 0);
  for (int t = t0; t < t0 + count; t += GROUPS * LANES) {
    DoubleLanes sum[GROUPS] = {};
    for (int k = 0; k < VEC_SIZE; ++k) {
      const double m = mean[k];
      const double iv = invVar[k];
      for (int g = 0; g < GROUPS; ++g) {
        FloatLanes xf;
        std::memcpy(&xf, &FeatureColumns[k][t + g * LANES], sizeof xf);
        DoubleLanes diff = __builtin_convertvector(xf, DoubleLanes) - m;
        sum[g] = sum[g] + diff * diff * iv;
      }
    }
    std::memcpy(out + (t - t0), sum, sizeof sum);
  }
}

void ScoreUtterance(int frames) {
  if (frames <= 0) return;
  if (frames > MAX_FRAMES) frames = MAX_FRAMES;
  const int padded = (frames + FRAME_BLOCK - 1) / FRAME_BLOCK * FRAME_BLOCK;
  for (int k = 0; k < VEC_SIZE; ++k) {
    for (int t = 0; t < frames; ++t) FeatureColumns[k][t] = FeatureMatrix[t][k];
    for (int t = frames; t < padded; ++t) FeatureColumns[k][t] = 0.0f;
  }

  static double distance[MAX_MIXES][FRAME_BLOCK];  // [mixture][frame in block]
  for (int j = 0; j < ModelCount; ++j) {
    const HmmModel& model = ModelStore[j];
    for (int q = 1; q <= model.numStates - 2; ++q) {
      const int count = model.numMixes[q];
      for (int t0 = 0; t0 < frames; t0 += FRAME_BLOCK) {
        for (int i = 0; i < count; ++i) MixtureDistanceBlock(model.mean[q][i], model.invVar[q][i], t0, FRAME_BLOCK, distance[i]);
        const int last = t0 + FRAME_BLOCK < frames ? t0 + FRAME_BLOCK : frames;
        for (int t = t0; t < last; ++t)
          StateObservationTable[t][j][q] = static_cast<float>(
              CombineMixtureTerms(count, &distance[0][t - t0], FRAME_BLOCK, model.gconst[q], model.weight[q]));
      }
    }
  }
}
