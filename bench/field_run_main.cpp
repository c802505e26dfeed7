// hmm_field_run: one measurement of the field-size set per process, for the
// memory figures (a process's high-water mark is its own) and for figures
// that want many utterances rather than repetitions. Linux only (it reads
// /proc/self/status and resets the mark through /proc/self/clear_refs).
//
//   hmm_field_run decide SECONDS BEAM THREADS   one recording of SECONDS decided
//   hmm_field_run agree COUNT SECONDS THREADS BEAM...  COUNT recordings decided
//                                               exhaustively and with each beam
//   hmm_field_run write DIR [MODELS]            the set as a working directory
//   hmm_field_run load DIR THREADS              LoadContext of DIR
//
// Each prints "key value" lines: memory in MB (10^6 bytes), times in seconds.
// decide: process_peak_mb is the process's high-water mark (getrusage),
// decide_growth_mb the decision's own (the mark reset before it, less what
// was resident then), scratch_*_mb what the scratch's buffers hold after it.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/tasks.h"
#include "drivers/utterance.h"
#include "field_set.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double StatusMB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
      return std::strtod(line.c_str() + length + 1, nullptr) * 1024.0 / 1e6;  // the kernel gives kB
  return -1.0;
}

// Starts the high-water mark again from the resident set as it is now.
void ResetHighWater() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

double MaxRssMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;
}

void Print(const char* key, double value) { std::printf("%s %.6g\n", key, value); }

// Bytes the pooled set's values take (its vectors' capacities).
template <typename T>
double Bytes(const std::vector<T>& v) {
  return static_cast<double>(v.capacity() * sizeof(T));
}
double SetMB(const ModelSet& s) {
  double b = Bytes(s.numStates) + Bytes(s.firstSlot) + Bytes(s.stateOfSlot) + Bytes(s.firstTransition) + Bytes(s.transProb) +
             Bytes(s.logTrans) + Bytes(s.hasTransitions) + Bytes(s.mixCount) + Bytes(s.firstMix) + Bytes(s.mean) +
             Bytes(s.variance) + Bytes(s.invVar) + Bytes(s.gconst) + Bytes(s.weight) + Bytes(s.preparedMean) +
             Bytes(s.preparedInvVar) + Bytes(s.preparedGconst) + Bytes(s.preparedWeight) + Bytes(s.preparedLogWeight) +
             Bytes(s.fast);
  for (const std::string& n : s.names) b += static_cast<double>(sizeof n + (n.capacity() > 15 ? n.capacity() : 0));
  return b / 1e6;
}

int Frames(double seconds) { return std::max(1, static_cast<int>(seconds * 100.0 + 0.5) - 1); }

void PrintSet(const RecognitionContext& context) {
  Print("models", ModelCountOf(context.models));
  Print("states", StateCountOf(context.models));
  Print("words", WordCountOf(context.lexicon));
  Print("set_mb", SetMB(context.models));
}

int Decide(double seconds, double beam, int threads) {
  const FieldPlan plan = MakeFieldPlan(FieldShape{});
  RecognitionContext context;
  MakeFieldContext(plan, &context);
  PrintSet(context);
  const int frames = Frames(seconds);
  // The first recording of the benchmarks' pool, at this length.
  const int said = FieldRecordingWord(0, WordCountOf(plan.lexicon));
  {
    std::vector<float> rows = FieldUtterance(plan, said, frames, FieldSpeaker{}, FieldRecordingSeed(0));
    UtteranceScratch scratch;
    TakeFeatureRows(rows.data(), frames, &scratch);
    rows = std::vector<float>();
    Print("frames", frames);
    Print("features_mb", static_cast<double>(frames) * VEC_SIZE * sizeof(float) / 1e6);
    Print("built_peak_mb", MaxRssMB());
    SetTaskThreads(threads);
    Print("threads", TaskThreads());
    const double before = StatusMB("VmRSS");
    ResetHighWater();
    std::string mismatch;
    const double start = Now();
    const Decision d = DecideFrames(context, context.lexicon, frames, DecisionOptions{beam, 0}, &scratch, &mismatch);
    const double elapsed = Now() - start;
    const double peak = StatusMB("VmHWM");
    Print("rss_before_mb", before);
    Print("decide_peak_mb", peak);
    Print("decide_growth_mb", peak - before);
    Print("seconds", elapsed);
    Print("rtf", elapsed / seconds);
    Print("word", d.word);
    Print("said", said);
    Print("path_frames", static_cast<double>(d.path.slot.size()));
    Print("scratch_cells_mb", static_cast<double>(scratch.cells.capacity()) * sizeof(float) / 1e6);
    Print("scratch_winner_cells_mb", static_cast<double>(scratch.winnerCells.capacity()) * sizeof(float) / 1e6);
    Print("scratch_choices_mb", static_cast<double>(scratch.alignment.choices.capacity()) / 1e6);
    Print("scratch_floors_mb", static_cast<double>(scratch.search.floors.capacity()) * sizeof(double) / 1e6);
    Print("scratch_search_scores_mb", static_cast<double>(scratch.search.scores.capacity()) * sizeof(double) / 1e6);
    if (!mismatch.empty()) std::fprintf(stderr, "%s\n", mismatch.c_str());
  }
  Print("process_peak_mb", MaxRssMB());
  return 0;
}

