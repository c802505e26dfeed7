// hmm_build TRAINDIR OUTWD [MIXES]: trains the silence model and one word model
// per word from TRAINDIR/<word>_<n>.raw and writes the working directory OUTWD
// (model list, definitions, lexicon, and the test list of OUTWD/wav/*.raw).
#include <cstdio>

#include "common/console.h"
#include "common/text_input.h"
#include "tools/model_builder.h"

int main(int argc, char** argv) {
  SetOwnProgram("hmm_build");
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: hmm_build TRAINDIR OUTWD [MIXES]\n");
    return 2;
  }
  BuildOptions options;
  if (argc == 4 && (!ParseInt(argv[3], &options.maxMixes) || options.maxMixes < 1 || options.maxMixes > MAX_MIXES)) {
    std::fprintf(stderr, "hmm_build: MIXES must be a whole number from 1 to %d, not \"%s\"\n", MAX_MIXES, argv[3]);
    std::fprintf(stderr, "usage: hmm_build TRAINDIR OUTWD [MIXES]\n");
    return 2;
  }
  return BuildWorkingDirectory(argv[1], argv[2], options);
}
