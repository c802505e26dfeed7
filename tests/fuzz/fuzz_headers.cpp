// Fuzz target: the headers a file is known by, before any sample or frame is
// used. The input is the whole file: the container signatures our programs
// look for (ContainerKind, which follows ID3v2 tags and chained MPEG frame
// headers), and the parameter file reader and its test (the input written as
// a file named as hmm_dump names none, so that only its header decides).
// What holds for every input:
//   - a signature is a kind with a name, or none;
//   - a parameter file read gives exactly the rows its header declares, at
//     most the frames asked for, and is one the test takes for a parameter
//     file; a refusal says why;
//   - the reader never ends the process.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"
#include "drivers/parameter_files.h"
#include "drivers/recordings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpFuzzing();
  const char* kind = ContainerKind(data, size);
  Require(kind == nullptr || std::strlen(kind) > 0);

  static const std::string file = ScratchDir() + "/entry";
  static const std::string path = ScratchDir() + "\\entry";  // as the system builds it
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  PutScratchFile(file, &bytes);
  std::vector<float> rows;
  try {
    const ParameterRead read = ReadParameterFile(path.c_str(), MAX_FRAMES, &rows);
    if (read.fault == ParameterFault::None) {
      Require(read.problem.empty());
      Require(read.frames >= 0 && read.frames <= MAX_FRAMES);
      Require(rows.size() == static_cast<size_t>(read.frames) * VEC_SIZE);
      Require(size == PARAMETER_HEADER_BYTES + rows.size() * sizeof(float));
      Require(IsParameterFile(path.c_str()));
    } else {
      Require(!read.problem.empty());
    }
  } catch (const FatalEnd&) {
    std::abort();
  }
  return 0;
}
