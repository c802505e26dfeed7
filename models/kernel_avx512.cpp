// The scoring kernel with 8 doubles per vector, for AVX-512 (AVX-512F; chosen when the processor has it).
#include "models/kernels.h"

#define HMM_KERNEL_TARGET __attribute__((target("avx512f")))
#define HMM_KERNEL_LANES 8
#define HMM_KERNEL_ISA HMM_ISA_AVX512
#define HMM_KERNEL_NAMESPACE ScoringAvx512
#include "models/score_kernel_body.h"

const ScoringKernelFunctions AVX512_SCORING = {
    ScoringAvx512::BLOCK,          ScoringAvx512::PrepareState, ScoringAvx512::ScoreState, ScoringAvx512::StateDistances,
    ScoringAvx512::LimitLoop,      ScoringAvx512::ExpValues,    ScoringAvx512::LogValues,
};
