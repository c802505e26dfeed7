// What a file holds by its first bytes (a parameter file, a container our
// programs read through libsndfile, or headerless samples), and the file
// names of recordings.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/parameter_files.h"
#include "drivers/recordings.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

// Marker bytes at an offset of the file; and perhaps a second marker (the
// form type of a RIFF or IFF file). An empty marker matches nothing.
struct Signature {
  size_t at = 0;
  std::string_view marker = {};
  size_t alsoAt = 0;
  std::string_view also = {};
};

bool IsIrcamMagic(const unsigned char* h, size_t size);
bool IsMpegStream(const unsigned char* head, size_t size);

// One row a container: its name as messages give it, the extensions of its
// files (lower case, with the dot, blank-separated), its signatures, and
// for the kinds that no fixed marker tells, a test of the first bytes. The
// first row whose signature matches names a file.
struct ContainerFormat {
  const char* name;
  const char* extensions;
  Signature signatures[2];
  bool (*matches)(const unsigned char* head, size_t size) = nullptr;
};

// The GUIDs of the riff and wave chunks of a 64-bit wave file.
constexpr std::string_view W64_RIFF = "riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00"sv;
constexpr std::string_view W64_WAVE = "wave\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a"sv;

const ContainerFormat CONTAINERS[] = {
    {"RIFF/WAVE", ".wav", {{0, "RIFF", 8, "WAVE"}}},
    {"RIFX/WAVE", ".wav", {{0, "RIFX", 8, "WAVE"}}},
    {"RF64", ".rf64 .wav", {{0, "RF64", 8, "WAVE"}}},
    {"Wave64", ".w64", {{0, W64_RIFF, 24, W64_WAVE}}},
    {"AIFF", ".aif .aiff .aifc", {{0, "FORM", 8, "AIFF"}, {0, "FORM", 8, "AIFC"}}},
    {"IFF/8SVX", ".svx .iff", {{0, "FORM", 8, "8SVX"}}},
    {"IFF/16SV", ".svx .iff", {{0, "FORM", 8, "16SV"}}},
    {"AU", ".au .snd", {{0, ".snd"}, {0, "dns."}}},  // "dns.": little-endian fields
    {"CAF", ".caf", {{0, "caff"}}},
    {"NIST SPHERE", ".sph", {{0, "NIST_1A\n"}}},
    {"FLAC", ".flac", {{0, "fLaC"}}},
    {"Ogg", ".ogg .oga .opus", {{0, "OggS"}}},
    {"VOC", ".voc", {{0, "Creative Voice File\x1a"}}},
    {"PAF", ".paf", {{0, " paf"}, {0, "fap "}}},
    {"AVR", ".avr", {{0, "2BIT"}}},
    {"MAT5", ".mat", {{0, "MATLAB 5.0 MAT-file"}}},
    {"PVF", ".pvf", {{0, "PVF1\n"}}},
    {"IRCAM", ".sf", {}, IsIrcamMagic},
    {"MPEG audio", ".mp3 .mp2 .m1a", {}, IsMpegStream},
};
constexpr const char* HEADERLESS_EXTENSION = ".raw";  // what is no container: headerless samples

bool HasMarker(const unsigned char* head, size_t size, size_t at, std::string_view marker) {
  return !marker.empty() && at + marker.size() <= size && std::memcmp(head + at, marker.data(), marker.size()) == 0;
}

bool Matches(const Signature& s, const unsigned char* head, size_t size) {
  return HasMarker(head, size, s.at, s.marker) && (s.also.empty() || HasMarker(head, size, s.alsoAt, s.also));
}

// The magic number of an IRCAM file, for each of its four machine kinds, in
// either byte order.
bool IsIrcamMagic(const unsigned char* h, size_t size) {
  if (size < 4) return false;
  return (h[0] == 0x64 && h[1] == 0xa3 && h[2] >= 1 && h[2] <= 4 && h[3] == 0) ||
         (h[0] == 0 && h[1] >= 1 && h[1] <= 4 && h[2] == 0xa3 && h[3] == 0x64);
}

