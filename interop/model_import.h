// Models from the field's trainer: definition files and master macro files in
// the field's full text grammar, read into one model set with every macro
// resolved, checked against what the harness computes, and written as a
// working directory that our programs read (hmm_recognise, hmm_dump, the
// Python module: any number of models, states, mixtures and words). And the
// other way: the builder's models written as one master macro file with its
// macros file, for the field's trainer to take up.
//
// What is read: every macro kind of diagonal-covariance, single-stream
// Gaussian-mixture models (~o global options, ~h models, ~s states, ~m
// mixtures, ~u means, ~v variances, ~t transition matrices, ~w stream
// weights), defined in any of the files in any order, keywords in any case.
// What is refused, with the file, the line and what was found: full
// covariances and transforms, several streams or a stream weight other than 1,
// tied mixtures, discrete models, duration models, a parameter kind or vector
// size other than the harness's own, values that no trainer writes
// (models/model_checks.h), and names our programs or a file system cannot
// hold. A set beyond the capacities of the harness's own programs (hmm_batch,
// hmm_live) is imported, with a warning that they cannot read it. A variance
// floor macro (~v "varFloor1") is read and not applied: the trainer floored
// the variances when it estimated them, and the models are taken as they
// were written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "drivers/output_files.h"
#include "drivers/recordings.h"
#include "drivers/working_dir.h"
#include "models/definition.h"

// How a dictionary's pronunciations become model names: as they stand
// (None); each phone with the phones beside it inside the word, "l-p+r"
// ("p+r" first, "l-p" last, "p" alone: WordInternal); or with the silence
// model as the context at both ends of the word as well ("sil-p+r",
// "l-p+sil", "sil-p+sil": CrossWord). Context-free models keep their names
// and are passed over when a phone's neighbours are looked for.
enum class ContextExpansion { None, WordInternal, CrossWord };

struct DictionaryOptions {
  ContextExpansion contexts = ContextExpansion::None;
  // The context-free models; the first is the silence model that cross-word
  // expansion takes as the context at a word's ends.
  std::vector<std::string> contextFree = {"sil", "sp"};
};

struct ImportRequest {
  std::vector<std::string> definitionFiles;  // -H files: macros files and master macro files
  std::string modelList;                     // a model, or a logical name and its model, a line
  std::string dictionary;                    // a word, then its models, a line each; empty: none
  std::string outWd;                         // the working directory written
  DictionaryOptions dictionaryOptions;
  // Given the warnings so far and the summary once every file is written,
  // before any is put in place (hmm_import prints them there), when set.
  std::function<void(const std::vector<std::string>& warnings, const std::string& summary)> report = {};
};

// The model list as read. Each line names a model of its own ("name") or
// gives a logical name for a model ("logical physical"); the physical models,
// in the order the list first names them, are the models written (model m of
// rcdmodel and of the lexicon).
struct ImportModelList {
  std::vector<std::string> models;  // the physical models
  std::vector<int> modelLines;      // the line that first names each
  std::vector<std::string> names;   // the first name of every line, in line order
  std::vector<int> nameLines;
  std::vector<int> modelOf;         // names[i] stands for models[modelOf[i]]
  // True when some name stands for a model of another name.
  bool HasLogicalNames() const;
};

// A word of the lexicon: its name and its models as model indices.
struct LexiconWord {
  std::string name;
  std::vector<int> models;
};

// What the reading found besides the models, for the summary.
struct ImportCounts {
  int mixtures = 0;          // mixtures of the listed models
  int computedGconsts = 0;   // of them, those whose <GCONST> the files did not give
  std::vector<std::string> varianceFloors;  // names of the variance floor macros read (not applied)
  std::vector<std::string> warnings;        // the values of listed models warned of, a line each
};

// Each reader gives its one-line problem, "FILE line N: what is wrong" (or
// "FILE: what is wrong"), and false on a fault.

