// The recording and test-list readers of every program (what a file holds by
// its first bytes is in containers.cpp).
#include "drivers/recordings.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"
#include "drivers/output_files.h"
#include "drivers/parameter_files.h"
#include "drivers/resample.h"
#include "platform/platform.h"

#if HMM_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace fs = std::filesystem;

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

// "a" or "an", as a container's name is spoken: "an AIFF file", "a RIFF/WAVE file".
std::string Article(std::string_view name) {
  const bool vowel = !name.empty() && std::string_view("AEIOU").find(name[0]) != std::string_view::npos;
  return vowel || name.starts_with("MPEG") || name.starts_with("RF64") ? "an" : "a";
}

// ---- Where the samples go, and the file they come from ----

// The caller's buffer: a fixed one of MAX_SAMPLES, or a vector that grows as
// samples arrive (never by what a header declares).
class SampleSink {
 public:
  explicit SampleSink(int16_t* fixed) : fixed_(fixed) {}
  explicit SampleSink(std::vector<int16_t>* grown) : grown_(grown) { grown_->clear(); }
  // Room for n samples after those kept, valid until the next call; a fixed
  // buffer has room for MAX_SAMPLES - Kept().
  int16_t* Room(size_t n) {
    if (grown_ == nullptr) return fixed_ + kept_;
    grown_->resize(kept_ + n);
    return grown_->data() + kept_;
  }
  // Keeps n of the samples put in the room.
  void Keep(size_t n) {
    kept_ += n;
    if (grown_ != nullptr) grown_->resize(kept_);
  }
  size_t Kept() const { return kept_; }
  void Clear() {
    kept_ = 0;
    if (grown_ != nullptr) grown_->clear();
  }

 private:
  int16_t* fixed_ = nullptr;
  std::vector<int16_t>* grown_ = nullptr;
  size_t kept_ = 0;
};

// What a read may take: at most limit samples at SAMPLE_RATE (MAX_SAMPLES,
// or LLONG_MAX for any length), or the first limit of a longer recording
// with keepFirst.
struct ReadLimits {
  long long limit = MAX_SAMPLES;
  bool keepFirst = false;
};

constexpr size_t HEADERLESS_BLOCK_SAMPLES = 65536;  // samples read per call into a growing buffer

// Every pair of bytes from the first on is one little-endian sample; an odd
// last byte is ignored. Samples are stored little-endian in the file; on a
// big-endian host they would need swapping here.
RecordingRead ReadHeaderless(FILE* stream, long long length, const ReadLimits& limits, const RecordingOptions& options,
                             SampleSink& sink) {
  if (length < 0) return Unusable("its length cannot be read");
  const long long held = length / 2;
  if (held > limits.limit && !limits.keepFirst) return Unusable(TooLong(held));
  const long long used = std::min(held, limits.limit);
  if (options.afterHeader) options.afterHeader();
  long long bytes = 0;  // read
  while (sink.Kept() < static_cast<size_t>(used)) {
    const size_t wanted = std::min<size_t>(static_cast<size_t>(used) - sink.Kept(), HEADERLESS_BLOCK_SAMPLES);
    const size_t got = std::fread(sink.Room(wanted), 1, wanted * 2, stream);
    bytes += static_cast<long long>(got);
    sink.Keep(got / 2);
    if (got != wanted * 2) return Unusable(Printed("only %lld of its %lld bytes could be read", bytes, length));
  }
  RecordingRead r;
  r.fileSamples = held;
  return r;
}

// What shows that a file was changed while it was read: its size and the
// time of its last change (std::filesystem's, to the system's resolution).
struct FileStamp {
  long long size = -1;
  bool timeKnown = false;
  fs::file_time_type time = {};
};

FileStamp StampOf(FILE* stream, const char* path) {
  FileStamp s;
  s.size = _filelength(_fileno(stream));
  std::error_code error;
  s.time = fs::last_write_time(fs::path(LocalPath(path)), error);
  s.timeKnown = !error;
  return s;
}

// What changed between two stamps, or empty.
std::string ChangeBetween(const FileStamp& before, const FileStamp& after) {
  if (before.size != after.size)
    return Printed("changed while it was read (its size went from %lld to %lld bytes): read it again once it is "
                   "written whole", before.size, after.size);
  if (before.timeKnown && after.timeKnown && before.time != after.time)
    return "changed while it was read (it was written to): read it again once it is written whole";
  return "";
}

