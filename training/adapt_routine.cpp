#include "training/adapt_routine.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <span>

#include "common/console.h"
#include "common/kernel_choice.h"
#include "common/tasks.h"
#include "common/text_input.h"
#include "common/workdir.h"
#include "drivers/command_line.h"
#include "drivers/drivers.h"
#include "drivers/output_files.h"
#include "drivers/recordings.h"
#include "drivers/utterance.h"
#include "drivers/working_dir.h"
#include "platform/platform.h"
#include "training/build_routine.h"

namespace fs = std::filesystem;

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

// ---- The set's Gaussians and states as the adaptation library takes them ----

// Gaussian id i is mixture i of the set's pools.
std::vector<AdaptGaussian> GaussiansOf(const ModelSet& set) {
  std::vector<AdaptGaussian> gaussians(set.gconst.size());
  for (size_t i = 0; i < gaussians.size(); ++i) {
    std::memcpy(gaussians[i].mean, set.mean.data() + i * VEC_SIZE, sizeof gaussians[i].mean);
    std::memcpy(gaussians[i].var, set.variance.data() + i * VEC_SIZE, sizeof gaussians[i].var);
    gaussians[i].gconst = set.gconst[i];
  }
  return gaussians;
}

std::vector<AdaptState> StatesOf(const ModelSet& set) {
  std::vector<AdaptState> states(set.mixCount.size());
  for (size_t s = 0; s < states.size(); ++s) {
    const size_t first = set.firstMix[s];
    for (int m = 0; m < set.mixCount[s]; ++m) {
      states[s].mix.push_back(static_cast<int>(first) + m);
      states[s].weight.push_back(set.weight[first + static_cast<size_t>(m)]);
    }
  }
  return states;
}

// The set with the means of gaussians, made ready for scoring again.
void PutMeans(const std::vector<AdaptGaussian>& gaussians, RecognitionContext* context) {
  ModelSet& set = context->models;
  for (size_t i = 0; i < gaussians.size(); ++i)
    std::memcpy(set.mean.data() + i * VEC_SIZE, gaussians[i].mean, sizeof gaussians[i].mean);
  PrepareContext(context);
}

// The first model, state and mixture that hold mixture i of the pools, for
// messages.
std::string PlaceOfMixture(const ModelSet& set, size_t i) {
  for (int m = 0; m < ModelCountOf(set); ++m)
    for (int q = 1; q <= set.numStates[static_cast<size_t>(m)] - 2; ++q) {
      const auto s = static_cast<size_t>(StateOfSlot(set, m, q));
      if (i >= set.firstMix[s] && i < set.firstMix[s] + static_cast<size_t>(set.mixCount[s]))
        return "model " + set.names[static_cast<size_t>(m)] + " state " + std::to_string(q + 1) + " mixture " +
               std::to_string(i - set.firstMix[s] + 1);
    }
  return "mixture " + std::to_string(i);
}

std::string GaussianProblem(const ModelSet& set, const std::vector<AdaptGaussian>& gaussians) {
  for (size_t i = 0; i < gaussians.size(); ++i) {
    const AdaptGaussian& g = gaussians[i];
    bool usable = std::isfinite(g.gconst);
    for (int d = 0; d < VEC_SIZE && usable; ++d)
      usable = std::isfinite(g.mean[d]) && std::isfinite(g.var[d]) && g.var[d] > 0.0f;
    if (!usable)
      return PlaceOfMixture(set, i) +
             " has a mean, variance or constant that is not finite, or a variance not above 0: it cannot be adapted";
  }
  return "";
}

// ---- Alignment ----

struct RecordingAlignment {
  int entry = -1;           // the lexicon entry whose spelling gave the best path; -1: none finishes
  double score = NEG_INF;   // that path's log likelihood
  std::vector<int> states;  // per frame, the set's state that emitted it
  std::string mismatch;     // a check-mode difference of the scoring
};