// The model list: blank lines skipped, a byte-order mark at its start passed
// over. A physical name becomes the name of its definition file, on Windows
// too: at most 255 bytes, no character a file name cannot hold, not a device
// name, and no two that differ only in letter case. A logical name is any
// token of at most OWN_NAME_LIMIT bytes. No name twice, and a name is either
// a model or a name for one, not both.
bool ReadImportModelList(const std::string& path, ImportModelList* list, std::string* problem);

// The definition files, read whole in the order given (each once); then every
// macro reference anywhere is resolved and the models named (the physical
// models, in that order) are taken out: mixtures numbered 1.. in their files'
// order with the gaps closed, every <GCONST> the files left out computed from
// the variances, and their values checked (models/model_checks.h: a refusal
// is the problem, the warnings go to counts). nameLines gives the model
// list's line of each name, for the message of one that no file defines.
bool ReadDefinitionFiles(const std::vector<std::string>& paths, const std::string& listPath,
                         const std::vector<std::string>& names, const std::vector<int>& nameLines,
                         std::vector<HmmDefinition>* models, ImportCounts* counts, std::string* problem);

// The pronunciation dictionary: a line a word, the word then its models by
// names of the list (logical or physical), expanded by options' contexts. A
// word may have several pronunciations (variants: lexicon entries of one
// name); one whose models are those of an earlier pronunciation of the word
// adds nothing and is merged into it (counted in merged). An output symbol
// other than the word itself, and a pronunciation probability other than 1,
// are refused: the lexicon has neither.
bool ReadDictionary(const std::string& path, const ImportModelList& list, const DictionaryOptions& options,
                    std::vector<LexiconWord>* words, int* merged, std::string* problem);

struct CommandLine;  // drivers/command_line.h
struct CommandLineSpec;

// hmm_import's options and usage (drivers/command_line.h): -H FILE (given
// once for each file), --dict, --contexts and --context-free, then MODELLIST
// OUTWD.
const CommandLineSpec& ImportCommandLine();
// Fills request from a command line read against ImportCommandLine(). On a
// value or a combination that cannot be used returns false with the reason
// in problem, for RefuseCommandLine.
bool ImportRequestOf(const CommandLine& line, ImportRequest* request, std::string* problem);

// The whole import: refuses an output that is a file the run reads (a -H
// file, the model list, the dictionary, a recording of outWd/wav) or another
// output, reads and checks every input, and only then writes below outWd,
// through no link: rcdmodel, HMM_model/<model> (values as their shortest
// text), the lexicon (no words without a dictionary), the test list of the
// recordings in outWd/wav (entries \wav\<file>, CR LF ends; an empty list
// when there are none) and, when the list gives logical names,
// LOGICAL_MODELS_FILE; put in place together at the end, all or none. A
// LOGICAL_MODELS_FILE of an import before that this one does not write is
// removed; every other file there is left as it is, and warned of when it no
// longer fits (definitions of models not listed, references to words the
// lexicon has not). Returns 0 with a summary for the user and the warnings
// (a line each: values warned of, capacities of the harness's programs
// exceeded, files left), or 1 with the problem; problem is empty when a file
// could not be written, which is reported on standard error where it happens.
int ImportWorkingDirectory(const ImportRequest& request, std::string* summary, std::string* problem,
                           std::vector<std::string>* warnings = nullptr);

// The other way. The macros file: ~o with the harness's stream, vector size,
// duration, parameter and covariance kinds, and the variance floor as ~v
// "varFloor1" when varFloor is given. The master macro file: every model as
// FormatHmmMacro writes it, values as their shortest text.
std::string FormatMacrosFile(const float* varFloor);
std::string FormatMasterMacroFile(const std::vector<HmmDefinition>& hmms);
// Starts both in outputs, below base ('/'-separated relative paths), through
// no link; false (reported on standard error) when either cannot be started.
bool StartMasterMacroFiles(RunOutputs* outputs, const std::string& base, const std::string& mmfRelative,
                           const std::string& macrosRelative, const std::vector<HmmDefinition>& hmms,
                           const float* varFloor);
