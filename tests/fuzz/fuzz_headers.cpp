// Fuzz target: the headers a file is known by, before any sample or frame is
// used. The input is the whole file: what it holds by its first bytes and size
// (ContentOfHead: a parameter header that fits the size, the container
// signatures our programs look for, which follow ID3v2 tags and chained MPEG
// frame headers, or headerless samples), then the parameter file reader and
// the recording reader of our programs over it (the input written as a file
// named as hmm_dump names none, so that only its content decides).
// What holds for every input:
//   - it holds exactly one thing: a parameter file when its header fits its
//     size, else a container when a signature names one, else samples; the
//     recogniser takes it for a parameter file when, and only when, it is one;
//   - a parameter file read gives exactly the rows its header declares, at
//     most the frames asked for, every one finite; a container is never read
//     as one; a refusal says why;
//   - the recording reader refuses a parameter file, gives the headerless
//     samples of what is neither, bit for bit and into either buffer, and
//     for a container gives as many samples as it says, none clipped but
//     those it counts, or a reason; read with the limit, keeping the first
//     samples, and of any length;
//   - no reader ends the process.
#include <cmath>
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

constexpr long long MAX_SAMPLES_READ_IN_FULL = 2LL * MAX_SAMPLES;  // 20 s: past the limit, and quick

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpFuzzing();
  const size_t headBytes = size < CONTAINER_HEAD_BYTES ? size : CONTAINER_HEAD_BYTES;
  const FileContent content = ContentOfHead(data, headBytes, static_cast<long long>(size));
  const char* kind = ContainerKind(data, headBytes);
  const bool fits = size >= PARAMETER_HEADER_BYTES && ParameterHeaderFits(data, static_cast<long long>(size));
  Require(kind == nullptr || std::strlen(kind) > 0);
  Require((content.content == Content::ParameterFile) == fits);
  Require((content.content == Content::Container) == (!fits && kind != nullptr));
  Require(content.content != Content::Container || std::strcmp(content.container, kind) == 0);
  Require(!ContentText(content).empty());

  static const std::string file = ScratchDir() + "/entry";
  static const std::string path = ScratchDir() + "\\entry";  // as the system builds it
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  PutScratchFile(file, &bytes);
  try {
    Require(IsParameterFile(path.c_str()) == (content.content == Content::ParameterFile));
    Require(ContentOfFile(path.c_str()).content == content.content);

    std::vector<float> rows;
    const ParameterRead read = ReadParameterFile(path.c_str(), MAX_FRAMES, &rows);
    if (read.fault == ParameterFault::None) {
      Require(content.content == Content::ParameterFile);
      Require(read.problem.empty());
      Require(read.frames >= 0 && read.frames <= MAX_FRAMES);
      Require(rows.size() == static_cast<size_t>(read.frames) * VEC_SIZE);
      Require(size == PARAMETER_HEADER_BYTES + rows.size() * sizeof(float));
      for (float v : rows) Require(std::isfinite(v));
    } else {
      Require(!read.problem.empty() && rows.empty());
      if (content.content == Content::Container) Require(read.problem.rfind(ContentText(content) + ", not a", 0) == 0);
    }

    RecordingOptions options;
    options.containers = true;
    options.convert = true;
    std::vector<int16_t> fixed(MAX_SAMPLES);
    std::vector<int16_t> grown;
    long long fileSamples = -1;  // as the read of the first samples counts them
    enum class Pass { Limited, KeepFirst, AnyLength };
    for (Pass pass : {Pass::Limited, Pass::KeepFirst, Pass::AnyLength}) {
      const bool anyLength = pass == Pass::AnyLength;
      // A few kilobytes at a rate of a few hertz convert to minutes of sound,
      // which the sanitisers' allocator resamples far slower than the time
      // an input is given (the release build takes 0.2 s for 577 s); those
      // are read in full only up to a bound.
      if (anyLength && fileSamples > MAX_SAMPLES_READ_IN_FULL) continue;
      options.keepFirst = pass == Pass::KeepFirst;
      options.anyLength = anyLength;
      const RecordingRead r = anyLength ? ReadRecording(path.c_str(), options, &grown)
                                        : ReadRecording(path.c_str(), options, fixed.data());
      if (pass == Pass::KeepFirst && r.fault == RecordingFault::None) {
        Require(r.samples <= MAX_SAMPLES && r.fileSamples >= r.samples);
        fileSamples = r.fileSamples;
      }
      if (content.content == Content::ParameterFile) {
        Require(r.fault == RecordingFault::Unusable);
      } else if (content.content == Content::Samples) {
        // Inputs are shorter than MAX_SAMPLES samples.
        Require(r.fault == RecordingFault::None && r.samples == static_cast<int>(size / 2) && r.clipped == 0);
        if (size >= 2) Require(std::memcmp(anyLength ? grown.data() : fixed.data(), data, size / 2 * 2) == 0);
      }
      if (r.fault == RecordingFault::None) {
        Require(r.problem.empty() && r.samples >= 0 && r.clipped <= r.samples);
        if (anyLength) Require(grown.size() == static_cast<size_t>(r.samples));
      } else {
        Require(!r.problem.empty());
        if (anyLength) Require(grown.empty());
      }
    }
  } catch (const FatalEnd&) {
    std::abort();
  }
  return 0;
}