// COUNT utterances, words taken in turn over the lexicon, decided
// exhaustively and with each beam: how often the beam's winner differs.
int Agree(int count, double seconds, int threads, const std::vector<double>& beams) {
  const FieldPlan plan = MakeFieldPlan(FieldShape{});
  RecognitionContext context;
  MakeFieldContext(plan, &context);
  SetTaskThreads(threads);
  const int frames = Frames(seconds);
  UtteranceScratch scratch;
  std::vector<int> differs(beams.size()), correct(beams.size() + 1), scoreDiffers(beams.size()), none(beams.size() + 1);
  std::vector<double> time(beams.size() + 1);
  for (int u = 0; u < count; ++u) {
    const int said = FieldRecordingWord(u, WordCountOf(context.lexicon));
    const std::vector<float> rows = FieldUtterance(plan, said, frames, FieldSpeaker{}, FieldRecordingSeed(u));
    TakeFeatureRows(rows.data(), frames, &scratch);
    std::string mismatch;
    double start = Now();
    const Decision exhaustive = DecideFrames(context, context.lexicon, frames, DecisionOptions{0.0, 0}, &scratch, &mismatch);
    time[0] += Now() - start;
    correct[0] += exhaustive.word == said;
    none[0] += exhaustive.word < 0;
    for (size_t b = 0; b < beams.size(); ++b) {
      start = Now();
      const Decision d = DecideFrames(context, context.lexicon, frames, DecisionOptions{beams[b], 0}, &scratch, &mismatch);
      time[b + 1] += Now() - start;
      differs[b] += d.word != exhaustive.word;
      correct[b + 1] += d.word == said;
      none[b + 1] += d.word < 0;
      scoreDiffers[b] += d.word >= 0 && d.word == exhaustive.word && d.score != exhaustive.score;
    }
  }
  std::printf("utterances %d frames %d threads %d\n", count, frames, TaskThreads());
  std::printf("beam 0 correct %d none %d rtf %.6g\n", correct[0], none[0], time[0] / count / seconds);
  // differs: another word or none; score_differs: the same word by another score.
  for (size_t b = 0; b < beams.size(); ++b)
    std::printf("beam %g differs %d none %d score_differs %d correct %d rtf %.6g speedup %.4g\n", beams[b], differs[b], none[b + 1],
                scoreDiffers[b], correct[b + 1], time[b + 1] / count / seconds, time[0] / time[b + 1]);
  return 0;
}

int Write(const std::string& dir, int models) {
  FieldShape shape;
  if (models > 0) {
    shape.words = std::max(1, shape.words * models / shape.models);
    shape.models = models;
  }
  const FieldPlan plan = MakeFieldPlan(shape);
  const double start = Now();
  const uint64_t bytes = WriteFieldWorkingDir(plan, dir);
  if (bytes == 0) {
    std::fprintf(stderr, "hmm_field_run: cannot write %s\n", dir.c_str());
    return 1;
  }
  Print("models", static_cast<double>(plan.names.size()));
  Print("definitions_mb", static_cast<double>(bytes) / 1e6);
  Print("write_seconds", Now() - start);
  return 0;
}

int Load(const std::string& dir, int threads) {
  SetTaskThreads(threads);
  const double before = StatusMB("VmRSS");
  RecognitionContext context;
  std::vector<ConsoleLine> lines;
  const double start = Now();
  const InputFault fault = LoadContext(FilesOf(dir), &context, &lines);
  const double elapsed = Now() - start;
  if (fault) {
    std::fprintf(stderr, "hmm_field_run: %s\n", DescribeFault(fault).c_str());
    return 1;
  }
  for (const ConsoleLine& line : lines)
    if (line.warning) std::fprintf(stderr, "hmm_field_run: %s\n", line.text.c_str());
  PrintSet(context);
  Print("threads", TaskThreads());
  Print("load_seconds", elapsed);
  Print("rss_before_mb", before);
  Print("rss_after_mb", StatusMB("VmRSS"));
  Print("process_peak_mb", MaxRssMB());
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: hmm_field_run decide SECONDS BEAM THREADS\n"
               "       hmm_field_run agree COUNT SECONDS THREADS BEAM...\n"
               "       hmm_field_run write DIR [MODELS]\n"
               "       hmm_field_run load DIR THREADS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Every block of 64 KiB or more a mapping of its own, given back when
  // freed: a buffer the set's making or the recording's drawing freed is not
  // kept in the heap for the decision to reuse unseen (glibc raises this
  // threshold as large blocks are freed, unless it is set).
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "decide") return Decide(std::atof(a[1].c_str()), std::atof(a[2].c_str()), std::atoi(a[3].c_str()));
  if (a.size() >= 5 && a[0] == "agree") {
    std::vector<double> beams;
    for (size_t i = 4; i < a.size(); ++i) beams.push_back(std::atof(a[i].c_str()));
    return Agree(std::atoi(a[1].c_str()), std::atof(a[2].c_str()), std::atoi(a[3].c_str()), beams);
  }
  if ((a.size() == 2 || a.size() == 3) && a[0] == "write") return Write(a[1], a.size() == 3 ? std::atoi(a[2].c_str()) : 0);
  if (a.size() == 3 && a[0] == "load") return Load(a[1], std::atoi(a[2].c_str()));
  return Usage();
}
