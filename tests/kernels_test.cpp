// The vector scoring kernels against the per-cell reference: every cell bit
// for bit (and the untouched ones untouched), the distances' double sums, the
// error bounds of the kernels' own exponential and logarithm, the thread
// counts, the check mode, and the choice of kernel and threads at start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/kernel_choice.h"
#include "common/tasks.h"
#include "common/workdir.h"
#include "frontend/frontend.h"
#include "models/kernels.h"
#include "models/models.h"
#include "support/kernel_lanes8.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A kernel to test: one of those the processor runs, or the eight-lane body
// built for AVX2, run in the place of the AVX-512 kernel.
struct KernelUnderTest {
  std::string label;
  KernelKind kind;
  const ScoringKernelFunctions* replacement;  // null: the kernel itself
};

std::vector<KernelUnderTest> KernelsUnderTest() {
  std::vector<KernelUnderTest> kernels;
  for (KernelKind kind : {KernelKind::Sse2, KernelKind::Avx2, KernelKind::Avx512}) {
    if (KernelSupported(kind)) kernels.push_back({KernelName(kind), kind, nullptr});
  }
  if (KernelSupported(KernelKind::Avx2) && !KernelSupported(KernelKind::Avx512))
    kernels.push_back({"avx512 body with 8 lanes built for avx2", KernelKind::Avx512, &LANES8_AVX2_SCORING});
  return kernels;
}

// Makes a kernel the one in use (with its replacement, if any) for the
// lifetime of the object; the previous kernel, check mode and thread count
// come back at its end.
class ScopedKernelUnderTest {
 public:
  ScopedKernelUnderTest(const KernelUnderTest& k, int threads)
      : kind_(k.kind),
        previousFunctions_(ReplaceScoringKernel(k.kind, k.replacement != nullptr ? k.replacement : ScoringKernel(k.kind))),
        use_(k.kind),
        threads_(threads) {}
  ~ScopedKernelUnderTest() {
    ReplaceScoringKernel(kind_, previousFunctions_);
    SetKernelCheckMode(false);
  }
  ScopedKernelUnderTest(const ScopedKernelUnderTest&) = delete;
  ScopedKernelUnderTest& operator=(const ScopedKernelUnderTest&) = delete;

 private:
  KernelKind kind_;
  const ScoringKernelFunctions* previousFunctions_;
  ScopedKernel use_;
  ScopedTaskThreads threads_;
};

// A store of our own, made the system's store for the lifetime of the object.
struct TestStore {
  std::unique_ptr<HmmModel[]> records{new HmmModel[MODEL_CAPACITY]()};
  ScopedRestore keepStore{ModelStore};
  ScopedRestore keepCount{ModelCount};
  TestStore() { ModelStore = records.get(); }
};

// What is special about a state of the fixture store.
enum class StateKind {
  Ordinary,
  FrameAtMean,     // frame 0 is its first mean: a distance of 0, raised to the floor
  InfiniteInvVar,  // a variance of 0 in one mixture
  NaNMean,         // a mean component that is not a number
  Far,             // every mixture far from every frame: every term underflows to 0
  Boundary,        // frames 1..3 land on or next to a float rounding boundary
  NegativeWeight,
  NaNWeight,
  ZeroWeights,
  HugeWeight,
  LowGconst,       // an exponent beyond the range of the fast combination
  NaNGconst,
  NegativeInvVar,
  Count
};

constexpr int kMixtureCounts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, -1, 32, 24};
constexpr int kModels = 40;

// Feature scales like the front end's: cepstra of a few units, deltas and
// accelerations a tenth of that.
float FeatureScale(int d) { return d < 13 ? 3.0f : d < 26 ? 0.4f : 0.1f; }

