// Capture, playback and record-and-play: over the test device for the cases
// a real device cannot be made to show, and over ALSA's file PCM.
#include <cstdio>
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "audio/audio.h"
#include "support/file_pcm.h"
#include "platform/wave.h"
#include "support/test_support.h"
#include "support/wave_test_device.h"

namespace {

constexpr char MARK = 0x77;  // what SampleBuffer holds before a call

const std::string OPENED = "waveInGetDevCaps NO_ERROR\nWaveOpen Ok x=0\n waveInOpen OK\n";
const std::string PROMPT = "\nPress enter to start record\n";
const std::string RECORDED = OPENED + PROMPT + "Record Done!!\n";

std::string SampleBytes(size_t from, size_t count) {
  return std::string(reinterpret_cast<const char*>(SampleBuffer) + from, count);
}

void MarkSampleBuffer() { std::memset(SampleBuffer, MARK, sizeof SampleBuffer); }

// RecordAndPlay's result, and what it left unread on standard input.
int Returned = 0;
std::string Unread;

void RecordAndPlayOnce() {
  Returned = RecordAndPlay();
  Unread.clear();
  for (int c = std::getchar(); c != EOF; c = std::getchar()) Unread += static_cast<char>(c);
}

TEST(Audio, WaveFormatIsSixteenKilohertzSixteenBitMono) {
  PCMWAVEFORMAT format;
  std::memset(&format, 0xFF, sizeof format);
  EXPECT_EQ(SetWaveFormat(&format), &format);
  EXPECT_EQ(sizeof format, 16u);
  EXPECT_EQ(format.wf.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(format.wf.nChannels, 1);
  EXPECT_EQ(format.wf.nSamplesPerSec, 16000u);
  EXPECT_EQ(format.wf.nAvgBytesPerSec, 32000u);
  EXPECT_EQ(format.wf.nBlockAlign, 2);
  EXPECT_EQ(format.wBitsPerSample, 16);
}

TEST(Audio, CallbacksSignalOnlyOnTheirCompletionMessage) {
  ScopedRestore keepRecord(RecordEvent);
  ScopedRestore keepPlay(PlayEvent);
  RecordEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  PlayEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  struct Case {
    UINT message;
    bool recordSignalled;
    bool playSignalled;
  };
  const Case cases[] = {
      {WIM_OPEN, false, false}, {WIM_CLOSE, false, false}, {WIM_DATA, true, false},
      {WOM_OPEN, false, false}, {WOM_CLOSE, false, false}, {WOM_DONE, false, true},
  };
  for (const Case& c : cases) {
    WaveInCallback(nullptr, c.message, 0, 0, 0);
    WaveOutCallback(nullptr, c.message, 0, 0, 0);
    EXPECT_EQ(WaitForSingleObject(RecordEvent, 0) == WAIT_OBJECT_0, c.recordSignalled) << std::hex << c.message;
    EXPECT_EQ(WaitForSingleObject(PlayEvent, 0) == WAIT_OBJECT_0, c.playSignalled) << std::hex << c.message;
  }
  CloseHandle(RecordEvent);
  CloseHandle(PlayEvent);
}

// ---- Over the test device ----

enum class Taken { Sound, Nothing };  // what SampleBuffer holds afterwards
enum class Heard { Utterance, Nothing };

struct DeviceCase {
  const char* name;
  void (*set)(WaveTestDevice&);
  std::string console;
  int completions;
  Taken taken;
  Heard heard;
  std::string unread;  // of the input "\nX"
};

void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.name; }

const int BURST_COMPLETIONS = 30;
const std::string PLAY_OPEN_FAILED = "\nFail to open waveform output device\n";

const DeviceCase DEVICE_CASES[] = {
    {"working", [](WaveTestDevice&) {}, RECORDED, 30, Taken::Sound, Heard::Utterance, "X"},
    {"completions in pairs", [](WaveTestDevice& d) { d.inBurst = 2; }, RECORDED, BURST_COMPLETIONS, Taken::Sound,
     Heard::Utterance, "X"},
    {"input without WAVE_FORMAT_1M08", [](WaveTestDevice& d) { d.inFormats = WAVE_FORMAT_1M16; },
     "waveInGetDevCaps NO_ERROR\n", 0, Taken::Nothing, Heard::Utterance, "\nX"},
    {"input query fails", [](WaveTestDevice& d) { d.inCapsResult = MMSYSERR_NODRIVER; }, "", 0, Taken::Nothing,
     Heard::Utterance, "\nX"},
    {"input open fails", [](WaveTestDevice& d) { d.inOpenResult = MMSYSERR_ALLOCATED; },
     "waveInGetDevCaps NO_ERROR\n\nFail to open waveform input device\n", 0, Taken::Nothing, Heard::Utterance,
     "\nX"},
    {"input reset refused", [](WaveTestDevice& d) { d.inResetResult = MMSYSERR_INVALHANDLE; },
     OPENED + PROMPT + " ERROR\nRecord Done!!\n", 30, Taken::Sound, Heard::Utterance, "X"},
    {"input close fails", [](WaveTestDevice& d) { d.inCloseResult = MMSYSERR_ERROR; }, OPENED + PROMPT + " ERROR=1\n",
     30, Taken::Sound, Heard::Utterance, "X"},
    {"no record event", [](WaveTestDevice& d) { d.failCreateEvent = 1; }, "", 0, Taken::Nothing, Heard::Utterance,
     "\nX"},
    {"no memory for the second capture buffer", [](WaveTestDevice& d) { d.failGlobalAlloc = 2; }, OPENED, 0,
     Taken::Nothing, Heard::Utterance, "\nX"},
    {"capture memory cannot be locked", [](WaveTestDevice& d) { d.failGlobalLock = 1; }, OPENED, 0, Taken::Nothing,
     Heard::Utterance, "\nX"},
    {"no output device", [](WaveTestDevice& d) { d.outDevices = 0; }, RECORDED, 30, Taken::Sound, Heard::Nothing,
     "X"},
    {"output without WAVE_FORMAT_1M08", [](WaveTestDevice& d) { d.outFormats = WAVE_FORMAT_1M16; }, RECORDED, 30,
     Taken::Sound, Heard::Nothing, "X"},
    {"output open fails", [](WaveTestDevice& d) { d.outOpenResult = MMSYSERR_ALLOCATED; },
     RECORDED + PLAY_OPEN_FAILED, 30, Taken::Sound, Heard::Nothing, "X"},
    {"no play event", [](WaveTestDevice& d) { d.failCreateEvent = 2; }, RECORDED, 30, Taken::Sound, Heard::Nothing,
     "X"},
    {"no memory for playback", [](WaveTestDevice& d) { d.failGlobalAlloc = 3; }, RECORDED, 30, Taken::Sound,
     Heard::Nothing, "X"},
};

class AudioDeviceTest : public ::testing::TestWithParam<DeviceCase> {
 protected:
  void TearDown() override { SetWaveDeviceForTest(nullptr); }
};

INSTANTIATE_TEST_SUITE_P(Devices, AudioDeviceTest, ::testing::ValuesIn(DEVICE_CASES), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) name += std::isalnum(*p) ? *p : '_';
  return name;
});

