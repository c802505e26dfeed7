// hmm_recognise: the word of every recording of the test list, or of each
// live utterance, decided over the lexicon with the batch test's start-up,
// front end and scoring.
//
// Scores are log scores per frame: the best path's log score (log transition
// probabilities and log output likelihoods along it) divided by the number of
// frames; the margin is the winner's score per frame less the runner-up's.
// Lexicon entries of the same name (variants of one word) count as one word:
// the runner-up and the listed words are the best entry of each other name.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "common/console.h"
#include "common/text_input.h"
#include "common/workdir.h"
#include "decoder/decoder.h"
#include "drivers/drivers.h"
#include "drivers/recognise.h"
#include "frontend/frontend.h"
#include "models/models.h"
#include "platform/platform.h"

namespace {

// ---- The decision of one utterance ----

// Features and state likelihoods of the first sampleCount samples of
// SampleBuffer, computed as AnalyseUtterance computes them, without its
// console lines. Returns the frame count.
int AnalyseQuietly(int sampleCount) {
  UtteranceSamples = SampleBuffer;
  UtteranceStart = 0;
  UtteranceSampleCount = sampleCount;
  const int frames = ExtractFeatures();
  if (frames > 0) ScoreUtterance(frames);
  return frames;
}

}  // namespace

// Decides the utterance over the lexicon, from WordScoreTable as the live
// routine lays it out.
void DecideUtterance(int frames) {
  InitWordScoreTable();
  const size_t words = static_cast<size_t>(NumWords);
  DecodeUtterance({std::span<const int>(WordModelCount, words), std::span<const int[MAX_WORD_MODELS]>(WordModelIndex, words)},
                  std::span<const WordStartScores>(WordScoreTable, words), frames);
}

// The ranked words of the decision, one entry per word name, best first.
int DistinctRankedWords(int* out) {
  int count = 0;
  for (int i = 0; i < RankedWordCount; ++i) {
    const int w = RankedWord[i];
    bool seen = false;
    for (int j = 0; j < count && !seen; ++j) seen = std::strcmp(WordName[out[j]], WordName[w]) == 0;
    if (!seen) out[count++] = w;
  }
  return count;
}

