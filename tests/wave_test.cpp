// The wave device and kernel stand-ins: events, global memory, header and
// format checks, the order and thread of completions, reset and close, over
// both ALSA's file PCM and the in-process test device.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio.h"
#include "support/file_pcm.h"
#include "platform/wave.h"
#include "support/test_support.h"
#include "support/wave_test_device.h"

namespace {

// ---- Events and global memory ----

TEST(Kernel, AutoResetEventLetsOneWaitThroughForSeveralSignals) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(event));
}

TEST(Kernel, ManualResetEventStaysSignalledUntilReset) {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(event));
}

TEST(Kernel, MissingOrClosedEventFailsAtOnceAndIsNotCounted) {
  int before = CountOpenEvents();
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(CountOpenEvents(), before + 1);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_EQ(CountOpenEvents(), before);
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), event}) {
    EXPECT_EQ(WaitForSingleObject(bad, INFINITE), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_FALSE(CloseHandle(bad));
  }
}

TEST(Kernel, WaitEndsWhenAnotherThreadSignals) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::thread signaller([event] { SetEvent(event); });
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  signaller.join();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Kernel, GlobalMemoryLocksToTheSameBlockUntilFreed) {
  HGLOBAL memory = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, 3200);
  ASSERT_NE(memory, nullptr);
  char* data = static_cast<char*>(GlobalLock(memory));
  ASSERT_NE(data, nullptr);
  std::memset(data, 0x5A, 3200);
  EXPECT_EQ(GlobalLock(memory), data);
  EXPECT_TRUE(GlobalUnlock(memory));   // still locked once
  EXPECT_FALSE(GlobalUnlock(memory));  // now unlocked
  EXPECT_FALSE(GlobalUnlock(memory));  // was not locked
  EXPECT_EQ(GlobalFree(memory), nullptr);

  HGLOBAL zeroed = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 96000);
  const char* bytes = static_cast<const char*>(GlobalLock(zeroed));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes, 96000), std::string(96000, '\0'));
  GlobalUnlock(zeroed);
  EXPECT_EQ(GlobalFree(zeroed), nullptr);

  EXPECT_EQ(GlobalLock(nullptr), nullptr);
}

TEST(Kernel, TestDeviceFailsTheChosenKernelCall) {
  WaveTestDevice device;
  device.failCreateEvent = 2;
  device.failGlobalAlloc = 1;
  device.failGlobalLock = 1;
  SetWaveDeviceForTest(&device);
  HANDLE first = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE third = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HGLOBAL none = GlobalAlloc(GMEM_MOVEABLE, 16);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 16);
  void* unlocked = GlobalLock(memory);
  void* locked = GlobalLock(memory);
  SetWaveDeviceForTest(nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(unlocked, nullptr);
  EXPECT_NE(locked, nullptr);
  CloseHandle(first);
  CloseHandle(third);
  GlobalUnlock(memory);
  GlobalFree(memory);
}

// ---- Wave devices, over ALSA's file PCM and over the test device ----

struct CallbackCall {
  UINT message;
  DWORD_PTR header;
  std::thread::id thread;
};

constexpr int MAX_CALLS = 64;
CallbackCall Calls[MAX_CALLS];
std::atomic<int> CallCount{0};
HANDLE CallEvent = nullptr;

void NoteCall(UINT message, DWORD_PTR header) {
  int n = CallCount++;
  if (n < MAX_CALLS) Calls[n] = {message, header, std::this_thread::get_id()};
  if (message == WIM_DATA || message == WOM_DONE) SetEvent(CallEvent);
}

void CALLBACK NoteInputCall(HWAVEIN, UINT message, DWORD_PTR, DWORD_PTR header, DWORD_PTR) {
  NoteCall(message, header);
}

void CALLBACK NoteOutputCall(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR header, DWORD_PTR) {
  NoteCall(message, header);
}

const WAVEFORMATEX* AsFormat(const PCMWAVEFORMAT& format) { return reinterpret_cast<const WAVEFORMATEX*>(&format); }

// Prepares and queues two 320-byte capture buffers on device.
void QueueTwoInputBuffers(HWAVEIN device, char (&data)[2][320], WAVEHDR (&headers)[2]) {
  for (int i = 0; i < 2; ++i) {
    headers[i] = WAVEHDR{};
    headers[i].lpData = data[i];
    headers[i].dwBufferLength = 320;
    waveInPrepareHeader(device, &headers[i], sizeof(WAVEHDR));
    waveInAddBuffer(device, &headers[i], sizeof(WAVEHDR));
  }
}

PCMWAVEFORMAT UtteranceFormat() {
  PCMWAVEFORMAT format;
  SetWaveFormat(&format);
  return format;
}

