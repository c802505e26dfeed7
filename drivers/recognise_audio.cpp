// The recogniser's recordings: RIFF/WAVE and FLAC through libsndfile, known by
// their first bytes; every other file headerless, as the batch test reads it.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/common.h"
#include "drivers/recognise.h"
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

// Every pair of bytes from the first on is one little-endian sample; an odd
// last byte is ignored. Samples are stored little-endian in the file; on a
// big-endian host they would need swapping here.
int LoadHeaderless(FILE* stream, std::string* problem) {
  const long length = _filelength(_fileno(stream));
  if (length < 0) {
    *problem = "its length cannot be read";
    return -1;
  }
  if (length / 2 > MAX_SAMPLES) {
    *problem = Printed("%lld samples, more than the %lld (10 s) a recording may have", length / 2, MAX_SAMPLES);
    return -1;
  }
  const size_t wanted = static_cast<size_t>(length / 2) * 2;
  const size_t got = std::fread(SampleBuffer, 1, wanted, stream);
  if (got != wanted) {
    *problem = Printed("only %lld of its %lld bytes could be read", static_cast<long long>(got), length);
    return -1;
  }
  return static_cast<int>(length / 2);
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

int LoadSoundFile(FILE* stream, const char* kind, std::string* problem) {
  SF_VIRTUAL_IO io = {StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell};
  SF_INFO info = {};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, stream);
  if (sound == nullptr) {
    *problem = std::string("not a readable ") + kind + " file (" + sf_strerror(nullptr) + ")";
    return -1;
  }
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  int samples = -1;
  if (info.samplerate != SAMPLE_RATE || info.channels != 1 || subtype != SF_FORMAT_PCM_16) {
    // No resampling, mixing or conversion behind the user's back.
    *problem = std::string(kind) + Printed(", %lld Hz, %lld channel", info.samplerate, info.channels) +
               (info.channels == 1 ? "" : "s") + ", " + SampleFormatName(subtype) +
               Printed(": only %lld Hz, mono, 16-bit recordings are used", SAMPLE_RATE);
  } else if (info.frames > MAX_SAMPLES) {
    *problem = Printed("%lld samples, more than the %lld (10 s) a recording may have", info.frames, MAX_SAMPLES);
  } else {
    const sf_count_t got = sf_readf_short(sound, SampleBuffer, info.frames);
    if (got == info.frames) {
      samples = static_cast<int>(got);
    } else {
      *problem = Printed("only %lld of its %lld samples could be read", got, info.frames);
    }
  }
  sf_close(sound);
  return samples;
}

#else

int LoadSoundFile(FILE*, const char* kind, std::string* problem) {
  *problem = std::string("a ") + kind + " file: this build reads headerless recordings only (built without libsndfile)";
  return -1;
}

#endif

}  // namespace

int LoadRecordingFile(const char* path, std::string* problem) {
  FILE* stream = OpenSystemFile(path, "rb");
  if (stream == nullptr) {
    *problem = "cannot be opened";
    return -1;
  }
  int samples = -1;
  switch (KindOfFile(stream)) {
    case FileKind::Wave: samples = LoadSoundFile(stream, "RIFF/WAVE", problem); break;
    case FileKind::Flac: samples = LoadSoundFile(stream, "FLAC", problem); break;
    case FileKind::Headerless: samples = LoadHeaderless(stream, problem); break;
  }
  std::fclose(stream);
  return samples;
}
