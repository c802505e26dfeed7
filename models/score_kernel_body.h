// The scoring kernel, written once for any vector width. A kernel file
// defines, before including it:
//   HMM_KERNEL_TARGET     the function attribute that enables its instruction set
//   HMM_KERNEL_LANES      doubles per vector (2, 4 or 8)
//   HMM_KERNEL_NAMESPACE  the namespace its functions go in
// and then lists the functions of HMM_KERNEL_NAMESPACE in its
// ScoringKernelFunctions. No include guard: each kernel file includes it once.
//
// Lanes hold frames. Each lane carries out exactly the scalar sequence of
// ComputeStateLogLik for its frame: every distance is summed over k = 0 .. 38
// in order in double, each term (x - mean)^2 * invVar formed as the scalar
// code forms it, with no fused multiply-add, so the distances have the same
// bits as the per-cell path (a test compares them).
//
// The mixture terms w exp(y), y = -0.5 (gconst + floored distance), and the
// logarithm of their sum are then formed with an exponential and a logarithm
// of our own (below) whose errors are bounded; a cell keeps the kernel's value
// only when that bound proves that the C library's value rounds to the same
// float. Any other cell is recomputed by CombineMixtureTerms from the same
// distances, which is what ComputeStateLogLik does for it.
//
// The bound. Let a_ref be the sum the C library's path forms and a_fast ours
// over the n <= 32 terms, all non-negative (the fast path is taken only for
// states with finite non-negative weights, finite constants and no negative
// inverse variance). The exponents y are the same doubles in both: same
// distances, same operations. Each path's exponentials have a relative error
// of at most e_lib (assumed 2^-40, thousands of ulps, for any C library) or
// e_own (2^-39.1, below); each product w e and each of the n additions adds
// one rounding, u = 2^-53, so a_ref is within 2^-39.97 and a_fast within
// 2^-39.0 of the exact sum, relatively. Terms left out by the pruning (below)
// move a_fast by at most 2^-45.5 of itself, and exponents clamped at
// FAST_EXP_MIN change terms below 2^-893 while a_fast is at least 2^-700
// (sums outside [FAST_SUM_MIN, FAST_SUM_MAX] are recomputed). So ln a_fast and
// ln a_ref differ by less than 2^-38.3; each logarithm then adds its own
// relative error (2^-40 assumed for the library, 2^-48 for ours) times |L|:
// in all less than ERROR_BOUND (1 + |L|) = 2^-36 (1 + |L|). When L - 2 bound
// and L + 2 bound round to the same float, so does every value within the
// bound of L, the library's among them: rounding is monotonic, and the doubled
// bound covers the rounding of L +- 2 bound itself.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "models/kernels.h"

// Vectors wider than the instruction set's registers pass between the static
// functions below; all of them stay in this file, so no calling convention
// between separately built code is at stake.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace HMM_KERNEL_NAMESPACE {

constexpr int W = HMM_KERNEL_LANES;
constexpr int GROUPS = 8;          // vectors of frames summed together: eight sums in flight
constexpr int BLOCK = W * GROUPS;  // frames of one block
constexpr int CHUNK = 4;           // vectors whose exponentials are formed together
static_assert(BLOCK <= MAX_KERNEL_BLOCK && GROUPS % CHUNK == 0);

typedef double Doubles __attribute__((vector_size(W * sizeof(double))));
typedef int64_t Longs __attribute__((vector_size(W * sizeof(int64_t))));
typedef uint64_t Bits __attribute__((vector_size(W * sizeof(uint64_t))));
typedef float Floats __attribute__((vector_size(W * sizeof(float))));
// CHUNK vectors as one: the compiler splits each operation on it into CHUNK
// independent ones, so that the exponentials' long chains of dependent steps
// overlap.
typedef double ChunkDoubles __attribute__((vector_size(CHUNK * W * sizeof(double))));
typedef uint64_t ChunkBits __attribute__((vector_size(CHUNK * W * sizeof(uint64_t))));

