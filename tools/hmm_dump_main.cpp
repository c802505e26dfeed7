// hmm_dump OUTDIR: the batch test of the current directory, writing for every
// recording its feature rows (.mfc) and state log-likelihoods (.npy) to OUTDIR.
#include <cstdio>
#include <string>

#include "common/console.h"
#include "common/tasks.h"
#include "drivers/drivers.h"
#include "tools/dump_files.h"

int main(int argc, char** argv) {
  SetOwnProgram("hmm_dump");
  if (argc != 2) {
    std::fprintf(stderr, "usage: hmm_dump OUTDIR (run in the working directory of the test)\n");
    return 2;
  }
  std::string problem = CheckOutputDirectory(argv[1]);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s", problem.c_str());
    return 1;
  }
  SetInspectionDirectory(argv[1]);
  // Our tools score on every core unless HMM_THREADS says otherwise.
  SetDefaultTaskThreads(ALL_CORES);
  RunBatchTestWith(WriteInspectionFiles);
  return InspectionFailures() == 0 ? 0 : 1;
}
