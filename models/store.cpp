#include <cstdlib>

#include "common/console_texts.h"
#include "common/console.h"
#include "models/models.h"

HmmModel* ModelStore = nullptr;
int16_t ModelCount = 0;

void AllocModelStore(int count) {
  // Called once per process; a repeated call (tests) replaces the block.
  std::free(ModelStore);
  // Cleared, so that a field no definition writes reads as zero rather than
  // as whatever the heap held.
  ModelStore = count > 0 ? static_cast<HmmModel*>(std::calloc(static_cast<size_t>(count), sizeof(HmmModel))) : nullptr;
  if (ModelStore == nullptr) {
    ConsolePrint(STORE_ALLOCATION_FAILURE);
    EndProcess(1);
  }
}
