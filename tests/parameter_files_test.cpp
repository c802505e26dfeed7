// Parameter files: the writer's bytes read back to the bit, every kind,
// width, period and size that is not ours, a container and a value that is
// not finite refused with what it is, files that are no regular file never
// read, which files the recogniser takes for parameter files, and the field's
// own track tool reading what hmm_dump writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/common.h"
#include "drivers/parameter_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kGolden = HMM_GOLDEN_DIR;
const std::string kDemo = HMM_DEMO_DIR;

std::string Header(uint32_t frames, uint32_t period = 100000, int rowBytes = 156, int kind = 0x2306) {
  std::string h;
  for (uint32_t v : {frames, period})
    for (int shift = 24; shift >= 0; shift -= 8) h += static_cast<char>(v >> shift);
  for (int v : {rowBytes, kind}) h += {static_cast<char>(v >> 8), static_cast<char>(v)};
  return h;
}

// count big-endian float32 values, each v.
std::string Floats(int count, float v) {
  std::string bytes;
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  for (int i = 0; i < count; ++i)
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(bits >> shift);
  return bytes;
}

ParameterRead ReadFileRows(const std::string& path, std::vector<float>* rows, int maxFrames = MAX_FRAMES) {
  return ReadParameterFile(path.c_str(), maxFrames, rows);
}

TEST(ParameterFiles, WhatIsWrittenIsReadBackToTheBit) {
  // Every finite bit pattern a row may hold: negative zero, the smallest
  // subnormals, the largest values (the reader refuses NaNs and infinities).
  const uint32_t special[] = {0x80000000u, 0x00000001u, 0x807fffffu, 0x7f7fffffu, 0xff7fffffu};
  std::vector<float> rows(3 * VEC_SIZE);
  for (size_t i = 0; i < rows.size(); ++i) {
    uint32_t bits = i < 5 ? special[i] : static_cast<uint32_t>(0x9e3779b9u * (i + 1));
    if ((bits & 0x7f800000u) == 0x7f800000u) bits &= 0xff7fffffu;  // an exponent of all ones made one below
    rows[i] = std::bit_cast<float>(bits);
  }
  TempDir dir;
  for (int frames : {0, 1, 3}) {
    SCOPED_TRACE(frames);
    const std::string path = dir.File("r.mfc");
    ASSERT_TRUE(WriteParameterFile(path, reinterpret_cast<const float(*)[VEC_SIZE]>(rows.data()), frames));
    EXPECT_EQ(ReadFile(path).substr(0, 12), Header(frames));
    std::vector<float> back;
    const ParameterRead r = ReadFileRows(path, &back);
    ASSERT_EQ(r.fault, ParameterFault::None) << r.problem;
    ASSERT_EQ(r.frames, frames);
    ASSERT_EQ(back.size(), static_cast<size_t>(frames) * VEC_SIZE);
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(std::bit_cast<uint32_t>(back[i]), std::bit_cast<uint32_t>(rows[i])) << i;
  }
  // With _Z the same rows are taken.
  WriteFile(dir.File("z.mfc"), Header(1, 100000, 156, 0x2b06) + std::string(156, '\0'));
  std::vector<float> back;
  EXPECT_EQ(ReadFileRows(dir.File("z.mfc"), &back).frames, 1);
}

