// The context of our own programs: the models, the lexicon and the files of
// one working directory, loaded as values (no global of the system is read
// or written), with the faults and the console lines of the loading given
// back to the caller to print. hmm_recognise, hmm_dump, the builder's
// cross-validation and the Python module each hold contexts of their own.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "common/fault.h"
#include "decoder/search.h"
#include "models/model_set.h"

// Names of models and words of our own programs: any bytes but white space
// and NUL, up to this many (a token is never that long in a real set; a
// longer one is a file that is no such list). Test-list entries (paths) the
// same.
constexpr size_t OWN_NAME_LIMIT = 65535;
constexpr size_t ENTRY_NAME_LIMIT = 65535;

// Where the inputs of our programs are, each by its fixed name in a working
// directory unless the caller names another file, as this platform spells
// paths (NativePath: opened by OpenSystemFile, which takes them as they are,
// and printed so). On POSIX none may hold a backslash, which the system's
// paths take for a separator (IsUsableAsPathBase).
struct WorkingFiles {
  std::string directory;  // the test list's folder: its entries are joined to it (EntryPath)
  std::string modelList;
  std::string modelDir;   // the definitions, a file per model name
  std::string lexicon;
  std::string testList;
};
// The files of a working directory by their fixed names.
WorkingFiles FilesOf(const std::string& directory);

// The lexicon of our own programs: any number of words of any length, each
// spelled by any number of models. Word w is names[w], spelled by the models
// spelling[first[w] .. first[w + 1] - 1]; nameOf[w] numbers its name (words
// of one name, variants of one word, share it).
struct Lexicon {
  std::vector<std::string> names;
  std::vector<int> first = {0};
  std::vector<int> spelling;
  std::vector<int> nameOf;
  std::unordered_map<std::string, int> idOfName;  // AddWord's: the number of each name
};
inline int WordCountOf(const Lexicon& lexicon) { return static_cast<int>(lexicon.names.size()); }
// Appends word name spelled by models.
void AddWord(Lexicon* lexicon, const std::string& name, const std::vector<int>& models);

// A line loading gives for the console: text printed to standard output as
// the harness's start-up prints it (inherited: the model directory, the
// model total, the lexicon's echo), or a warning (our programs print it on
// standard error).
struct ConsoleLine {
  bool warning = false;
  bool inherited = false;  // one of the harness's start-up lines
  std::string text;        // a printed line ends with its line end; a warning has none
};

struct RecognitionContext {
  WorkingFiles files;
  ModelSet models;
  std::vector<std::string> definitionPaths;  // model m's definition file
  Lexicon lexicon;
  std::vector<SearchModel> searchModels;     // model m as the word decision reads it (PrepareContext)
};

// Makes a context whose models and lexicon are in place ready for scoring
// and deciding: LoadContext does it; a caller that fills a context itself
// (the builder's cross-validation) calls it once the last model is added.
void PrepareContext(RecognitionContext* context);

// Loads the models and the lexicon of files into context (replacing what it
// held). lines gets, in order, what the harness's start-up prints (the
// model directory line, the model total, the echo of each word) and every
// warning of the loading (unknown tokens of a definition, a definition that
// names another model or holds a second one, a word spelled by a model that
// is not loaded: such a word is never chosen). Returns the first fault.
InputFault LoadContext(const WorkingFiles& files, RecognitionContext* context, std::vector<ConsoleLine>* lines);

// The two halves of LoadContext: the models (context's lexicon left as it
// was) and the lexicon alone, each with its lines.
InputFault LoadContextModels(const WorkingFiles& files, RecognitionContext* context, std::vector<ConsoleLine>* lines);
InputFault LoadContextLexicon(const WorkingFiles& files, Lexicon* lexicon, std::vector<ConsoleLine>* lines);

// The first model a word of lexicon is spelled with whose definition gave no
// transitions, as a message naming its definition; empty when every such
// model of the context has them. The word decision needs them.
std::string CheckTransitions(const RecognitionContext& context, const Lexicon& lexicon);

// The words whose spellings name a model the set has not, and so are never
// chosen: a line for each such position.
std::vector<std::string> UnloadedModelLines(const Lexicon& lexicon, int modelCount);

struct RunFiles;
// Adds the files a run over the context reads (the model list, every
// definition, the lexicon, the test list) to the inputs its outputs are
// checked against.
void AddContextInputs(const RecognitionContext& context, RunFiles* files);
// The recording of entry index of the context's test list, as an input.
void AddEntryInput(const RecognitionContext& context, const std::string& entry, size_t index, RunFiles* files);

// The fault as our programs print it: one line, naming the file, its line
// when known and what is wrong (why a file could not be opened, too).
std::string DescribeFault(const InputFault& fault);
