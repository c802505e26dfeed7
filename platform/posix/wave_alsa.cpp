// The ALSA backend of the wave stand-ins. Both directions use one ALSA PCM:
// "default", or the one named by the environment variable HMM_ALSA_PCM. The
// device exists, with every standard format, when ALSA can open that PCM;
// alsa-lib converts the format of the open to whatever the PCM takes.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/posix/wave_backend.h"

namespace {

constexpr const char* PCM_VARIABLE = "HMM_ALSA_PCM";
constexpr unsigned LATENCY_US = 100000;  // ALSA's own buffer: one capture buffer's time
constexpr DWORD ALL_STANDARD_FORMATS = 0x00000FFF;

// alsa-lib reports its errors on standard error by default; the console is
// ours. Every error comes back to us as a result code anyway.
void DiscardAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(DiscardAlsaMessage); });
}

const char* PcmName() {
  const char* name = std::getenv(PCM_VARIABLE);
  return name != nullptr && name[0] != '\0' ? name : "default";
}

snd_pcm_stream_t AlsaStream(WaveDirection direction) {
  return direction == WaveDirection::Input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

// The wave error a caller sees for an ALSA error.
MMRESULT WaveError(int error) {
  switch (-error) {
    case 0:
      return MMSYSERR_NOERROR;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return MMSYSERR_BADDEVICEID;
    case EBUSY:
    case EAGAIN:
      return MMSYSERR_ALLOCATED;
    case ENOMEM:
      return MMSYSERR_NOMEM;
    case EINVAL:
      return WAVERR_BADFORMAT;
    case ECONNREFUSED:
    case EHOSTDOWN:
      return MMSYSERR_NODRIVER;
    default:
      return MMSYSERR_ERROR;
  }
}

snd_pcm_t* Pcm(WaveStream& stream) { return static_cast<snd_pcm_t*>(stream.backendData); }

// Probes the PCM without waiting for a busy device.
int ProbePcm(WaveDirection direction) {
  QuietAlsa();
  snd_pcm_t* pcm = nullptr;
  int error = snd_pcm_open(&pcm, PcmName(), AlsaStream(direction), SND_PCM_NONBLOCK);
  if (error == 0) snd_pcm_close(pcm);
  return error;
}

UINT CountAlsaDevices(WaveDirection direction) { return ProbePcm(direction) == 0 ? 1 : 0; }

MMRESULT QueryAlsaDevice(WaveDirection direction, DWORD* formats, char* name, int nameSize) {
  int error = ProbePcm(direction);
  if (error != 0) return WaveError(error);
  *formats = ALL_STANDARD_FORMATS;
  std::snprintf(name, static_cast<size_t>(nameSize), "ALSA %s", PcmName());
  return MMSYSERR_NOERROR;
}

MMRESULT OpenAlsa(WaveStream& stream) {
  QuietAlsa();
  snd_pcm_t* pcm = nullptr;
  int error = snd_pcm_open(&pcm, PcmName(), AlsaStream(stream.direction), 0);
  if (error != 0) return WaveError(error);
  const PCMWAVEFORMAT& format = stream.format;
  snd_pcm_format_t sample = format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  error = snd_pcm_set_params(pcm, sample, SND_PCM_ACCESS_RW_INTERLEAVED, format.wf.nChannels,
                             format.wf.nSamplesPerSec, 1, LATENCY_US);
  if (error != 0) {
    snd_pcm_close(pcm);
    return WaveError(error);
  }
  stream.backendData = pcm;
  return MMSYSERR_NOERROR;
}

void StartAlsa(WaveStream& stream) {
  if (stream.direction == WaveDirection::Input) snd_pcm_start(Pcm(stream));
}

// Reads or writes one period at a time, so that an abort is seen within one
// period. Over- and underruns are recovered from; any other error ends the
// transfer with what it has moved.
DWORD TransferAlsa(WaveStream& stream, char* data, DWORD length) {
  snd_pcm_t* pcm = Pcm(stream);
  DWORD frameBytes = stream.format.wf.nBlockAlign;
  snd_pcm_uframes_t total = length / frameBytes;
  snd_pcm_uframes_t bufferSize = 0;
  snd_pcm_uframes_t periodSize = 0;
  if (snd_pcm_get_params(pcm, &bufferSize, &periodSize) != 0 || periodSize == 0) periodSize = 160;
  snd_pcm_uframes_t done = 0;
  while (done < total && !stream.abort.load()) {
    snd_pcm_uframes_t chunk = total - done < periodSize ? total - done : periodSize;
    char* at = data + done * frameBytes;
    snd_pcm_sframes_t moved = stream.direction == WaveDirection::Input ? snd_pcm_readi(pcm, at, chunk)
                                                                         : snd_pcm_writei(pcm, at, chunk);
    if (moved == -EAGAIN) continue;
    if (moved < 0) {
      if (snd_pcm_recover(pcm, static_cast<int>(moved), 1) < 0) break;
      continue;
    }
    done += static_cast<snd_pcm_uframes_t>(moved);
  }
  return static_cast<DWORD>(done * frameBytes);
}

void DrainAlsa(WaveStream& stream) {
  snd_pcm_drain(Pcm(stream));
  snd_pcm_prepare(Pcm(stream));
}

MMRESULT SetAlsaVolume(WaveStream&, DWORD) { return MMSYSERR_NOERROR; }

MMRESULT HaltAlsa(WaveStream& stream) {
  snd_pcm_drop(Pcm(stream));
  snd_pcm_prepare(Pcm(stream));
  return MMSYSERR_NOERROR;
}

MMRESULT CloseAlsa(WaveStream& stream) {
  int error = snd_pcm_close(Pcm(stream));
  stream.backendData = nullptr;
  return error == 0 ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

}  // namespace

const WaveBackend AlsaBackend = {
    CountAlsaDevices, QueryAlsaDevice, OpenAlsa, StartAlsa,   TransferAlsa,
    DrainAlsa,        SetAlsaVolume,   HaltAlsa, CloseAlsa,    nullptr,
};
