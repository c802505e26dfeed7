// The recogniser's command line.
#include <string>

#include "common/text_input.h"
#include "drivers/recognise.h"

const char RECOGNISER_USAGE[] =
    "usage: hmm_recognise [--nbest N] [--ref FILE] [--results FILE] [--mlf FILE [--mlf-times]] [--align FILE]\n"
    "                     [--trn FILE] [--ref-trn FILE] [--convert]\n"
    "       hmm_recognise --live [--nbest N]\n"
    "Run in the working directory of the test (rcdmodel, HMM_model/, the lexicon and,\n"
    "without --live, testwavefilelist.txt); decides the word of every recording\n"
    "(headerless 16 kHz 16-bit samples, a container libsndfile reads, or a parameter file).\n"
    "  --nbest N       also list the N best words of each recording (and in --results)\n"
    "  --ref FILE      reference words, lines \"entry word\": adds accuracy and confusions\n"
    "  --results FILE  write a tab-separated table: entry word score margin reference correct\n"
    "                  reference_score reference_rank (then the N best words and scores)\n"
    "  --mlf FILE      write the recognised words as a master label file\n"
    "  --mlf-times     with each word's start and end (100 ns units) and log score\n"
    "  --align FILE    write the best state path of each recognised word, a row per frame\n"
    "  --trn FILE      write the recognised words as a scorer's transcript, \"word (id)\"\n"
    "  --ref-trn FILE  write the reference words as a scorer's transcript (needs --ref)\n"
    "  --convert       convert recordings of other rates, channel counts and sample formats\n"
    "                  to 16 kHz mono 16-bit (otherwise they are not used)\n"
    "  --live          recognise words spoken to the wave input device, one at a time\n"
    "  --help          show this text\n"
    "Outputs are written whole when the run ends; none may name a file the run reads.\n";

const RecogniserOutputFile RECOGNISER_OUTPUT_FILES[5] = {
    {"--results", &RecogniserOptions::results}, {"--mlf", &RecogniserOptions::mlf},
    {"--align", &RecogniserOptions::alignment}, {"--trn", &RecogniserOptions::trn},
    {"--ref-trn", &RecogniserOptions::referenceTrn},
};

std::vector<std::pair<const char*, std::string>> RecogniserOutputFiles(const RecogniserOptions& options) {
  std::vector<std::pair<const char*, std::string>> files;
  for (const RecogniserOutputFile& f : RECOGNISER_OUTPUT_FILES)
    if (!(options.*f.path).empty()) files.emplace_back(f.option, options.*f.path);
  return files;
}

bool ParseRecogniserOptions(int argc, char** argv, RecogniserOptions* options, std::string* problem) {
  *options = RecogniserOptions();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string* file = arg == "--ref" ? &options->references : nullptr;
    for (const RecogniserOutputFile& f : RECOGNISER_OUTPUT_FILES)
      if (arg == f.option) file = &(options->*f.path);
    if (file != nullptr || arg == "--nbest") {
      if (i + 1 >= argc) {
        *problem = arg + " needs a value";
        return false;
      }
      const char* value = argv[++i];
      if (file != nullptr) {
        if (*value == '\0') {
          *problem = arg + " needs a file name";
          return false;
        }
        *file = value;
      } else if (!ParseInt(value, &options->nbest) || options->nbest < 1) {
        *problem = std::string("--nbest needs a whole number of at least 1, not \"") + value + "\"";
        return false;
      }
    } else if (arg == "--mlf-times") {
      options->mlfTimes = true;
    } else if (arg == "--convert") {
      options->convert = true;
    } else if (arg == "--live") {
      options->live = true;
    } else if (arg == "--help") {
      options->help = true;
    } else {
      *problem = "unknown option \"" + arg + "\"";
      return false;
    }
  }
  if (options->live && (!options->references.empty() || !RecogniserOutputFiles(*options).empty() || options->mlfTimes)) {
    *problem = "--live takes no --ref, --results, --mlf, --align, --trn or --ref-trn";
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