namespace {

int FindWord(const std::string& name) {
  for (int w = 0; w < NumWords; ++w)
    if (name == WordName[w]) return w;
  return -1;
}

// ---- One recording's outcome, as the outputs report it ----

struct Outcome {
  std::string entry;
  bool used = false;       // the recording could be read
  int frames = 0;
  int word = -1;           // the recognised word, -1 when no word can finish
  double score = 0.0;      // per frame
  int runnerUp = -1;       // -1: no other word finishes
  double margin = 0.0;     // per frame
  bool referenceMissing = false;  // references given, none for this entry
  bool hasReference = false;
  std::string reference;
  bool counted = false;    // has a reference that is a word of the lexicon
  bool correct = false;
};

double PerFrame(double score, int frames) { return score / frames; }

std::string ReferencePart(const Outcome& o) {
  if (!o.counted) return "";
  return "  reference " + o.reference + (o.correct ? ": correct" : ": WRONG");
}

void PrintOutcome(int index, const Outcome& o, const int* ranked, int rankedCount, int nbest) {
  const char* entry = o.entry.c_str();
  if (!o.used) {
    ConsolePrint("[%3d] %s -> not used%s\n", index, entry, ReferencePart(o).c_str());
  } else if (o.word < 0 && o.frames <= 0) {
    ConsolePrint("[%3d] %s -> no word can finish (no frames)%s\n", index, entry, ReferencePart(o).c_str());
  } else if (o.word < 0) {
    ConsolePrint("[%3d] %s -> no word can finish (%d frames)%s\n", index, entry, o.frames, ReferencePart(o).c_str());
  } else if (o.runnerUp < 0) {
    ConsolePrint("[%3d] %s -> %s  (%.4f per frame, no runner-up, %d frames)%s\n", index, entry, WordName[o.word], o.score,
                 o.frames, ReferencePart(o).c_str());
  } else {
    ConsolePrint("[%3d] %s -> %s  (%.4f per frame, margin %.4f, %d frames)%s\n", index, entry, WordName[o.word], o.score,
                 o.margin, o.frames, ReferencePart(o).c_str());
  }
  if (o.used) {
    for (int i = 0; i < nbest && i < rankedCount; ++i)
      ConsolePrint("      %2d. %-19s %.4f per frame\n", i + 1, WordName[ranked[i]], PerFrame(WordLogScore[ranked[i]], o.frames));
  }
  if (o.referenceMissing) {
    ConsolePrint("      no reference for %s: not counted\n", entry);
  } else if (o.hasReference && !o.counted) {
    ConsolePrint("      reference word %s of %s is not in the lexicon: not counted\n", o.reference.c_str(), entry);
  }
}

// ---- Output files ----

struct OutputFile {
  std::string path;
  FILE* stream = nullptr;
};

bool OpenOutput(OutputFile* file, const std::string& path, const char* header) {
  file->path = path;
  if (path.empty()) return true;
  file->stream = std::fopen(path.c_str(), "wb");
  if (file->stream == nullptr) {
    std::fprintf(stderr, "hmm_recognise: %s cannot be written\n", path.c_str());
    return false;
  }
  std::fputs(header, file->stream);
  return true;
}

// Closes the file; false (reported) when anything could not be written.
bool CloseOutput(OutputFile* file) {
  if (file->stream == nullptr) return true;
  const bool failed = std::ferror(file->stream) != 0;
  const bool closeFailed = std::fclose(file->stream) != 0;
  file->stream = nullptr;
  if (failed || closeFailed) {
    std::fprintf(stderr, "hmm_recognise: %s could not be written completely\n", file->path.c_str());
    return false;
  }
  return true;
}

// Round-trip precision for the files; empty fields for what is not there.
std::string Exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

void WriteResultRow(FILE* stream, const Outcome& o) {
  if (stream == nullptr) return;
  const bool decided = o.used && o.word >= 0;
  std::fprintf(stream, "%s\t%s\t%s\t%s\t%s\t%s\n", o.entry.c_str(), decided ? WordName[o.word] : "",
               decided ? Exact(o.score).c_str() : "", decided && o.runnerUp >= 0 ? Exact(o.margin).c_str() : "",
               o.hasReference ? o.reference.c_str() : "", o.counted ? (o.correct ? "1" : "0") : "");
}

// Every entry gets a block; one without a word an empty one, so that scoring
// tools count it.
void WriteLabelBlock(FILE* stream, const Outcome& o) {
  if (stream == nullptr) return;
  std::fprintf(stream, "\"%s\"\n", MasterLabelName(o.entry).c_str());
  if (o.used && o.word >= 0) std::fprintf(stream, "%s\n", WordName[o.word]);
  std::fputs(".\n", stream);
}

void WriteAlignment(FILE* stream, const Outcome& o) {
  if (stream == nullptr || !o.used || o.word < 0) return;
  const int w = o.word;
  AlignWord(std::span<const int>(WordModelIndex[w], static_cast<size_t>(WordModelCount[w])), WordScoreTable[w], o.frames);
  for (int t = 0; t < BestPathFrames; ++t) {
    const int m = WordModelIndex[w][BestPathPosition[t]];
    std::fprintf(stream, "%s\t%d\t%s\t%d\t%d\t%s\t%d\n", o.entry.c_str(), t, WordName[w], BestPathPosition[t], m,
                 ModelStore[m].name, BestPathSlot[t]);
  }
}

// ---- Progress on a terminal ----

using Clock = std::chrono::steady_clock;
constexpr double PROGRESS_DELAY = 2.0;     // seconds of work before the line shows
constexpr double PROGRESS_INTERVAL = 0.2;  // seconds between redraws

struct Progress {
  bool terminal = false;
  Clock::time_point start;
  double drawnAt = -1.0;
  size_t shown = 0;  // characters of the line on screen
};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes the line off the screen, before a line on standard output.
void ClearProgress(Progress& p) {
  if (p.shown == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(p.shown), "");
  std::fflush(stderr);
  p.shown = 0;
}

void ShowProgress(Progress& p, int done, int total) {
  if (!p.terminal) return;
  const double seconds = SecondsSince(p.start);
  if (seconds < PROGRESS_DELAY || (p.drawnAt >= 0.0 && seconds - p.drawnAt < PROGRESS_INTERVAL)) return;
  const std::string line = FormatProgress(done, total, seconds);
  std::fprintf(stderr, "\r%s%*s", line.c_str(), p.shown > line.size() ? static_cast<int>(p.shown - line.size()) : 0, "");
  std::fflush(stderr);
  p.shown = std::max(p.shown, line.size());
  p.drawnAt = seconds;
}

// ---- The two ways to run ----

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
    const TokenResult r = ReadToken(&tokens, entry, sizeof entry, true);
    if (r == TokenResult::None) break;
    if (r == TokenResult::TooLong || r == TokenResult::HasNul) {
      if (r == TokenResult::TooLong)
        std::fprintf(stderr, "hmm_recognise: test list %s: entry %d (%.40s...) is longer than %d characters\n", path,
                     static_cast<int>(entries->size()), entry, PATH_SIZE - 1);
      else
        std::fprintf(stderr, "hmm_recognise: test list %s: entry %d (%.40s...) holds a NUL byte\n", path,
                     static_cast<int>(entries->size()), entry);
      std::fclose(list);
      return false;
    }
    entries->push_back(entry);
    if (AtEndOfFile(&tokens)) break;
  }
  std::fclose(list);
  return true;
}

