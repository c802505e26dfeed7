#include "tools/model_builder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "common/workdir.h"
#include "drivers/drivers.h"
#include "frontend/frontend.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

constexpr double LOG_2PI = 1.8378770664093454836;  // ln(2 pi)
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr int SPEECH_MARGIN = 3;    // frames kept on each side of the detected speech
constexpr int SILENCE_GUARD = 6;    // frames between the speech and the silence used for training
constexpr double SPLIT_OFFSET = 0.2;  // standard deviations between split means and the old mean

double LogOfProbability(float p) { return p > 0.0f ? std::log(static_cast<double>(p)) : NEG_INF; }

// Transition probabilities from the state of every frame of every aligned
// sequence: an emitting state that holds n frames in a sequence makes n - 1
// self loops and one step on, so a_ii = (frames - visits) / frames.
void SetTransitionsFromAlignments(const std::vector<std::vector<int>>& alignments, TrainedHmm* hmm) {
  int n = hmm->numStates;
  double frames[MAX_STATES] = {};
  double visits[MAX_STATES] = {};
  for (const auto& states : alignments) {
    for (size_t t = 0; t < states.size(); ++t) {
      frames[states[t]] += 1.0;
      if (t + 1 == states.size() || states[t + 1] != states[t]) visits[states[t]] += 1.0;
    }
  }
  for (int i = 0; i < MAX_STATES; ++i)
    for (int j = 0; j < MAX_STATES; ++j) hmm->trans[i][j] = 0.0f;
  hmm->trans[0][1] = 1.0f;
  for (int q = 1; q <= n - 2; ++q) {
    double stay = frames[q] > 0.0 ? (frames[q] - visits[q]) / frames[q] : 0.5;
    hmm->trans[q][q] = static_cast<float>(stay);
    hmm->trans[q][q + 1] = static_cast<float>(1.0 - stay);
  }
}

// Frames of each emitting state under the given alignments.
void CollectStateFrames(const std::vector<FeatureRows>& sequences,
                        const std::vector<std::vector<int>>& alignments,
                        std::vector<const FeatureRow*> frames[MAX_STATES]) {
  for (size_t s = 0; s < sequences.size(); ++s)
    for (size_t t = 0; t < alignments[s].size(); ++t)
      frames[alignments[s][t]].push_back(&sequences[s][t]);
}

// Re-estimates one state from its frames: each frame goes to the mixture that
// scores it best; mixtures left with fewer than minFrames frames are dropped.
void ReestimateState(const std::vector<const FeatureRow*>& frames, const float varFloor[VEC_SIZE],
                     int minFrames, TrainedState* state) {
  if (frames.empty()) return;  // keep what the state had
  std::vector<std::vector<const FeatureRow*>> groups(state->numMixes);
  for (const FeatureRow* x : frames) {
    int best = 0;
    double bestScore = NEG_INF;
    for (int m = 0; m < state->numMixes; ++m) {
      double score = LogOfProbability(state->weight[m]) +
                     ComputeGaussianLogDensity(state->mix[m], x->data());
      if (score > bestScore) {
        bestScore = score;
        best = m;
      }
    }
    groups[best].push_back(x);
  }
  size_t kept = 0;
  for (const auto& g : groups)
    if (static_cast<int>(g.size()) >= minFrames) kept += g.size();
  if (kept == 0) {
    // Too few frames for any mixture on its own: one Gaussian over them all.
    state->numMixes = 1;
    state->weight[0] = 1.0f;
    EstimateGaussian(frames, varFloor, &state->mix[0]);
    return;
  }
  int out = 0;
  for (const auto& g : groups) {
    if (static_cast<int>(g.size()) < minFrames) continue;
    EstimateGaussian(g, varFloor, &state->mix[out]);
    state->weight[out] = static_cast<float>(static_cast<double>(g.size()) / static_cast<double>(kept));
    ++out;
  }
  state->numMixes = out;
}

bool WriteTextFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

