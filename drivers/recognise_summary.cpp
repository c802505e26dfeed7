// What the recogniser says of each recording and of the whole run.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "common/console.h"
#include "drivers/recognise.h"
#include "drivers/working_dir.h"

namespace {

// The first word of the name, or -1.
int FindWord(const Lexicon& lexicon, const std::string& name) {
  const auto found = lexicon.idOfName.find(name);
  return found == lexicon.idOfName.end() ? -1 : found->second;
}

// A reference word as the console shows it.
std::string ReferenceText(const std::string& reference) { return reference.empty() ? "(no word)" : reference; }

std::string ReferencePart(const Outcome& o) {
  if (!o.hasReference) return "";
  return "  reference " + ReferenceText(o.reference) + (o.correct ? ": correct" : ": WRONG");
}

// 100 * part / whole with two decimals in the "C" locale; 0.00 for no whole.
std::string Percent(int part, int whole) {
  char text[32];
  const double value = whole == 0 ? 0.0 : 100.0 * part / whole;
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return std::string(text, r.ptr);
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

std::string DescribeDecision(const Decision& d, const std::vector<std::string>& names) {
  if (d.noSpeech) return "no speech (" + std::to_string(d.frames) + " frames)";
  if (d.word < 0 && d.frames <= 0) return "no word can finish (no frames)";
  if (d.word < 0) return "no word can finish (" + std::to_string(d.frames) + " frames)";
  const std::string& word = names[static_cast<size_t>(d.word)];
  const std::string frames = std::to_string(d.frames) + " frames)";
  if (d.runnerUp < 0) return word + "  (" + FourDecimals(d.score) + " per frame, no runner-up, " + frames;
  return word + "  (" + FourDecimals(d.score) + " per frame, margin " + FourDecimals(d.margin) + ", " + frames;
}

void PrintOutcome(int index, const Outcome& o, int nbest, const Lexicon& lexicon) {
  const char* entry = o.entry.c_str();
  const Decision& d = o.decision;
  const std::string described = o.used ? DescribeDecision(d, lexicon.names) : "not used";
  const std::string conversion = o.conversion.empty() ? "" : "  " + o.conversion;
  ConsolePrint("[%3d] %s -> %s%s%s\n", index, entry, described.c_str(), conversion.c_str(), ReferencePart(o).c_str());
  if (o.used) {
    for (int i = 0; i < nbest && i < static_cast<int>(d.distinct.size()); ++i) {
      const int w = d.distinct[static_cast<size_t>(i)];
      ConsolePrint("      %2d. %-19s %.4f per frame\n", i + 1, lexicon.names[static_cast<size_t>(w)].c_str(), ScorePerFrame(d, w));
    }
  }
  if (o.referenceMissing) {
    ConsolePrint("      no reference for %s: not counted\n", entry);
  } else if (o.hasReference && !o.referenceInLexicon) {
    // The scorer counts it wrong too: no recognised word can be it.
    ConsolePrint("      reference word %s of %s is not in the lexicon: counted as wrong\n", o.reference.c_str(), entry);
  }
}

void JudgeOutcome(const ReferenceTable* references, const Lexicon& lexicon, Outcome* o, RunSummary* summary) {
  const Decision& d = o->decision;
  const bool decided = o->used && d.word >= 0;
  ++summary->entries;
  if (!o->used) ++summary->unused;
  else if (d.word < 0) ++summary->unfinished;
  else ++summary->decided;
  if (references == nullptr) return;
  auto found = references->find(EntryName(o->entry));
  o->hasReference = found != references->end();
  o->referenceMissing = !o->hasReference;
  if (!o->hasReference) return;
  o->reference = found->second.word;
  const int referenceWord = o->reference.empty() ? -1 : FindWord(lexicon, o->reference);
  o->referenceInLexicon = o->reference.empty() || referenceWord >= 0;
  const std::string recognised = decided ? lexicon.names[static_cast<size_t>(d.word)] : "";
  // No word recognised is right when the reference is no word.
  o->correct = o->reference == recognised;
  CountScore(o->reference, recognised, &summary->score);
  if (summary->bySpeaker) CountScore(o->reference, recognised, &summary->speakers[SpeakerOf(EntryName(o->entry))]);
  if (o->used) {
    for (size_t i = 0; i < d.distinct.size(); ++i) {
      if (o->reference != lexicon.names[static_cast<size_t>(d.distinct[i])]) continue;
      o->referenceRank = static_cast<int>(i) + 1;
      o->referenceScore = ScorePerFrame(d, d.distinct[i]);
      break;
    }
  }
  ++summary->counted;
  if (o->correct) ++summary->correct;
  else ++summary->confusions[{referenceWord >= 0 ? referenceWord : NO_WORD, o->reference,
                              decided ? lexicon.nameOf[static_cast<size_t>(d.word)] : NO_WORD}];
}

void PrintSummary(const RunSummary& s, bool withReferences, const Lexicon& lexicon) {
  ConsolePrint("Recordings: %d, with a word: %d, no word can finish: %d, not used: %d\n", s.entries, s.decided, s.unfinished,
               s.unused);
  if (!withReferences) return;
  if (!s.confusions.empty()) {
    ConsolePrint("Confusions (reference -> recognised, count):\n");
    for (const auto& [key, count] : s.confusions) {
      const int recognised = std::get<2>(key);
      ConsolePrint("  %s -> %s  %d\n", ReferenceText(std::get<1>(key)).c_str(),
                   recognised == NO_WORD ? "(no word)" : lexicon.names[static_cast<size_t>(recognised)].c_str(), count);
    }
  }
  if (s.counted > 0) {
    ConsolePrint("Recognised %d of %d correctly (%.1f%%)\n", s.correct, s.counted, 100.0 * s.correct / s.counted);
  } else {
    ConsolePrint("Recognised 0 of 0 correctly (no entry has a reference)\n");
    return;
  }
  ConsolePrint("--- Overall ---\n%s", ScoreLines(s.score).c_str());
  for (const auto& [speaker, counts] : s.speakers)
    ConsolePrint("--- Speaker %s ---\n%s", speaker.c_str(), ScoreLines(counts).c_str());
}

void CountScore(const std::string& reference, const std::string& recognised, ScoreCounts* c) {
  ++c->sentences;
  if (reference == recognised) ++c->sentencesRight;
  if (reference.empty()) {
    if (!recognised.empty()) ++c->insertions;
    return;
  }
  ++c->words;
  if (recognised == reference) ++c->hits;
  else if (recognised.empty()) ++c->deletions;
  else ++c->substitutions;
}

std::string ScoreLines(const ScoreCounts& c) {
  const auto n = [](int value) { return std::to_string(value); };
  return "SENT: %Correct=" + Percent(c.sentencesRight, c.sentences) + " [H=" + n(c.sentencesRight) +
         ", S=" + n(c.sentences - c.sentencesRight) + ", N=" + n(c.sentences) + "]\n" +
         "WORD: %Corr=" + Percent(c.hits, c.words) + ", Acc=" + Percent(c.hits - c.insertions, c.words) + " [H=" + n(c.hits) +
         ", D=" + n(c.deletions) + ", S=" + n(c.substitutions) + ", I=" + n(c.insertions) + ", N=" + n(c.words) + "]\n";
}

std::string SpeakerOf(const std::string& pathBelow) {
  size_t at = 0;
  while (pathBelow.compare(at, 3, "../") == 0) at += 3;
  const size_t slash = pathBelow.find('/', at);
  return slash == std::string::npos ? "" : pathBelow.substr(0, slash);
}

bool InSpeakerFolders(const std::vector<std::string>& entries) {
  std::string first;
  bool two = false;
  for (const std::string& e : entries) {
    const std::string speaker = SpeakerOf(EntryName(e));
    if (speaker.empty()) return false;
    if (first.empty()) first = speaker;
    two = two || speaker != first;
  }
  return two;
}
