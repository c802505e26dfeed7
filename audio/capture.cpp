// The wave format of capture and playback, and the recording of one utterance
// with two capture buffers used in turn.
#include <atomic>
#include <chrono>
#include <cstring>

#include "audio/audio.h"
#include "common/console_texts.h"
#include "common/console.h"

static_assert(UTTERANCE_BYTES <= static_cast<int>(sizeof SampleBuffer));
static_assert(UTTERANCE_BYTES % CAPTURE_BUFFER_BYTES == 0);

HANDLE RecordEvent = nullptr;
int DeviceWaitLimitMs = DEVICE_WAIT_LIMIT_MS;

PCMWAVEFORMAT* SetWaveFormat(PCMWAVEFORMAT* format) {
  format->wf.wFormatTag = WAVE_FORMAT_PCM;
  format->wf.nChannels = 1;
  format->wf.nSamplesPerSec = SAMPLE_RATE;
  format->wf.nAvgBytesPerSec = SAMPLE_RATE * BYTES_PER_SAMPLE;
  format->wf.nBlockAlign = BYTES_PER_SAMPLE;
  format->wBitsPerSample = 8 * BYTES_PER_SAMPLE;
  return format;
}

bool HeaderDone(const WAVEHDR& header) {
  DWORD flags = std::atomic_ref<DWORD>(const_cast<DWORD&>(header.dwFlags)).load(std::memory_order_acquire);
  return (flags & WHDR_DONE) != 0;
}

long long SteadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

DWORD WaitForHeaderDone(HANDLE event, const WAVEHDR& header, long long deadlineMs) {
  while (!HeaderDone(header)) {
    long long left = deadlineMs - SteadyMilliseconds();
    if (left <= 0) return WAIT_TIMEOUT;
    DWORD waited = WaitForSingleObject(event, static_cast<DWORD>(left));
    // The event may time out just as the header is done: the loop looks again.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT) return WAIT_FAILED;
  }
  return WAIT_OBJECT_0;
}

