#include "training/build_routine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <new>

#include "common/console.h"
#include "common/kernel_choice.h"
#include "common/tasks.h"
#include "common/text_input.h"
#include "common/workdir.h"
#include "drivers/command_line.h"
#include "drivers/context.h"
#include "drivers/drivers.h"
#include "drivers/utterance.h"
#include "drivers/output_files.h"
#include "drivers/recordings.h"
#include "drivers/resample.h"
#include "models/models.h"
#include "platform/platform.h"
#include "interop/model_import.h"

namespace fs = std::filesystem;

namespace {

constexpr int SPEECH_MARGIN = 3;  // frames kept on each side of the detected speech
constexpr int SILENCE_GUARD = 6;  // frames between the speech and the silence used for training
// The program the builder's messages name, as its command line does.
constexpr const char* WHO = BUILD_PROGRAM;
// The longest word, in bytes: its definition names it in quotes, one token
// of the definition reader (TOKEN_SIZE - 1 bytes at most). A file system's
// names (255 bytes) come first.
constexpr size_t OWN_WORD_LIMIT = TOKEN_SIZE - 3;

// The name as messages show it: speaker/file, or file.
std::string DisplayName(const TrainingFile& file) {
  return file.speaker.empty() ? file.name : file.speaker + "/" + file.name;
}

std::string PathOf(const std::string& trainDir, const TrainingFile& file) {
  fs::path path(trainDir);
  if (!file.speaker.empty()) path /= file.speaker;
  return (path / file.name).string();
}

// True when both name the same existing file or folder.
bool SameFolder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

std::string FormatSpeeds(const std::vector<double>& speeds) {
  std::string text;
  for (double s : speeds) {
    char value[32];
    std::snprintf(value, sizeof value, "%s%g", text.empty() ? "" : ",", s);
    text += value;
  }
  return text;
}

}  // namespace

// ---- Names ----

std::string SpeakerNameProblem(const std::string& name) {
  for (char c : name) {
    if (c == '\t' || c == '\n' || c == '\r') return "holds a tab or a line end, which would break the report's rows";
    if (c == '\\') return "holds a backslash, which the recording reader would take for a separator";
  }
  return "";
}

std::string WordOfRecording(const std::string& fileName, std::string* problem) {
  const std::string stem = fs::path(fileName).stem().string();
  const size_t cut = stem.rfind('_');
  std::string why;
  if (cut == std::string::npos) {
    why = "the _<n> after its word is missing";
  } else if (cut == 0) {
    why = "its word before the _ is missing";
  } else if (cut + 1 == stem.size()) {
    why = "the number after its last _ is missing";
  } else if (stem.find_first_not_of("0123456789", cut + 1) != std::string::npos) {
    why = "what follows its last _ (\"" + stem.substr(cut + 1) + "\") is not a number";
  }
  if (problem != nullptr) *problem = why;
  return why.empty() ? stem.substr(0, cut) : std::string();
}

// ---- Reading one training recording ----

bool ReadTrainingSamples(const std::string& path, bool convert, std::vector<int16_t>* samples, std::string* problem,
                         std::string* note) {
  // Through the recording reader of every program: containers read, a
  // recording of any length whole.
  RecordingOptions options;
  options.containers = true;
  options.anyLength = true;
  options.convert = convert;
  const RecordingRead r = ReadRecording(path.c_str(), options, samples);
  note->clear();
  if (r.fault != RecordingFault::None) {
    samples->clear();
    *problem = r.problem;
    return false;
  }
  *note = r.conversion;
  if (r.clipped > 0)
    *note += std::string(note->empty() ? "" : "; ") + std::to_string(r.clipped) +
             (r.clipped == 1 ? " sample" : " samples") + " clipped to 16 bits";
  return true;
}

bool MakeSpeedCopy(const std::vector<int16_t>& samples, double speed, std::vector<int16_t>* copy,
                   std::string* problem) {
  std::vector<float> in(samples.begin(), samples.end());
  std::vector<float> out;
  // Played at speed s, a recording made at SAMPLE_RATE runs as one made at
  // SAMPLE_RATE * s; at SAMPLE_RATE that is SAMPLE_RATE / s samples a second
  // of the original.
  if (!ResampleSamples(in, SAMPLE_RATE, SAMPLE_RATE / speed, &out, problem)) return false;
  RoundToSamples(out, copy);
  return true;
}

// ---- Step 1 and 2: the recordings and their names ----

