// hmm_adapt's command line: its option table and usage, and the adaptation
// it asks for, each value checked against its limit.
#include <string>

#include "training/adapt_routine.h"

namespace {

// The inputs of a recognition context, each by its fixed name in WD unless
// named.
const CommandOption ADAPT_INPUTS[4] = {
    {INPUT_OPTIONS[0].name, nullptr, INPUT_OPTIONS[0].value, "the model list (default: rcdmodel in WD)"},
    {INPUT_OPTIONS[1].name, nullptr, INPUT_OPTIONS[1].value,
     "the folder of the model definitions (default: HMM_model in WD)"},
    {INPUT_OPTIONS[2].name, nullptr, INPUT_OPTIONS[2].value,
     "the lexicon (default: name_num40-200408-sil.txt in WD)"},
    {INPUT_OPTIONS[3].name, nullptr, INPUT_OPTIONS[3].value,
     "the test list (default: testwavefilelist.txt in WD, when WD\n"
     "has one); its entries are paths below the list's folder"},
};

}  // namespace

const CommandLineSpec& AdaptCommandLine() {
  static const CommandLineSpec spec = [] {
    CommandLineSpec s;
    s.program = "hmm_adapt";
    s.synopsis = "hmm_adapt [options] WD ADAPTDIR OUTWD";
    s.description =
        "Adapts the models of the working directory WD to a speaker from the recordings\n"
        "ADAPTDIR/<word>_<n>.<ext> of words of WD's lexicon (.raw, .wav, .flac or another audio\n"
        "file: 16 kHz, mono, 16-bit), each aligned to its word, and writes the adapted working\n"
        "directory OUTWD: the same model names, lexicon and test list, the adapted definitions,\n"
        "the test recordings and the log adapt.log. Only the means change.\n";
    s.options = {
        {"--mllr-only", nullptr, nullptr, "MLLR of the means only, no MAP step after it"},
        {"--map-only", nullptr, nullptr, "MAP of the means only, no MLLR before it: Gaussians without\n"
                                         "adaptation data (words not in ADAPTDIR) stay as they are"},
        {"--map-weight", nullptr, "TAU", "MAP prior weight in frames: a mean moves halfway to the mean of\n"
                                         "its data after TAU frames of it (0 to 1e6; default 1000)"},
        {"--classes", nullptr, "N", "MLLR regression classes: the Gaussians grouped by their means\n"
                                    "into at most N classes, each with its own transform where it\n"
                                    "has the data (1 to 256; default 2; 1: one global transform)"},
        {"--transform", nullptr, "SHAPE", "MLLR transform of each class: full, blocks (statics, deltas and\n"
                                          "accelerations apart) or diagonal (each dimension's own scale\n"
                                          "and bias; default diagonal)"},
        {"--mllr-weight", nullptr, "W", "MLLR prior weight in frames, holding each transform towards the\n"
                                        "identity: a class with W frames of data goes about halfway\n"
                                        "(0 to 1e9; default 300; 0: the maximum-likelihood transform)"},
        {"--min-frames", nullptr, "F", "frames of data a class needs for its own transform, else it\n"
                                       "takes its parent's (0 to 1e9; default 200)"},
        {"--passes", nullptr, "N", "alignments the adaptation is estimated from: each pass aligns\n"
                                   "under the models the pass before gave (1 to 20; default 1)"},
        {"--convert", nullptr, nullptr, "convert recordings of another rate, channel count or sample\n"
                                        "format to 16 kHz, mono, 16-bit (libsoxr) instead of refusing\n"
                                        "them"},
        {"--models-only", nullptr, nullptr, "no copies of the test recordings in OUTWD"},
        ADAPT_INPUTS[0], ADAPT_INPUTS[1], ADAPT_INPUTS[2], ADAPT_INPUTS[3],
    };
    s.epilogue =
        "A path an option names is taken from the current folder, as WD, ADAPTDIR and OUTWD are.\n";
    s.operands = "WD ADAPTDIR OUTWD";
    s.leastOperands = 3;
    s.mostOperands = 3;
    return s;
  }();
  return spec;
}

bool AdaptCommandOf(const CommandLine& line, AdaptCommand* command, std::string* problem) {
  *command = AdaptCommand();
  AdaptationOptions& a = command->options.adaptation;
  if (!NumberOption(line, "--map-weight", 0.0, MAX_ADAPT_MAP_WEIGHT, &a.tau, problem) ||
      !CountOption(line, "--classes", 1, MAX_REGRESSION_CLASSES, &a.regressionClasses, problem))
    return false;
  if (const std::string* shape = OptionValue(line, "--transform"); shape != nullptr &&
      !ParseMllrShape(*shape, &a.mllrOptions.shape)) {
    *problem = "--transform needs full, blocks or diagonal, not \"" + *shape + "\"";
    return false;
  }
  if (!NumberOption(line, "--mllr-weight", 0.0, MAX_ADAPT_MLLR_WEIGHT, &a.mllrOptions.priorWeight, problem) ||
      !NumberOption(line, "--min-frames", 0.0, MAX_ADAPT_MIN_FRAMES, &a.mllrOptions.minOccupancy, problem) ||
      !CountOption(line, "--passes", 1, MAX_ADAPT_PASSES, &command->options.passes, problem))
    return false;
  const bool mllrOnly = HasOption(line, "--mllr-only"), mapOnly = HasOption(line, "--map-only");
  if (mllrOnly && mapOnly) {
    *problem = "--mllr-only and --map-only leave nothing to do together";
    return false;
  }
  a.mllr = !mapOnly;
  a.map = !mllrOnly;
  command->convert = HasOption(line, "--convert");
  command->copyTests = !HasOption(line, "--models-only");
  if (!InputPathsOf(line, &command->inputs, problem)) return false;
  command->workingDir = line.operands.at(0);
  command->adaptDir = line.operands.at(1);
  command->outWd = line.operands.at(2);
  return true;
}

