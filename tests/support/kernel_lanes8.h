// The eight-lane scoring kernel body built for AVX2 (see kernel_lanes8.cpp).
#pragma once

struct ScoringKernelFunctions;

extern const ScoringKernelFunctions LANES8_AVX2_SCORING;
