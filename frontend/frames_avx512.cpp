// The frame analysis with 8 frames in the lanes of a vector, for AVX-512 (AVX-512F; chosen when the processor has it).
#include "frontend/frame_kernels.h"

#define HMM_KERNEL_TARGET __attribute__((target("avx512f")))
#define HMM_KERNEL_LANES 8
#define HMM_KERNEL_ISA HMM_ISA_AVX512
#define HMM_KERNEL_NAMESPACE FramesAvx512
#include "frontend/frame_kernel_body.h"

const FrameKernelFunctions AVX512_FRAMES = {FramesAvx512::W, FramesAvx512::AnalyseFrameLanes};