void FillFeatures(int frames, std::mt19937& random) {
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  for (int t = 0; t < frames; ++t)
    for (int d = 0; d < VEC_SIZE; ++d) FeatureMatrix[t][d] = FeatureScale(d) * gauss(random);
  // Frames 1..3: x = (1, 2^-12 + e, 0, ...): with the Boundary state's mean 0
  // and inverse variances (2, 2, 0, ...) the distance is 2 + 2^-23 (+ a
  // little), and the cell -(1 + 2^-24), halfway between two floats.
  const float offsets[] = {0.0f, std::ldexp(1.0f, -40), -std::ldexp(1.0f, -40)};
  for (int t = 1; t <= 3 && t < frames; ++t) {
    for (int d = 0; d < VEC_SIZE; ++d) FeatureMatrix[t][d] = 0.0f;
    FeatureMatrix[t][0] = 1.0f;
    FeatureMatrix[t][1] = std::ldexp(1.0f, -12) + offsets[t - 1];
  }
}

StateKind KindOf(int j, int q) { return static_cast<StateKind>((j * 4 + q) % static_cast<int>(StateKind::Count)); }

// Fills the store: models of 2 to 6 states, each emitting state of one kind
// with one of kMixtureCounts mixtures, Gaussians near frames of typical
// features.
void FillFixtureStore(std::mt19937& random) {
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::uniform_real_distribution<float> share(0.05f, 0.5f);
  ModelCount = kModels;
  for (int j = 0; j < kModels; ++j) {
    HmmModel& m = ModelStore[j];
    std::snprintf(m.name, sizeof m.name, "m%d", j);
    m.numStates = static_cast<int16_t>(j < 4 ? 6 : 2 + j % 5);
    for (int q = 1; q < MAX_STATES; ++q) {
      const StateKind kind = KindOf(j, q);
      int count = kMixtureCounts[(j * 4 + q) % std::size(kMixtureCounts)];
      if (kind == StateKind::Boundary) count = 1;
      m.numMixes[q] = static_cast<int16_t>(count);
      for (int i = 0; i < MAX_MIXES; ++i) {
        double gconst = 0.0;
        for (int d = 0; d < VEC_SIZE; ++d) {
          const float s = FeatureScale(d);
          const float variance = s * s * share(random);
          m.mean[q][i][d] = s * gauss(random);
          m.invVar[q][i][d] = static_cast<float>(1.0 / variance);
          gconst += std::log(2 * M_PI * variance);
        }
        m.gconst[q][i] = static_cast<float>(gconst);
        m.weight[q][i] = count > 0 ? 1.0f / static_cast<float>(count) : 1.0f;
      }
      switch (kind) {
        case StateKind::Ordinary: break;
        case StateKind::FrameAtMean: break;  // set once the frames are known
        case StateKind::InfiniteInvVar: m.invVar[q][0][5] = kInf; break;
        case StateKind::NaNMean: m.mean[q][1 % MAX_MIXES][7] = kNaN; break;
        case StateKind::Far:
          for (int i = 0; i < MAX_MIXES; ++i)
            for (int d = 0; d < VEC_SIZE; ++d) m.mean[q][i][d] = 1000.0f;
          break;
        case StateKind::Boundary:
          for (int d = 0; d < VEC_SIZE; ++d) {
            m.mean[q][0][d] = 0.0f;
            m.invVar[q][0][d] = d < 2 ? 2.0f : 0.0f;
          }
          m.gconst[q][0] = 0.0f;
          m.weight[q][0] = 1.0f;
          break;
        case StateKind::NegativeWeight: m.weight[q][0] = -0.25f; break;
        case StateKind::NaNWeight: m.weight[q][0] = kNaN; break;
        case StateKind::ZeroWeights:
          for (int i = 0; i < MAX_MIXES; i += 2) m.weight[q][i] = 0.0f;
          break;
        case StateKind::HugeWeight: m.weight[q][0] = 3.0e38f; break;
        case StateKind::LowGconst: m.gconst[q][0] = -2000.0f; break;
        case StateKind::NaNGconst: m.gconst[q][0] = kNaN; break;
        case StateKind::NegativeInvVar: m.invVar[q][0][3] = -1.0f; break;
        case StateKind::Count: break;
      }
    }
  }
}

// Frame 0 at the first mean of every FrameAtMean state (the first such state
// decides the frame; the others see it as an ordinary frame).
void PlaceFrameAtMean() {
  for (int j = 0; j < kModels; ++j)
    for (int q = 1; q < MAX_STATES; ++q)
      if (KindOf(j, q) == StateKind::FrameAtMean && ModelStore[j].numMixes[q] > 0) {
        std::memcpy(FeatureMatrix[0], ModelStore[j].mean[q][0], sizeof FeatureMatrix[0]);
        return;
      }
}

