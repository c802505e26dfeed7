// hmm_recognise: the word of every recording of the test list, or of each
// live utterance, decided over the lexicon with the batch test's start-up,
// front end and scoring.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/common.h"
#include "common/console.h"
#include "common/text_input.h"
#include "common/workdir.h"
#include "drivers/drivers.h"
#include "drivers/output_files.h"
#include "drivers/parameter_files.h"
#include "drivers/recognise.h"
#include "drivers/recordings.h"
#include "frontend/frontend.h"
#include "models/models.h"
#include "platform/platform.h"

namespace {

// The entries of the test list; false (reported) when it cannot be read.
bool ReadTestList(std::vector<std::string>* entries) {
  char path[PATH_SIZE];
  BuildPath(path, sizeof path, "%s\\%s", WorkingDir, TEST_LIST_FILE);
  FILE* list = OpenSystemFile(path, "rb");
  if (list == nullptr) {
    std::fprintf(stderr, "hmm_recognise: test list %s cannot be opened\n", path);
    return false;
  }
  TokenStream tokens;
  OpenTokenStream(&tokens, list);
  for (;;) {
    char entry[PATH_SIZE];
    std::string problem;
    const TokenResult r = ReadTestListEntry(&tokens, static_cast<int>(entries->size()), entry, &problem);
    if (r == TokenResult::None) break;
    if (r != TokenResult::Read) {
      std::fprintf(stderr, "hmm_recognise: test list %s: %s\n", path, problem.c_str());
      std::fclose(list);
      return false;
    }
    entries->push_back(entry);
    if (AtEndOfFile(&tokens)) break;
  }
  std::fclose(list);
  return true;
}

// Reads, analyses and decides one entry; a recording that cannot be used is
// reported on standard error and left undecided. A parameter file
// (IsParameterFile) gives its rows to the scoring as they are, without the
// front end; anything else is a recording.
Outcome RecogniseEntry(const std::string& entry, const RecogniserOptions& options) {
  Outcome o;
  o.entry = entry;
  char path[PATH_SIZE];
  std::string problem;
  int frames = 0;
  if (std::snprintf(path, sizeof path, "%s%s", WorkingDir, entry.c_str()) >= static_cast<int>(sizeof path)) {
    problem = "the path is longer than " + std::to_string(PATH_SIZE - 1) + " characters";
  } else if (IsParameterFile(path)) {
    std::vector<float> rows;
    const ParameterRead p = ReadParameterFile(path, MAX_FRAMES, &rows);
    if (p.fault == ParameterFault::None) {
      o.used = true;
      frames = p.frames;
      std::copy(rows.begin(), rows.end(), &FeatureMatrix[0][0]);
    }
    // A file that cannot be opened is reported as a recording is.
    problem = p.fault == ParameterFault::Unusable ? "parameter file: " + p.problem : p.problem;
  } else {
    RecordingOptions read;
    read.containers = true;
    read.convert = options.convert;
    const RecordingRead r = ReadRecording(path, read, SampleBuffer);
    if (r.fault == RecordingFault::None) {
      o.used = true;
      o.conversion = r.conversion;
      frames = ExtractFeatures(SampleBuffer, r.samples);
    }
    problem = r.problem;
  }
  if (o.used) {
    ScoreUtterance(frames);
    DecideUtterance(frames, &o.decision);
    return o;
  }
  o.problem = std::string(path) + ": " + problem;
  return o;
}

// Names the reference lines that match no entry (the first few of them);
// false (reported) when none matches: the run would count nothing.
bool CheckReferences(const std::string& path, const ReferenceTable& references, const std::vector<std::string>& entries) {
  std::set<std::string> keys;
  for (const std::string& e : entries) keys.insert(ReferenceKey(e));
  std::map<int, const ReferenceLine*> unmatched;  // by line number
  for (const auto& [key, line] : references)
    if (keys.count(key) == 0) unmatched.emplace(line.line, &line);
  if (references.empty()) {
    ConsoleFailure("reference file %s holds no reference: nothing would be counted", path.c_str());
    return false;
  }
  if (unmatched.size() == references.size()) {
    ConsoleFailure("no line of reference file %s names an entry of the test list (%s is its first entry; "
                   "'\\' and '/' match alike, a leading one is left out): nothing would be counted",
                   path.c_str(), entries.empty() ? "the list is empty, so none" : entries[0].c_str());
    return false;
  }
  constexpr size_t NAMED_LINES = 10;  // more would bury the run's lines
  size_t named = 0;
  for (const auto& [number, line] : unmatched) {
    if (named++ == NAMED_LINES) break;
    ConsoleWarning("reference file %s line %d: %s names no entry of the test list", path.c_str(), number,
                   line->entry.c_str());
  }
  if (unmatched.size() > NAMED_LINES)
    ConsoleWarning("reference file %s: %d more lines name no entry of the test list", path.c_str(),
                   static_cast<int>(unmatched.size() - NAMED_LINES));
  return true;
}

// Refuses outputs that name a file the run reads, or one another: before
// anything is opened for writing. False (reported) on a clash.
bool CheckOutputFiles(const RecogniserOptions& options, const std::vector<std::string>& entries) {
  RunFiles files;
  const std::string wd = WorkingDir;
  auto input = [&](const std::string& role, const std::string& systemPath) {
    AddRunInput(&files, role + " " + systemPath, LocalPath(systemPath.c_str()));
  };
  input("the model list", wd + "\\" + MODEL_LIST_FILE);
  for (int m = 0; m < ModelCount; ++m) input("the definition", wd + "\\" + MODEL_DIR + "\\" + ModelStore[m].name);
  input("the lexicon", wd + "\\" + LEXICON_FILE);
  input("the test list", wd + "\\" + TEST_LIST_FILE);
  for (size_t i = 0; i < entries.size(); ++i)
    AddRunInput(&files, "the recording " + entries[i] + " (entry " + std::to_string(i) + " of the test list)",
                LocalPath((wd + entries[i]).c_str()));
  if (!options.references.empty()) AddRunInput(&files, "the reference file " + options.references, options.references);
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--results", &options.results}, {"--mlf", &options.mlf},         {"--align", &options.alignment},
      {"--trn", &options.trn},         {"--ref-trn", &options.referenceTrn},
  };
  for (const auto& [option, path] : outputs)
    if (!path->empty()) AddRunOutput(&files, std::string(option) + " " + *path, *path);
  const std::string clash = FindFileClash(files);
  if (clash.empty()) return true;
  ConsoleFailure("%s; nothing is written", clash.c_str());
  return false;
}

}  // namespace

