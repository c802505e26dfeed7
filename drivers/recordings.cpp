// The recording and test-list readers of every program.
#include "drivers/recordings.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/common.h"
#include "drivers/output_files.h"
#include "platform/platform.h"

#if HMM_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

enum class FileKind { Headerless, Wave, Flac };

// "RIFF" <size> "WAVE" opens a RIFF/WAVE file, "fLaC" a FLAC stream.
FileKind KindOfFile(FILE* stream) {
  unsigned char head[12] = {};
  const size_t got = std::fread(head, 1, sizeof head, stream);
  std::rewind(stream);
  if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) return FileKind::Wave;
  if (got >= 4 && std::memcmp(head, "fLaC", 4) == 0) return FileKind::Flac;
  return FileKind::Headerless;
}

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
    default: return Printed("sample format 0x%04llx", subtype);
  }
}

RecordingRead ReadSoundFile(FILE* stream, const char* kind, const RecordingOptions& options, int16_t* samples) {
  SF_VIRTUAL_IO io = {StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell};
  SF_INFO info = {};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, stream);
  if (sound == nullptr) return Unusable(std::string("not a readable ") + kind + " file (" + sf_strerror(nullptr) + ")");
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  RecordingRead r;
  if (info.samplerate != SAMPLE_RATE || info.channels != 1 || subtype != SF_FORMAT_PCM_16) {
    // No resampling, mixing or conversion behind the user's back.
    r = Unusable(std::string(kind) + Printed(", %lld Hz, %lld channel", info.samplerate, info.channels) +
                 (info.channels == 1 ? "" : "s") + ", " + SampleFormatName(subtype) +
                 Printed(": only %lld Hz, mono, 16-bit recordings are used", SAMPLE_RATE));
  } else if (info.frames > MAX_SAMPLES && !options.keepFirst) {
    r = Unusable(TooLong(info.frames));
  } else {
    const sf_count_t wanted = info.frames < MAX_SAMPLES ? info.frames : MAX_SAMPLES;
    const sf_count_t got = sf_readf_short(sound, samples, wanted);
    if (got == wanted) {
      r.samples = static_cast<int>(got);
      r.fileSamples = info.frames;
    } else {
      r = Unusable(Printed("only %lld of its %lld samples could be read", got, info.frames));
    }
  }
  sf_close(sound);
  return r;
}

#else

RecordingRead ReadSoundFile(FILE*, const char* kind, const RecordingOptions&, int16_t*) {
  return Unusable(std::string("a ") + kind + " file: this build reads headerless recordings only (built without libsndfile)");
}

#endif

}  // namespace

RecordingRead ReadRecording(const char* path, const RecordingOptions& options, int16_t* samples) {
  FILE* stream = OpenSystemFile(path, "rb");
  if (stream == nullptr) {
    RecordingRead r;
    r.fault = IsSpecialFile(path) ? RecordingFault::NotRegular : RecordingFault::CannotOpen;
    r.problem = UnopenedFileText(LocalPath(path));  // missing, a directory, a pipe or device, no permission
    return r;
  }
  RecordingRead r;
  switch (options.containers ? KindOfFile(stream) : FileKind::Headerless) {
    case FileKind::Wave: r = ReadSoundFile(stream, "RIFF/WAVE", options, samples); break;
    case FileKind::Flac: r = ReadSoundFile(stream, "FLAC", options, samples); break;
    case FileKind::Headerless: r = ReadHeaderless(stream, options, samples); break;
  }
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
