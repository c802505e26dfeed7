// Playback of the utterance at the start of SampleBuffer, and the
// record-and-play step of the live test.
#include <cstring>

#include "audio/audio.h"
#include "common/console_texts.h"
#include "common/console.h"

HANDLE PlayEvent = nullptr;

void CALLBACK WaveOutCallback(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if (message == WOM_DONE) SetEvent(PlayEvent);
}

namespace {

// Hands the whole utterance to the device as one buffer and waits until it
// has been played.
void PlayBlock(HWAVEOUT device, char* data) {
  std::memcpy(data, SampleBuffer, UTTERANCE_BYTES);
  WAVEHDR header{};
  header.lpData = data;
  header.dwBufferLength = UTTERANCE_BYTES;
  header.dwFlags = 0;
  waveOutPrepareHeader(device, &header, sizeof(WAVEHDR));
  // A buffer the device did not take will never be done: no wait then.
  // A device that stops playing ends the wait at the limit.
  if (waveOutWrite(device, &header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR &&
      WaitForHeaderDone(PlayEvent, header, SteadyMilliseconds() + DeviceWaitLimitMs) == WAIT_TIMEOUT) {
    ConsolePrint("PlayUtterance: the output device did not finish playing in %d ms; going on\n", DeviceWaitLimitMs);
  }
  waveOutReset(device);
  waveOutUnprepareHeader(device, &header, sizeof(WAVEHDR));
}

}  // namespace

void PlayUtterance() {
  if (waveOutGetNumDevs() == 0) return;
  ReplaceEvent(&PlayEvent);
  // Without an event there would be nothing to wait on.
  if (PlayEvent == nullptr) return;

  WAVEOUTCAPSA caps{};
  waveOutGetDevCapsA(0, &caps, sizeof caps);
  if ((caps.dwFormats & WAVE_FORMAT_1M08) == 0) return;

  PCMWAVEFORMAT format;
  SetWaveFormat(&format);
  HWAVEOUT device = nullptr;
  if (waveOutOpen(&device, WAVE_MAPPER, reinterpret_cast<const WAVEFORMATEX*>(&format),
                  reinterpret_cast<DWORD_PTR>(WaveOutCallback), 0, CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    ConsolePrint(OUTPUT_OPEN_FAILURE);
    return;
  }
  // Full scale in the low word: the left channel, or the only volume.
  waveOutSetVolume(device, 0xFFFF);

  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, UTTERANCE_BYTES);
  char* data = memory != nullptr ? static_cast<char*>(GlobalLock(memory)) : nullptr;
  // Without the block nothing is played.
  if (data != nullptr) {
    PlayBlock(device, data);
    GlobalUnlock(memory);
  }
  if (memory != nullptr) GlobalFree(memory);
  waveOutClose(device);
}

int RecordAndPlay() {
  RecordUtterance();
  // A null RecordEvent means nothing was recorded; the earlier content of
  // SampleBuffer is played and analysed, as after a failed open.
  PlayUtterance();
  // A null PlayEvent means nothing was played; there is nothing to wait for.
  return UTTERANCE_BYTES;
}
