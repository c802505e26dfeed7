// hmm_import [-H FILE]... [--dict FILE [--contexts KIND] [--context-free NAMES]]
// MODELLIST OUTWD: reads models from the field's trainer (definition files and
// master macro files), the model list and the pronunciation dictionary, and
// writes the working directory OUTWD.
#include <cstdio>
#include <string>
#include <vector>

#include "common/console.h"
#include "drivers/command_line.h"
#include "drivers/output_files.h"
#include "interop/model_import.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  SetOwnProgram("hmm_import");
  const CommandLineSpec& spec = ImportCommandLine();
  CommandLine line;
  if (const int status = ReadCommandLine(argc, argv, spec, &line); status >= 0) return FinishStandardOutput(status);
  ImportRequest request;
  std::string problem;
  if (!ImportRequestOf(line, &request, &problem)) return RefuseCommandLine(spec, problem);
  AllowEveryOpenFile();  // a set of thousands of models
  std::string summary;
  std::vector<std::string> warnings;
  // The summary before anything is put in place: a run whose standard output
  // is lost places nothing.
  size_t said = 0;
  request.report = [&said](const std::vector<std::string>& early, const std::string& text) {
    for (const std::string& warning : early) ConsoleWarning("%s", warning.c_str());
    said = early.size();
    std::fputs(text.c_str(), stdout);
  };
  const int status = ImportWorkingDirectory(request, &summary, &problem, &warnings);
  // A file that could not be written was reported where it happened.
  if (!problem.empty()) std::fprintf(stderr, "hmm_import: %s\n", problem.c_str());
  for (size_t i = said; i < warnings.size(); ++i) ConsoleWarning("%s", warnings[i].c_str());
  return FinishStandardOutput(status);
}