struct AlignmentJob {
  const RecognitionContext* context;
  const std::vector<SpeakerRecording>* recordings;
  const std::vector<std::vector<int>>* entries;  // per recording, the lexicon entries of its word
  std::vector<RecordingAlignment>* alignments;
};

// One recording a task, each with a scratch of its own and its scoring on
// the task's own thread: the alignments do not depend on the thread count.
void AlignRecordingTask(int task, void* argument) {
  const AlignmentJob& job = *static_cast<const AlignmentJob*>(argument);
  const auto r = static_cast<size_t>(task);
  const SpeakerRecording& recording = (*job.recordings)[r];
  RecordingAlignment& a = (*job.alignments)[r];
  a = RecordingAlignment{};
  const Lexicon& lexicon = job.context->lexicon;
  const ModelSet& set = job.context->models;
  UtteranceScratch scratch;
  const int frames = static_cast<int>(recording.rows.size());
  TakeFeatureRows(frames > 0 ? recording.rows[0].data() : nullptr, frames, &scratch);
  SpellingPath path, best;
  // Variants in lexicon order; a tie keeps the first.
  for (int w : (*job.entries)[r]) {
    const auto first = static_cast<size_t>(lexicon.first[static_cast<size_t>(w)]);
    const auto end = static_cast<size_t>(lexicon.first[static_cast<size_t>(w) + 1]);
    const std::span<const int> spelling(lexicon.spelling.data() + first, end - first);
    std::string mismatch;
    const double score = AlignFrames(*job.context, spelling, frames, 1, &scratch, &path, &mismatch);
    if (a.mismatch.empty()) a.mismatch = mismatch;
    if (score > a.score) {
      a.score = score;
      a.entry = w;
      best = path;
    }
  }
  if (a.entry < 0) return;
  const auto first = static_cast<size_t>(lexicon.first[static_cast<size_t>(a.entry)]);
  a.states.resize(best.slot.size());
  for (size_t t = 0; t < best.slot.size(); ++t)
    a.states[t] = StateOfSlot(set, lexicon.spelling[first + static_cast<size_t>(best.position[t])], best.slot[t]);
}

std::string AlignRecordings(const RecognitionContext& context, const std::vector<SpeakerRecording>& recordings,
                            const std::vector<std::vector<int>>& entries, int threads,
                            std::vector<RecordingAlignment>* alignments) {
  alignments->assign(recordings.size(), RecordingAlignment{});
  AlignmentJob job{&context, &recordings, &entries, alignments};
  RunTasksOn(threads, static_cast<int>(recordings.size()), AlignRecordingTask, &job);
  for (const RecordingAlignment& a : *alignments)
    if (!a.mismatch.empty()) return a.mismatch;
  return "";
}

const char* ShapeName(MllrShape shape) {
  switch (shape) {
    case MllrShape::Full:
      return "full";
    case MllrShape::Blocks:
      return "blocks";
    case MllrShape::Diagonal:
      return "diagonal";
  }
  return "?";
}

}  // namespace

// ---- The adaptation ----

std::string SpeakerAdaptOptionsProblem(const SpeakerAdaptOptions& options) {
  const AdaptationOptions& a = options.adaptation;
  char text[200];
  if (options.passes < 1 || options.passes > MAX_ADAPT_PASSES) {
    std::snprintf(text, sizeof text, "passes %d (1 to %d)", options.passes, MAX_ADAPT_PASSES);
    return text;
  }
  if (!a.mllr && !a.map) return "neither MLLR nor MAP asked for";
  const struct {
    const char* what;
    double value, high;
  } limits[] = {{"MAP prior weight", a.tau, MAX_ADAPT_MAP_WEIGHT},
                {"MLLR prior weight", a.mllrOptions.priorWeight, MAX_ADAPT_MLLR_WEIGHT},
                {"frames a class needs", a.mllrOptions.minOccupancy, MAX_ADAPT_MIN_FRAMES}};
  for (const auto& limit : limits)
    if (!(limit.value >= 0.0 && limit.value <= limit.high)) {
      std::snprintf(text, sizeof text, "%s %g (0 to %g)", limit.what, limit.value, limit.high);
      return text;
    }
  return AdaptationOptionsProblem(a);
}

