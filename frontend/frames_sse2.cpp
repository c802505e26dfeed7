// The frame analysis with 2 frames in the lanes of a vector, for SSE2 (every x86-64 processor has it).
#include "frontend/frame_kernels.h"

#define HMM_KERNEL_TARGET __attribute__((target("sse2")))
#define HMM_KERNEL_LANES 2
#define HMM_KERNEL_ISA HMM_ISA_SSE2
#define HMM_KERNEL_NAMESPACE FramesSse2
#include "frontend/frame_kernel_body.h"

const FrameKernelFunctions SSE2_FRAMES = {FramesSse2::W, FramesSse2::AnalyseFrameLanes};