#if HMM_HAVE_SNDFILE

// ---- What a container's header declares ----

// libsndfile takes the samples a file holds when its header declares more
// (a file cut short), and some declarations it does not read at all (a
// SPHERE sample_count, an AIFF COMM frame count): the declared lengths are
// read here, for the containers whose header gives them, so that every
// container is held to its header alike. So are the header fields that
// libsndfile reads past without a word when they cannot be (an AU data
// offset inside the header, an SSND offset past its chunk, a rate that is no
// number).

// "NaN", "inf", "-inf" or the number itself with up to 10 significant digits.
std::string NumberText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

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
uint64_t Big64(const unsigned char* p) { return (static_cast<uint64_t>(Big32(p)) << 32) | Big32(p + 4); }

// An 80-bit IEEE 754 extended number, big-endian (an AIFF rate): sign and
// 15-bit exponent, then a 64-bit mantissa with its integer bit.
double Extended80(const unsigned char* p) {
  const bool negative = (p[0] & 0x80) != 0;
  const int exponent = ((p[0] & 0x7f) << 8) | p[1];
  const uint64_t mantissa = Big64(p + 2);
  double v = 0.0;
  if (exponent == 0x7fff) {
    v = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");  // the integer bit aside: 0 for an infinity
  } else {
    v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  }
  return negative ? -v : v;
}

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

// What a header declares: its sample data in bytes, or in frames (a SPHERE
// header and an AIFF COMM chunk count frames), -1 where it declares none;
// its rate where it is a number libsndfile makes an integer of (AIFF, CAF);
// and why the header cannot describe its file, when it cannot.
struct HeaderFacts {
  long long bytes = -1;
  long long frames = -1;
  bool rateRead = false;
  double rate = 0.0;
  std::string problem;
};

