// Audio capture and playback: three seconds from the wave input device into
// SampleBuffer, and back out through the wave output device.
#pragma once

#include "common/common.h"
#include "platform/wave.h"

constexpr int CAPTURE_BUFFER_BYTES = 3200;  // 100 ms of sound per capture buffer
constexpr int CAPTURE_BUFFERS = 2;          // used in turn
constexpr int CAPTURE_COMPLETIONS = UTTERANCE_BYTES / CAPTURE_BUFFER_BYTES;  // 30 per utterance

// Longest time, in milliseconds, that a recording waits for its buffers and a
// playback for its end: well above the utterance's three seconds, so that
// only a device that has stopped delivering reaches it. The recording then
// goes on with what it has, the playback without waiting further. A variable
// rather than a constant so that a test can shorten it.
constexpr int DEVICE_WAIT_LIMIT_MS = 10000;
extern int DeviceWaitLimitMs;

// Signalled by the callbacks, waited on by the recording and playing loops.
// Each call of RecordUtterance or PlayUtterance that gets as far closes the
// earlier event and creates a new one; null when creation failed.
extern HANDLE RecordEvent;
extern HANDLE PlayEvent;

// Fills format with 16 kHz, 16-bit, mono linear PCM; returns format.
PCMWAVEFORMAT* SetWaveFormat(PCMWAVEFORMAT* format);

// Records UTTERANCE_BYTES bytes into SampleBuffer from its first byte on,
// after one character from standard input as the start signal.
void RecordUtterance();
void CALLBACK WaveInCallback(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);

// Plays the first UTTERANCE_BYTES bytes of SampleBuffer and returns when the
// device has played them.
void PlayUtterance();
void CALLBACK WaveOutCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                              DWORD_PTR param2);

// Records an utterance, plays it back; returns its size, always UTTERANCE_BYTES.
int RecordAndPlay();

// Waits on event until the device has marked header done, at most until
// deadlineMs on the steady clock (milliseconds, from SteadyMilliseconds).
// Returns WAIT_OBJECT_0 once done, WAIT_TIMEOUT when the deadline passed
// first, WAIT_FAILED when the event cannot be waited on.
long long SteadyMilliseconds();
DWORD WaitForHeaderDone(HANDLE event, const WAVEHDR& header, long long deadlineMs);

// True once the device has marked the header done. The flag is written by the
// driver's thread, so it is read with acquire ordering.
bool HeaderDone(const WAVEHDR& header);

// Closes the event in *event, if any, and puts a new automatic-reset event,
// not signalled, in its place (null when it cannot be created).
void ReplaceEvent(HANDLE* event);
