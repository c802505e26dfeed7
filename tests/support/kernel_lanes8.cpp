// The scoring kernel body with eight doubles per vector, built for AVX2: the
// eight-lane code of the AVX-512 kernel (its blocks of 64 frames, its lane
// masks) runs on a processor without AVX-512, so that tests can compare it
// with the reference there. Only its AVX-512 instructions differ.
#include "support/kernel_lanes8.h"

#include "models/kernels.h"

#define HMM_KERNEL_TARGET __attribute__((target("avx2")))
#define HMM_KERNEL_LANES 8
#define HMM_KERNEL_ISA HMM_ISA_AVX2
#define HMM_KERNEL_NAMESPACE ScoringLanes8Avx2
#include "models/score_kernel_body.h"

const ScoringKernelFunctions LANES8_AVX2_SCORING = {
    ScoringLanes8Avx2::BLOCK,          ScoringLanes8Avx2::PrepareState, ScoringLanes8Avx2::ScoreState, ScoringLanes8Avx2::StateDistances,
    ScoringLanes8Avx2::LimitLoop,      ScoringLanes8Avx2::ExpValues,    ScoringLanes8Avx2::LogValues,
};
