// What the fuzz targets share: a process set up once (console to /dev/null,
// fatal ends turned into an exception, the model store and front end), streams
// over the input's bytes, a scratch folder in memory for the files that the
// system opens by path, and the checks that hold for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Thrown by the end-of-process handler: a reported bad input, not a finding.
struct FatalEnd {
  int status;
};

// Once per process: standard output and input replaced by streams that drop
// every message and are at the end of input (every wait for a key returns at
// once, and neither costs a system call), EndProcess throws
// FatalEnd, the model store is allocated and the front end set up.
void SetUpFuzzing();

// A folder for the files the system opens by path, on tmpfs (/dev/shm) where
// there is one, so that writing them costs no disk; removed at exit. Its name
// holds no backslash.
const std::string& ScratchDir();

// A read-only stream over size bytes at data (which must outlive it). Streams
// that a fatal end left open are closed by CloseLeftStreams.
FILE* OpenMemoryStream(const uint8_t* data, size_t size);
void CloseLeftStreams();

// Writes bytes to path (replacing it), or removes path when bytes is null.
void PutScratchFile(const std::string& path, const std::string_view* bytes);

// The input split at every PIECE_SEPARATOR: a list, then the files it names.
inline constexpr std::string_view PIECE_SEPARATOR = "\n%%\n";
std::vector<std::string_view> SplitPieces(const uint8_t* data, size_t size);

// Sets records 0 .. count - 1 of the model store to zero, as the allocation
// left them, so that no input sees what an earlier one wrote.
void ClearModelRecords(int count);

// Scores frames rows of a fixed pattern under the loaded models by the
// reference and by every vector kernel this processor runs; aborts unless
// they agree to the bit.
void CheckScoringPathsAgree(int frames);

// A property every input must keep: the process aborts, a finding, when it
// does not.
inline void Require(bool holds) {
  if (!holds) std::abort();
}
