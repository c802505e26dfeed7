// Arithmetic on lanes shared by the vector kernels of the scoring and of the
// frame analysis. Included inside a kernel's namespace, once, after the
// kernel has defined HMM_KERNEL_TARGET, HMM_KERNEL_ISA, W (doubles per vector)
// and the vector types Doubles, Longs (64-bit masks) and Bits (64-bit
// unsigned); <cstdint>, <cstring> and <immintrin.h> come before it. No
// include guard.

HMM_KERNEL_TARGET static inline Doubles Load(const double* p) {
  Doubles v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

HMM_KERNEL_TARGET static inline void Store(double* p, Doubles v) { std::memcpy(p, &v, sizeof v); }

// x in every lane, one broadcast per register of the instruction set (a loop
// over the lanes becomes one masked insert per lane in GCC 12).
HMM_KERNEL_TARGET static inline Doubles Splat(double x) {
  Doubles v;
#if HMM_KERNEL_ISA == HMM_ISA_AVX512
  __m512d parts[W / 8];
  for (int h = 0; h < W / 8; ++h) parts[h] = _mm512_set1_pd(x);
#elif HMM_KERNEL_ISA == HMM_ISA_AVX2
  __m256d parts[W / 4];
  for (int h = 0; h < W / 4; ++h) parts[h] = _mm256_set1_pd(x);
#else
  __m128d parts[W / 2];
  for (int h = 0; h < W / 2; ++h) parts[h] = _mm_set1_pd(x);
#endif
  std::memcpy(&v, parts, sizeof parts);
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

// W floats to doubles and back, one register of the instruction set at a
// time (the generic conversion takes two half-width steps per register).
HMM_KERNEL_TARGET static inline Doubles LoadFloats(const float* p) {
  Doubles x;
#if HMM_KERNEL_ISA == HMM_ISA_AVX512
  // Masked forms with every lane set: the plain ones start from an undefined
  // register that GCC 12 takes for an uninitialised variable.
  __m512d parts[W / 8];
  for (int h = 0; h < W / 8; ++h)
    parts[h] = _mm512_mask_cvtps_pd(_mm512_setzero_pd(), 0xFF, _mm256_loadu_ps(p + 8 * h));
  std::memcpy(&x, parts, sizeof parts);
#elif HMM_KERNEL_ISA == HMM_ISA_AVX2
  __m256d parts[W / 4];
  for (int h = 0; h < W / 4; ++h) parts[h] = _mm256_cvtps_pd(_mm_loadu_ps(p + 4 * h));
  std::memcpy(&x, parts, sizeof parts);
#else
  __m128d parts[W / 2];
  for (int h = 0; h < W / 2; ++h) {
    int64_t two;  // two floats, moved as one 64-bit integer (no alignment asked)
    std::memcpy(&two, p + 2 * h, sizeof two);
    parts[h] = _mm_cvtps_pd(_mm_castsi128_ps(_mm_cvtsi64_si128(two)));
  }
  std::memcpy(&x, parts, sizeof parts);
#endif
  return x;
}

HMM_KERNEL_TARGET static inline void StoreFloats(float* p, Doubles x) {
#if HMM_KERNEL_ISA == HMM_ISA_AVX512
  __m512d parts[W / 8];
  std::memcpy(parts, &x, sizeof parts);
  for (int h = 0; h < W / 8; ++h) _mm256_storeu_ps(p + 8 * h, _mm512_mask_cvtpd_ps(_mm256_setzero_ps(), 0xFF, parts[h]));
#elif HMM_KERNEL_ISA == HMM_ISA_AVX2
  __m256d parts[W / 4];
  std::memcpy(parts, &x, sizeof parts);
  for (int h = 0; h < W / 4; ++h) _mm_storeu_ps(p + 4 * h, _mm256_cvtpd_ps(parts[h]));
#else
  __m128d parts[W / 2];
  std::memcpy(parts, &x, sizeof parts);
  for (int h = 0; h < W / 2; ++h) {
    const int64_t two = _mm_cvtsi128_si64(_mm_castps_si128(_mm_cvtpd_ps(parts[h])));
    std::memcpy(p + 2 * h, &two, sizeof two);
  }
#endif
}

// ln 2 as a 32-bit head, whose integer multiples below 2^21 are exact, and a tail.
constexpr double LN2_HI = 0x1.62e42fee00000p-1;
constexpr double LN2_LO = 0x1.a39ef35793c76p-33;

// ln(a) for a normal positive a. a = 2^e m with m in [sqrt 1/2, sqrt 2), so
// f = m - 1 is exact (Sterbenz) and ln m = 2 atanh(s) with s = f / (2 + f),
// |s| <= 0.1716: 2 (s + s^3/3 + ... + s^17/17), truncated below 2^-50
// relatively (the next term over the first is s^18 / 19 < 2^-50), formed to
// within about 6 roundings. The result e ln 2 + ln m, with ln 2 split into
// LN2_HI and LN2_LO, is within 2^-48 of ln a relatively: for e = 0 it is
// ln m itself, and otherwise |e ln 2| >= 2 |ln m|.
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