bool ListTrainingFiles(const std::string& trainDir, const std::string& outWd, std::vector<TrainingFile>* files,
                       std::string* notes) {
  files->clear();
  std::error_code error;
  if (!fs::is_directory(trainDir, error)) {
    std::fprintf(stderr, "%s: %s is not a folder that can be read\n", WHO, trainDir.c_str());
    return false;
  }
  if (!IsUsableAsPathBase(trainDir.c_str())) {
    std::fprintf(stderr, "%s: %s has a backslash in its name, which the recording reader would take for a separator\n",
                 WHO, trainDir.c_str());
    return false;
  }
  // Names sorted byte by byte, so that the order (and so every result) is the
  // same on every system.
  auto listFolder = [&](const fs::path& dir, std::vector<std::string>* recordings, std::vector<std::string>* others,
                        std::vector<std::string>* folders) {
    for (const auto& entry : fs::directory_iterator(dir, error)) {
      const std::string name = entry.path().filename().string();
      std::error_code kind;
      if (entry.is_directory(kind)) {
        if (folders != nullptr) folders->push_back(name);
        else others->push_back(name + "/");
      } else if (entry.is_regular_file(kind) && IsRecordingName(name)) {
        recordings->push_back(name);
      } else {
        others->push_back(name);
      }
    }
    std::sort(recordings->begin(), recordings->end());
    std::sort(others->begin(), others->end());
    if (folders != nullptr) std::sort(folders->begin(), folders->end());
  };
  std::vector<std::string> top, topOthers, speakers;
  listFolder(trainDir, &top, &topOthers, &speakers);
  if (error) {
    std::fprintf(stderr, "%s: %s cannot be read\n", WHO, trainDir.c_str());
    return false;
  }
  for (const std::string& name : top) files->push_back({"", name, WordOfRecording(name)});
  for (const std::string& name : topOthers)
    AppendLogLine(notes, "%s: not a training recording (<word>_<n> of %s), not used", name.c_str(),
                  RecordingExtensionsText().c_str());
  for (const std::string& speaker : speakers) {
    const fs::path dir = fs::path(trainDir) / speaker;
    if (SameFolder(dir, outWd)) {
      AppendLogLine(notes, "%s/: the working directory being written, not read", speaker.c_str());
      continue;
    }
    std::vector<std::string> recordings, others;
    listFolder(dir, &recordings, &others, nullptr);
    if (error) {
      std::fprintf(stderr, "%s: %s cannot be read\n", WHO, dir.string().c_str());
      return false;
    }
    for (const std::string& name : recordings) files->push_back({speaker, name, WordOfRecording(name)});
    for (const std::string& name : others)
      AppendLogLine(notes, "%s/%s: not a training recording (<word>_<n> of %s), not used",
                    speaker.c_str(), name.c_str(), RecordingExtensionsText().c_str());
    if (recordings.empty()) AppendLogLine(notes, "%s/: no training recordings", speaker.c_str());
  }
  return true;
}

bool CheckTrainingNames(const std::vector<TrainingFile>& files) {
  bool good = true;
  std::set<std::string> speakersSaid;
  for (const TrainingFile& file : files) {
    std::string problem = SpeakerNameProblem(file.speaker);
    if (!problem.empty()) {
      if (speakersSaid.insert(file.speaker).second)
        std::fprintf(stderr, "%s: speaker folder %s %s\n", WHO, file.speaker.c_str(), problem.c_str());
      good = false;
      continue;
    }
    if (file.word.empty()) {
      WordOfRecording(file.name, &problem);
    } else {
      problem = WordNameProblem(file.word, OWN_WORD_LIMIT);
      if (!problem.empty()) problem = "its word \"" + file.word + "\" " + problem;
    }
    if (!problem.empty()) {
      const std::string ext = fs::path(file.name).extension().string();
      std::fprintf(stderr, "%s: %s is not named <word>_<n>%s: %s\n", WHO, DisplayName(file).c_str(), ext.c_str(),
                   problem.c_str());
      good = false;
    }
  }
  return good;
}

bool ListTestRecordings(const std::string& outWd, std::vector<std::string>* tests, std::string* notes) {
  const fs::path dir = fs::path(outWd) / "wav";
  *tests = ListRecordings(dir.string());
  std::vector<std::string> others;
  std::error_code error;
  if (fs::is_directory(dir, error))
    for (const auto& entry : fs::directory_iterator(dir, error)) {
      const std::string name = entry.path().filename().string();
      if (std::find(tests->begin(), tests->end(), name) == tests->end()) others.push_back(name);
    }
  std::sort(others.begin(), others.end());
  for (const std::string& file : *tests) {
    const std::string problem = TestEntryProblem(file);
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: test recording wav/%s %s\n", WHO, file.c_str(), problem.c_str());
      return false;
    }
  }
  for (const std::string& name : others)
    AppendLogLine(notes, "wav/%s: not a recording the recogniser reads (%s), not in the test list",
               name.c_str(), RecordingExtensionsText().c_str());
  return true;
}

