// The command lines of our own programs.
#include "drivers/command_line.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/text_input.h"
#include "common/version.h"
#include "platform/platform.h"

// Turns a program's argument vector into options and operands by a table of option rows, and
// prints the usage or the one-line refusal that table leads to. ReadCommandLine is the printing
// front: it runs ParseCommandLine, which looks names up in the rows OptionsOf gathers and fills a
// CommandLine. The value readers then work on that filled CommandLine, fetching an option's text
// by its long name and converting it. InputPathsOf must run before InputFilesOf, which turns the
// paths it collected into the files to load.
const CommandOption QUIET_OPTION = {"--quiet", "-q", nullptr,
                                    "leave out the start-up lines (the model folder, the model count\n"
                                    "and the lexicon's words); warnings and results stay"};

// The order counts: InputPathsOf pairs these rows by index with the models, modelDir, lexicon and
// list fields.
const CommandOption INPUT_OPTIONS[4] = {
    {"--models", nullptr, "FILE", "the model list (default: rcdmodel here)"},
    {"--model-dir", nullptr, "DIR", "the folder of the model definitions (default: HMM_model here)"},
    {"--lexicon", nullptr, "FILE", "the lexicon (default: name_num40-200408-sil.txt here)"},
    {"--list", nullptr, "FILE", "the test list (default: testwavefilelist.txt here); its entries\n"
                                "are paths below the list's folder"},
};

