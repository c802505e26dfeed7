// The scoring kernel, written once for any vector width. A kernel file
// defines, before including it:
//   HMM_KERNEL_TARGET     the function attribute that enables its instruction set
//   HMM_KERNEL_LANES      doubles per vector (2, 4 or 8)
//   HMM_KERNEL_NAMESPACE  the namespace its functions go in
//   HMM_KERNEL_ISA        HMM_ISA_SSE2, HMM_ISA_AVX2 or HMM_ISA_AVX512: the
//                         widest registers the target has (the vectors may
//                         be wider: a test builds the 8-lane body for AVX2)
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
// over the n terms, all non-negative (the fast path is taken only for
// states of at most FAST_MIXTURE_LIMIT = 1024 mixtures with finite
// non-negative weights, finite constants and no negative inverse variance).
// The exponents y are the same doubles in both: same distances, same
// operations. a_ref's exponentials have a relative error of at most 2^-40
// (assumed: thousands of ulps, for any C library), and each of its products
// w e and additions one rounding, u = 2^-53, the n - 1 additions at most
// 2^-43 in all: it is within 2^-39.8 of the exact sum, relatively. Ours form
// each term as exp(y + ln w): the exponential is within 2^-39.1 (below), ln w
// within 2^-48 of itself, which for |ln w| <= 104 (float weights) moves the
// term by at most 2^-41.3, the addition y + ln w by at most 2^-43.4, the
// distance floor (left out: it moves an exponent by at most 1e-30) by
// nothing that shows; the n - 1 additions, in whatever order, add at most
// 2^-43. Terms left out by the pruning (below) move a_fast by at most
// 2^-41.2 of itself, and
// exponents clamped at FAST_EXP_MIN change terms below 2^-1021 while a_fast
// is at least 2^-700 (sums outside [FAST_SUM_MIN, FAST_SUM_MAX] are
// recomputed): a_fast is within 2^-38.4 of the exact sum. So ln a_fast and
// ln a_ref differ by less than 2^-37.9; each logarithm then adds its own
// relative error (2^-40 assumed for the library, 2^-48 for ours) times |L|:
// in all less than ERROR_BOUND (1 + |L|) = 2^-36 (1 + |L|). When L - 2 bound
// and L + 2 bound round to the same float, so does every value within the
// bound of L, the library's among them: rounding is monotonic, and the
// doubled bound covers the rounding of L +- 2 bound itself.
// Vectors wider than the instruction set's registers pass between the static
// functions below; all of them stay in this file, so no calling convention
// between separately built code is at stake.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "models/kernels.h"

