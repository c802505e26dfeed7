// hmm_recognise: the word of every recording of the test list, or of each
// live utterance, decided over the lexicon of the working directory's
// context.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/common.h"
#include "common/console.h"
#include "drivers/drivers.h"
#include "drivers/output_files.h"
#include "drivers/recognise.h"
#include "drivers/utterance.h"
#include "drivers/working_dir.h"
#include "platform/platform.h"

namespace {

// The entries of the test list; false (reported) when it cannot be read.
bool ReadEntries(const WorkingFiles& files, std::vector<std::string>* entries) {
  FILE* list = OpenSystemFile(files.testList.c_str(), "rb");
  if (list == nullptr) {
    ConsoleFailure("test list %s cannot be opened", files.testList.c_str());
    return false;
  }
  TestListRead read = ReadTestList(list, files.testList.c_str(), ENTRY_NAME_LIMIT, true);
  if (read.fault) {
    ConsoleFailure("test list %s: %s", files.testList.c_str(), read.fault.detail.c_str());
    return false;
  }
  *entries = std::move(read.entries);
  return true;
}

// Reads, analyses and decides one entry; a recording that cannot be used is
// left undecided, with the path and what is wrong in the outcome.
Outcome RecogniseEntry(const RecognitionContext& context, const std::string& entry, const RecogniserOptions& options,
                       UtteranceScratch* scratch, std::string* mismatch) {
  Outcome o;
  o.entry = entry;
  const std::string path = EntryPath(context.files.directory, entry);
  EntryOptions read;
  read.convert = options.convert;
  const EntryFeatures features = ReadEntryFeatures(path, read, scratch);
  if (!features.used) {
    o.problem = path + ": " + features.problem;
    return o;
  }
  o.used = true;
  o.conversion = features.conversion;
  DecisionOptions decision;
  decision.beam = options.beam;
  o.decision = DecideFrames(context, context.lexicon, features.frames, decision, scratch, mismatch);
  return o;
}

// The references of the entries; names the references that match no entry
// (the first few of them). False (reported) when none matches: the run would
// count nothing.
bool CheckReferences(const std::string& path, const ReferenceFile& file, const std::vector<std::string>& entries,
                     const std::string& folder, ReferenceTable* references) {
  std::vector<const ReferenceLine*> unmatched;
  MatchReferences(file, entries, folder, references, &unmatched);
  const size_t given = file.labelFile ? file.patterns.size() : file.lines.size();
  if (given == 0) {
    ConsoleFailure("reference file %s holds no reference: nothing would be counted", path.c_str());
    return false;
  }
  const char* first = entries.empty() ? "the list is empty, so none" : entries[0].c_str();
  if (unmatched.size() == given && file.labelFile) {
    ConsoleFailure("no pattern of reference file %s matches an entry of the test list (%s is its first entry; a pattern "
                   "matches its path below the list's folder, or its whole path, each without the extension): nothing "
                   "would be counted",
                   path.c_str(), first);
    return false;
  }
  if (unmatched.size() == given) {
    ConsoleFailure("no line of reference file %s names an entry of the test list (%s is its first entry; "
                   "'\\' and '/' match alike, a leading one is left out): nothing would be counted",
                   path.c_str(), first);
    return false;
  }
  constexpr size_t NAMED_LINES = 10;  // more would bury the run's lines
  for (size_t i = 0; i < unmatched.size() && i < NAMED_LINES; ++i) {
    if (file.labelFile)
      ConsoleWarning("reference file %s line %d: \"%s\" matches no entry of the test list", path.c_str(), unmatched[i]->line,
                     unmatched[i]->entry.c_str());
    else
      ConsoleWarning("reference file %s line %d: %s names no entry of the test list", path.c_str(), unmatched[i]->line,
                     unmatched[i]->entry.c_str());
  }
  if (unmatched.size() > NAMED_LINES)
    ConsoleWarning("reference file %s: %d more %s no entry of the test list", path.c_str(),
                   static_cast<int>(unmatched.size() - NAMED_LINES), file.labelFile ? "blocks match" : "lines name");
  return true;
}

// Refuses outputs that name a file the run reads, or one another: before
// anything is opened for writing. False (reported) on a clash.
bool CheckOutputFiles(const RecogniserOptions& options, const RecognitionContext& context,
                      const std::vector<std::string>& entries) {
  RunFiles files;
  AddContextInputs(context, &files);
  for (size_t i = 0; i < entries.size(); ++i) AddEntryInput(context, entries[i], i, &files);
  if (!options.references.empty()) AddRunInput(&files, "the reference file " + options.references, options.references);
  for (const auto& [option, path] : RecogniserOutputFiles(options))
    AddRunOutput(&files, std::string(option) + " " + path, path);
  const std::string clash = FindFileClash(files);
  if (clash.empty()) return true;
  ConsoleFailure("%s; nothing is written", clash.c_str());
  return false;
}

}  // namespace

