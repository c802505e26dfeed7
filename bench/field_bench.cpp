// The word decision at the field's size: a tied set of 3,045 states of 16
// mixtures behind 10,000 logical triphones, 1,000 words of 3 to 8 phones
// between silences (bench/field_set.h), recordings of 3 s and 10 min given
// as feature rows drawn from the set (no front end), decided by DecideFrames
// on one task thread and on every processor, exhaustively and with beams.
// Beside it: the time split between scoring and search (a copy of
// DecideFrames's loop with a clock around each step), many utterances at
// once, one per thread; the demo's set against itself with ten
// content-identical copies of every model; loading the field-size set from
// its definition files.
//
// rtf counters are seconds of wall time per second of recording.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/tasks.h"
#include "drivers/utterance.h"
#include "drivers/working_dir.h"
#include "field_set.h"
#include "models/models.h"

namespace fs = std::filesystem;

namespace {

const FieldPlan& Plan() {
  static const FieldPlan* plan = new FieldPlan(MakeFieldPlan(FieldShape{}));
  return *plan;
}

// Held once (the search models point into its set).
const RecognitionContext& Field() {
  static const RecognitionContext* context = [] {
    auto* c = new RecognitionContext;
    MakeFieldContext(Plan(), c);
    return c;
  }();
  return *context;
}

struct Recording {
  std::vector<float> rows;  // frames x VEC_SIZE
  int frames = 0;
  int said = -1;  // the word drawn, -1 unknown
};

// Frames of a recording of `seconds`, as the front end frames it (3 s: 299).
int FramesOf(int seconds) { return seconds * 100 - 1; }

// 3 s: 20 recordings of words taken across the lexicon, decided in turn;
// longer: one.
const std::vector<Recording>& Recordings(int seconds) {
  static std::map<int, std::vector<Recording>> pools;
  std::vector<Recording>& pool = pools[seconds];
  if (!pool.empty()) return pool;
  const int count = seconds <= 3 ? 20 : 1;
  for (int u = 0; u < count; ++u) {
    Recording r;
    r.frames = FramesOf(seconds);
    r.said = FieldRecordingWord(u, WordCountOf(Plan().lexicon));
    r.rows = FieldUtterance(Plan(), r.said, r.frames, FieldSpeaker{}, FieldRecordingSeed(u));
    pool.push_back(std::move(r));
  }
  return pool;
}

// Seconds of wall time per second of recording: the counter of `audio`
// seconds an iteration inverted over the row's time.
benchmark::Counter Rtf(double audio) {
  return benchmark::Counter(audio, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FieldDecide(benchmark::State& state, int seconds, double beam, int threads) {
  const RecognitionContext& context = Field();
  const std::vector<Recording>& pool = Recordings(seconds);
  SetTaskThreads(threads);
  UtteranceScratch scratch;
  std::string mismatch;
  size_t next = 0;
  int right = 0, none = 0;
  for (auto _ : state) {
    const Recording& r = pool[next++ % pool.size()];
    TakeFeatureRows(r.rows.data(), r.frames, &scratch);
    const Decision d = DecideFrames(context, context.lexicon, r.frames, DecisionOptions{beam, 0}, &scratch, &mismatch);
    right += d.word == r.said;
    none += d.word < 0;
  }
  SetTaskThreads(1);
  state.counters["rtf"] = Rtf(seconds);
  state.counters["correct"] = static_cast<double>(right) / static_cast<double>(state.iterations());
  state.counters["no_word"] = static_cast<double>(none) / static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
}

// ---- The split: DecideFrames's steps, each timed ----

// As drivers/utterance.cpp has them.
constexpr size_t KEPT_CELLS = size_t{8} << 20;
constexpr int BLOCK_FRAMES = 256;
constexpr int BEAM_BLOCK_FRAMES = MAX_KERNEL_BLOCK;

struct Split {
  double score = 0.0;    // ScoreSetStates over the blocks of the search
  double search = 0.0;   // StartSearch, NeededColumns, AdvanceSearch, FinishSearch
  double rescore = 0.0;  // the winner's states scored again (blocks only)
  double align = 0.0;    // AlignSpelling and its narrow table
  double scored = 0.0;   // state cells scored by the search's blocks
  double cells = 0.0;    // state cells of the frames searched
};

// DecideFrames, step by step, with the time of each step added to split.
Decision DecideTimed(const RecognitionContext& context, int frames, double beamWidth, UtteranceScratch* scratch, Split* split) {
  const ModelSet& set = context.models;
  const Lexicon& lexicon = context.lexicon;
  const size_t states = static_cast<size_t>(StateCountOf(set));
  double t = NowSeconds();
  const auto lap = [&t](double* into) {
    const double now = NowSeconds();
    *into += now - t;
    t = now;
  };
  SearchOptions options;
  options.beam = beamWidth;
  StartSearch(context.searchModels, SearchWords{lexicon.first, lexicon.spelling, lexicon.nameOf}, options, &scratch->search);
  const bool beam = beamWidth > 0.0;
  const bool kept = !beam && static_cast<size_t>(frames) * states <= KEPT_CELLS;
  const int block = kept ? frames : beam ? BEAM_BLOCK_FRAMES : BLOCK_FRAMES;
  scratch->cells.resize(static_cast<size_t>(block) * states);
  lap(&split->search);
  for (int t0 = 0; t0 < frames; t0 += block) {
    const int n = std::min(block, frames - t0);
    const char* needed = nullptr;
    if (beam) {
      NeededColumns(scratch->search, &scratch->needed);
      scratch->needed.resize(states, 0);
      needed = scratch->needed.data();
      lap(&split->search);
      split->scored += static_cast<double>(n) * static_cast<double>(std::count(scratch->needed.begin(), scratch->needed.end(), 1));
    } else {
      split->scored += static_cast<double>(n) * static_cast<double>(states);
    }
    split->cells += static_cast<double>(n) * static_cast<double>(states);
    ScoreSetStates(set, RowsOf(*scratch) + t0, n, needed, 0, &scratch->scoring, scratch->cells.data(), states);
    lap(&split->score);
    AdvanceSearch(scratch->cells.data(), states, n, &scratch->search);
    lap(&split->search);
  }
  Decision d;
  FinishSearch(&scratch->search, &d);
  lap(&split->search);
  if (d.word < 0) return d;
  const size_t w = static_cast<size_t>(d.word);
  const std::span<const int> spelling(lexicon.spelling.data() + lexicon.first[w],
                                      static_cast<size_t>(lexicon.first[w + 1] - lexicon.first[w]));
  if (kept) {
    AlignSpelling(context.searchModels, spelling, scratch->cells.data(), states, frames, SearchFloors(scratch->search),
                  &scratch->alignment, &d.path);
    lap(&split->align);
    return d;
  }
  // The winner's distinct states, a column each of a narrow table, scored
  // again over every frame.
  std::vector<int>& columns = scratch->winnerColumns;
  columns.clear();
  scratch->needed.assign(states, 0);
  for (const int m : spelling)
    for (int q = 1; q <= set.numStates[static_cast<size_t>(m)] - 2; ++q) {
      const int s = StateOfSlot(set, m, q);
      if (scratch->needed[static_cast<size_t>(s)] == 0) columns.push_back(s);
      scratch->needed[static_cast<size_t>(s)] = 1;
    }
  std::vector<int> columnOf(states, -1);
  for (size_t c = 0; c < columns.size(); ++c) columnOf[static_cast<size_t>(columns[c])] = static_cast<int>(c);
  const size_t width = columns.size();
  scratch->winnerCells.resize(static_cast<size_t>(frames) * width);
  scratch->cells.resize(static_cast<size_t>(BLOCK_FRAMES) * states);
  lap(&split->align);
  for (int t0 = 0; t0 < frames; t0 += BLOCK_FRAMES) {
    const int n = std::min(BLOCK_FRAMES, frames - t0);
    ScoreSetStates(set, RowsOf(*scratch) + t0, n, scratch->needed.data(), 0, &scratch->scoring, scratch->cells.data(), states);
    lap(&split->rescore);
    for (int f = 0; f < n; ++f)
      for (size_t c = 0; c < width; ++c)
        scratch->winnerCells[static_cast<size_t>(t0 + f) * width + c] =
            scratch->cells[static_cast<size_t>(f) * states + static_cast<size_t>(columns[c])];
    lap(&split->align);
  }
  std::vector<std::vector<int>> modelColumns;
  std::vector<SearchModel>& models = scratch->winnerModels;
  models.assign(context.searchModels.begin(), context.searchModels.end());
  modelColumns.reserve(spelling.size());
  for (const int m : spelling) {
    std::vector<int>& c = modelColumns.emplace_back();
    for (int q = 1; q <= set.numStates[static_cast<size_t>(m)] - 2; ++q)
      c.push_back(columnOf[static_cast<size_t>(StateOfSlot(set, m, q))]);
    models[static_cast<size_t>(m)].cellColumn = c.data();
  }
  AlignSpelling(models, spelling, scratch->winnerCells.data(), width, frames, SearchFloors(scratch->search), &scratch->alignment,
                &d.path);
  lap(&split->align);
  return d;
}

bool SameDecision(const Decision& a, const Decision& b) {
  return a.word == b.word && a.logScore == b.logScore && a.path.position == b.path.position && a.path.slot == b.path.slot;
}

void BM_FieldSplit(benchmark::State& state, int seconds, double beam, int threads) {
  const RecognitionContext& context = Field();
  const std::vector<Recording>& pool = Recordings(seconds);
  SetTaskThreads(threads);
  UtteranceScratch scratch;
  {
    // The copy decides as DecideFrames does.
    const Recording& r = pool[0];
    TakeFeatureRows(r.rows.data(), r.frames, &scratch);
    std::string mismatch;
    const Decision expected = DecideFrames(context, context.lexicon, r.frames, DecisionOptions{beam, 0}, &scratch, &mismatch);
    Split ignored;
    if (!SameDecision(DecideTimed(context, r.frames, beam, &scratch, &ignored), expected)) {
      state.SkipWithError("the timed copy of DecideFrames decides otherwise");
      SetTaskThreads(1);
      return;
    }
  }
  Split split;
  size_t next = 0;
  const long fallbacksBefore = ScoringFallbackCells();
  for (auto _ : state) {
    const Recording& r = pool[next++ % pool.size()];
    TakeFeatureRows(r.rows.data(), r.frames, &scratch);
    benchmark::DoNotOptimize(DecideTimed(context, r.frames, beam, &scratch, &split).word);
  }
  SetTaskThreads(1);
  const double n = static_cast<double>(state.iterations());
  const double total = split.score + split.search + split.rescore + split.align;
  state.counters["score_ms"] = 1e3 * split.score / n;
  state.counters["search_ms"] = 1e3 * split.search / n;
  state.counters["rescore_ms"] = 1e3 * split.rescore / n;
  state.counters["align_ms"] = 1e3 * split.align / n;
  state.counters["score_share"] = (split.score + split.rescore) / total;
  state.counters["states_scored"] = split.scored / split.cells;
  // Cells the kernel recomputed with the C library, per thousand scored by
  // the search's blocks (the winner's scored again not counted apart).
  state.counters["fallbacks_per_1000"] = 1e3 * static_cast<double>(ScoringFallbackCells() - fallbacksBefore) / split.scored;
  state.counters["rtf"] = Rtf(seconds);
}

// Utterances decided side by side, one per thread, each on one task thread
// (its scoring on itself): every processor busy with recordings of its own.
void BM_FieldManyAtOnce(benchmark::State& state, int workers, double beam) {
  const RecognitionContext& context = Field();
  const std::vector<Recording>& pool = Recordings(3);
  constexpr int EACH = 2;  // utterances per worker and iteration
  SetTaskThreads(1);
  std::vector<UtteranceScratch> scratch(static_cast<size_t>(workers));
  int round = 0;
  for (auto _ : state) {
    std::vector<std::thread> running;
    for (int w = 0; w < workers; ++w)
      running.emplace_back([&, w] {
        std::string mismatch;
        for (int k = 0; k < EACH; ++k) {
          const Recording& r = pool[static_cast<size_t>(round * workers * EACH + w * EACH + k) % pool.size()];
          TakeFeatureRows(r.rows.data(), r.frames, &scratch[static_cast<size_t>(w)]);
          benchmark::DoNotOptimize(
              DecideFrames(context, context.lexicon, r.frames, DecisionOptions{beam, 1}, &scratch[static_cast<size_t>(w)], &mismatch)
                  .word);
        }
      });
    for (std::thread& t : running) t.join();
    ++round;
  }
  // Of the machine: wall seconds per second of recording decided; of each
  // worker: that times the workers.
  state.counters["rtf"] = Rtf(3.0 * workers * EACH);
  state.counters["rtf_per_worker"] = Rtf(3.0 * EACH);
}

// ---- Copies ----

// The demo's set, and the same set with ten content-identical copies of
// every model under other names, written as definition files as a set is
// written model by model; the demo's recordings through the front end.
struct DemoCopies {
  RecognitionContext plain, copies;
  Lexicon variants;  // every word 11 times (one name), the k-th spelled by the k-th copies
  std::vector<Recording> recordings;
  std::string dir;
};

constexpr int COPIES = 10;

const DemoCopies& Demo() {
  static DemoCopies* demo = nullptr;
  if (demo != nullptr) return *demo;
  demo = new DemoCopies;
  std::vector<ConsoleLine> lines;
  if (LoadContext(FilesOf(HMM_DEMO_DIR), &demo->plain, &lines)) std::abort();
  std::vector<fs::path> wavs;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(HMM_DEMO_DIR) / "wav")) wavs.push_back(e.path());
  std::sort(wavs.begin(), wavs.end());
  UtteranceScratch scratch;
  for (const fs::path& p : wavs) {
    const EntryFeatures e = ReadEntryFeatures(p.string(), EntryOptions{}, &scratch);
    if (!e.used || e.frames <= 0) std::abort();
    Recording r;
    r.frames = e.frames;
    r.rows.assign(&RowsOf(scratch)[0][0], &RowsOf(scratch)[0][0] + static_cast<size_t>(e.frames) * VEC_SIZE);
    demo->recordings.push_back(std::move(r));
  }

  char pattern[] = "/tmp/hmmcopies.XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  demo->dir = pattern;
  std::atexit([] { fs::remove_all(demo->dir); });
  fs::create_directories(fs::path(demo->dir) / MODEL_DIR);
  const ModelSet& set = demo->plain.models;
  const int models = ModelCountOf(set);
  std::vector<std::string> names;
  for (int k = 0; k <= COPIES; ++k) {
    for (int m = 0; m < models; ++m) {
      HmmDefinition hmm;
      if (ReadDefinitionFile(demo->plain.definitionPaths[static_cast<size_t>(m)].c_str(), set.names[static_cast<size_t>(m)].c_str(),
                             &hmm)
              .fault)
        std::abort();
      hmm.name = set.names[static_cast<size_t>(m)] + (k == 0 ? "" : "_copy" + std::to_string(k));
      if (!WriteHmmDefinition((fs::path(demo->dir) / MODEL_DIR / hmm.name).string(), hmm)) std::abort();
      names.push_back(hmm.name);
    }
  }
  std::ofstream(fs::path(demo->dir) / MODEL_LIST_FILE, std::ios::binary) << FormatModelList(names);
  const Lexicon& words = demo->plain.lexicon;
  std::string same, variants;
  for (int w = 0; w < WordCountOf(words); ++w) {
    const std::vector<int> spelling(words.spelling.begin() + words.first[static_cast<size_t>(w)],
                                    words.spelling.begin() + words.first[static_cast<size_t>(w) + 1]);
    same += FormatLexiconEntry(words.names[static_cast<size_t>(w)], spelling);
    for (int k = 0; k <= COPIES; ++k) {
      std::vector<int> copy = spelling;
      for (int& m : copy) m += k * models;
      variants += FormatLexiconEntry(words.names[static_cast<size_t>(w)], copy);
    }
  }
  std::ofstream(fs::path(demo->dir) / LEXICON_FILE, std::ios::binary) << same;
  std::ofstream(fs::path(demo->dir) / "variants.txt", std::ios::binary) << variants;
  WorkingFiles files = FilesOf(demo->dir);
  if (LoadContext(files, &demo->copies, &lines)) std::abort();
  files.lexicon = demo->dir + "\\variants.txt";
  if (LoadContextLexicon(files, &demo->variants, &lines)) std::abort();
  return *demo;
}

// Each iteration decides the demo's 40 recordings on the plain set, then on
// the set with copies (with the demo's lexicon, or with every word and its
// ten variants spelled by the copies); x_plain: the second time over the
// first. Both decide the same word names.
void BM_DemoCopies(benchmark::State& state, bool variants) {
  const DemoCopies& demo = Demo();
  SetTaskThreads(1);
  const Lexicon& lexicon = variants ? demo.variants : demo.copies.lexicon;
  UtteranceScratch scratch;
  std::string mismatch;
  double plain = 0.0, copies = 0.0;
  for (auto _ : state) {
    for (const Recording& r : demo.recordings) {
      TakeFeatureRows(r.rows.data(), r.frames, &scratch);
      Decision a, b;
      plain += SecondsOf([&] { a = DecideFrames(demo.plain, demo.plain.lexicon, r.frames, DecisionOptions{0.0, 1}, &scratch, &mismatch); });
      copies += SecondsOf([&] { b = DecideFrames(demo.copies, lexicon, r.frames, DecisionOptions{0.0, 1}, &scratch, &mismatch); });
      if (a.word < 0 || b.word < 0 ||
          demo.plain.lexicon.names[static_cast<size_t>(a.word)] != lexicon.names[static_cast<size_t>(b.word)]) {
        state.SkipWithError("the set with copies decides another word");
        return;
      }
    }
  }
  state.counters["x_plain"] = copies / plain;
  state.counters["plain_ms"] = 1e3 * plain / static_cast<double>(state.iterations());
  state.counters["copies_ms"] = 1e3 * copies / static_cast<double>(state.iterations());
  state.counters["models"] = ModelCountOf(demo.copies.models);
  state.counters["states"] = StateCountOf(demo.copies.models);
  state.counters["states_plain"] = StateCountOf(demo.plain.models);
  state.counters["words"] = WordCountOf(lexicon);
}

// LoadContext of the demo's set or of the set with copies.
void BM_LoadDemo(benchmark::State& state, bool copies) {
  const DemoCopies& demo = Demo();
  SetTaskThreads(1);
  const WorkingFiles files = copies ? FilesOf(demo.dir) : FilesOf(HMM_DEMO_DIR);
  for (auto _ : state) {
    RecognitionContext context;
    std::vector<ConsoleLine> lines;
    if (LoadContext(files, &context, &lines)) state.SkipWithError("cannot load");
    benchmark::DoNotOptimize(context.models.mean.data());
  }
}

// ---- Loading the field-size set ----

struct FieldFiles {
  std::string dir;
  double megabytes = 0.0;
};

const FieldFiles& FieldWorkingDir() {
  static FieldFiles* files = nullptr;
  if (files != nullptr) return *files;
  files = new FieldFiles;
  char pattern[] = "/tmp/hmmfield.XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  files->dir = pattern;
  std::atexit([] { fs::remove_all(files->dir); });
  const uint64_t bytes = WriteFieldWorkingDir(Plan(), files->dir);
  if (bytes == 0) std::abort();
  files->megabytes = static_cast<double>(bytes) / 1e6;
  return *files;
}

void BM_LoadField(benchmark::State& state, int threads) {
  const FieldFiles& files = FieldWorkingDir();
  SetTaskThreads(threads);
  int states = 0;
  for (auto _ : state) {
    RecognitionContext context;
    std::vector<ConsoleLine> lines;
    if (LoadContext(FilesOf(files.dir), &context, &lines)) state.SkipWithError("cannot load");
    states = StateCountOf(context.models);
  }
  SetTaskThreads(1);
  state.counters["definitions_MB"] = files.megabytes;
  state.counters["MB/s"] = benchmark::Counter(files.megabytes, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["states"] = states;
  state.counters["threads"] = threads;
}

void RegisterFieldRows() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const auto name = [](const char* row, int seconds, double beam, int threads) {
    return std::string(row) + "/seconds:" + std::to_string(seconds) + "/beam:" + std::to_string(static_cast<int>(beam)) +
           "/threads:" + std::to_string(threads);
  };
  for (int threads : {1, cores}) {
    for (double beam : {0.0, 50.0, 100.0, 200.0, 400.0})
      benchmark::RegisterBenchmark(name("BM_FieldDecide", 3, beam, threads).c_str(), BM_FieldDecide, 3, beam, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    for (double beam : {0.0, 200.0})
      benchmark::RegisterBenchmark(name("BM_FieldDecide", 600, beam, threads).c_str(), BM_FieldDecide, 600, beam, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
  }
  for (int threads : {1, cores}) {
    for (double beam : {0.0, 200.0}) {
      benchmark::RegisterBenchmark(name("BM_FieldSplit", 3, beam, threads).c_str(), BM_FieldSplit, 3, beam, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(name("BM_FieldSplit", 600, beam, threads).c_str(), BM_FieldSplit, 600, beam, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
    }
  }
  for (double beam : {0.0, 200.0}) {
    const std::string row = "BM_FieldManyAtOnce/workers:" + std::to_string(cores) + "/beam:" + std::to_string(static_cast<int>(beam));
    benchmark::RegisterBenchmark(row.c_str(), BM_FieldManyAtOnce, cores, beam)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_DemoCopies/lexicon:same", BM_DemoCopies, false)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_DemoCopies/lexicon:variants", BM_DemoCopies, true)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_LoadDemo/plain", BM_LoadDemo, false)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_LoadDemo/copies", BM_LoadDemo, true)->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int threads : {1, cores})
    benchmark::RegisterBenchmark(("BM_LoadField/threads:" + std::to_string(threads)).c_str(), BM_LoadField, threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

const bool REGISTERED = (RegisterFieldRows(), true);

}  // namespace