std::string DescribeFirstDifference(const float (*expected)[MODEL_SLOTS][MAX_STATES], int rows) {
  for (int t = 0; t < rows; ++t)
    for (int j = 0; j < MODEL_SLOTS; ++j)
      for (int q = 0; q < MAX_STATES; ++q)
        if (FloatBits(StateObservationTable[t][j][q]) != FloatBits(expected[t][j][q])) {
          char text[200];
          std::snprintf(text, sizeof text, "frame %d model %d slot %d: %a (%08x) instead of %a (%08x)", t, j, q,
                        StateObservationTable[t][j][q], FloatBits(StateObservationTable[t][j][q]), expected[t][j][q],
                        FloatBits(expected[t][j][q]));
          return text;
        }
  return "";
}

const int kFrameCounts[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 130, 299};

// The table test: every kernel, three thread counts, every frame count; rows
// 0 .. frames (one past the last) compared whole with the reference's.
// A store block of the test's own, for the prepared states (the records
// scored are a TestStore's, put in its place).
struct OwnStoreBlock {
  ScopedRestore keepStore{ModelStore};
  ScopedRestore keepCount{ModelCount};
  HmmModel* block = nullptr;
  OwnStoreBlock() {
    ModelStore = nullptr;  // the block in use, if any, stays for whoever holds it
    AllocModelStore(MODEL_CAPACITY);
    block = ModelStore;
  }
  ~OwnStoreBlock() {
    ModelStore = block;
    FreeModelStore();
  }
};

TEST(Kernels, EveryCellEqualsTheReferenceOnTheFixtureTable) {
  OwnStoreBlock block;
  TestStore store;
  static float expected[MAX_FRAMES][MODEL_SLOTS][MAX_STATES];
  for (int frames : kFrameCounts) {
    SCOPED_TRACE("frames " + std::to_string(frames));
    std::mt19937 random(1000 + frames);
    FillFixtureStore(random);
    FillFeatures(frames, random);
    PlaceFrameAtMean();
    std::memset(StateObservationTable, 0xAB, sizeof(float) * MODEL_SLOTS * MAX_STATES * (frames + 1));
    ScoreUtteranceByReference(ProgramScoring(), frames);
    std::memcpy(expected, StateObservationTable, sizeof(float) * MODEL_SLOTS * MAX_STATES * (frames + 1));
    for (const KernelUnderTest& k : KernelsUnderTest()) {
      for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(k.label + ", " + std::to_string(threads) + " threads");
        ScopedKernelUnderTest use(k, threads);
        std::memset(StateObservationTable, 0xAB, sizeof(float) * MODEL_SLOTS * MAX_STATES * (frames + 1));
        ScoreUtteranceIn(ProgramScoring(), frames);
        ASSERT_EQ(DescribeFirstDifference(expected, frames + 1), "");
        // The same with the states prepared once, as the routines score.
        ScoringContext prepared = ProgramScoring();
        prepared.prepared = PrepareModelStore();
        ASSERT_NE(prepared.prepared, nullptr);
        std::memset(StateObservationTable, 0xAB, sizeof(float) * MODEL_SLOTS * MAX_STATES * (frames + 1));
        ScoreUtteranceIn(prepared, frames);
        ASSERT_EQ(DescribeFirstDifference(expected, frames + 1), "") << "prepared states";
      }
    }
  }
}

