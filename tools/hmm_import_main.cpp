// hmm_import [-H FILE]... [--dict FILE [--contexts KIND] [--context-free NAMES]]
// MODELLIST OUTWD: reads models from the field's trainer (definition files and
// master macro files), the model list and the pronunciation dictionary, and
// writes the working directory OUTWD.
#include <cstdio>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "common/console.h"
#include "drivers/output_files.h"
#include "interop/model_import.h"

static const char IMPORT_USAGE[] =
    "usage: hmm_import [-H FILE]... [--dict FILE [--contexts KIND] [--context-free NAMES]] MODELLIST OUTWD\n"
    "Reads the field's definition files and master macro files (macros of any kind\n"
    "that diagonal, single-stream models use, defined in any of the files in any\n"
    "order), the model list MODELLIST (a model a line, or a logical name and the\n"
    "model it stands for: the order of the models gives their indices) and, with\n"
    "--dict, the pronunciation dictionary (a word, then its models; a word may\n"
    "have several pronunciations), and writes the working directory OUTWD:\n"
    "rcdmodel, HMM_model/<model>, the lexicon (no words without --dict), the\n"
    "test list of the recordings in OUTWD/wav and, for a list of logical names,\n"
    "logical_models.txt.\n"
    "  -H FILE              a macros file or master macro file; give it once for each\n"
    "  --dict FILE          the pronunciation dictionary\n"
    "  --contexts KIND      none (the default: the dictionary names the models),\n"
    "                       word-internal (each phone p becomes l-p+r with the phones\n"
    "                       beside it in the word) or cross-word (the silence model\n"
    "                       is the context at a word's ends: sil-p+r ... l-p+sil)\n"
    "  --context-free NAMES the models that keep their names and are no context,\n"
    "                       comma-separated; the first is the silence model\n"
    "                       (default sil,sp)\n"
    "  --help               show this text\n";

static int UsageError(const std::string& problem) {
  std::fprintf(stderr, "hmm_import: %s\n%s", problem.c_str(), IMPORT_USAGE);
  return 2;
}

// The names of a comma-separated list, none empty.
static bool SplitNames(const std::string& text, std::vector<std::string>* names) {
  names->clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (name.empty()) return false;
    for (char c : name)
      if (c == ' ' || c == '\t') return false;
    names->push_back(name);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Every definition written is put in place with the others at the end, and
// on POSIX the folder it goes to is held open until then, a descriptor a
// definition: a set of thousands of models needs as many descriptors as the
// system lets the process have.
static void AllowEveryDescriptor() {
#if !defined(_WIN32)
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
}

int main(int argc, char** argv) {
  SetOwnProgram("hmm_import");
  ImportRequest request;
  std::vector<std::string> operands;
  bool dictionaryGiven = false, contextsGiven = false, contextFreeGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(IMPORT_USAGE, stdout);
      return FinishStandardOutput(0);
    }
    if (arg == "-H" || arg == "--dict" || arg == "--contexts" || arg == "--context-free") {
      const bool file = arg == "-H" || arg == "--dict";
      if (i + 1 >= argc || (file && argv[i + 1][0] == '\0'))
        return UsageError(arg + (file ? " needs a file name" : " needs a value"));
      const std::string value = argv[++i];
      if (arg == "-H") {
        request.definitionFiles.push_back(value);
      } else if (arg == "--dict") {
        if (dictionaryGiven) return UsageError("--dict is given twice");
        request.dictionary = value;
        dictionaryGiven = true;
      } else if (arg == "--contexts") {
        if (contextsGiven) return UsageError("--contexts is given twice");
        if (value == "none") request.dictionaryOptions.contexts = ContextExpansion::None;
        else if (value == "word-internal") request.dictionaryOptions.contexts = ContextExpansion::WordInternal;
        else if (value == "cross-word") request.dictionaryOptions.contexts = ContextExpansion::CrossWord;
        else return UsageError("--contexts " + value + ": expected none, word-internal or cross-word");
        contextsGiven = true;
      } else {
        if (contextFreeGiven) return UsageError("--context-free is given twice");
        if (!SplitNames(value, &request.dictionaryOptions.contextFree))
          return UsageError("--context-free \"" + value + "\": expected model names separated by commas");
        contextFreeGiven = true;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option \"" + arg + "\"");
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2) return UsageError("MODELLIST and OUTWD are needed, and nothing more");
  if (operands[0].empty() || operands[1].empty()) return UsageError("MODELLIST and OUTWD need names");
  if (request.definitionFiles.empty()) return UsageError("no -H FILE: the models come from the -H files");
  if ((contextsGiven || contextFreeGiven) && !dictionaryGiven)
    return UsageError("--contexts and --context-free expand the dictionary's pronunciations: --dict FILE is needed");
  request.modelList = operands[0];
  request.outWd = operands[1];
  AllowEveryDescriptor();
  std::string summary, problem;
  std::vector<std::string> warnings;
  const int status = ImportWorkingDirectory(request, &summary, &problem, &warnings);
  // A file that could not be written was reported where it happened.
  if (!problem.empty()) std::fprintf(stderr, "hmm_import: %s\n", problem.c_str());
  for (const std::string& line : warnings) ConsoleWarning("%s", line.c_str());
  std::fputs(summary.c_str(), stdout);
  return FinishStandardOutput(status);
}
