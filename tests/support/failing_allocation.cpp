// Linked into a test build of hmm_batch with -Wl,--wrap=malloc,--wrap=calloc,
// --wrap=realloc,--wrap=mmap: every allocation call in the system's own
// objects comes here instead (the C and C++ runtimes' own calls do not; the
// model store is mapped, AllocateRunMemory). The n-th call, n
// from the environment variable HMM_FAIL_ALLOCATION (1-based), fails as an
// exhausted heap would; all others go through. The product's sources are
// unchanged: the seam is the link of this one test program.
#include <sys/mman.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdlib>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void* __real_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);

// True when this call is the one to fail.
static bool FailsNow() {
  static long calls = 0;
  static const long failAt = [] {
    const char* n = std::getenv("HMM_FAIL_ALLOCATION");
    return n != nullptr ? std::strtol(n, nullptr, 10) : 0L;
  }();
  return ++calls == failAt;
}

void* __wrap_malloc(size_t size) { return FailsNow() ? nullptr : __real_malloc(size); }
void* __wrap_calloc(size_t count, size_t size) { return FailsNow() ? nullptr : __real_calloc(count, size); }
void* __wrap_realloc(void* block, size_t size) { return FailsNow() ? nullptr : __real_realloc(block, size); }
void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return FailsNow() ? MAP_FAILED : __real_mmap(address, length, protection, flags, fd, offset);
}
}