// The states built to reach them do reach the recomputation with the C
// library (rounding boundary, far frames, states outside the fast path) and
// the log-domain sum: a kernel that never recomputed would pass the table
// above only by luck.
TEST(Kernels, FixturesReachTheRecomputedCells) {
  TestStore store;
  std::mt19937 random(7);
  FillFixtureStore(random);
  FillFeatures(64, random);
  for (const KernelUnderTest& k : KernelsUnderTest()) {
    SCOPED_TRACE(k.label);
    ScopedKernelUnderTest use(k, 1);
    const long before = ScoringFallbackCells();
    ScoreUtterance(64);
    EXPECT_GE(ScoringFallbackCells() - before, 3);  // at least the three boundary frames
  }
  // A far state's cells are finite: the sum underflowed and was formed in the
  // log domain.
  bool sawFar = false;
  for (int j = 0; j < kModels; ++j)
    for (int q = 1; q <= LastEmittingSlot(ModelStore[j]); ++q)
      if (KindOf(j, q) == StateKind::Far && ModelStore[j].numMixes[q] > 0) {
        EXPECT_TRUE(std::isfinite(StateObservationTable[10][j][q])) << j << " " << q;
        EXPECT_LT(StateObservationTable[10][j][q], -1e5f);
        sawFar = true;
      }
  EXPECT_TRUE(sawFar);
}

// The kernels claim exact distances: the double sums themselves must have the
// reference's bits (a float comparison of the cells would miss a fused or
// reordered operation that happens to round alike).
TEST(Kernels, DistancesAreTheReferenceDoubleSums) {
  TestStore store;
  static double expected[MAX_MIXES * MAX_FRAMES], actual[MAX_MIXES * MAX_FRAMES];
  for (int frames : {1, 5, 17, 64, 65, 299}) {
    SCOPED_TRACE("frames " + std::to_string(frames));
    std::mt19937 random(2000 + frames);
    FillFixtureStore(random);
    FillFeatures(frames, random);
    PlaceFrameAtMean();
    for (const KernelUnderTest& k : KernelsUnderTest()) {
      SCOPED_TRACE(k.label);
      ScopedKernelUnderTest use(k, 1);
      for (int j = 0; j < kModels; ++j) {
        for (int q = 1; q <= LastEmittingSlot(ModelStore[j]); ++q) {
          const int count = ScoredMixtures(ModelStore[j], q);
          ComputeKernelDistances(KernelKind::Reference, ProgramScoring(), j, q, frames, expected, MAX_FRAMES);
          ComputeKernelDistances(k.kind, ProgramScoring(), j, q, frames, actual, MAX_FRAMES);
          for (int i = 0; i < count; ++i)
            for (int t = 0; t < frames; ++t) {
              const double e = expected[i * MAX_FRAMES + t], a = actual[i * MAX_FRAMES + t];
              const bool same = std::isnan(e) ? std::isnan(a) : std::memcmp(&e, &a, sizeof e) == 0;
              ASSERT_TRUE(same) << "model " << j << " slot " << q << " mixture " << i << " frame " << t << ": " << a
                                << " instead of " << e;
            }
        }
      }
    }
  }
}

// The bounds the fast combination relies on: the kernels' exponential within
// 2^-39 of the C library's over its whole range, their logarithm within 2^-47.5
// relatively over the sums it takes.
TEST(Kernels, OwnExponentialAndLogarithmKeepTheirBounds) {
  constexpr int n = 1 << 16;  // a multiple of every kernel's block
  static double in[n], out[n];
  std::mt19937 random(3);
  for (const KernelUnderTest& k : KernelsUnderTest()) {
    SCOPED_TRACE(k.label);
    const ScoringKernelFunctions* f = k.replacement != nullptr ? k.replacement : ScoringKernel(k.kind);
    std::uniform_real_distribution<double> exponent(FAST_EXP_MIN, 705.0);
    for (int i = 0; i < n; ++i) in[i] = i % 2 == 0 ? exponent(random) : FAST_EXP_MIN + (705.0 - FAST_EXP_MIN) * i / n;
    in[0] = 0.0;
    in[2] = FAST_EXP_MIN;
    in[4] = 705.0;
    f->expValues(in, out, n);
    double worst = 0.0;
    for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(out[i] - std::exp(in[i])) / std::exp(in[i]));
    EXPECT_LE(worst, std::ldexp(1.0, -39)) << "worst relative error " << worst;

    std::uniform_real_distribution<double> power(-700.0, 700.0);
    std::uniform_real_distribution<double> nearOne(-1e-6, 1e-6);
    for (int i = 0; i < n; ++i) in[i] = i % 4 == 0 ? 1.0 + nearOne(random) : std::exp2(power(random));
    in[1] = FAST_SUM_MIN;
    in[3] = FAST_SUM_MAX;
    in[5] = std::nextafter(1.0, 2.0);
    f->logValues(in, out, n);
    worst = 0.0;
    for (int i = 0; i < n; ++i) {
      const double l = std::log(in[i]);
      if (l != 0.0) worst = std::max(worst, std::fabs(out[i] - l) / std::fabs(l));
    }
    EXPECT_LE(worst, std::exp2(-47.5)) << "worst relative error " << worst;
  }
}