int RecogniseTestList(const RecogniserOptions& options, const ReferenceFile* referenceFile, const RecognitionContext& context) {
  std::vector<std::string> entries;
  if (!ReadEntries(context.files, &entries)) return 1;
  ReferenceTable table;
  const ReferenceTable* references = referenceFile != nullptr ? &table : nullptr;
  if (referenceFile != nullptr &&
      !CheckReferences(options.references, *referenceFile, entries, context.files.directory, &table))
    return 1;
  if (!CheckOutputFiles(options, context, entries)) return 1;
  const bool bySpeaker = InSpeakerFolders(entries);
  RecogniserOutputs* outputs = StartRecogniserOutputs(options, bySpeaker);
  if (outputs == nullptr) return 1;
  Progress progress;
  StartProgress(&progress);
  RunSummary summary;
  summary.bySpeaker = bySpeaker;
  UtteranceScratch scratch;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string mismatch;
    Outcome o = RecogniseEntry(context, entries[i], options, &scratch, &mismatch);
    if (!mismatch.empty()) {
      ClearProgress(&progress);
      ConsoleFailure("%s", mismatch.c_str());
      DiscardRecogniserOutputs(outputs);
      return 1;
    }
    JudgeOutcome(references, context.lexicon, &o, &summary);
    if (!o.used) {
      ClearProgress(&progress);
      ConsoleFailure("%s", o.problem.c_str());
    }
    ClearProgressForOutput(&progress);
    PrintOutcome(static_cast<int>(i), o, options.nbest, context.lexicon);
    WriteOutcome(outputs, o, context);
    ShowProgress(&progress, static_cast<int>(i + 1), static_cast<int>(entries.size()));
  }
  ClearProgress(&progress);
  PrintSummary(summary, references != nullptr, context.lexicon);
  const bool written = FinishRecogniserOutputs(outputs);
  return summary.unused == 0 && written ? 0 : 1;
}

int RunRecogniser(int argc, char** argv) {
  const CommandLineSpec& spec = RecogniserCommandLine();
  CommandLine line;
  if (const int status = ReadCommandLine(argc, argv, spec, &line); status >= 0) return status;
  RecogniserOptions options;
  std::string problem;
  if (!RecogniserOptionsOf(line, &options, &problem)) return RefuseCommandLine(spec, problem);
  ReferenceFile references;
  if (!options.references.empty() && !ReadReferences(options.references, &references, &problem)) {
    ConsoleFailure("%s", problem.c_str());
    return 1;
  }
  StartUpOwnProgram();
  std::string directory;
  if (!ReadCurrentDirectory(&directory)) return 1;
  RecognitionContext context;
  std::vector<ConsoleLine> lines;
  const InputFault loaded = LoadContext(InputFilesOf(options.inputs, directory), &context, &lines);
  PrintConsoleLines(lines, options.quiet);
  if (loaded) {
    ConsoleFailure("%s", DescribeFault(loaded).c_str());
    return 1;
  }
  for (const std::string& line : UnloadedModelLines(context.lexicon, ModelCountOf(context.models)))
    ConsolePrint("%s", line.c_str());
  if (const std::string untransitioned = CheckTransitions(context, context.lexicon); !untransitioned.empty()) {
    ConsoleFailure("%s", untransitioned.c_str());
    return 1;
  }
  if (options.live) return RecogniseLive(options, context);
  return RecogniseTestList(options, options.references.empty() ? nullptr : &references, context);
}
