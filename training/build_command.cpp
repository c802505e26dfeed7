// hmm_build's command line: its option table and usage, and the build it
// asks for, each value checked against its limit.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text_input.h"
#include "training/build_routine.h"

// Turns hmm_build's arguments into the two folders and the BuildOptions that a build runs with.
// RunModelBuilder hands the table made here to ReadCommandLine, then passes the parsed line to
// BuildCommandOf, so an option has to be known to both functions. BuildCommandOf stops at the
// first value it refuses and leaves the reason in problem, which the caller shows through
// RefuseCommandLine before any recording is read.
const CommandLineSpec& BuildCommandLine() {
  // Filled by the lambda on the first call only; being static, it outlives every caller that keeps
  // the returned reference.
  static const CommandLineSpec spec = [] {
    CommandLineSpec s;
    s.program = BUILD_PROGRAM;
    s.synopsis = "hmm_build [options] TRAINDIR OUTWD [MIXES]";
    s.description =
        "Trains a silence model and one model per word from the recordings in TRAINDIR\n"
        "(<word>_<n>.raw, .wav, .flac or another audio file: 16 kHz, mono, 16-bit; directly or\n"
        "in one subfolder per speaker) and writes the working directory OUTWD: rcdmodel,\n"
        "HMM_model/, the lexicon, the test list of OUTWD/wav and references.txt.\n";
    s.options = {
        {"--states", nullptr, "N", "states per model, entry and exit included\n(at least 3; default 5)"},
        {"--mixes", nullptr, "N", "Gaussians per state after the last split (at least 1;\n"
                                  "default 4); the positional MIXES says the same"},
        {"--passes", nullptr, "N", "re-estimation passes per mixture stage (1 to 100; default 4)"},
        {"--variance-floor", nullptr, "F", "variance floor as a share of the global variance\n(0 to 1; default 0.5)"},
        {"--viterbi", nullptr, nullptr, "Viterbi training only (default: Baum-Welch after a\nViterbi start)"},
        {"--speed", nullptr, "LIST", "also train on copies played at these speeds (each 0.5 to 2,\n"
                                     "at most 8; 1 is the recording itself; default 0.9,1.0,1.1,\n"
                                     "about 3.5 times the CPU time of the recordings alone;\n"
                                     "--speed 1 makes no copies)"},
        {"--cross-validate", nullptr, nullptr, "hold out each speaker folder in turn and report the\n"
                                               "accuracy of the models trained without it, per speaker\n"
                                               "and pooled"},
        {"--report", nullptr, "FILE", "with --cross-validate: write every held-out decision as a\n"
                                      "tab-separated table"},
        {"--convert", nullptr, nullptr, "convert recordings of another rate, channel count or sample\n"
                                        "format to 16 kHz, mono, 16-bit (libsoxr) instead of\n"
                                        "refusing them"},
        {"--mmf", nullptr, nullptr, "also write the set as one master macro file, OUTWD/hmmdefs,\n"
                                    "with its macros file OUTWD/macros, as the field's trainer\n"
                                    "reads them"},
    };
    s.epilogue =
        "Past 6 states, 32 mixtures, 40 words, 151 models or names of 19 bytes the working\n"
        "directory is one hmm_recognise runs and hmm_batch cannot (the run says so). What\n"
        "limits a build then: memory, the frames (each emitting state takes at least one\n"
        "frame of a recording), and the 32767 states and mixtures a definition holds.\n";
    s.operands = "TRAINDIR OUTWD";
    // These bounds must agree with BuildCommandOf, which reads operands 0 and 1 unconditionally
    // and takes a third as MIXES.
    s.leastOperands = 2;
    s.mostOperands = 3;
    return s;
  }();
  return spec;
}

namespace {

// A real number as a whole token: digits, sign, point and exponent only, so
// that "inf", "nan" and hexadecimal forms are refused.
bool ParseReal(const char* text, double* value) {
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p)) && std::strchr("+-.eE", *p) == nullptr) return false;
  char* end = nullptr;
  *value = std::strtod(text, &end);
  // The character test still lets through tokens such as "1-2" or "1e999". For the first, strtod
  // stops at the minus, so end is not at the terminator; the second overflows to infinity, which
  // isfinite refuses.
  return end != text && *end == '\0' && std::isfinite(*value);
}