// The length in bytes of the MPEG audio frame whose 4-byte header starts at
// h, or 0 when those bytes are no valid header; *kind gets the stream's
// version, layer and rate, which every frame of a stream shares.
int MpegFrameLength(const unsigned char* h, int* kind) {
  if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0) return 0;
  const int version = (h[1] >> 3) & 3;    // 0 MPEG 2.5, 1 reserved, 2 MPEG 2, 3 MPEG 1
  const int layer = (h[1] >> 1) & 3;      // 1 Layer III, 2 Layer II, 3 Layer I, 0 reserved
  const int bitrateIndex = h[2] >> 4;     // 0 free format (no length), 15 not allowed
  const int rateIndex = (h[2] >> 2) & 3;  // 3 reserved
  const int padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 || (h[3] & 3) == 2)
    return 0;
  // kbit/s by bitrate index: MPEG 1 Layer I, II, III; MPEG 2 and 2.5 Layer I; Layers II and III.
  static const int KBPS[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  };
  static const int MPEG1_RATES[3] = {44100, 48000, 32000};  // halved for MPEG 2, quartered for MPEG 2.5
  const bool mpeg1 = version == 3;
  const int bitrate = 1000 * KBPS[mpeg1 ? 3 - layer : layer == 3 ? 3 : 4][bitrateIndex];
  const int rate = MPEG1_RATES[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  *kind = ((h[1] & 0x1e) << 8) | rateIndex;
  if (layer == 3) return (12 * bitrate / rate + padding) * 4;  // slots of 4 bytes
  if (layer == 1 && !mpeg1) return 72 * bitrate / rate + padding;
  return 144 * bitrate / rate + padding;
}

// An MPEG audio stream: an ID3v2 tag (its version 2 to 4 and a size of four
// 7-bit bytes), or CHAINED_MPEG_FRAMES frames of one kind, each header where
// the one before ends, or fewer that end with the file. A single header is
// no proof: a headerless recording begins with one now and then (a sample of
// -1 and a small positive one make a Layer I header).
bool IsMpegStream(const unsigned char* head, size_t size) {
  if (size >= 10 && std::memcmp(head, "ID3", 3) == 0 && head[3] >= 2 && head[3] <= 4 && head[4] != 0xff &&
      (head[6] | head[7] | head[8] | head[9]) < 0x80)
    return true;
  size_t at = 0;
  int first = -1;
  for (int n = 0; n < CHAINED_MPEG_FRAMES; ++n) {
    if (n > 0 && at == size && size < CONTAINER_HEAD_BYTES) return true;
    if (at + 4 > size) return false;
    int kind = 0;
    const int length = MpegFrameLength(head + at, &kind);
    if (length == 0 || (first >= 0 && kind != first)) return false;
    first = kind;
    at += static_cast<size_t>(length);
  }
  return true;
}

}  // namespace

const char* ContainerKind(const unsigned char* head, size_t size) {
  for (const ContainerFormat& f : CONTAINERS) {
    for (const Signature& s : f.signatures)
      if (Matches(s, head, size)) return f.name;
    if (f.matches != nullptr && f.matches(head, size)) return f.name;
  }
  return nullptr;
}

FileContent ContentOfHead(const unsigned char* head, size_t headBytes, long long fileBytes) {
  FileContent c;
  if (headBytes >= static_cast<size_t>(PARAMETER_HEADER_BYTES) && ParameterHeaderFits(head, fileBytes)) {
    c.content = Content::ParameterFile;
  } else if (const char* kind = ContainerKind(head, headBytes)) {
    c.content = Content::Container;
    c.container = kind;
  }
  return c;
}

FileContent ContentOfFile(const char* path) {
  FILE* stream = OpenSystemFile(path, "rb");
  if (stream == nullptr) return {};
  const long long length = _filelength(_fileno(stream));
  std::vector<unsigned char> head(static_cast<size_t>(std::clamp<long long>(length, 0, CONTAINER_HEAD_BYTES)));
  const size_t got = std::fread(head.data(), 1, head.size(), stream);
  std::fclose(stream);
  return ContentOfHead(head.data(), got, length);
}

const std::vector<std::string>& RecordingExtensions() {
  static const std::vector<std::string> extensions = [] {
    std::vector<std::string> list = {HEADERLESS_EXTENSION};
    for (const ContainerFormat& f : CONTAINERS) {
      for (std::string_view rest = f.extensions; !rest.empty();) {
        const size_t blank = std::min(rest.find(' '), rest.size());
        const std::string one(rest.substr(0, blank));
        if (std::find(list.begin(), list.end(), one) == list.end()) list.push_back(one);
        rest.remove_prefix(std::min(blank + 1, rest.size()));
      }
    }
    return list;
  }();
  return extensions;
}

bool IsRecordingName(const std::string& fileName) {
  std::string ext = fs::path(fileName).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::string>& known = RecordingExtensions();
  return std::find(known.begin(), known.end(), ext) != known.end();
}

std::string RecordingExtensionsText() {
  std::string text;
  for (const std::string& known : RecordingExtensions()) text += (text.empty() ? "" : ", ") + known;
  return text;
}

std::vector<std::string> ListRecordings(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  if (!fs::is_directory(dir, error)) return names;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    std::error_code kind;
    if (entry.is_regular_file(kind) && IsRecordingName(entry.path().filename().string()))
      names.push_back(entry.path().filename().string());
  }
  // Byte order, the same on every system.
  std::sort(names.begin(), names.end());
  return names;
}
