// The frame analysis in vector lanes, written once for any vector width: each
// lane analyses one frame and carries out exactly the scalar sequence of
// AnalyseFrames for it (same operations in the same order, in double, each
// stored value rounded to float where the scalar code stores it), so that its
// static cepstra have the same bits. A kernel file defines, before including
// it, HMM_KERNEL_TARGET, HMM_KERNEL_LANES, HMM_KERNEL_ISA and
// HMM_KERNEL_NAMESPACE, as for the scoring kernels. No include guard.
//
// What differs from the scalar code changes no value: the FFT's twiddle
// factors come from tables built once by the same recurrence (FFTTwiddles,
// SplitTwiddles), and the channels' logarithms are our own (common's Log,
// within 2^-48 of ln x relatively), kept only where ERROR_BOUND_LOG |L| proves
// that the C library's logarithm rounds to the same float, recomputed with it
// otherwise (the library's assumed within 2^-40 relatively, and exact at 1).
#pragma GCC diagnostic ignored "-Wpsabi"

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frontend/frame_kernels.h"
#include "frontend/frontend.h"

namespace HMM_KERNEL_NAMESPACE {

constexpr int W = HMM_KERNEL_LANES;

typedef double Doubles __attribute__((vector_size(W * sizeof(double))));
typedef int64_t Longs __attribute__((vector_size(W * sizeof(int64_t))));
typedef uint64_t Bits __attribute__((vector_size(W * sizeof(uint64_t))));
typedef float Floats __attribute__((vector_size(W * sizeof(float))));

#include "common/lane_math_body.h"

constexpr double ERROR_BOUND_LOG = 0x1p-36;

// W frames side by side: element e of lane l's vector at [e][l], 1-based as
// the counted vectors of the scalar code.
struct LaneFrames {
  float x[FFT_SIZE + 1][W];        // FrameVec, zero past FRAME_LEN
  float v[FFT_SIZE + 1][W];        // FFTVec
  float fbank[NUM_CHANS + 1][W];   // FbankVec
  float cep[NUM_CEPS + 1][W];      // CepVec 1..12
};

// Sample i of each lane's frame as a double (exact), the lanes' samples
// gathered as integers and converted together.
HMM_KERNEL_TARGET static inline Doubles SampleLanes(const int16_t* const* s, int i) {
  Doubles x;
#if HMM_KERNEL_ISA == HMM_ISA_AVX512
  __m512d parts[W / 8];
  for (int h = 0; h < W / 8; ++h) {
    const int16_t* const* t = s + 8 * h;
    const __m256i n = _mm256_setr_epi32(t[0][i], t[1][i], t[2][i], t[3][i], t[4][i], t[5][i], t[6][i], t[7][i]);
    parts[h] = _mm512_mask_cvtepi32_pd(_mm512_setzero_pd(), 0xFF, n);  // masked, as in LoadFloats
  }
  std::memcpy(&x, parts, sizeof parts);
#elif HMM_KERNEL_ISA == HMM_ISA_AVX2
  __m256d parts[W / 4];
  for (int h = 0; h < W / 4; ++h) {
    const int16_t* const* t = s + 4 * h;
    parts[h] = _mm256_cvtepi32_pd(_mm_setr_epi32(t[0][i], t[1][i], t[2][i], t[3][i]));
  }
  std::memcpy(&x, parts, sizeof parts);
#else
  __m128d parts[W / 2];
  for (int h = 0; h < W / 2; ++h) parts[h] = _mm_cvtepi32_pd(_mm_setr_epi32(s[2 * h][i], s[2 * h + 1][i], 0, 0));
  std::memcpy(&x, parts, sizeof parts);
#endif
  return x;
}

// W consecutive samples p[0] .. p[W - 1] as doubles (exact).
HMM_KERNEL_TARGET static inline Doubles LoadSamples(const int16_t* p) {
  Doubles x;
#if HMM_KERNEL_ISA == HMM_ISA_AVX512
  __m512d parts[W / 8];
  for (int h = 0; h < W / 8; ++h) {
    const __m256i n = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * h)));
    parts[h] = _mm512_mask_cvtepi32_pd(_mm512_setzero_pd(), 0xFF, n);  // masked, as in LoadFloats
  }
  std::memcpy(&x, parts, sizeof parts);
