#include "fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/console.h"
#include "common/kernel_choice.h"
#include "common/common.h"
#include "frontend/frontend.h"
#include "models/models.h"

namespace {

[[noreturn]] void ThrowFatalEnd(int status) { throw FatalEnd{status}; }

// The bytes of one memory stream and whether the code under test closed it.
struct MemoryStream {
  const uint8_t* data;
  size_t size;
  size_t position;
  FILE* stream;
  bool open;
};

constexpr int STREAM_SLOTS = 8;
MemoryStream Streams[STREAM_SLOTS];
// Each stream's buffer is its slot's own, so that no input allocates one.
char StreamBuffers[STREAM_SLOTS][4096];

// The console: output is dropped and input is at its end, without a system call.
ssize_t DropOutput(void*, const char*, size_t size) { return static_cast<ssize_t>(size); }
ssize_t ReadNothing(void*, char*, size_t) { return 0; }

ssize_t ReadMemory(void* cookie, char* buffer, size_t size) {
  MemoryStream& m = *static_cast<MemoryStream*>(cookie);
  size_t n = m.size - m.position < size ? m.size - m.position : size;
  if (n > 0) std::memcpy(buffer, m.data + m.position, n);
  m.position += n;
  return static_cast<ssize_t>(n);
}

int CloseMemory(void* cookie) {
  static_cast<MemoryStream*>(cookie)->open = false;
  return 0;
}

}  // namespace

void SetUpFuzzing() {
  static bool done = false;
  if (done) return;
  done = true;
  FILE* out = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, DropOutput, nullptr, nullptr});
  FILE* in = fopencookie(nullptr, "r", cookie_io_functions_t{ReadNothing, nullptr, nullptr, nullptr});
  if (out == nullptr || in == nullptr) std::abort();
  stdout = out;
  stdin = in;
  SetEndProcessHandler(ThrowFatalEnd);
  AllocModelStore(MODEL_CAPACITY);
  InitFrontEnd();
}

const std::string& ScratchDir() {
  static std::string dir;
  if (dir.empty()) {
    std::error_code error;
    const char* base = std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/hmmfuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
  }
  return dir;
}

FILE* OpenMemoryStream(const uint8_t* data, size_t size) {
  for (int i = 0; i < STREAM_SLOTS; ++i) {
    MemoryStream& m = Streams[i];
    if (m.open) continue;
    m = MemoryStream{data, size, 0, nullptr, true};
    cookie_io_functions_t io = {ReadMemory, nullptr, nullptr, CloseMemory};
    m.stream = fopencookie(&m, "r", io);
    if (m.stream == nullptr || setvbuf(m.stream, StreamBuffers[i], _IOFBF, sizeof StreamBuffers[i]) != 0)
      std::abort();
    return m.stream;
  }
  std::abort();  // more streams open at once than any reader keeps
}

void CloseLeftStreams() {
  for (MemoryStream& m : Streams) {
    if (m.open) std::fclose(m.stream);
  }
}

void PutScratchFile(const std::string& path, const std::string_view* bytes) {
  // Most mutations change one piece of an input: a file that would get the
  // bytes it already holds (or stay missing) is left alone.
  static std::map<std::string, std::string> held;
  auto known = held.find(path);
  if (bytes == nullptr) {
    if (known == held.end()) return;
    held.erase(known);
    unlink(path.c_str());
    return;
  }
  if (known != held.end() && known->second == *bytes) return;
  held[path] = std::string(*bytes);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (!bytes->empty() && std::fwrite(bytes->data(), 1, bytes->size(), out) != bytes->size()) std::abort();
  if (std::fclose(out) != 0) std::abort();
}

std::vector<std::string_view> SplitPieces(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t at = rest.find(PIECE_SEPARATOR);
    pieces.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + PIECE_SEPARATOR.size());
  }
  return pieces;
}

void ClearModelRecords(int count) {
  if (count > MODEL_CAPACITY) count = MODEL_CAPACITY;
  if (count > 0) std::memset(ModelStore, 0, static_cast<size_t>(count) * sizeof(HmmModel));
}

void CheckScoringPathsAgree(int frames) {
  constexpr int MAX_CHECKED = 5;
  if (frames > MAX_CHECKED) frames = MAX_CHECKED;
  for (int t = 0; t < frames; ++t)
    for (int d = 0; d < VEC_SIZE; ++d) FeatureMatrix[t][d] = static_cast<float>((t * 7 + d * 3) % 11) - 5.0f;
  static float perCell[MAX_CHECKED][MODEL_CAPACITY][MAX_STATES];
  ScoreUtteranceByReference(ProgramScoring(), frames);
  for (int t = 0; t < frames; ++t)
    for (int j = 0; j < ModelCount; ++j)
      for (int q = 1; q <= LastEmittingSlot(ModelStore[j]); ++q) perCell[t][j][q] = StateObservationTable[t][j][q];
  // Every vector kernel this processor runs gives the reference's bits.
  const KernelKind chosen = ActiveKernel();
  for (KernelKind kind : ALL_KERNELS) {
    if (kind == KernelKind::Reference || !KernelSupported(kind)) continue;
    UseKernel(kind);
    ScoreUtterance(frames);
    for (int t = 0; t < frames; ++t)
      for (int j = 0; j < ModelCount; ++j)
        for (int q = 1; q <= LastEmittingSlot(ModelStore[j]); ++q)
          if (std::memcmp(&perCell[t][j][q], &StateObservationTable[t][j][q], sizeof(float)) != 0) std::abort();
  }
  UseKernel(chosen);
}
