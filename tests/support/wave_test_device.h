// An in-process wave device in place of ALSA, for what a real device cannot be
// made to do on demand: its sound, capabilities, results and timing are set
// by the test, and it keeps what was played. Fill a record, pass it to
// SetWaveDeviceForTest, and pass null to return to ALSA; the record must stay
// alive while selected.
#pragma once

#include <vector>

#include "platform/posix/wave_backend.h"  // CountOpenEvents, for checks that no event leaks
#include "platform/wave.h"

struct WaveTestDevice {
  // Input side.
  MMRESULT inCapsResult = MMSYSERR_NOERROR;  // the capability record is filled only on NOERROR
  DWORD inFormats = WAVE_FORMAT_1M08 | WAVE_FORMAT_1M16;
  MMRESULT inOpenResult = MMSYSERR_NOERROR;
  MMRESULT inResetResult = MMSYSERR_NOERROR;  // returned by waveInReset and waveInStop after their work
  MMRESULT inCloseResult = MMSYSERR_NOERROR;  // returned by waveInClose after it did its work
  std::vector<unsigned char> inData;          // the sound, from its first byte at every open; then zeros
  int inBurst = 1;         // 2: buffers complete in pairs, both before the caller can wait again
  int inShortBuffer = -1;  // this completion (0-based) comes back with half its length
  int inStallAt = -1;      // from this completion (0-based) on, nothing comes back until a reset

  // Output side.
  UINT outDevices = 1;
  DWORD outFormats = WAVE_FORMAT_1M08 | WAVE_FORMAT_1M16;
  MMRESULT outOpenResult = MMSYSERR_NOERROR;
  bool outStalls = false;  // a buffer written is never done playing until a reset

  // Kernel calls: the n-th call (1-based, counted from selection) fails; 0 never.
  int failCreateEvent = 0;
  int failGlobalAlloc = 0;
  int failGlobalLock = 0;

  // Filled in as the device is used.
  int inOpens = 0;
  int inCompletions = 0;
  int outOpens = 0;
  std::vector<unsigned char> played;  // every byte written, in order
  DWORD outVolume = 0;
};

void SetWaveDeviceForTest(WaveTestDevice* device);