TEST_P(AudioDeviceTest, RecordAndPlay) {
  const DeviceCase& c = GetParam();
  WaveTestDevice device;
  std::string sound = PatternBytes(UTTERANCE_BYTES + 5000);
  device.inData.assign(sound.begin(), sound.end());
  c.set(device);
  SetWaveDeviceForTest(&device);
  MarkSampleBuffer();

  EXPECT_EQ(CaptureStdout(RecordAndPlayOnce, "\nX"), c.console);
  EXPECT_EQ(Returned, UTTERANCE_BYTES);
  EXPECT_EQ(device.inCompletions, c.completions);
  EXPECT_EQ(Unread, c.unread);  // the start signal is one character
  std::string before(UTTERANCE_BYTES, MARK);
  std::string taken = c.taken == Taken::Sound ? sound.substr(0, UTTERANCE_BYTES) : before;
  EXPECT_TRUE(SampleBytes(0, UTTERANCE_BYTES) == taken);
  EXPECT_EQ(SampleBytes(UTTERANCE_BYTES, 4000), std::string(4000, MARK));  // nothing past the utterance
  std::string heard(device.played.begin(), device.played.end());
  EXPECT_TRUE(heard == (c.heard == Heard::Utterance ? taken : std::string()));
  if (c.heard == Heard::Utterance) {
    EXPECT_EQ(device.outVolume, 0xFFFFu);
  }
}

TEST(AudioDevice, ShortBufferIsReportedAndAppendedAsItCame) {
  WaveTestDevice device;
  std::string sound = PatternBytes(UTTERANCE_BYTES);
  device.inData.assign(sound.begin(), sound.end());
  device.inShortBuffer = 7;  // the eighth buffer brings 1600 bytes
  SetWaveDeviceForTest(&device);
  MarkSampleBuffer();
  EXPECT_EQ(CaptureStdout(RecordAndPlayOnce, "\n"), OPENED + PROMPT + "Less!!\nRecord Done!!\n");
  SetWaveDeviceForTest(nullptr);
  EXPECT_EQ(device.inCompletions, 30);
  // The device's bytes in order, 1600 fewer; the end keeps what it held.
  constexpr int GOT = UTTERANCE_BYTES - CAPTURE_BUFFER_BYTES / 2;
  EXPECT_TRUE(SampleBytes(0, GOT) == sound.substr(0, GOT));
  EXPECT_EQ(SampleBytes(GOT, UTTERANCE_BYTES - GOT), std::string(UTTERANCE_BYTES - GOT, MARK));
  // Playback covers the whole utterance all the same.
  EXPECT_TRUE(std::string(device.played.begin(), device.played.end()) == SampleBytes(0, UTTERANCE_BYTES));
}

