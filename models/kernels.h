// The scoring kernels behind ScoreUtterance: one body (score_kernel_body.h),
// compiled once per vector width for the instruction set that has it.
#pragma once

#include "models/models.h"

// A context's feature rows as doubles, each value converted once, laid
// out block by block for the kernel in use: the block of frames t0 .. t0 +
// B - 1 (B the kernel's block) starts at FeatureColumns[t0 * VEC_SIZE] and
// holds dimension k of frame t0 + f at [t0 * VEC_SIZE + k * B + f], so that
// one block's features are one contiguous piece. The frames after the
// utterance's end, to the end of its last block, are 0, so that unused lanes
// compute on defined values. Filled before the kernels run, in the context's
// featureColumns; the programs' context uses this one.
extern double FeatureColumns[FEATURE_COLUMN_VALUES];

struct ScoringKernelFunctions {
  int block;  // frames per block
  // Converts a state to the doubles the kernel reads, into out (room for
  // s.count mixtures); true when its terms qualify for the fast combination.
  bool (*prepareState)(const StateParameters& s, const PreparedDoubles& out);
  // Fills out[t * stride] for t = first .. frames - 1 (first a multiple of
  // MAX_KERNEL_BLOCK, t counted from the first frame of featureColumns) with
  // the state's log likelihood of frame t, each cell with the bits the
  // reference (ComputeCellByReference) gives it.
  void (*scoreState)(const PreparedState& s, const double* featureColumns, int first, int frames, float* out,
                     size_t stride);
  // Distance of every frame t < frames to every mixture i of the state, as
  // the kernel sums it, into out[i * stride + t].
  void (*stateDistances)(const PreparedState& s, const double* featureColumns, int frames, double* out, int stride);
  // The brute-force loop the kernel is measured against: terms exact distance
  // terms (sub, mul, mul, add in double) at full vector width with every
  // operand in a register. Returns a value that depends on every term.
  double (*limitLoop)(long long terms);
  // The kernel's own exponential and logarithm, on n values (a multiple of
  // the kernel's block), for the tests of their error bounds.
  void (*expValues)(const double* in, double* out, int n);
  void (*logValues)(const double* in, double* out, int n);
};

// A record's state prepared on the stack (the harness's own store, converted
// for each utterance), and its preparation by a kernel.
struct PreparedStateCopy {
  double mean[MAX_MIXES][VEC_SIZE];
  double invVar[MAX_MIXES][VEC_SIZE];
  double gconst[MAX_MIXES];
  double weight[MAX_MIXES];
  double logWeight[MAX_MIXES];
};
PreparedState PrepareCopy(const ScoringKernelFunctions* kernel, const StateParameters& s, PreparedStateCopy* copy);

// Lays out frames feature rows as a kernel of the given block reads them
// (see FeatureColumns), into featureColumns: the frames padded with zeros to
// whole blocks.
void FillFeatureColumns(const float (*features)[VEC_SIZE], int frames, int block, double* featureColumns);

// The vector kernels (the reference has none: null).
const ScoringKernelFunctions* ScoringKernel(KernelKind kind);

// Scores frames 0 .. frames - 1 of context c by the given functions on the
// task threads, as ScoreUtteranceIn does with the kernel in use.
void ScoreUtteranceWith(const ScoringKernelFunctions* kernel, const ScoringContext& c, int frames);

// For tests: puts other functions in the place of a vector kernel's (a kernel
// built for another width, one with a planted fault); returns the previous.
const ScoringKernelFunctions* ReplaceScoringKernel(KernelKind kind, const ScoringKernelFunctions* functions);

extern const ScoringKernelFunctions SSE2_SCORING;
extern const ScoringKernelFunctions AVX2_SCORING;
extern const ScoringKernelFunctions AVX512_SCORING;

// Bounds of the fast combination of mixture terms (see score_kernel_body.h):
// a cell is kept from the kernel's own exponentials and logarithm only when
// every value within ERROR_BOUND (1 + |L|) of its result L rounds to the same
// float; otherwise it is recomputed with the C library.
constexpr double FAST_SUM_MIN = 0x1p-700;  // sums outside [MIN, MAX] are recomputed
constexpr double FAST_SUM_MAX = 0x1p700;
constexpr double FAST_EXP_MIN = -708.0;    // exponents below are raised to it: the terms stay below 2^-893
constexpr double ERROR_BOUND = 0x1p-36;
constexpr int FAST_MIXTURE_LIMIT = 1024;   // more mixtures in a state: every cell recomputed

// Counts cells recomputed with the C library because the fast result could
// round either way (tests look at it).
void CountFallbackCell();
