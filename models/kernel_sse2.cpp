// The scoring kernel with 2 doubles per vector, for SSE2 (every x86-64 processor has it).
#include "models/kernels.h"

#define HMM_KERNEL_TARGET __attribute__((target("sse2")))
#define HMM_KERNEL_LANES 2
#define HMM_KERNEL_ISA HMM_ISA_SSE2
#define HMM_KERNEL_NAMESPACE ScoringSse2
#include "models/score_kernel_body.h"

const ScoringKernelFunctions SSE2_SCORING = {
    ScoringSse2::BLOCK,          ScoringSse2::PrepareState, ScoringSse2::ScoreState, ScoringSse2::StateDistances,
    ScoringSse2::LimitLoop,      ScoringSse2::ExpValues,    ScoringSse2::LogValues,
};
