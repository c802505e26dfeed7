// The recogniser's result files: the table, the master label file, the best
// state paths and the scorer's transcripts, each written whole at the end.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/common.h"
#include "common/console.h"
#include "drivers/output_files.h"
#include "drivers/recognise.h"
#include "drivers/working_dir.h"
#include "platform/platform.h"

struct RecogniserOutputs {
  int nbest = 0;
  bool times = false;            // --mlf-times
  bool withReferences = false;   // --ref given: the transcripts hold the entries with a reference only
  bool bySpeaker = false;        // the entries lie in speaker folders: the transcripts' ids name the speaker
  Output results, labels, alignment, transcript, referenceTranscript;
  OnceNamer named;   // the entries' paths below the list's folder, for the table's ids
  OnceNamer patterns;  // the same without their extensions, for the label file's patterns
  std::vector<MadeFolder> folders;  // made for the outputs: kept when they are placed, removed again otherwise
};

namespace {

std::string Quoted(const std::string& text);

// Round-trip precision for the files; empty fields for what is not there.
std::string Exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::vector<Output*> Files(RecogniserOutputs* outputs) {
  return {&outputs->results, &outputs->labels, &outputs->alignment, &outputs->transcript, &outputs->referenceTranscript};
}

// The file of each option of the table, in the table's order.
Output* FileOf(RecogniserOutputs* outputs, const std::string& option) {
  if (option == "--results") return &outputs->results;
  if (option == "--mlf") return &outputs->labels;
  if (option == "--align") return &outputs->alignment;
  if (option == "--trn") return &outputs->transcript;
  return &outputs->referenceTranscript;
}

std::string ResultsHeader(int nbest) {
  std::string header = "entry\tword\tscore\tmargin\treference\tcorrect\treference_score\treference_rank";
  for (int i = 1; i <= nbest; ++i) header += "\tnbest" + std::to_string(i) + "\tnbest" + std::to_string(i) + "_score";
  return header + "\n";
}

void WriteResultRow(Output* out, const Outcome& o, int nbest, const Lexicon& lexicon) {
  const Decision& d = o.decision;
  const bool decided = o.used && d.word >= 0;
  std::vector<std::string> fields = {
      o.entry,
      decided ? lexicon.names[static_cast<size_t>(d.word)] : "",
      decided ? Exact(d.score) : "",
      decided && d.runnerUp >= 0 ? Exact(d.margin) : "",
      o.hasReference ? o.reference : "",
      o.hasReference ? (o.correct ? "1" : "0") : "",
      o.referenceRank > 0 ? Exact(o.referenceScore) : "",
      o.referenceRank > 0 ? std::to_string(o.referenceRank) : "",
  };
  for (int i = 0; i < nbest; ++i) {
    const bool listed = o.used && i < static_cast<int>(d.distinct.size());
    fields.push_back(listed ? lexicon.names[static_cast<size_t>(d.distinct[static_cast<size_t>(i)])] : "");
    fields.push_back(listed ? Exact(ScorePerFrame(d, d.distinct[static_cast<size_t>(i)])) : "");
  }
  // Appended piece by piece: GCC 12 at -O3 (the Windows build) warns wrongly
  // of overlapping copies in chains of string +.
  std::string row;
  for (const std::string& field : fields) {
    if (!row.empty() || &field != &fields.front()) row += '\t';
    row += field;
  }
  row += '\n';
  WriteOutput(out, row);
}

// Every entry gets a block; one without a word an empty one, so that scoring
// tools count it.
void WriteLabelBlock(Output* out, const Outcome& o, const std::string& labelStem, bool times,
                     const RecognitionContext& context) {
  std::string block = Quoted("*/" + labelStem + ".rec") + "\n";
  const Decision& d = o.decision;
  if (o.used && d.word >= 0) {
    const std::string& word = context.lexicon.names[static_cast<size_t>(d.word)];
    if (times) {
      int first = 0, last = 0;
      WordFrames(d, context, &first, &last);
      char text[80];
      std::snprintf(text, sizeof text, "%lld %lld ", first * FRAME_PERIOD_100NS, last * FRAME_PERIOD_100NS);
      block += text + LabelText(word);
      std::snprintf(text, sizeof text, " %.6f", d.logScore[static_cast<size_t>(d.word)]);
      block += text;
    } else {
      block += LabelText(word);
    }
    block += "\n";
  }
  WriteOutput(out, block + ".\n");
}

// The model at position p of word w's spelling.
int ModelAt(const Lexicon& lexicon, int w, int p) {
  return lexicon.spelling[static_cast<size_t>(lexicon.first[static_cast<size_t>(w)] + p)];
}

void WriteAlignment(Output* out, const Outcome& o, const RecognitionContext& context) {
  const Decision& d = o.decision;
  if (out->file.stream == nullptr || !o.used || d.word < 0) return;
  const std::string& word = context.lexicon.names[static_cast<size_t>(d.word)];
  std::string rows;
  for (size_t t = 0; t < d.path.position.size(); ++t) {
    const int m = ModelAt(context.lexicon, d.word, d.path.position[t]);
    rows += o.entry + "\t" + std::to_string(t) + "\t" + word + "\t" + std::to_string(d.path.position[t]) + "\t" +
            std::to_string(m) + "\t" + context.models.names[static_cast<size_t>(m)] + "\t" + std::to_string(d.path.slot[t]) +
            "\n";
  }
  WriteOutput(out, rows);
}

// "word (id)", or "(id)" for a recording without a word: the scorer counts
// the reference word deleted.
void WriteTranscriptLine(Output* out, const std::string& word, const std::string& id) {
  WriteOutput(out, (word.empty() ? "" : word + " ") + "(" + id + ")\n");
}

// Starts the output the option names, in a folder made for it when there is
// none yet.
bool StartIfNamed(const char* option, const std::string& path, Output* output, std::vector<MadeFolder>* folders) {
  if (path.empty()) return true;
  const std::string role = std::string(option) + " " + path;
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (const std::string why = folder.empty() ? "" : MakeOutputFolder(folder, folders); !why.empty()) {
    ConsoleFailure("%s cannot be written: its folder %s cannot be made: %s", role.c_str(), folder.c_str(), why.c_str());
    return false;
  }
  return StartOutput(role, path, output);
}

void PutOctal(std::string* text, unsigned char c) {
  *text += '\\';
  *text += static_cast<char>('0' + (c >> 6));
  *text += static_cast<char>('0' + ((c >> 3) & 7));
  *text += static_cast<char>('0' + (c & 7));
}

bool IsPrintableAscii(unsigned char c) { return c > ' ' && c < 0x7f; }

// text in double quotes, with '"' and '\' escaped and bytes outside
// printable ASCII written as octal.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += ch;
    } else if (IsPrintableAscii(c) || c == ' ') {
      quoted += ch;
    } else {
      PutOctal(&quoted, c);
    }
  }
  return quoted + "\"";
}

}  // namespace