namespace HMM_KERNEL_NAMESPACE {

constexpr int W = HMM_KERNEL_LANES;
constexpr int GROUPS = 8;          // vectors of frames summed together: eight sums in flight
constexpr int BLOCK = W * GROUPS;  // frames of one block
constexpr int CHUNK = 4;           // vectors whose exponentials are formed together
static_assert(BLOCK <= MAX_KERNEL_BLOCK);

typedef double Doubles __attribute__((vector_size(W * sizeof(double))));
typedef int64_t Longs __attribute__((vector_size(W * sizeof(int64_t))));
typedef uint64_t Bits __attribute__((vector_size(W * sizeof(uint64_t))));
typedef float Floats __attribute__((vector_size(W * sizeof(float))));

#include "common/lane_math_body.h"

// exp(y) for y in [FAST_EXP_MIN, 709], CHUNK vectors at a time. y = n ln 2 + r
// with n the integer nearest y / ln 2, so |r| <= 0.3466 (plus rounding); r is
// formed with ln 2 split into a 32-bit head (n times it is exact for
// |n| < 2^21, and y minus that is exact by Sterbenz's lemma) and a tail, to
// within 2^-54 relatively. exp(r) is the polynomial of degree 8 that
// interpolates it at the 9 Chebyshev nodes of [-0.35, 0.35]: its error is at
// most 0.35^9 / (2^8 9!) e^0.35 <= 2^-39.6 of e^-0.35, so 2^-39.1 relatively
// (the coefficients were found by solving the interpolation exactly and then
// rounding to double; their rounding and the evaluation's add about 2^-50,
// whether each step of the evaluation rounds twice or, fused (AVX-512, see
// MulAdd), once).
// The result is 2^n exp(r), 2^n built from its exponent bits (n + 1023 lies
// in 2 .. 2046, so 2^n and the result are normal numbers).
constexpr double INV_LN2 = 0x1.71547652b82fep+0;
constexpr double ROUNDING_SHIFTER = 0x1.8p52;  // y / ln 2 plus this is the nearest integer, in the low bits
constexpr uint64_t ROUNDING_SHIFTER_BITS = 0x4338000000000000u;

// a b + c: with AVX-512 one fused multiply-add (one rounding), elsewhere a
// product and a sum (two). Only for the fast exponential: its values enter
// a cell only through the bound, which both forms satisfy (a fused step
// rounds once where the plain one rounds twice, so the evaluation's error
// only shrinks), and every cell the bound cannot decide is recomputed with
// the C library; so the cells have the same bits either way.
HMM_KERNEL_TARGET static inline Doubles MulAdd(Doubles a, Doubles b, Doubles c) {
#if HMM_KERNEL_ISA == HMM_ISA_AVX512
  __m512d pa[W / 8], pb[W / 8], pc[W / 8];
  std::memcpy(pa, &a, sizeof pa);
  std::memcpy(pb, &b, sizeof pb);
  std::memcpy(pc, &c, sizeof pc);
  for (int h = 0; h < W / 8; ++h) pa[h] = _mm512_fmadd_pd(pa[h], pb[h], pc[h]);
  std::memcpy(&a, pa, sizeof pa);
  return a;
#else
  return a * b + c;
#endif
}

template <int N = CHUNK>
HMM_KERNEL_TARGET static inline void ExpChunk(const double* const* in, Doubles* out) {
  // Each step on all N vectors before the next (the kernel files are
  // built without temporary expression replacement, which would regroup the
  // steps vector by vector).
  Doubles shifted[N], r[N], p[N];
#pragma GCC unroll 4
  for (int h = 0; h < N; ++h) {
    const Doubles y = Load(in[h]);
    shifted[h] = y * INV_LN2 + ROUNDING_SHIFTER;
    const Doubles n = shifted[h] - ROUNDING_SHIFTER;
    // n LN2_HI is exact, so the first step is exact with or without fusing.
    r[h] = MulAdd(-n, Splat(LN2_LO), MulAdd(-n, Splat(LN2_HI), y));
  }
  constexpr double COEFFICIENTS[] = {0x1.a160af3b486dap-16, 0x1.a1b277bf05163p-13, 0x1.6c164950bdeabp-10,
                                     0x1.11107ae0d01d6p-7,  0x1.555555760904ep-5,  0x1.555555a71eff0p-3,
                                     0x1.fffffffff6629p-2,  0x1.ffffffffcfe7ap-1,  1.0};
#pragma GCC unroll 4
  for (int h = 0; h < N; ++h) p[h] = MulAdd(r[h], Splat(COEFFICIENTS[0]), Splat(COEFFICIENTS[1]));
#pragma GCC unroll 8
  for (int k = 2; k < 9; ++k) {
#pragma GCC unroll 4
    for (int h = 0; h < N; ++h) p[h] = MulAdd(p[h], r[h], Splat(COEFFICIENTS[k]));
  }
#pragma GCC unroll 4
  for (int h = 0; h < N; ++h) {
    const Bits exponent = (BitsAs<Bits>(shifted[h]) + (1023u - ROUNDING_SHIFTER_BITS)) << 52;
    out[h] = p[h] * BitsAs<Doubles>(exponent);
  }
}

HMM_KERNEL_TARGET static inline Doubles Abs(Doubles x) {
  return BitsAs<Doubles>(BitsAs<Bits>(x) & ~(uint64_t{1} << 63));
}

// True when any lane of the mask is set: the mask is folded down to the
// widest register the instruction set has and tested there.
HMM_KERNEL_TARGET static inline bool AnyLane(Longs mask) {
#if HMM_KERNEL_ISA == HMM_ISA_AVX512
  static_assert(W == 8);
  const __m512i bits = BitsAs<__m512i>(mask);
  return _mm512_test_epi64_mask(bits, bits) != 0;
#elif HMM_KERNEL_ISA == HMM_ISA_AVX2
  __m256i bits[W / 4];
  std::memcpy(bits, &mask, sizeof bits);
  for (int h = 1; h < W / 4; ++h) bits[0] = _mm256_or_si256(bits[0], bits[h]);
  return !_mm256_testz_si256(bits[0], bits[0]);
#else
  __m128d bits[W / 2];
  std::memcpy(bits, &mask, sizeof bits);
  for (int h = 1; h < W / 2; ++h) bits[0] = _mm_or_pd(bits[0], bits[h]);
  return _mm_movemask_pd(bits[0]) != 0;
#endif
}

// max(y, lowest) lane by lane, a NaN lane staying NaN: the instruction
// returns its second operand when either is NaN.
HMM_KERNEL_TARGET static inline Doubles RaiseTo(Doubles y, double lowest) {
#if HMM_KERNEL_ISA == HMM_ISA_AVX512
  // The masked form with every lane set: the plain one starts from an
  // undefined register that GCC 12 takes for an uninitialised variable.
  const __m512d floor = BitsAs<__m512d>(Splat(lowest));
  return BitsAs<Doubles>(_mm512_mask_max_pd(floor, 0xFF, floor, BitsAs<__m512d>(y)));
#elif HMM_KERNEL_ISA == HMM_ISA_AVX2
  __m256d parts[W / 4];
  std::memcpy(parts, &y, sizeof parts);
  for (int h = 0; h < W / 4; ++h) parts[h] = _mm256_max_pd(_mm256_set1_pd(lowest), parts[h]);
  std::memcpy(&y, parts, sizeof parts);
  return y;
#else
  __m128d parts[W / 2];
  std::memcpy(parts, &y, sizeof parts);
  for (int h = 0; h < W / 2; ++h) parts[h] = _mm_max_pd(_mm_set1_pd(lowest), parts[h]);
  std::memcpy(&y, parts, sizeof parts);
  return y;
#endif
}

// Limit on -0.5 gconst + ln weight, the largest exponent a mixture can have,
// so that every exponential stays within range (below 709).
constexpr double HIGHEST_FAST_EXPONENT = 705.0;

// Converts the state's mixtures to doubles (each value as its scalar
// counterpart uses it) and takes the natural logarithm of each weight, by Log
// (-inf for a weight of 0), into out; true when the state's terms qualify
// for the fast combination: finite constants, finite non-negative weights,
// every exponent at most HIGHEST_FAST_EXPONENT, and no negative inverse
// variance (so that every distance is at least 0, or NaN), and at most
// FAST_MIXTURE_LIMIT mixtures (whose n - 1 roundings of the sum stay within
// the bound).
HMM_KERNEL_TARGET bool PrepareState(const StateParameters& s, const PreparedDoubles& out) {
  const int count = s.count;
  // The rows of mixtures 0 .. count - 1 are contiguous in both layouts.
  const int values = count * VEC_SIZE;
  Longs negative = Longs{};
  int n = 0;
  for (; n + W <= values; n += W) {
    Store(out.mean + n, LoadFloats(s.mean + n));
    const Doubles v = LoadFloats(s.invVar + n);
    Store(out.invVar + n, v);
    negative |= v < 0.0;
  }
  int negativeInvVar = AnyLane(negative);
  for (; n < values; ++n) {
    out.mean[n] = s.mean[n];
    out.invVar[n] = s.invVar[n];
    negativeInvVar |= s.invVar[n] < 0.0f;
  }
  for (int i = 0; i < count; ++i) {
    out.gconst[i] = s.gconst[i];
    out.weight[i] = s.weight[i];
  }
  bool fast = negativeInvVar == 0 && count <= FAST_MIXTURE_LIMIT;
  for (int i0 = 0; i0 < count; i0 += W) {
    Doubles w;
    for (int l = 0; l < W; ++l) w[l] = i0 + l < count ? out.weight[i0 + l] : 1.0;
    // Log takes normal positive values: 0 (and anything else) is set aside.
    const Longs positive = (w > 0.0) & (w - w == 0.0);
    const Doubles logW = Log(positive ? w : Splat(1.0));
    for (int l = 0; l < W && i0 + l < count; ++l) {
      const int i = i0 + l;
      out.logWeight[i] = positive[l] != 0 ? logW[l] : -INFINITY;
      const double g = out.gconst[i], wi = out.weight[i];
      if (!(g - g == 0.0) || !(wi - wi == 0.0) || wi < 0.0 || -0.5 * g + out.logWeight[i] > HIGHEST_FAST_EXPONENT)
        fast = false;
    }
  }
  return fast;
}

// What the distance loop also leaves for the fast combination: each term's
// exponent y + ln w (clamped below at FAST_EXP_MIN) at
// exponent[i * BLOCK + frame], and per frame the largest of them, in
// threshold[v].
struct ExponentsOut {
  double* exponent;
  Doubles* threshold;
};

// Distances of G vectors of frames from t0 on to the P Gaussians i0 .. i0 +
// P - 1: out[i * BLOCK + 0 .. G W - 1] for mixture i; with exponents, also
// their exponents and thresholds. The P mixtures are summed side by side,
// each over k in order as the scalar path sums it, so that G P sums are in
// flight: few vectors of frames (a short utterance, the end of a long one)
// would otherwise wait on each addition of a single chain.
template <int G, int P, bool WITH_EXPONENTS>
HMM_KERNEL_TARGET static inline void SumMixtureDistances(const double* columns, const PreparedState& c, int i0, double* out,
                                                         ExponentsOut exponents) {
  Doubles sum[P][G];
#pragma GCC unroll 8
  for (int p = 0; p < P; ++p)
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) sum[p][g] = Splat(0.0);
  for (int k = 0; k < VEC_SIZE; ++k) {
    const double* x = columns + k * BLOCK;
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
      const Doubles m = Splat(c.mean[(i0 + p) * VEC_SIZE + k]);
      const double v = c.invVar[(i0 + p) * VEC_SIZE + k];
#pragma GCC unroll 8
      for (int g = 0; g < G; ++g) {
        // mean - x rather than x - mean: the negation is exact, so the square
        // has the same bits, and the feature can come straight from memory.
        const Doubles diff = m - Load(x + g * W);
        sum[p][g] = sum[p][g] + diff * diff * v;
      }
    }
  }