// A kernel that gets one cell wrong by one bit: check mode must find it,
// name it and end the run.
void (*gRealScoreState)(const PreparedState&, const double*, int, int, float*, size_t) = nullptr;
void FaultyScoreState(const PreparedState& s, const double* columns, int first, int frames, float* out, size_t stride) {
  gRealScoreState(s, columns, first, frames, out, stride);
  // Cell [3][1][2] of the store's table, when this is the call that writes it.
  if (out == &StateObservationTable[0][1][2] && first <= 3 && frames > 3) out[3 * stride] = std::nextafter(out[3 * stride], 0.0f);
}

TEST(Kernels, CheckModeStopsAtTheFirstDifferingCell) {
  TestStore store;
  std::mt19937 random(4);
  FillFixtureStore(random);
  for (int q = 1; q < MAX_STATES; ++q) ModelStore[1].numMixes[q] = 3;
  ModelStore[1].numStates = 6;
  FillFeatures(20, random);
  ScoreUtteranceByReference(ProgramScoring(), 20);
  const float reference = StateObservationTable[3][1][2];
  const float wrong = std::nextafter(reference, 0.0f);

  const KernelUnderTest k = KernelsUnderTest().front();
  ScopedKernelUnderTest use(k, 2);
  // With the kernel as it is, check mode passes and leaves the kernel's cells.
  SetKernelCheckMode(true);
  ScoreUtterance(20);
  EXPECT_EQ(FloatBits(StateObservationTable[3][1][2]), FloatBits(reference));

  // The run must end on this thread, where the fatal end is caught.
  SetTaskThreads(1);
  static ScoringKernelFunctions faulty;
  faulty = *ScoringKernel(k.kind);
  gRealScoreState = faulty.scoreState;
  faulty.scoreState = FaultyScoreState;
  ReplaceScoringKernel(k.kind, &faulty);
  char message[300];
  std::snprintf(message, sizeof message,
                "HMM_CHECK_KERNELS: frame 3, model 1 (m1), state slot 2: the %s kernel gives %.9g (%08x), the "
                "reference %.9g (%08x)\n",
                KernelName(k.kind), static_cast<double>(wrong), FloatBits(wrong), static_cast<double>(reference),
                FloatBits(reference));
  EXPECT_FATAL_OUTPUT(ScoreUtterance(20), std::string(message));
}

// The demo's realistic models on its recordings: every kernel and thread
// count against the reference, every cell.
TEST(Kernels, DemoRecordingsEqualTheReference) {
  TempDir wd;
  CopyTree(std::string(HMM_DEMO_DIR), wd.Path());
  TestStore store;
  std::snprintf(WorkingDir, sizeof WorkingDir, "%s", wd.Path().c_str());
  static std::string modelDir;
  modelDir = wd.Path() + "\\" + MODEL_DIR;
  ASSERT_EQ(CaptureStdout([] { LoadModelList(modelDir.c_str()); }), "");
  ASSERT_EQ(ModelCount, 41);
  static float expected[MAX_FRAMES][MODEL_SLOTS][MAX_STATES];
  InitFrontEnd();
  int recordings = 0;
  for (const auto& file : fs::directory_iterator(wd.Path() + "/wav")) {
    if (++recordings > 6) break;  // six of the forty: enough words and lengths
    const int samples = LoadSamplesForTest(file.path().string());
    ASSERT_GT(samples, 0);
    const int frames = ExtractFeatures(SampleBuffer, samples);
    std::memset(StateObservationTable, 0xAB, sizeof(float) * MODEL_SLOTS * MAX_STATES * frames);
    ScoreUtteranceByReference(ProgramScoring(), frames);
    std::memcpy(expected, StateObservationTable, sizeof(float) * MODEL_SLOTS * MAX_STATES * frames);
    for (const KernelUnderTest& k : KernelsUnderTest()) {
      for (int threads : {1, 5}) {
        SCOPED_TRACE(file.path().filename().string() + ", " + k.label + ", " + std::to_string(threads) + " threads");
        ScopedKernelUnderTest use(k, threads);
        std::memset(StateObservationTable, 0xAB, sizeof(float) * MODEL_SLOTS * MAX_STATES * frames);
        ScoreUtteranceIn(ProgramScoring(), frames);
        ASSERT_EQ(DescribeFirstDifference(expected, frames), "");
      }
    }
  }
}