RecogniserOutputs* StartRecogniserOutputs(const RecogniserOptions& options, bool bySpeaker) {
  RecogniserOutputs* outputs = new RecogniserOutputs;
  outputs->bySpeaker = bySpeaker;
  outputs->nbest = options.nbest;
  outputs->times = options.mlfTimes;
  outputs->withReferences = !options.references.empty();
  bool started = true;
  for (const RecogniserOutputFile& f : RECOGNISER_OUTPUT_FILES)
    started = started && StartIfNamed(f.option, options.*f.path, FileOf(outputs, f.option), &outputs->folders);
  if (!started) {
    DiscardOutputs(Files(outputs));
    RemoveMadeFolders(&outputs->folders);
    delete outputs;
    return nullptr;
  }
  WriteOutput(&outputs->results, ResultsHeader(options.nbest));
  WriteOutput(&outputs->labels, "#!MLF!#\n");
  WriteOutput(&outputs->alignment, "entry\tframe\tword\tposition\tmodel\tname\tslot\n");
  return outputs;
}

void WriteOutcome(RecogniserOutputs* outputs, const Outcome& o, const RecognitionContext& context) {
  // Repeats of one path are numbered, so that every entry has a name of its
  // own: before the extension, which the label file's pattern replaces.
  std::string pathBelow = EntryName(o.entry);
  const std::string stem = LabelStem(pathBelow);
  pathBelow = NameOnce(&outputs->named, pathBelow, stem.size());
  const std::string labelStem = NameOnce(&outputs->patterns, stem, stem.size());
  WriteResultRow(&outputs->results, o, outputs->nbest, context.lexicon);
  WriteLabelBlock(&outputs->labels, o, labelStem, outputs->times, context);
  WriteAlignment(&outputs->alignment, o, context);
  // The transcripts are what the scorer counts: with references, the entries
  // that have one, as the recogniser counts them.
  if (outputs->withReferences && !o.hasReference) return;
  const std::string id = outputs->bySpeaker ? SpeakerTranscriptId(pathBelow) : TranscriptId(pathBelow);
  WriteTranscriptLine(&outputs->transcript,
                      o.used && o.decision.word >= 0 ? context.lexicon.names[static_cast<size_t>(o.decision.word)] : "", id);
  WriteTranscriptLine(&outputs->referenceTranscript, o.reference, id);
}