// ---- Step 3: features ----

namespace {

// Features and speech span of one recording's samples.
TrainingRecording AnalyseTrainingSamples(const std::vector<int16_t>& samples, size_t file, double speed,
                                         FeatureBuffers* buffers) {
  TrainingRecording r;
  r.file = file;
  r.speed = speed;
  ComputeFeatureRows(samples, buffers, &r.rows);
  FindSpeechFrames(r.rows, &r.first, &r.last);
  return r;
}

// What the reading of one training file gives: its recordings (itself, then
// its speed copies), its lines for the log, and why it cannot be used
// (empty: it can).
struct FileReading {
  std::vector<TrainingRecording> recordings;
  std::string notes;
  std::string problem;
};

void ReadTrainingFile(const std::string& trainDir, const std::vector<TrainingFile>& files, size_t f,
                      const BuildOptions& options, FileReading* out) {
  const std::string shown = DisplayName(files[f]);
  std::vector<int16_t> samples;
  std::string problem, note;
  if (!ReadTrainingSamples(PathOf(trainDir, files[f]), options.convert, &samples, &problem, &note)) {
    out->problem = shown + ": " + problem;
    return;
  }
  if (!note.empty()) AppendLogLine(&out->notes, "%s: %s", shown.c_str(), note.c_str());
  FeatureBuffers buffers;
  TrainingRecording r = AnalyseTrainingSamples(samples, f, 1.0, &buffers);
  if (r.first > r.last) {
    AppendLogLine(&out->notes, "%s: no speech found, not used", shown.c_str());
    return;
  }
  out->recordings.push_back(std::move(r));
  for (double speed : options.speeds) {
    if (speed == 1.0) continue;
    std::vector<int16_t> copy;
    if (!MakeSpeedCopy(samples, speed, &copy, &problem)) {
      char text[64];
      std::snprintf(text, sizeof text, " at speed %g: ", speed);
      out->problem = shown + text + problem;
      return;
    }
    TrainingRecording c = AnalyseTrainingSamples(copy, f, speed, &buffers);
    if (c.first > c.last) {
      AppendLogLine(&out->notes, "%s at speed %g: no speech found, not used", shown.c_str(), speed);
      continue;
    }
    out->recordings.push_back(std::move(c));
  }
}

}  // namespace

bool ReadTrainingRecordings(const std::string& trainDir, const std::vector<TrainingFile>& files,
                            const BuildOptions& options, std::vector<TrainingRecording>* recordings,
                            std::string* notes) {
  recordings->clear();
  // A file a task: the files are read, resampled and analysed at once, each
  // into its own place, and taken in file order.
  std::vector<FileReading> readings(files.size());
  RunEachTask(static_cast<int>(files.size()),
              [&](int f) { ReadTrainingFile(trainDir, files, static_cast<size_t>(f), options, &readings[f]); });
  bool read = true;
  for (FileReading& reading : readings) {
    *notes += reading.notes;
    if (!reading.problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", WHO, reading.problem.c_str());
      read = false;
    }
    for (TrainingRecording& r : reading.recordings) recordings->push_back(std::move(r));
  }
  return read;
}

// ---- Step 4: training ----

namespace {

// What one model is trained on, and where its result goes.
struct ModelTask {
  std::string name;
  std::vector<FeatureRows> sequences;
  ModelReport* report;
};

// Trains one model and fills its report: tokens, and the frames and log
// likelihood of the final model's alignments.
void TrainModelTask(const ModelTask& m, const BuildOptions& options, const float* varFloor) {
  ModelReport& report = *m.report;
  TrainHmm(m.name.c_str(), m.sequences, options, varFloor, &report.hmm, &report.log);
  report.tokens = m.sequences.size();
  report.frames = 0;
  std::vector<double> scores(m.sequences.size());
  std::vector<long> lengths(m.sequences.size());
  const size_t chunk = 64;  // sequences a task
  RunEachTask(static_cast<int>((m.sequences.size() + chunk - 1) / chunk), [&](int c) {
    std::vector<int> states;
    for (size_t s = static_cast<size_t>(c) * chunk; s < std::min(m.sequences.size(), (c + 1) * chunk); ++s) {
      scores[s] = AlignSequence(report.hmm, m.sequences[s], &states);
      lengths[s] = static_cast<long>(states.size());
    }
  });
  double total = 0.0;
  for (size_t s = 0; s < m.sequences.size(); ++s) {
    if (lengths[s] == 0) continue;
    total += scores[s];
    report.frames += lengths[s];
  }
  report.logLikelihood = report.frames > 0 ? total / static_cast<double>(report.frames) : 0.0;
}

}  // namespace

