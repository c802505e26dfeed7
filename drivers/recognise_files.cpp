// The recogniser's command line, its reference file, and the small formats of
// its outputs.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/text_input.h"
#include "drivers/recognise.h"

const char RECOGNISER_USAGE[] =
    "usage: hmm_recognise [--nbest N] [--ref FILE] [--results FILE] [--mlf FILE] [--align FILE]\n"
    "       hmm_recognise --live [--nbest N]\n"
    "Run in the working directory of the test (rcdmodel, HMM_model/, the lexicon and,\n"
    "without --live, testwavefilelist.txt); decides the word of every recording.\n"
    "  --nbest N       also list the N best words of each recording\n"
    "  --ref FILE      reference words, lines \"entry word\": adds accuracy and confusions\n"
    "  --results FILE  write a tab-separated table: entry word score margin reference correct\n"
    "  --mlf FILE      write the recognised words as a master label file\n"
    "  --align FILE    write the best state path of each recognised word, a row per frame\n"
    "  --live          recognise words spoken to the wave input device, one at a time\n"
    "  --help          show this text\n";

bool ParseRecogniserOptions(int argc, char** argv, RecogniserOptions* options, std::string* problem) {
  *options = RecogniserOptions();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string* file = arg == "--ref"       ? &options->references
                        : arg == "--results" ? &options->results
                        : arg == "--mlf"     ? &options->mlf
                        : arg == "--align"   ? &options->alignment
                                             : nullptr;
    if (file != nullptr || arg == "--nbest") {
      if (i + 1 >= argc) {
        *problem = arg + " needs a value";
        return false;
      }
      const char* value = argv[++i];
      if (file != nullptr) {
        if (*value == '\0') {
          *problem = arg + " needs a file name";
          return false;
        }
        *file = value;
      } else if (!ParseInt(value, &options->nbest) || options->nbest < 1) {
        *problem = std::string("--nbest needs a whole number of at least 1, not \"") + value + "\"";
        return false;
      }
    } else if (arg == "--live") {
      options->live = true;
    } else if (arg == "--help") {
      options->help = true;
    } else {
      *problem = "unknown option \"" + arg + "\"";
      return false;
    }
  }
  if (options->live && (!options->references.empty() || !options->results.empty() || !options->mlf.empty() ||
                        !options->alignment.empty())) {
    *problem = "--live takes no --ref, --results, --mlf or --align";
    return false;
  }
  return true;
}

bool ReadReferences(const std::string& path, std::map<std::string, std::string>* references, std::string* problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    references->clear();
    *problem = "reference file " + path + " cannot be read";
    return false;
  }
  return ReadReferencesFrom(in, path, references, problem);
}

bool ReadReferencesFrom(std::istream& in, const std::string& path, std::map<std::string, std::string>* references,
                        std::string* problem) {
  references->clear();
  std::map<std::string, int> lineOf;
  std::string line;
  for (int number = 1;; ++number) {
    // One line, never more than REFERENCE_LINE_LIMIT characters of it: a file
    // without line ends (a device, say) ends here instead of filling memory.
    line.clear();
    int c = in.get();
    if (c == EOF) break;
    while (c != EOF && c != '\n' && line.size() <= REFERENCE_LINE_LIMIT) {
      line.push_back(static_cast<char>(c));
      c = in.get();
    }
    if (line.size() > REFERENCE_LINE_LIMIT) {
      *problem = "reference file " + path + " line " + std::to_string(number) + " is longer than " +
                 std::to_string(REFERENCE_LINE_LIMIT) + " characters";
      return false;
    }
    if (line.find('\0') != std::string::npos) {
      *problem = "reference file " + path + " line " + std::to_string(number) + " holds a NUL byte";
      return false;
    }
    std::istringstream fields(line);
    std::string entry, word, extra;
    fields >> entry >> word >> extra;
    if (entry.empty()) continue;
    if (word.empty() || !extra.empty()) {
      *problem = "reference file " + path + " line " + std::to_string(number) + ": expected \"entry word\", found \"" +
                 line.substr(0, line.find_last_not_of("\r\n") + 1) + "\"";
      return false;
    }
    auto [at, added] = lineOf.emplace(entry, number);
    if (!added) {
      *problem = "reference file " + path + " line " + std::to_string(number) + ": entry " + entry +
                 " is already given on line " + std::to_string(at->second);
      return false;
    }
    (*references)[entry] = word;
  }
  if (in.bad()) {
    *problem = "reference file " + path + " cannot be read";
    return false;
  }
  return true;
}

std::string MasterLabelName(const std::string& entry) {
  const size_t slash = entry.find_last_of("\\/");
  std::string stem = slash == std::string::npos ? entry : entry.substr(slash + 1);
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.erase(dot);
  return "*/" + stem + ".rec";
}

std::string FormatProgress(int done, int total, double seconds) {
  char text[120];
  const double rate = seconds > 0.0 ? done / seconds : 0.0;
  if (rate > 0.0 && done < total) {
    const long left = static_cast<long>((total - done) / rate + 0.5);
    std::snprintf(text, sizeof text, "%d of %d recordings, %.1f a second, %ld:%02ld left", done, total, rate, left / 60,
                  left % 60);
  } else {
    std::snprintf(text, sizeof text, "%d of %d recordings, %.1f a second", done, total, rate);
  }
  return text;
}
