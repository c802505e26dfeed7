// The recording reader of our own programs: what a file holds known by its
// first bytes and size (never a headerless recording taken for a container),
// the samples every lossless container holds, lossy streams, the conversions
// of --convert, their rounding and clipping, non-finite samples, headers that
// cannot describe their file or declare another count than it holds,
// recordings of any length, and files that change while they are read.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/common.h"
#include "drivers/parameter_files.h"
#include "drivers/recordings.h"
#include "drivers/resample.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kGolden = HMM_GOLDEN_DIR;
const std::string kDemo = HMM_DEMO_DIR;

std::vector<int16_t> SamplesOf(const std::string& raw) {
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

// The golden recording: one second at 16 kHz.
const std::vector<int16_t>& Chirp() {
  static const std::vector<int16_t> chirp = SamplesOf(ReadFile(kGolden + "/wd/wav/chirp.raw"));
  return chirp;
}

// Writes interleaved samples through libsndfile; returns the file's bytes.
template <typename T>
std::string WriteSound(const std::string& path, int format, int rate, int channels, const std::vector<T>& samples) {
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(sound, nullptr) << path << ": " << sf_strerror(nullptr);
  if (sound == nullptr) return "";
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  sf_count_t written = 0;
  if constexpr (std::is_same_v<T, int16_t>) written = sf_writef_short(sound, samples.data(), frames);
  else if constexpr (std::is_same_v<T, int32_t>) written = sf_writef_int(sound, samples.data(), frames);
  else written = sf_writef_double(sound, samples.data(), frames);
  EXPECT_EQ(written, frames);
  sf_close(sound);
  return ReadFile(path);
}

struct Read {
  RecordingRead r;
  std::vector<int16_t> samples;
};

Read ReadWith(const std::string& path, bool convert = false, bool keepFirst = false) {
  RecordingOptions options;
  options.containers = true;
  options.convert = convert;
  options.keepFirst = keepFirst;
  Read read;
  read.samples.assign(MAX_SAMPLES, 0);
  read.r = ReadRecording(path.c_str(), options, read.samples.data());
  read.samples.resize(read.r.fault == RecordingFault::None ? static_cast<size_t>(read.r.samples) : 0);
  return read;
}

// The same through the buffer that grows.
Read ReadGrowing(const std::string& path, bool anyLength, bool convert = false, bool keepFirst = false) {
  RecordingOptions options;
  options.containers = true;
  options.anyLength = anyLength;
  options.convert = convert;
  options.keepFirst = keepFirst;
  Read read;
  read.samples.assign(7, 1);  // what it held before is dropped
  read.r = ReadRecording(path.c_str(), options, &read.samples);
  return read;
}

std::string Head(const std::string& bytes) { return bytes.substr(0, CONTAINER_HEAD_BYTES); }

const char* KindOf(const std::string& bytes) {
  const std::string head = Head(bytes);
  return ContainerKind(reinterpret_cast<const unsigned char*>(head.data()), head.size());
}

// ---- Signatures ----

TEST(RecordingSignatures, NoDemoOrGoldenRecordingIsTakenForAContainer) {
  std::vector<std::string> recordings = {kGolden + "/wd/wav/chirp.raw"};
  for (const auto& entry : fs::directory_iterator(kDemo + "/wav")) recordings.push_back(entry.path().string());
  ASSERT_EQ(recordings.size(), 41u);
  for (const std::string& path : recordings) {
    SCOPED_TRACE(path);
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(KindOf(bytes), nullptr);
    // Read as a container reader reads it: the same samples as headerless.
    const Read read = ReadWith(path);
    ASSERT_EQ(read.r.fault, RecordingFault::None) << read.r.problem;
    EXPECT_EQ(read.samples, SamplesOf(bytes));
  }
  // What asking libsndfile first would do: it takes a sample of -1 and a
  // small one for the header of an MPEG Layer I stream.
  SF_INFO info = {};
  SNDFILE* guessed = sf_open((kDemo + "/wav/michael_1.raw").c_str(), SFM_READ, &info);
  ASSERT_NE(guessed, nullptr) << "libsndfile no longer takes michael_1.raw for MPEG: the rule is still right";
  EXPECT_EQ(info.format, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_I);
  EXPECT_EQ(info.samplerate, 32000);
  sf_close(guessed);
}

// Bytes of an MPEG 1 Layer III frame of 128 kbit/s at 44.1 kHz: 417 bytes.
std::string MpegFrame() {
  std::string frame(417, '\x11');
  frame.replace(0, 4, "\xff\xfb\x90\x00", 4);
  return frame;
}

TEST(RecordingSignatures, AnMpegStreamNeedsAnId3TagOrChainedFrames) {
  const std::string frame = MpegFrame();
  const std::string noise(CONTAINER_HEAD_BYTES, '\x22');
  const std::string michael = ReadFile(kDemo + "/wav/michael_1.raw");
  const struct {
    const char* what;
    std::string bytes;
    bool mpeg;
  } cases[] = {
      {"one frame header, then other bytes", frame + noise, false},
      {"three frames, then other bytes", frame + frame + frame + noise, false},
      {"four frames one after another", frame + frame + frame + frame + noise, true},
      {"a whole file of two frames", frame + frame, true},
      {"two frames and a byte more", frame + frame + "x", false},
      {"an ID3v2.3 tag", std::string("ID3\x03\x00\x00\x00\x00\x02\x01", 10) + noise, true},
      {"ID3 with a size byte of 8 bits", std::string("ID3\x03\x00\x00\x00\x00\x82\x01", 10) + noise, false},
      {"ID3 of version 9", std::string("ID3\x09\x00\x00\x00\x00\x02\x01", 10) + noise, false},
      {"a recording that starts with -1", michael, false},
  };
  for (const auto& c : cases) {
    const char* kind = KindOf(c.bytes);
    EXPECT_EQ(std::string(kind == nullptr ? "headerless" : kind), c.mpeg ? "MPEG audio" : "headerless") << c.what;
  }
}

// ---- Containers ----

struct Container {
  const char* what;
  int format;
  const char* kind;  // as ContainerKind names it
};

// Every lossless container libsndfile writes 16 kHz mono 16-bit samples in.
const Container LOSSLESS[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "RIFF/WAVE"},
    {"wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, "RIFF/WAVE"},
    {"rifx", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, "RIFX/WAVE"},
    {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "RF64"},
    {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, "Wave64"},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "AIFF"},
    {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, "AU"},
    {"au-le", SF_FORMAT_AU | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, "AU"},
    {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "CAF"},
    {"caf-alac", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, "CAF"},
    {"nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16, "NIST SPHERE"},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC"},
    {"voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, "VOC"},
    {"ircam", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, "IRCAM"},
    {"ircam-be", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, "IRCAM"},
    {"paf", SF_FORMAT_PAF | SF_FORMAT_PCM_16, "PAF"},
    {"paf-le", SF_FORMAT_PAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, "PAF"},
    {"svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16, "IFF/16SV"},
    {"avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16, "AVR"},
    {"mat5", SF_FORMAT_MAT5 | SF_FORMAT_PCM_16, "MAT5"},
    {"pvf", SF_FORMAT_PVF | SF_FORMAT_PCM_16, "PVF"},
};

const Container LOSSY[] = {
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg"},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "Ogg"},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "MPEG audio"},
};

TEST(RecordingFormats, EveryLosslessContainerGivesTheSamplesItHolds) {
  TempDir dir;
  for (const Container& c : LOSSLESS) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File(std::string("chirp.") + c.what);
    const std::string bytes = WriteSound(path, c.format, SAMPLE_RATE, 1, Chirp());
    ASSERT_NE(KindOf(bytes), nullptr);
    EXPECT_EQ(std::string(KindOf(bytes)), c.kind);
    const Read read = ReadWith(path);
    ASSERT_EQ(read.r.fault, RecordingFault::None) << read.r.problem;
    EXPECT_EQ(read.samples, Chirp());
    EXPECT_EQ(read.r.fileSamples, 16000);
    EXPECT_EQ(read.r.conversion, "");
    EXPECT_EQ(read.r.clipped, 0);
    // Into the buffer that grows, with and without a limit: the same.
    for (bool anyLength : {false, true}) EXPECT_EQ(ReadGrowing(path, anyLength).samples, Chirp()) << anyLength;
  }
}

// Energy of the difference over the energy of the signal, in dB.
double SignalToError(const std::vector<int16_t>& signal, const std::vector<int16_t>& copy) {
  double power = 0.0, error = 0.0;
  for (size_t i = 0; i < signal.size(); ++i) {
    power += static_cast<double>(signal[i]) * signal[i];
    const double d = static_cast<double>(signal[i]) - (i < copy.size() ? copy[i] : 0);
    error += d * d;
  }
  return 10.0 * std::log10(power / error);
}

TEST(RecordingFormats, LossyStreamsAtTheRateGiveTheirDecodedSamplesWithoutConversion) {
  TempDir dir;
  for (const Container& c : LOSSY) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File(std::string("chirp.") + c.what);
    const std::string bytes = WriteSound(path, c.format, SAMPLE_RATE, 1, Chirp());
    ASSERT_NE(KindOf(bytes), nullptr);
    EXPECT_EQ(std::string(KindOf(bytes)), c.kind);
    const Read read = ReadWith(path);
    ASSERT_EQ(read.r.fault, RecordingFault::None) << read.r.problem;
    EXPECT_EQ(read.samples.size(), Chirp().size()) << "the decoders' delay is taken off";
    EXPECT_EQ(read.r.conversion, "");
    // Measured on the chirp: Vorbis 20.9 dB, Opus 17.8 dB, MP3 17.2 dB
    // (libsndfile 1.2.0); the bound leaves 2 dB for other encoder versions.
    // The chirp a sample late gives 4.1 dB, with 500 samples lost 14.2 dB.
    EXPECT_GT(SignalToError(Chirp(), read.samples), 15.0);
  }
}

TEST(RecordingFormats, ABrokenContainerIsRefusedNeverReadAsSamples) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    const char* message;  // libsndfile's reason follows in brackets
  } cases[] = {
      {"broken.wav", std::string("RIFF\x10\0\0\0WAVEjunk", 16), "not a readable RIFF/WAVE file ("},
      {"broken.aiff", std::string("FORM\0\0\0\x10" "AIFFjunkjunk", 20), "not a readable AIFF file ("},
      {"broken.au", std::string(".snd\0\0\0\0\0\0\0\0", 12), "not a readable AU file ("},
      {"broken.ogg", std::string("OggS\0\x02", 6) + std::string(100, '\0'), "not a readable Ogg file ("},
      {"broken.mp3", std::string("ID3\x03\x00\x00\x00\x00\x00\x00", 10), "not a readable MPEG audio file ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File(c.name), c.bytes);
    const Read read = ReadWith(dir.File(c.name));
    EXPECT_EQ(read.r.fault, RecordingFault::Unusable);
    EXPECT_EQ(read.r.problem.rfind(c.message, 0), 0u) << read.r.problem;
  }
}

