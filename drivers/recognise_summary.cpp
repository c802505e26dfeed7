// What the recogniser says of each recording and of the whole run.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "common/console.h"
#include "drivers/drivers.h"
#include "drivers/recognise.h"

namespace {

int FindWord(const std::string& name) {
  for (int w = 0; w < NumWords; ++w)
    if (name == WordName[w]) return w;
  return -1;
}

std::string ReferencePart(const Outcome& o) {
  if (!o.hasReference) return "";
  return "  reference " + o.reference + (o.correct ? ": correct" : ": WRONG");
}

// value as %.4f writes it in the "C" locale, whatever locale the process has
// (a host such as the Python interpreter may set one with a decimal comma):
// to_chars with a precision gives printf's digits.
std::string FourDecimals(double value) {
  char text[320];  // the largest double has 309 digits before the point
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
  return std::string(text, r.ptr);
}

}  // namespace

std::string DescribeDecision(const WordDecision& d, std::span<const char[WORD_NAME_SIZE]> names) {
  if (d.word < 0 && d.frames <= 0) return "no word can finish (no frames)";
  if (d.word < 0) return "no word can finish (" + std::to_string(d.frames) + " frames)";
  const std::string word = names[d.word];
  const std::string frames = std::to_string(d.frames) + " frames)";
  if (d.runnerUp < 0) return word + "  (" + FourDecimals(d.score) + " per frame, no runner-up, " + frames;
  return word + "  (" + FourDecimals(d.score) + " per frame, margin " + FourDecimals(d.margin) + ", " + frames;
}

void PrintOutcome(int index, const Outcome& o, int nbest) {
  const char* entry = o.entry.c_str();
  const WordDecision& d = o.decision;
  const std::string described = o.used ? DescribeDecision(d, ProgramLexicon().names) : "not used";
  const std::string conversion = o.conversion.empty() ? "" : "  " + o.conversion;
  ConsolePrint("[%3d] %s -> %s%s%s\n", index, entry, described.c_str(), conversion.c_str(), ReferencePart(o).c_str());
  if (o.used) {
    for (int i = 0; i < nbest && i < d.distinctCount; ++i)
      ConsolePrint("      %2d. %-19s %.4f per frame\n", i + 1, WordName[d.distinct[i]], ScorePerFrame(d, d.distinct[i]));
  }
  if (o.referenceMissing) {
    ConsolePrint("      no reference for %s: not counted\n", entry);
  } else if (o.hasReference && !o.referenceInLexicon) {
    // The scorer counts it wrong too: no recognised word can be it.
    ConsolePrint("      reference word %s of %s is not in the lexicon: counted as wrong\n", o.reference.c_str(), entry);
  }
}

void JudgeOutcome(const ReferenceTable* references, Outcome* o, RunSummary* summary) {
  const WordDecision& d = o->decision;
  const bool decided = o->used && d.word >= 0;
  ++summary->entries;
  if (!o->used) ++summary->unused;
  else if (d.word < 0) ++summary->unfinished;
  else ++summary->decided;
  if (references == nullptr) return;
  auto found = references->find(ReferenceKey(o->entry));
  o->hasReference = found != references->end();
  o->referenceMissing = !o->hasReference;
  if (!o->hasReference) return;
  o->reference = found->second.word;
  const int referenceWord = FindWord(o->reference);
  o->referenceInLexicon = referenceWord >= 0;
  o->correct = decided && o->reference == WordName[d.word];
  if (o->used) {
    for (int i = 0; i < d.distinctCount; ++i) {
      if (o->reference != WordName[d.distinct[i]]) continue;
      o->referenceRank = i + 1;
      o->referenceScore = ScorePerFrame(d, d.distinct[i]);
      break;
    }
  }
  ++summary->counted;
  if (o->correct) ++summary->correct;
  else ++summary->confusions[{referenceWord >= 0 ? referenceWord : MAX_WORDS, o->reference,
                              decided ? FindWord(WordName[d.word]) : MAX_WORDS}];
}

void PrintSummary(const RunSummary& s, bool withReferences) {
  ConsolePrint("Recordings: %d, with a word: %d, no word can finish: %d, not used: %d\n", s.entries, s.decided, s.unfinished,
               s.unused);
  if (!withReferences) return;
  if (!s.confusions.empty()) {
    ConsolePrint("Confusions (reference -> recognised, count):\n");
    for (const auto& [key, count] : s.confusions) {
      const int recognised = std::get<2>(key);
      ConsolePrint("  %s -> %s  %d\n", std::get<1>(key).c_str(), recognised == MAX_WORDS ? "(no word)" : WordName[recognised],
                   count);
    }
  }
  if (s.counted > 0) {
    ConsolePrint("Recognised %d of %d correctly (%.1f%%)\n", s.correct, s.counted, 100.0 * s.correct / s.counted);
  } else {
    ConsolePrint("Recognised 0 of 0 correctly (no entry has a reference)\n");
  }
}