bool ParseMllrShape(const std::string& text, MllrShape* shape) {
  for (MllrShape s : {MllrShape::Full, MllrShape::Blocks, MllrShape::Diagonal})
    if (text == ShapeName(s)) {
      *shape = s;
      return true;
    }
  return false;
}

std::string DescribeSpeakerAdaptOptions(const SpeakerAdaptOptions& options) {
  const AdaptationOptions& a = options.adaptation;
  char text[400];
  std::string steps;
  if (a.mllr) {
    std::snprintf(text, sizeof text,
                  "MLLR of the means (%d regression class%s, %s transforms, at least %g frames a class, prior weight "
                  "%g frames)",
                  a.regressionClasses, a.regressionClasses == 1 ? "" : "es", ShapeName(a.mllrOptions.shape),
                  a.mllrOptions.minOccupancy, a.mllrOptions.priorWeight);
    steps = text;
  }
  if (a.map) {
    std::snprintf(text, sizeof text, "MAP of the means (prior weight %g frames)", a.tau);
    steps += (steps.empty() ? "" : " then ") + std::string(text);
  }
  std::snprintf(text, sizeof text, "; %d pass%s", options.passes, options.passes == 1 ? "" : "es");
  return steps + text;
}

std::string AdaptSpeakerModels(const RecognitionContext& context, const std::vector<SpeakerRecording>& recordings,
                               const SpeakerAdaptOptions& options, int threads, ModelSet* adapted,
                               SpeakerAdaptReport* report) {
  *adapted = ModelSet{};
  *report = SpeakerAdaptReport{};
  std::string problem = SpeakerAdaptOptionsProblem(options);
  if (!problem.empty()) return problem;
  const ModelSet& set = context.models;
  const Lexicon& lexicon = context.lexicon;
  const std::vector<AdaptGaussian> original = GaussiansOf(set);
  problem = GaussianProblem(set, original);
  if (!problem.empty()) return problem;

  // Each recording's entries, every model of them checked once.
  std::map<std::string, std::vector<int>> entriesOfWord;
  for (int w = 0; w < WordCountOf(lexicon); ++w) entriesOfWord[lexicon.names[static_cast<size_t>(w)]].push_back(w);
  std::vector<std::vector<int>> entries;
  std::set<std::string> words;
  for (const SpeakerRecording& r : recordings) {
    const auto found = entriesOfWord.find(r.word);
    if (found == entriesOfWord.end()) return "recording " + r.name + ": \"" + r.word + "\" is not a word of the lexicon";
    for (const FeatureRow& row : r.rows)
      for (float v : row)
        if (!std::isfinite(v)) return "recording " + r.name + ": a feature value is not finite";
    entries.push_back(found->second);
    if (!words.insert(r.word).second) continue;
    for (int w : found->second)
      for (int p = lexicon.first[static_cast<size_t>(w)]; p < lexicon.first[static_cast<size_t>(w) + 1]; ++p) {
        const int m = lexicon.spelling[static_cast<size_t>(p)];
        if (m < 0 || m >= ModelCountOf(set))
          return "word \"" + r.word + "\" (lexicon entry " + std::to_string(w) + ") is spelled with model index " +
                 std::to_string(m) + ", which the set has not";
        if (!set.hasTransitions[static_cast<size_t>(m)])
          return "word \"" + r.word + "\" is spelled with model " + set.names[static_cast<size_t>(m)] +
                 ", whose definition has no <TRANSP>: the alignment needs its transitions";
      }
  }

  const std::vector<AdaptState> states = StatesOf(set);
  std::string& log = report->log;
  AppendLogLine(&log, "Adaptation: %s", DescribeSpeakerAdaptOptions(options).c_str());
  AppendLogLine(&log, "%d recording%s of %d word%s", static_cast<int>(recordings.size()), recordings.size() == 1 ? "" : "s",
             static_cast<int>(words.size()), words.size() == 1 ? "" : "s");
  RecognitionContext current = context;
  PrepareContext(&current);
  std::vector<AdaptGaussian> gaussians = original;  // the means of current
  std::vector<char> noted(recordings.size(), 0);
  std::vector<RecordingAlignment> alignments;
  // Frames and summed scores of the aligned recordings under current.
  auto align = [&](int pass, long* frames, double* total, int* aligned) -> std::string {
    const std::string mismatch = AlignRecordings(current, recordings, entries, threads, &alignments);
    if (!mismatch.empty()) return mismatch;
    *frames = 0;
    *total = 0.0;
    *aligned = 0;
    for (size_t r = 0; r < recordings.size(); ++r) {
      if (alignments[r].entry < 0) {
        if (!noted[r]) {
          char line[1200];
          std::snprintf(line, sizeof line, "%s: no path through its word \"%s\" in %d frames (pass %d); left out",
                        recordings[r].name.c_str(), recordings[r].word.c_str(),
                        static_cast<int>(recordings[r].rows.size()), pass);
          AppendLogLine(&log, "%s", line);
          report->leftOut.push_back(line);
        }
        noted[r] = 1;
        continue;
      }
      *frames += static_cast<long>(recordings[r].rows.size());
      *total += alignments[r].score;
      ++*aligned;
    }
    return "";
  };
  for (int pass = 1; pass <= options.passes; ++pass) {
    long frames = 0;
    double total = 0.0;
    int aligned = 0;
    if (std::string m = align(pass, &frames, &total, &aligned); !m.empty()) return m;
    if (aligned == 0) return "no recording has a path through its word: nothing to adapt from";
    AppendLogLine(&log, "Pass %d of %d: %d of %d recordings aligned to their words, %ld frames; alignment log likelihood "
               "per frame %.6f under the %s models",
               pass, options.passes, aligned, static_cast<int>(recordings.size()), frames,
               total / static_cast<double>(frames), pass == 1 ? "unadapted" : "adapted");
    if (pass == 1) report->alignmentBefore = total / static_cast<double>(frames);
    // The posteriors under the models that aligned, in recording order.
    AdaptationData data;
    for (size_t r = 0; r < recordings.size(); ++r) {
      const RecordingAlignment& a = alignments[r];
      if (a.entry < 0) continue;
      for (size_t t = 0; t < a.states.size(); ++t)
        AppendStateFrame(gaussians, states[static_cast<size_t>(a.states[t])], recordings[r].rows[t], &data);
    }
    // Every pass moves the original means, from its own alignments.
    std::vector<AdaptGaussian> next = original;
    problem = AdaptGaussianMeans(data, options.adaptation, &next, &report->last, &log);
    if (!problem.empty()) return problem;
    gaussians = std::move(next);
    PutMeans(gaussians, &current);
    report->recordingsAligned = aligned;
    report->framesAligned = frames;
  }
  long frames = 0;
  double total = 0.0;
  int aligned = 0;
  if (std::string m = align(options.passes + 1, &frames, &total, &aligned); !m.empty()) return m;
  report->alignmentAfter = aligned > 0 ? total / static_cast<double>(frames) : NEG_INF;
  AppendLogLine(&log, "After adaptation: %d recordings aligned, %ld frames; alignment log likelihood per frame %.6f "
             "under the adapted models",
             aligned, frames, report->alignmentAfter);
  *adapted = std::move(current.models);
  return "";
}

