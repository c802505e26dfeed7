// POSIX stand-ins for the kernel objects of the audio code: events and
// movable global memory.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/posix/wave_backend.h"

namespace {

constexpr int EVENT_SLOTS = 64;

struct EventSlot {
  bool used = false;
  bool manualReset = false;
  bool signalled = false;
  std::condition_variable changed;
};

// One lock for the table and for every event's state: events are few and
// their operations short.
std::mutex EventLock;
EventSlot Events[EVENT_SLOTS];

EventSlot* FindEvent(HANDLE event) {
  for (EventSlot& slot : Events) {
    if (&slot == event && slot.used) return &slot;
  }
  return nullptr;
}

// Identifies our blocks among other pointers handed to the memory calls.
constexpr uint32_t BLOCK_MAGIC = 0x474D454D;

struct GlobalBlock {
  uint32_t magic;
  int locks;
  void* data;
};

GlobalBlock* FindBlock(HGLOBAL memory) {
  GlobalBlock* block = static_cast<GlobalBlock*>(memory);
  if (block == nullptr || block->magic != BLOCK_MAGIC) return nullptr;
  return block;
}

// The selected backend may stand for a system short of events or memory.
bool KernelCallFails(KernelCall call) {
  const WaveBackend& backend = CurrentWaveBackend();
  return backend.FailsKernelCall != nullptr && backend.FailsKernelCall(call);
}

}  // namespace

HANDLE CreateEventA(void* /*attributes*/, BOOL manualReset, BOOL initialState, const char* /*name*/) {
  if (KernelCallFails(KernelCall::CreateEvent)) return nullptr;
  std::lock_guard<std::mutex> hold(EventLock);
  for (EventSlot& slot : Events) {
    if (slot.used) continue;
    slot.used = true;
    slot.manualReset = manualReset != FALSE;
    slot.signalled = initialState != FALSE;
    return &slot;
  }
  return nullptr;
}

BOOL SetEvent(HANDLE event) {
  std::lock_guard<std::mutex> hold(EventLock);
  EventSlot* slot = FindEvent(event);
  if (slot == nullptr) return FALSE;
  slot->signalled = true;
  slot->changed.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  std::lock_guard<std::mutex> hold(EventLock);
  EventSlot* slot = FindEvent(event);
  if (slot == nullptr) return FALSE;
  slot->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds) {
  std::unique_lock<std::mutex> hold(EventLock);
  EventSlot* slot = FindEvent(event);
  if (slot == nullptr) return WAIT_FAILED;
  auto ready = [&] { return slot->signalled || !slot->used; };
  if (milliseconds == INFINITE) {
    slot->changed.wait(hold, ready);
  } else if (!slot->changed.wait_for(hold, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  // Closed while we waited.
  if (!slot->used) return WAIT_FAILED;
  if (!slot->manualReset) slot->signalled = false;
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE event) {
  std::lock_guard<std::mutex> hold(EventLock);
  EventSlot* slot = FindEvent(event);
  if (slot == nullptr) return FALSE;
  slot->used = false;
  slot->signalled = false;
  slot->changed.notify_all();
  return TRUE;
}

int CountOpenEvents() {
  std::lock_guard<std::mutex> hold(EventLock);
  int count = 0;
  for (const EventSlot& slot : Events) count += slot.used ? 1 : 0;
  return count;
}

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  if (KernelCallFails(KernelCall::GlobalAlloc)) return nullptr;
  GlobalBlock* block = static_cast<GlobalBlock*>(std::malloc(sizeof(GlobalBlock)));
  if (block == nullptr) return nullptr;
  // A block of 0 bytes still gets an address of its own.
  void* data = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(bytes + 1, 1) : std::malloc(bytes + 1);
  if (data == nullptr) {
    std::free(block);
    return nullptr;
  }
  block->magic = BLOCK_MAGIC;
  block->locks = 0;
  block->data = data;
  return block;
}

LPVOID GlobalLock(HGLOBAL memory) {
  GlobalBlock* block = FindBlock(memory);
  if (block == nullptr || KernelCallFails(KernelCall::GlobalLock)) return nullptr;
  ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  GlobalBlock* block = FindBlock(memory);
  if (block == nullptr || block->locks == 0) return FALSE;
  --block->locks;
  return block->locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  GlobalBlock* block = FindBlock(memory);
  if (block == nullptr) return memory;
  block->magic = 0;
  std::free(block->data);
  std::free(block);
  return nullptr;
}
