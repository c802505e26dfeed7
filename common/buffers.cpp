#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "common/console.h"

char WorkingDir[WORKING_DIR_SIZE];
int16_t SampleBuffer[MAX_SAMPLES];
const int16_t* UtteranceSamples = SampleBuffer;
int UtteranceStart = 0;
int UtteranceSampleCount = 0;
float FeatureMatrix[MAX_FRAMES][VEC_SIZE];

Vector CreateVector(int n) {
  // Slot 0 carries the element count; the float elements are slots 1..n.
  void* block = n >= 0 ? std::malloc((static_cast<size_t>(n) + 1) * sizeof(float)) : nullptr;
  if (block == nullptr) {
    ConsolePrint("CreateVector: Cannot create vector with %d elements", n);
    EndProcess(1);
  }
  int32_t count = n;
  std::memcpy(block, &count, sizeof count);
  return static_cast<float*>(block);
}

int VectorSize(const Vector v) {
  int32_t count;
  std::memcpy(&count, v, sizeof count);
  return count;
}