HmmDefinition DefinitionOfModel(const ModelSet& set, int m) {
  const auto mi = static_cast<size_t>(m);
  const int n = set.numStates[mi];
  HmmDefinition hmm;
  hmm.name = set.names[mi];
  hmm.numStates = n;
  hmm.state.resize(static_cast<size_t>(n));
  for (int q = 1; q <= n - 2; ++q) {
    const auto s = static_cast<size_t>(StateOfSlot(set, m, q));
    StateDefinition& state = hmm.state[static_cast<size_t>(q)];
    state.numMixes = set.mixCount[s];
    for (int k = 0; k < state.numMixes; ++k) {
      const size_t i = set.firstMix[s] + static_cast<size_t>(k);
      GaussianParams g;
      std::memcpy(g.mean, set.mean.data() + i * VEC_SIZE, sizeof g.mean);
      std::memcpy(g.var, set.variance.data() + i * VEC_SIZE, sizeof g.var);
      g.gconst = set.gconst[i];
      state.mix.push_back(g);
      state.weight.push_back(set.weight[i]);
    }
  }
  const float* trans = set.transProb.data() + set.firstTransition[mi];
  hmm.trans.assign(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(n), 0.0f));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      hmm.trans[static_cast<size_t>(i)][static_cast<size_t>(j)] = trans[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)];
  return hmm;
}

