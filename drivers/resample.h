// Sample-rate conversion and the rounding of converted samples back to 16 bits,
// for every program that changes a recording's rate or speed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Resamples mono samples from inRate to outRate (samples a second, both
// positive) with libsoxr's very-high-quality recipe, on one thread, so that the
// same input always gives the same output on one machine. The samples may be
// on any scale (16-bit units, or -1 .. 1): the conversion is linear. out gets
// about in.size() * outRate / inRate samples, the filter's delay removed.
// Returns false with the reason in problem when the rates are not usable or
// this build has no libsoxr (Windows builds).
bool ResampleSamples(std::span<const float> in, double inRate, double outRate, std::vector<float>* out,
                     std::string* problem);

// The one rule that turns a converted value (in 16-bit units) into a sample:
// rounded to the nearest integer, halves away from zero, then clipped to
// -32768 .. 32767. A NaN becomes 0 (the recording reader refuses NaNs before
// they get here). With clipped, a value whose rounding lies outside that range
// adds 1 to *clipped.
int16_t RoundToSample(double value);
int16_t RoundToSample(double value, long long* clipped);
// Each of in by RoundToSample; returns how many were clipped.
long long RoundToSamples(std::span<const float> in, std::vector<int16_t>* out);
