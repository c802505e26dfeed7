// The readers of the test list and of the recordings it names, used by every
// program: the batch test reads headerless recordings and ends on the first
// fault with its own messages; our own programs know a file by its content
// (a container, a parameter file or headerless samples), read the containers
// libsndfile opens, take recordings of any length and report a recording they
// cannot use without ending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/text_input.h"

// ---- What a file holds ----

// The containers the recording reader opens come from one table: each by the
// name messages give it, its signatures (ContainerKind) and the file-name
// extensions the model builder lists recordings by (IsRecordingName).

// The container that the first bytes of a file (head, size bytes; the whole
// file when it is shorter than CONTAINER_HEAD_BYTES) announce: "RIFF/WAVE",
// "FLAC", "AIFF", ... as messages name it, or null for anything else. Only
// signatures that raw samples do not begin with by chance count: an MPEG
// audio stream needs an ID3v2 tag or CHAINED_MPEG_FRAMES frame headers one
// after another from the first byte.
const char* ContainerKind(const unsigned char* head, size_t size);
constexpr size_t CONTAINER_HEAD_BYTES = 16384;  // more than CHAINED_MPEG_FRAMES of the longest MPEG frame (2881 bytes)
constexpr int CHAINED_MPEG_FRAMES = 4;

enum class Content {
  Samples,        // headerless 16-bit samples: anything that is neither of the others
  Container,      // a container, by its signature
  ParameterFile,  // a parameter file: its 12-byte header accounts for the file's size exactly
};
struct FileContent {
  Content content = Content::Samples;
  const char* container = nullptr;  // with Content::Container: its name as ContainerKind gives it
};

// What a file holds, by its first bytes (head, headBytes of them: the whole
// file, or at least CONTAINER_HEAD_BYTES) and its size (fileBytes) alone. A
// parameter header that fits the size (ParameterHeaderFits) comes first: no
// container that fits it is known, while a parameter file of 107364 frames
// begins as an IRCAM file does. Then a container signature; else samples.
FileContent ContentOfHead(const unsigned char* head, size_t headBytes, long long fileBytes);
// The same for the file at path (built the system's way); Samples when it
// cannot be opened or is no regular file (its reader then reports why).
FileContent ContentOfFile(const char* path);
// "a RIFF/WAVE file", "a parameter file", "headerless samples", for messages.
std::string ContentText(const FileContent& content);

// ---- Recordings ----

// How a recording may be read.
struct RecordingOptions {
  bool containers = false;  // our own programs' reading: a file is known by its content (ContentOfHead), a
                            // container read through libsndfile, a parameter file refused as no recording,
                            // a file that changes while it is read refused; otherwise every file is
                            // headerless samples, read as the batch test has always read them
  bool keepFirst = false;   // a recording longer than MAX_SAMPLES gives its first MAX_SAMPLES samples
                            // instead of a fault
  bool anyLength = false;   // (the growing buffer only) no MAX_SAMPLES limit: memory is the limit, and the
                            // buffer grows as samples arrive, never by what a header declares
  bool convert = false;     // a container of another rate, channel count or sample format is converted to
                            // SAMPLE_RATE, mono, 16-bit instead of refused
  const char* convertOption = "--convert";  // how the caller's user asks for convert, named in a refusal
  std::function<void()> afterHeader = {};   // called once the header has been read, before the samples are
                                            // (a test changes the file there)
};

enum class RecordingFault {
  None,
  CannotOpen,  // missing, or no permission
  NotRegular,  // a pipe, device, socket or directory: never read
  Unusable,    // too long, cut short, unreadable, changed while read, or not what the harness takes
};

struct RecordingRead {
  int samples = 0;                 // samples put in the buffer (with anyLength, see the buffer's size)
  long long fileSamples = 0;       // samples the file holds at SAMPLE_RATE (more than samples with keepFirst)
  long long clipped = 0;           // samples clipped to -32768 .. 32767 when converted or decoded to 16 bits
  RecordingFault fault = RecordingFault::None;
  std::string problem;             // what is wrong, for a message naming the file
  int errnoValue = 0;              // the system's error when the file could not be opened
  std::string conversion;          // "converted from <rate> Hz, <n> channels, <format>" when it was; else empty
};

// Reads the recording at path (built the system's way: WorkingDir and the
// entry, backslashes for separators) into samples (room for MAX_SAMPLES).
// Headerless: every pair of bytes from the first on is one little-endian
// sample; an odd last byte is ignored. A container must be SAMPLE_RATE, mono,
// 16-bit (or a lossy stream at that rate, mono), unless options.convert; its
// samples must be finite. A container's header that declares fewer samples
// than the file holds gives the declared ones (as the format defines them);
// one that declares more is refused as cut short; one that cannot describe
// its file (samples inside its own header or past its end, a rate that is no
// number) is refused. At most MAX_SAMPLES samples (anyLength has no effect here).
RecordingRead ReadRecording(const char* path, const RecordingOptions& options, int16_t* samples);
// The same into a buffer that grows as samples arrive (samples holds exactly
// the recording's samples after the read, none after a fault): of any length
// with options.anyLength, else at most MAX_SAMPLES as above.
RecordingRead ReadRecording(const char* path, const RecordingOptions& options, std::vector<int16_t>* samples);

// True for the names of the recordings the recording reader takes, by their
// extension in any letter case: headerless samples (.raw) and the containers
// it opens, from the container table; RecordingExtensions lists them in the
// table's order and RecordingExtensionsText as messages give them.
bool IsRecordingName(const std::string& fileName);
const std::vector<std::string>& RecordingExtensions();
std::string RecordingExtensionsText();

// The recordings of dir (regular files by IsRecordingName; no folders), in
// byte order of their names; none when dir is no folder.
std::vector<std::string> ListRecordings(const std::string& dir);