#elif HMM_KERNEL_ISA == HMM_ISA_AVX2
  __m256d parts[W / 4];
  for (int h = 0; h < W / 4; ++h) {
    int64_t four;  // four samples, moved as one 64-bit integer (no alignment asked)
    std::memcpy(&four, p + 4 * h, sizeof four);
    parts[h] = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_cvtsi64_si128(four)));
  }
  std::memcpy(&x, parts, sizeof parts);
#else
  __m128d parts[W / 2];
  for (int h = 0; h < W / 2; ++h) parts[h] = _mm_cvtepi32_pd(_mm_setr_epi32(p[2 * h], p[2 * h + 1], 0, 0));
  std::memcpy(&x, parts, sizeof parts);
#endif
  return x;
}

// Element i of each lane's row p[l] (W rows).
HMM_KERNEL_TARGET static inline Doubles GatherLanes(const double* const* p, int i) {
  Doubles x;
#if HMM_KERNEL_ISA == HMM_ISA_AVX512
  __m512d parts[W / 8];
  for (int h = 0; h < W / 8; ++h) {
    const double* const* t = p + 8 * h;
    parts[h] = _mm512_setr_pd(t[0][i], t[1][i], t[2][i], t[3][i], t[4][i], t[5][i], t[6][i], t[7][i]);
  }
  std::memcpy(&x, parts, sizeof parts);
#elif HMM_KERNEL_ISA == HMM_ISA_AVX2
  __m256d parts[W / 4];
  for (int h = 0; h < W / 4; ++h) {
    const double* const* t = p + 4 * h;
    parts[h] = _mm256_setr_pd(t[0][i], t[1][i], t[2][i], t[3][i]);
  }
  std::memcpy(&x, parts, sizeof parts);
#else
  __m128d parts[W / 2];
  for (int h = 0; h < W / 2; ++h) parts[h] = _mm_setr_pd(p[2 * h][i], p[2 * h + 1][i]);
  std::memcpy(&x, parts, sizeof parts);
#endif
  return x;
}

// Whether every lane of the mask m is set (all ones).
HMM_KERNEL_TARGET static inline bool AllLanes(Longs m) {
#if HMM_KERNEL_ISA == HMM_ISA_AVX512
  __m512i parts[W / 8];
  std::memcpy(parts, &m, sizeof parts);
  for (int h = 0; h < W / 8; ++h) {
    if (_mm512_cmpneq_epi64_mask(parts[h], _mm512_set1_epi64(-1)) != 0) return false;
  }
#elif HMM_KERNEL_ISA == HMM_ISA_AVX2
  __m256d parts[W / 4];
  std::memcpy(parts, &m, sizeof parts);
  for (int h = 0; h < W / 4; ++h) {
    if (_mm256_movemask_pd(parts[h]) != 0xF) return false;
  }
#else
  __m128d parts[W / 2];
  std::memcpy(parts, &m, sizeof parts);
  for (int h = 0; h < W / 2; ++h) {
    if (_mm_movemask_pd(parts[h]) != 0x3) return false;
  }
#endif
  return true;
}

// x rounded to float and held as a double, as a value stored in a float
// and read back is.
HMM_KERNEL_TARGET static inline Doubles RoundToFloat(Doubles x) {
  float rounded[W];
  StoreFloats(rounded, x);
  return LoadFloats(rounded);
}

