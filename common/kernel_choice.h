// Which of the vector kernels runs the heavy loops (scoring, frame analysis):
// the widest the processor supports, or the one HMM_KERNEL names. Chosen once,
// at start-up; every kernel gives the same bits, only the speed differs.
#pragma once

// The instruction sets a kernel body (the scoring's, the frame analysis's,
// and the lane arithmetic they share) is built for: HMM_KERNEL_ISA is one of
// these in each kernel's source file.
#define HMM_ISA_SSE2 1
#define HMM_ISA_AVX2 2
#define HMM_ISA_AVX512 3

enum class KernelKind {
  Reference,  // the plain per-cell loops, one value at a time
  Sse2,       // two doubles per vector: every x86-64 processor
  Avx2,       // four doubles per vector
  Avx512,     // eight doubles per vector
};

constexpr KernelKind ALL_KERNELS[] = {KernelKind::Reference, KernelKind::Sse2, KernelKind::Avx2, KernelKind::Avx512};

// "reference", "sse2", "avx2", "avx512": the names HMM_KERNEL takes.
const char* KernelName(KernelKind kind);

// True when this processor (and its operating system) can run the kernel.
bool KernelSupported(KernelKind kind);

// The widest kernel this processor supports.
KernelKind BestKernel();

// Start-up: HMM_KERNEL, when set, names the kernel; otherwise the widest one
// runs. HMM_CHECK_KERNELS=1 also scores every utterance by the reference and
// stops at the first differing bit. An unknown or unsupported choice is
// reported and ends the process with status 1.
void ChooseKernelAtStartUp();

// The kernel in use: the one chosen at start-up, or set by UseKernel, else the widest.
KernelKind ActiveKernel();
// Sets the kernel in use (tests and benchmarks); it must be supported.
void UseKernel(KernelKind kind);

// Whether every utterance is also scored by the reference and compared.
bool KernelCheckMode();
void SetKernelCheckMode(bool on);
