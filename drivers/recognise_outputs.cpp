// The recogniser's result files: the table, the master label file and the
// best state paths.
#include <cstdio>
#include <string>

#include "drivers/drivers.h"
#include "drivers/recognise.h"
#include "models/models.h"

namespace {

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
  const WordDecision& d = o.decision;
  const bool decided = o.used && d.word >= 0;
  std::fprintf(stream, "%s\t%s\t%s\t%s\t%s\t%s\n", o.entry.c_str(), decided ? WordName[d.word] : "",
               decided ? Exact(d.score).c_str() : "", decided && d.runnerUp >= 0 ? Exact(d.margin).c_str() : "",
               o.hasReference ? o.reference.c_str() : "", o.counted ? (o.correct ? "1" : "0") : "");
}

// Every entry gets a block; one without a word an empty one, so that scoring
// tools count it.
void WriteLabelBlock(FILE* stream, const Outcome& o) {
  if (stream == nullptr) return;
  std::fprintf(stream, "\"%s\"\n", MasterLabelName(o.entry).c_str());
  if (o.used && o.decision.word >= 0) std::fprintf(stream, "%s\n", WordName[o.decision.word]);
  std::fputs(".\n", stream);
}

void WriteAlignment(FILE* stream, const Outcome& o) {
  const WordDecision& d = o.decision;
  if (stream == nullptr || !o.used || d.word < 0) return;
  for (int t = 0; t < d.path.frames; ++t) {
    const int m = WordModelIndex[d.word][d.path.position[t]];
    std::fprintf(stream, "%s\t%d\t%s\t%d\t%d\t%s\t%d\n", o.entry.c_str(), t, WordName[d.word], d.path.position[t], m,
                 ModelStore[m].name, d.path.slot[t]);
  }
}

}  // namespace

bool OpenRecogniserOutputs(const RecogniserOptions& options, RecogniserOutputs* outputs) {
  return OpenOutput(&outputs->results, options.results, "entry\tword\tscore\tmargin\treference\tcorrect\n") &&
         OpenOutput(&outputs->labels, options.mlf, "#!MLF!#\n") &&
         OpenOutput(&outputs->alignment, options.alignment, "entry\tframe\tword\tposition\tmodel\tname\tslot\n");
}

void WriteOutcome(RecogniserOutputs* outputs, const Outcome& o) {
  WriteResultRow(outputs->results.stream, o);
  WriteLabelBlock(outputs->labels.stream, o);
  WriteAlignment(outputs->alignment.stream, o);
}

bool CloseRecogniserOutputs(RecogniserOutputs* outputs) {
  bool written = CloseOutput(&outputs->results);
  written = CloseOutput(&outputs->labels) && written;
  written = CloseOutput(&outputs->alignment) && written;
  return written;
}

std::string MasterLabelName(const std::string& entry) {
  const size_t slash = entry.find_last_of("\\/");
  std::string stem = slash == std::string::npos ? entry : entry.substr(slash + 1);
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.erase(dot);
  return "*/" + stem + ".rec";
}