void ReplaceEvent(HANDLE* event) {
  // The earlier event's device is closed, so no callback can signal it any more.
  if (*event != nullptr) CloseHandle(*event);
  *event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

void CALLBACK WaveInCallback(HWAVEIN, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if (message == WIM_DATA) SetEvent(RecordEvent);
}

namespace {

struct CaptureBuffer {
  HGLOBAL memory;
  char* data;  // the locked memory; null when it could not be had
  WAVEHDR header;
};

// Takes the memory of one buffer, and prepares and queues its header.
// False when the memory could not be had or the device refused the buffer.
bool QueueCaptureBuffer(HWAVEIN device, CaptureBuffer& buffer) {
  buffer.memory = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, CAPTURE_BUFFER_BYTES);
  buffer.data = buffer.memory != nullptr ? static_cast<char*>(GlobalLock(buffer.memory)) : nullptr;
  if (buffer.data == nullptr) return false;
  buffer.header = WAVEHDR{};
  buffer.header.lpData = buffer.data;
  buffer.header.dwBufferLength = CAPTURE_BUFFER_BYTES;
  waveInPrepareHeader(device, &buffer.header, sizeof(WAVEHDR));
  return waveInAddBuffer(device, &buffer.header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
}

// Copies the completed buffer to SampleBuffer at *byteTotal, never past the
// utterance, and prepares the header for another round.
void TakeCaptureBuffer(HWAVEIN device, CaptureBuffer& buffer, int* byteTotal) {
  WAVEHDR& header = buffer.header;
  waveInUnprepareHeader(device, &header, sizeof(WAVEHDR));
  DWORD bytes = header.dwBytesRecorded;
  if (bytes > header.dwBufferLength) bytes = header.dwBufferLength;
  if (bytes > static_cast<DWORD>(UTTERANCE_BYTES - *byteTotal)) bytes = UTTERANCE_BYTES - *byteTotal;
  std::memcpy(reinterpret_cast<char*>(SampleBuffer) + *byteTotal, buffer.data, bytes);
  *byteTotal += static_cast<int>(bytes);
  if (header.dwBytesRecorded < header.dwBufferLength) ConsolePrint(SHORT_BUFFER_LINE);
  header.dwFlags = 0;
  header.dwBufferLength = CAPTURE_BUFFER_BYTES;
  header.reserved = 0;
}

// Returns every pending buffer and releases the memory of both; gives the
// result of the reset.
MMRESULT ReleaseCaptureBuffers(HWAVEIN device, CaptureBuffer* buffers) {
  MMRESULT reset = waveInReset(device);
  for (int i = 0; i < CAPTURE_BUFFERS; ++i) {
    CaptureBuffer& buffer = buffers[i];
    if (buffer.data != nullptr) {
      waveInUnprepareHeader(device, &buffer.header, sizeof(WAVEHDR));
      GlobalUnlock(buffer.memory);
    }
    if (buffer.memory != nullptr) GlobalFree(buffer.memory);
    buffer = CaptureBuffer{};
  }
  return reset;
}

// Takes the buffers strictly in the order queued. The device marks each one
// done before it signals, and signals that come together leave one signal
// for several buffers, so the loop goes by the done flag of the buffer
// expected next and waits only while that one is not done. A device that
// stops delivering ends the loop at the wait limit, counted from the start.
void RunCaptureLoop(HWAVEIN device, CaptureBuffer* buffers, int* byteTotal) {
  const long long deadline = SteadyMilliseconds() + DeviceWaitLimitMs;
  int next = 0;
  for (int completions = 0; completions < CAPTURE_COMPLETIONS; ++completions) {
    CaptureBuffer& buffer = buffers[next];
    DWORD waited = WaitForHeaderDone(RecordEvent, buffer.header, deadline);
    if (waited == WAIT_TIMEOUT) {
      ConsolePrint("RecordUtterance: the input device delivered %d of %d buffers in %d ms; going on with what it gave\n",
                   completions, CAPTURE_COMPLETIONS, DeviceWaitLimitMs);
    }
    if (waited != WAIT_OBJECT_0) return;
    TakeCaptureBuffer(device, buffer, byteTotal);
    // Two buffers are out at the start; the last two completions are not sent out again.
    if (completions < CAPTURE_COMPLETIONS - CAPTURE_BUFFERS) {
      waveInPrepareHeader(device, &buffer.header, sizeof(WAVEHDR));
      // A buffer the device refused would never come back: stop here.
      if (waveInAddBuffer(device, &buffer.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return;
    }
    next = 1 - next;
  }
}

}  // namespace

void RecordUtterance() {
  ReplaceEvent(&RecordEvent);
  // Without an event there would be nothing to wait on.
  if (RecordEvent == nullptr) return;
  int byteTotal = 0;

  // A failed query leaves the record as it is, zero, so the device is not used.
  WAVEINCAPSA caps{};
  if (waveInGetDevCapsA(0, &caps, sizeof caps) == MMSYSERR_NOERROR) ConsolePrint(CAPS_LINE);
  if ((caps.dwFormats & WAVE_FORMAT_1M08) == 0) return;

  PCMWAVEFORMAT format;
  SetWaveFormat(&format);
  HWAVEIN device = nullptr;
  if (waveInOpen(&device, WAVE_MAPPER, reinterpret_cast<const WAVEFORMATEX*>(&format),
                 reinterpret_cast<DWORD_PTR>(WaveInCallback), 0, CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    ConsolePrint(INPUT_OPEN_FAILURE);
    return;
  }
  ConsolePrint(INPUT_OPEN_LINE, 0);
  ConsolePrint(INPUT_OPENED_LINE);

  CaptureBuffer buffers[CAPTURE_BUFFERS] = {};
  bool ready = true;
  for (int i = 0; i < CAPTURE_BUFFERS && ready; ++i) ready = QueueCaptureBuffer(device, buffers[i]);
  if (!ready) {
    // No memory for the buffers, or the device would not take them: nothing
    // can be recorded. Give everything back quietly.
    ReleaseCaptureBuffers(device, buffers);
    waveInClose(device);
    return;
  }

  ConsolePrint(RECORD_PROMPT);
  ReadConsoleChar();
  if (waveInStart(device) == MMSYSERR_NOERROR) RunCaptureLoop(device, buffers, &byteTotal);

  if (ReleaseCaptureBuffers(device, buffers) == MMSYSERR_INVALHANDLE) ConsolePrint(RESET_FAILURE);
  waveInStop(device);
  MMRESULT closed = waveInClose(device);
  if (closed != MMSYSERR_NOERROR) {
    ConsolePrint(CLOSE_FAILURE, static_cast<int>(closed));
  } else {
    ConsolePrint(RECORD_DONE_LINE);
  }
}