bool TrainModels(const std::vector<TrainingFile>& files, const std::vector<TrainingRecording>& recordings,
                 const std::string* heldOutSpeaker, const BuildOptions& options, bool strict,
                 TrainedModels* trained, std::string* notes) {
  trained->models.clear();
  std::map<std::string, std::vector<FeatureRows>> wordSequences;
  std::vector<FeatureRows> silenceSequences;
  std::vector<const FeatureRow*> everyFrame;
  for (const TrainingRecording& r : recordings) {
    const TrainingFile& file = files[r.file];
    if (heldOutSpeaker != nullptr && file.speaker == *heldOutSpeaker) continue;
    const int frames = static_cast<int>(r.rows.size());
    const int lo = std::max(0, r.first - SPEECH_MARGIN);
    const int hi = std::min(frames - 1, r.last + SPEECH_MARGIN);
    wordSequences[file.word].emplace_back(r.rows.begin() + lo, r.rows.begin() + hi + 1);
    if (r.first - SILENCE_GUARD > 0)
      silenceSequences.emplace_back(r.rows.begin(), r.rows.begin() + (r.first - SILENCE_GUARD));
    if (r.last + SILENCE_GUARD + 1 < frames)
      silenceSequences.emplace_back(r.rows.begin() + (r.last + SILENCE_GUARD + 1), r.rows.end());
    for (const FeatureRow& row : r.rows) everyFrame.push_back(&row);
  }
  if (wordSequences.empty() || silenceSequences.empty()) {
    std::fprintf(stderr, "%s: no usable training recordings%s%s (%s)\n", WHO,
                 heldOutSpeaker != nullptr ? " without speaker " : "",
                 heldOutSpeaker != nullptr ? heldOutSpeaker->c_str() : "",
                 wordSequences.empty() ? "no recording with speech" : "no silence around the speech of any recording");
    return false;
  }
  // A sequence shorter than the emitting states cannot be aligned; a model
  // with no other would be estimated from no frame at all.
  const size_t emitting = static_cast<size_t>(options.numStates - 2);
  auto usableFrames = [emitting](const std::vector<FeatureRows>& sequences) {
    size_t frames = 0;
    for (const FeatureRows& seq : sequences) frames += seq.size() >= emitting ? seq.size() : 0;
    return frames;
  };
  std::vector<ModelTask> tasks;
  tasks.push_back({SILENCE_MODEL, std::move(silenceSequences), nullptr});
  for (auto& [word, sequences] : wordSequences) tasks.push_back({word, std::move(sequences), nullptr});
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (usableFrames(tasks[i].sequences) > 0) continue;
    if (strict || i == 0) {
      std::fprintf(stderr,
                   "%s: no training sequence of %s has the %zu frames its emitting states need; its model would be "
                   "estimated from 0 frames\n",
                   WHO, tasks[i].name.c_str(), emitting);
      return false;
    }
    AppendLogLine(notes, "%s: no training sequence has the %d frames its emitting states need; left out",
               tasks[i].name.c_str(), static_cast<int>(emitting));
    tasks.erase(tasks.begin() + static_cast<long>(i));
    --i;
  }
  float* varFloor = trained->varFloor;
  ComputeVarianceFloor(everyFrame, options.varianceFloorScale, varFloor);
  trained->models.resize(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i) tasks[i].report = &trained->models[i];
  // A model a task, the silence model (the most frames) first, each pass of
  // each model shared among the threads in turn; each task writes only its
  // own report: the models do not depend on the thread count or on which
  // thread trained which.
  RunEachTask(static_cast<int>(tasks.size()),
              [&](int i) { TrainModelTask(tasks[static_cast<size_t>(i)], options, varFloor); });
  return true;
}

std::string FormatModelLog(const TrainedModels& trained) {
  std::string text;
  for (const ModelReport& m : trained.models) {
    std::string mixtures;
    for (int q = 1; q <= m.hmm.numStates - 2; ++q) {
      mixtures += ' ';
      mixtures += std::to_string(m.hmm.state[q].numMixes);
    }
    AppendLogLine(&text, "%-10s %4d tokens %6ld frames, mixtures%s, log likelihood per frame %.3f", m.hmm.name.c_str(),
               static_cast<int>(m.tokens), m.frames, mixtures.c_str(), m.logLikelihood);
  }
  for (const ModelReport& m : trained.models) text += m.log;
  return text;
}

