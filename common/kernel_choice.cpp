#include "common/kernel_choice.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/console.h"

static bool KernelChosen = false;
static KernelKind Active = KernelKind::Reference;
static bool CheckMode = false;

const char* KernelName(KernelKind kind) {
  switch (kind) {
    case KernelKind::Reference: return "reference";
    case KernelKind::Sse2: return "sse2";
    case KernelKind::Avx2: return "avx2";
    case KernelKind::Avx512: return "avx512";
  }
  return "?";
}

bool KernelSupported(KernelKind kind) {
  switch (kind) {
    case KernelKind::Reference:
    case KernelKind::Sse2:  // part of x86-64 itself
      return true;
#if defined(__x86_64__) && defined(__GNUC__)
    // The compiler's check covers the operating system's side too: it asks
    // whether the wide registers are saved on a task switch (XGETBV).
    case KernelKind::Avx2: return __builtin_cpu_supports("avx2");
    case KernelKind::Avx512: return __builtin_cpu_supports("avx512f");
#else
    case KernelKind::Avx2:
    case KernelKind::Avx512:
      return false;
#endif
  }
  return false;
}

KernelKind BestKernel() {
  for (KernelKind kind : {KernelKind::Avx512, KernelKind::Avx2}) {
    if (KernelSupported(kind)) return kind;
  }
  return KernelKind::Sse2;
}

KernelKind ActiveKernel() {
  if (!KernelChosen) {
    Active = BestKernel();
    KernelChosen = true;
  }
  return Active;
}

void UseKernel(KernelKind kind) {
  Active = kind;
  KernelChosen = true;
}

bool KernelCheckMode() { return CheckMode; }
void SetKernelCheckMode(bool on) { CheckMode = on; }

void ChooseKernelAtStartUp() {
  const char* name = std::getenv("HMM_KERNEL");
  KernelKind chosen = BestKernel();
  if (name != nullptr && *name != '\0') {
    bool known = false;
    for (KernelKind kind : ALL_KERNELS) {
      if (std::strcmp(name, KernelName(kind)) == 0) {
        chosen = kind;
        known = true;
      }
    }
    if (!known) {
      ConsoleFailure("HMM_KERNEL=%s: no such kernel; the kernels are reference, sse2, avx2 and avx512", name);
      EndProcess(1);
    }
    if (!KernelSupported(chosen)) {
      std::string supported;
      for (KernelKind kind : ALL_KERNELS) {
        if (KernelSupported(kind)) supported += std::string(supported.empty() ? "" : ", ") + KernelName(kind);
      }
      ConsoleFailure("HMM_KERNEL=%s: this processor cannot run it; it runs %s", name, supported.c_str());
      EndProcess(1);
    }
  }
  UseKernel(chosen);

  const char* check = std::getenv("HMM_CHECK_KERNELS");
  if (check != nullptr && *check != '\0') {
    if (std::strcmp(check, "0") != 0 && std::strcmp(check, "1") != 0) {
      ConsoleFailure("HMM_CHECK_KERNELS=%s: expected 1 (check every utterance against the reference) or 0", check);
      EndProcess(1);
    }
    SetKernelCheckMode(check[0] == '1');
  }
}