#pragma GCC unroll 8
  for (int p = 0; p < P; ++p) {
    const int i = i0 + p;
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) Store(out + i * BLOCK + g * W, sum[p][g]);
    if (!WITH_EXPONENTS) continue;
    const double gconst = c.gconst[i], logWeight = c.logWeight[i];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      // The term's exponent with its weight's logarithm in it. The floor of
      // the distance is left out (it moves the exponent by at most 1e-30). A
      // NaN distance, which the scalar path passes over, stays NaN; an
      // infinite one gives -inf, clamped so that the exponential stays in range.
      const Doubles y = RaiseTo(-0.5 * (gconst + sum[p][g]) + logWeight, FAST_EXP_MIN);
      Store(exponents.exponent + i * BLOCK + g * W, y);
      exponents.threshold[g] = y > exponents.threshold[g] ? y : exponents.threshold[g];
    }
  }
}

// Distances of G vectors of frames from t0 on to each of count Gaussians,
// as SumMixtureDistances forms them, 8 / G mixtures at a time when G is 4
// or less.
template <int G, bool WITH_EXPONENTS>
HMM_KERNEL_TARGET static void SumDistances(const double* featureColumns, const PreparedState& c, int count, int t0, double* out,
                                           ExponentsOut exponents) {
  constexpr int P = G >= 5 ? 1 : 8 / G;
  const double* columns = featureColumns + t0 * VEC_SIZE;
  int i = 0;
  for (; i + P <= count; i += P) SumMixtureDistances<G, P, WITH_EXPONENTS>(columns, c, i, out, exponents);
  for (; i < count; ++i) SumMixtureDistances<G, 1, WITH_EXPONENTS>(columns, c, i, out, exponents);
}

