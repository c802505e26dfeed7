#include <bit>
#include <cstdlib>

#include "common/console_texts.h"
#include "common/common.h"
#include "common/console.h"

char WorkingDir[WORKING_DIR_SIZE];
int16_t SampleBuffer[MAX_SAMPLES];
float FeatureMatrix[MAX_FRAMES][VEC_SIZE];

Vector CreateVector(int n) {
  // Slot 0 carries the element count; the float elements are slots 1..n.
  void* block = n >= 0 ? std::malloc((static_cast<size_t>(n) + 1) * sizeof(float)) : nullptr;
  if (block == nullptr) {
    ConsolePrint(VECTOR_ALLOCATION_FAILURE, n);
    EndProcess(1);
  }
  Vector v = static_cast<float*>(block);
  v[0] = std::bit_cast<float>(static_cast<int32_t>(n));
  return v;
}

int VectorSize(const Vector v) { return std::bit_cast<int32_t>(v[0]); }
