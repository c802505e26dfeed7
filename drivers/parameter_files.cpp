// The one writer and the one reader of parameter files.
#include "drivers/parameter_files.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/output_files.h"
#include "drivers/recordings.h"
#include "platform/platform.h"

namespace {

void PutBigEndian32(std::vector<unsigned char>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

void PutBigEndian16(std::vector<unsigned char>& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

uint32_t BigEndian32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

struct ParameterHeader {
  uint32_t frames;
  uint32_t period;  // 100 ns units
  int rowBytes;
  int kind;  // 16 bits
};

ParameterHeader HeaderOf(const unsigned char* h) {
  return {BigEndian32(h), BigEndian32(h + 4), (h[8] << 8) | h[9], (h[10] << 8) | h[11]};
}

constexpr int KIND_BASE_MASK = 0x3f;
const char* const BASE_NAMES[] = {"WAVEFORM", "LPC",   "LPREFC",  "LPCEPSTRA", "LPDELCEP", "IREFC", "MFCC",
                                  "FBANK",    "MELSPEC", "USER", "DISCRETE",  "PLP",      "ANON"};
constexpr int BASE_COUNT = sizeof BASE_NAMES / sizeof BASE_NAMES[0];

// 12 bytes and the rows (and a checksum) are the whole file.
bool HeaderFitsSize(const ParameterHeader& h, long long size) {
  if (h.period == 0 || h.rowBytes <= 0 || h.rowBytes % 2 != 0 || (h.kind & KIND_BASE_MASK) >= BASE_COUNT) return false;
  const long long body = static_cast<long long>(h.frames) * h.rowBytes;  // below 2^48
  return size == PARAMETER_HEADER_BYTES + body || ((h.kind & PARM_KIND_CHECKSUM) != 0 && size == PARAMETER_HEADER_BYTES + body + 2);
}

std::string KindText(int kind) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04x", kind);
  return "kind " + ParameterKindName(kind) + " (" + hex + ")";
}

// What is wrong with a header for our rows, or empty. size: the file's bytes.
std::string HeaderProblem(const ParameterHeader& h, long long size, int maxFrames) {
  const std::string kind = KindText(h.kind);
  if ((h.kind & PARM_KIND_COMPRESSED) != 0) return kind + " is compressed (_C): only rows of float32 values are read";
  if ((h.kind & PARM_KIND_CHECKSUM) != 0) return kind + " has a checksum (_K): only files without one are read";
  if ((h.kind & ~PARM_KIND_ZERO_MEAN) != MFC_PARM_KIND)
    return kind + ", not " + ParameterKindName(MFC_PARM_KIND) +
           ": only cepstra with c0, deltas and accelerations (with or without _Z) are read";
  if (h.rowBytes != VEC_SIZE * 4)
    return "rows of " + std::to_string(h.rowBytes) + " bytes, not " + std::to_string(VEC_SIZE * 4) + " (" +
           std::to_string(VEC_SIZE) + " float32 values)";
  if (h.period != MFC_SAMPLE_PERIOD)
    return "a frame period of " + std::to_string(h.period) + " (100 ns units), not " + std::to_string(MFC_SAMPLE_PERIOD) +
           " (10 ms)";
  const long long after = size - PARAMETER_HEADER_BYTES;
  if (after != static_cast<long long>(h.frames) * h.rowBytes)
    return "header says " + std::to_string(h.frames) + " rows of " + std::to_string(h.rowBytes) + " bytes, the file holds " +
           std::to_string(after) + " bytes after it";
  if (h.frames > static_cast<uint32_t>(maxFrames))
    return std::to_string(h.frames) + " frames, more than the " + std::to_string(maxFrames) + " an utterance may have";
  return "";
}

// "NaN", "inf" or "-inf".
const char* NonFiniteText(float v) { return std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf"; }

// The first value of rows (VEC_SIZE a row) that is not finite, named by its
// row and column; or empty. A NaN or an infinity is no feature value: it
// would take every word's score with it.
std::string NonFiniteProblem(const std::vector<float>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (std::isfinite(rows[i])) continue;
    return "row " + std::to_string(i / VEC_SIZE) + ", column " + std::to_string(i % VEC_SIZE) + " (from 0) is " +
           NonFiniteText(rows[i]) + ": only finite values are read";
  }
  return "";
}

}  // namespace

void ParameterFileBytesInto(const float (*rows)[VEC_SIZE], int frames, std::vector<unsigned char>* bytes) {
  const size_t values = static_cast<size_t>(frames > 0 ? frames : 0) * VEC_SIZE;
  bytes->clear();
  PutBigEndian32(*bytes, static_cast<uint32_t>(frames));
  PutBigEndian32(*bytes, MFC_SAMPLE_PERIOD);
  PutBigEndian16(*bytes, VEC_SIZE * 4);
  PutBigEndian16(*bytes, MFC_PARM_KIND);
  bytes->resize(PARAMETER_HEADER_BYTES + values * 4);
  unsigned char* out = bytes->data() + PARAMETER_HEADER_BYTES;
  const float* value = values > 0 ? rows[0] : nullptr;
  for (size_t i = 0; i < values; ++i, out += 4) {
    const uint32_t bits = std::bit_cast<uint32_t>(value[i]);
    out[0] = static_cast<unsigned char>(bits >> 24);
    out[1] = static_cast<unsigned char>(bits >> 16);
    out[2] = static_cast<unsigned char>(bits >> 8);
    out[3] = static_cast<unsigned char>(bits);
  }
}

std::vector<unsigned char> ParameterFileBytes(const float (*rows)[VEC_SIZE], int frames) {
  std::vector<unsigned char> bytes;
  ParameterFileBytesInto(rows, frames, &bytes);
  return bytes;
}

bool WriteParameterFile(const std::string& path, const float (*rows)[VEC_SIZE], int frames) {
  const std::vector<unsigned char> bytes = ParameterFileBytes(rows, frames);
  // Written whole: a temporary file beside it, renamed into place (or, for
  // standard output, written after what the process wrote there before).
  NewFile out;
  if (StartOutputFile(path, &out) != WriteFault::None) {
    errno = out.error;
    return false;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), out.stream);
  if (CloseNewFile(&out) && PlaceNewFile(&out)) return true;
  DiscardNewFile(&out);
  errno = out.error != 0 ? out.error : EIO;
  return false;
}