// ---- The program ----

namespace {

// An adaptation recording of ADAPTDIR.
struct AdaptFile {
  std::string name;
  std::string word;
};

// Why a file name is not <word>_<n>.<ext>, or empty: a word before the last
// '_' and something between it and the extension.
std::string AdaptNameProblem(const std::string& fileName) {
  const std::string stem = fs::path(fileName).stem().string();
  const size_t cut = stem.rfind('_');
  if (cut == std::string::npos || cut == 0) return "has no word before a '_'";
  if (cut + 1 == stem.size()) return "has nothing between its last '_' and its extension";
  return "";
}

// Reads the whole file at path (the system's spelling); false when it cannot
// be opened or read.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  FILE* f = OpenSystemFile(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->clear();
  char block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes->append(block, n);
  const bool read = std::ferror(f) == 0;
  std::fclose(f);
  return read;
}

bool SystemFileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(LocalPath(path.c_str()), error);
}

// One file of WD copied byte for byte into OUTWD.
struct CopiedFile {
  bool recording;        // a test recording (else one of WD's lists)
  std::string role;      // for messages
  std::string source;    // the system's spelling
  std::string relative;  // below OUTWD, '/'-separated
  std::string bytes;
};

// The console and the log file get the same lines.
struct AdaptLog {
  std::string text;
  void Add(const std::string& lines) {
    ConsolePrint("%s", lines.c_str());
    text += lines;
  }
};

// The recordings of ADAPTDIR by name, byte order; the log gets a line for
// every other entry and why it is not used.
bool ListAdaptationFiles(const std::string& adaptDir, const Lexicon& lexicon, std::vector<AdaptFile>* files,
                         AdaptLog* log) {
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(adaptDir, error)) names.push_back(entry.path().filename().string());
  if (error) {
    ConsoleFailure("ADAPTDIR %s cannot be read (%s)", adaptDir.c_str(), error.message().c_str());
    return false;
  }
  std::sort(names.begin(), names.end());
  const std::set<std::string> words(lexicon.names.begin(), lexicon.names.end());
  std::string notes;
  for (const std::string& name : names) {
    const fs::path path = fs::path(adaptDir) / name;
    std::error_code kind;
    if (fs::is_directory(path, kind)) {
      AppendLogLine(&notes, "%s/: a folder, not read", name.c_str());
      continue;
    }
    if (!fs::is_regular_file(path, kind) || !IsRecordingName(name)) {
      AppendLogLine(&notes, "%s: not an adaptation recording (<word>_<n> of %s), not used", name.c_str(),
                 RecordingExtensionsText().c_str());
      continue;
    }
    if (const std::string why = AdaptNameProblem(name); !why.empty()) {
      AppendLogLine(&notes, "%s: not named <word>_<n>: its name %s; not used", name.c_str(), why.c_str());
      continue;
    }
    const std::string word = WordOfRecording(name);
    if (words.count(word) == 0) {
      AppendLogLine(&notes, "%s: \"%s\" is not a word of the lexicon; not used", name.c_str(), word.c_str());
      continue;
    }
    files->push_back({name, word});
  }
  log->Add(notes);
  if (files->empty()) {
    ConsoleFailure("ADAPTDIR %s holds no recording <word>_<n> of a word of the lexicon (%s); nothing is written",
                   adaptDir.c_str(), RecordingExtensionsText().c_str());
    return false;
  }
  return true;
}