bool FinishRecogniserOutputs(RecogniserOutputs* outputs) {
  const bool written = FinishOutputs(Files(outputs));
  if (written) KeepMadeFolders(&outputs->folders);
  else RemoveMadeFolders(&outputs->folders);
  delete outputs;
  return written;
}

void DiscardRecogniserOutputs(RecogniserOutputs* outputs) {
  DiscardOutputs(Files(outputs));
  RemoveMadeFolders(&outputs->folders);
  delete outputs;
}

std::string TranscriptId(const std::string& pathBelow) {
  std::string id;
  for (char ch : pathBelow) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (IsPrintableAscii(c) && c != '%' && c != '(' && c != ')') {
      id += ch;
    } else {
      char text[4];
      std::snprintf(text, sizeof text, "%%%02X", c);
      id += text;
    }
  }
  return id;
}

std::string LabelStem(const std::string& pathBelow) {
  const size_t slash = pathBelow.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = pathBelow.rfind('.');
  return dot != std::string::npos && dot > name ? pathBelow.substr(0, dot) : pathBelow;
}

std::string NameOnce(OnceNamer* namer, const std::string& name, size_t at) {
  const int count = ++namer->named[name];
  if (count == 1) return name;
  for (int k = count;; ++k) {
    const std::string numbered = name.substr(0, at) + "~" + std::to_string(k) + name.substr(at);
    if (namer->named.emplace(numbered, 1).second) return numbered;
  }
}

std::string SpeakerTranscriptId(const std::string& pathBelow) {
  const std::string speaker = SpeakerOf(pathBelow);
  if (speaker.empty()) return TranscriptId(pathBelow);
  std::string id;
  for (char c : TranscriptId(speaker)) id += c == '-' ? std::string("%2D") : std::string(1, c);
  return id + "-" + TranscriptId(pathBelow.substr(speaker.size() + 1));
}

std::string MasterLabelPattern(const std::string& pathBelow) { return Quoted("*/" + LabelStem(pathBelow) + ".rec"); }

std::string LabelText(const std::string& label) {
  bool quote = label.empty() || label == "///" || std::strchr("0123456789+-.", label[0]) != nullptr;
  for (char ch : label) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!IsPrintableAscii(c) || c == '"' || c == '\'' || c == '\\') quote = true;
  }
  return quote ? Quoted(label) : label;
}

void WordFrames(const Decision& d, const RecognitionContext& context, int* first, int* last) {
  const int frames = static_cast<int>(d.path.position.size());
  *first = 0;
  *last = frames;
  if (d.word < 0) return;
  int begin = -1, end = -1;
  for (int t = 0; t < frames; ++t) {
    const int m = ModelAt(context.lexicon, d.word, d.path.position[static_cast<size_t>(t)]);
    if (context.models.names[static_cast<size_t>(m)] == SILENCE_MODEL) continue;
    if (begin < 0) begin = t;
    end = t + 1;
  }
  if (begin >= 0) {
    *first = begin;
    *last = end;
  }
}