HMM_KERNEL_TARGET static inline Doubles Load(const double* p) {
  Doubles v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

HMM_KERNEL_TARGET static inline void Store(double* p, Doubles v) { std::memcpy(p, &v, sizeof v); }

HMM_KERNEL_TARGET static inline Doubles Splat(double x) {
  Doubles v;
  for (int l = 0; l < W; ++l) v[l] = x;
  return v;
}

// The bits of one vector as another type of the same size.
template <typename To, typename From>
HMM_KERNEL_TARGET static inline To BitsAs(From v) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &v, sizeof to);
  return to;
}

// One state's Gaussians converted to double once per utterance: the kernel
// then reads each value as its scalar counterpart uses it. Each weight also
// gets bounds of its natural logarithm, from its binary exponent, for the
// choice of the terms that cannot matter.
struct StateCopy {
  double mean[MAX_MIXES][VEC_SIZE];
  double invVar[MAX_MIXES][VEC_SIZE];
  double gconst[MAX_MIXES];
  double weight[MAX_MIXES];
  double logWeightBelow[MAX_MIXES];  // at most ln weight
  double logWeightAbove[MAX_MIXES];  // at least ln weight
};

constexpr double LN2 = 0x1.62e42fefa39efp-1;
constexpr double LOG_SLACK = 1e-6;          // covers the roundings of e ln 2 many times over
constexpr double LOWEST_FAST_GCONST = -1400.0;  // so that every exponent is at most 700

// Copies mixtures 0 .. count - 1; true when the state's terms qualify for the
// fast combination: finite constants of at least LOWEST_FAST_GCONST, finite
// non-negative weights, and no negative inverse variance (so that a distance
// is never -inf, and a partial sum never exceeds the whole).
HMM_KERNEL_TARGET static bool CopyState(const HmmModel& model, int q, int count, StateCopy* c) {
  bool fast = true;
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < VEC_SIZE; ++k) {
      c->mean[i][k] = model.mean[q][i][k];
      c->invVar[i][k] = model.invVar[q][i][k];
      if (c->invVar[i][k] < 0.0) fast = false;
    }
    const float w = model.weight[q][i];
    const double g = model.gconst[q][i];
    c->gconst[i] = g;
    c->weight[i] = w;
    if (!(g - g == 0.0) || g < LOWEST_FAST_GCONST || !(w - w == 0.0f) || w < 0.0f) fast = false;
    // w in [2^e, 2^(e+1)) for a normal float; a subnormal one is below 2^-126.
    uint32_t bits;
    std::memcpy(&bits, &w, sizeof bits);
    const int field = static_cast<int>((bits >> 23) & 0xFF);
    if (w == 0.0f) {
      c->logWeightBelow[i] = c->logWeightAbove[i] = -INFINITY;
    } else if (field == 0) {
      c->logWeightBelow[i] = -150 * LN2 - LOG_SLACK;
      c->logWeightAbove[i] = -126 * LN2 + LOG_SLACK;
    } else {
      c->logWeightBelow[i] = (field - 127) * LN2 - LOG_SLACK;
      c->logWeightAbove[i] = (field - 126) * LN2 + LOG_SLACK;
    }
  }
  return fast;
}

// What the distance loop also leaves for the fast combination: each term's
// exponent y (clamped below at FAST_EXP_MIN) at exponent[i * BLOCK + frame],
// and per frame the largest lower bound of ln(term) seen, in threshold[v].
struct ExponentsOut {
  double* exponent;
  Doubles* threshold;
};