HMM_KERNEL_TARGET static inline Doubles Sqrt(Doubles x) {
#if HMM_KERNEL_ISA == HMM_ISA_AVX512
  __m512d parts[W / 8];  // masked, as in LoadFloats
  std::memcpy(parts, &x, sizeof parts);
  for (int h = 0; h < W / 8; ++h) parts[h] = _mm512_mask_sqrt_pd(parts[h], 0xFF, parts[h]);
  std::memcpy(&x, parts, sizeof parts);
  return x;
#elif HMM_KERNEL_ISA == HMM_ISA_AVX2
  __m256d parts[W / 4];
  std::memcpy(parts, &x, sizeof parts);
  for (int h = 0; h < W / 4; ++h) parts[h] = _mm256_sqrt_pd(parts[h]);
  std::memcpy(&x, parts, sizeof parts);
  return x;
#else
  __m128d parts[W / 2];
  std::memcpy(parts, &x, sizeof parts);
  for (int h = 0; h < W / 2; ++h) parts[h] = _mm_sqrt_pd(parts[h]);
  std::memcpy(&x, parts, sizeof parts);
  return x;
#endif
}

// One butterfly on every lane: with t = w (k re, k im) in double, the values
// (i re, i im) + t and (i re, i im) - t, each rounded to float. Everything is
// loaded before anything is stored, so the outputs may be the inputs.
HMM_KERNEL_TARGET static inline void Butterfly(double wr, double wi, const float* ir, const float* ii, const float* kr,
                                               const float* ki, float* outIr, float* outIi, float* outKr, float* outKi) {
  const Doubles vk = LoadFloats(kr), vk1 = LoadFloats(ki);
  const Doubles vi = LoadFloats(ir), vi1 = LoadFloats(ii);
  const Doubles tr = wr * vk - wi * vk1;
  const Doubles ti = wr * vk1 + wi * vk;
  StoreFloats(outKr, vi - tr);
  StoreFloats(outKi, vi1 - ti);
  StoreFloats(outIr, vi + tr);
  StoreFloats(outIi, vi1 + ti);
}

// ComplexFFT(v, 0) on every lane, x holding the windowed frames (1-based,
// zero past FRAME_LEN): the bit-reversal permutation and the first stage
// write v together, then the butterflies of the later stages with the twiddle
// factors of FFTTwiddles. The butterflies of one stage touch disjoint values,
// so each value sees the same operations as in ComplexFFT.
HMM_KERNEL_TARGET static void ComplexFFTLanes(const float (*x)[W], float (*v)[W]) {
  const int n = FFT_SIZE;
  // Stage of span 2: complex values 2q and 2q + 1 after the permutation, a and
  // b, become a + t and a - t with t = w b and w = FFTTwiddles[0] = 1 + 0i.
  // Where b is zero padding, t is exactly +0 (1 * +0 - 0 * +0), and a +- t is
  // the same float as a +- 0 in single precision.
  const double wr = FFTTwiddles[0].re, wi = FFTTwiddles[0].im;
  for (int q = 0; q < n / 4; ++q) {
    const int a = 2 * SourceOfComplex[2 * q] + 1, b = 2 * SourceOfComplex[2 * q + 1] + 1;  // float elements
    const int i = 4 * q + 1, k = i + 2;
    if (b > FRAME_LEN) {
      Floats xa, xa1;
      std::memcpy(&xa, x[a], sizeof xa);
      std::memcpy(&xa1, x[a + 1], sizeof xa1);
      const Floats kr = xa - 0.0f, ki = xa1 - 0.0f, ir = xa + 0.0f, ii = xa1 + 0.0f;
      std::memcpy(v[k], &kr, sizeof kr);
      std::memcpy(v[k + 1], &ki, sizeof ki);
      std::memcpy(v[i], &ir, sizeof ir);
      std::memcpy(v[i + 1], &ii, sizeof ii);
      continue;
    }
    Butterfly(wr, wi, x[a], x[a + 1], x[b], x[b + 1], v[i], v[i + 1], v[k], v[k + 1]);
  }
  // The butterflies of a stage touch disjoint values, so their order is
  // free: block by block of 2 span elements, each block's in order of m (the
  // twiddle factors' order).
  for (int span = 4; span < n; span *= 2) {
    for (int block = 0; block < n; block += 2 * span) {
      const Twiddle* twiddle = FFTTwiddles + (span / 2 - 1);
      for (int m = 1; m < span; m += 2, ++twiddle) {
        const double wr = twiddle->re, wi = twiddle->im;
        const int i = block + m;
        const int k = i + span;
        Butterfly(wr, wi, v[i], v[i + 1], v[k], v[k + 1], v[i], v[i + 1], v[k], v[k + 1]);
      }
    }
  }
}

