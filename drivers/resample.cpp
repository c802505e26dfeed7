#include "drivers/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#if HMM_HAVE_SOXR
#include <soxr.h>
#endif

int16_t RoundToSample(double value, long long* clipped) {
  if (std::isnan(value)) return 0;
  // std::round takes halves away from zero; the clip comes after it, so that
  // 32767.4 is 32767 and 32767.5 clips there too.
  const double rounded = std::round(value);
  if (rounded > 32767.0) {
    ++*clipped;
    return 32767;
  }
  if (rounded < -32768.0) {
    ++*clipped;
    return -32768;
  }
  return static_cast<int16_t>(rounded);
}

int16_t RoundToSample(double value) {
  long long clipped = 0;
  return RoundToSample(value, &clipped);
}

long long RoundToSamples(std::span<const float> in, std::vector<int16_t>* out) {
  long long clipped = 0;
  out->resize(in.size());
  for (size_t i = 0; i < in.size(); ++i) (*out)[i] = RoundToSample(in[i], &clipped);
  return clipped;
}

#if HMM_HAVE_SOXR

bool ResampleSamples(std::span<const float> in, double inRate, double outRate, std::vector<float>* out,
                     std::string* problem) {
  out->clear();
  if (!(inRate > 0.0) || !(outRate > 0.0) || !std::isfinite(inRate) || !std::isfinite(outRate)) {
    char text[120];
    std::snprintf(text, sizeof text, "cannot resample from %g Hz to %g Hz: both rates must be positive", inRate, outRate);
    *problem = text;
    return false;
  }
  if (in.empty()) return true;
  // One-shot conversion of the whole recording: the output length is the
  // input's scaled by the ratio, rounded to the nearest sample.
  const size_t wanted = static_cast<size_t>(std::llround(static_cast<double>(in.size()) * outRate / inRate));
  out->resize(wanted + 1);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // one thread: the same result every run
  size_t used = 0, made = 0;
  const soxr_error_t error = soxr_oneshot(inRate, outRate, 1, in.data(), in.size(), &used, out->data(), out->size(),
                                          &made, &io, &quality, &runtime);
  if (error != nullptr) {
    *problem = std::string("libsoxr cannot resample: ") + error;
    out->clear();
    return false;
  }
  out->resize(std::min(made, wanted));
  return true;
}

#else

bool ResampleSamples(std::span<const float>, double, double, std::vector<float>* out, std::string* problem) {
  out->clear();
  *problem = "resampling is not in this build (built without libsoxr)";
  return false;
}

#endif
