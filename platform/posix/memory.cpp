// Memory a run keeps: anonymous mappings, aligned for transparent huge pages.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;  // bytes of an x86-64 huge page

size_t RoundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

}  // namespace

void* AllocateRunMemory(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < HUGE_PAGE) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  // A huge page must start on a 2 MiB boundary: map that much more, keep the
  // aligned part and give back the ends.
  const size_t kept = RoundUp(bytes, HUGE_PAGE);
  if (kept > SIZE_MAX - HUGE_PAGE) return nullptr;
  void* mapped = mmap(nullptr, kept + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  char* start = static_cast<char*>(mapped);
  char* aligned = reinterpret_cast<char*>(RoundUp(reinterpret_cast<uintptr_t>(start), HUGE_PAGE));
  if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
  char* end = aligned + kept;
  if (start + kept + HUGE_PAGE > end) munmap(end, static_cast<size_t>(start + kept + HUGE_PAGE - end));
  // Aligned, the block takes huge pages wherever the system gives them
  // unasked (transparent huge pages "always"). Asked for them (a system in
  // "madvise" mode) only with HMM_HUGE_PAGES=1: where the hypervisor takes
  // back the guest's free memory (free page reporting), a fresh huge page
  // costs its host's faults for all its 2 MiB at once, and a run measured
  // slower with them than with ordinary pages. Advice only: with none free,
  // the kernel backs the mapping with ordinary pages as it would anyway.
  const char* huge = std::getenv("HMM_HUGE_PAGES");
  if (huge != nullptr && std::strcmp(huge, "1") == 0) madvise(aligned, kept, MADV_HUGEPAGE);
  return aligned;
}

void FreeRunMemory(void* block, size_t bytes) {
  if (block == nullptr || bytes == 0) return;
  munmap(block, bytes < HUGE_PAGE ? bytes : RoundUp(bytes, HUGE_PAGE));
}
