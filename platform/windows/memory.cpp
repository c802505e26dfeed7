// Memory a run keeps: committed pages of the process's own. Large pages need
// the "Lock pages in memory" privilege, which a user's account does not
// have, so these are ordinary pages.
#include <windows.h>

#include "platform/platform.h"

void* AllocateRunMemory(size_t bytes) {
  if (bytes == 0) return nullptr;
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeRunMemory(void* block, size_t) {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}