TEST(ParameterFiles, AnythingButOurKindWidthPeriodAndSizeIsRefusedSayingWhatItIs) {
  const std::string row(156, '\0');
  const std::string notOurs = ": only cepstra with c0, deltas and accelerations (with or without _Z) are read";
  const struct {
    std::string bytes;
    std::string problem;
  } cases[] = {
      {"", "0 bytes, too short for the 12-byte header"},
      {std::string(11, '\0'), "11 bytes, too short for the 12-byte header"},
      {Header(1, 100000, 156, 0x0007) + row, "kind FBANK (0x0007), not MFCC_D_A_0" + notOurs},
      {Header(1, 100000, 156, 0x0006) + row, "kind MFCC (0x0006), not MFCC_D_A_0" + notOurs},
      {Header(1, 100000, 156, 0x0346) + row, "kind MFCC_E_D_A (0x0346), not MFCC_D_A_0" + notOurs},
      {Header(1, 100000, 156, 0x2307) + row, "kind FBANK_D_A_0 (0x2307), not MFCC_D_A_0" + notOurs},
      {Header(1, 100000, 156, 0x2106) + row, "kind MFCC_D_0 (0x2106), not MFCC_D_A_0" + notOurs},
      {Header(1, 100000, 156, 0x0009) + row, "kind USER (0x0009), not MFCC_D_A_0" + notOurs},
      {Header(1, 100000, 156, 0x230b) + row, "kind PLP_D_A_0 (0x230b), not MFCC_D_A_0" + notOurs},
      {Header(1, 100000, 156, 0xa306) + row, "kind MFCC_D_A_0_T (0xa306), not MFCC_D_A_0" + notOurs},
      {Header(5, 100000, 78, 0x2706) + std::string(5 * 78, '\0'),
       "kind MFCC_D_A_C_0 (0x2706) is compressed (_C): only rows of float32 values are read"},
      {Header(1, 100000, 156, 0x3306) + row + "ck",
       "kind MFCC_D_A_K_0 (0x3306) has a checksum (_K): only files without one are read"},
      {Header(2, 100000, 152) + std::string(2 * 152, '\0'), "rows of 152 bytes, not 156 (39 float32 values)"},
      {Header(1, 100000, 160) + std::string(160, '\0'), "rows of 160 bytes, not 156 (39 float32 values)"},
      {Header(1, 200000) + row, "a frame period of 200000 (100 ns units), not 100000 (10 ms)"},
      {Header(1, 625) + row, "a frame period of 625 (100 ns units), not 100000 (10 ms)"},
      {Header(3) + row + row, "header says 3 rows of 156 bytes, the file holds 312 bytes after it"},
      {Header(1) + row + "x", "header says 1 rows of 156 bytes, the file holds 157 bytes after it"},
      {Header(0xffffffffu), "header says 4294967295 rows of 156 bytes, the file holds 0 bytes after it"},
      {Header(1, 0xfffffffbu) + row, "a frame period of 4294967291 (100 ns units), not 100000 (10 ms)"},
      // No feature value is NaN or infinite.
      {Header(1) + std::string(3 * 4, '\0') + Floats(1, std::nan("")) + std::string(35 * 4, '\0'), "row 0, column 3 (from 0) is NaN: only finite values are read"},
      {Header(2) + row + std::string(38 * 4, '\0') + Floats(1, -HUGE_VAL),
       "row 1, column 38 (from 0) is -inf: only finite values are read"},
      {Header(1) + Floats(39, HUGE_VAL), "row 0, column 0 (from 0) is inf: only finite values are read"},
      // A container by any name is no parameter file.
      {"RIFF" + std::string(4, '\0') + "WAVE" + row, "a RIFF/WAVE file, not a parameter file: hmm_recognise takes it as a "
                                                     "recording, Python's read_audio() reads it"},
      {"fLaC" + row, "a FLAC file, not a parameter file: hmm_recognise takes it as a recording, Python's read_audio() reads it"},
      {std::string("ID3\x03\0\0\0\0\0\x01", 10), "an MPEG audio file, not a parameter file: hmm_recognise takes it as a "
                                                    "recording, Python's read_audio() reads it"},
      {Header(MAX_FRAMES + 1) + std::string(static_cast<size_t>(MAX_FRAMES + 1) * 156, '\0'),
       "2001 frames, more than the 2000 an utterance may have"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    WriteFile(dir.File("bad.mfc"), c.bytes);
    std::vector<float> rows(5, 1.0f);
    const ParameterRead r = ReadFileRows(dir.File("bad.mfc"), &rows);
    EXPECT_EQ(r.fault, ParameterFault::Unusable);
    EXPECT_EQ(r.problem, c.problem);
    EXPECT_EQ(r.frames, 0);
    EXPECT_TRUE(rows.empty());
  }
}

TEST(ParameterFiles, WhatIsNoRegularFileIsNeverRead) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.File("pipe.mfc").c_str(), 0600), 0);
  std::vector<float> rows;
  const struct {
    std::string path;
    ParameterFault fault;
  } cases[] = {
      {dir.File("pipe.mfc"), ParameterFault::NotRegular},  // no writer: a read would wait for ever
      {"/dev/zero", ParameterFault::NotRegular},           // a read would never end
      {dir.Path(), ParameterFault::CannotOpen},
      {dir.File("missing.mfc"), ParameterFault::CannotOpen},
  };
  for (const auto& c : cases) {
    const ParameterRead r = ReadFileRows(c.path, &rows);
    EXPECT_EQ(r.fault, c.fault) << c.path;
    EXPECT_NE(r.errnoValue, 0) << c.path;
  }
}