// Distances of G vectors of frames from t0 on to each of count Gaussians:
// out[i * BLOCK + 0 .. G W - 1] for mixture i; with exponents, also their
// exponents and thresholds.
template <int G, bool WITH_EXPONENTS>
HMM_KERNEL_TARGET static void SumDistances(const StateCopy& c, int count, int t0, double* out, ExponentsOut exponents) {
  const double* columns = FeatureColumns + t0 * VEC_SIZE;
  for (int i = 0; i < count; ++i) {
    Doubles sum[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) sum[g] = Splat(0.0);
    for (int k = 0; k < VEC_SIZE; ++k) {
      const Doubles m = Splat(c.mean[i][k]);
      const double v = c.invVar[i][k];
      const double* x = columns + k * BLOCK;
#pragma GCC unroll 8
      for (int g = 0; g < G; ++g) {
        // mean - x rather than x - mean: the negation is exact, so the square
        // has the same bits, and the feature can come straight from memory.
        const Doubles diff = m - Load(x + g * W);
        sum[g] = sum[g] + diff * diff * v;
      }
    }
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) Store(out + i * BLOCK + g * W, sum[g]);
    if (!WITH_EXPONENTS) continue;
    const double gconst = c.gconst[i], below = c.logWeightBelow[i];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      // The scalar path raises a distance below the floor to it. A NaN
      // distance, which it passes over, stays NaN; an infinite one gives an
      // exponent of -inf, clamped so that the exponential stays in range.
      const Doubles floored = sum[g] < DISTANCE_FLOOR ? Splat(DISTANCE_FLOOR) : sum[g];
      Doubles y = -0.5 * (gconst + floored);
      y = y < FAST_EXP_MIN ? Splat(FAST_EXP_MIN) : y;
      Store(exponents.exponent + i * BLOCK + g * W, y);
      const Doubles lower = y + below;
      exponents.threshold[g] = lower > exponents.threshold[g] ? lower : exponents.threshold[g];
    }
  }
}

template <bool WITH_EXPONENTS>
HMM_KERNEL_TARGET static void SumDistancesOf(int vectors, const StateCopy& c, int count, int t0, double* out,
                                             ExponentsOut exponents) {
  switch (vectors) {
    case 1: SumDistances<1, WITH_EXPONENTS>(c, count, t0, out, exponents); break;
    case 2: SumDistances<2, WITH_EXPONENTS>(c, count, t0, out, exponents); break;
    case 3: SumDistances<3, WITH_EXPONENTS>(c, count, t0, out, exponents); break;
    case 4: SumDistances<4, WITH_EXPONENTS>(c, count, t0, out, exponents); break;
    case 5: SumDistances<5, WITH_EXPONENTS>(c, count, t0, out, exponents); break;
    case 6: SumDistances<6, WITH_EXPONENTS>(c, count, t0, out, exponents); break;
    case 7: SumDistances<7, WITH_EXPONENTS>(c, count, t0, out, exponents); break;
    default: SumDistances<8, WITH_EXPONENTS>(c, count, t0, out, exponents); break;
  }
}

// exp(y) for y in [FAST_EXP_MIN, 709], CHUNK vectors at a time. y = n ln 2 + r
// with n the integer nearest y / ln 2, so |r| <= 0.3466 (plus rounding); r is
// formed with ln 2 split into a 32-bit head (n times it is exact for
// |n| < 2^21, and y minus that is exact by Sterbenz's lemma) and a tail, to
// within 2^-54 relatively. exp(r) is the polynomial of degree 8 that
// interpolates it at the 9 Chebyshev nodes of [-0.35, 0.35]: its error is at
// most 0.35^9 / (2^8 9!) e^0.35 <= 2^-39.6 of e^-0.35, so 2^-39.1 relatively
// (the coefficients were found by solving the interpolation exactly and then
// rounding to double; their rounding and the evaluation's add about 2^-50).
// The result is 2^n exp(r), 2^n built from its exponent bits (n + 1023 lies
// in 2 .. 2046, so 2^n and the result are normal numbers).
constexpr double INV_LN2 = 0x1.71547652b82fep+0;
constexpr double ROUNDING_SHIFTER = 0x1.8p52;  // y / ln 2 plus this is the nearest integer, in the low bits
constexpr uint64_t ROUNDING_SHIFTER_BITS = 0x4338000000000000u;
constexpr double LN2_HI = 0x1.62e42fee00000p-1;
constexpr double LN2_LO = 0x1.a39ef35793c76p-33;

