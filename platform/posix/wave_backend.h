// Inside the wave stand-ins: what a sound backend does for the device layer in
// wave_device.cpp, which keeps the handles, headers, queues, driver threads and
// callbacks. ALSA is the backend of the programs; another one (an in-process
// device of the tests) can be selected in its place.
#pragma once

#include <atomic>

#include "platform/wave.h"

enum class WaveDirection { Input, Output };

// The open device as a backend sees it.
struct WaveStream {
  WaveDirection direction = WaveDirection::Input;
  PCMWAVEFORMAT format{};
  void* backendData = nullptr;      // the backend's own state of this stream
  std::atomic<bool> abort{false};   // a transfer in progress is to return early
  int burst = 1;                    // completions delivered together (test device only)
};

enum class KernelCall { CreateEvent, GlobalAlloc, GlobalLock };

struct WaveBackend {
  // Number of devices (0 or 1) in a direction.
  UINT (*CountDevices)(WaveDirection direction);
  // Formats (WAVE_FORMAT_* bits) and a name for the capability records.
  MMRESULT (*QueryDevice)(WaveDirection direction, DWORD* formats, char* name, int nameSize);
  MMRESULT (*Open)(WaveStream& stream);
  // Starts capture; output starts with its first transfer.
  void (*Start)(WaveStream& stream);
  // Moves up to length bytes; blocks until done, an error, or stream.abort.
  // Returns the bytes moved.
  DWORD (*Transfer)(WaveStream& stream, char* data, DWORD length);
  // Output: blocks until everything transferred has been played.
  void (*Drain)(WaveStream& stream);
  MMRESULT (*SetVolume)(WaveStream& stream, DWORD volume);
  // Drops what is in flight; ready to start again. Returns the reset's result.
  MMRESULT (*Halt)(WaveStream& stream);
  MMRESULT (*Close)(WaveStream& stream);
  // True when the event or memory call about to be made is to fail, as a
  // system short of resources would; null for a backend that never asks.
  bool (*FailsKernelCall)(KernelCall call);
};

extern const WaveBackend AlsaBackend;

// The backend that new device and kernel calls use: ALSA unless another has
// been selected. SelectWaveBackend(nullptr) returns to ALSA.
const WaveBackend& CurrentWaveBackend();
void SelectWaveBackend(const WaveBackend* backend);

// Events created and not yet closed.
int CountOpenEvents();
