// The readers of the test list and of the recordings it names, used by every
// program: the batch test reads headerless recordings and ends on the first
// fault with its own messages; our own programs also read the containers
// libsndfile opens and report a recording they cannot use without ending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/text_input.h"

// How a recording may be read.
struct RecordingOptions {
  bool containers = false;  // a file whose first bytes name a container (ContainerKind) is read through
                            // libsndfile; otherwise every file is headerless samples
  bool keepFirst = false;   // a longer recording gives its first MAX_SAMPLES samples instead of a fault
  bool convert = false;     // a container of another rate, channel count or sample format is converted to
                            // SAMPLE_RATE, mono, 16-bit instead of refused
};

enum class RecordingFault {
  None,
  CannotOpen,  // missing, or no permission
  NotRegular,  // a pipe, device, socket or directory: never read
  Unusable,    // too long, cut short, unreadable, or of a format the harness does not take
};

struct RecordingRead {
  int samples = 0;                 // samples put in the buffer
  long long fileSamples = 0;       // samples the file holds at SAMPLE_RATE (more than samples with keepFirst)
  RecordingFault fault = RecordingFault::None;
  std::string problem;             // what is wrong, for a message naming the file
  int errnoValue = 0;              // the system's error when the file could not be opened
  std::string conversion;          // "converted from <rate> Hz, <n> channels, <format>" when it was; else empty
};

// Reads the recording at path (built the system's way: WorkingDir and the
// entry, backslashes for separators) into samples (room for MAX_SAMPLES).
// Headerless: every pair of bytes from the first on is one little-endian
// sample; an odd last byte is ignored. A container must be SAMPLE_RATE, mono,
// 16-bit (or a lossy stream at that rate, mono), unless options.convert.
// Either may give at most MAX_SAMPLES samples. A container whose header
// declares more samples than the file holds is refused as cut short.
RecordingRead ReadRecording(const char* path, const RecordingOptions& options, int16_t* samples);

// The container that the first bytes of a file (head, size bytes; the whole
// file when it is shorter than CONTAINER_HEAD_BYTES) announce: "RIFF/WAVE",
// "FLAC", "AIFF", ... as messages name it, or null for anything else, which
// is read as headerless samples. Only signatures that raw samples do not
// begin with by chance count: an MPEG audio stream needs an ID3v2 tag or
// CHAINED_MPEG_FRAMES frame headers one after another from the first byte.
const char* ContainerKind(const unsigned char* head, size_t size);
constexpr size_t CONTAINER_HEAD_BYTES = 16384;  // more than CHAINED_MPEG_FRAMES of the longest MPEG frame (2881 bytes)
constexpr int CHAINED_MPEG_FRAMES = 4;

// One entry of a test list read token by token (line breaks carry no
// meaning). Returns Read with the entry in entry (PATH_SIZE bytes), None at
// the end of the list, or the fault, with a message in problem naming the
// entry's number (index, from 0) and what is wrong.
TokenResult ReadTestListEntry(TokenStream* tokens, int index, char* entry, std::string* problem);

// True for the names of the recordings the recording reader takes, by their
// extension in any letter case: headerless samples (.raw) and the containers
// it opens; RecordingExtensionsText is the list as messages give it.
bool IsRecordingName(const std::string& fileName);
inline constexpr const char* RECORDING_EXTENSIONS[] = {".raw", ".wav", ".flac", ".aif", ".aiff", ".au", ".snd", ".caf",
                                                       ".sph", ".w64", ".rf64", ".ogg", ".oga", ".opus", ".mp3"};
std::string RecordingExtensionsText();

// The recordings of dir (regular files by IsRecordingName; no folders), in
// byte order of their names; none when dir is no folder.
std::vector<std::string> ListRecordings(const std::string& dir);