// RealFFT on every lane: x the windowed frames, v the spectra.
HMM_KERNEL_TARGET static void RealFFTLanes(const float (*x)[W], float (*v)[W]) {
  const int n = FFT_SIZE;
  ComplexFFTLanes(x, v);
  for (int k = 1; k < n / 4; ++k) {
    const int p = 2 * k + 1;
    const int q = n - 2 * k + 1;
    const double wr = SplitTwiddles[k - 1].re, wi = SplitTwiddles[k - 1].im;
    const Doubles vp = LoadFloats(v[p]), vp1 = LoadFloats(v[p + 1]);
    const Doubles vq = LoadFloats(v[q]), vq1 = LoadFloats(v[q + 1]);
    const Doubles h1r = 0.5 * (vp + vq);
    const Doubles h1i = 0.5 * (vp1 - vq1);
    const Doubles h2r = 0.5 * (vp1 + vq1);
    const Doubles h2i = -0.5 * (vp - vq);
    const Doubles u = wr * h2i + wi * h2r;
    StoreFloats(v[p], (h1r + wr * h2r) - wi * h2i);
    StoreFloats(v[p + 1], h1i + u);
    StoreFloats(v[q], (h1r - wr * h2r) + wi * h2i);
    StoreFloats(v[q + 1], u - h1i);
  }
  StoreFloats(v[1], LoadFloats(v[1]) + LoadFloats(v[2]));
  std::memset(v[2], 0, sizeof v[2]);
}

// The filter bank over a stream of bins in rising order, as FillFilterBank
// adds them: lowBin never falls, so a run of bins with the same lowBin c
// feeds channels c and c + 1, whose partial sums are held here (each rounded
// to float, as when stored); channel c is complete when lowBin moves on.
// The lower shares of channel held (a stream's first channel, begun by the
// stream before) are kept in order in heldShares instead.
struct ChannelRun {
  int c;
  Doubles lower, upper;  // channels c and c + 1
  int held;              // or -1
};

// Inlined always, so that the partial sums stay in registers.
HMM_KERNEL_TARGET __attribute__((always_inline)) static inline void AddBinToRun(ChannelRun& run, int b,
                                                                                 const float (*v)[W], float (*fbank)[W],
                                                                                 double (*heldShares)[W],
                                                                                 int& heldCount) {
  if (lowBin[b] != run.c) {
    if (run.c > 0 && run.c != run.held) StoreFloats(fbank[run.c], run.lower);
    if (lowBin[b] == run.c + 1) {
      run.lower = run.upper;
    } else {
      if (run.c < NUM_CHANS) StoreFloats(fbank[run.c + 1], run.upper);
      run.lower = Splat(0.0);
    }
    run.upper = Splat(0.0);
    run.c = lowBin[b];
  }
  const Doubles re = LoadFloats(v[2 * b - 1]);
  const Doubles im = LoadFloats(v[2 * b]);
  const Doubles mag = Sqrt(im * im + re * re);
  const Doubles t = mag * LowWeightAsDouble[b];
  if (run.c == run.held) {
    Store(heldShares[heldCount++], t);
  } else if (run.c > 0) {
    run.lower = RoundToFloat(t + run.lower);
  }
  if (run.c < NUM_CHANS) run.upper = RoundToFloat((mag - t) + run.upper);
}