HMM_KERNEL_TARGET static inline void ExpChunk(const double* in, double* out) {
  ChunkDoubles y;
  std::memcpy(&y, in, sizeof y);
  const ChunkDoubles shifted = y * INV_LN2 + ROUNDING_SHIFTER;
  const ChunkDoubles n = shifted - ROUNDING_SHIFTER;
  const ChunkDoubles r = (y - n * LN2_HI) - n * LN2_LO;
  ChunkDoubles p = r * 0x1.a160af3b486dap-16 + 0x1.a1b277bf05163p-13;
  p = p * r + 0x1.6c164950bdeabp-10;
  p = p * r + 0x1.11107ae0d01d6p-7;
  p = p * r + 0x1.555555760904ep-5;
  p = p * r + 0x1.555555a71eff0p-3;
  p = p * r + 0x1.fffffffff6629p-2;
  p = p * r + 0x1.ffffffffcfe7ap-1;
  p = p * r + 1.0;
  const ChunkBits exponent = (BitsAs<ChunkBits>(shifted) + (1023u - ROUNDING_SHIFTER_BITS)) << 52;
  const ChunkDoubles e = p * BitsAs<ChunkDoubles>(exponent);
  std::memcpy(out, &e, sizeof e);
}

// ln(a) for a normal positive a. a = 2^e m with m in [sqrt 1/2, sqrt 2), so
// f = m - 1 is exact (Sterbenz) and ln m = 2 atanh(s) with s = f / (2 + f),
// |s| <= 0.1716: 2 (s + s^3/3 + ... + s^17/17), truncated below 2^-50
// relatively (the next term over the first is s^18 / 19 < 2^-50), formed to
// within about 6 roundings. The result e ln 2 + ln m, with ln 2 split as in
// ExpChunk, is within 2^-48 of ln a relatively: for e = 0 it is ln m itself,
// and otherwise |e ln 2| >= 2 |ln m|.
constexpr uint64_t MANTISSA_BITS = 0x000FFFFFFFFFFFFFu;
constexpr uint64_t ONE_BITS = 0x3FF0000000000000u;
constexpr uint64_t TWO_TO_52_BITS = 0x4330000000000000u;
constexpr double SQRT2 = 0x1.6a09e667f3bcdp+0;

HMM_KERNEL_TARGET static inline Doubles Log(Doubles a) {
  const Bits bits = BitsAs<Bits>(a);
  const Bits mantissaBits = (bits & MANTISSA_BITS) | ONE_BITS;
  const Bits exponentBits = (bits >> 52) + TWO_TO_52_BITS;  // 2^52 + the biased exponent, as a double
  Doubles m = BitsAs<Doubles>(mantissaBits);
  Doubles e = BitsAs<Doubles>(exponentBits) - (0x1p52 + 1023.0);
  const Longs high = m > SQRT2;
  m = high ? m * 0.5 : m;
  e = high ? e + 1.0 : e;
  const Doubles f = m - 1.0;
  const Doubles s = f / (f + 2.0);
  const Doubles z = s * s;
  // 2 / (2k + 1) for k = 8 down to 1.
  Doubles p = Splat(0x1.e1e1e1e1e1e1ep-4);
  p = p * z + 0x1.1111111111111p-3;
  p = p * z + 0x1.3b13b13b13b14p-3;
  p = p * z + 0x1.745d1745d1746p-3;
  p = p * z + 0x1.c71c71c71c71cp-3;
  p = p * z + 0x1.2492492492492p-2;
  p = p * z + 0x1.999999999999ap-2;
  p = p * z + 0x1.5555555555555p-1;
  const Doubles logM = s * (2.0 + z * p);
  return e * LN2_HI + (logM + e * LN2_LO);
}

