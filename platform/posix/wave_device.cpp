// The wave input and output calls over a sound backend: device handles, header
// checks, the queue of buffers and the driver thread of each open device.
//
// The driver thread takes the queued buffers strictly in order, has the
// backend fill (input) or play (output) each one, marks it done and calls the
// registered callback. The calls below never wait on the device except where
// they must: stop and reset wait for the buffer being transferred, close for
// the driver thread to end.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/posix/wave_backend.h"

namespace {

constexpr int DEVICE_SLOTS = 4;   // open devices per direction
constexpr int QUEUE_SIZE = 64;    // queued buffers per device

struct WaveDevice {
  bool used = false;
  const WaveBackend* backend = nullptr;
  WaveStream stream;
  DWORD_PTR callback = 0;
  DWORD_PTR instance = 0;

  // Guarded by lock.
  std::mutex lock;
  std::condition_variable wake;       // the driver thread has work, or must end
  std::condition_variable progress;   // a buffer or a burst completed
  WAVEHDR* queue[QUEUE_SIZE] = {};
  int queueHead = 0;
  int queueCount = 0;
  bool running = false;      // input: started and not stopped; output: always
  bool transferring = false; // the driver thread works on queue[queueHead]
  bool closing = false;
  bool opened = false;       // the driver thread has sent the open message
  bool flushing = false;     // every queued buffer is to come back done, unfilled
  long bursts = 0;           // bursts delivered so far

