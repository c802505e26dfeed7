// The road of one utterance through our own programs.
#include "drivers/utterance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "drivers/parameter_files.h"
#include "drivers/recordings.h"
#include "drivers/working_dir.h"
#include "frontend/frontend.h"

EntryFeatures ReadEntryFeatures(const std::string& path, const EntryOptions& options, UtteranceScratch* scratch) {
  EntryFeatures e;
  if (IsParameterFile(path.c_str())) {
    const ParameterRead p = ReadParameterFile(path.c_str(), MAX_UTTERANCE_FRAMES, &scratch->fileRows);
    if (p.fault == ParameterFault::None) {
      e.used = true;
      e.frames = p.frames;
      scratch->rows = reinterpret_cast<const float(*)[VEC_SIZE]>(scratch->fileRows.data());
    }
    // A file that cannot be opened is reported as a recording is.
    e.problem = p.fault == ParameterFault::Unusable ? "parameter file: " + p.problem : p.problem;
    return e;
  }
  RecordingOptions read;
  read.containers = true;
  read.convert = options.convert;
  read.anyLength = true;
  const RecordingRead r = ReadRecording(path.c_str(), read, &scratch->samples);
  if (r.fault != RecordingFault::None) {
    e.problem = r.problem;
    return e;
  }
  e.used = true;
  e.conversion = r.conversion;
  if (r.clipped > 0) {
    if (!e.conversion.empty()) e.conversion += ", ";
    e.conversion += std::to_string(r.clipped) + (r.clipped == 1 ? " sample" : " samples") + " clipped to 16 bits";
  }
  e.frames = ComputeFeatures(scratch->samples.data(), static_cast<size_t>(r.samples), options.threads, scratch);
  return e;
}

int ComputeFeatures(const int16_t* samples, size_t count, int threads, UtteranceScratch* scratch) {
  const int frames = ExtractFeaturesInto(samples, count, scratch->features, threads);
  scratch->rows = scratch->features.Features();
  return frames;
}

void TakeFeatureRows(const float* rows, int frames, UtteranceScratch* scratch) {
  scratch->fileRows.assign(rows, rows + static_cast<size_t>(frames > 0 ? frames : 0) * VEC_SIZE);
  scratch->rows = reinterpret_cast<const float(*)[VEC_SIZE]>(scratch->fileRows.data());
}

std::string ScoreAllStates(const ModelSet& set, int frames, int threads, UtteranceScratch* scratch) {
  if (frames <= 0) return "";
  const size_t stride = static_cast<size_t>(StateCountOf(set));
  const size_t cells = static_cast<size_t>(frames) * stride;
  if (scratch->cells.size() < cells) scratch->cells.resize(cells);
  return ScoreSetStates(set, RowsOf(*scratch), frames, nullptr, threads, &scratch->scoring, scratch->cells.data(), stride);
}

namespace {

// The whole cell table is kept (and the winner traced on it) while it holds
// at most this many cells (32 MB); a longer utterance is scored and searched
// in blocks of BLOCK_FRAMES, and with a beam in blocks of BEAM_BLOCK_FRAMES,
// so that the states the beam drops are not scored for long.
constexpr size_t KEPT_CELLS = size_t{8} << 20;
constexpr int BLOCK_FRAMES = 256;
constexpr int BEAM_BLOCK_FRAMES = MAX_KERNEL_BLOCK;

SearchWords WordsOf(const Lexicon& lexicon) {
  return SearchWords{lexicon.first, lexicon.spelling, lexicon.nameOf};
}

// The winner's best path, on cells of its own states scored again over every
// frame (the search's cells were scored block by block and not kept).
double AlignOnItsOwnCells(const RecognitionContext& context, std::span<const int> spelling, int frames,
                          std::span<const double> floors, int threads, UtteranceScratch* scratch, SpellingPath* path,
                          std::string* mismatch) {
  const ModelSet& set = context.models;
  const int states = StateCountOf(set);
  // The distinct states of the spelling, each a column of the narrow table.
  std::vector<int>& columns = scratch->winnerColumns;
  columns.clear();
  scratch->needed.assign(static_cast<size_t>(states), 0);
  for (int m : spelling)
    for (int q = 1; q <= set.numStates[static_cast<size_t>(m)] - 2; ++q) {
      const int s = StateOfSlot(set, m, q);
      if (scratch->needed[static_cast<size_t>(s)] == 0) columns.push_back(s);
      scratch->needed[static_cast<size_t>(s)] = 1;
    }
  std::vector<int>& columnOf = scratch->winnerColumnOf;
  columnOf.assign(static_cast<size_t>(states), -1);
  for (size_t c = 0; c < columns.size(); ++c) columnOf[static_cast<size_t>(columns[c])] = static_cast<int>(c);
  const size_t width = columns.size();
  scratch->winnerCells.resize(static_cast<size_t>(frames) * width);
  scratch->cells.resize(static_cast<size_t>(BLOCK_FRAMES) * static_cast<size_t>(states));
  for (int t0 = 0; t0 < frames; t0 += BLOCK_FRAMES) {
    const int n = std::min(BLOCK_FRAMES, frames - t0);
    const std::string m = ScoreSetStates(set, RowsOf(*scratch) + t0, n, scratch->needed.data(), threads, &scratch->scoring,
                                         scratch->cells.data(), static_cast<size_t>(states));
    if (mismatch->empty()) *mismatch = m;
    for (int t = 0; t < n; ++t)
      for (size_t c = 0; c < width; ++c)
        scratch->winnerCells[static_cast<size_t>(t0 + t) * width + c] =
            scratch->cells[static_cast<size_t>(t) * static_cast<size_t>(states) + static_cast<size_t>(columns[c])];
  }
  // The spelling's models with their columns in the narrow table, all in one
  // vector reserved first, so that the pointers into it stay valid.
  std::vector<SearchModel>& models = scratch->winnerModels;
  models.assign(context.searchModels.begin(), context.searchModels.end());
  std::vector<int>& modelColumns = scratch->winnerModelColumns;
  modelColumns.clear();
  size_t total = 0;
  for (int m : spelling) total += static_cast<size_t>(std::max(set.numStates[static_cast<size_t>(m)] - 2, 0));
  modelColumns.reserve(total);
  for (int m : spelling) {
    const size_t first = modelColumns.size();
    for (int q = 1; q <= set.numStates[static_cast<size_t>(m)] - 2; ++q)
      modelColumns.push_back(columnOf[static_cast<size_t>(StateOfSlot(set, m, q))]);
    models[static_cast<size_t>(m)].cellColumn = modelColumns.data() + first;
  }
  return AlignSpelling(models, spelling, scratch->winnerCells.data(), width, frames, floors, &scratch->alignment, path);
}

// Whether the path spends a frame in a model of the spelling other than the
// silence model; true too of a spelling of silence alone, whose frames are
// what it is.
bool WordModelsEmit(const ModelSet& set, std::span<const int> spelling, const SpellingPath& path) {
  bool anyWordModel = false;
  for (int m : spelling) anyWordModel = anyWordModel || set.names[static_cast<size_t>(m)] != SILENCE_MODEL;
  if (!anyWordModel) return true;
  for (int position : path.position)
    if (set.names[static_cast<size_t>(spelling[static_cast<size_t>(position)])] != SILENCE_MODEL) return true;
  return false;
}

}  // namespace

