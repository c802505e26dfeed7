// Fuzz target: ExtractFeatures on arbitrary samples; every feature of every
// frame must be finite, and the frame count follow its rule.
//
// Built twice. fuzz_features takes the input's bytes as little-endian samples,
// as a recording's: short utterances, fast. fuzz_features_long (built with
// HMM_FUZZ_LONG_UTTERANCES) takes the sample count from the first three bytes
// (little-endian, modulo MAX_SAMPLES + 1) and repeats the remaining bytes as
// the samples: lengths up to a full SampleBuffer from short inputs, at about
// 50 us a frame under the sanitizers, so it runs on its own.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "frontend/frontend.h"
#include "fuzz_support.h"

namespace {

#if defined(HMM_FUZZ_LONG_UTTERANCES)
int FillSamples(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int count = static_cast<int>((data[0] | data[1] << 8 | data[2] << 16) % (MAX_SAMPLES + 1));
  const uint8_t* pattern = data + 3;
  const size_t length = size - 3;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(SampleBuffer);
  const size_t total = 2 * static_cast<size_t>(count);
  if (length == 0) std::memset(bytes, 0, total);
  for (size_t at = 0; length > 0 && at < total; at += length)
    std::memcpy(bytes + at, pattern, length < total - at ? length : total - at);
  return count;
}
#else
int FillSamples(const uint8_t* data, size_t size) {
  const int count = static_cast<int>(size / 2 < MAX_SAMPLES ? size / 2 : MAX_SAMPLES);
  if (count > 0) std::memcpy(SampleBuffer, data, 2 * static_cast<size_t>(count));
  return count;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpFuzzing();
  const int count = FillSamples(data, size);
  const int frames = ExtractFeatures(SampleBuffer, count);
  if (frames != count / FRAME_SHIFT - 1) std::abort();
  for (int t = 0; t < frames; ++t)
    for (int d = 0; d < VEC_SIZE; ++d)
      if (!std::isfinite(FeatureMatrix[t][d])) std::abort();
  return 0;
}
