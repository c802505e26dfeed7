// hmm_dump OUTDIR: the batch test of the current directory, writing for every
// recording its feature rows (.mfc) and state log-likelihoods (.npy) to OUTDIR.
#include <string>

#include "common/console.h"
#include "drivers/drivers.h"
#include "tools/dump_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    ConsolePrint("usage: hmm_dump OUTDIR (run in the working directory of the test)\n");
    return 1;
  }
  std::string problem = CheckOutputDirectory(argv[1]);
  if (!problem.empty()) {
    ConsolePrint("%s", problem.c_str());
    return 1;
  }
  SetInspectionDirectory(argv[1]);
  RunBatchTestWith(WriteInspectionFiles);
  return 0;
}
