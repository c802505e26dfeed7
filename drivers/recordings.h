// The readers of the test list and of the recordings it names, used by every
// program: the batch test reads headerless recordings and ends on the first
// fault with its own messages; our own programs also read the containers
// libsndfile opens and report a recording they cannot use without ending.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/text_input.h"

// How a recording may be read.
struct RecordingOptions {
  bool containers = false;  // RIFF/WAVE and FLAC through libsndfile; otherwise every file is headerless samples
  bool keepFirst = false;   // a longer recording gives its first MAX_SAMPLES samples instead of a fault
};

enum class RecordingFault {
  None,
  CannotOpen,  // missing, or no permission
  NotRegular,  // a pipe, device, socket or directory: never read
  Unusable,    // too long, cut short, unreadable, or of a format the harness does not take
};

struct RecordingRead {
  int samples = 0;                 // samples put in the buffer
  long long fileSamples = 0;       // samples the file holds (more than samples with keepFirst)
  RecordingFault fault = RecordingFault::None;
  std::string problem;             // what is wrong, for a message naming the file
};

// Reads the recording at path (built the system's way: WorkingDir and the
// entry, backslashes for separators) into samples (room for MAX_SAMPLES).
// Headerless: every pair of bytes from the first on is one little-endian
// sample; an odd last byte is ignored. A container must be 16 kHz, mono,
// 16-bit. Either may hold at most MAX_SAMPLES samples.
RecordingRead ReadRecording(const char* path, const RecordingOptions& options, int16_t* samples);

// One entry of a test list read token by token (line breaks carry no
// meaning). Returns Read with the entry in entry (PATH_SIZE bytes), None at
// the end of the list, or the fault, with a message in problem naming the
// entry's number (index, from 0) and what is wrong.
TokenResult ReadTestListEntry(TokenStream* tokens, int index, char* entry, std::string* problem);
