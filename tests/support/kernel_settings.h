// The kernel in use and the task thread count, kept for a scope.
#pragma once

#include "common/kernel_choice.h"
#include "common/tasks.h"

// Notes the kernel in use and the task thread count where it is made and puts
// both back where the scope ends, however the test leaves it (a failed ASSERT
// returns early): UseKernel and SetTaskThreads may be called freely within.
class ScopedKernelAndThreads {
 public:
  ScopedKernelAndThreads() : kernel_(ActiveKernel()), threads_(TaskThreads()) {}
  ~ScopedKernelAndThreads() {
    UseKernel(kernel_);
    SetTaskThreads(threads_);
  }
  ScopedKernelAndThreads(const ScopedKernelAndThreads&) = delete;
  ScopedKernelAndThreads& operator=(const ScopedKernelAndThreads&) = delete;

 private:
  KernelKind kernel_;
  int threads_;
};