template <bool WITH_EXPONENTS>
HMM_KERNEL_TARGET static void SumDistancesOf(int vectors, const double* columns, const PreparedState& c, int count, int t0,
                                             double* out, ExponentsOut exponents) {
  switch (vectors) {
    case 1: SumDistances<1, WITH_EXPONENTS>(columns, c, count, t0, out, exponents); break;
    case 2: SumDistances<2, WITH_EXPONENTS>(columns, c, count, t0, out, exponents); break;
    case 3: SumDistances<3, WITH_EXPONENTS>(columns, c, count, t0, out, exponents); break;
    case 4: SumDistances<4, WITH_EXPONENTS>(columns, c, count, t0, out, exponents); break;
    case 5: SumDistances<5, WITH_EXPONENTS>(columns, c, count, t0, out, exponents); break;
    case 6: SumDistances<6, WITH_EXPONENTS>(columns, c, count, t0, out, exponents); break;
    case 7: SumDistances<7, WITH_EXPONENTS>(columns, c, count, t0, out, exponents); break;
    default: SumDistances<8, WITH_EXPONENTS>(columns, c, count, t0, out, exponents); break;
  }
}

// The pruning: a term whose exponent lies PRUNE_GAP below the largest of its
// frame is at most e^-32 times that frame's largest term, and so at most e^-32
// times the sum; 32 of them move it by at most 2^-41.2 relatively, inside
// the bound. A state of n > 32 mixtures prunes ln(n / 32) further below, so
// that its pruned terms together stay within the same share. Their
// exponentials are not formed: a vector of frames forms the exponentials of
// the mixtures that any of its frames needs, up to CHUNK of them at a time,
// and adds them into CHUNK partial sums.
constexpr double PRUNE_GAP = 32.0;