// Why a model's name cannot name its definition below OUTWD/HMM_model, or
// empty.
std::string ModelFileNameProblem(const std::string& name) {
  if (name == "." || name == "..") return "is \".\" or \"..\"";
  if (name.find_first_of("/\\") != std::string::npos) return "holds a path separator";
  return "";
}

// WD's context loaded, each model fit to be written again: false, reported,
// when it is not.
bool LoadAdaptedContext(const AdaptCommand& command, WorkingFiles* files, RecognitionContext* context) {
  const std::string& wd = command.workingDir;
  if (!IsUsableAsPathBase(wd.c_str())) {
    ConsoleFailure("WD %s has a backslash in its name, which the readers would take for a separator", wd.c_str());
    return false;
  }
  std::error_code error;
  if (!fs::is_directory(command.adaptDir, error)) {
    ConsoleFailure("ADAPTDIR %s is not a folder that can be read", command.adaptDir.c_str());
    return false;
  }
  // WD is where the inputs not named are found; a given list's entries
  // (and references.txt) are below its own folder.
  *files = InputFilesOf(command.inputs, wd);
  std::vector<ConsoleLine> lines;
  const InputFault loaded = LoadContext(*files, context, &lines);
  PrintConsoleLines(lines, true);
  if (loaded) {
    ConsoleFailure("%s", DescribeFault(loaded).c_str());
    return false;
  }
  const ModelSet& set = context->models;
  for (const std::string& line : UnloadedModelLines(context->lexicon, ModelCountOf(set))) ConsolePrint("%s", line.c_str());
  for (int m = 0; m < ModelCountOf(set); ++m) {
    const std::string& name = set.names[static_cast<size_t>(m)];
    if (!set.hasTransitions[static_cast<size_t>(m)]) {
      ConsoleFailure("HMM definition %s has no <TRANSP>: the adapted definitions are written with their transitions",
                     context->definitionPaths[static_cast<size_t>(m)].c_str());
      return false;
    }
    if (const std::string why = ModelFileNameProblem(name); !why.empty()) {
      ConsoleFailure("model name \"%s\" %s: it cannot name its definition in OUTWD", name.c_str(), why.c_str());
      return false;
    }
  }

  return true;
}

// The files OUTWD gets as they are: the context's lists, byte for byte (WD's
// unless the options name others), and the test recordings below the test
// list's folder; notes gets what is not copied. False, reported, when a file
// that must be copied cannot be read.
bool CollectCopies(const AdaptCommand& command, const WorkingFiles& files, std::vector<CopiedFile>* out,
                   std::string* notesOut) {
  std::vector<CopiedFile>& copies = *out;
  std::string& notes = *notesOut;
  auto copyOf = [&](const std::string& role, const std::string& source, const std::string& relative, bool needed) {
    if (!needed && !SystemFileExists(source)) return true;
    CopiedFile c{role == "Test recording", role, source, relative, ""};
    if (!ReadWholeFile(source, &c.bytes)) {
      ConsoleFailure("%s", DescribeFault(UnopenedFile(role, source)).c_str());
      return false;
    }
    copies.push_back(std::move(c));
    return true;
  };
  if (!copyOf("Model list", files.modelList, MODEL_LIST_FILE, true) ||
      !copyOf("Lexicon", files.lexicon, LEXICON_FILE, true) ||
      !copyOf("Test list", files.testList, TEST_LIST_FILE, !command.inputs.list.empty()) ||
      !copyOf("References", files.directory + NativeSeparator() + REFERENCE_FILE, REFERENCE_FILE, false))
    return false;
  const bool hasTestList = std::any_of(copies.begin(), copies.end(), [](const CopiedFile& c) { return c.relative == TEST_LIST_FILE; });
  if (!hasTestList) AppendLogLine(&notes, "WD has no test list: none written");
  const char* listFolder = command.inputs.list.empty() ? "WD" : "the test list's folder";
  if (hasTestList && command.copyTests) {
    FILE* list = OpenSystemFile(files.testList.c_str(), "rb");
    TestListRead read;
    if (list != nullptr) read = ReadTestList(list, files.testList.c_str(), ENTRY_NAME_LIMIT, true);
    if (list == nullptr || read.fault) {
      AppendLogLine(&notes, "the test list cannot be read (%s): no test recordings copied",
                 list == nullptr ? "it cannot be opened" : read.fault.detail.c_str());
    } else {
      std::set<std::string> copied;
      int missing = 0;
      for (const std::string& entry : read.entries) {
        const std::string relative = EntryName(entry);
        if (!copied.insert(relative).second) continue;
        const std::string source = EntryPath(files.directory, entry);
        if (!EntryNamesFile(entry) || relative == ".." || relative.rfind("../", 0) == 0) {
          AppendLogLine(&notes, "test-list entry %s names no file below %s: not copied", entry.c_str(), listFolder);
          continue;
        }
        if (!SystemFileExists(source)) {
          ++missing;
          continue;
        }
        if (!copyOf("Test recording", source, relative, true)) return false;
      }
      if (missing > 0)
        AppendLogLine(&notes, "%d test-list entries name no file in %s: not copied", missing, listFolder);
    }
  }

  return true;
}

