// The wave devices and the kernel objects that the audio code uses: wave input
// and output, automatic- and manual-reset events, movable global memory.
//
// On Windows these are the system's own calls. Elsewhere they are stand-ins
// with the same names, records and constants, over ALSA: the PCM "default",
// or the ALSA PCM named by the environment variable HMM_ALSA_PCM. A driver
// thread per open device does the blocking reads and writes, returns buffers
// in the order they were queued, sets WHDR_DONE and dwBytesRecorded on each
// and then calls the registered callback with WIM_DATA or WOM_DONE.
#pragma once

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmsystem.h>

#else

#include <cstddef>
#include <cstdint>

#define CALLBACK

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using BOOL = int;
using DWORD_PTR = uintptr_t;
using UINT_PTR = uintptr_t;
using LPSTR = char*;
using LPVOID = void*;
using MMRESULT = UINT;
using MMVERSION = UINT;
using HANDLE = void*;
using HGLOBAL = void*;

struct HWAVEIN__;
struct HWAVEOUT__;
using HWAVEIN = HWAVEIN__*;
using HWAVEOUT = HWAVEOUT__*;
using LPHWAVEIN = HWAVEIN*;
using LPHWAVEOUT = HWAVEOUT*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Results of the wave calls.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;        // unspecified failure
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;  // no such device
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;    // device busy
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;  // not an open device handle
constexpr MMRESULT MMSYSERR_NODRIVER = 6;     // the sound system cannot be reached
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;  // null pointer, wrong record size
constexpr MMRESULT WAVERR_BADFORMAT = 32;     // format not supported
constexpr MMRESULT WAVERR_STILLPLAYING = 33;  // buffers still queued
constexpr MMRESULT WAVERR_UNPREPARED = 34;    // header not prepared

// Device identifiers and open flags.
constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;

// Messages to a wave callback. For WIM_DATA and WOM_DONE the first message
// parameter is the address of the completed header.
constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;
constexpr UINT WIM_OPEN = 0x3BE;
constexpr UINT WIM_CLOSE = 0x3BF;
constexpr UINT WIM_DATA = 0x3C0;

// Standard formats in dwFormats of the capability records: rate (11.025,
// 22.05, 44.1 kHz), mono or stereo, 8 or 16 bits.
constexpr DWORD WAVE_FORMAT_1M08 = 0x00000001;
constexpr DWORD WAVE_FORMAT_1S08 = 0x00000002;
constexpr DWORD WAVE_FORMAT_1M16 = 0x00000004;
constexpr DWORD WAVE_FORMAT_1S16 = 0x00000008;
constexpr DWORD WAVE_FORMAT_2M08 = 0x00000010;
constexpr DWORD WAVE_FORMAT_2S08 = 0x00000020;
constexpr DWORD WAVE_FORMAT_2M16 = 0x00000040;
constexpr DWORD WAVE_FORMAT_2S16 = 0x00000080;
constexpr DWORD WAVE_FORMAT_4M08 = 0x00000100;
constexpr DWORD WAVE_FORMAT_4S08 = 0x00000200;
constexpr DWORD WAVE_FORMAT_4M16 = 0x00000400;
constexpr DWORD WAVE_FORMAT_4S16 = 0x00000800;

constexpr WORD WAVE_FORMAT_PCM = 1;

// Header flags.
constexpr DWORD WHDR_DONE = 0x00000001;      // the device has finished with the buffer
constexpr DWORD WHDR_PREPARED = 0x00000002;  // prepared, may be queued
constexpr DWORD WHDR_INQUEUE = 0x00000010;   // queued on a device

// The format records are packed, as the devices read them: 14 bytes of
// common fields, then the format's own.
#pragma pack(push, 1)

// The fields common to every wave format.
struct WAVEFORMAT {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
};

// A linear PCM format: the common fields and the sample width; 16 bytes, no
// extra-size field.
struct PCMWAVEFORMAT {
  WAVEFORMAT wf;
  WORD wBitsPerSample;
};

// The general format record the open calls take. Only its first 16 bytes are
// read for WAVE_FORMAT_PCM, so a PCMWAVEFORMAT may be passed in its place.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};

#pragma pack(pop)

// One buffer handed to a device. The header calls take sizeof(WAVEHDR) and
// refuse any other size.
struct WAVEHDR {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};
using LPWAVEHDR = WAVEHDR*;

constexpr int MAXPNAMELEN = 32;

struct WAVEINCAPSA {
  WORD wMid;
  WORD wPid;
  MMVERSION vDriverVersion;
  char szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
};

struct WAVEOUTCAPSA {
  WORD wMid;
  WORD wPid;
  MMVERSION vDriverVersion;
  char szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
  DWORD dwSupport;
};

static_assert(sizeof(PCMWAVEFORMAT) == 16);
static_assert(sizeof(WAVEINCAPSA) == 48);
static_assert(sizeof(WAVEOUTCAPSA) == 52);

using WaveInProc = void (*)(HWAVEIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
using WaveOutProc = void (*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// Wave input. Device 0 and WAVE_MAPPER both name the one capture PCM.
UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, WAVEINCAPSA* caps, UINT capsSize);
MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags);
MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveInStart(HWAVEIN device);
// Stops recording; the buffer being filled comes back done with what it holds.
MMRESULT waveInStop(HWAVEIN device);
// Stops recording and returns every pending buffer marked done.
MMRESULT waveInReset(HWAVEIN device);
// Fails with WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveInClose(HWAVEIN device);

// Wave output. Device 0 and WAVE_MAPPER both name the one playback PCM.
UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, WAVEOUTCAPSA* caps, UINT capsSize);
MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
// Low word left (or only) channel, high word right; kept, PCMs have no volume.
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
// A buffer is done once all of it has been played, not merely handed on.
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
// Stops playback and returns every pending buffer marked done.
MMRESULT waveOutReset(HWAVEOUT device);
MMRESULT waveOutClose(HWAVEOUT device);

// Events. An automatic-reset event lets one wait through per signal and is
// then clear again; signals given while it is set are not counted.
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// WAIT_FAILED at once for a null or closed handle.
DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds);
BOOL CloseHandle(HANDLE event);

// Global memory: a handle, and the block's address while it is locked.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_DDESHARE = 0x2000;

HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
LPVOID GlobalLock(HGLOBAL memory);
// TRUE while the block is still locked after this call.
BOOL GlobalUnlock(HGLOBAL memory);
// Null when freed, the handle itself when it is not a block of ours.
HGLOBAL GlobalFree(HGLOBAL memory);

#endif
