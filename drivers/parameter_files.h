// Parameter files: feature rows behind the 12-byte header of the field's
// feature files. hmm_dump writes them, the recogniser takes them as entries of
// its test list and the Python module reads and writes them: one writer and
// one reader, so that what is written is what is read.
#pragma once

#include <string>
#include <vector>

#include "common/common.h"

// Header, big-endian: frame count (4 bytes), frame period in 100 ns units (4),
// bytes per row (2), parameter kind (2), the counts read unsigned; then frame
// count rows of big-endian 32-bit floats.
constexpr int PARAMETER_HEADER_BYTES = 12;
constexpr int MFC_SAMPLE_PERIOD = 100000;   // 10 ms: FRAME_SHIFT samples at SAMPLE_RATE
constexpr int MFC_PARM_KIND = 0x2306;       // MFCC (6) with _D (0x100), _A (0x200) and _0 (0x2000): our 39 values
constexpr int PARM_KIND_ZERO_MEAN = 0x0800;  // _Z, mean-normalised statics (ours are): accepted with or without
constexpr int PARM_KIND_COMPRESSED = 0x0400;  // _C: rows of 16-bit integers and two vectors to scale them
constexpr int PARM_KIND_CHECKSUM = 0x1000;    // _K: a 2-byte checksum after the rows

// The bytes of a parameter file of the given rows, of MFC_PARM_KIND.
std::vector<unsigned char> ParameterFileBytes(const float (*rows)[VEC_SIZE], int frames);
// The same into bytes (its memory reused from one file to the next).
void ParameterFileBytesInto(const float (*rows)[VEC_SIZE], int frames, std::vector<unsigned char>* bytes);
// Writes them at path, whole (a temporary file beside it renamed into place;
// a link there is written through to its target, a path to the process's
// standard output or error written as a stream, StartOutputFile); false
// (errno set) when they could not all be written.
bool WriteParameterFile(const std::string& path, const float (*rows)[VEC_SIZE], int frames);

// A kind as the field spells it: the base, then its qualifiers in the order
// of their bits, "MFCC_D_A_0" for MFC_PARM_KIND.
std::string ParameterKindName(int kind);

enum class ParameterFault {
  None,
  CannotOpen,  // missing, a directory, or no permission
  NotRegular,  // a pipe, device or socket: never read
  Unusable,    // a container, of another kind, width or period, its header and size disagree, or a value
               // is not finite
};

struct ParameterRead {
  int frames = 0;  // rows read
  ParameterFault fault = ParameterFault::None;
  std::string problem;  // what is wrong, for a message naming the file
  int errnoValue = 0;   // the system's error when the file could not be opened
};

// Reads the parameter file at path (built the system's way, as for
// OpenSystemFile) into rows (frames x VEC_SIZE floats, the bits of the file):
// its header first, then only the frames it declares. Taken: MFC_PARM_KIND
// with or without _Z, rows of VEC_SIZE floats, a period of MFC_SAMPLE_PERIOD,
// at most maxFrames frames, a size that is the header's and its rows', every
// value finite. Anything else is refused with problem saying what it is and
// what is taken; a file that begins as a container does (ContentOfHead) is
// refused naming the container.
ParameterRead ReadParameterFile(const char* path, int maxFrames, std::vector<float>* rows);

// Whether the header (PARAMETER_HEADER_BYTES bytes) of a file of fileBytes
// accounts for its size exactly (12 bytes and frame count x bytes per row, 2
// more with a checksum) with a known base kind, an even row size and a period
// above 0. The header has no signature: a headerless recording fits that by
// chance about once in 2^32.
bool ParameterHeaderFits(const unsigned char* header, long long fileBytes);
// "99 rows of MFCC_D_A_0": what a header declares, for messages.
std::string ParameterHeaderText(const unsigned char* header);

// Whether the recogniser takes the file at path for a parameter file: its
// content is one (ContentOfFile), or it holds what would be headerless
// samples and its name ends in ".mfc" (any case), the name hmm_dump gives
// one, so that a damaged one is refused and never read as samples. A
// container is a recording whatever its name. True for a missing file named
// ".mfc", so that it is reported as a parameter file.
bool IsParameterFile(const char* path);