HeaderFacts HeaderFactsOf(FILE* stream, const std::string& kind, long long length) {
  HeaderFacts d;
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
    // COMM: channels (2 bytes), frames (4), bits per sample (2), rate (10).
    unsigned char comm[18];
    if (FindChunk(stream, 12, length, "COMM", true, &contents, &size) && size >= 18 && ReadAt(stream, contents, comm, 18)) {
      if (IsLengthDeclared(Big32(comm + 2))) d.frames = Big32(comm + 2);
      d.rateRead = true;
      d.rate = Extended80(comm + 8);
    }
    // SSND: an offset and a block size (4 bytes each) before its samples,
    // which start that many bytes after the two.
    if (FindChunk(stream, 12, length, "SSND", true, &contents, &size) && ReadAt(stream, contents, h, 4)) {
      const long long offset = Big32(h);
      const long long room = IsLengthDeclared(size) ? static_cast<long long>(size) - 8 : length - contents - 8;
      if (offset > room)
        d.problem = Printed("its SSND chunk puts its samples %lld bytes after its start, past its %lld bytes of samples",
                            offset, room < 0 ? 0 : room);
      else if (IsLengthDeclared(size))
        d.bytes = room - offset;
    }
  } else if (kind == "AU") {
    // Offset of the samples (the 24-byte header at least), then their size
    // (0xFFFFFFFF: not known).
    if (ReadAt(stream, 0, h, 24)) {
      const bool big = h[0] == '.';
      const long long offset = big ? Big32(h + 4) : Little32(h + 4);
      const uint32_t s = big ? Big32(h + 8) : Little32(h + 8);
      if (offset < 24)
        d.problem = Printed("its AU header puts its samples at byte %lld, inside the header's own 24 bytes", offset);
      else if (offset > length)
        d.problem = Printed("its AU header puts its samples at byte %lld, past the end of its %lld bytes", offset, length);
      else if (IsLengthDeclared(s))
        d.bytes = s;
    }
  } else if (kind == "CAF") {
    // The desc chunk comes first: its 8-byte size, then the rate as a big-endian double.
    unsigned char desc[20];
    if (ReadAt(stream, 8, desc, sizeof desc) && std::memcmp(desc, "desc", 4) == 0) {
      d.rateRead = true;
      d.rate = std::bit_cast<double>(Big64(desc + 12));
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

// "sample 5000 (counted from 0) is NaN", "... of channel 2 of 2 is inf".
std::string NonFiniteSample(long long frame, int channel, int channels, double value) {
  std::string where = Printed("sample %lld (counted from 0)", frame);
  if (channels > 1) where += Printed(" of channel %lld of %lld", channel + 1, channels);
  return where + " is " + NumberText(value) + ": only finite samples are read";
}

constexpr sf_count_t READ_BLOCK_FRAMES = 1024;  // frames libsndfile gives per call

// What the reading of one container takes besides the sound.
struct SoundRead {
  const char* kind;
  long long declaredLeast = -1;  // the fewest frames a declaration of its header gives; -1: none declares any
  long long declaredMost = -1;   // the most
  ReadLimits limits;
  const RecordingOptions* options;
};

// Reads the open sound into sink: 16-bit samples as they are; any other
// coding as doubles in -1 .. 1 (libsndfile's scale: a 16-bit sample s is
// s / 32768), every one finite, the channels' mean, times 32768, resampled
// to SAMPLE_RATE when the file has another rate, rounded by RoundToSample.
// The frames read are libsndfile's count, or fewer when the header declares
// fewer (as its format defines its samples); a header that declares more
// than libsndfile finds is cut short.
RecordingRead ReadSound(SNDFILE* sound, const SF_INFO& info, const SoundRead& c, SampleSink& sink) {
  const Coding coding = CodingOf(info.format & SF_FORMAT_SUBMASK);
  const bool fits = info.samplerate == SAMPLE_RATE && info.channels == 1 && coding != Coding::Other;
  if (!fits && !c.options->convert)
    // No resampling, mixing or conversion behind the user's back.
    return Unusable(std::string(c.kind) + ", " + DescribeSamples(info) +
                    Printed(": only %lld Hz, mono, 16-bit recordings are used (", SAMPLE_RATE) + c.options->convertOption +
                    " converts it)");
  if (info.samplerate <= 0 || info.channels <= 0) return Unusable(Article(c.kind) + " " + c.kind + " file without samples");
  const bool resampled = info.samplerate != SAMPLE_RATE;
  const long long limit = c.limits.limit;
  const bool limited = limit < LLONG_MAX;
  // The samples at SAMPLE_RATE that inFrames frames of the file give, as
  // ResampleSamples makes them.
  auto atOurRate = [&](long long inFrames) {
    return resampled ? std::llround(static_cast<double>(inFrames) * SAMPLE_RATE / info.samplerate) : inFrames;
  };
  auto tooLong = [&](long long inFrames) {
    return resampled ? Printed("%lld samples once converted to %lld Hz, ", atOurRate(inFrames), SAMPLE_RATE) +
                           Printed("more than the %lld (10 s) a recording may have", limit)
                     : TooLong(inFrames);
  };
  // A FLAC stream encoded through a pipe, and some Ogg streams, declare no count.
  const bool counted = info.frames >= 0 && info.frames < SF_COUNT_MAX;
  long long fileFrames = counted ? info.frames : -1;  // the frames the recording has; -1: as many as are read
  if (c.declaredLeast >= 0 && (fileFrames < 0 || c.declaredLeast < fileFrames)) fileFrames = c.declaredLeast;
  if (fileFrames >= 0 && limited && !c.limits.keepFirst && atOurRate(fileFrames) > limit) return Unusable(tooLong(fileFrames));
  // libsndfile counts what the file holds.
  if (counted && c.declaredMost > info.frames) return Unusable(CutShort(info.frames, c.declaredMost));

  // The frames of the file that are used: all of them; with a limit, those
  // that give the first `limit` samples, and a tenth of a second more, so
  // that the resampler's filter sees what follows them.
  const long long used =
      !limited    ? LLONG_MAX
      : resampled ? static_cast<long long>(std::ceil(static_cast<double>(limit) * info.samplerate / SAMPLE_RATE)) +
                        info.samplerate / 10
                  : limit;
  // Frames to read: those of the recording, or all there are; with
  // keepFirst no more than are used when the count is known.
  const long long last = fileFrames < 0 ? LLONG_MAX : c.limits.keepFirst ? std::min(fileFrames, used) : fileFrames;
  if (c.options->afterHeader) c.options->afterHeader();
  const bool exact = fits && coding == Coding::Exact16;
  const size_t channels = static_cast<size_t>(info.channels);
  std::vector<double> block(static_cast<size_t>(READ_BLOCK_FRAMES) * channels);
  std::vector<short> spare(static_cast<size_t>(READ_BLOCK_FRAMES));
  std::vector<float> mono;  // resampled: the channels' mean in 16-bit units, the first `used` frames
  long long clipped = 0;
  long long frames = 0;  // frames read; sink holds min(frames, used) of them, but for resampled ones
  while (frames < last) {
    const sf_count_t wanted = static_cast<sf_count_t>(std::min<long long>(READ_BLOCK_FRAMES, last - frames));
    sf_count_t got = 0;
    if (exact) {
      // Straight into the buffer; past the limit only counted.
      if (frames < limit) {
        const sf_count_t room = std::min<sf_count_t>(wanted, limit - frames);
        got = sf_readf_short(sound, sink.Room(static_cast<size_t>(room)), room);
        sink.Keep(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
      } else {
        got = sf_readf_short(sound, spare.data(), wanted);
      }
    } else {
      got = sf_readf_double(sound, block.data(), wanted);
      const long long kept = std::clamp<long long>(used - frames, 0, got);
      int16_t* out = !resampled && kept > 0 ? sink.Room(static_cast<size_t>(kept)) : nullptr;
      for (sf_count_t i = 0; i < got; ++i) {
        double sum = 0.0;
        for (size_t ch = 0; ch < channels; ++ch) {
          const double v = block[static_cast<size_t>(i) * channels + ch];
          if (!std::isfinite(v)) return Unusable(NonFiniteSample(frames + i, static_cast<int>(ch), info.channels, v));
          sum += v;
        }
        if (i >= kept) continue;
        const double value = sum / info.channels * 32768.0;
        if (resampled) mono.push_back(static_cast<float>(value));
        else out[i] = RoundToSample(value, &clipped);
      }
      if (out != nullptr) sink.Keep(static_cast<size_t>(kept));
    }
    if (got <= 0) break;
    frames += got;
  }
  if (fileFrames >= 0 && frames < last) return Unusable(CutShort(frames, fileFrames));
  const bool toEnd = fileFrames < 0 || last == fileFrames;  // every frame of the recording was read
  if (fileFrames < 0 && sf_error(sound) != SF_ERR_NO_ERROR)
    return Unusable(Printed("cannot be read after its first %lld samples", frames) + " (" + sf_strerror(sound) + ")");
  const long long held = toEnd ? frames : fileFrames;  // frames the recording has
  if (limited && !c.limits.keepFirst && atOurRate(held) > limit) return Unusable(tooLong(held));

  RecordingRead r;
  r.fileSamples = atOurRate(held);
  if (!fits) r.conversion = "converted from " + DescribeSamples(info);
  if (resampled) {
    std::vector<float> out;
    std::string problem;
    if (!ResampleSamples(mono, info.samplerate, SAMPLE_RATE, &out, &problem)) return Unusable(problem);
    const size_t kept = limited ? std::min<size_t>(out.size(), static_cast<size_t>(limit)) : out.size();
    int16_t* room = sink.Room(kept);
    for (size_t i = 0; i < kept; ++i) room[i] = RoundToSample(out[i], &clipped);
    sink.Keep(kept);
  }
  r.clipped = clipped;
  return r;
}

struct SoundCloser {
  void operator()(SNDFILE* sound) const { sf_close(sound); }
};

RecordingRead ReadSoundFile(FILE* stream, long long length, const char* kind, const ReadLimits& limits,
                            const RecordingOptions& options, SampleSink& sink) {
  const HeaderFacts facts = HeaderFactsOf(stream, kind, length);
  if (!facts.problem.empty()) return Unusable(facts.problem);
  // libsndfile makes an integer of a rate that is none (an AIFF rate of
  // infinity is 67108864 Hz), or fails to open the file without saying why.
  if (facts.rateRead && !(facts.rate >= 1.0 && facts.rate <= INT_MAX))
    return Unusable(std::string(kind) + ", a sample rate of " + NumberText(facts.rate) +
                    " Hz in its header: no recording has such a rate");
  const bool endless = std::strcmp(kind, "Ogg") == 0 && !OggStreamEnds(stream, length);
  SF_VIRTUAL_IO io = {StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell};
  SF_INFO info = {};
  const std::unique_ptr<SNDFILE, SoundCloser> sound(sf_open_virtual(&io, SFM_READ, &info, stream));
  if (sound == nullptr) return Unusable(std::string("not a readable ") + kind + " file (" + sf_strerror(nullptr) + ")");
  if (endless) return Unusable("cut short: its last page does not end the Ogg stream");
  if (facts.rateRead && std::floor(facts.rate) != info.samplerate)
    return Unusable(std::string(kind) + ", a sample rate of " + NumberText(facts.rate) +
                    Printed(" Hz in its header, which libsndfile reads as %lld Hz", info.samplerate));
  SoundRead c;
  c.kind = kind;
  c.limits = limits;
  c.options = &options;
  const int frameBytes = BytesPerSample(info.format & SF_FORMAT_SUBMASK) * info.channels;
  for (const long long declared : {facts.frames, facts.bytes >= 0 && frameBytes > 0 ? facts.bytes / frameBytes : -1}) {
    if (declared < 0) continue;
    c.declaredLeast = c.declaredLeast < 0 ? declared : std::min(c.declaredLeast, declared);
    c.declaredMost = std::max(c.declaredMost, declared);
  }
  return ReadSound(sound.get(), info, c, sink);
}

#else

RecordingRead ReadSoundFile(FILE*, long long, const char* kind, const ReadLimits&, const RecordingOptions&, SampleSink&) {
  return Unusable(Article(kind) + " " + kind + " file: this build reads headerless recordings only (built without libsndfile)");
}

#endif

// The recording at path into sink.
RecordingRead ReadInto(const char* path, const RecordingOptions& options, const ReadLimits& limits, SampleSink& sink) {
  FILE* opened = OpenSystemFile(path, "rb");
  if (opened == nullptr) {
    RecordingRead r;
    r.errnoValue = errno;
    r.fault = IsSpecialFile(path) ? RecordingFault::NotRegular : RecordingFault::CannotOpen;
    r.problem = UnopenedFileText(LocalPath(path));  // missing, a directory, a pipe or device, no permission
    return r;
  }
  const std::unique_ptr<FILE, decltype(&std::fclose)> stream(opened, &std::fclose);
  RecordingRead r;
  if (!options.containers) {
    r = ReadHeaderless(stream.get(), _filelength(_fileno(stream.get())), limits, options, sink);
  } else {
    const FileStamp before = StampOf(stream.get(), path);
    std::vector<unsigned char> head(static_cast<size_t>(std::clamp<long long>(before.size, 0, CONTAINER_HEAD_BYTES)));
    const size_t got = std::fread(head.data(), 1, head.size(), stream.get());
    std::rewind(stream.get());
    const FileContent content = ContentOfHead(head.data(), got, before.size);
    if (content.content == Content::ParameterFile)
      r = Unusable("a parameter file (" + ParameterHeaderText(head.data()) + "), not a recording: hmm_recognise takes it "
                   "as an entry of its test list, Python's read_parameter_file() reads it");
    else if (content.content == Content::Container)
      r = ReadSoundFile(stream.get(), before.size, content.container, limits, options, sink);
    else
      r = ReadHeaderless(stream.get(), before.size, limits, options, sink);
    // A file written while it is read gives samples of two versions.
    const std::string change = ChangeBetween(before, StampOf(stream.get(), path));
    if (!change.empty()) r = Unusable(change);
  }
  if (r.fault != RecordingFault::None) {
    sink.Clear();
  } else {
    r.samples = static_cast<int>(std::min<size_t>(sink.Kept(), INT_MAX));
  }
  return r;
}

}  // namespace

std::string ContentText(const FileContent& content) {
  switch (content.content) {
    case Content::Container: return Article(content.container) + " " + content.container + " file";
    case Content::ParameterFile: return "a parameter file";
    case Content::Samples: break;
  }
  return "headerless samples";
}

RecordingRead ReadRecording(const char* path, const RecordingOptions& options, int16_t* samples) {
  SampleSink sink(samples);
  return ReadInto(path, options, ReadLimits{MAX_SAMPLES, options.keepFirst}, sink);
}

RecordingRead ReadRecording(const char* path, const RecordingOptions& options, std::vector<int16_t>* samples) {
  SampleSink sink(samples);
  try {
    return ReadInto(path, options, ReadLimits{options.anyLength ? LLONG_MAX : MAX_SAMPLES, options.keepFirst}, sink);
  } catch (const std::bad_alloc&) {
    // Samples arrive before the buffer grows: the file holds more of them than memory does.
    samples->clear();
    samples->shrink_to_fit();
    return Unusable("more samples than this process has memory for");
  }
}
