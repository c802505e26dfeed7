// The in-process test device: a wave backend whose sound, capabilities,
// results and timing a test sets, and which keeps what was played.
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>

#include "support/wave_test_device.h"

#include "platform/posix/wave_backend.h"

namespace {

std::atomic<WaveTestDevice*> SelectedDevice{nullptr};
std::atomic<int> KernelCalls[3];

// Position in the device's sound and completions so far, per open input.
struct TestStream {
  size_t position = 0;
  int completion = 0;
};
TestStream InputStream;

WaveTestDevice& Device() { return *SelectedDevice.load(); }

UINT CountTestDevices(WaveDirection direction) {
  return direction == WaveDirection::Input ? 1 : Device().outDevices;
}

MMRESULT QueryTestDevice(WaveDirection direction, DWORD* formats, char* name, int nameSize) {
  WaveTestDevice& device = Device();
  if (direction == WaveDirection::Input) {
    if (device.inCapsResult != MMSYSERR_NOERROR) return device.inCapsResult;
    *formats = device.inFormats;
  } else {
    if (device.outDevices == 0) return MMSYSERR_BADDEVICEID;
    *formats = device.outFormats;
  }
  std::snprintf(name, static_cast<size_t>(nameSize), "Test device");
  return MMSYSERR_NOERROR;
}

MMRESULT OpenTestDevice(WaveStream& stream) {
  WaveTestDevice& device = Device();
  if (stream.direction == WaveDirection::Input) {
    ++device.inOpens;
    if (device.inOpenResult != MMSYSERR_NOERROR) return device.inOpenResult;
    InputStream = TestStream{};
    stream.backendData = &InputStream;
    stream.burst = device.inBurst > 1 ? 2 : 1;
  } else {
    ++device.outOpens;
    if (device.outDevices == 0) return MMSYSERR_BADDEVICEID;
    if (device.outOpenResult != MMSYSERR_NOERROR) return device.outOpenResult;
  }
  return MMSYSERR_NOERROR;
}

void StartTestDevice(WaveStream&) {}

// A stalled device holds the transfer until a reset aborts it; nothing moves.
DWORD StallUntilAborted(WaveStream& stream) {
  while (!stream.abort.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

DWORD TransferTest(WaveStream& stream, char* data, DWORD length) {
  WaveTestDevice& device = Device();
  if (stream.direction == WaveDirection::Output) {
    if (device.outStalls) return StallUntilAborted(stream);
    device.played.insert(device.played.end(), data, data + length);
    return length;
  }
  TestStream& state = *static_cast<TestStream*>(stream.backendData);
  if (device.inStallAt >= 0 && state.completion >= device.inStallAt) return StallUntilAborted(stream);
  DWORD bytes = state.completion == device.inShortBuffer ? length / 2 : length;
  for (DWORD i = 0; i < bytes; ++i, ++state.position) {
    data[i] = state.position < device.inData.size() ? static_cast<char>(device.inData[state.position]) : 0;
  }
  ++state.completion;
  ++device.inCompletions;
  return bytes;
}

void DrainTest(WaveStream&) {}

MMRESULT SetTestVolume(WaveStream&, DWORD volume) {
  Device().outVolume = volume;
  return MMSYSERR_NOERROR;
}

MMRESULT HaltTest(WaveStream& stream) {
  return stream.direction == WaveDirection::Input ? Device().inResetResult : MMSYSERR_NOERROR;
}

MMRESULT CloseTest(WaveStream& stream) {
  stream.backendData = nullptr;
  return stream.direction == WaveDirection::Input ? Device().inCloseResult : MMSYSERR_NOERROR;
}

bool FailsTestKernelCall(KernelCall call) {
  WaveTestDevice& device = Device();
  int failAt = call == KernelCall::CreateEvent ? device.failCreateEvent
               : call == KernelCall::GlobalAlloc ? device.failGlobalAlloc
                                                  : device.failGlobalLock;
  int n = ++KernelCalls[static_cast<int>(call)];
  return failAt != 0 && n == failAt;
}

const WaveBackend TestBackend = {
    CountTestDevices, QueryTestDevice, OpenTestDevice, StartTestDevice, TransferTest,
    DrainTest,        SetTestVolume,   HaltTest,       CloseTest,       FailsTestKernelCall,
};

}  // namespace

void SetWaveDeviceForTest(WaveTestDevice* device) {
  for (auto& count : KernelCalls) count.store(0);
  SelectedDevice.store(device);
  SelectWaveBackend(device != nullptr ? &TestBackend : nullptr);
}