std::string BatchCapacityNote(const TrainedModels& trained) {
  std::vector<std::string> beyond;
  char text[400];
  const int states = trained.models.empty() ? 0 : trained.models[0].hmm.numStates;
  if (states > MAX_STATES) {
    std::snprintf(text, sizeof text, "%d states a model, it holds %d (entry and exit included)", states, MAX_STATES);
    beyond.push_back(text);
  }
  int mixes = 0;
  const ModelReport* longest = nullptr;  // the first of the longest names
  for (const ModelReport& m : trained.models) {
    for (int q = 1; q <= m.hmm.numStates - 2; ++q) mixes = std::max(mixes, m.hmm.state[q].numMixes);
    if (longest == nullptr || m.hmm.name.size() > longest->hmm.name.size()) longest = &m;
  }
  if (mixes > MAX_MIXES) {
    std::snprintf(text, sizeof text, "%d mixtures in a state, it holds %d", mixes, MAX_MIXES);
    beyond.push_back(text);
  }
  const int models = static_cast<int>(trained.models.size());
  if (models - 1 > MAX_WORDS) {
    std::snprintf(text, sizeof text, "%d words, it holds %d", models - 1, MAX_WORDS);
    beyond.push_back(text);
  }
  if (models > MODEL_CAPACITY) {
    std::snprintf(text, sizeof text, "%d models, it holds %d", models, MODEL_CAPACITY);
    beyond.push_back(text);
  }
  if (longest != nullptr && longest->hmm.name.size() >= static_cast<size_t>(WORD_NAME_SIZE)) {
    int count = 0;
    for (const ModelReport& m : trained.models) count += m.hmm.name.size() >= static_cast<size_t>(WORD_NAME_SIZE);
    beyond.push_back(std::to_string(count) + (count == 1 ? " name" : " names") + " of more than " +
                     std::to_string(WORD_NAME_SIZE - 1) + " bytes (the longest " + longest->hmm.name + ", " +
                     std::to_string(longest->hmm.name.size()) + " bytes), it holds " +
                     std::to_string(WORD_NAME_SIZE - 1));
  }
  if (beyond.empty()) return "";
  std::string line = "hmm_batch cannot run this working directory (hmm_recognise can): ";
  for (size_t i = 0; i < beyond.size(); ++i) line += (i > 0 ? "; " : "") + beyond[i];
  return line + "\n";
}

// ---- Step 5: the working directory ----

bool StartWorkingDirectory(const std::string& outWd, const TrainedModels& trained,
                           const std::vector<std::string>& tests, RunOutputs* outputs, std::string* notes) {
  // Everything below OUTWD is written through no link, so that a link put
  // there cannot lead a write elsewhere. OUTWD made here is removed again
  // if the run fails.
  if (!MakeRunFolder(outputs, outWd)) {
    std::fprintf(stderr, "%s: cannot create %s\n", WHO, outWd.c_str());
    return false;
  }
  for (const ModelReport& m : trained.models)
    if (StartWholeTextBelow(outputs, outWd, std::string(MODEL_DIR) + "/" + m.hmm.name, FormatHmmDefinition(m.hmm)) ==
        nullptr)
      return false;
  std::vector<std::string> names;
  for (const ModelReport& m : trained.models) names.push_back(m.hmm.name);
  std::string lexicon;
  for (size_t i = 1; i < names.size(); ++i) lexicon += FormatLexiconEntry(names[i], {0, static_cast<int>(i), 0});
  std::string references;
  for (const std::string& file : tests) {
    std::string problem;
    const std::string word = WordOfRecording(file, &problem);
    if (word.empty())
      AppendLogLine(notes, "wav/%s: not named <word>_<n>%s (%s), no reference written", file.c_str(),
                    fs::path(file).extension().string().c_str(), problem.c_str());
    else
      references += "\\wav\\" + file + ' ' + word + '\n';
  }
  const std::pair<const char*, std::string> lists[] = {{MODEL_LIST_FILE, FormatModelList(names)},
                                                       {LEXICON_FILE, lexicon},
                                                       {TEST_LIST_FILE, FormatTestList(tests)},
                                                       {REFERENCE_FILE, references}};
  for (const auto& [file, text] : lists)
    if (StartTextBelow(outputs, outWd, file, text) == nullptr) return false;
  return true;
}

// ---- Step 6: speakers held out ----

