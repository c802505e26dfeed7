// Test builds only (HMM_POISON_BUFFERS): each layer fills its per-utterance
// buffers with one NaN pattern where an utterance's work begins (the front
// end in ExtractFeatures, the scoring before it scores), so that a read of a
// value the current utterance did not write shows in its results.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(HMM_POISON_BUFFERS)
constexpr bool POISONED = true;
#else
constexpr bool POISONED = false;
#endif

constexpr uint32_t POISON_BITS = 0x7FC0A5A5u;  // a quiet NaN that no computation gives
constexpr int16_t POISON_SAMPLE = 0x5AA5;      // a loud sample, for samples past the utterance

inline void PoisonFloats(float* values, size_t count) { std::fill(values, values + count, std::bit_cast<float>(POISON_BITS)); }

// A block of floats of any shape (float[N], float[N][M], ...).
template <typename Block>
void PoisonBlock(Block& block) {
  static_assert(sizeof block % sizeof(float) == 0);
  PoisonFloats(reinterpret_cast<float*>(&block), sizeof block / sizeof(float));
}
