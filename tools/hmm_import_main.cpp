// hmm_import [-H FILE]... [--dict FILE] MODELLIST OUTWD: reads models from the
// field's trainer (definition files and master macro files), the model list
// and the pronunciation dictionary, and writes the working directory OUTWD.
#include <cstdio>
#include <string>
#include <vector>

#include "common/console.h"
#include "drivers/output_files.h"
#include "interop/model_import.h"

static const char IMPORT_USAGE[] =
    "usage: hmm_import [-H FILE]... [--dict FILE] MODELLIST OUTWD\n"
    "Reads the field's definition files and master macro files (macros of any kind\n"
    "that diagonal, single-stream models use, defined in any of the files in any\n"
    "order), the model list MODELLIST (one model a line: the order gives the model\n"
    "indices) and, with --dict, the pronunciation dictionary (a word, then its\n"
    "models, one pronunciation a word), and writes the working directory OUTWD:\n"
    "rcdmodel, HMM_model/<model>, the lexicon (no words without --dict) and the\n"
    "test list of the recordings in OUTWD/wav.\n"
    "  -H FILE      a macros file or master macro file; give it once for each\n"
    "  --dict FILE  the pronunciation dictionary\n"
    "  --help       show this text\n";

static int UsageError(const std::string& problem) {
  std::fprintf(stderr, "hmm_import: %s\n%s", problem.c_str(), IMPORT_USAGE);
  return 2;
}

int main(int argc, char** argv) {
  SetOwnProgram("hmm_import");
  ImportRequest request;
  std::vector<std::string> operands;
  bool dictionaryGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(IMPORT_USAGE, stdout);
      return FinishStandardOutput(0);
    }
    if (arg == "-H" || arg == "--dict") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return UsageError(arg + " needs a file name");
      if (arg == "--dict" && dictionaryGiven) return UsageError("--dict is given twice");
      if (arg == "-H") request.definitionFiles.push_back(argv[++i]);
      else request.dictionary = argv[++i];
      dictionaryGiven = dictionaryGiven || arg == "--dict";
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option \"" + arg + "\"");
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2) return UsageError("MODELLIST and OUTWD are needed, and nothing more");
  if (operands[0].empty() || operands[1].empty()) return UsageError("MODELLIST and OUTWD need names");
  if (request.definitionFiles.empty()) return UsageError("no -H FILE: the models come from the -H files");
  request.modelList = operands[0];
  request.outWd = operands[1];
  std::string summary, problem;
  const int status = ImportWorkingDirectory(request, &summary, &problem);
  // A file that could not be written was reported where it happened.
  if (!problem.empty()) std::fprintf(stderr, "hmm_import: %s\n", problem.c_str());
  std::fputs(summary.c_str(), stdout);
  return FinishStandardOutput(status);
}