// No output may be an input or another output: false, reported, when one is.
bool CheckAdaptFiles(const AdaptCommand& command, const RecognitionContext& context, const std::vector<CopiedFile>& copies,
                     const std::vector<AdaptFile>& adaptFiles) {
  const std::string& outWd = command.outWd;
  const ModelSet& set = context.models;
  RunFiles run;
  // Roles name the files in the local spelling, as the user gave them.
  auto input = [&](const std::string& what, const std::string& systemPath) {
    const std::string local = LocalPath(systemPath.c_str());
    AddRunInput(&run, what + " " + local, local);
  };
  for (const std::string& path : context.definitionPaths) input("the definition", path);
  for (const CopiedFile& c : copies) {
    std::string what = c.role;
    what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    input("the " + what, c.source);
  }
  for (const AdaptFile& f : adaptFiles)
    AddRunInput(&run, "the adaptation recording " + f.name, (fs::path(command.adaptDir) / f.name).string());
  auto output = [&](const std::string& relative, const std::string& what) {
    const std::string path = outWd + "/" + relative;
    AddRunOutput(&run, path + " (" + what + " written)", path);
  };
  for (const std::string& name : set.names) output(std::string(MODEL_DIR) + "/" + name, "the definition of " + name);
  for (const CopiedFile& c : copies) output(c.relative, "a copy of " + c.source);
  output(ADAPT_LOG_FILE, "the log");
  if (const std::string clash = FindFileClash(run); !clash.empty()) {
    ConsoleFailure("%s; nothing is written", clash.c_str());
    return false;
  }
  return true;
}

// The adaptation recordings, read as the builder reads its training
// recordings, as feature rows; false, reported, when one cannot be read or
// none has a frame.
bool ReadAdaptRecordings(const AdaptCommand& command, const std::vector<AdaptFile>& adaptFiles,
                         std::vector<SpeakerRecording>* out, AdaptLog* log) {
  std::vector<SpeakerRecording>& recordings = *out;
  std::string notes;
  UtteranceScratch scratch;
  for (const AdaptFile& f : adaptFiles) {
    std::vector<int16_t> samples;
    std::string problem, note;
    if (!ReadTrainingSamples((fs::path(command.adaptDir) / f.name).string(), command.convert, &samples, &problem,
                             &note)) {
      ConsoleFailure("adaptation recording %s: %s; nothing is written", f.name.c_str(), problem.c_str());
      return false;
    }
    if (!note.empty()) AppendLogLine(&notes, "%s: %s", f.name.c_str(), note.c_str());
    const int frames = ComputeFeatures(samples.data(), samples.size(), 0, &scratch);
    if (frames <= 0) {
      AppendLogLine(&notes, "%s: no whole frame; not used", f.name.c_str());
      continue;
    }
    SpeakerRecording r{f.name, f.word, FeatureRows(static_cast<size_t>(frames))};
    for (int t = 0; t < frames; ++t) std::memcpy(r.rows[static_cast<size_t>(t)].data(), RowsOf(scratch)[t], sizeof(float) * VEC_SIZE);
    recordings.push_back(std::move(r));
  }
  log->Add(notes);
  if (recordings.empty()) {
    ConsoleFailure("no adaptation recording has a whole frame; nothing is written");
    return false;
  }

  return true;
}