int RecogniseTestList(const RecogniserOptions& options, const std::map<std::string, std::string>& references) {
  std::vector<std::string> entries;
  if (!ReadTestList(&entries)) return 1;
  OutputFile results, labels, alignment;
  if (!OpenOutput(&results, options.results, "entry\tword\tscore\tmargin\treference\tcorrect\n") ||
      !OpenOutput(&labels, options.mlf, "#!MLF!#\n") ||
      !OpenOutput(&alignment, options.alignment, "entry\tframe\tword\tposition\tmodel\tname\tslot\n"))
    return 1;

  const bool withReferences = !options.references.empty();
  Progress progress;
  progress.terminal = _isatty(_fileno(stderr)) != 0;
  progress.start = Clock::now();
  int decided = 0, unfinished = 0, unused = 0, counted = 0, correct = 0;
  // (reference, recognised) -> count; MAX_WORDS stands for no word.
  std::map<std::pair<int, int>, int> confusions;

  for (size_t i = 0; i < entries.size(); ++i) {
    Outcome o;
    o.entry = entries[i];
    char path[PATH_SIZE];
    std::string problem;
    int samples = -1;
    if (std::snprintf(path, sizeof path, "%s%s", WorkingDir, o.entry.c_str()) >= static_cast<int>(sizeof path)) {
      problem = "the path is longer than " + std::to_string(PATH_SIZE - 1) + " characters";
    } else {
      samples = LoadRecordingFile(path, &problem);
    }
    int ranked[MAX_WORDS];
    int rankedCount = 0;
    if (samples >= 0) {
      o.used = true;
      o.frames = AnalyseQuietly(samples);
      DecideUtterance(o.frames);
      rankedCount = DistinctRankedWords(ranked);
      if (rankedCount > 0) {
        o.word = ranked[0];
        o.score = PerFrame(WordLogScore[o.word], o.frames);
      }
      if (rankedCount > 1) {
        o.runnerUp = ranked[1];
        o.margin = o.score - PerFrame(WordLogScore[o.runnerUp], o.frames);
      }
    }
    if (withReferences) {
      auto found = references.find(o.entry);
      o.hasReference = found != references.end();
      o.referenceMissing = !o.hasReference;
      if (o.hasReference) {
        o.reference = found->second;
        const int referenceWord = FindWord(o.reference);
        o.counted = referenceWord >= 0;
        o.correct = o.counted && o.word >= 0 && o.reference == WordName[o.word];
        if (o.counted) {
          ++counted;
          if (o.correct) ++correct;
          else ++confusions[{referenceWord, o.word >= 0 ? FindWord(WordName[o.word]) : MAX_WORDS}];
        }
      }
    }
    if (!o.used) ++unused;
    else if (o.word < 0) ++unfinished;
    else ++decided;

    ClearProgress(progress);
    if (!o.used) std::fprintf(stderr, "hmm_recognise: %s: %s\n", path, problem.c_str());
    PrintOutcome(static_cast<int>(i), o, ranked, rankedCount, options.nbest);
    WriteResultRow(results.stream, o);
    WriteLabelBlock(labels.stream, o);
    WriteAlignment(alignment.stream, o);
    ShowProgress(progress, static_cast<int>(i + 1), static_cast<int>(entries.size()));
  }
  ClearProgress(progress);

  ConsolePrint("Recordings: %d, with a word: %d, no word can finish: %d, not used: %d\n", static_cast<int>(entries.size()), decided,
               unfinished, unused);
  if (withReferences) {
    if (!confusions.empty()) {
      ConsolePrint("Confusions (reference -> recognised, count):\n");
      for (const auto& [pair, count] : confusions)
        ConsolePrint("  %s -> %s  %d\n", WordName[pair.first], pair.second == MAX_WORDS ? "(no word)" : WordName[pair.second],
                     count);
    }
    if (counted > 0) {
      ConsolePrint("Recognised %d of %d correctly (%.1f%%)\n", correct, counted, 100.0 * correct / counted);
    } else {
      ConsolePrint("Recognised 0 of 0 correctly (no entry has a reference word of the lexicon)\n");
    }
  }
  bool written = CloseOutput(&results);
  written = CloseOutput(&labels) && written;
  written = CloseOutput(&alignment) && written;
  return unused == 0 && written ? 0 : 1;
}

