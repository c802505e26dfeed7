// The recogniser: the word of every recording of the test list in the current
// directory, or of each live utterance (hmm_recognise --help).
#include "common/console.h"
#include "common/tasks.h"
#include "drivers/output_files.h"
#include "drivers/recognise.h"

int main(int argc, char** argv) {
  SetOwnProgram("hmm_recognise");
  // Our tools score on every core unless HMM_THREADS says otherwise.
  SetDefaultTaskThreads(ALL_CORES);
  return FinishStandardOutput(RunRecogniser(argc, argv));
}