// OUTWD: every file started below it through no link, then all put in place;
// a folder the run made goes again when it fails. The status.
int WriteAdaptedWorkingDirectory(const std::string& outWd, const ModelSet& adapted, const std::vector<CopiedFile>& copies,
                                 const AdaptLog& log) {
  std::error_code error;
  RunOutputs outputs;
  if (!MakeRunFolder(&outputs, outWd) || !fs::is_directory(outWd, error)) {
    ConsoleFailure("OUTWD %s cannot be created", outWd.c_str());
    return 1;
  }
  for (int m = 0; m < ModelCountOf(adapted); ++m)
    if (StartWholeTextBelow(&outputs, outWd, std::string(MODEL_DIR) + "/" + adapted.names[static_cast<size_t>(m)],
                            FormatHmmDefinition(DefinitionOfModel(adapted, m))) == nullptr)
      return 1;
  int recordingsCopied = 0;
  for (const CopiedFile& c : copies) {
    if (StartWholeTextBelow(&outputs, outWd, c.relative, c.bytes) == nullptr) return 1;
    recordingsCopied += c.recording ? 1 : 0;
  }
  char summary[400];
  std::snprintf(summary, sizeof summary, "%d models adapted, %d test recordings copied, written to %s\n",
                ModelCountOf(adapted), recordingsCopied, outWd.c_str());
  if (StartTextBelow(&outputs, outWd, ADAPT_LOG_FILE, log.text + summary) == nullptr) return 1;
  // Said before anything is put in place: a run whose standard output is
  // lost places nothing.
  ConsolePrint("%s", summary);
  if (!FinishRunOutputs(&outputs)) return 1;
  return 0;
}

}  // namespace

int AdaptWorkingDirectory(const AdaptCommand& command) {
  WorkingFiles files;
  RecognitionContext context;
  if (!LoadAdaptedContext(command, &files, &context)) return 1;
  AdaptLog log;
  log.Add("Adapting the models of " + command.workingDir + " with the recordings of " + command.adaptDir + "\n");
  std::vector<AdaptFile> adaptFiles;
  if (!ListAdaptationFiles(command.adaptDir, context.lexicon, &adaptFiles, &log)) return 1;
  std::vector<CopiedFile> copies;
  std::string notes;
  if (!CollectCopies(command, files, &copies, &notes)) return 1;
  if (!CheckAdaptFiles(command, context, copies, adaptFiles)) return 1;
  log.Add(notes);
  std::vector<SpeakerRecording> recordings;
  if (!ReadAdaptRecordings(command, adaptFiles, &recordings, &log)) return 1;
  ModelSet adapted;
  SpeakerAdaptReport report;
  const std::string problem = AdaptSpeakerModels(context, recordings, command.options, 0, &adapted, &report);
  log.Add(report.log);
  if (!problem.empty()) {
    ConsoleFailure("%s; nothing is written", problem.c_str());
    return 1;
  }
  return WriteAdaptedWorkingDirectory(command.outWd, adapted, copies, log);
}

int RunSpeakerAdaptation(int argc, char** argv) {
  const CommandLineSpec& spec = AdaptCommandLine();
  CommandLine line;
  if (const int status = ReadCommandLine(argc, argv, spec, &line); status >= 0) return status;
  AdaptCommand command;
  std::string problem;
  if (!AdaptCommandOf(line, &command, &problem)) return RefuseCommandLine(spec, problem);
  StartUpOwnProgram();
  return AdaptWorkingDirectory(command);
}