HMM_KERNEL_TARGET static inline Doubles Abs(Doubles x) {
  return BitsAs<Doubles>(BitsAs<Bits>(x) & ~(uint64_t{1} << 63));
}

HMM_KERNEL_TARGET static inline bool AnyLane(Longs mask) {
  int64_t any = 0;
  for (int l = 0; l < W; ++l) any |= mask[l];
  return any != 0;
}

// The pruning: a term whose exponent plus the upper bound of its log weight
// lies PRUNE_GAP below the largest lower bound of ln(term) of its frame is at
// most e^-35 times that frame's largest term, and so at most e^-35 times the
// sum; the 32 of them move it by at most 2^-45.5 relatively, inside the bound.
// Their exponentials are not formed (those of a chunk are formed whole when
// any of its frames needs one).
constexpr double PRUNE_GAP = 35.0;

// The cells of one block of frames t0 .. t0 + vectors W - 1 (those below
// frames) from their distances dist[i * BLOCK + frame in block] and the
// exponents and thresholds that SumDistances left, into
// StateObservationTable[t][j][q]; vectors is a multiple of CHUNK. The sums run
// over the mixtures in order, as in the scalar path.
HMM_KERNEL_TARGET static void CombineBlock(const HmmModel& model, int j, int q, int count, const StateCopy& c,
                                           const double* dist, const double* exponent, const Doubles* threshold,
                                           int vectors, int t0, int frames) {
  Doubles sum[GROUPS];
  for (int v = 0; v < vectors; ++v) sum[v] = Splat(0.0);
  for (int i = 0; i < count; ++i) {
    const double above = c.logWeightAbove[i], w = c.weight[i];
    for (int v0 = 0; v0 < vectors; v0 += CHUNK) {
      const double* y = exponent + i * BLOCK + v0 * W;
      Longs needed = Longs{};
#pragma GCC unroll 4
      for (int h = 0; h < CHUNK; ++h) needed |= Load(y + h * W) + above > threshold[v0 + h] - PRUNE_GAP;
      if (!AnyLane(needed)) continue;
      double e[CHUNK * W];
      ExpChunk(y, e);
#pragma GCC unroll 4
      for (int h = 0; h < CHUNK; ++h) sum[v0 + h] = sum[v0 + h] + w * Load(e + h * W);
    }
  }
  for (int v = 0; v < vectors; ++v) {
    const Longs inRange = (sum[v] >= FAST_SUM_MIN) & (sum[v] <= FAST_SUM_MAX);
    const Doubles logSum = Log(inRange ? sum[v] : Splat(1.0));
    const Doubles bound = ERROR_BOUND * (1.0 + Abs(logSum));
    const Floats low = __builtin_convertvector(logSum - 2.0 * bound, Floats);
    const Floats high = __builtin_convertvector(logSum + 2.0 * bound, Floats);
    const Longs keep = inRange & (__builtin_convertvector(low, Doubles) == __builtin_convertvector(high, Doubles));
    for (int l = 0; l < W; ++l) {
      const int local = v * W + l;
      const int t = t0 + local;
      if (t >= frames) break;
      if (keep[l] != 0) {
        StateObservationTable[t][j][q] = low[l];
      } else {
        StateObservationTable[t][j][q] =
            static_cast<float>(CombineMixtureTerms(count, dist + local, BLOCK, model.gconst[q], model.weight[q]));
        CountFallbackCell();
      }
    }
  }
}

// Vectors of the block at t0: whole chunks, up to GROUPS. The lanes past the
// utterance's end compute on the zeros after it, so every value the
// combination reads is defined.
static int BlockVectors(int t0, int frames) {
  const int left = frames - t0;
  return left >= BLOCK ? GROUPS : (left + CHUNK * W - 1) / (CHUNK * W) * CHUNK;
}