enum class Backend { Alsa, TestDevice };

constexpr size_t SOUND_BYTES = 20000;

class WaveDeviceTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    CallCount = 0;
    CallEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::string sound = PatternBytes(SOUND_BYTES);
    if (GetParam() == Backend::Alsa) {
      pcm_ = std::make_unique<FilePcm>(sound);
    } else {
      device_.inData.assign(sound.begin(), sound.end());
      SetWaveDeviceForTest(&device_);
    }
  }
  void TearDown() override {
    SetWaveDeviceForTest(nullptr);
    CloseHandle(CallEvent);
    CallEvent = nullptr;
  }
  std::string Sound(size_t from, size_t count) const { return PatternBytes(SOUND_BYTES).substr(from, count); }
  std::string Played() const {
    if (pcm_) return pcm_->Played();
    return std::string(device_.played.begin(), device_.played.end());
  }
  HWAVEIN OpenInput() {
    PCMWAVEFORMAT format = UtteranceFormat();
    HWAVEIN device = nullptr;
    EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, AsFormat(format), reinterpret_cast<DWORD_PTR>(NoteInputCall), 0,
                         CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return device;
  }
  HWAVEOUT OpenOutput() {
    PCMWAVEFORMAT format = UtteranceFormat();
    HWAVEOUT device = nullptr;
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, AsFormat(format), reinterpret_cast<DWORD_PTR>(NoteOutputCall), 0,
                          CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return device;
  }

  WaveTestDevice device_;
  std::unique_ptr<FilePcm> pcm_;
};

INSTANTIATE_TEST_SUITE_P(Backends, WaveDeviceTest, ::testing::Values(Backend::Alsa, Backend::TestDevice),
                         [](const auto& info) { return info.param == Backend::Alsa ? "Alsa" : "TestDevice"; });

TEST_P(WaveDeviceTest, DeviceZeroTakesTheUtteranceFormat) {
  WAVEINCAPSA inCaps{};
  WAVEOUTCAPSA outCaps{};
  EXPECT_EQ(waveInGetDevCapsA(0, &inCaps, sizeof inCaps), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutGetDevCapsA(0, &outCaps, sizeof outCaps), MMSYSERR_NOERROR);
  EXPECT_NE(inCaps.dwFormats & WAVE_FORMAT_1M08, 0u);
  EXPECT_NE(outCaps.dwFormats & WAVE_FORMAT_1M08, 0u);
  EXPECT_NE(std::strlen(inCaps.szPname), 0u);
  EXPECT_EQ(waveOutGetNumDevs(), 1u);
  EXPECT_EQ(waveInGetNumDevs(), 1u);
  EXPECT_EQ(waveInGetDevCapsA(1, &inCaps, sizeof inCaps), MMSYSERR_BADDEVICEID);
}