TEST(AudioDevice, EachCallClosesTheEventItReplaces) {
  WaveTestDevice device;
  SetWaveDeviceForTest(&device);
  CaptureStdout(RecordAndPlayOnce, "\n");
  int afterFirst = CountOpenEvents();
  for (int pass = 0; pass < 3; ++pass) {
    CaptureStdout(RecordAndPlayOnce, "\n");
    EXPECT_EQ(CountOpenEvents(), afterFirst) << pass;
  }
  SetWaveDeviceForTest(nullptr);
  EXPECT_NE(RecordEvent, nullptr);
  EXPECT_NE(PlayEvent, nullptr);
  EXPECT_EQ(device.inCompletions, 4 * 30);
}

// A device that stops delivering ends the recording at the wait limit, with a
// message; the pass goes on with what SampleBuffer holds: the buffers that
// came, then what was there before. The clean-up and its message are as ever.
TEST(AudioDevice, StalledInputEndsTheRecordingAtTheWaitLimit) {
  ScopedRestore keepLimit(DeviceWaitLimitMs);
  DeviceWaitLimitMs = 200;
  WaveTestDevice device;
  std::string sound = PatternBytes(UTTERANCE_BYTES);
  device.inData.assign(sound.begin(), sound.end());
  device.inStallAt = 12;
  SetWaveDeviceForTest(&device);
  MarkSampleBuffer();
  const long long start = SteadyMilliseconds();
  EXPECT_EQ(CaptureStdout(RecordAndPlayOnce, "\n"),
            OPENED + PROMPT +
                "RecordUtterance: the input device delivered 12 of 30 buffers in 200 ms; going on with what it "
                "gave\nRecord Done!!\n");
  const long long took = SteadyMilliseconds() - start;
  SetWaveDeviceForTest(nullptr);
  EXPECT_GE(took, 200);
  EXPECT_LT(took, 5000);
  EXPECT_EQ(Returned, UTTERANCE_BYTES);
  constexpr int GOT = 12 * CAPTURE_BUFFER_BYTES;
  EXPECT_TRUE(SampleBytes(0, GOT) == sound.substr(0, GOT));
  EXPECT_EQ(SampleBytes(GOT, UTTERANCE_BYTES - GOT), std::string(UTTERANCE_BYTES - GOT, MARK));
  EXPECT_TRUE(std::string(device.played.begin(), device.played.end()) == SampleBytes(0, UTTERANCE_BYTES));
}

TEST(AudioDevice, StalledOutputEndsThePlaybackAtTheWaitLimit) {
  ScopedRestore keepLimit(DeviceWaitLimitMs);
  DeviceWaitLimitMs = 200;
  WaveTestDevice device;
  device.outStalls = true;
  SetWaveDeviceForTest(&device);
  EXPECT_EQ(CaptureStdout(RecordAndPlayOnce, "\n"),
            RECORDED + "PlayUtterance: the output device did not finish playing in 200 ms; going on\n");
  SetWaveDeviceForTest(nullptr);
  EXPECT_EQ(Returned, UTTERANCE_BYTES);
  EXPECT_TRUE(device.played.empty());
}

// ---- Over ALSA's file PCM ----

TEST(AudioAlsa, RecordAndPlayTakesAndPlaysTheFilesFirstUtterance) {
  std::string sound = PatternBytes(UTTERANCE_BYTES + 7000);
  FilePcm pcm(sound);
  MarkSampleBuffer();
  EXPECT_EQ(CaptureStdout(RecordAndPlayOnce, "\n"), RECORDED);
  EXPECT_EQ(Returned, UTTERANCE_BYTES);
  EXPECT_TRUE(SampleBytes(0, UTTERANCE_BYTES) == sound.substr(0, UTTERANCE_BYTES));
  EXPECT_EQ(SampleBytes(UTTERANCE_BYTES, 4000), std::string(4000, MARK));
  EXPECT_TRUE(pcm.Played() == sound.substr(0, UTTERANCE_BYTES));
}

TEST(AudioAlsa, MissingPcmRecordsAndPlaysNothing) {
  FilePcm pcm(PatternBytes(UTTERANCE_BYTES));
  setenv("HMM_ALSA_PCM", "no_such_pcm", 1);
  MarkSampleBuffer();
  // The query fails, so the device is not used; there is no output device.
  EXPECT_EQ(CaptureStdout(RecordAndPlayOnce, "\n"), "");
  EXPECT_EQ(Returned, UTTERANCE_BYTES);
  EXPECT_EQ(SampleBytes(0, UTTERANCE_BYTES), std::string(UTTERANCE_BYTES, MARK));
  EXPECT_EQ(pcm.Played(), "");
}

}  // namespace
