// The eight-lane frame analysis body built for AVX2 (see frames_lanes8.cpp).
#pragma once

struct FrameKernelFunctions;

extern const FrameKernelFunctions FRAMES_LANES8_AVX2;
