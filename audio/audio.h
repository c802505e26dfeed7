// Audio capture and playback: three seconds from the wave input device into
// SampleBuffer, and back out through the wave output device.
#pragma once

#include "common/common.h"
#include "platform/wave.h"

constexpr int CAPTURE_BUFFER_BYTES = 3200;  // 100 ms of sound per capture buffer
constexpr int CAPTURE_BUFFERS = 2;          // used in turn
constexpr int CAPTURE_COMPLETIONS = UTTERANCE_BYTES / CAPTURE_BUFFER_BYTES;  // 30 per utterance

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

// True once the device has marked the header done. The flag is written by the
// driver's thread, so it is read with acquire ordering.
bool HeaderDone(const WAVEHDR& header);

// Closes the event in *event, if any, and puts a new automatic-reset event,
// not signalled, in its place (null when it cannot be created).
void ReplaceEvent(HANDLE* event);