namespace {

// The context of a set of trained models, in memory: the silence model
// first, each word spelled silence, word, silence, as the working directory
// the builder writes holds them.
void MakeContext(const TrainedModels& trained, RecognitionContext* context) {
  *context = RecognitionContext{};
  for (const ModelReport& m : trained.models) {
    AddModel(&context->models, m.hmm, true);
    context->definitionPaths.push_back(m.hmm.name);
  }
  for (size_t i = 1; i < trained.models.size(); ++i)
    AddWord(&context->lexicon, trained.models[i].hmm.name, {0, static_cast<int>(i), 0});
  PrepareContext(context);
}

int FindTrainedModel(const TrainedModels& trained, const std::string& name) {
  for (size_t i = 0; i < trained.models.size(); ++i)
    if (name == trained.models[i].hmm.name) return static_cast<int>(i);
  return -1;
}

struct HeldOutDecision {
  std::string speaker;
  std::string file;
  std::string reference;
  std::string recognised;  // empty: no word can finish
};

std::string FormatConfusions(const std::map<std::pair<std::string, std::string>, int>& confusions) {
  std::string text;
  for (const auto& [pair, count] : confusions)
    text += (text.empty() ? "" : ", ") + pair.first + " -> " + (pair.second.empty() ? "(no word)" : pair.second) +
            " " + std::to_string(count);
  return text;
}

std::string FormatReport(const std::vector<HeldOutDecision>& decisions) {
  std::string text = "speaker\trecording\treference\trecognised\tcorrect\n";
  for (const HeldOutDecision& d : decisions)
    text += d.speaker + "\t" + d.file + "\t" + d.reference + "\t" + d.recognised + "\t" +
            (d.recognised == d.reference ? "1" : "0") + "\n";
  return text;
}

// The role of the report in messages, as the command line names it.
std::string ReportRole(const BuildOptions& options) { return "--report " + options.report; }

// The speaker folders of the files, in their order.
std::vector<std::string> SpeakersOf(const std::vector<TrainingFile>& files) {
  std::vector<std::string> speakers;
  for (const TrainingFile& f : files)
    if (!f.speaker.empty() && std::find(speakers.begin(), speakers.end(), f.speaker) == speakers.end())
      speakers.push_back(f.speaker);
  return speakers;
}

}  // namespace

bool CheckCrossValidation(const std::vector<TrainingFile>& files) {
  const size_t speakers = SpeakersOf(files).size();
  if (speakers >= 2) return true;
  std::fprintf(stderr, "%s: --cross-validate needs at least 2 speaker folders with recordings, TRAINDIR has %zu\n", WHO,
               speakers);
  return false;
}

bool CrossValidateSpeakers(const std::vector<TrainingFile>& files, const std::vector<TrainingRecording>& recordings,
                           const BuildOptions& options, RunOutputs* outputs) {
  const std::vector<std::string> speakers = SpeakersOf(files);
  if (!CheckCrossValidation(files)) return false;
  Output* report = nullptr;
  if (!options.report.empty() && (report = StartText(outputs, ReportRole(options), options.report, "")) == nullptr)
    return false;
  ConsolePrint("Cross-validation: %d speakers, each held out in turn\n", static_cast<int>(speakers.size()));
  std::vector<HeldOutDecision> decisions;
  std::map<std::pair<std::string, std::string>, int> pooledConfusions;
  UtteranceScratch scratch;
  int pooledCorrect = 0, pooledTotal = 0;
  for (const std::string& speaker : speakers) {
    TrainedModels trained;
    std::string notes;
    if (!TrainModels(files, recordings, &speaker, options, false, &trained, &notes)) return false;
    // The models trained without the speaker decide its recordings in memory,
    // as hmm_recognise decides them in the working directory they would make.
    RecognitionContext context;
    MakeContext(trained, &context);
    // The held-out speaker's words (of its recordings that are decided: at
    // their own speed, with speech) that no model was trained for.
    std::set<std::string> unknown;
    for (const TrainingRecording& r : recordings) {
      const TrainingFile& f = files[r.file];
      if (f.speaker == speaker && r.speed == 1.0 && FindTrainedModel(trained, f.word) < 0) unknown.insert(f.word);
    }
    for (const std::string& word : unknown)
      AppendLogLine(&notes, "%s: no training recording without speaker %s; its recordings count as wrong", word.c_str(),
                 speaker.c_str());
    int correct = 0, total = 0;
    std::map<std::pair<std::string, std::string>, int> confusions;
    for (const TrainingRecording& r : recordings) {
      const TrainingFile& file = files[r.file];
      if (file.speaker != speaker || r.speed != 1.0) continue;
      TakeFeatureRows(r.rows.empty() ? nullptr : r.rows[0].data(), static_cast<int>(r.rows.size()), &scratch);
      std::string mismatch;
      const Decision decision = DecideFrames(context, context.lexicon, static_cast<int>(r.rows.size()), DecisionOptions{}, &scratch, &mismatch);
      if (!mismatch.empty()) {
        std::fprintf(stderr, "%s: %s\n", WHO, mismatch.c_str());
        return false;
      }
      const int w = decision.word;
      HeldOutDecision d{speaker, file.name, file.word, w >= 0 ? context.lexicon.names[static_cast<size_t>(w)] : ""};
      ++total;
      if (d.recognised == d.reference) {
        ++correct;
      } else {
        ++confusions[{d.reference, d.recognised}];
        ++pooledConfusions[{d.reference, d.recognised}];
      }
      decisions.push_back(d);
    }
    pooledCorrect += correct;
    pooledTotal += total;
    ConsolePrint("%s", notes.c_str());
    if (total == 0)
      ConsolePrint("Held out %s: none held out (no recording of it has speech)\n", speaker.c_str());
    else
      ConsolePrint("Held out %s: %d of %d correct (%.1f%%)%s%s\n", speaker.c_str(), correct, total,
                   100.0 * correct / total, confusions.empty() ? "" : "; ", FormatConfusions(confusions).c_str());
  }
  ConsolePrint("Pooled: %d of %d correct (%.1f%%)\n", pooledCorrect, pooledTotal,
               pooledTotal > 0 ? 100.0 * pooledCorrect / pooledTotal : 0.0);
  if (!pooledConfusions.empty()) {
    ConsolePrint("Confusions (reference -> recognised, count):\n");
    for (const auto& [pair, count] : pooledConfusions)
      ConsolePrint("  %s -> %s  %d\n", pair.first.c_str(), pair.second.empty() ? "(no word)" : pair.second.c_str(),
                   count);
  }
  if (report != nullptr) WriteOutput(report, FormatReport(decisions));
  return true;
}