HMM_KERNEL_TARGET static inline void FinishRun(const ChannelRun& run, float (*fbank)[W]) {
  if (run.c > 0 && run.c != run.held) StoreFloats(fbank[run.c], run.lower);
  if (run.c < NUM_CHANS) StoreFloats(fbank[run.c + 1], run.upper);
}

// float(ln x) for x >= 1 (or NaN) in every lane; a lane the bound cannot
// settle takes the C library's logarithm.
HMM_KERNEL_TARGET static Doubles RoundedLogs(Doubles x) {
  const Longs usable = (x - x) == 0.0;  // finite: x is at least 1 here, or NaN, or infinite
  const Doubles logs = Log(usable ? x : Splat(1.0));
  const Doubles bound = ERROR_BOUND_LOG * logs;  // logs >= 0
  const Doubles low = RoundToFloat(logs - 2.0 * bound);
  const Doubles high = RoundToFloat(logs + 2.0 * bound);
  Doubles result = low;
  if (!AllLanes(usable & (low == high))) {
    for (int l = 0; l < W; ++l) {
      if (usable[l] == 0 || low[l] != high[l]) result[l] = static_cast<float>(std::log(x[l]));
    }
  }
  return result;
}

// Frames first .. first + count - 1 (count <= W) of the samples into the same
// rows of statics; the lanes past count repeat the last frame and are dropped.
HMM_KERNEL_TARGET void AnalyseFrameLanes(const int16_t* samples, int first, int count, float (*statics)[STATIC_ROW]) {
  LaneFrames f;
  const int16_t* s[W];
  int offset[W];  // of each lane's frame from the first's, in samples
  for (int l = 0; l < W; ++l) {
    offset[l] = (l < count ? l : count - 1) * FRAME_SHIFT;
    s[l] = samples + static_cast<ptrdiff_t>(first) * FRAME_SHIFT + offset[l];
  }
  // Pre-emphasis as ApplyPreEmphasis: sample m after it is
  // float(s[m] - k s[m - 1]) from the samples before it, the same value in
  // every frame that holds m except at a frame's first sample, which is
  // float((1 - k) s[m]) instead. So the group's samples are emphasised once,
  // in sample order, into e (e[m] from the first frame's start, held as a
  // double), and each lane takes its frame's values from there. Then the
  // window, as ApplyHammingWindow does.
  const double k = EMPHASIS_COEF;
  const int16_t* group = s[0];
  const int covered = offset[W - 1] + FRAME_LEN;  // samples of the group's frames
  alignas(64) double e[(W - 1) * FRAME_SHIFT + FRAME_LEN];
  // Whole vectors only, the last one ending at the group's last sample and
  // overlapping the one before it (an overlapped value is formed again by the
  // same operations, so it is the same). There is no scalar tail: GCC 12 at
  // -O3 vectorises such a tail and drops its rounding to float.
  static_assert(FRAME_LEN > W, "the last vector starts at sample 1 or later");
  for (int m = 1;; m += W) {
    if (m + W > covered) m = covered - W;
    Store(e + m, RoundToFloat(LoadSamples(group + m) - k * LoadSamples(group + m - 1)));
    if (m + W >= covered) break;
  }
  e[0] = 0.0;  // read for element 1 below, which is then replaced
  const double* frame[W];  // each lane's values from its frame's start, 0-based
  for (int l = 0; l < W; ++l) frame[l] = e + offset[l];
#if HMM_KERNEL_ISA == HMM_ISA_AVX2
  if constexpr (W == 4) {
    // Four elements of each lane's frame at a time, in frame order, then
    // turned into four elements of the four lanes.
    static_assert(FRAME_LEN % 4 == 0);
    for (int i = 1; i <= FRAME_LEN; i += 4) {
      const __m256d window = _mm256_loadu_pd(WindowAsDouble + i - 1);
      __m128 rows[4];
      for (int l = 0; l < 4; ++l) rows[l] = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(frame[l] + i - 1), window));
      _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
      for (int q = 0; q < 4; ++q) _mm_storeu_ps(f.x[i + q], rows[q]);
    }
  } else