// The programs run through fork and exec: POSIX only (the Windows build's
// programs are run with every kernel by the CI's Windows step).
#if !defined(_WIN32)

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) previous_ = old, hadValue_ = true;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (hadValue_) {
      setenv(name_.c_str(), previous_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, previous_;
  bool hadValue_ = false;
};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The batch program's output does not change with the kernel, the check mode
// or the thread count; a choice it cannot follow is refused before anything
// is read.
TEST(KernelChoice, BatchRunIsTheSameWithEveryKernelAndThreadCount) {
  TempDir dir;
  CopyTree(std::string(HMM_GOLDEN_DIR) + "/wd", dir.Path());
  const std::string wd = fs::canonical(dir.Path()).string();
  const std::string golden = ReplaceAll(ReadFile(std::string(HMM_GOLDEN_DIR) + "/expected_stdout.txt"), "<WD>", wd);
  for (KernelKind kind : ALL_KERNELS) {
    if (!KernelSupported(kind)) continue;
    for (const char* threads : {"1", "3", "0"}) {
      SCOPED_TRACE(std::string(KernelName(kind)) + ", HMM_THREADS=" + threads);
      ScopedEnv kernel("HMM_KERNEL", KernelName(kind));
      ScopedEnv check("HMM_CHECK_KERNELS", "1");
      ScopedEnv count("HMM_THREADS", threads);
      CommandResult r = RunProgram(HMM_BATCH_EXE, {}, wd);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.output, golden);
    }
  }
}

TEST(KernelChoice, ChoicesThatCannotBeFollowedAreRefused) {
  TempDir dir;
  CopyTree(std::string(HMM_GOLDEN_DIR) + "/wd", dir.Path());
  std::string supported;
  for (KernelKind kind : ALL_KERNELS)
    if (KernelSupported(kind)) supported += std::string(supported.empty() ? "" : ", ") + KernelName(kind);
  struct Case {
    const char* variable;
    const char* value;
    std::string output;
  };
  std::vector<Case> cases = {
      {"HMM_KERNEL", "fast", "HMM_KERNEL=fast: no such kernel; the kernels are reference, sse2, avx2 and avx512\n"},
      {"HMM_KERNEL", "AVX2", "HMM_KERNEL=AVX2: no such kernel; the kernels are reference, sse2, avx2 and avx512\n"},
      {"HMM_THREADS", "-1", "HMM_THREADS=-1: expected a number of threads from 1 to 256, or 0 for one per core\n"},
      {"HMM_THREADS", "4x", "HMM_THREADS=4x: expected a number of threads from 1 to 256, or 0 for one per core\n"},
      {"HMM_THREADS", "257", "HMM_THREADS=257: expected a number of threads from 1 to 256, or 0 for one per core\n"},
      {"HMM_CHECK_KERNELS", "yes",
       "HMM_CHECK_KERNELS=yes: expected 1 (check every utterance against the reference) or 0\n"},
  };
  for (KernelKind kind : ALL_KERNELS) {
    if (!KernelSupported(kind))
      cases.push_back({"HMM_KERNEL", KernelName(kind),
                       std::string("HMM_KERNEL=") + KernelName(kind) + ": this processor cannot run it; it runs " +
                           supported + "\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    ScopedEnv set(c.variable, c.value);
    CommandResult r = RunProgram(HMM_BATCH_EXE, {}, dir.Path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, c.output);
  }
}
#endif  // !defined(_WIN32)

}  // namespace
