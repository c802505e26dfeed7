// The names removed when the process ends before its new files are placed:
// at exit, and when the console stops it (Ctrl-C, Ctrl-Break, its window
// closed), before the system's own handler ends the process with the exit
// status that tells it. The console's handler runs on a thread of its own,
// so a lock is enough.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/windows/removals.h"

#include <atomic>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>

struct RemovalEntry {
  std::string path;
  bool isFolder = false;
  bool removed = false;
};

namespace {

std::mutex Lock;
std::list<RemovalEntry>& Entries() {
  static std::list<RemovalEntry>* entries = new std::list<RemovalEntry>;  // never destroyed: used at exit
  return *entries;
}

std::atomic<int> Holds{0};
std::atomic<bool> LeaveSignals{false};
std::atomic<bool> Installed{false};
std::once_flag SetUpOnce;

void RemoveAll() {
  std::lock_guard<std::mutex> hold(Lock);
  // The files first: a folder goes only when it is empty. A file still open
  // is removed when its handle closes (it is opened to allow it).
  for (RemovalEntry& e : Entries()) {
    if (e.isFolder || e.removed) continue;
    DeleteFileA(e.path.c_str());
    e.removed = true;
  }
  // Then the folders, again while any went: one inside another may be
  // listed after it.
  for (bool progress = true; progress;) {
    progress = false;
    for (RemovalEntry& e : Entries()) {
      if (!e.isFolder || e.removed || !RemoveDirectoryA(e.path.c_str())) continue;
      e.removed = true;
      progress = true;
    }
  }
}

BOOL WINAPI OnConsoleStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // The renames of a run go on to their end first.
  while (Holds.load() > 0) Sleep(1);
  RemoveAll();
  return FALSE;  // the next handler, the system's, ends the process
}

void RemoveAtExit() { RemoveAll(); }

void SetUp() {
  std::atexit(RemoveAtExit);
  if (!LeaveSignals.load() && SetConsoleCtrlHandler(OnConsoleStop, TRUE)) Installed.store(true);
}

}  // namespace

RemovalEntry* AddRemoval(const std::string& path, bool isFolder) {
  std::call_once(SetUpOnce, SetUp);
  std::lock_guard<std::mutex> hold(Lock);
  Entries().push_back(RemovalEntry{path, isFolder});
  return &Entries().back();
}

void DropRemoval(RemovalEntry* entry) {
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> hold(Lock);
  for (auto e = Entries().begin(); e != Entries().end(); ++e) {
    if (&*e == entry) {
      Entries().erase(e);
      return;
    }
  }
}

void HoldStopSignals() { Holds.fetch_add(1); }

void ReleaseStopSignals() { Holds.fetch_sub(1); }

void LeaveStopSignalsAlone() {
  LeaveSignals.store(true);
  if (Installed.exchange(false)) SetConsoleCtrlHandler(OnConsoleStop, FALSE);
}