TEST_P(WaveDeviceTest, BuffersCompleteInQueueOrderOnTheDriverThread) {
  HWAVEIN device = OpenInput();
  ASSERT_NE(device, nullptr);
  constexpr int BUFFERS = 5;
  constexpr DWORD LENGTH = 640;
  char data[BUFFERS][LENGTH];
  WAVEHDR headers[BUFFERS];
  for (int i = 0; i < BUFFERS; ++i) {
    headers[i] = WAVEHDR{};
    headers[i].lpData = data[i];
    headers[i].dwBufferLength = LENGTH;
    ASSERT_EQ(waveInPrepareHeader(device, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(device, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  EXPECT_FALSE(HeaderDone(headers[0]));  // nothing before the start
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  while (!HeaderDone(headers[BUFFERS - 1])) ASSERT_EQ(WaitForSingleObject(CallEvent, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(waveInReset(device), MMSYSERR_NOERROR);
  for (int i = 0; i < BUFFERS; ++i) {
    EXPECT_EQ(waveInUnprepareHeader(device, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(headers[i].dwFlags, WHDR_DONE) << i;
    EXPECT_EQ(headers[i].dwBytesRecorded, LENGTH) << i;
    EXPECT_EQ(std::string(data[i], LENGTH), Sound(i * LENGTH, LENGTH)) << i;
  }
  EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);

  // Open, the five buffers in order, close; all from the driver's thread.
  ASSERT_EQ(CallCount.load(), BUFFERS + 2);
  EXPECT_EQ(Calls[0].message, WIM_OPEN);
  for (int i = 0; i < BUFFERS; ++i) {
    EXPECT_EQ(Calls[1 + i].message, WIM_DATA);
    EXPECT_EQ(Calls[1 + i].header, reinterpret_cast<DWORD_PTR>(&headers[i]));
  }
  EXPECT_EQ(Calls[BUFFERS + 1].message, WIM_CLOSE);
  for (int i = 0; i < BUFFERS + 2; ++i) EXPECT_NE(Calls[i].thread, std::this_thread::get_id());
}

TEST_P(WaveDeviceTest, ResetReturnsPendingBuffersDoneAndCloseWaitsForIt) {
  HWAVEIN device = OpenInput();
  ASSERT_NE(device, nullptr);
  char data[2][320];
  WAVEHDR headers[2];
  QueueTwoInputBuffers(device, data, headers);
  EXPECT_EQ(waveInUnprepareHeader(device, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInClose(device), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInReset(device), MMSYSERR_NOERROR);
  for (const WAVEHDR& header : headers) {
    EXPECT_EQ(header.dwFlags, WHDR_DONE | WHDR_PREPARED);
    EXPECT_EQ(header.dwBytesRecorded, 0u);
  }
  EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  // Handed back by the driver's thread too, in queue order.
  ASSERT_EQ(CallCount.load(), 4);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Calls[1 + i].message, WIM_DATA);
    EXPECT_EQ(Calls[1 + i].header, reinterpret_cast<DWORD_PTR>(&headers[i]));
    EXPECT_NE(Calls[1 + i].thread, std::this_thread::get_id());
  }
  // A closed handle is no handle.
  EXPECT_EQ(waveInStart(device), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInReset(device), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInClose(device), MMSYSERR_INVALHANDLE);
}

TEST_P(WaveDeviceTest, HeaderSizeOtherThanTheRecordIsRefused) {
  HWAVEIN input = OpenInput();
  HWAVEOUT output = OpenOutput();
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  char data[64];
  // 32 is the record's size on 32-bit Windows only.
  for (UINT size : {32u, 0u, static_cast<UINT>(sizeof(WAVEHDR) - 1), static_cast<UINT>(sizeof(WAVEHDR) + 8)}) {
    WAVEHDR header{};
    header.lpData = data;
    header.dwBufferLength = sizeof data;
    EXPECT_EQ(waveInPrepareHeader(input, &header, size), MMSYSERR_INVALPARAM) << size;
    EXPECT_EQ(waveOutPrepareHeader(output, &header, size), MMSYSERR_INVALPARAM) << size;
    header.dwFlags = WHDR_PREPARED;
    EXPECT_EQ(waveInAddBuffer(input, &header, size), MMSYSERR_INVALPARAM) << size;
    EXPECT_EQ(waveOutWrite(output, &header, size), MMSYSERR_INVALPARAM) << size;
    EXPECT_EQ(waveInUnprepareHeader(input, &header, size), MMSYSERR_INVALPARAM) << size;
  }
  WAVEHDR header{};
  header.lpData = data;
  header.dwBufferLength = sizeof data;
  EXPECT_EQ(waveInAddBuffer(input, &header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  EXPECT_EQ(waveInPrepareHeader(input, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(header.dwFlags, WHDR_PREPARED);
  EXPECT_EQ(waveInUnprepareHeader(input, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(header.dwFlags, 0u);
  EXPECT_EQ(waveInClose(input), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(output), MMSYSERR_NOERROR);
}

TEST_P(WaveDeviceTest, OutputBufferIsDoneOncePlayedWhole) {
  HWAVEOUT device = OpenOutput();
  ASSERT_NE(device, nullptr);
  std::string sound = Sound(0, 9600);
  WAVEHDR header{};
  header.lpData = sound.data();
  header.dwBufferLength = static_cast<DWORD>(sound.size());
  ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  while (!HeaderDone(header)) ASSERT_EQ(WaitForSingleObject(CallEvent, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  EXPECT_EQ(Played(), sound);
  ASSERT_EQ(CallCount.load(), 3);
  EXPECT_EQ(Calls[0].message, WOM_OPEN);
  EXPECT_EQ(Calls[1].message, WOM_DONE);
  EXPECT_EQ(Calls[1].header, reinterpret_cast<DWORD_PTR>(&header));
  EXPECT_EQ(Calls[2].message, WOM_CLOSE);
}

TEST_P(WaveDeviceTest, FormatsOtherThanLinearPcmAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(PCMWAVEFORMAT&);
  };
  const Case cases[] = {
      {"not PCM", [](PCMWAVEFORMAT& f) { f.wf.wFormatTag = 2; }},
      {"no channel", [](PCMWAVEFORMAT& f) { f.wf.nChannels = 0; }},
      {"12 bits", [](PCMWAVEFORMAT& f) { f.wBitsPerSample = 12; }},
      {"block size", [](PCMWAVEFORMAT& f) { f.wf.nBlockAlign = 4; }},
      {"byte rate", [](PCMWAVEFORMAT& f) { f.wf.nAvgBytesPerSec = 16000; }},
  };
  for (const Case& c : cases) {
    PCMWAVEFORMAT format = UtteranceFormat();
    c.spoil(format);
    HWAVEIN input = nullptr;
    HWAVEOUT output = nullptr;
    EXPECT_EQ(waveInOpen(&input, WAVE_MAPPER, AsFormat(format), 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT) << c.what;
    EXPECT_EQ(waveOutOpen(&output, 0, AsFormat(format), 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT) << c.what;
  }
  PCMWAVEFORMAT format = UtteranceFormat();
  HWAVEIN input = nullptr;
  EXPECT_EQ(waveInOpen(&input, 3, AsFormat(format), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveInOpen(nullptr, 0, AsFormat(format), 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
}

// ---- What only the test device shows ----

TEST(WaveTestDevice, BurstCompletesTwoBuffersBeforeTheCallerCanWaitWithOneSignal) {
  WaveTestDevice test;
  test.inBurst = 2;
  SetWaveDeviceForTest(&test);
  CallCount = 0;
  CallEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  PCMWAVEFORMAT format = UtteranceFormat();
  HWAVEIN device = nullptr;
  ASSERT_EQ(waveInOpen(&device, WAVE_MAPPER, AsFormat(format), reinterpret_cast<DWORD_PTR>(NoteInputCall), 0,
                       CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  char data[2][320];
  WAVEHDR headers[2];
  QueueTwoInputBuffers(device, data, headers);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  // Both are done when the start returns, and the two signals left one.
  EXPECT_TRUE(HeaderDone(headers[0]));
  EXPECT_TRUE(HeaderDone(headers[1]));
  EXPECT_EQ(WaitForSingleObject(CallEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(CallEvent, 0), WAIT_TIMEOUT);
  waveInReset(device);
  EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  EXPECT_EQ(test.inCompletions, 2);
  SetWaveDeviceForTest(nullptr);
  CloseHandle(CallEvent);
  CallEvent = nullptr;
}

// ---- ALSA without the PCM ----

// Runs fn with standard error going to a file; returns what was written there.
std::string CaptureStderr(void (*fn)()) {
  TempDir dir;
  std::string path = dir.File("stderr");
  std::fflush(stderr);
  int saved = dup(2);
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  close(file);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return ReadFile(path);
}

MMRESULT MissingPcmResults[5];
UINT MissingPcmCounts[2];

void UseMissingPcm() {
  WAVEINCAPSA inCaps{};
  WAVEOUTCAPSA outCaps{};
  PCMWAVEFORMAT format = UtteranceFormat();
  HWAVEIN input = nullptr;
  HWAVEOUT output = nullptr;
  MissingPcmCounts[0] = waveInGetNumDevs();
  MissingPcmCounts[1] = waveOutGetNumDevs();
  MissingPcmResults[0] = waveInGetDevCapsA(0, &inCaps, sizeof inCaps);
  MissingPcmResults[1] = waveOutGetDevCapsA(0, &outCaps, sizeof outCaps);
  MissingPcmResults[2] = waveInOpen(&input, WAVE_MAPPER, AsFormat(format), 0, 0, CALLBACK_NULL);
  MissingPcmResults[3] = waveOutOpen(&output, WAVE_MAPPER, AsFormat(format), 0, 0, CALLBACK_NULL);
  MissingPcmResults[4] = inCaps.dwFormats;
}

TEST(WaveAlsa, MissingPcmIsNoDeviceAndAlsaStaysQuiet) {
  FilePcm pcm("");
  setenv("HMM_ALSA_PCM", "no_such_pcm", 1);
  std::string errors = CaptureStderr(UseMissingPcm);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(MissingPcmCounts[0], 0u);
  EXPECT_EQ(MissingPcmCounts[1], 0u);
  EXPECT_EQ(MissingPcmResults[0], MMSYSERR_BADDEVICEID);
  EXPECT_EQ(MissingPcmResults[1], MMSYSERR_BADDEVICEID);
  EXPECT_EQ(MissingPcmResults[2], MMSYSERR_BADDEVICEID);
  EXPECT_EQ(MissingPcmResults[3], MMSYSERR_BADDEVICEID);
  EXPECT_EQ(MissingPcmResults[4], 0u);  // the record is not filled
}

TEST(WaveAlsa, PcmNamedByTheVariableIsUsed) {
  FilePcm pcm(PatternBytes(3200));
  // The private configuration's capture PCM by its own name.
  setenv("HMM_ALSA_PCM", "capture", 1);
  EXPECT_EQ(waveInGetNumDevs(), 1u);
  WAVEINCAPSA caps{};
  ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "ALSA capture");
}

}  // namespace