  std::thread driver;
};

std::atomic<const WaveBackend*> SelectedBackend{nullptr};

std::mutex SlotLock;  // guards the used flags of both tables
WaveDevice InputDevices[DEVICE_SLOTS];
WaveDevice OutputDevices[DEVICE_SLOTS];

WaveDevice* Table(WaveDirection direction) {
  return direction == WaveDirection::Input ? InputDevices : OutputDevices;
}

WaveDevice* FindDevice(WaveDirection direction, const void* handle) {
  std::lock_guard<std::mutex> hold(SlotLock);
  WaveDevice* table = Table(direction);
  for (int i = 0; i < DEVICE_SLOTS; ++i) {
    if (&table[i] == handle && table[i].used) return &table[i];
  }
  return nullptr;
}

bool KnownDeviceId(UINT_PTR deviceId) { return deviceId == 0 || deviceId == WAVE_MAPPER; }

// The header flags are read by the recording and playing threads while the
// driver thread may be completing the header: they go through atomics.
DWORD LoadFlags(const WAVEHDR& header) {
  return std::atomic_ref<DWORD>(const_cast<DWORD&>(header.dwFlags)).load(std::memory_order_acquire);
}

void StoreFlags(WAVEHDR& header, DWORD flags) {
  std::atomic_ref<DWORD>(header.dwFlags).store(flags, std::memory_order_release);
}

void Notify(WaveDevice& device, UINT message, WAVEHDR* header) {
  if (device.callback == 0) return;
  DWORD_PTR param = reinterpret_cast<DWORD_PTR>(header);
  if (device.stream.direction == WaveDirection::Input) {
    auto proc = reinterpret_cast<WaveInProc>(device.callback);
    proc(reinterpret_cast<HWAVEIN>(&device), message, device.instance, param, 0);
  } else {
    auto proc = reinterpret_cast<WaveOutProc>(device.callback);
    proc(reinterpret_cast<HWAVEOUT>(&device), message, device.instance, param, 0);
  }
}

// Takes the head of the queue off, marks it done and tells the callback.
// Called with the lock held; returns with it held.
void CompleteHead(WaveDevice& device, std::unique_lock<std::mutex>& hold, DWORD bytes) {
  WAVEHDR* header = device.queue[device.queueHead];
  device.queueHead = (device.queueHead + 1) % QUEUE_SIZE;
  --device.queueCount;
  if (device.stream.direction == WaveDirection::Input) header->dwBytesRecorded = bytes;
  StoreFlags(*header, (LoadFlags(*header) & ~WHDR_INQUEUE) | WHDR_DONE);
  UINT message = device.stream.direction == WaveDirection::Input ? WIM_DATA : WOM_DONE;
  hold.unlock();
  Notify(device, message, header);
  hold.lock();
  device.progress.notify_all();
}

void RunDriver(WaveDevice* devicePointer) {
  WaveDevice& device = *devicePointer;
  bool input = device.stream.direction == WaveDirection::Input;
  Notify(device, input ? WIM_OPEN : WOM_OPEN, nullptr);
  std::unique_lock<std::mutex> hold(device.lock);
  device.opened = true;
  device.progress.notify_all();
  for (;;) {
    // A test device may hold completions back until a whole burst is queued.
    device.wake.wait(hold, [&] {
      return device.closing || device.flushing ||
             (device.running && device.queueCount >= device.stream.burst);
    });
    if (device.closing) break;
    if (device.flushing) {
      while (device.queueCount > 0) CompleteHead(device, hold, 0);
      device.flushing = false;
      device.progress.notify_all();
      continue;
    }
    int burst = device.stream.burst;
    for (int n = 0; n < burst && device.running && device.queueCount > 0; ++n) {
      WAVEHDR* header = device.queue[device.queueHead];
      device.transferring = true;
      hold.unlock();
      DWORD bytes = device.backend->Transfer(device.stream, header->lpData, header->dwBufferLength);
      if (!input && !device.stream.abort.load()) {
        bool last;
        {
          std::lock_guard<std::mutex> peek(device.lock);
          last = device.queueCount == 1;
        }
        // The last queued buffer is done only once it has been heard.
        if (last) device.backend->Drain(device.stream);
      }
      hold.lock();
      device.transferring = false;
      CompleteHead(device, hold, bytes);
    }
    ++device.bursts;
    device.progress.notify_all();
  }
  hold.unlock();
  Notify(device, input ? WIM_CLOSE : WOM_CLOSE, nullptr);
}

MMRESULT CheckFormat(const WAVEFORMATEX* format, PCMWAVEFORMAT* pcm) {
  if (format == nullptr) return MMSYSERR_INVALPARAM;
  std::memcpy(pcm, format, sizeof *pcm);
  const WAVEFORMAT& wf = pcm->wf;
  bool sound = wf.wFormatTag == WAVE_FORMAT_PCM && (wf.nChannels == 1 || wf.nChannels == 2) &&
               (pcm->wBitsPerSample == 8 || pcm->wBitsPerSample == 16) && wf.nSamplesPerSec > 0 &&
               wf.nBlockAlign == wf.nChannels * pcm->wBitsPerSample / 8 &&
               wf.nAvgBytesPerSec == wf.nSamplesPerSec * wf.nBlockAlign;
  return sound ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
}

MMRESULT OpenDevice(WaveDirection direction, void** handle, UINT deviceId, const WAVEFORMATEX* format,
                    DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  if (!KnownDeviceId(deviceId)) return MMSYSERR_BADDEVICEID;
  if (flags != CALLBACK_FUNCTION && flags != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  PCMWAVEFORMAT pcm;
  MMRESULT result = CheckFormat(format, &pcm);
  if (result != MMSYSERR_NOERROR) return result;

  WaveDevice* device = nullptr;
  {
    std::lock_guard<std::mutex> hold(SlotLock);
    WaveDevice* table = Table(direction);
    for (int i = 0; i < DEVICE_SLOTS && device == nullptr; ++i) {
      if (!table[i].used) device = &table[i];
    }
    if (device == nullptr) return MMSYSERR_ALLOCATED;
    device->used = true;
  }
  device->backend = &CurrentWaveBackend();
  device->stream.direction = direction;
  device->stream.format = pcm;
  device->stream.backendData = nullptr;
  device->stream.abort.store(false);
  device->stream.burst = 1;
  result = device->backend->Open(device->stream);
  if (result != MMSYSERR_NOERROR) {
    std::lock_guard<std::mutex> hold(SlotLock);
    device->used = false;
    return result;
  }
  device->callback = flags == CALLBACK_FUNCTION ? callback : 0;
  device->instance = instance;
  device->queueHead = 0;
  device->queueCount = 0;
  device->running = direction == WaveDirection::Output;
  device->transferring = false;
  device->closing = false;
  device->opened = false;
  device->flushing = false;
  device->bursts = 0;
  device->driver = std::thread(RunDriver, device);
  {
    // The open message comes before anything else the callback hears.
    std::unique_lock<std::mutex> hold(device->lock);
    device->progress.wait(hold, [&] { return device->opened; });
  }
  *handle = device;
  return MMSYSERR_NOERROR;
}

bool SoundHeader(const WAVEHDR* header, UINT headerSize) {
  return header != nullptr && headerSize == sizeof(WAVEHDR) && header->lpData != nullptr;
}

MMRESULT PrepareHeader(WaveDevice* device, WAVEHDR* header, UINT headerSize) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (!SoundHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
  StoreFlags(*header, LoadFlags(*header) | WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT UnprepareHeader(WaveDevice* device, WAVEHDR* header, UINT headerSize) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || headerSize != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  DWORD flags = LoadFlags(*header);
  if ((flags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  StoreFlags(*header, flags & ~WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

// Queues a header; with a burst device, waits until the burst this header
// completes has been delivered, so that its completions all come before the
// caller can wait for them.
MMRESULT QueueHeader(WaveDevice* device, WAVEHDR* header, UINT headerSize) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  if (!SoundHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
  std::unique_lock<std::mutex> hold(device->lock);
  DWORD flags = LoadFlags(*header);
  if ((flags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
  if ((flags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  if (device->queueCount == QUEUE_SIZE) return MMSYSERR_NOMEM;
  if (device->stream.direction == WaveDirection::Input) header->dwBytesRecorded = 0;
  StoreFlags(*header, (flags & ~WHDR_DONE) | WHDR_INQUEUE);
  device->queue[(device->queueHead + device->queueCount) % QUEUE_SIZE] = header;
  ++device->queueCount;
  device->wake.notify_all();
  if (device->stream.burst > 1 && device->running && device->queueCount >= device->stream.burst) {
    long target = device->bursts + 1;
    device->progress.wait(hold, [&] { return device->bursts >= target || !device->running; });
  }
  return MMSYSERR_NOERROR;
}

// Stops the transfers: the buffer being transferred comes back done with
// what it got; with returnAll, so does every other queued buffer, unfilled.
MMRESULT HaltDevice(WaveDevice* device, bool returnAll) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  std::unique_lock<std::mutex> hold(device->lock);
  bool output = device->stream.direction == WaveDirection::Output;
  device->running = false;
  device->stream.abort.store(true);
  device->progress.notify_all();
  device->progress.wait(hold, [&] { return !device->transferring; });
  hold.unlock();
  MMRESULT result = device->backend->Halt(device->stream);
  hold.lock();
  device->stream.abort.store(false);
  if (returnAll && device->queueCount > 0) {
    // The driver thread hands them back, as it does every completion.
    device->flushing = true;
    device->wake.notify_all();
    device->progress.wait(hold, [&] { return !device->flushing; });
  }
  // Output keeps playing what is queued after it; input waits for a start.
  if (output) {
    device->running = true;
    device->wake.notify_all();
  }
  return result;
}

MMRESULT CloseDevice(WaveDevice* device) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> hold(device->lock);
    if (device->queueCount > 0) return WAVERR_STILLPLAYING;
    device->closing = true;
    device->running = false;
    device->wake.notify_all();
  }
  device->driver.join();
  MMRESULT result = device->backend->Close(device->stream);
  std::lock_guard<std::mutex> hold(SlotLock);
  device->used = false;
  return result;
}

template <typename Caps>
MMRESULT QueryCaps(WaveDirection direction, UINT_PTR deviceId, Caps* caps, UINT capsSize) {
  if (caps == nullptr || capsSize == 0) return MMSYSERR_INVALPARAM;
  if (!KnownDeviceId(deviceId)) return MMSYSERR_BADDEVICEID;
  Caps filled{};
  MMRESULT result =
      CurrentWaveBackend().QueryDevice(direction, &filled.dwFormats, filled.szPname, MAXPNAMELEN);
  if (result != MMSYSERR_NOERROR) return result;
  filled.vDriverVersion = 0x0100;
  filled.wChannels = 2;
  std::memcpy(caps, &filled, capsSize < sizeof filled ? capsSize : sizeof filled);
  return MMSYSERR_NOERROR;
}

WaveDevice* InputDevice(HWAVEIN handle) { return FindDevice(WaveDirection::Input, handle); }
WaveDevice* OutputDevice(HWAVEOUT handle) { return FindDevice(WaveDirection::Output, handle); }

}  // namespace

const WaveBackend& CurrentWaveBackend() {
  const WaveBackend* selected = SelectedBackend.load();
  return selected != nullptr ? *selected : AlsaBackend;
}

void SelectWaveBackend(const WaveBackend* backend) { SelectedBackend.store(backend); }

UINT waveInGetNumDevs() { return CurrentWaveBackend().CountDevices(WaveDirection::Input); }

MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, WAVEINCAPSA* caps, UINT capsSize) {
  return QueryCaps(WaveDirection::Input, deviceId, caps, capsSize);
}

MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags) {
  return OpenDevice(WaveDirection::Input, reinterpret_cast<void**>(device), deviceId, format, callback,
                    instance, flags);
}

MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize) {
  return PrepareHeader(InputDevice(device), header, headerSize);
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize) {
  return UnprepareHeader(InputDevice(device), header, headerSize);
}

MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT headerSize) {
  return QueueHeader(InputDevice(device), header, headerSize);
}

MMRESULT waveInStart(HWAVEIN handle) {
  WaveDevice* device = InputDevice(handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  std::unique_lock<std::mutex> hold(device->lock);
  if (device->running) return MMSYSERR_NOERROR;
  device->backend->Start(device->stream);
  device->running = true;
  device->wake.notify_all();
  if (device->stream.burst > 1 && device->queueCount >= device->stream.burst) {
    long target = device->bursts + 1;
    device->progress.wait(hold, [&] { return device->bursts >= target || !device->running; });
  }
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN device) { return HaltDevice(InputDevice(device), false); }

MMRESULT waveInReset(HWAVEIN device) { return HaltDevice(InputDevice(device), true); }

MMRESULT waveInClose(HWAVEIN device) { return CloseDevice(InputDevice(device)); }

UINT waveOutGetNumDevs() { return CurrentWaveBackend().CountDevices(WaveDirection::Output); }

MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, WAVEOUTCAPSA* caps, UINT capsSize) {
  return QueryCaps(WaveDirection::Output, deviceId, caps, capsSize);
}

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
  return OpenDevice(WaveDirection::Output, reinterpret_cast<void**>(device), deviceId, format, callback,
                    instance, flags);
}

MMRESULT waveOutSetVolume(HWAVEOUT handle, DWORD volume) {
  WaveDevice* device = OutputDevice(handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  return device->backend->SetVolume(device->stream, volume);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
  return PrepareHeader(OutputDevice(device), header, headerSize);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
  return UnprepareHeader(OutputDevice(device), header, headerSize);
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) {
  return QueueHeader(OutputDevice(device), header, headerSize);
}

MMRESULT waveOutReset(HWAVEOUT device) { return HaltDevice(OutputDevice(device), true); }

MMRESULT waveOutClose(HWAVEOUT device) { return CloseDevice(OutputDevice(device)); }