int RecogniseTestList(const RecogniserOptions& options, const ReferenceTable* references) {
  std::vector<std::string> entries;
  if (!ReadTestList(&entries)) return 1;
  if (references != nullptr && !CheckReferences(options.references, *references, entries)) return 1;
  if (!CheckOutputFiles(options, entries)) return 1;
  RecogniserOutputs* outputs = StartRecogniserOutputs(options);
  if (outputs == nullptr) return 1;
  Progress progress;
  StartProgress(&progress);
  RunSummary summary;
  for (size_t i = 0; i < entries.size(); ++i) {
    Outcome o = RecogniseEntry(entries[i], options);
    JudgeOutcome(references, &o, &summary);
    if (!o.used) {
      ClearProgress(&progress);
      std::fprintf(stderr, "hmm_recognise: %s\n", o.problem.c_str());
    }
    ClearProgressForOutput(&progress);
    PrintOutcome(static_cast<int>(i), o, options.nbest);
    WriteOutcome(outputs, o);
    ShowProgress(&progress, static_cast<int>(i + 1), static_cast<int>(entries.size()));
  }
  ClearProgress(&progress);
  PrintSummary(summary, references != nullptr);
  const bool written = FinishRecogniserOutputs(outputs);
  return summary.unused == 0 && written ? 0 : 1;
}

int RunRecogniser(int argc, char** argv) {
  RecogniserOptions options;
  std::string problem;
  if (!ParseRecogniserOptions(argc, argv, &options, &problem)) {
    std::fprintf(stderr, "hmm_recognise: %s\n%s", problem.c_str(), RECOGNISER_USAGE);
    return 2;
  }
  if (options.help) {
    std::fputs(RECOGNISER_USAGE, stdout);
    return 0;
  }
  ReferenceTable references;
  if (!options.references.empty() && !ReadReferences(options.references, &references, &problem)) {
    std::fprintf(stderr, "hmm_recognise: %s\n", problem.c_str());
    return 1;
  }
  StartUpTest();
  CheckLexiconModels();
  const int untransitioned = ModelWithoutTransitions(ProgramLexicon(), ModelFacts, ModelCount);
  if (untransitioned >= 0) {
    std::fprintf(stderr, "hmm_recognise: %s\n",
                 NoTransitionsProblem(std::string(WorkingDir) + "\\" + MODEL_DIR + "\\" + ModelStore[untransitioned].name).c_str());
    return 1;
  }
  if (options.live) return RecogniseLive(options);
  return RecogniseTestList(options, options.references.empty() ? nullptr : &references);
}
