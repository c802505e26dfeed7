// hmm_adapt [options] WD ADAPTDIR OUTWD: adapts the models of the working
// directory WD to the speaker of the recordings in ADAPTDIR and writes the
// adapted working directory OUTWD.
#include "common/console.h"
#include "common/tasks.h"
#include "drivers/output_files.h"
#include "training/adapt_routine.h"

int main(int argc, char** argv) {
  SetOwnProgram("hmm_adapt");
  // Our tools score on every core unless HMM_THREADS says otherwise.
  SetDefaultTaskThreads(ALL_CORES);
  return FinishStandardOutput(RunSpeakerAdaptation(argc, argv));
}
