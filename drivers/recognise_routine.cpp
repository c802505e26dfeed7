// hmm_recognise: the word of every recording of the test list, or of each
// live utterance, decided over the lexicon with the batch test's start-up,
// front end and scoring.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/common.h"
#include "common/console.h"
#include "common/text_input.h"
#include "common/workdir.h"
#include "drivers/drivers.h"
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

}  // namespace

int RecogniseTestList(const RecogniserOptions& options, const std::map<std::string, std::string>* references) {
  std::vector<std::string> entries;
  if (!ReadTestList(&entries)) return 1;
  RecogniserOutputs outputs;
  if (!OpenRecogniserOutputs(options, &outputs)) return 1;
  Progress progress;
  StartProgress(&progress);
  RunSummary summary;
  for (size_t i = 0; i < entries.size(); ++i) {
    Outcome o = RecogniseEntry(entries[i], options);
    JudgeOutcome(references, &o, &summary);
    ClearProgress(&progress);
    if (!o.used) std::fprintf(stderr, "hmm_recognise: %s\n", o.problem.c_str());
    PrintOutcome(static_cast<int>(i), o, options.nbest);
    WriteOutcome(&outputs, o);
    ShowProgress(&progress, static_cast<int>(i + 1), static_cast<int>(entries.size()));
  }
  ClearProgress(&progress);
  PrintSummary(summary, references != nullptr);
  const bool written = CloseRecogniserOutputs(&outputs);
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
  std::map<std::string, std::string> references;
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