// Splits the list at its commas and keeps the speeds in the order given. On failure speeds holds
// the items accepted so far, so it is usable only after true.
bool ParseSpeeds(const char* value, std::vector<double>* speeds, std::string* problem) {
  speeds->clear();
  const std::string list = value;
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    // For "0.9,1.1" the first round finds the comma at 3, takes "0.9" and moves start to 4; the
    // second finds no comma and takes the rest. An empty item, as in "1,,2" or after a trailing
    // comma, reaches ParseReal as "" and is refused.
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    double speed = 0.0;
    char range[80];
    std::snprintf(range, sizeof range, "%g to %g", MIN_SPEED, MAX_SPEED);
    if (!ParseReal(item.c_str(), &speed) || speed < MIN_SPEED || speed > MAX_SPEED) {
      *problem = "--speed takes speeds from " + std::string(range) + " separated by commas; \"" + item +
                 "\" in \"" + list + "\" is not one";
      return false;
    }
    // Values are compared, not spellings, so "1,1.0" counts as a repeat. A repeated speed would
    // train on the same copy twice.
    if (std::find(speeds->begin(), speeds->end(), speed) != speeds->end()) {
      *problem = "--speed names the speed " + item + " twice in \"" + list + "\"";
      return false;
    }
    speeds->push_back(speed);
    // Tested after the push, so a list of exactly MAX_SPEEDS passes and the next item refuses it.
    if (static_cast<int>(speeds->size()) > MAX_SPEEDS) {
      *problem = "--speed takes at most " + std::to_string(MAX_SPEEDS) + " speeds, \"" + list + "\" has more";
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

// Starts from a default BuildCommand, so nothing of an earlier call survives. After false, command
// may be partly filled.
bool BuildCommandOf(const CommandLine& line, BuildCommand* command, std::string* problem) {
  *command = BuildCommand();
  BuildOptions& options = command->options;
  // The || chain ends at the first failure, so problem describes one option, the earliest in this
  // order.
  if (!CountOption(line, "--states", MIN_STATES, MAX_DEFINITION_STATES, &options.numStates, problem) ||
      !CountOption(line, "--mixes", 1, MAX_DEFINITION_MIXES, &options.maxMixes, problem) ||
      !CountOption(line, "--passes", 1, MAX_PASSES, &options.passes, problem) ||
      !NumberOption(line, "--variance-floor", 0.0, 1.0, &options.varianceFloorScale, problem))
    return false;
  if (const std::string* speeds = OptionValue(line, "--speed")) {
    if (!ParseSpeeds(speeds->c_str(), &options.speeds, problem)) return false;
    // Lets the build tell asked-for speeds from the default ones: without a resampler it refuses
    // the former, but drops the latter with a note.
    options.speedsGiven = true;
  }
  options.viterbi = HasOption(line, "--viterbi");
  options.crossValidate = HasOption(line, "--cross-validate");
  options.convert = HasOption(line, "--convert");
  options.mmf = HasOption(line, "--mmf");
  if (const std::string* report = OptionValue(line, "--report")) options.report = *report;
  const std::vector<std::string>& operands = line.operands;
  command->trainDir = operands.at(0);
  command->outWd = operands.at(1);
  if (operands.size() == 3) {
    // Refused even when both numbers agree, so neither form silently overrides the other.
    if (HasOption(line, "--mixes")) {
      *problem = "MIXES is given twice, by --mixes and as \"" + operands[2] + "\"";
      return false;
    }
    // Writes into the same field as --mixes and keeps the same range, 1 to MAX_DEFINITION_MIXES.
    if (!ParseInt(operands[2].c_str(), &options.maxMixes) || options.maxMixes < 1 ||
        options.maxMixes > MAX_DEFINITION_MIXES) {
      *problem = "MIXES needs a whole number from 1 to " + std::to_string(MAX_DEFINITION_MIXES) + ", not \"" +
                 operands[2] + "\"";
      return false;
    }
  }
  // Only cross-validation writes the report, so without it the run would end with no such file and
  // no word about it.
  if (!options.report.empty() && !options.crossValidate) {
    *problem = "--report needs --cross-validate: it writes the cross-validation's table";
    return false;
  }
  return true;
}

