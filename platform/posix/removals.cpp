// The names removed when the process ends before its new files are placed:
// at exit, and in the handler of the stop signals, whose default action then
// ends the process. Written by any thread and read by a signal handler, so
// the reading side takes no lock and allocates nothing: slots in chunks that
// are linked once and never freed, each passed between its writer and the
// remover by atomic states, so that no name is read while it is written.
#include "platform/posix/removals.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

namespace {

// A slot: free; being filled by its writer; live (removed if the process
// ends); being removed (or looked at) by the remover; removed (its writer
// frees it when it drops it).
enum SlotState : int { FREE, FILLING, LIVE, REMOVING, REMOVED };

}  // namespace

struct RemovalEntry {
  std::atomic<int> state{FREE};
  int folder = -1;
  bool isFolder = false;
  pid_t owner = 0;
  char name[NAME_MAX + 1] = {};
};

namespace {

constexpr int CHUNK_SLOTS = 64;

struct Chunk {
  RemovalEntry slots[CHUNK_SLOTS];
  std::atomic<Chunk*> next{nullptr};
};

constinit Chunk First;  // more chunks are linked after it as they are needed

const int STOP_SIGNALS[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXCPU};
constexpr size_t STOP_SIGNAL_COUNT = std::size(STOP_SIGNALS);

std::atomic<int> Holds{0};    // HoldStopSignals not yet released
std::atomic<int> Pending{0};  // a stop signal that came while held
std::atomic<bool> LeaveSignals{false};
std::atomic<bool> Installed[STOP_SIGNAL_COUNT];  // our handler is set for the signal
std::once_flag SetUpOnce;

// Claims each live entry of this process (not of a parent before fork) in
// turn and hands it to remove, which returns the entry's next state.
template <typename Remove>
void ForEachOwnEntry(Remove remove) {
  const pid_t self = getpid();
  for (Chunk* chunk = &First; chunk != nullptr; chunk = chunk->next.load()) {
    for (RemovalEntry& entry : chunk->slots) {
      int live = LIVE;
      if (!entry.state.compare_exchange_strong(live, REMOVING)) continue;
      entry.state.store(entry.owner == self ? remove(entry) : LIVE);
    }
  }
}

// Async-signal-safe: atomics, unlinkat and errno only.
void RemoveAll() {
  // The files first: a folder goes only when it is empty.
  ForEachOwnEntry([](RemovalEntry& e) {
    if (e.isFolder) return LIVE;
    unlinkat(e.folder, e.name, 0);
    return REMOVED;
  });
  // Then the folders, again while any went: one inside another may be
  // listed after it.
  for (bool progress = true; progress;) {
    progress = false;
    ForEachOwnEntry([&progress](RemovalEntry& e) {
      if (!e.isFolder) return LIVE;
      if (unlinkat(e.folder, e.name, AT_REMOVEDIR) == 0) {
        progress = true;
        return REMOVED;
      }
      // Not empty: kept, unless a folder in it goes in a later round.
      return errno == ENOTEMPTY || errno == EEXIST ? LIVE : REMOVED;
    });
  }
}

// A stop signal that came takes its course: what is listed is removed, and
// the signal's default action ends the process (at once out of a handler,
// or when the handler returns, the signal being blocked in it).
void TakePending() {
  const int signal = Pending.exchange(0);
  if (signal == 0) return;
  RemoveAll();
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

void OnStopSignal(int signal) {
  const int saved = errno;
  Pending.store(signal);
  // Held: the thread that holds takes it on release (the store above comes
  // before its check, or its release before this one).
  if (Holds.load() == 0) TakePending();
  errno = saved;
}

void RemoveAtExit() { RemoveAll(); }

void SetUp() {
  std::atexit(RemoveAtExit);
  if (LeaveSignals.load()) return;
  for (size_t i = 0; i < STOP_SIGNAL_COUNT; ++i) {
    // Only a signal whose action is the default: a handler the host set, or
    // an ignored signal (SIGPIPE in many hosts), stays as it is.
    struct sigaction old = {};
    if (sigaction(STOP_SIGNALS[i], nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int other : STOP_SIGNALS) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    if (sigaction(STOP_SIGNALS[i], &action, nullptr) == 0) Installed[i].store(true);
  }
}

}  // namespace

RemovalEntry* AddRemoval(int folder, const char* name, bool isFolder) {
  if (std::strlen(name) > NAME_MAX) return nullptr;
  std::call_once(SetUpOnce, SetUp);
  for (Chunk* chunk = &First; chunk != nullptr;) {
    for (RemovalEntry& entry : chunk->slots) {
      int free = FREE;
      if (!entry.state.compare_exchange_strong(free, FILLING)) continue;
      entry.folder = folder;
      entry.isFolder = isFolder;
      entry.owner = getpid();
      std::strcpy(entry.name, name);
      entry.state.store(LIVE);
      return &entry;
    }
    Chunk* next = chunk->next.load();
    if (next == nullptr) {
      Chunk* made = new (std::nothrow) Chunk;
      if (made == nullptr) return nullptr;  // kept at the end of the run only
      if (chunk->next.compare_exchange_strong(next, made)) next = made;
      else delete made;  // another thread linked one first: next is it
    }
    chunk = next;
  }
  return nullptr;
}

void DropRemoval(RemovalEntry* entry) {
  if (entry == nullptr) return;
  for (;;) {
    int state = LIVE;
    if (entry->state.compare_exchange_strong(state, FREE)) return;
    if (state == REMOVED && entry->state.compare_exchange_strong(state, FREE)) return;
    if (state == FREE || state == FILLING) return;  // not this entry's any more
    sched_yield();  // the remover has it for a moment
  }
}

void HoldStopSignals() { Holds.fetch_add(1); }

void ReleaseStopSignals() {
  if (Holds.fetch_sub(1) == 1) TakePending();
}

void LeaveStopSignalsAlone() {
  LeaveSignals.store(true);
  // Set up already: the default actions back.
  for (size_t i = 0; i < STOP_SIGNAL_COUNT; ++i) {
    if (!Installed[i].exchange(false)) continue;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(STOP_SIGNALS[i], &action, nullptr);
  }
}