std::string ParameterKindName(int kind) {
  const int base = kind & KIND_BASE_MASK;
  std::string name = base < BASE_COUNT ? BASE_NAMES[base] : "base " + std::to_string(base);
  // Qualifier bits from 0x40 up: _E _N _D _A _C _Z _K _0 _V _T.
  static const char QUALIFIERS[] = "ENDACZK0VT";
  for (int bit = 0; bit < 10; ++bit) {
    if ((kind & (0x40 << bit)) != 0) name += std::string("_") + QUALIFIERS[bit];
  }
  return name;
}

ParameterRead ReadParameterFile(const char* path, int maxFrames, std::vector<float>* rows) {
  ParameterRead r;
  rows->clear();
  FILE* in = OpenSystemFile(path, "rb");
  if (in == nullptr) {
    r.errnoValue = errno;
    r.fault = IsSpecialFile(path) ? ParameterFault::NotRegular : ParameterFault::CannotOpen;
    r.problem = UnopenedFileText(LocalPath(path));  // missing, a directory, a pipe or device, no permission
    return r;
  }
  const long long size = _filelength(_fileno(in));
  // As many first bytes as tell a container (the whole file when it is shorter).
  std::vector<unsigned char> head(size < 0 ? 0 : static_cast<size_t>(std::min<long long>(size, CONTAINER_HEAD_BYTES)));
  const size_t got = std::fread(head.data(), 1, head.size(), in);
  const FileContent content = ContentOfHead(head.data(), got, size);
  std::string problem;
  if (size < 0) {
    problem = "its length cannot be read";
  } else if (content.content == Content::Container) {
    problem = ContentText(content) + ", not a parameter file: hmm_recognise takes it as a recording, Python's "
              "read_audio() reads it";
  } else if (got < PARAMETER_HEADER_BYTES) {
    problem = std::to_string(got) + " bytes, too short for the " + std::to_string(PARAMETER_HEADER_BYTES) + "-byte header";
  } else {
    const ParameterHeader h = HeaderOf(head.data());
    problem = HeaderProblem(h, size, maxFrames);
    if (problem.empty()) {
      // Only the rows the header declares, which the size has shown are there.
      std::vector<unsigned char> bytes(static_cast<size_t>(h.frames) * h.rowBytes);
      const size_t read = std::fseek(in, PARAMETER_HEADER_BYTES, SEEK_SET) == 0 ? std::fread(bytes.data(), 1, bytes.size(), in) : 0;
      if (read != bytes.size()) {
        problem = "only " + std::to_string(read) + " of the " + std::to_string(bytes.size()) + " bytes of its rows could be read";
      } else {
        rows->resize(static_cast<size_t>(h.frames) * VEC_SIZE);
        for (size_t i = 0; i < rows->size(); ++i) (*rows)[i] = std::bit_cast<float>(BigEndian32(&bytes[4 * i]));
        problem = NonFiniteProblem(*rows);
        r.frames = static_cast<int>(h.frames);
      }
    }
  }
  std::fclose(in);
  if (!problem.empty()) {
    r.fault = ParameterFault::Unusable;
    r.problem = problem;
    r.frames = 0;
    rows->clear();
  }
  return r;
}

bool ParameterHeaderFits(const unsigned char* header, long long fileBytes) {
  return HeaderFitsSize(HeaderOf(header), fileBytes);
}

std::string ParameterHeaderText(const unsigned char* header) {
  const ParameterHeader h = HeaderOf(header);
  return std::to_string(h.frames) + " rows of " + ParameterKindName(h.kind);
}

bool IsParameterFile(const char* path) {
  const FileContent content = ContentOfFile(path);
  if (content.content != Content::Samples) return content.content == Content::ParameterFile;
  const size_t length = std::strlen(path);
  if (length < 4) return false;
  char extension[5];
  for (int i = 0; i < 4; ++i) {
    const char c = path[length - 4 + i];
    extension[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  extension[4] = '\0';
  return std::strcmp(extension, ".mfc") == 0;
}
