// The recording reader of our own programs: containers known by their first
// bytes only (never a headerless recording), the samples every lossless one
// holds, lossy streams, the conversions of --convert and their rounding, and
// files without a sample count or cut short of the one they declare.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "common/common.h"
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
  const std::string only = ": only 16000 Hz, mono, 16-bit recordings are used";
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

}  // namespace