bool HoldsSpeech(const float (*rows)[VEC_SIZE], int frames) {
  if (frames <= 0) return true;  // nothing to say: no frames is its own case
  constexpr int ENERGY = 12;  // c0, after c1 .. c12
  static thread_local std::vector<float> energy;  // kept from one utterance to the next
  energy.resize(static_cast<size_t>(frames));
  for (int t = 0; t < frames; ++t) energy[static_cast<size_t>(t)] = rows[t][ENERGY];
  const auto rank = [&](double fraction) {
    const auto at = energy.begin() + static_cast<std::ptrdiff_t>(fraction * (frames - 1) + 0.5);
    std::nth_element(energy.begin(), at, energy.end());
    return *at;
  };
  const float low = rank(0.05), high = rank(0.95);
  return high - low >= SPEECH_ENERGY_RANGE;
}

Decision DecideFrames(const RecognitionContext& context, const Lexicon& lexicon, int frames, const DecisionOptions& options,
                      UtteranceScratch* scratch, std::string* mismatch) {
  const ModelSet& set = context.models;
  if (!HoldsSpeech(RowsOf(*scratch), frames)) {
    Decision d;
    d.frames = frames;
    d.words = WordCountOf(lexicon);
    d.logScore.assign(static_cast<size_t>(d.words), -std::numeric_limits<double>::infinity());
    d.noSpeech = true;
    return d;
  }
  const size_t states = static_cast<size_t>(StateCountOf(set));
  SearchOptions search;
  search.beam = options.beam;
  search.threads = options.threads;
  StartSearch(context.searchModels, WordsOf(lexicon), search, &scratch->search);
  const bool beam = options.beam > 0.0 && std::isfinite(options.beam);
  const bool kept = !beam && static_cast<size_t>(frames > 0 ? frames : 0) * states <= KEPT_CELLS;
  const int block = kept ? std::max(frames, 1) : beam ? BEAM_BLOCK_FRAMES : BLOCK_FRAMES;
  scratch->cells.resize(static_cast<size_t>(block) * states);
  for (int t0 = 0; t0 < frames; t0 += block) {
    const int n = std::min(block, frames - t0);
    const char* needed = nullptr;
    if (beam) {
      NeededColumns(scratch->search, &scratch->needed);
      scratch->needed.resize(states, 0);
      needed = scratch->needed.data();
    }
    const std::string m = ScoreSetStates(set, RowsOf(*scratch) + t0, n, needed, options.threads, &scratch->scoring,
                                         scratch->cells.data(), states);
    if (mismatch->empty()) *mismatch = m;
    AdvanceSearch(scratch->cells.data(), states, n, &scratch->search);
  }
  Decision d;
  FinishSearch(&scratch->search, &d);
  if (d.word < 0) return d;
  const size_t w = static_cast<size_t>(d.word);
  const std::span<const int> spelling(lexicon.spelling.data() + lexicon.first[w],
                                      static_cast<size_t>(lexicon.first[w + 1] - lexicon.first[w]));
  if (kept)
    AlignSpelling(context.searchModels, spelling, scratch->cells.data(), states, frames, SearchFloors(scratch->search),
                  &scratch->alignment, &d.path);
  else
    AlignOnItsOwnCells(context, spelling, frames, SearchFloors(scratch->search), options.threads, scratch, &d.path, mismatch);
  // A winner whose word models emitted no frame (silence all through, the
  // word's models passed by transitions from entry to exit) was decided on
  // no sound of the word: no word (the entries' scores stay as searched).
  if (!WordModelsEmit(set, spelling, d.path)) {
    d.ranked.clear();
    d.distinct.clear();
    d.word = -1;
    d.runnerUp = -1;
    d.score = 0.0;
    d.margin = 0.0;
    d.path = SpellingPath{};
  }
  return d;
}

double AlignFrames(const RecognitionContext& context, std::span<const int> spelling, int frames, int threads,
                   UtteranceScratch* scratch, SpellingPath* path, std::string* mismatch) {
  return AlignOnItsOwnCells(context, spelling, frames, {}, threads, scratch, path, mismatch);
}
