// hmm_dump OUTDIR: the batch test of the current directory, writing for every
// recording its feature rows (.mfc) and state log-likelihoods (.npy) to OUTDIR.
#include <cstdio>
#include <string>

#include "common/console.h"
#include "common/tasks.h"
#include "drivers/output_files.h"
#include "drivers/dump_files.h"

int main(int argc, char** argv) {
  SetOwnProgram("hmm_dump");
  const std::string arg = argc == 2 ? argv[1] : "";
  if (arg == "--help" || arg == "-h") {
    std::fputs(DUMP_USAGE, stdout);
    return FinishStandardOutput(0);
  }
  // An option is not taken for a directory of that name (./-x names one).
  if (argc != 2 || (arg.size() > 1 && arg[0] == '-')) {
    if (argc == 2) std::fprintf(stderr, "hmm_dump: unknown option \"%s\"\n", arg.c_str());
    std::fputs(DUMP_USAGE, stderr);
    return 2;
  }
  std::string problem = CheckOutputDirectory(arg);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s", problem.c_str());
    return 1;
  }
  // Our tools score on every core unless HMM_THREADS says otherwise.
  SetDefaultTaskThreads(ALL_CORES);
  return FinishStandardOutput(RunInspection(arg));
}