// ---- Conversion ----

std::vector<int16_t> Stereo(const std::vector<int16_t>& left, const std::vector<int16_t>& right) {
  std::vector<int16_t> both;
  for (size_t i = 0; i < left.size(); ++i) both.insert(both.end(), {left[i], right[i]});
  return both;
}

std::vector<int16_t> AtRate(const std::vector<int16_t>& samples, int rate) {
  const std::vector<float> in(samples.begin(), samples.end());
  std::vector<float> out;
  std::string problem;
  EXPECT_TRUE(ResampleSamples(in, SAMPLE_RATE, rate, &out, &problem)) << problem;
  std::vector<int16_t> rounded;
  RoundToSamples(out, &rounded);
  return rounded;
}

TEST(RecordingConversion, OtherFormatsAreRefusedWithoutConvertAndConvertedWithIt) {
  TempDir dir;
  const std::vector<int16_t>& chirp = Chirp();
  std::vector<int16_t> silent(chirp.size(), 0), halves(chirp.size());
  // 24-bit samples half a 16-bit step above the chirp's: the rounding takes
  // halves away from zero.
  std::vector<int32_t> aboveByHalf(chirp.size());
  for (size_t i = 0; i < chirp.size(); ++i) {
    halves[i] = RoundToSample(chirp[i] / 2.0);
    aboveByHalf[i] = chirp[i] * 65536 + 32768;
  }
  std::vector<int16_t> roundedHalfUp(chirp.size());
  for (size_t i = 0; i < chirp.size(); ++i) roundedHalfUp[i] = RoundToSample(chirp[i] + 0.5);
  // u-law decoded by libsndfile itself, for comparison.
  const std::string ulawPath = dir.File("ulaw.wav");
  WriteSound(ulawPath, SF_FORMAT_WAV | SF_FORMAT_ULAW, SAMPLE_RATE, 1, chirp);
  std::vector<int16_t> ulaw(chirp.size());
  {
    SF_INFO info = {};
    SNDFILE* sound = sf_open(ulawPath.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(sf_readf_short(sound, ulaw.data(), static_cast<sf_count_t>(ulaw.size())), static_cast<sf_count_t>(ulaw.size()));
    sf_close(sound);
  }
  const std::string only = ": only 16000 Hz, mono, 16-bit recordings are used (--convert converts it)";
  struct Case {
    const char* name;
    std::string described;
    std::vector<int16_t> expected;  // empty: checked apart
  };
  std::vector<Case> cases;
  WriteSound(dir.File("stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, SAMPLE_RATE, 2, Stereo(chirp, chirp));
  cases.push_back({"stereo.wav", "16000 Hz, 2 channels, 16-bit", chirp});
  WriteSound(dir.File("left.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, SAMPLE_RATE, 2, Stereo(chirp, silent));
  cases.push_back({"left.wav", "16000 Hz, 2 channels, 16-bit", halves});
  WriteSound(dir.File("deep.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, SAMPLE_RATE, 1, chirp);
  cases.push_back({"deep.wav", "16000 Hz, 1 channel, 24-bit", chirp});
  WriteSound(dir.File("half.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, SAMPLE_RATE, 1, aboveByHalf);
  cases.push_back({"half.wav", "16000 Hz, 1 channel, 24-bit", roundedHalfUp});
  // Floating-point samples on the scale -1 .. 1, as such files hold them.
  std::vector<double> scaled(chirp.begin(), chirp.end());
  for (double& v : scaled) v /= 32768.0;
  WriteSound(dir.File("float.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, SAMPLE_RATE, 1, scaled);
  cases.push_back({"float.wav", "16000 Hz, 1 channel, 32-bit float", chirp});
  WriteSound(dir.File("double.aiff"), SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, SAMPLE_RATE, 1, scaled);
  cases.push_back({"double.aiff", "16000 Hz, 1 channel, 64-bit float", chirp});
  cases.push_back({"ulaw.wav", "16000 Hz, 1 channel, u-law", ulaw});
  WriteSound(dir.File("phone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, AtRate(chirp, 8000));
  cases.push_back({"phone.wav", "8000 Hz, 1 channel, 16-bit", {}});
  WriteSound(dir.File("cd.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2,
             Stereo(AtRate(chirp, 44100), AtRate(chirp, 44100)));
  cases.push_back({"cd.flac", "44100 Hz, 2 channels, 16-bit", {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kind = fs::path(c.name).extension() == ".wav" ? "RIFF/WAVE" : fs::path(c.name).extension() == ".flac" ? "FLAC" : "AIFF";
    const Read refused = ReadWith(dir.File(c.name));
    EXPECT_EQ(refused.r.fault, RecordingFault::Unusable);
    EXPECT_EQ(refused.r.problem, kind + ", " + c.described + only);
    const Read converted = ReadWith(dir.File(c.name), true);
    ASSERT_EQ(converted.r.fault, RecordingFault::None) << converted.r.problem;
    EXPECT_EQ(converted.r.conversion, "converted from " + c.described);
    EXPECT_EQ(converted.r.fileSamples, 16000);
    if (!c.expected.empty()) {
      EXPECT_EQ(converted.samples, c.expected);
    } else {
      // There and back through the resampler: the chirp's length, and its
      // samples but for what the lower rate cannot hold. Measured: 18.2 dB
      // through 8 kHz, 28.7 dB through 44.1 kHz.
      EXPECT_EQ(converted.samples.size(), chirp.size());
      EXPECT_GT(SignalToError(chirp, converted.samples), std::string(c.name) == "cd.flac" ? 26.0 : 16.0);
    }
  }
  // A 16 kHz mono 16-bit file needs no conversion and names none.
  WriteSound(dir.File("plain.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, SAMPLE_RATE, 1, chirp);
  const Read plain = ReadWith(dir.File("plain.wav"), true);
  EXPECT_EQ(plain.samples, chirp);
  EXPECT_EQ(plain.r.conversion, "");
}

TEST(RecordingConversion, AConvertedRecordingIsMeasuredAtTheRateItIsConvertedTo) {
  TempDir dir;
  // 11 s at 8 kHz: 88000 samples in the file, 176000 once converted.
  std::vector<int16_t> eleven(88000);
  for (size_t i = 0; i < eleven.size(); ++i) eleven[i] = static_cast<int16_t>(1000.0 * std::sin(0.3 * static_cast<double>(i)));
  WriteSound(dir.File("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, eleven);
  const Read refused = ReadWith(dir.File("long.wav"), true);
  EXPECT_EQ(refused.r.problem, "176000 samples once converted to 16000 Hz, more than the 160000 (10 s) a recording may have");
  const Read first = ReadWith(dir.File("long.wav"), true, /*keepFirst=*/true);
  ASSERT_EQ(first.r.fault, RecordingFault::None) << first.r.problem;
  EXPECT_EQ(first.r.samples, MAX_SAMPLES);
  EXPECT_EQ(first.r.fileSamples, 176000);
  // 9 s at 8 kHz fits.
  eleven.resize(72000);
  WriteSound(dir.File("nine.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, eleven);
  EXPECT_EQ(ReadWith(dir.File("nine.wav"), true).r.samples, 144000);
}

// ---- Sample counts ----

// A FLAC stream encoded through a pipe: the encoder cannot go back to write
// the total sample count, and leaves the 36 bits of STREAMINFO that hold it 0.
std::string WithoutSampleCount(std::string flac) {
  // "fLaC", the 4-byte block header, then STREAMINFO: the count is the low
  // 36 bits of its bytes 10 to 17.
  const size_t at = 8 + 13;
  EXPECT_GT(flac.size(), at + 5);
  if (flac.size() <= at + 5) return flac;
  flac[at] = static_cast<char>(flac[at] & 0xf0);
  for (size_t i = at + 1; i < at + 5; ++i) flac[i] = 0;
  return flac;
}

TEST(RecordingLength, AFlacStreamWithoutASampleCountIsCountedAsItIsRead) {
  TempDir dir;
  WriteFile(dir.File("piped.flac"),
            WithoutSampleCount(WriteSound(dir.File("chirp.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SAMPLE_RATE, 1, Chirp())));
  const Read piped = ReadWith(dir.File("piped.flac"));
  ASSERT_EQ(piped.r.fault, RecordingFault::None) << piped.r.problem;
  EXPECT_EQ(piped.samples, Chirp());
  EXPECT_EQ(piped.r.fileSamples, 16000);

  // Its header and no frames: "fLaC", the block header and STREAMINFO's 34 bytes.
  WriteFile(dir.File("empty.flac"), ReadFile(dir.File("piped.flac")).substr(0, 42));
  const Read empty = ReadWith(dir.File("empty.flac"));
  ASSERT_EQ(empty.r.fault, RecordingFault::None) << empty.r.problem;
  EXPECT_EQ(empty.r.samples, 0);

  std::vector<int16_t> longer;
  for (int i = 0; i < 11; ++i) longer.insert(longer.end(), Chirp().begin(), Chirp().end());
  WriteFile(dir.File("long.flac"),
            WithoutSampleCount(WriteSound(dir.File("l.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SAMPLE_RATE, 1, longer)));
  EXPECT_EQ(ReadWith(dir.File("long.flac")).r.problem, "176000 samples, more than the 160000 (10 s) a recording may have");
  const Read first = ReadWith(dir.File("long.flac"), false, /*keepFirst=*/true);
  ASSERT_EQ(first.r.fault, RecordingFault::None);
  EXPECT_EQ(first.samples, std::vector<int16_t>(longer.begin(), longer.begin() + MAX_SAMPLES));
  EXPECT_EQ(first.r.fileSamples, 176000);
}

TEST(RecordingLength, AFileCutShortOfWhatItsHeaderDeclaresIsRefusedWhateverItsContainer) {
  TempDir dir;
  const Container cut[] = {
      {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, nullptr},
      {"wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, nullptr},
      {"rifx", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, nullptr},
      {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, nullptr},
      {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, nullptr},
      {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, nullptr},
      {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, nullptr},
      {"nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16, nullptr},
      {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, nullptr},
      {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, nullptr},
  };
  for (const Container& c : cut) {
    SCOPED_TRACE(c.what);
    const std::string bytes = WriteSound(dir.File(std::string("whole.") + c.what), c.format, SAMPLE_RATE, 1, Chirp());
    // A tenth of the samples' bytes off the end.
    WriteFile(dir.File(std::string("cut.") + c.what), bytes.substr(0, bytes.size() - 3200));
    const Read read = ReadWith(dir.File(std::string("cut.") + c.what));
    EXPECT_EQ(read.r.fault, RecordingFault::Unusable);
    const std::string& p = read.r.problem;
    EXPECT_EQ(p.rfind("cut short: ", 0), 0u) << p;
    const std::string declared = " of the 16000 samples its header declares";
    EXPECT_TRUE(p.size() > declared.size() && p.compare(p.size() - declared.size(), declared.size(), declared) == 0) << p;
    if (c.format == (SF_FORMAT_WAV | SF_FORMAT_PCM_16)) {
      EXPECT_EQ(p, "cut short: 14400 of the 16000 samples its header declares");
    }
  }
  // Ogg declares no count: its last page must end the stream.
  const std::string ogg = WriteSound(dir.File("whole.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, SAMPLE_RATE, 1, Chirp());
  for (size_t keep : {ogg.size() / 2, ogg.size() - 1}) {
    WriteFile(dir.File("cut.ogg"), ogg.substr(0, keep));
    EXPECT_EQ(ReadWith(dir.File("cut.ogg")).r.problem, "cut short: its last page does not end the Ogg stream") << keep;
  }
}

// A canonical RIFF/WAVE header of 16 kHz mono 16-bit samples with the given
// sizes of the RIFF and data chunks.
std::string WaveHeader(uint32_t riffSize, uint32_t dataSize) {
  auto le = [](uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  return "RIFF" + le(riffSize, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) +
         le(16, 2) + "data" + le(dataSize, 4);
}

TEST(RecordingLength, AWaveWrittenToAPipeDeclaresNoLengthAndIsReadWhole) {
  TempDir dir;
  const std::string raw = ReadFile(kGolden + "/wd/wav/chirp.raw");
  for (uint32_t size : {0xffffffffu, 0x7ffff000u}) {
    SCOPED_TRACE(size);
    WriteFile(dir.File("piped.wav"), WaveHeader(size, size) + raw);
    const Read read = ReadWith(dir.File("piped.wav"));
    ASSERT_EQ(read.r.fault, RecordingFault::None) << read.r.problem;
    EXPECT_EQ(read.samples, Chirp());
  }
  // The case: a header that declares 25408 samples over 9978.
  WriteFile(dir.File("short.wav"), WaveHeader(36 + 50816, 50816) + raw.substr(0, 2 * 9978));
  EXPECT_EQ(ReadWith(dir.File("short.wav")).r.problem, "cut short: 9978 of the 25408 samples its header declares");
}

// ---- What a file holds ----

// The 12-byte header of a parameter file.
std::string ParameterHeader(uint32_t frames, uint32_t period = 100000, int rowBytes = 156, int kind = 0x2306) {
  std::string h;
  for (uint32_t v : {frames, period})
    for (int shift = 24; shift >= 0; shift -= 8) h += static_cast<char>(v >> shift);
  for (int v : {rowBytes, kind}) h += {static_cast<char>(v >> 8), static_cast<char>(v)};
  return h;
}

TEST(FileContents, AFileIsKnownByItsFirstBytesAndItsSize) {
  const std::string raw = ReadFile(kGolden + "/wd/wav/chirp.raw");
  const std::string row(156, '\0');
  // A parameter file of 107364 frames begins as a big-endian IRCAM file does:
  // its header accounts for its size, which decides.
  const std::string ircamLike = ParameterHeader(0x0001a364);
  const long long ircamLikeSize = 12 + 0x0001a364LL * 156;
  const struct {
    const char* what;
    std::string head;
    long long size;  // -1: the head's
    Content content;
    const char* container;
  } cases[] = {
      {"a headerless recording", raw, -1, Content::Samples, nullptr},
      {"nothing", "", -1, Content::Samples, nullptr},
      {"a parameter file", ParameterHeader(2) + row + row, -1, Content::ParameterFile, nullptr},
      {"a parameter file with a checksum", ParameterHeader(1, 100000, 156, 0x3306) + row + "ck", -1, Content::ParameterFile,
       nullptr},
      {"a parameter header one row short", ParameterHeader(2) + row, -1, Content::Samples, nullptr},
      {"a RIFF/WAVE file", WaveHeader(36 + 32000, 32000) + raw, -1, Content::Container, "RIFF/WAVE"},
      {"a FLAC file", "fLaC" + raw, -1, Content::Container, "FLAC"},
      {"a parameter file that begins as IRCAM", ircamLike, ircamLikeSize, Content::ParameterFile, nullptr},
      {"the same bytes a byte longer", ircamLike, ircamLikeSize + 1, Content::Container, "IRCAM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto* head = reinterpret_cast<const unsigned char*>(c.head.data());
    const size_t headBytes = std::min(c.head.size(), CONTAINER_HEAD_BYTES);
    const FileContent content = ContentOfHead(head, headBytes, c.size < 0 ? static_cast<long long>(c.head.size()) : c.size);
    EXPECT_EQ(content.content, c.content);
    EXPECT_EQ(std::string(content.container == nullptr ? "none" : content.container),
              std::string(c.container == nullptr ? "none" : c.container));
  }
  // By path, as the recogniser routes an entry.
  TempDir dir;
  WriteFile(dir.File("chirp.wav"), WaveHeader(36 + 32000, 32000) + raw);
  WriteFile(dir.File("chirp.fea"), ParameterHeader(1) + row);
  EXPECT_EQ(ContentText(ContentOfFile(dir.File("chirp.wav").c_str())), "a RIFF/WAVE file");
  EXPECT_EQ(ContentText(ContentOfFile(dir.File("chirp.fea").c_str())), "a parameter file");
  EXPECT_EQ(ContentText(ContentOfFile((kGolden + "/wd/wav/chirp.raw").c_str())), "headerless samples");
  EXPECT_EQ(ContentText(ContentOfFile(dir.File("missing.wav").c_str())), "headerless samples");
  EXPECT_EQ(ContentText({Content::Container, "AIFF"}), "an AIFF file");
}

TEST(FileContents, AParameterFileIsNoRecordingButTheBatchTestReadsItAsSamples) {
  TempDir dir;
  const std::string bytes = ParameterHeader(99) + std::string(99 * 156, '\x01');
  WriteFile(dir.File("chirp.raw"), bytes);
  const Read read = ReadWith(dir.File("chirp.raw"));
  EXPECT_EQ(read.r.fault, RecordingFault::Unusable);
  EXPECT_EQ(read.r.problem, "a parameter file (99 rows of MFCC_D_A_0), not a recording: hmm_recognise takes it as an "
                            "entry of its test list, Python's read_parameter_file() reads it");
  std::vector<int16_t> samples(MAX_SAMPLES);
  const RecordingRead batch = ReadRecording(dir.File("chirp.raw").c_str(), RecordingOptions{}, samples.data());
  ASSERT_EQ(batch.fault, RecordingFault::None);
  samples.resize(static_cast<size_t>(batch.samples));
  EXPECT_EQ(samples, SamplesOf(bytes));
}

// Every container the reader opens is listed by the extension libsndfile
// gives its files, and known by its signature: one table holds both.
TEST(RecordingNames, EveryContainerTheReaderOpensIsListedByItsExtension) {
  std::vector<Container> all(std::begin(LOSSLESS), std::end(LOSSLESS));
  all.insert(all.end(), std::begin(LOSSY), std::end(LOSSY));
  for (const Container& c : all) {
    SF_FORMAT_INFO major = {};
    major.format = c.format & SF_FORMAT_TYPEMASK;
    ASSERT_EQ(sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major), 0) << c.what;
    const std::string extension = std::string(".") + major.extension;
    EXPECT_TRUE(IsRecordingName("chirp" + extension)) << c.what << " " << extension;
    std::string upper = "CHIRP" + extension;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(IsRecordingName(upper)) << upper;
  }
  for (const char* name : {"a.raw", "a.voc", "a.paf", "a.avr", "a.mat", "a.pvf", "a.sf", "a.iff", "a.mp3", "a.opus"})
    EXPECT_TRUE(IsRecordingName(name)) << name;
  for (const char* name : {"a.txt", "a.mfc", "raw", "a.wav.txt", "a."}) EXPECT_FALSE(IsRecordingName(name)) << name;
  EXPECT_EQ(RecordingExtensionsText().rfind(".raw, .wav, ", 0), 0u) << RecordingExtensionsText();
  const std::vector<std::string>& extensions = RecordingExtensions();
  for (size_t i = 0; i < extensions.size(); ++i)
    for (size_t j = i + 1; j < extensions.size(); ++j) EXPECT_NE(extensions[i], extensions[j]) << "listed twice";
}

// ---- What a header declares ----

std::string Big(uint32_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

std::string BigEndianChirp() {
  std::string bytes;
  for (int16_t v : Chirp()) bytes += Big(static_cast<uint16_t>(v), 2);
  return bytes;
}

// An AU file of 16-bit linear samples at 16 kHz, mono; an offset past the
// 24-byte header is filled with zeros.
std::string AuFile(uint32_t offset, uint32_t dataBytes, const std::string& samples) {
  std::string h = ".snd" + Big(offset, 4) + Big(dataBytes, 4) + Big(3, 4) + Big(16000, 4) + Big(1, 4);
  if (offset > 24 && offset < 1000) h += std::string(offset - 24, '\0');
  return h + samples;
}

// An 80-bit extended number as an AIFF COMM chunk holds its rate.
std::string Extended(double v) {
  const std::string sign = std::signbit(v) ? "\x80" : std::string(1, '\0');
  if (std::isnan(v)) return std::string("\x7f\xff\xc0\0\0\0\0\0\0\0", 10);
  if (std::isinf(v)) return std::string(v > 0 ? "\x7f\xff\x80" : "\xff\xff\x80", 3) + std::string(7, '\0');
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(v), &exponent);  // in [0.5, 1)
  const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
  const uint32_t e = static_cast<uint32_t>(exponent - 1 + 16383) | (std::signbit(v) ? 0x8000u : 0u);
  return Big(e, 2) + Big(static_cast<uint32_t>(mantissa >> 32), 4) + Big(static_cast<uint32_t>(mantissa), 4);
}

// An AIFF file of 16-bit samples, mono: a COMM chunk of the given frame
// count and rate, an SSND chunk of the given offset and size (-1: what it holds).
std::string AiffFile(uint32_t frames, const std::string& rate, uint32_t offset, const std::string& samples,
                     long long ssndSize = -1) {
  const std::string comm = "COMM" + Big(18, 4) + Big(1, 2) + Big(frames, 4) + Big(16, 2) + rate;
  const uint32_t size = ssndSize < 0 ? static_cast<uint32_t>(8 + samples.size()) : static_cast<uint32_t>(ssndSize);
  const std::string ssnd = "SSND" + Big(size, 4) + Big(offset, 4) + Big(0, 4) + samples;
  const std::string body = "AIFF" + comm + ssnd;
  return "FORM" + Big(static_cast<uint32_t>(body.size()), 4) + body;
}

// A NIST SPHERE file of little-endian 16-bit samples at 16 kHz, mono.
std::string SphereFile(long long sampleCount, const std::string& samples) {
  std::string h = "NIST_1A\n   1024\nsample_count -i " + std::to_string(sampleCount) +
                  "\nsample_rate -i 16000\nchannel_count -i 1\nsample_n_bytes -i 2\nsample_byte_format -s2 01\n"
                  "sample_coding -s3 pcm\nend_head\n";
  h.resize(1024, ' ');
  return h + samples;
}

// A CAF file of big-endian 16-bit samples, mono, at the given rate: desc
// holds the rate, the format, its flags (0: big-endian integers), bytes a
// packet, frames a packet, channels and bits.
std::string CafFile(double rate, const std::string& samples) {
  const uint64_t bits = std::bit_cast<uint64_t>(rate);
  const std::string desc = "desc" + Big(0, 4) + Big(32, 4) + Big(static_cast<uint32_t>(bits >> 32), 4) +
                           Big(static_cast<uint32_t>(bits), 4) + "lpcm" + Big(0, 4) + Big(2, 4) + Big(1, 4) + Big(1, 4) +
                           Big(16, 4);
  return "caff" + Big(1, 2) + Big(0, 2) + desc + "data" + Big(0, 4) + Big(static_cast<uint32_t>(4 + samples.size()), 4) +
         Big(0, 4) + samples;
}

// A header that declares fewer samples than its file holds gives those it
// declares, as its format defines them (libsndfile reads a SPHERE file and
// an AIFF COMM count past them); one that declares more is cut short.
TEST(RecordingHeaders, EveryContainerIsHeldToTheCountItsHeaderDeclares) {
  const std::string raw = ReadFile(kGolden + "/wd/wav/chirp.raw");
  const std::string big = BigEndianChirp();
  const std::string rate = Extended(16000);
  const struct {
    const char* name;
    std::string bytes;
    long long samples;  // -1: refused with problem
    const char* problem;
  } cases[] = {
      {"fewer.wav", WaveHeader(36 + 508, 508) + raw, 254, ""},
      {"fewer.sph", SphereFile(254, raw), 254, ""},
      {"fewer.au", AuFile(24, 508, big), 254, ""},
      {"fewer-comm.aiff", AiffFile(254, rate, 0, big), 254, ""},
      {"fewer-ssnd.aiff", AiffFile(254, rate, 0, big, 8 + 508), 254, ""},
      {"all.sph", SphereFile(16000, raw), 16000, ""},
      {"all.aiff", AiffFile(16000, rate, 0, big), 16000, ""},
      {"more.sph", SphereFile(20000, raw), -1, "cut short: 16000 of the 20000 samples its header declares"},
      {"more.au", AuFile(24, 40000, big), -1, "cut short: 16000 of the 20000 samples its header declares"},
      {"more-comm.aiff", AiffFile(20000, rate, 0, big), -1, "cut short: 16000 of the 20000 samples its header declares"},
      {"more-comm-than-ssnd.aiff", AiffFile(16000, rate, 0, big, 8 + 508), -1,
       "cut short: 254 of the 16000 samples its header declares"},
      // Writers to a pipe leave the count 0: no declaration.
      {"piped.sph", SphereFile(0, raw), 16000, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File(c.name), c.bytes);
    for (bool growing : {false, true}) {
      const Read read = growing ? ReadGrowing(dir.File(c.name), true) : ReadWith(dir.File(c.name));
      if (c.samples < 0) {
        EXPECT_EQ(read.r.fault, RecordingFault::Unusable);
        EXPECT_EQ(read.r.problem, c.problem);
        EXPECT_TRUE(read.samples.empty());
      } else {
        ASSERT_EQ(read.r.fault, RecordingFault::None) << read.r.problem;
        EXPECT_EQ(read.samples, std::vector<int16_t>(Chirp().begin(), Chirp().begin() + c.samples));
        EXPECT_EQ(read.r.fileSamples, c.samples);
      }
    }
  }
}

TEST(RecordingHeaders, AHeaderThatCannotDescribeItsFileIsRefusedSayingWhy) {
  const std::string big = BigEndianChirp();
  const std::string rate = Extended(16000);
  const struct {
    const char* name;
    std::string bytes;
    std::string problem;  // empty: read, 16000 samples
  } cases[] = {
      {"inside.au", AuFile(8, 32000, big), "its AU header puts its samples at byte 8, inside the header's own 24 bytes"},
      {"zero.au", AuFile(0, 0xffffffffu, big), "its AU header puts its samples at byte 0, inside the header's own 24 bytes"},
      {"past.au", AuFile(40000, 32000, big), "its AU header puts its samples at byte 40000, past the end of its 32024 bytes"},
      {"at-24.au", AuFile(24, 32000, big), ""},
      {"offset.aiff", AiffFile(16000, rate, 0x7fffffffu, big),
       "its SSND chunk puts its samples 2147483647 bytes after its start, past its 32000 bytes of samples"},
      {"inf.aiff", AiffFile(16000, Extended(HUGE_VAL), 0, big),
       "AIFF, a sample rate of inf Hz in its header: no recording has such a rate"},
      {"nan.aiff", AiffFile(16000, Extended(std::nan("")), 0, big),
       "AIFF, a sample rate of NaN Hz in its header: no recording has such a rate"},
      {"negative.aiff", AiffFile(16000, Extended(-16000), 0, big),
       "AIFF, a sample rate of -16000 Hz in its header: no recording has such a rate"},
      {"nan.caf", CafFile(std::nan(""), big), "CAF, a sample rate of NaN Hz in its header: no recording has such a rate"},
      {"huge.caf", CafFile(1e12, big), "CAF, a sample rate of 1e+12 Hz in its header: no recording has such a rate"},
      {"16000.caf", CafFile(16000, big), ""},
      // libsndfile takes the whole part of a rate; so do we.
      {"half.aiff", AiffFile(16000, Extended(16000.5), 0, big), ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File(c.name), c.bytes);
    const Read read = ReadWith(dir.File(c.name), true);
    if (c.problem.empty()) {
      ASSERT_EQ(read.r.fault, RecordingFault::None) << read.r.problem;
      EXPECT_EQ(read.samples, Chirp());
    } else {
      EXPECT_EQ(read.r.fault, RecordingFault::Unusable);
      EXPECT_EQ(read.r.problem, c.problem);
    }
  }
}

// ---- Samples ----

TEST(RecordingSamples, ANonFiniteSampleIsRefusedNamingTheFirst) {
  std::vector<double> scaled(Chirp().begin(), Chirp().end());
  for (double& v : scaled) v /= 32768.0;
  auto with = [&](std::vector<double> values, size_t at, double bad) {
    values[at] = bad;
    return values;
  };
  std::vector<double> stereo;
  for (double v : scaled) stereo.insert(stereo.end(), {v, v});
  stereo[2 * 7 + 1] = HUGE_VAL;
  stereo[2 * 9] = std::nan("");
  TempDir dir;
  WriteSound(dir.File("nan.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, SAMPLE_RATE, 1, with(scaled, 5000, std::nan("")));
  WriteSound(dir.File("inf.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, SAMPLE_RATE, 1, with(scaled, 0, HUGE_VAL));
  WriteSound(dir.File("minus.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, SAMPLE_RATE, 1, with(scaled, 15999, -HUGE_VAL));
  WriteSound(dir.File("stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, SAMPLE_RATE, 2, stereo);
  WriteSound(dir.File("nan.aiff"), SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, SAMPLE_RATE, 1, with(scaled, 3, std::nan("")));
  WriteSound(dir.File("phone.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1, with(scaled, 8000, HUGE_VAL));
  const struct {
    const char* name;
    const char* problem;
  } cases[] = {
      {"nan.wav", "sample 5000 (counted from 0) is NaN: only finite samples are read"},
      {"inf.wav", "sample 0 (counted from 0) is inf: only finite samples are read"},
      {"minus.wav", "sample 15999 (counted from 0) is -inf: only finite samples are read"},
      {"stereo.wav", "sample 7 (counted from 0) of channel 2 of 2 is inf: only finite samples are read"},
      {"nan.aiff", "sample 3 (counted from 0) is NaN: only finite samples are read"},
      {"phone.wav", "sample 8000 (counted from 0) is inf: only finite samples are read"},  // counted in the file
  };
  for (const auto& c : cases) {
    for (bool growing : {false, true}) {
      const Read read = growing ? ReadGrowing(dir.File(c.name), true, true) : ReadWith(dir.File(c.name), true);
      EXPECT_EQ(read.r.fault, RecordingFault::Unusable) << c.name;
      EXPECT_EQ(read.r.problem, c.problem) << c.name;
    }
  }
}

TEST(RecordingSamples, SamplesClippedTo16BitsAreCounted) {
  TempDir dir;
  // Floating-point samples eight times the chirp.
  std::vector<double> loud(Chirp().begin(), Chirp().end());
  std::vector<int16_t> clippedLoud(loud.size());
  long long overLoud = 0;
  for (size_t i = 0; i < loud.size(); ++i) {
    const double v = 8.0 * loud[i];
    if (v > 32767.0 || v < -32768.0) ++overLoud;
    clippedLoud[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    loud[i] = v / 32768.0;
  }
  ASSERT_GT(overLoud, 1000);
  WriteSound(dir.File("loud.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, SAMPLE_RATE, 1, loud);
  // 24-bit full scale: 8388607 is 32767.996 in 16-bit units, clipped by a hair.
  WriteSound(dir.File("full.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, SAMPLE_RATE, 1,
             std::vector<int32_t>{0x7fffff00, -0x7fffffff - 1, 0, 0x7fff7f00});
  // A square wave at full scale, resampled: the filter overshoots. Its
  // clipped samples counted the test's way, from the same resampler.
  std::vector<int16_t> square(44100);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 == 0 ? 32767 : -32768;
  WriteSound(dir.File("square.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, square);
  const std::vector<float> in(square.begin(), square.end());
  std::vector<float> out;
  std::string problem;
  ASSERT_TRUE(ResampleSamples(in, 44100, SAMPLE_RATE, &out, &problem)) << problem;
  std::vector<int16_t> squareAt16k;
  const long long overSquare = RoundToSamples(out, &squareAt16k);
  ASSERT_GT(overSquare, 100);
  const struct {
    const char* name;
    std::vector<int16_t> samples;
    long long clipped;
  } cases[] = {
      {"loud.wav", clippedLoud, overLoud},
      {"full.wav", {32767, -32768, 0, 32767}, 1},
      {"square.wav", squareAt16k, overSquare},
  };
  for (const auto& c : cases) {
    for (bool growing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (growing ? " growing" : ""));
      const Read read = growing ? ReadGrowing(dir.File(c.name), true, true) : ReadWith(dir.File(c.name), true);
      ASSERT_EQ(read.r.fault, RecordingFault::None) << read.r.problem;
      EXPECT_EQ(read.samples, c.samples);
      EXPECT_EQ(read.r.clipped, c.clipped);
    }
  }
}

// ---- Any length ----

TEST(RecordingLength, TheGrowingBufferTakesARecordingOfAnyLength) {
  TempDir dir;
  std::vector<int16_t> eleven;
  for (int i = 0; i < 11; ++i) eleven.insert(eleven.end(), Chirp().begin(), Chirp().end());
  std::string raw(eleven.size() * 2, '\0');
  std::memcpy(raw.data(), eleven.data(), raw.size());
  WriteFile(dir.File("long.raw"), raw);
  WriteSound(dir.File("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, SAMPLE_RATE, 1, eleven);
  WriteFile(dir.File("long.flac"),
            WithoutSampleCount(WriteSound(dir.File("l.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SAMPLE_RATE, 1, eleven)));
  std::vector<double> scaled(eleven.begin(), eleven.end());
  for (double& v : scaled) v /= 32768.0;
  WriteSound(dir.File("long.aiff"), SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, SAMPLE_RATE, 1, scaled);
  for (const char* name : {"long.raw", "long.wav", "long.flac", "long.aiff"}) {
    SCOPED_TRACE(name);
    const bool converted = std::string(name) == "long.aiff";
    const Read any = ReadGrowing(dir.File(name), true, converted);
    ASSERT_EQ(any.r.fault, RecordingFault::None) << any.r.problem;
    EXPECT_EQ(any.samples, eleven);
    EXPECT_EQ(any.r.samples, 176000);
    EXPECT_EQ(any.r.fileSamples, 176000);
    // Without anyLength, the limit and its message as before; keepFirst keeps the first ten seconds.
    EXPECT_EQ(ReadGrowing(dir.File(name), false, converted).r.problem,
              "176000 samples, more than the 160000 (10 s) a recording may have");
    const Read first = ReadGrowing(dir.File(name), false, converted, true);
    ASSERT_EQ(first.r.fault, RecordingFault::None) << first.r.problem;
    EXPECT_EQ(first.samples, std::vector<int16_t>(eleven.begin(), eleven.begin() + MAX_SAMPLES));
    EXPECT_EQ(first.r.fileSamples, 176000);
  }
  // Eleven seconds at 8 kHz: 176000 samples once converted.
  WriteSound(dir.File("phone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, std::vector<int16_t>(88000, 100));
  const Read phone = ReadGrowing(dir.File("phone.wav"), true, true);
  ASSERT_EQ(phone.r.fault, RecordingFault::None) << phone.r.problem;
  EXPECT_EQ(phone.samples.size(), 176000u);
  EXPECT_EQ(phone.r.conversion, "converted from 8000 Hz, 1 channel, 16-bit");
}

// A header that declares an absurd count is cut short, and the buffer has
// grown only by the samples that arrived (a fault clears it and keeps its
// capacity, which shows the most it held).
TEST(RecordingLength, AnAbsurdCountInAHeaderMakesNoBufferOfThatSize) {
  TempDir dir;
  const std::string raw = ReadFile(kGolden + "/wd/wav/chirp.raw");
  // STREAMINFO's 36-bit sample count at its largest.
  std::string flac = WriteSound(dir.File("chirp.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SAMPLE_RATE, 1, Chirp());
  flac[8 + 13] = static_cast<char>(flac[8 + 13] | 0x0f);
  for (size_t i = 8 + 14; i < 8 + 18; ++i) flac[i] = '\xff';
  const struct {
    const char* name;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"absurd.flac", flac, "cut short: 16000 of the 68719476735 samples its header declares"},
      {"absurd.sph", SphereFile(1000000000000LL, raw), "cut short: 16000 of the 1000000000000 samples its header declares"},
      {"absurd.wav", WaveHeader(0x7fffefff, 0x7fffefff) + raw, "cut short: 16000 of the 1073739775 samples its header declares"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File(c.name), c.bytes);
    const Read read = ReadGrowing(dir.File(c.name), true);
    EXPECT_EQ(read.r.problem, c.problem);
    EXPECT_TRUE(read.samples.empty());
    EXPECT_LT(read.samples.capacity(), 65536u);
  }
}

// ---- A file that changes while it is read ----

TEST(RecordingStability, ARecordingChangedWhileItIsReadIsRefused) {
  TempDir dir;
  const std::string raw = ReadFile(kGolden + "/wd/wav/chirp.raw");
  const std::string wave = WaveHeader(36 + 32000, 32000) + raw;
  std::string other = raw;
  std::reverse(other.begin(), other.end());
  const struct {
    const char* name;
    std::string bytes;
    std::function<void(const std::string&)> change;  // of the file at the path, once its header is read
    std::string problem;                             // empty: read whole
  } cases[] = {
      {"same.raw", raw, [](const std::string&) {}, ""},
      {"same.wav", wave, [](const std::string&) {}, ""},
      {"longer.raw", raw, [](const std::string& path) { WriteFile(path, ReadFile(path) + "xx"); },
       "changed while it was read (its size went from 32000 to 32002 bytes): read it again once it is written whole"},
      {"shorter.wav", wave, [](const std::string& path) { WriteFile(path, ReadFile(path).substr(0, 20000)); },
       "changed while it was read (its size went from 32044 to 20000 bytes): read it again once it is written whole"},
      // Written again with as many bytes: its time of change tells (set here,
      // since a file system may keep a time no finer than its clock tick).
      {"rewritten.wav", wave,
       [&](const std::string& path) {
         const auto time = fs::last_write_time(path);
         WriteFile(path, WaveHeader(36 + 32000, 32000) + other);
         fs::last_write_time(path, time + std::chrono::seconds(1));
       },
       "changed while it was read (it was written to): read it again once it is written whole"},
  };
  for (const auto& c : cases) {
    for (bool growing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (growing ? " growing" : ""));
      const std::string path = dir.File(c.name);
      WriteFile(path, c.bytes);
      RecordingOptions options;
      options.containers = true;
      options.anyLength = growing;
      int calls = 0;
      options.afterHeader = [&] {
        ++calls;
        c.change(path);
      };
      std::vector<int16_t> samples(MAX_SAMPLES);
      const RecordingRead r = growing ? ReadRecording(path.c_str(), options, &samples)
                                      : ReadRecording(path.c_str(), options, samples.data());
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(r.problem, c.problem);
      EXPECT_EQ(r.fault, c.problem.empty() ? RecordingFault::None : RecordingFault::Unusable);
    }
  }
}

}  // namespace