#endif
  {
    for (int i = 2; i <= FRAME_LEN; ++i) StoreFloats(f.x[i], GatherLanes(frame, i - 1) * WindowAsDouble[i - 1]);
  }
  StoreFloats(f.x[1], RoundToFloat((1.0 - k) * SampleLanes(s, 0)) * WindowAsDouble[0]);
  std::memset(f.x[FRAME_LEN + 1], 0, sizeof(float) * W * (FFT_SIZE - FRAME_LEN));
  RealFFTLanes(f.x, f.v);

  // The filter bank in two streams of bins side by side, bins 2 ..
  // FilterBankSplitBin - 1 and FilterBankSplitBin .. FFT_SIZE / 2, so that
  // their sums do not wait for each other (see AddBinToRun). The second
  // stream's first channel, whose sum the first stream begins, gets its
  // lower shares in order after the first stream is done. Channels that no
  // bin feeds stay 0, as after ClearVector.
  std::memset(f.fbank, 0, sizeof f.fbank);
  const int split = FilterBankSplitBin;
  const int lowBins = split - 2, highBins = FFT_SIZE / 2 + 1 - split;
  ChannelRun lowStream{lowBin[2], Splat(0.0), Splat(0.0), -1};
  ChannelRun highStream{highBins > 0 ? lowBin[split] : 0, Splat(0.0), Splat(0.0), highBins > 0 ? lowBin[split] : -1};
  alignas(64) double held[FFT_SIZE / 2][W];
  int heldCount = 0;
  for (int i = 0; i < lowBins || i < highBins; ++i) {
    if (i < lowBins) AddBinToRun(lowStream, 2 + i, f.v, f.fbank, held, heldCount);
    if (i < highBins) AddBinToRun(highStream, split + i, f.v, f.fbank, held, heldCount);
  }
  FinishRun(lowStream, f.fbank);
  if (highBins > 0) {
    FinishRun(highStream, f.fbank);
    Doubles sum = LoadFloats(f.fbank[highStream.held]);
    for (int h = 0; h < heldCount; ++h) sum = RoundToFloat(Load(held[h]) + sum);
    StoreFloats(f.fbank[highStream.held], sum);
  }
  for (int j = 1; j <= NUM_CHANS; ++j) {
    const Doubles x = LoadFloats(f.fbank[j]);
    StoreFloats(f.fbank[j], RoundedLogs(x < 1.0 ? Splat(1.0) : x));
  }

  // The cosine transform: the twelve partial sums side by side (each stored,
  // and so rounded, after every term), the channels in order for each.
  Doubles cep[NUM_CEPS + 1];
  for (int i = 1; i <= NUM_CEPS; ++i) cep[i] = Splat(0.0);
  for (int j = 1; j <= NUM_CHANS; ++j) {
    const Doubles x = LoadFloats(f.fbank[j]);
    for (int i = 1; i <= NUM_CEPS; ++i) cep[i] = RoundToFloat(x * DctByChannel[j][i] + cep[i]);
  }
  for (int i = 1; i <= NUM_CEPS; ++i) StoreFloats(f.cep[i], static_cast<double>(CepNorm) * cep[i]);
  Doubles sum = Splat(0.0);
  for (int j = 1; j <= NUM_CHANS; ++j) sum += LoadFloats(f.fbank[j]);
  const Floats c0 = __builtin_convertvector((C0_SCALE * static_cast<double>(CepNorm)) * sum, Floats);

  for (int l = 0; l < count; ++l) {
    float* row = statics[first + l];
    for (int i = 1; i <= NUM_CEPS; ++i) row[i] = f.cep[i][l];
    row[C0_ELEMENT] = c0[l];
  }
}

}  // namespace HMM_KERNEL_NAMESPACE
