// The scoring kernel with 4 doubles per vector, for AVX2 (chosen when the processor has it).
#include "models/kernels.h"

#define HMM_KERNEL_TARGET __attribute__((target("avx2")))
#define HMM_KERNEL_LANES 4
#define HMM_KERNEL_ISA HMM_ISA_AVX2
#define HMM_KERNEL_NAMESPACE ScoringAvx2
#include "models/score_kernel_body.h"

const ScoringKernelFunctions AVX2_SCORING = {
    ScoringAvx2::BLOCK,          ScoringAvx2::PrepareState, ScoringAvx2::ScoreState, ScoringAvx2::StateDistances,
    ScoringAvx2::LimitLoop,      ScoringAvx2::ExpValues,    ScoringAvx2::LogValues,
};
