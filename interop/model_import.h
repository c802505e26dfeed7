// Models from the field's trainer: definition files and master macro files in
// the field's full text grammar, read into one model set with every macro
// resolved, checked against what the harness computes and holds, and written
// as a working directory that the definition reader reads. And the other way:
// the builder's models written as one master macro file with its macros file,
// for the field's trainer to take up.
//
// What is read: every macro kind of diagonal-covariance, single-stream
// Gaussian-mixture models (~o global options, ~h models, ~s states, ~m
// mixtures, ~u means, ~v variances, ~t transition matrices, ~w stream
// weights), defined in any of the files in any order, keywords in any case.
// What is refused, with the file, the line and what was found: full
// covariances and transforms, several streams or a stream weight other than 1,
// tied mixtures, discrete models, duration models, a parameter kind or vector
// size other than the harness's own, and every capacity of the harness
// exceeded. A variance floor macro (~v "varFloor1") is read and not applied:
// the trainer floored the variances when it estimated them, and the models are
// taken as it wrote them.
#pragma once

#include <string>
#include <vector>

#include "drivers/output_files.h"
#include "drivers/recordings.h"
#include "drivers/working_dir.h"
#include "models/definition.h"

struct ImportRequest {
  std::vector<std::string> definitionFiles;  // -H files: macros files and master macro files
  std::string modelList;                     // one model name a line; line order gives the model indices
  std::string dictionary;                    // a word, then its models, a line each; empty: none
  std::string outWd;                         // the working directory written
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
};

// Each reader gives its one-line problem, "FILE line N: what is wrong" (or
// "FILE: what is wrong"), and false on a fault.

// The model list: one name a line (blank lines skipped), at most
// MODEL_CAPACITY names of at most WORD_NAME_SIZE - 1 bytes that can be file
// names, none twice.
bool ReadImportModelList(const std::string& path, std::vector<std::string>* names, std::vector<int>* lines,
                         std::string* problem);

// The definition files, read whole in the order given; then every macro
// reference anywhere is resolved and the models named (in that order) are
// taken out: mixtures numbered 1.. in their files' order with the gaps closed,
// every <GCONST> the files left out computed from the variances. nameLines
// gives the model list's line of each name, for the message of one that no
// file defines.
bool ReadDefinitionFiles(const std::vector<std::string>& paths, const std::string& listPath,
                         const std::vector<std::string>& names, const std::vector<int>& nameLines,
                         std::vector<HmmDefinition>* models, ImportCounts* counts, std::string* problem);

// The pronunciation dictionary: a line a word, the word then its models (each
// in models, the model list). One pronunciation a word: a word given twice is
// refused, since the lexicon spells each word once and the recogniser tells
// words apart by name. An output symbol other than the word itself, and a
// pronunciation probability other than 1, are refused: the lexicon has neither.
bool ReadDictionary(const std::string& path, const std::vector<std::string>& models, std::vector<LexiconWord>* words,
                    std::string* problem);

// The whole import: refuses an output that is a file the run reads (a -H
// file, the model list, the dictionary, a recording of outWd/wav) or another
// output, reads and checks every input, and only then writes below outWd,
// through no link: rcdmodel, HMM_model/<model> (values as their shortest
// text), the lexicon (no words without a dictionary) and the test list of the
// recordings in outWd/wav (entries \wav\<file>, CR LF ends; an empty list
// when there are none), put in place together at the end, all or none.
// Returns 0 with a summary for the user, or 1 with the problem; problem is
// empty when a file could not be written, which is reported on standard error
// where it happens.
int ImportWorkingDirectory(const ImportRequest& request, std::string* summary, std::string* problem);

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