// ---- The whole build ----

namespace {

// Refuses, before any work, an output that is a file the run reads (a
// training recording, a test recording of OUTWD/wav) or another output of the
// run, whatever path or link reaches it: the message names both. The models
// written are the silence model and one a word.
bool CheckBuildFiles(const std::string& trainDir, const std::string& outWd, const std::vector<TrainingFile>& files,
                     const std::vector<std::string>& tests, const BuildOptions& options) {
  RunFiles run;
  for (const TrainingFile& f : files) AddRunInput(&run, "the training recording " + DisplayName(f), PathOf(trainDir, f));
  for (const std::string& file : tests)
    AddRunInput(&run, "the test recording wav/" + file, (fs::path(outWd) / "wav" / file).string());
  auto output = [&](const std::string& relative, const std::string& what) {
    const std::string path = outWd + "/" + relative;
    AddRunOutput(&run, path + " (" + what + " written)", path);
  };
  output(MODEL_LIST_FILE, "the model list");
  std::set<std::string> models = {SILENCE_MODEL};
  for (const TrainingFile& f : files) models.insert(f.word);
  // Each a file of its own on Windows too: no device name, no two names of one file.
  const NameSetProblem names = FindNameSetProblem(std::vector<std::string>(models.begin(), models.end()));
  if (names) {
    std::fprintf(stderr, "%s: %s; nothing is written\n", WHO, names.why.c_str());
    return false;
  }
  for (const std::string& model : models) output(std::string(MODEL_DIR) + "/" + model, "the definition of " + model);
  output(LEXICON_FILE, "the lexicon");
  output(TEST_LIST_FILE, "the test list");
  output(REFERENCE_FILE, "the references");
  if (options.mmf) {
    output(MMF_FILE, "the master macro file");
    output(MACROS_FILE, "the macros file");
  }
  if (!options.report.empty()) AddRunOutput(&run, ReportRole(options), options.report);
  const std::string clash = FindFileClash(run);
  if (clash.empty()) return true;
  std::fprintf(stderr, "%s: %s; nothing is written\n", WHO, clash.c_str());
  return false;
}

}  // namespace