HMM_KERNEL_TARGET static double PruneGap(int count) {
  return count <= 32 ? PRUNE_GAP : PRUNE_GAP + std::log(static_cast<double>(count) / 32.0);
}

// Memory a thread's scoring works in: distances and exponents of every
// mixture of a state for one block of frames, and the pointers to the
// exponents a vector needs. Grown to the largest state met, never shrunk, so
// that scoring allocates nothing once it has met its largest state.
struct BlockScratch {
  std::vector<double> values;
  std::vector<const double*> needed;
};

HMM_KERNEL_TARGET static BlockScratch& ScratchFor(int count) {
  static thread_local BlockScratch scratch;
  const size_t values = 2 * static_cast<size_t>(count) * BLOCK;
  if (scratch.values.size() < values) scratch.values.resize(values);
  if (scratch.needed.size() < static_cast<size_t>(count)) scratch.needed.resize(static_cast<size_t>(count));
  return scratch;
}

// The cells of one block of frames t0 .. t0 + vectors W - 1 (those below
// frames) from their distances dist[i * BLOCK + frame in block] and the
// exponents and thresholds that SumDistances left, into out[t * stride].
// The fast sums are kept only through the bound, which holds for any order of
// their additions; a cell recomputed with the C library sums in mixture
// order, as the scalar path does.
HMM_KERNEL_TARGET static void CombineBlock(float* out, size_t stride, const PreparedState& s, int count, const double* dist,
                                           const double* exponent, const Doubles* threshold, const double** needed,
                                           int vectors, int t0, int frames) {
  Doubles sum[GROUPS];
  const double gap = PruneGap(count);
  for (int v = 0; v < vectors; ++v) {
    const Doubles cut = threshold[v] - gap;
    const double* column = exponent + v * W;
    int n = 0;
    for (int i = 0; i < count; ++i) {
      needed[n] = column + i * BLOCK;
      n += AnyLane(Load(needed[n]) > cut);
    }
    // CHUNK partial sums, one per exponential of a chunk, so that no chain
    // of additions waits on the one before it (any order of the additions
    // is within the bound: see above).
    Doubles e[CHUNK], partial[CHUNK];
#pragma GCC unroll 4
    for (int h = 0; h < CHUNK; ++h) partial[h] = Splat(0.0);
    int m = 0;
    for (; m + CHUNK <= n; m += CHUNK) {
      ExpChunk(needed + m, e);
#pragma GCC unroll 4
      for (int h = 0; h < CHUNK; ++h) partial[h] = partial[h] + e[h];
    }
    switch (n - m) {
      case 3: ExpChunk<3>(needed + m, e); break;
      case 2: ExpChunk<2>(needed + m, e); break;
      case 1: ExpChunk<1>(needed + m, e); break;
      default: break;
    }
    for (int h = 0; h < n - m; ++h) partial[h] = partial[h] + e[h];
    static_assert(CHUNK == 4);
    sum[v] = (partial[0] + partial[1]) + (partial[2] + partial[3]);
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
        out[static_cast<size_t>(t) * stride] = low[l];
      } else {
        out[static_cast<size_t>(t) * stride] =
            static_cast<float>(CombineMixtureTerms(count, dist + local, BLOCK, s.source.gconst, s.source.weight));
        CountFallbackCell();
      }
    }
  }
}

