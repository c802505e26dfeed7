// The frame analysis body with eight frames in the lanes of two AVX2
// registers: the eight-lane code of the AVX-512 front end runs on a processor
// without AVX-512, so that tests can compare it with the plain analysis there.
#include "support/frames_lanes8.h"

#include "frontend/frame_kernels.h"

#define HMM_KERNEL_TARGET __attribute__((target("avx2")))
#define HMM_KERNEL_LANES 8
#define HMM_KERNEL_ISA HMM_ISA_AVX2
#define HMM_KERNEL_NAMESPACE FramesLanes8Avx2
#include "frontend/frame_kernel_body.h"

const FrameKernelFunctions FRAMES_LANES8_AVX2 = {FramesLanes8Avx2::W, FramesLanes8Avx2::AnalyseFrameLanes};