// Appends value, then the separator: with nine significant digits, or the
// shortest text that reads back to it.
void AppendValue(std::string* text, float value, ValueText form, char separator) {
  if (form == ValueText::Shortest) {
    *text += ShortestFloatText(value);
    *text += separator;
    return;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.8e%c", static_cast<double>(value), separator);
  *text += buffer;
}

// The word of a training recording <word>_<n>.raw; empty if the name has no '_'.
std::string WordOfRecording(const std::string& fileName) {
  std::string stem = fs::path(fileName).stem().string();
  size_t cut = stem.rfind('_');
  return cut == std::string::npos || cut == 0 ? std::string() : stem.substr(0, cut);
}

}  // namespace

bool WriteTextBelow(const std::string& base, const std::string& relative, const std::string& text) {
  FILE* out = CreateFileBelow(base.c_str(), relative.c_str());
  if (out == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && ok;
}

std::vector<std::string> ListRecordings(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  if (!fs::is_directory(dir, error)) return names;
  for (const auto& entry : fs::directory_iterator(dir, error))
    if (entry.is_regular_file() && entry.path().extension() == ".raw")
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string FormatModelList(const std::vector<std::string>& models) {
  std::string list = std::to_string(models.size()) + "\n";
  for (const std::string& model : models) list += model + "\n";
  return list;
}

std::string FormatLexiconEntry(const std::string& word, const std::vector<int>& models) {
  // Appended piece by piece: GCC 12 at -O3 warns wrongly of overlapping
  // copies in " " + std::to_string(...) (GCC bug 105651).
  std::string entry = word;
  entry += ' ';
  entry += std::to_string(models.size());
  for (int index : models) {
    entry += ' ';
    entry += std::to_string(index);
  }
  entry += '\n';
  return entry;
}

std::string FormatTestList(const std::vector<std::string>& recordings) {
  // Entries are appended to the working directory as they stand, so they carry
  // their own leading backslash; the list has Windows line ends.
  std::string tests;
  for (const std::string& file : recordings) tests += "\\wav\\" + file + "\r\n";
  return tests;
}

std::string ShortestFloatText(float value) {
  // to_chars without a format gives the fewest digits that read back, correctly
  // rounded, to the same float, in plain or exponent form, whichever is shorter.
  char buffer[64];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

bool ReadRawSamples(const std::string& path, std::vector<int16_t>* samples, uintmax_t* fileSamples) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  const uintmax_t bytes = fs::file_size(path, error);
  if (error) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Only the samples the features use are read, so memory stays bounded
  // whatever the file's size.
  const size_t used = static_cast<size_t>(std::min<uintmax_t>(bytes / 2, MAX_SAMPLES));
  std::vector<unsigned char> data(2 * used);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (static_cast<size_t>(in.gcount()) != data.size()) return false;
  samples->resize(used);
  for (size_t i = 0; i < used; ++i) {
    unsigned value = data[2 * i] | (static_cast<unsigned>(data[2 * i + 1]) << 8);
    (*samples)[i] = static_cast<int16_t>(value);
  }
  if (fileSamples != nullptr) *fileSamples = bytes / 2;
  return true;
}

std::string WordNameProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  if (name.size() >= static_cast<size_t>(WORD_NAME_SIZE))
    return "has " + std::to_string(name.size()) + " characters, more than the " + std::to_string(WORD_NAME_SIZE - 1) +
           " of a model name";
  for (char c : name) {
    if (std::isspace(static_cast<unsigned char>(c))) return "holds white space, which would split it into two tokens";
    if (c == '\\' || c == '/') return "holds a path separator";
  }
  if (name == "." || name == "..") return "names a folder";
  if (name == SILENCE_MODEL) return std::string("is the silence model's name, ") + SILENCE_MODEL;
  return "";
}

std::string TestEntryProblem(const std::string& fileName) {
  const std::string entry = "\\wav\\" + fileName;
  if (entry.size() >= static_cast<size_t>(PATH_SIZE))
    return "makes an entry of " + std::to_string(entry.size()) + " characters, more than the " +
           std::to_string(PATH_SIZE - 1) + " an entry may have";
  for (char c : fileName) {
    if (std::isspace(static_cast<unsigned char>(c))) return "holds white space, which would split the entry";
    if (c == '\\') return "holds a backslash, which the entry would take for a separator";
  }
  return "";
}

int ComputeFeatureRows(const std::vector<int16_t>& samples, FeatureRows* rows) {
  if (FFTVec == nullptr) InitFrontEnd();  // the front-end tables are built once per process
  const int count = static_cast<int>(std::min<size_t>(samples.size(), MAX_SAMPLES));
  const int frames = ExtractFeatures(samples.data(), count);
  rows->clear();
  for (int t = 0; t < frames; ++t) {
    FeatureRow row;
    std::copy(FeatureMatrix[t], FeatureMatrix[t] + VEC_SIZE, row.begin());
    rows->push_back(row);
  }
  return frames;
}

void FindSpeechFrames(const FeatureRows& rows, int* first, int* last) {
  *first = 0;
  *last = -1;
  if (rows.empty()) return;
  std::vector<float> level;
  for (const FeatureRow& row : rows) level.push_back(row[C0_POSITION]);
  std::vector<float> sorted = level;
  std::sort(sorted.begin(), sorted.end());
  double quiet = sorted[sorted.size() / 10];  // the 10th percentile: the noise varFloor
  double peak = sorted.back();
  double threshold = quiet + 0.25 * (peak - quiet);
  if (peak <= quiet) return;
  int n = static_cast<int>(rows.size());
  int lo = 0;
  while (lo < n && level[lo] <= threshold) ++lo;
  int hi = n - 1;
  while (hi >= 0 && level[hi] <= threshold) --hi;
  *first = lo;
  *last = hi;
}

void ComputeVarianceFloor(const std::vector<const FeatureRow*>& frames, double scale,
                          float varFloor[VEC_SIZE]) {
  float none[VEC_SIZE] = {};
  GaussianParams global;
  EstimateGaussian(frames, none, &global);
  for (int k = 0; k < VEC_SIZE; ++k)
    varFloor[k] = std::max(static_cast<float>(scale * global.var[k]), MIN_VARIANCE);
}

void EstimateGaussian(const std::vector<const FeatureRow*>& frames, const float varFloor[VEC_SIZE],
                      GaussianParams* gaussian) {
  double count = static_cast<double>(frames.size());
  for (int k = 0; k < VEC_SIZE; ++k) {
    double mean = 0.0;
    double var = 0.0;
    if (!frames.empty()) {
      // Two passes: the mean first, then the spread about it, so that a large
      // offset does not cancel the variance away.
      double sum = 0.0;
      for (const FeatureRow* x : frames) sum += (*x)[k];
      mean = sum / count;
      double squares = 0.0;
      for (const FeatureRow* x : frames) {
        double d = (*x)[k] - mean;
        squares += d * d;
      }
      var = squares / count;
    }
    gaussian->mean[k] = static_cast<float>(mean);
    float stored = static_cast<float>(var);
    gaussian->var[k] = stored < varFloor[k] ? varFloor[k] : stored;
  }
  gaussian->gconst = ComputeGconst(gaussian->var);
}

float ComputeGconst(const float var[VEC_SIZE]) {
  double sum = VEC_SIZE * LOG_2PI;
  for (int k = 0; k < VEC_SIZE; ++k) sum += std::log(static_cast<double>(var[k]));
  return static_cast<float>(sum);
}

double ComputeGaussianLogDensity(const GaussianParams& gaussian, const float* x) {
  double distance = 0.0;
  for (int k = 0; k < VEC_SIZE; ++k) {
    double d = static_cast<double>(x[k]) - gaussian.mean[k];
    distance += d * d / gaussian.var[k];
  }
  return -0.5 * (gaussian.gconst + distance);
}

double ComputeStateLogDensity(const TrainedState& state, const float* x) {
  double terms[MAX_MIXES];
  double top = NEG_INF;
  for (int m = 0; m < state.numMixes; ++m) {
    terms[m] = LogOfProbability(state.weight[m]) + ComputeGaussianLogDensity(state.mix[m], x);
    top = std::max(top, terms[m]);
  }
  if (top == NEG_INF) return NEG_INF;
  double sum = 0.0;
  for (int m = 0; m < state.numMixes; ++m) sum += std::exp(terms[m] - top);
  return top + std::log(sum);
}

double AlignSequence(const TrainedHmm& hmm, const FeatureRows& sequence, std::vector<int>* states) {
  states->clear();
  int e = hmm.numStates - 2;  // emitting states, slots 1..e
  int frames = static_cast<int>(sequence.size());
  if (e < 1 || frames < e) return NEG_INF;
  // score[t][j]: best log likelihood of frames 0..t ending in slot j + 1;
  // from[t][j]: 1 if that path came from slot j (a step on), 0 if it stayed.
  std::vector<std::array<double, MAX_STATES>> score(frames);
  std::vector<std::array<unsigned char, MAX_STATES>> from(frames);
  for (int t = 0; t < frames; ++t) {
    for (int j = 0; j < e; ++j) {
      double best;
      unsigned char step = 0;
      if (t == 0) {
        best = j == 0 ? LogOfProbability(hmm.trans[0][1]) : NEG_INF;
      } else {
        best = score[t - 1][j] + LogOfProbability(hmm.trans[j + 1][j + 1]);
        if (j > 0) {
          double on = score[t - 1][j - 1] + LogOfProbability(hmm.trans[j][j + 1]);
          if (on > best) {
            best = on;
            step = 1;
          }
        }
      }
      if (best != NEG_INF) best += ComputeStateLogDensity(hmm.state[j + 1], sequence[t].data());
      score[t][j] = best;
      from[t][j] = step;
    }
  }
  double total = score[frames - 1][e - 1] + LogOfProbability(hmm.trans[e][e + 1]);
  if (total == NEG_INF) return NEG_INF;
  states->resize(frames);
  int j = e - 1;
  for (int t = frames - 1; t >= 0; --t) {
    (*states)[t] = j + 1;
    if (t > 0 && from[t][j]) --j;
  }
  return total;
}

void InitialiseHmm(const char* name, const std::vector<FeatureRows>& sequences, int numStates,
                   const float varFloor[VEC_SIZE], TrainedHmm* hmm) {
  std::memset(hmm, 0, sizeof *hmm);
  std::snprintf(hmm->name, sizeof hmm->name, "%s", name);
  hmm->numStates = numStates;
  int e = numStates - 2;
  // Uniform segmentation: frame t of T goes to emitting state 1 + t * e / T.
  std::vector<std::vector<int>> alignments;
  for (const FeatureRows& seq : sequences) {
    int frames = static_cast<int>(seq.size());
    std::vector<int> states;
    if (frames >= e)
      for (int t = 0; t < frames; ++t) states.push_back(1 + t * e / frames);
    alignments.push_back(states);
  }
  std::vector<const FeatureRow*> frames[MAX_STATES];
  CollectStateFrames(sequences, alignments, frames);
  for (int q = 1; q <= e; ++q) {
    hmm->state[q].numMixes = 1;
    hmm->state[q].weight[0] = 1.0f;
    EstimateGaussian(frames[q], varFloor, &hmm->state[q].mix[0]);
  }
  SetTransitionsFromAlignments(alignments, hmm);
}

double ReestimateHmm(const std::vector<FeatureRows>& sequences, const float varFloor[VEC_SIZE],
                     int minFramesPerMix, TrainedHmm* hmm, long* framesAligned) {
  std::vector<std::vector<int>> alignments;
  double total = 0.0;
  *framesAligned = 0;
  for (const FeatureRows& seq : sequences) {
    std::vector<int> states;
    double score = AlignSequence(*hmm, seq, &states);
    if (!states.empty()) {
      total += score;
      *framesAligned += static_cast<long>(states.size());
    }
    alignments.push_back(states);
  }
  std::vector<const FeatureRow*> frames[MAX_STATES];
  CollectStateFrames(sequences, alignments, frames);
  for (int q = 1; q <= hmm->numStates - 2; ++q)
    ReestimateState(frames[q], varFloor, minFramesPerMix, &hmm->state[q]);
  SetTransitionsFromAlignments(alignments, hmm);
  return total;
}

void SplitMixtures(int target, TrainedHmm* hmm) {
  target = std::min(target, MAX_MIXES);
  for (int q = 1; q <= hmm->numStates - 2; ++q) {
    TrainedState& state = hmm->state[q];
    while (state.numMixes < target) {
      int heaviest = 0;
      for (int m = 1; m < state.numMixes; ++m)
        if (state.weight[m] > state.weight[heaviest]) heaviest = m;
      GaussianParams& old = state.mix[heaviest];
      GaussianParams& added = state.mix[state.numMixes];
      added = old;
      for (int k = 0; k < VEC_SIZE; ++k) {
        double offset = SPLIT_OFFSET * std::sqrt(static_cast<double>(old.var[k]));
        added.mean[k] = static_cast<float>(old.mean[k] - offset);
        old.mean[k] = static_cast<float>(old.mean[k] + offset);
      }
      float half = state.weight[heaviest] * 0.5f;
      state.weight[heaviest] = half;
      state.weight[state.numMixes] = half;
      ++state.numMixes;
    }
  }
}

void TrainHmm(const char* name, const std::vector<FeatureRows>& sequences,
              const BuildOptions& options, const float varFloor[VEC_SIZE], TrainedHmm* hmm) {
  InitialiseHmm(name, sequences, options.numStates, varFloor, hmm);
  int mixes = 1;
  int maxMixes = std::clamp(options.maxMixes, 1, MAX_MIXES);
  while (true) {
    for (int pass = 0; pass < options.passes; ++pass) {
      long frames = 0;
      ReestimateHmm(sequences, varFloor, options.minFramesPerMix, hmm, &frames);
    }
    if (mixes >= maxMixes) break;
    mixes = std::min(2 * mixes, maxMixes);
    SplitMixtures(mixes, hmm);
  }
}

std::string FormatHmmMacro(const TrainedHmm& hmm, ValueText form) {
  std::string text;
  char line[128];
  std::snprintf(line, sizeof line, "~h \"%s\"\n<BEGINHMM>\n<NUMSTATES> %d\n", hmm.name, hmm.numStates);
  text += line;
  for (int q = 1; q <= hmm.numStates - 2; ++q) {
    const TrainedState& state = hmm.state[q];
    // The mixture count and weight are written for single Gaussians too, so
    // that every weight the likelihood reads comes from the file.
    std::snprintf(line, sizeof line, "<STATE> %d\n<NUMMIXES> %d\n", q + 1, state.numMixes);
    text += line;
    for (int m = 0; m < state.numMixes; ++m) {
      std::snprintf(line, sizeof line, "<MIXTURE> %d ", m + 1);
      text += line;
      AppendValue(&text, state.weight[m], form, '\n');
      text += "<MEAN> " + std::to_string(VEC_SIZE) + "\n";
      for (int k = 0; k < VEC_SIZE; ++k)
        AppendValue(&text, state.mix[m].mean[k], form, k + 1 < VEC_SIZE ? ' ' : '\n');
      text += "<VARIANCE> " + std::to_string(VEC_SIZE) + "\n";
      for (int k = 0; k < VEC_SIZE; ++k)
        AppendValue(&text, state.mix[m].var[k], form, k + 1 < VEC_SIZE ? ' ' : '\n');
      text += "<GCONST> ";
      AppendValue(&text, state.mix[m].gconst, form, '\n');
    }
  }
  std::snprintf(line, sizeof line, "<TRANSP> %d\n", hmm.numStates);
  text += line;
  for (int i = 0; i < hmm.numStates; ++i)
    for (int j = 0; j < hmm.numStates; ++j)
      AppendValue(&text, hmm.trans[i][j], form, j + 1 < hmm.numStates ? ' ' : '\n');
  text += "<ENDHMM>\n";
  return text;
}

std::string FormatHmmDefinition(const TrainedHmm& hmm, ValueText form) {
  // The vector size and the parameter kind are one token, as the reader expects.
  return "~o <STREAMINFO> 1 " + std::to_string(VEC_SIZE) + " <VECSIZE> " + std::to_string(VEC_SIZE) +
         "<NULLD><MFCC_D_A_0><DIAGC>\n" + FormatHmmMacro(hmm, form);
}

bool WriteHmmDefinition(const std::string& path, const TrainedHmm& hmm) {
  return WriteTextFile(path, FormatHmmDefinition(hmm));
}

int BuildWorkingDirectory(const std::string& trainDir, const std::string& outWd,
                          const BuildOptions& options) {
  if (options.numStates < 3 || options.numStates > MAX_STATES) {
    std::fprintf(stderr, "BuildWorkingDirectory: %d states is outside 3..%d\n", options.numStates, MAX_STATES);
    return 1;
  }
  std::vector<std::string> recordings = ListRecordings(trainDir);
  // Every name is checked before any work: the working directory must read back.
  for (const std::string& file : recordings) {
    std::string word = WordOfRecording(file);
    std::string problem = word.empty() ? "is missing" : WordNameProblem(word);
    if (!problem.empty()) {
      std::fprintf(stderr, "BuildWorkingDirectory: %s is not named <word>_<n>.raw: its word \"%s\" %s\n", file.c_str(),
                   word.c_str(), problem.c_str());
      return 1;
    }
  }
  const std::vector<std::string> testRecordings = ListRecordings((fs::path(outWd) / "wav").string());
  for (const std::string& file : testRecordings) {
    std::string problem = TestEntryProblem(file);
    if (!problem.empty()) {
      std::fprintf(stderr, "BuildWorkingDirectory: test recording wav/%s %s\n", file.c_str(), problem.c_str());
      return 1;
    }
  }
  std::map<std::string, std::vector<FeatureRows>> wordSequences;
  std::vector<FeatureRows> silenceSequences;
  FeatureRows allRows;
  for (const std::string& file : recordings) {
    std::string word = WordOfRecording(file);
    std::vector<int16_t> samples;
    uintmax_t fileSamples = 0;
    if (!ReadRawSamples((fs::path(trainDir) / file).string(), &samples, &fileSamples)) {
      std::fprintf(stderr, "BuildWorkingDirectory: cannot read %s\n", file.c_str());
      return 1;
    }
    if (fileSamples > static_cast<uintmax_t>(MAX_SAMPLES))
      std::printf("%s: longer than %d samples, the rest is not used\n", file.c_str(), MAX_SAMPLES);
    FeatureRows rows;
    int frames = ComputeFeatureRows(samples, &rows);
    int first, last;
    FindSpeechFrames(rows, &first, &last);
    if (first > last) {
      std::printf("%s: no speech found, not used\n", file.c_str());
      continue;
    }
    int lo = std::max(0, first - SPEECH_MARGIN);
    int hi = std::min(frames - 1, last + SPEECH_MARGIN);
    wordSequences[word].emplace_back(rows.begin() + lo, rows.begin() + hi + 1);
    if (first - SILENCE_GUARD > 0)
      silenceSequences.emplace_back(rows.begin(), rows.begin() + (first - SILENCE_GUARD));
    if (last + SILENCE_GUARD + 1 < frames)
      silenceSequences.emplace_back(rows.begin() + (last + SILENCE_GUARD + 1), rows.end());
    allRows.insert(allRows.end(), rows.begin(), rows.end());
  }
  if (wordSequences.empty() || silenceSequences.empty()) {
    std::fprintf(stderr, "BuildWorkingDirectory: no usable training recordings in %s\n", trainDir.c_str());
    return 1;
  }
  if (wordSequences.size() > static_cast<size_t>(MAX_WORDS)) {
    std::fprintf(stderr, "BuildWorkingDirectory: %zu words, the lexicon holds %d\n", wordSequences.size(), MAX_WORDS);
    return 1;
  }

  std::vector<const FeatureRow*> everyFrame;
  for (const FeatureRow& row : allRows) everyFrame.push_back(&row);
  float varFloor[VEC_SIZE];
  ComputeVarianceFloor(everyFrame, options.varianceFloorScale, varFloor);

  std::vector<std::string> models = {SILENCE_MODEL};
  for (const auto& entry : wordSequences) models.push_back(entry.first);
  // A sequence shorter than the emitting states cannot be aligned; a model
  // with no other would be estimated from no frame at all.
  const size_t emitting = static_cast<size_t>(options.numStates - 2);
  for (const std::string& model : models) {
    const std::vector<FeatureRows>& sequences = model == SILENCE_MODEL ? silenceSequences : wordSequences[model];
    size_t frames = 0;
    for (const FeatureRows& seq : sequences) frames += seq.size() >= emitting ? seq.size() : 0;
    if (frames == 0) {
      std::fprintf(stderr,
                   "BuildWorkingDirectory: no training sequence of %s has the %zu frames its emitting states need; "
                   "its model would be estimated from 0 frames\n",
                   model.c_str(), emitting);
      return 1;
    }
  }

  // Everything below OUTWD is written through no link, so that a link put
  // there cannot lead a write elsewhere.
  fs::path wd(outWd);
  std::error_code error;
  fs::create_directories(wd, error);
  if (error) {
    std::fprintf(stderr, "BuildWorkingDirectory: cannot create %s\n", outWd.c_str());
    return 1;
  }
  TrainedHmm hmm;
  for (const std::string& model : models) {
    const std::vector<FeatureRows>& sequences =
        model == SILENCE_MODEL ? silenceSequences : wordSequences[model];
    TrainHmm(model.c_str(), sequences, options, varFloor, &hmm);
    long frames = 0;
    std::vector<int> states;
    double total = 0.0;
    for (const FeatureRows& seq : sequences) {
      double score = AlignSequence(hmm, seq, &states);
      if (!states.empty()) {
        total += score;
        frames += static_cast<long>(states.size());
      }
    }
    std::printf("%-10s %3zu sequences %5ld frames, mixtures %d %d %d, log likelihood per frame %.3f\n",
                model.c_str(), sequences.size(), frames, hmm.state[1].numMixes, hmm.state[2].numMixes,
                hmm.numStates > 4 ? hmm.state[3].numMixes : 0, frames > 0 ? total / frames : 0.0);
    if (!WriteTextBelow(outWd, std::string(MODEL_DIR) + "/" + model, FormatHmmDefinition(hmm))) {
      std::fprintf(stderr, "BuildWorkingDirectory: cannot write the definition of %s\n", model.c_str());
      return 1;
    }
  }

  std::string lexicon;
  for (size_t i = 1; i < models.size(); ++i) lexicon += FormatLexiconEntry(models[i], {0, static_cast<int>(i), 0});
  if (!WriteTextBelow(outWd, MODEL_LIST_FILE, FormatModelList(models)) || !WriteTextBelow(outWd, LEXICON_FILE, lexicon) ||
      !WriteTextBelow(outWd, TEST_LIST_FILE, FormatTestList(testRecordings))) {
    std::fprintf(stderr, "BuildWorkingDirectory: cannot write the lists in %s\n", outWd.c_str());
    return 1;
  }
  std::printf("%zu models, %zu words written to %s\n", models.size(), models.size() - 1, outWd.c_str());
  return 0;
}
