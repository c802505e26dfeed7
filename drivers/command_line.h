// The command lines of our own programs: each program describes its options
// in a table (CommandLineSpec), and every program reads its arguments, shows
// its usage and refuses a bad command line the same way.
//
// How an argument is read:
//   --name VALUE, --name=VALUE  an option that takes a value: the next
//                               argument whatever it is (also "-2"), or what
//                               follows '='; never empty
//   --name                      a switch (--name=VALUE is refused)
//   -x VALUE, -x                the same by the option's one-letter name
//   --                          ends the options: every argument after it
//                               is an operand
//   anything else               an operand: "-" alone, a negative number
//                               ("-5"), and words not starting with '-'
// An option given twice is refused unless it repeats (each value kept, in
// order). The options every program has:
//   -h, --help     the usage on standard output, status 0 (whatever else the
//                  command line holds)
//   --version      "<program> <version>" on standard output, status 0
// A bad command line gets one line on standard error, "<program>: <what is
// wrong> (see --help)", and status 2: never the whole usage.
#pragma once

#include <string>
#include <vector>

#include "drivers/context.h"

// One option of a program.
struct CommandOption {
  const char* name;            // "--nbest": the long name, dashes included
  const char* letter;          // "-q": the one-letter name, or nullptr
  const char* value;           // the value's name in the usage ("N", "FILE", "DIR"), or nullptr for a switch
  const char* help;            // the usage's text; '\n' starts a line under the first
  bool repeats = false;        // may be given more than once
};

// A program's command line: the table a program keeps for its options and
// usage.
struct CommandLineSpec {
  const char* program;         // "hmm_recognise": messages and --version start with it
  const char* synopsis;        // the usage's first lines, after "usage: "; '\n' starts another, indented to match
  const char* description;     // lines between the synopsis and the options, each ending in '\n' (may be empty)
  std::vector<CommandOption> options;  // the program's own, in the usage's order; --help and --version come last by themselves
  const char* epilogue = "";   // lines after the options, each ending in '\n'
  const char* operands = "";   // how the usage names the operands ("OUTDIR"), for "missing OUTDIR"
  int leastOperands = 0;
  int mostOperands = 0;
};

// The options of a program that prints the start-up lines of a recognition
// context (hmm_recognise, hmm_dump): -q, --quiet hides them.
extern const CommandOption QUIET_OPTION;
// The inputs of a recognition context, each by its fixed name in the current
// directory unless named: --models FILE, --model-dir DIR, --lexicon FILE,
// --list FILE (see InputFilesOf).
extern const CommandOption INPUT_OPTIONS[4];

// An option as given: its long name (whichever name was used) and its value
// (empty for a switch).
struct GivenOption {
  std::string name, value;
};
struct CommandLine {
  std::vector<GivenOption> options;   // in the order given
  std::vector<std::string> operands;  // in the order given
};

// Whether the option of that long name was given, and its value (the first
// given) or null.
bool HasOption(const CommandLine& line, const char* name);
const std::string* OptionValue(const CommandLine& line, const char* name);
// Every value of an option that repeats, in order.
std::vector<std::string> OptionValues(const CommandLine& line, const char* name);

// The usage: "usage: " and the synopsis, the description, "Options:" with an
// aligned line (or lines) per option, --help and --version, the epilogue.
std::string FormatUsage(const CommandLineSpec& spec);

// Reads argv[1 .. argc - 1] against spec into line. Returns -1 when the
// program is to run; otherwise it has printed what was asked for or what is
// wrong, and returns the exit status: 0 after --help or --version, 2 for a
// bad command line.
int ReadCommandLine(int argc, char** argv, const CommandLineSpec& spec, CommandLine* line);
// The same without printing: false with the one line's text (no program
// name, no "(see --help)") in problem; help and version tell what was asked.
bool ParseCommandLine(int argc, char** argv, const CommandLineSpec& spec, CommandLine* line, bool* help, bool* version,
                      std::string* problem);
// Refuses a command line for a reason the program found itself (two options
// that do not go together, a value out of range): the one line on standard
// error. Returns 2, the status to end with.
int RefuseCommandLine(const CommandLineSpec& spec, const std::string& problem);

// ---- Values ----

// The option's value as a whole number from least to most (most INT_MAX: no
// upper limit), when given; false with "<name> needs a whole number of at
// least <least>, not "<value>"" (or "from <least> to <most>") otherwise.
bool CountOption(const CommandLine& line, const char* name, int least, int most, int* value, std::string* problem);
// The option's value as a positive finite number, when given; false with
// "<name> needs a positive finite number, not "<value>"" otherwise. Read as
// strtod reads it in the "C" locale.
bool PositiveOption(const CommandLine& line, const char* name, double* value, std::string* problem);
// The option's value as a finite number from least to most, when given;
// false with "<name> needs a number from <least> to <most>, not "<value>""
// (the limits as %g writes them: "0 to 1e+06") otherwise. Read as
// PositiveOption reads, and a leading '+' taken, as CountOption takes it.
bool NumberOption(const CommandLine& line, const char* name, double least, double most, double* value,
                  std::string* problem);

// ---- The inputs of a recognition context ----

// The INPUT_OPTIONS as given (empty: not given), each a path as the user
// spells it.
struct InputPaths {
  std::string models, modelDir, lexicon, list;
};
// Reads them from line; false, with the problem, for a path the system's
// paths cannot hold (on POSIX one with a backslash, which would be read as a
// separator: IsUsableAsPathBase).
bool InputPathsOf(const CommandLine& line, InputPaths* paths, std::string* problem);
// The files a context loads from: each path given, as the platform spells
// it (NativePath), or its fixed name in directory (FilesOf). The test list's
// entries are joined to its folder: directory for the fixed one; for a list
// given, the folder it is in, absolute (links resolved when it exists).
WorkingFiles InputFilesOf(const InputPaths& paths, const std::string& directory);
