// The frame analysis with 4 frames in the lanes of a vector, for AVX2 (chosen when the processor has it).
#include "frontend/frame_kernels.h"

#define HMM_KERNEL_TARGET __attribute__((target("avx2")))
#define HMM_KERNEL_LANES 4
#define HMM_KERNEL_ISA HMM_ISA_AVX2
#define HMM_KERNEL_NAMESPACE FramesAvx2
#include "frontend/frame_kernel_body.h"

const FrameKernelFunctions AVX2_FRAMES = {FramesAvx2::W, FramesAvx2::AnalyseFrameLanes};