namespace {

// ParseCommandLine recognises this row and the next by address, so OptionsOf must hand out
// pointers to these very objects, not to copies.
const CommandOption HELP_OPTION = {"--help", "-h", nullptr, "show this text and end"};
const CommandOption VERSION_OPTION = {"--version", nullptr, nullptr, "show the version and end"};

// The options of spec, then --help and --version.
std::vector<const CommandOption*> OptionsOf(const CommandLineSpec& spec) {
  // The pointers refer into spec.options, so the result holds only while spec lives and its vector
  // is unchanged.
  std::vector<const CommandOption*> options;
  for (const CommandOption& o : spec.options) options.push_back(&o);
  options.push_back(&HELP_OPTION);
  options.push_back(&VERSION_OPTION);
  return options;
}

// The first match wins, and the program's own rows come first: a row of its own with the letter
// "-h" would hide the built-in one. The letter is tested for null before it is compared, because a
// std::string cannot be compared with a null pointer.
const CommandOption* FindOption(const std::vector<const CommandOption*>& options, const std::string& name) {
  for (const CommandOption* o : options)
    if (name == o->name || (o->letter != nullptr && name == o->letter)) return o;
  return nullptr;
}

// An argument the options take for an option: "-" followed by anything but
// a digit ("-5" is a number, an operand), "-" alone excepted.
bool LooksLikeOption(const std::string& arg) {
  // The two-character "--" passes this test too, so the parser has to handle it before looking up
  // names. Only a digit right after the dash makes an operand: "-.5" counts as an option.
  return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// What an empty value of the option should have been.
std::string EmptyValueProblem(const CommandOption& o) {
  // Precondition: o.value is not null, so this is for options that take a value and not for
  // switches.
  const std::string value = o.value;
  if (value == "FILE") return std::string(o.name) + " needs a file name";
  if (value == "DIR") return std::string(o.name) + " needs a folder name";
  return std::string(o.name) + " needs a value";
}

// The left column of an option's line: "  -q, --quiet", "      --nbest N".
std::string OptionColumn(const CommandOption& o) {
  // The six blanks are as wide as "  -q, ", which lines the long names up whether or not there is
  // a letter.
  std::string column = o.letter != nullptr ? std::string("  ") + o.letter + ", " : "      ";
  column += o.name;
  if (o.value != nullptr) column += std::string(" ") + o.value;
  return column;
}

}  // namespace

// The test is on the pointer, not the text, so a switch, whose value is empty, still counts as
// given.
bool HasOption(const CommandLine& line, const char* name) { return OptionValue(line, name) != nullptr; }

// The name must be the long one, since that is what the parser stores even for "-q". The pointer
// returned refers into line.options and is lost when that vector changes.
const std::string* OptionValue(const CommandLine& line, const char* name) {
  for (const GivenOption& o : line.options)
    if (o.name == name) return &o.value;
  return nullptr;
}

std::vector<std::string> OptionValues(const CommandLine& line, const char* name) {
  std::vector<std::string> values;
  for (const GivenOption& o : line.options)
    if (o.name == name) values.push_back(o.value);
  return values;
}

std::string FormatUsage(const CommandLineSpec& spec) {
  std::string usage = "usage: ";
  // Seven blanks match the width of "usage: ", so further synopsis lines start under the first.
  for (const char* c = spec.synopsis; *c != '\0'; ++c) {
    usage += *c;
    if (*c == '\n') usage += "       ";
  }
  usage += "\n";
  usage += spec.description;
  usage += "Options:\n";
  // The help column starts two blanks after the widest name that is not
  // unusually long; a longer name has its help on the lines below it.
  constexpr size_t WIDEST_COLUMN = 26;
  // For example, with "  -q, --quiet" (13 characters) and "      --model-dir DIR" (21) as the
  // widest, width is 21 and help starts after 23, so --quiet gets 10 blanks.
  size_t width = 0;
  const std::vector<const CommandOption*> options = OptionsOf(spec);
  for (const CommandOption* o : options) {
    const size_t w = OptionColumn(*o).size();
    if (w <= WIDEST_COLUMN) width = std::max(width, w);
  }
  const std::string indent(width + 2, ' ');
  for (const CommandOption* o : options) {
    std::string column = OptionColumn(*o);
    usage += column;
    // Only a column above WIDEST_COLUMN can exceed width, since the shorter ones all went into the
    // maximum.
    if (column.size() > width) usage += "\n" + indent;
    else usage += std::string(width + 2 - column.size(), ' ');
    for (const char* c = o->help; *c != '\0'; ++c) {
      usage += *c;
      if (*c == '\n') usage += indent;
    }
    usage += "\n";
  }
  usage += spec.epilogue;
  return usage;
}

// Callers must look at help and version before using line: when either is set the result is true
// even if problem holds text, and the operand count has not been checked.
bool ParseCommandLine(int argc, char** argv, const CommandLineSpec& spec, CommandLine* line, bool* help, bool* version,
                      std::string* problem) {
  *line = CommandLine();
  *help = *version = false;
  const std::vector<const CommandOption*> options = OptionsOf(spec);
  // --help and --version answer whatever else is there, so that a user can
  // always ask; the first problem otherwise is the one reported.
  problem->clear();
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // After "--" even "-h" lands here as an operand.
    if (optionsDone || !LooksLikeOption(arg)) {
      if (problem->empty() && arg.empty()) *problem = "an empty argument names nothing";
      line->operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    // Only a long name is split at '=': "--nbest=5" gives the name "--nbest", while "-n=5" stays
    // whole. With npos, substr returns the entire argument.
    const size_t equals = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    const CommandOption* o = FindOption(options, name);
    if (o == &HELP_OPTION) *help = true;
    if (o == &VERSION_OPTION) *version = true;
    if (!problem->empty()) {
      // Only --help and --version are still looked for; a value is passed over.
      if (o != nullptr && o->value != nullptr && equals == std::string::npos) ++i;
      continue;
    }
    if (o == nullptr) {
      *problem = "unknown option " + Quoted(name);
      continue;
    }
    std::string value;
    if (o->value == nullptr) {
      if (equals != std::string::npos) *problem = std::string(o->name) + " takes no value";
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      if (value.empty()) *problem = EmptyValueProblem(*o);
    } else if (i + 1 >= argc) {
      *problem = std::string(o->name) + " needs a value";
    } else {
      // Advancing i consumes the value, so in "--nbest --help" the second word is the value and
      // does not ask for the usage.
      value = argv[++i];
      if (value.empty()) *problem = EmptyValueProblem(*o);
    }
    // Stored names are long ones, so "-q --quiet" is caught as a repeat. The check must precede
    // the push, or each option would find itself.
    if (problem->empty() && !o->repeats && HasOption(*line, o->name)) *problem = std::string(o->name) + " is given twice";
    if (problem->empty()) line->options.push_back(GivenOption{o->name, value});
  }
  if (*help || *version) return true;
  if (!problem->empty()) return false;
  // Operands are counted after the loop because they may stand between and after options.
  const int given = static_cast<int>(line->operands.size());
  if (given < spec.leastOperands) {
    *problem = std::string("missing ") + spec.operands;
    return false;
  }
  // A negative mostOperands means no upper limit. Otherwise it is also the index of the first
  // surplus operand: with 1 allowed and "a b" given, the message names "b".
  if (spec.mostOperands >= 0 && given > spec.mostOperands) {
    *problem = "unexpected argument " + Quoted(line->operands[static_cast<size_t>(spec.mostOperands)]);
    return false;
  }
  return true;
}

int RefuseCommandLine(const CommandLineSpec& spec, const std::string& problem) {
  std::fprintf(stderr, "%s: %s (see --help)\n", spec.program, problem.c_str());
  return 2;
}

int ReadCommandLine(int argc, char** argv, const CommandLineSpec& spec, CommandLine* line) {
  bool help = false, version = false;
  std::string problem;
  if (!ParseCommandLine(argc, argv, spec, line, &help, &version, &problem)) return RefuseCommandLine(spec, problem);
  // When both are asked for, the usage wins and the version is not printed.
  if (help) {
    std::fputs(FormatUsage(spec).c_str(), stdout);
    return 0;
  }
  if (version) {
    std::printf("%s %s\n", spec.program, ProjectVersion());
    return 0;
  }
  return -1;
}

// An absent option is a success that leaves *value alone, so the caller sets its default there
// beforehand. A failure leaves it alone too.
bool CountOption(const CommandLine& line, const char* name, int least, int most, int* value, std::string* problem) {
  const std::string* text = OptionValue(line, name);
  if (text == nullptr) return true;
  int parsed = 0;
  if (ParseInt(text->c_str(), &parsed) && parsed >= least && parsed <= most) {
    *value = parsed;
    return true;
  }
  const std::string range = most == INT_MAX ? "of at least " + std::to_string(least)
                                            : "from " + std::to_string(least) + " to " + std::to_string(most);
  *problem = std::string(name) + " needs a whole number " + range + ", not " + Quoted(*text);
  return false;
}

bool PositiveOption(const CommandLine& line, const char* name, double* value, std::string* problem) {
  const std::string* text = OptionValue(line, name);
  if (text == nullptr) return true;
  // from_chars reads the "C" locale's numbers whatever locale the process
  // has; a leading '+' or blank is not a number here.
  double parsed = 0.0;
  const char* end = text->data() + text->size();
  const std::from_chars_result r = std::from_chars(text->data(), end, parsed);
  // Each test stops a different input: ec refuses "1e999" as out of range, the end pointer refuses
  // "5x", and isfinite refuses "inf" and "nan", which from_chars does read.
  if (r.ec == std::errc() && r.ptr == end && std::isfinite(parsed) && parsed > 0.0) {
    *value = parsed;
    return true;
  }
  *problem = std::string(name) + " needs a positive finite number, not " + Quoted(*text);
  return false;
}

bool NumberOption(const CommandLine& line, const char* name, double least, double most, double* value,
                  std::string* problem) {
  const std::string* text = OptionValue(line, name);
  if (text == nullptr) return true;
  const char* begin = text->data();
  const char* end = begin + text->size();
  // from_chars takes no '+', so one is skipped: "+5" reads as 5. For "+-5" and a lone "+" it is
  // kept, which makes the conversion fail instead of reading -5 or nothing.
  if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
  double parsed = 0.0;
  const std::from_chars_result r = std::from_chars(begin, end, parsed);
  if (r.ec == std::errc() && r.ptr == end && std::isfinite(parsed) && parsed >= least && parsed <= most) {
    *value = parsed;
    return true;
  }
  char range[80];
  std::snprintf(range, sizeof range, "%g to %g", least, most);
  *problem = std::string(name) + " needs a number from " + range + ", not " + Quoted(*text);
  return false;
}

// Options not given are reset to empty, which InputFilesOf takes as "use the default". On failure
// the fields after the offending one keep what they held before.
bool InputPathsOf(const CommandLine& line, InputPaths* paths, std::string* problem) {
  std::string* fields[] = {&paths->models, &paths->modelDir, &paths->lexicon, &paths->list};
  for (size_t i = 0; i < 4; ++i) {
    const std::string* value = OptionValue(line, INPUT_OPTIONS[i].name);
    *fields[i] = value != nullptr ? *value : "";
    if (value != nullptr && !IsUsableAsPathBase(value->c_str())) {
      *problem = std::string(INPUT_OPTIONS[i].name) + " " + *value +
                 ": a backslash in a path would be taken for a separator";
      return false;
    }
  }
  return true;
}

WorkingFiles InputFilesOf(const InputPaths& paths, const std::string& directory) {
  // Starts from the fixed names and replaces only what was given; files.directory changes only
  // along with the test list.
  WorkingFiles files = FilesOf(directory);
  if (!paths.models.empty()) files.modelList = NativePath(paths.models);
  if (!paths.modelDir.empty()) files.modelDir = NativePath(paths.modelDir);
  if (!paths.lexicon.empty()) files.lexicon = NativePath(paths.lexicon);
  if (!paths.list.empty()) {
    files.testList = NativePath(paths.list);
    namespace fs = std::filesystem;
    std::error_code error;
    // Made absolute first because a bare "a.txt" has an empty parent path. canonical sets error
    // afresh, so the choice below depends on its outcome: a folder it cannot resolve is used in
    // its plain absolute form.
    const fs::path folder = fs::absolute(fs::path(files.testList), error).parent_path();
    const fs::path resolved = fs::canonical(folder, error);
    files.directory = NativePath((error ? folder : resolved).string());
  }
  return files;
}
