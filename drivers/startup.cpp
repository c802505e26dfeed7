// The start-up of both routines, and the analysis of one utterance that both
// run on what they have put in SampleBuffer.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "common/console.h"
#include "common/kernel_choice.h"
#include "common/tasks.h"
#include "common/workdir.h"
#include "drivers/drivers.h"
#include "frontend/frontend.h"
#include "models/models.h"
#include "platform/platform.h"

void StartUpTest() {
  // The vector kernel and the scoring threads: HMM_KERNEL, HMM_CHECK_KERNELS
  // and HMM_THREADS, checked before anything is read.
  ChooseKernelAtStartUp();
  StartScoringThreads();
  if (_getcwd(WorkingDir, WORKING_DIR_LIMIT) == nullptr) {
    // Every path is built on the working directory; with it empty they would
    // name files under the root directory instead.
    ConsolePrint("The working directory cannot be read or is longer than %d characters\n", WORKING_DIR_LIMIT - 1);
    EndProcess(1);
  }
  if (!IsUsableAsPathBase(WorkingDir)) {
    // Its backslash would be read as a separator and lead into another
    // directory's files.
    ConsolePrint("The working directory %s has a backslash in its name, which its paths would take for a separator\n",
                 WorkingDir);
    EndProcess(1);
  }
  AllocModelStore(MODEL_CAPACITY);
  InitFrontEnd();
  char modelDir[MODEL_DIR_SIZE];
  BuildPath(modelDir, sizeof modelDir, "%s\\%s", WorkingDir, MODEL_DIR);
  ConsolePrint("%s \n", modelDir);
  LoadModelList(modelDir);
  ConsolePrint("Model[total=%3d] Loading OK...\n", ModelCount);
  LoadLexicon();
}

#if defined(HMM_POISON_BUFFERS)
namespace {

constexpr uint32_t POISON_BITS = 0x7FC0A5A5u;  // a quiet NaN that no computation gives
constexpr int16_t POISON_SAMPLE = 0x5AA5;

template <size_t N>
void PoisonFloats(float (&block)[N]) {
  std::fill(block, block + N, std::bit_cast<float>(POISON_BITS));
}

template <typename Row, size_t N>
void PoisonRows(Row (&rows)[N]) {
  for (Row& row : rows) PoisonFloats(row);
}

void PoisonVector(Vector v) {
  if (v != nullptr) std::fill(v + 1, v + 1 + VectorSize(v), std::bit_cast<float>(POISON_BITS));
}

}  // namespace

void PoisonUtteranceBuffers(int sampleCount) {
  if (sampleCount < 0) sampleCount = 0;
  if (sampleCount < MAX_SAMPLES) std::fill(SampleBuffer + sampleCount, SampleBuffer + MAX_SAMPLES, POISON_SAMPLE);
  PoisonRows(StaticCepstra);
  PoisonRows(DeltaBuffer);
  PoisonRows(AccelBuffer);
  PoisonRows(RawFeatureMatrix);
  PoisonRows(FeatureMatrix);
  for (auto& frame : StateObservationTable) PoisonRows(frame);
  PoisonVector(FrameVec);
  PoisonVector(CepVec);
  PoisonVector(FFTVec);
  PoisonVector(FbankVec);
}
#endif

int AnalyseUtterance(int sampleCount) {
#if defined(HMM_POISON_BUFFERS)
  PoisonUtteranceBuffers(sampleCount);
#endif
  UtteranceSamples = SampleBuffer;
  UtteranceStart = 0;
  UtteranceSampleCount = sampleCount;
  int frames = ExtractFeatures();
  ConsolePrint("Total Frame Num (Total feature vector Num)=%d\n", frames);
  if (frames > 0) ScoreUtterance(frames);
  ConsolePrint("State Observation Calculation OK\n");
  return frames;
}
