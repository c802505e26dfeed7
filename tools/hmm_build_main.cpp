// hmm_build [options] TRAINDIR OUTWD [MIXES]: trains the silence model and one
// word model per word from the recordings in TRAINDIR (or its speaker
// folders) and writes the working directory OUTWD.
#include "common/console.h"
#include "common/tasks.h"
#include "drivers/output_files.h"
#include "training/build_routine.h"

int main(int argc, char** argv) {
  SetOwnProgram("hmm_build");
  SetDefaultTaskThreads(ALL_CORES);  // training and scoring on every core unless HMM_THREADS says otherwise
  const int status = RunModelBuilder(argc, argv);
  return FinishStandardOutput(status);
}