// Vectors of the block at t0, up to GROUPS. The lanes past the utterance's
// end compute on the zeros after it, so every value the combination reads is
// defined.
static int BlockVectors(int t0, int frames) {
  const int left = frames - t0;
  return left >= BLOCK ? GROUPS : (left + W - 1) / W;
}

HMM_KERNEL_TARGET void ScoreState(const PreparedState& s, const double* featureColumns, int first, int frames, float* out,
                                  size_t stride) {
  const int count = s.source.count;
  if (count <= 0) {
    const float none = static_cast<float>(CombineMixtureTerms(count, nullptr, 1, s.source.gconst, s.source.weight));
    for (int t = first; t < frames; ++t) out[static_cast<size_t>(t) * stride] = none;
    return;
  }
  BlockScratch& scratch = ScratchFor(count);
  double* dist = scratch.values.data();
  double* exponent = dist + static_cast<size_t>(count) * BLOCK;
  Doubles threshold[GROUPS];
  for (int t0 = first; t0 < frames; t0 += BLOCK) {
    const int vectors = BlockVectors(t0, frames);
    if (!s.fast) {
      SumDistancesOf<false>(vectors, featureColumns, s, count, t0, dist, ExponentsOut{});
      for (int local = 0; local < BLOCK && t0 + local < frames; ++local) {
        out[static_cast<size_t>(t0 + local) * stride] =
            static_cast<float>(CombineMixtureTerms(count, dist + local, BLOCK, s.source.gconst, s.source.weight));
      }
      continue;
    }
    for (int v = 0; v < vectors; ++v) threshold[v] = Splat(-INFINITY);
    SumDistancesOf<true>(vectors, featureColumns, s, count, t0, dist, ExponentsOut{exponent, threshold});
    CombineBlock(out, stride, s, count, dist, exponent, threshold, scratch.needed.data(), vectors, t0, frames);
  }
}

HMM_KERNEL_TARGET void StateDistances(const PreparedState& s, const double* featureColumns, int frames, double* out,
                                      int stride) {
  const int count = s.source.count;
  if (count <= 0) return;
  double* dist = ScratchFor(count).values.data();
  for (int t0 = 0; t0 < frames; t0 += BLOCK) {
    SumDistancesOf<false>(BlockVectors(t0, frames), featureColumns, s, count, t0, dist, ExponentsOut{});
    for (int i = 0; i < count; ++i)
      for (int local = 0; local < BLOCK && t0 + local < frames; ++local) out[i * stride + t0 + local] = dist[i * BLOCK + local];
  }
}

// The kernel's own exponential and logarithm on n values (n a multiple of
// CHUNK W for the first, of W for the second), for the tests of their bounds.
HMM_KERNEL_TARGET void ExpValues(const double* in, double* out, int n) {
  for (int i = 0; i < n; i += CHUNK * W) {
    const double* at[CHUNK];
    for (int h = 0; h < CHUNK; ++h) at[h] = in + i + h * W;
    Doubles e[CHUNK];
    ExpChunk(at, e);
    for (int h = 0; h < CHUNK; ++h) Store(out + i + h * W, e[h]);
  }
}

HMM_KERNEL_TARGET void LogValues(const double* in, double* out, int n) {
  for (int i = 0; i < n; i += W) Store(out + i, Log(Load(in + i)));
}

// Makes v unknown to the compiler (an empty asm that may change it), one
// register of the instruction set at a time.
HMM_KERNEL_TARGET static inline void Opaque(Doubles& v) {
#if HMM_KERNEL_ISA == HMM_ISA_AVX512
  __asm__ volatile("" : "+v"(v));
#elif HMM_KERNEL_ISA == HMM_ISA_AVX2
  __m256d parts[W / 4];
  std::memcpy(parts, &v, sizeof parts);
  for (int h = 0; h < W / 4; ++h) __asm__ volatile("" : "+x"(parts[h]));
  std::memcpy(&v, parts, sizeof parts);
#else
  __m128d parts[W / 2];
  std::memcpy(parts, &v, sizeof parts);
  for (int h = 0; h < W / 2; ++h) __asm__ volatile("" : "+x"(parts[h]));
  std::memcpy(&v, parts, sizeof parts);
#endif
}

// GROUPS independent sums of W lanes, each step the four operations of a
// distance term on registers only; the mean and inverse variance are made
// unknown to the compiler at every step, so that it cannot take the product
// out of the loop.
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
    Opaque(mean);
    Opaque(invVar);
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