HMM_KERNEL_TARGET void ScoreState(int j, int q, int frames) {
  const HmmModel& model = ModelStore[j];
  const int count = ScoredMixtures(model, q);
  if (count <= 0) {
    const float none = static_cast<float>(CombineMixtureTerms(count, nullptr, 1, model.gconst[q], model.weight[q]));
    for (int t = 0; t < frames; ++t) StateObservationTable[t][j][q] = none;
    return;
  }
  StateCopy c;
  const bool fast = CopyState(model, q, count, &c);
  double dist[MAX_MIXES * BLOCK];
  double exponent[MAX_MIXES * BLOCK];
  Doubles threshold[GROUPS];
  for (int t0 = 0; t0 < frames; t0 += BLOCK) {
    const int vectors = BlockVectors(t0, frames);
    if (!fast) {
      SumDistancesOf<false>(vectors, c, count, t0, dist, ExponentsOut{});
      for (int local = 0; local < BLOCK && t0 + local < frames; ++local) {
        StateObservationTable[t0 + local][j][q] =
            static_cast<float>(CombineMixtureTerms(count, dist + local, BLOCK, model.gconst[q], model.weight[q]));
      }
      continue;
    }
    for (int v = 0; v < vectors; ++v) threshold[v] = Splat(-INFINITY);
    SumDistancesOf<true>(vectors, c, count, t0, dist, ExponentsOut{exponent, threshold});
    CombineBlock(model, j, q, count, c, dist, exponent, threshold, vectors, t0, frames);
  }
}

HMM_KERNEL_TARGET void StateDistances(int j, int q, int frames, double* out, int stride) {
  const HmmModel& model = ModelStore[j];
  const int count = ScoredMixtures(model, q);
  if (count <= 0) return;
  StateCopy c;
  CopyState(model, q, count, &c);
  double dist[MAX_MIXES * BLOCK];
  for (int t0 = 0; t0 < frames; t0 += BLOCK) {
    SumDistancesOf<false>(BlockVectors(t0, frames), c, count, t0, dist, ExponentsOut{});
    for (int i = 0; i < count; ++i)
      for (int local = 0; local < BLOCK && t0 + local < frames; ++local) out[i * stride + t0 + local] = dist[i * BLOCK + local];
  }
}

// The kernel's own exponential and logarithm on n values (n a multiple of
// CHUNK W for the first, of W for the second), for the tests of their bounds.
HMM_KERNEL_TARGET void ExpValues(const double* in, double* out, int n) {
  for (int i = 0; i < n; i += CHUNK * W) ExpChunk(in + i, out + i);
}

HMM_KERNEL_TARGET void LogValues(const double* in, double* out, int n) {
  for (int i = 0; i < n; i += W) Store(out + i, Log(Load(in + i)));
}

// GROUPS independent sums of W lanes, each step the four operations of a
// distance term on registers only; the empty asm makes the mean and inverse
// variance unknown to the compiler at every step, so that it cannot take the
// product out of the loop.
HMM_KERNEL_TARGET double LimitLoop(long long terms) {
  Doubles sum[GROUPS];
  Doubles x[GROUPS];
  for (int g = 0; g < GROUPS; ++g) {
    sum[g] = Splat(0.0);
    x[g] = Splat(1.0 + 0.125 * g);
  }
  Doubles mean = Splat(0.5);
  Doubles invVar = Splat(1e-9);
  const long long rounds = terms / (GROUPS * W);
  for (long long r = 0; r < rounds; ++r) {
    __asm__ volatile("" : "+v"(mean), "+v"(invVar));
#pragma GCC unroll 8
    for (int g = 0; g < GROUPS; ++g) {
      const Doubles diff = x[g] - mean;
      sum[g] = sum[g] + diff * diff * invVar;
    }
  }
  double total = 0.0;
  for (int g = 0; g < GROUPS; ++g)
    for (int l = 0; l < W; ++l) total += sum[g][l];
  return total;
}

}  // namespace HMM_KERNEL_NAMESPACE
