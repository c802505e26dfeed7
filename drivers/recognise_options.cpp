// The recogniser's command line.
#include <climits>
#include <string>

#include "drivers/recognise.h"

const RecogniserOutputFile RECOGNISER_OUTPUT_FILES[5] = {
    {"--results", &RecogniserOptions::results}, {"--mlf", &RecogniserOptions::mlf},
    {"--align", &RecogniserOptions::alignment}, {"--trn", &RecogniserOptions::trn},
    {"--ref-trn", &RecogniserOptions::referenceTrn},
};

const CommandLineSpec& RecogniserCommandLine() {
  static const CommandLineSpec spec = [] {
    CommandLineSpec s;
    s.program = "hmm_recognise";
    s.synopsis = "hmm_recognise [options]\nhmm_recognise --live [--nbest N] [--beam B] [--models FILE] [--model-dir DIR]\n              [--lexicon FILE]";
    s.description =
        "Decides the word of every recording of the test list (headerless 16 kHz 16-bit\n"
        "samples, a container libsndfile reads, or a parameter file), with the models and\n"
        "the lexicon of the folder it runs in (rcdmodel, HMM_model/, the lexicon and\n"
        "testwavefilelist.txt) unless the options name other files.\n";
    s.options = {
        {"--nbest", nullptr, "N", "also list the N best words of each recording (and in --results)"},
        {"--beam", nullptr, "B", "drop the paths more than B below the frame's best (log units);\n"
                                 "without it the decision is exhaustive"},
        {"--ref", nullptr, "FILE", "reference words (lines \"entry word\", or a word MLF): adds the\n"
                                   "scoring summary and the confusions"},
        {"--results", nullptr, "FILE", "write a tab-separated table: entry word score margin reference\n"
                                       "correct reference_score reference_rank (then the N best)"},
        {"--mlf", nullptr, "FILE", "write the recognised words as a master label file"},
        {"--mlf-times", nullptr, nullptr, "with each word's start and end (100 ns units) and log score"},
        {"--align", nullptr, "FILE", "write the best state path of each recognised word, a row per frame"},
        {"--trn", nullptr, "FILE", "write the recognised words as a scorer's transcript, \"word (id)\""},
        {"--ref-trn", nullptr, "FILE", "write the reference words as a scorer's transcript (needs --ref)"},
        {"--convert", nullptr, nullptr, "convert recordings of other rates, channel counts and sample\n"
                                        "formats to 16 kHz mono 16-bit (otherwise they are not used)"},
        {"--live", nullptr, nullptr, "recognise words spoken to the wave input device, one at a time"},
        INPUT_OPTIONS[0], INPUT_OPTIONS[1], INPUT_OPTIONS[2], INPUT_OPTIONS[3],
        QUIET_OPTION,
    };
    s.epilogue =
        "Outputs are written whole when the run ends, their folders made as needed; none\n"
        "may name a file the run reads.\n";
    return s;
  }();
  return spec;
}

std::vector<std::pair<const char*, std::string>> RecogniserOutputFiles(const RecogniserOptions& options) {
  std::vector<std::pair<const char*, std::string>> files;
  for (const RecogniserOutputFile& f : RECOGNISER_OUTPUT_FILES)
    if (!(options.*f.path).empty()) files.emplace_back(f.option, options.*f.path);
  return files;
}

bool RecogniserOptionsOf(const CommandLine& line, RecogniserOptions* options, std::string* problem) {
  *options = RecogniserOptions();
  if (!CountOption(line, "--nbest", 1, INT_MAX, &options->nbest, problem)) return false;
  if (!PositiveOption(line, "--beam", &options->beam, problem)) return false;
  if (const std::string* file = OptionValue(line, "--ref")) options->references = *file;
  for (const RecogniserOutputFile& f : RECOGNISER_OUTPUT_FILES)
    if (const std::string* file = OptionValue(line, f.option)) options->*f.path = *file;
  options->mlfTimes = HasOption(line, "--mlf-times");
  options->convert = HasOption(line, "--convert");
  options->live = HasOption(line, "--live");
  options->quiet = HasOption(line, "--quiet");
  if (!InputPathsOf(line, &options->inputs, problem)) return false;
  if (options->live && (!options->references.empty() || !RecogniserOutputFiles(*options).empty() || options->mlfTimes)) {
    *problem = "--live takes no --ref, --results, --mlf, --align, --trn or --ref-trn";
    return false;
  }
  if (options->live && !options->inputs.list.empty()) {
    *problem = "--live takes no --list: it recognises what is said to the wave input device";
    return false;
  }
  if (options->mlfTimes && options->mlf.empty()) {
    *problem = "--mlf-times needs --mlf";
    return false;
  }
  if (!options->referenceTrn.empty() && options->references.empty()) {
    *problem = "--ref-trn needs --ref";
    return false;
  }
  if (options->live && options->convert) {
    *problem = "--live takes no --convert: the wave input device gives 16 kHz mono 16-bit samples";
    return false;
  }
  return true;
}
