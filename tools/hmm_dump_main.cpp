// hmm_dump [options] OUTDIR: the batch test of the current directory (or of
// the files the options name), writing for every recording its feature rows
// (.mfc) and state log-likelihoods (.npy) to OUTDIR.
#include "common/console.h"
#include "common/tasks.h"
#include "drivers/dump_files.h"
#include "drivers/output_files.h"

int main(int argc, char** argv) {
  SetOwnProgram("hmm_dump");
  // Our tools score on every core unless HMM_THREADS says otherwise.
  SetDefaultTaskThreads(ALL_CORES);
  return FinishStandardOutput(RunDump(argc, argv));
}