TEST(ParameterFiles, TheRecogniserTakesAFileForOneByItsContentOrItsName) {
  TempDir dir;
  const std::string row(156, '\0');
  const struct {
    const char* name;
    std::string bytes;
    bool taken;
  } cases[] = {
      {"a.mfc", Header(2) + row + row, true},
      {"a.MFC", "not a parameter file at all", true},  // refused by the reader, not read as samples
      {"a.fea", Header(2) + row + row, true},
      {"a.fbank", Header(1, 100000, 96, 0x0007) + std::string(96, '\0'), true},
      {"a.plp", Header(1, 100000, 156, 0x330b) + row + "ck", true},  // checksummed: 2 bytes more
      {"a.raw", Header(2) + row, false},                             // the header does not fit the size
      {"b.raw", Header(1, 0) + row, false},                          // no period
      {"c.raw", Header(1, 100000, 156, 0x003f) + row, false},        // no such base kind
      {"d.raw", Header(1, 100000, 155, 0x2306) + std::string(155, '\0'), false},  // an odd row size
      // A container is a recording, whatever its name.
      {"wave.mfc", "RIFF" + std::string(4, '\0') + "WAVE" + row, false},
      {"flac.MFC", "fLaC" + row, false},
  };
  for (const auto& c : cases) {
    WriteFile(dir.File(c.name), c.bytes);
    EXPECT_EQ(IsParameterFile(dir.File(c.name).c_str()), c.taken) << c.name;
  }
  EXPECT_FALSE(IsParameterFile(dir.File("missing.raw").c_str()));
  // No demo or golden recording.
  std::vector<std::string> recordings = {kGolden + "/wd/wav/chirp.raw"};
  for (const auto& entry : fs::directory_iterator(kDemo + "/wav")) recordings.push_back(entry.path().string());
  for (const std::string& path : recordings) EXPECT_FALSE(IsParameterFile(path.c_str())) << path;
}

// speech-tools' ch_track reads parameter files of the field, knowing them by
// their header: it must see in hmm_dump's file the frames, channels, frame
// shift and values we wrote.
TEST(ParameterFiles, TheFieldsTrackToolReadsWhatHmmDumpWrites) {
  const std::string chTrack = "/usr/bin/ch_track";
  if (!fs::exists(chTrack)) GTEST_SKIP() << "speech-tools' ch_track is not installed (tools/install_deps.sh)";
  TempDir wd, out;
  CopyTree(kGolden + "/wd", wd.Path());
  ASSERT_EQ(RunProgram(HMM_DUMP_EXE, {out.Path()}, wd.Path()).status, 0);
  const std::string mfc = out.File("wav/chirp.raw.mfc");

  const CommandResult info = RunProgram(chTrack, {mfc, "-info"}, out.Path(), "", true);
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("Number of frames: 99\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Number of channels: 39\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Frame shift: 0.01\n"), std::string::npos) << info.output;

  // Its values, printed with 6 significant digits, are the golden rows.
  const CommandResult ascii = RunProgram(chTrack, {mfc, "-otype", "ascii"}, out.Path());
  ASSERT_EQ(ascii.status, 0);
  const auto golden = ReadNumberTable(kGolden + "/chirp_features.txt");
  std::vector<std::vector<double>> printed;
  {
    size_t start = 0;
    while (start < ascii.output.size()) {
      size_t end = ascii.output.find('\n', start);
      if (end == std::string::npos) end = ascii.output.size();
      std::vector<double> values;
      const std::string line = ascii.output.substr(start, end - start);
      const char* p = line.c_str();
      char* next = nullptr;
      for (double v = std::strtod(p, &next); next != p; v = std::strtod(p, &next)) {
        values.push_back(v);
        p = next;
      }
      if (!values.empty()) printed.push_back(values);
      start = end + 1;
    }
  }
  ASSERT_EQ(printed.size(), 99u);
  for (size_t t = 0; t < printed.size(); ++t) {
    ASSERT_EQ(printed[t].size(), 39u) << t;
    for (size_t d = 0; d < 39; ++d)
      EXPECT_NEAR(printed[t][d], golden[t][d + 1], 5e-6 * std::max(1.0, std::fabs(golden[t][d + 1]))) << t << " " << d;
  }
}

}  // namespace
