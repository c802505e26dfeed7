// The recording and test-list readers of every program.
#include "drivers/recordings.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/common.h"
#include "drivers/output_files.h"
#include "drivers/resample.h"
#include "platform/platform.h"

#if HMM_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

std::string Printed(const char* format, long long a, long long b = 0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

RecordingRead Unusable(std::string problem) {
  RecordingRead r;
  r.fault = RecordingFault::Unusable;
  r.problem = std::move(problem);
  return r;
}

std::string TooLong(long long samples) {
  return Printed("%lld samples, more than the %lld (10 s) a recording may have", samples, MAX_SAMPLES);
}

// ---- What the first bytes of a file announce ----

// A container's signature: marker bytes at an offset, and perhaps a second
// marker (the form type of a RIFF or IFF file).
struct Signature {
  const char* name;  // as messages name the container
  size_t at;
  const char* marker;
  size_t length;
  size_t alsoAt;
  const char* also;  // null: none
  size_t alsoLength;
};

constexpr Signature SIGNATURES[] = {
    {"RIFF/WAVE", 0, "RIFF", 4, 8, "WAVE", 4},
    {"RIFX/WAVE", 0, "RIFX", 4, 8, "WAVE", 4},
    {"RF64", 0, "RF64", 4, 8, "WAVE", 4},
    // The GUIDs of the riff and wave chunks of a 64-bit wave file.
    {"Wave64", 0, "riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16, 24,
     "wave\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 16},
    {"AIFF", 0, "FORM", 4, 8, "AIFF", 4},
    {"AIFF", 0, "FORM", 4, 8, "AIFC", 4},
    {"IFF/8SVX", 0, "FORM", 4, 8, "8SVX", 4},
    {"IFF/16SV", 0, "FORM", 4, 8, "16SV", 4},
    {"AU", 0, ".snd", 4, 0, nullptr, 0},
    {"AU", 0, "dns.", 4, 0, nullptr, 0},  // little-endian fields
    {"CAF", 0, "caff", 4, 0, nullptr, 0},
    {"NIST SPHERE", 0, "NIST_1A\n", 8, 0, nullptr, 0},
    {"FLAC", 0, "fLaC", 4, 0, nullptr, 0},
    {"Ogg", 0, "OggS", 4, 0, nullptr, 0},
    {"VOC", 0, "Creative Voice File\x1a", 20, 0, nullptr, 0},
    {"PAF", 0, " paf", 4, 0, nullptr, 0},
    {"PAF", 0, "fap ", 4, 0, nullptr, 0},
    {"AVR", 0, "2BIT", 4, 0, nullptr, 0},
    {"MAT5", 0, "MATLAB 5.0 MAT-file", 19, 0, nullptr, 0},
    {"PVF", 0, "PVF1\n", 5, 0, nullptr, 0},
};

bool HasMarker(const unsigned char* head, size_t size, size_t at, const char* marker, size_t length) {
  return at + length <= size && std::memcmp(head + at, marker, length) == 0;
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

// The container the stream's first bytes announce, or null; the stream is
// left at its start.
const char* KindOfFile(FILE* stream) {
  std::vector<unsigned char> head(CONTAINER_HEAD_BYTES);
  const size_t got = std::fread(head.data(), 1, head.size(), stream);
  std::rewind(stream);
  return ContainerKind(head.data(), got);
}

// Every pair of bytes from the first on is one little-endian sample; an odd
// last byte is ignored. Samples are stored little-endian in the file; on a
// big-endian host they would need swapping here.
RecordingRead ReadHeaderless(FILE* stream, const RecordingOptions& options, int16_t* samples) {
  const long length = _filelength(_fileno(stream));
  if (length < 0) return Unusable("its length cannot be read");
  const long long held = length / 2;
  if (held > MAX_SAMPLES && !options.keepFirst) return Unusable(TooLong(held));
  const size_t used = static_cast<size_t>(held < MAX_SAMPLES ? held : MAX_SAMPLES);
  const size_t got = std::fread(samples, 1, used * 2, stream);
  if (got != used * 2)
    return Unusable(Printed("only %lld of its %lld bytes could be read", static_cast<long long>(got), length));
  RecordingRead r;
  r.samples = static_cast<int>(used);
  r.fileSamples = held;
  return r;
}

#if HMM_HAVE_SNDFILE

// ---- The length a container's header declares ----

// libsndfile takes the samples a file holds when its header declares more
// (a file cut short): the declared length is read here, for the containers
// whose header gives one, so that such a file can be refused as cut short.

bool ReadAt(FILE* stream, long long offset, unsigned char* bytes, size_t size) {
  return std::fseek(stream, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(bytes, 1, size, stream) == size;
}

uint32_t Little32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t Big32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
uint64_t Little64(const unsigned char* p) { return Little32(p) | (static_cast<uint64_t>(Little32(p + 4)) << 32); }

// Writers to a pipe cannot go back to fill in a length: they leave 0 or the
// largest value (0xFFFFFFFF, or a little below 2 GB).
bool IsLengthDeclared(uint64_t bytes) { return bytes != 0 && bytes < 0x7ffff000u; }

constexpr int CHUNK_WALK_LIMIT = 10000;  // chunks looked at before the one sought: a header is never that long

// The chunk id of a RIFF-like file (id, 4-byte size, contents padded to an
// even length) from offset at on: where its contents start and its size.
bool FindChunk(FILE* stream, long long at, long long end, const char* id, bool bigEndian, long long* contents,
               uint32_t* size) {
  unsigned char h[8];
  for (int n = 0; n < CHUNK_WALK_LIMIT && at + 8 <= end; ++n) {
    if (!ReadAt(stream, at, h, sizeof h)) return false;
    const uint32_t s = bigEndian ? Big32(h + 4) : Little32(h + 4);
    if (std::memcmp(h, id, 4) == 0) {
      *contents = at + 8;
      *size = s;
      return true;
    }
    at += 8 + static_cast<long long>(s) + (s & 1);
  }
  return false;
}

// The sample data a header declares: bytes, or frames (a SPHERE header
// counts samples); -1 where it declares none.
struct DeclaredLength {
  long long bytes = -1;
  long long frames = -1;
};

DeclaredLength DeclaredLengthOf(FILE* stream, const std::string& kind, long long length) {
  DeclaredLength d;
  long long contents = 0;
  uint32_t size = 0;
  unsigned char h[24];
  if (kind == "RIFF/WAVE" || kind == "RIFX/WAVE") {
    if (FindChunk(stream, 12, length, "data", kind == "RIFX/WAVE", &contents, &size) && IsLengthDeclared(size))
      d.bytes = size;
  } else if (kind == "RF64") {
    // The data chunk's size is in the ds64 chunk: RIFF size, data size, sample count (8 bytes each).
    if (FindChunk(stream, 12, length, "ds64", false, &contents, &size) && size >= 16 && ReadAt(stream, contents, h, 16) &&
        IsLengthDeclared(Little64(h + 8)))
      d.bytes = static_cast<long long>(Little64(h + 8));
  } else if (kind == "Wave64") {
    // Chunks of a GUID and an 8-byte size that counts their 24-byte header,
    // each starting on a multiple of 8.
    static const unsigned char DATA_GUID[16] = {'d', 'a', 't', 'a', 0xf3, 0xac, 0xd3, 0x11,
                                                0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
    long long at = 40;
    for (int n = 0; n < CHUNK_WALK_LIMIT && at + 24 <= length && ReadAt(stream, at, h, 24); ++n) {
      const uint64_t s = Little64(h + 16);
      if (s < 24) break;
      if (std::memcmp(h, DATA_GUID, 16) == 0) {
        if (IsLengthDeclared(s - 24)) d.bytes = static_cast<long long>(s - 24);
        break;
      }
      at += static_cast<long long>((s + 7) & ~static_cast<uint64_t>(7));
    }
  } else if (kind == "AIFF") {
    // The SSND chunk holds an offset and a block size (4 bytes each) before its samples.
    if (FindChunk(stream, 12, length, "SSND", true, &contents, &size) && ReadAt(stream, contents, h, 4) &&
        IsLengthDeclared(size) && size >= 8 + static_cast<uint64_t>(Big32(h)))
      d.bytes = size - 8 - Big32(h);
  } else if (kind == "AU") {
    // Offset of the samples, then their size (0xFFFFFFFF: not known).
    if (ReadAt(stream, 0, h, 12)) {
      const uint32_t s = h[0] == '.' ? Big32(h + 8) : Little32(h + 8);
      if (IsLengthDeclared(s)) d.bytes = s;
    }
  } else if (kind == "NIST SPHERE") {
    // A text header of 1024 bytes with a line "sample_count -i <samples per channel>".
    char text[1025] = {};
    std::fseek(stream, 0, SEEK_SET);
    const size_t got = std::fread(text, 1, 1024, stream);
    text[got] = '\0';
    const char* line = std::strstr(text, "\nsample_count -i ");
    long long count = 0;
    if (line != nullptr && std::sscanf(line, "\nsample_count -i %lld", &count) == 1 && count > 0) d.frames = count;
  }
  std::rewind(stream);
  return d;
}

// An Ogg stream declares no length: its last page carries the end-of-stream
// flag (bit 2 of the byte after "OggS" and the version 0) and ends with the
// file (27 header bytes, a table of segment sizes whose count is header byte
// 26, the segments); a stream cut short has no such page. A page is at most
// 65307 bytes long, so the last one starts within that many bytes of the end.
bool OggStreamEnds(FILE* stream, long long length) {
  constexpr long long LONGEST_PAGE = 65307;
  const long long from = length > LONGEST_PAGE ? length - LONGEST_PAGE : 0;
  std::vector<unsigned char> tail(static_cast<size_t>(length - from));
  const bool read = ReadAt(stream, from, tail.data(), tail.size());
  std::rewind(stream);
  if (!read) return false;
  for (size_t at = tail.size() >= 6 ? tail.size() - 5 : 0; at-- > 0;) {
    // "OggS" inside a page's data is passed over: no page of its own ends with the file.
    if (std::memcmp(&tail[at], "OggS", 4) != 0 || tail[at + 4] != 0 || (tail[at + 5] & 0x04) == 0 ||
        at + 27 > tail.size())
      continue;
    size_t end = at + 27 + tail[at + 26];
    for (size_t i = at + 27; i < at + 27 + tail[at + 26] && i < tail.size(); ++i) end += tail[i];
    if (end == tail.size()) return true;
  }
  return false;
}

// ---- Reading through libsndfile ----

// libsndfile reads through the stream the system's path was opened with.
sf_count_t StreamLength(void* user) { return _filelength(_fileno(static_cast<FILE*>(user))); }
sf_count_t StreamSeek(sf_count_t offset, int whence, void* user) {
  FILE* stream = static_cast<FILE*>(user);
  if (std::fseek(stream, static_cast<long>(offset), whence) != 0) return -1;
  return std::ftell(stream);
}
sf_count_t StreamRead(void* data, sf_count_t count, void* user) {
  return static_cast<sf_count_t>(std::fread(data, 1, static_cast<size_t>(count), static_cast<FILE*>(user)));
}
sf_count_t StreamWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t StreamTell(void* user) { return std::ftell(static_cast<FILE*>(user)); }

std::string SampleFormatName(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8: return "8-bit";
    case SF_FORMAT_PCM_U8: return "8-bit unsigned";
    case SF_FORMAT_PCM_16: return "16-bit";
    case SF_FORMAT_PCM_24: return "24-bit";
    case SF_FORMAT_PCM_32: return "32-bit";
    case SF_FORMAT_FLOAT: return "32-bit float";
    case SF_FORMAT_DOUBLE: return "64-bit float";
    case SF_FORMAT_ULAW: return "u-law";
    case SF_FORMAT_ALAW: return "A-law";
    case SF_FORMAT_IMA_ADPCM: return "IMA ADPCM";
    case SF_FORMAT_MS_ADPCM: return "MS ADPCM";
    case SF_FORMAT_GSM610: return "GSM 6.10";
    case SF_FORMAT_ALAC_16: return "16-bit ALAC";
    case SF_FORMAT_ALAC_20: return "20-bit ALAC";
    case SF_FORMAT_ALAC_24: return "24-bit ALAC";
    case SF_FORMAT_ALAC_32: return "32-bit ALAC";
    case SF_FORMAT_VORBIS: return "Vorbis";
    case SF_FORMAT_OPUS: return "Opus";
    case SF_FORMAT_MPEG_LAYER_I: return "MPEG Layer I";
    case SF_FORMAT_MPEG_LAYER_II: return "MPEG Layer II";
    case SF_FORMAT_MPEG_LAYER_III: return "MPEG Layer III";
    default: return Printed("sample format 0x%04llx", subtype);
  }
}

// How the samples of a sample format become 16-bit samples.
enum class Coding {
  Exact16,  // 16-bit samples, read as they are
  Decoded,  // a lossy stream: it holds no samples, its decoder's values are rounded to 16 bits
  Other,    // other sizes and codings: converted only when asked to
};

Coding CodingOf(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16: return Coding::Exact16;
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return Coding::Decoded;
    default: return Coding::Other;
  }
}

// Bytes of one sample of the fixed-size sample formats; 0 for the others.
int BytesPerSample(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
  }
}

// "8000 Hz, 2 channels, 24-bit"
std::string DescribeSamples(const SF_INFO& info) {
  return Printed("%lld Hz, %lld channel", info.samplerate, info.channels) + (info.channels == 1 ? "" : "s") + ", " +
         SampleFormatName(info.format & SF_FORMAT_SUBMASK);
}

std::string CutShort(long long read, long long declared) {
  return Printed("cut short: %lld of the %lld samples its header declares", read, declared);
}

constexpr sf_count_t READ_BLOCK_FRAMES = 1024;  // frames libsndfile gives per call

// Reads the open sound into samples: 16-bit samples as they are; any other
// coding as doubles in -1 .. 1 (libsndfile's scale: a 16-bit sample s is
// s / 32768), the channels' mean, times 32768, resampled to SAMPLE_RATE when
// the file has another rate, rounded by RoundToSample.
RecordingRead ReadSound(SNDFILE* sound, const SF_INFO& info, const char* kind, long long declaredFrames,
                        const RecordingOptions& options, int16_t* samples) {
  const Coding coding = CodingOf(info.format & SF_FORMAT_SUBMASK);
  const bool fits = info.samplerate == SAMPLE_RATE && info.channels == 1 && coding != Coding::Other;
  if (!fits && !options.convert)
    // No resampling, mixing or conversion behind the user's back.
    return Unusable(std::string(kind) + ", " + DescribeSamples(info) +
                    Printed(": only %lld Hz, mono, 16-bit recordings are used", SAMPLE_RATE));
  if (info.samplerate <= 0 || info.channels <= 0) return Unusable(std::string("a ") + kind + " file without samples");
  const bool resampled = info.samplerate != SAMPLE_RATE;
  // The samples at SAMPLE_RATE that inFrames frames of the file give, as
  // ResampleSamples makes them.
  auto atOurRate = [&](long long inFrames) {
    return resampled ? std::llround(static_cast<double>(inFrames) * SAMPLE_RATE / info.samplerate) : inFrames;
  };
  auto tooLong = [&](long long inFrames) {
    return resampled ? Printed("%lld samples once converted to %lld Hz, ", atOurRate(inFrames), SAMPLE_RATE) +
                           Printed("more than the %lld (10 s) a recording may have", MAX_SAMPLES)
                     : TooLong(inFrames);
  };
  // A FLAC stream encoded through a pipe, and some Ogg streams, declare no count.
  const bool counted = info.frames >= 0 && info.frames < SF_COUNT_MAX;
  if (counted && !options.keepFirst && atOurRate(info.frames) > MAX_SAMPLES) return Unusable(tooLong(info.frames));

  // The frames of the file that are used: all of a recording that fits; of a
  // longer one (keepFirst) those that give the first MAX_SAMPLES samples, and
  // a tenth of a second more, so that the resampler's filter sees what follows them.
  const long long used =
      resampled ? static_cast<long long>(std::ceil(static_cast<double>(MAX_SAMPLES) * info.samplerate / SAMPLE_RATE)) +
                      info.samplerate / 10
                : MAX_SAMPLES;
  // Frames to read: those the header declares, or all there are; with
  // keepFirst no more than are used when the header says how many there are.
  const long long last = !counted ? LLONG_MAX : options.keepFirst ? std::min<long long>(info.frames, used) : info.frames;
  const bool exact = fits && coding == Coding::Exact16;
  std::vector<double> mono;  // the channels' mean in 16-bit units, the first `used` frames
  std::vector<double> block(static_cast<size_t>(READ_BLOCK_FRAMES) * static_cast<size_t>(info.channels));
  std::vector<short> spare(static_cast<size_t>(READ_BLOCK_FRAMES));
  long long frames = 0;  // frames read
  while (frames < last) {
    const sf_count_t wanted = static_cast<sf_count_t>(std::min<long long>(READ_BLOCK_FRAMES, last - frames));
    sf_count_t got = 0;
    if (exact) {
      // Straight into the buffer; past MAX_SAMPLES only counted.
      got = frames < MAX_SAMPLES ? sf_readf_short(sound, samples + frames, std::min<sf_count_t>(wanted, MAX_SAMPLES - frames))
                                 : sf_readf_short(sound, spare.data(), wanted);
    } else {
      got = sf_readf_double(sound, block.data(), wanted);
      for (sf_count_t i = 0; i < got && frames + i < used; ++i) {
        double sum = 0.0;
        for (int c = 0; c < info.channels; ++c) sum += block[static_cast<size_t>(i * info.channels + c)];
        mono.push_back(sum / info.channels * 32768.0);
      }
    }
    if (got <= 0) break;
    frames += got;
  }
  if (counted && frames < last) return Unusable(CutShort(frames, info.frames));
  const bool toEnd = !counted || last == info.frames;  // every frame of the file was read
  if (!counted && sf_error(sound) != SF_ERR_NO_ERROR)
    return Unusable(Printed("cannot be read after its first %lld samples", frames) + " (" + sf_strerror(sound) + ")");
  if (toEnd && declaredFrames > frames) return Unusable(CutShort(frames, declaredFrames));
  const long long held = toEnd ? frames : info.frames;  // frames the file holds
  if (!options.keepFirst && atOurRate(held) > MAX_SAMPLES) return Unusable(tooLong(held));

  RecordingRead r;
  r.fileSamples = atOurRate(held);
  if (!fits) r.conversion = "converted from " + DescribeSamples(info);
  if (exact) {
    r.samples = static_cast<int>(std::min<long long>(frames, MAX_SAMPLES));
    return r;
  }
  std::vector<int16_t> converted;
  if (resampled) {
    const std::vector<float> in(mono.begin(), mono.end());
    std::vector<float> out;
    std::string problem;
    if (!ResampleSamples(in, info.samplerate, SAMPLE_RATE, &out, &problem)) return Unusable(problem);
    RoundToSamples(out, &converted);
  } else {
    converted.resize(mono.size());
    for (size_t i = 0; i < mono.size(); ++i) converted[i] = RoundToSample(mono[i]);
  }
  r.samples = static_cast<int>(std::min<size_t>(converted.size(), MAX_SAMPLES));
  std::copy(converted.begin(), converted.begin() + r.samples, samples);
  return r;
}

RecordingRead ReadSoundFile(FILE* stream, const char* kind, const RecordingOptions& options, int16_t* samples) {
  const long long length = _filelength(_fileno(stream));
  const DeclaredLength declared = DeclaredLengthOf(stream, kind, length);
  const bool endless = std::strcmp(kind, "Ogg") == 0 && !OggStreamEnds(stream, length);
  SF_VIRTUAL_IO io = {StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell};
  SF_INFO info = {};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, stream);
  if (sound == nullptr) return Unusable(std::string("not a readable ") + kind + " file (" + sf_strerror(nullptr) + ")");
  if (endless) {
    sf_close(sound);
    return Unusable("cut short: its last page does not end the Ogg stream");
  }
  const int frameBytes = BytesPerSample(info.format & SF_FORMAT_SUBMASK) * info.channels;
  const long long declaredFrames = declared.frames >= 0                    ? declared.frames
                                   : declared.bytes >= 0 && frameBytes > 0 ? declared.bytes / frameBytes
                                                                           : -1;
  RecordingRead r = ReadSound(sound, info, kind, declaredFrames, options, samples);
  sf_close(sound);
  return r;
}

#else

RecordingRead ReadSoundFile(FILE*, const char* kind, const RecordingOptions&, int16_t*) {
  return Unusable(std::string("a ") + kind + " file: this build reads headerless recordings only (built without libsndfile)");
}

#endif

}  // namespace