namespace {

// True when this build can resample (it has libsoxr): speed copies can be made.
bool CanResample() {
  const float sample = 0.0f;
  std::vector<float> out;
  std::string problem;
  return ResampleSamples(std::span<const float>(&sample, 1), SAMPLE_RATE, SAMPLE_RATE, &out, &problem);
}

int BuildOnce(const std::string& trainDir, const std::string& outWd, const BuildOptions& given) {
  BuildOptions options = given;
  std::string speedNote;
  const bool copies = std::any_of(options.speeds.begin(), options.speeds.end(), [](double s) { return s != 1.0; });
  if (copies && !CanResample()) {
    // Given speeds are refused before any work; the default ones are left
    // out, and the log says so.
    if (options.speedsGiven) {
      std::fprintf(stderr, "%s: --speed %s: resampling is not in this build (built without libsoxr)\n", WHO,
                   FormatSpeeds(options.speeds).c_str());
      return 1;
    }
    AppendLogLine(&speedNote,
                  "the default speed copies (%s) are not in this build (built without libsoxr): trained on the "
                  "recordings alone",
                  FormatSpeeds(options.speeds).c_str());
    options.speeds = {1.0};
  }
  if (options.numStates < MIN_STATES || options.numStates > MAX_DEFINITION_STATES) {
    std::fprintf(stderr, "%s: %d states is outside %d..%d\n", WHO, options.numStates, MIN_STATES,
                 MAX_DEFINITION_STATES);
    return 1;
  }
  std::vector<TrainingFile> files;
  std::vector<std::string> tests;
  std::string notes;
  // Every name is checked before any work: the working directory must read back.
  if (!ListTrainingFiles(trainDir, outWd, &files, &notes) || !CheckTrainingNames(files) ||
      !ListTestRecordings(outWd, &tests, &notes))
    return 1;
  if (!CheckBuildFiles(trainDir, outWd, files, tests, options)) return 1;
  if (files.empty()) {
    std::fprintf(stderr, "%s: no training recordings (<word>_<n> of %s) in %s or its speaker folders\n", WHO,
                 RecordingExtensionsText().c_str(),
                 trainDir.c_str());
    return 1;
  }
  if (options.crossValidate && !CheckCrossValidation(files)) return 1;
  ConsolePrint("Training: %d states, up to %d mixtures, %d passes, variance floor %g, %s%s%s\n", options.numStates,
               options.maxMixes, options.passes, options.varianceFloorScale,
               options.viterbi ? "Viterbi" : "Baum-Welch after a Viterbi start", options.speeds.empty() ? "" : ", speeds ",
               FormatSpeeds(options.speeds).c_str());
  ConsolePrint("%s%s", speedNote.c_str(), notes.c_str());
  notes.clear();
  std::vector<TrainingRecording> recordings;
  const bool read = ReadTrainingRecordings(trainDir, files, options, &recordings, &notes);
  ConsolePrint("%s", notes.c_str());
  notes.clear();
  if (!read) return 1;
  // Every file of the run goes in here and is put in place at the end, all
  // of them or none (the outputs not placed are given up when it goes).
  RunOutputs outputs;
  if (options.crossValidate && !CrossValidateSpeakers(files, recordings, options, &outputs)) return 1;
  TrainedModels trained;
  if (!TrainModels(files, recordings, nullptr, options, true, &trained, &notes)) return 1;
  ConsolePrint("%s", FormatModelLog(trained).c_str());
  if (!StartWorkingDirectory(outWd, trained, tests, &outputs, &notes)) return 1;
  if (options.mmf) {
    std::vector<HmmDefinition> hmms;
    for (const ModelReport& m : trained.models) hmms.push_back(m.hmm);
    if (!StartMasterMacroFiles(&outputs, outWd, MMF_FILE, MACROS_FILE, hmms, trained.varFloor)) return 1;
    AppendLogLine(&notes, "the set as a master macro file: %s, with its macros file %s", MMF_FILE, MACROS_FILE);
  }
  notes += BatchCapacityNote(trained);
  ConsolePrint("%s", notes.c_str());
  const int models = static_cast<int>(trained.models.size());
  // Words whose every recording was left out (no speech found in any): no
  // model, and the summary names them.
  std::set<std::string> missing;
  for (const TrainingFile& f : files)
    if (FindTrainedModel(trained, f.word) < 0) missing.insert(f.word);
  std::string leftOut;
  for (const std::string& word : missing) leftOut += (leftOut.empty() ? "" : ", ") + word;
  if (missing.size() == 1) leftOut = "; 1 word left out, as no recording of it has speech: " + leftOut;
  else if (!missing.empty())
    leftOut = "; " + std::to_string(missing.size()) + " words left out, as no recording of them has speech: " + leftOut;
  ConsolePrint("%d models, %d words written to %s%s\n", models, models - 1, outWd.c_str(), leftOut.c_str());
  // Said before anything is put in place: a run whose standard output is
  // lost places nothing.
  if (!FinishRunOutputs(&outputs)) return 1;
  return 0;
}

}  // namespace

int BuildWorkingDirectory(const std::string& trainDir, const std::string& outWd, const BuildOptions& options) {
  // What a build needs grows with the states, the mixtures and the frames,
  // with no limit of its own: memory is the one that remains. Whatever was
  // started is given up when the run goes.
  try {
    return BuildOnce(trainDir, outWd, options);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::fprintf(stderr, "%s: not enough memory for %d states and up to %d mixtures on these recordings; nothing is written\n",
               WHO, options.numStates, options.maxMixes);
  return 1;
}

int RunModelBuilder(int argc, char** argv) {
  const CommandLineSpec& spec = BuildCommandLine();
  CommandLine line;
  if (const int status = ReadCommandLine(argc, argv, spec, &line); status >= 0) return status;
  BuildCommand command;
  std::string problem;
  if (!BuildCommandOf(line, &command, &problem)) return RefuseCommandLine(spec, problem);
  StartUpOwnProgram();
  return BuildWorkingDirectory(command.trainDir, command.outWd, command.options);
}