int RecogniseLive(const RecogniserOptions& options) {
  for (;;) {
    const int bytes = RecordAndPlay();
    const int frames = AnalyseQuietly(bytes / 2);
    DecideUtterance(frames);
    int ranked[MAX_WORDS];
    const int rankedCount = DistinctRankedWords(ranked);
    if (rankedCount == 0 && frames <= 0) {
      ConsolePrint("No word can finish (no frames)\n");
    } else if (rankedCount == 0) {
      ConsolePrint("No word can finish (%d frames)\n", frames);
    } else {
      const double best = PerFrame(WordLogScore[ranked[0]], frames);
      ConsolePrint("Recognised: %s  (%.4f per frame, %d frames)\n", WordName[ranked[0]], best, frames);
      if (rankedCount > 1) {
        const double second = PerFrame(WordLogScore[ranked[1]], frames);
        ConsolePrint("Runner-up: %s  (%.4f per frame, margin %.4f)\n", WordName[ranked[1]], second, best - second);
      } else {
        ConsolePrint("Runner-up: none\n");
      }
      for (int i = 0; i < options.nbest && i < rankedCount; ++i)
        ConsolePrint("      %2d. %-19s %.4f per frame\n", i + 1, WordName[ranked[i]], PerFrame(WordLogScore[ranked[i]], frames));
    }
    ConsolePrint("Will continue the test (y or Y):");
    const int answer = ReadConsoleAnswer();
    if (answer != 'y' && answer != 'Y') return 0;
  }
}

}  // namespace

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
  return options.live ? RecogniseLive(options) : RecogniseTestList(options, references);
}