const char* ContainerKind(const unsigned char* head, size_t size) {
  for (const Signature& s : SIGNATURES) {
    if (HasMarker(head, size, s.at, s.marker, s.length) &&
        (s.also == nullptr || HasMarker(head, size, s.alsoAt, s.also, s.alsoLength)))
      return s.name;
  }
  if (IsIrcamMagic(head, size)) return "IRCAM";
  if (IsMpegStream(head, size)) return "MPEG audio";
  return nullptr;
}

RecordingRead ReadRecording(const char* path, const RecordingOptions& options, int16_t* samples) {
  FILE* stream = OpenSystemFile(path, "rb");
  if (stream == nullptr) {
    RecordingRead r;
    r.errnoValue = errno;
    r.fault = IsSpecialFile(path) ? RecordingFault::NotRegular : RecordingFault::CannotOpen;
    r.problem = UnopenedFileText(LocalPath(path));  // missing, a directory, a pipe or device, no permission
    return r;
  }
  const char* kind = options.containers ? KindOfFile(stream) : nullptr;
  RecordingRead r = kind != nullptr ? ReadSoundFile(stream, kind, options, samples) : ReadHeaderless(stream, options, samples);
  std::fclose(stream);
  return r;
}

TokenResult ReadTestListEntry(TokenStream* tokens, int index, char* entry, std::string* problem) {
  const TokenResult r = ReadToken(tokens, entry, PATH_SIZE, true);
  char text[200];
  if (r == TokenResult::TooLong) {
    std::snprintf(text, sizeof text, "entry %d (%.40s...) is longer than %d characters", index, entry, PATH_SIZE - 1);
    *problem = text;
  } else if (r == TokenResult::HasNul) {
    std::snprintf(text, sizeof text, "entry %d (%.40s...) holds a NUL byte", index, entry);
    *problem = text;
  }
  return r;
}

namespace fs = std::filesystem;

bool IsRecordingName(const std::string& fileName) {
  std::string ext = fs::path(fileName).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : RECORDING_EXTENSIONS)
    if (ext == known) return true;
  return false;
}

std::string RecordingExtensionsText() {
  std::string text;
  for (const char* known : RECORDING_EXTENSIONS) text += std::string(text.empty() ? "" : ", ") + known;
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

