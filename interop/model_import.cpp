// The importer's line-oriented inputs (the model list and the dictionary),
// the whole import into a working directory, and the master macro files
// written the other way. The definition files are read in
// definition_files.cpp.
#include "interop/model_import.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/common.h"
#include "common/text_input.h"
#include "common/workdir.h"
#include "drivers/command_line.h"
#include "drivers/context.h"
#include "drivers/output_files.h"
#include "drivers/recognise.h"
#include "interop/import_input.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// Bytes of a line of the model list or the dictionary: room for names of
// OWN_NAME_LIMIT bytes; a file without line ends (a device, say) stops here
// instead of filling memory.
constexpr size_t LINE_LIMIT = size_t{1} << 20;
// Bytes of a file name on the file systems the harness runs on.
constexpr size_t FILE_NAME_LIMIT = 255;

// The white-space-separated words of the next line; false at the end of the
// file. A byte-order mark at the start of the file is passed over.
bool ReadLineWords(FILE* f, const std::string& path, int line, std::vector<std::string>* words) {
  words->clear();
  std::string text;
  int c = std::getc(f);
  if (c == EOF) {
    if (std::ferror(f)) FailFile(path, "cannot be read");
    return false;
  }
  for (; c != EOF && c != '\n'; c = std::getc(f)) {
    if (c == 0) Fail(path, line, "a NUL byte");
    if (text.size() >= LINE_LIMIT) Fail(path, line, "a line longer than " + std::to_string(LINE_LIMIT) + " bytes");
    text.push_back(static_cast<char>(c));
  }
  if (std::ferror(f)) FailFile(path, "cannot be read");
  if (line == 1 && text.compare(0, 3, BYTE_ORDER_MARK) == 0) text.erase(0, 3);
  size_t at = 0;
  for (;;) {
    while (at < text.size() && IsBlank(static_cast<unsigned char>(text[at]))) ++at;
    if (at == text.size()) return true;
    const size_t end = std::find_if(text.begin() + static_cast<long>(at), text.end(),
                                    [](char ch) { return IsBlank(static_cast<unsigned char>(ch)); }) - text.begin();
    words->push_back(text.substr(at, end - at));
    at = end;
  }
}

std::string NameLimit(const std::string& what, const std::string& name, size_t limit, const char* holder) {
  return what + " " + QuotedName(name) + " has " + std::to_string(name.size()) + " bytes, more than the " +
         std::to_string(limit) + " " + holder;
}

// A physical model name becomes a token of the model list and the lexicon and
// the name of its definition file, on Windows too.
std::string ModelNameProblem(const std::string& name) {
  if (name.size() > FILE_NAME_LIMIT) return NameLimit("model name", name, FILE_NAME_LIMIT, "a file name holds");
  if (name == "." || name == "..") return "model name " + Quoted(name) + " names a folder, not a file";
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr)
      return "model name " + Quoted(name) + " holds '" + std::string(1, c) + "', which a file name cannot hold";
  }
  const std::string reserved = ReservedFileNameProblem(name);
  if (!reserved.empty()) return "model name " + Quoted(name) + " " + reserved;
  return "";
}

int FindIndex(const std::unordered_map<std::string, int>& map, const std::string& key) {
  const auto at = map.find(key);
  return at == map.end() ? -1 : at->second;
}

// The name a phone of a pronunciation is looked for by: itself, or with the
// phones beside it (context-free ones passed over) as its contexts, the
// silence model at the word's ends with cross-word contexts.
std::string ContextName(const std::vector<std::string>& phones, size_t i, const DictionaryOptions& options,
                        const std::unordered_set<std::string>& contextFree) {
  const std::string& phone = phones[i];
  if (options.contexts == ContextExpansion::None || contextFree.count(phone) != 0) return phone;
  std::string left, right;
  for (size_t j = i; j-- > 0;)
    if (contextFree.count(phones[j]) == 0) {
      left = phones[j];
      break;
    }
  for (size_t j = i + 1; j < phones.size(); ++j)
    if (contextFree.count(phones[j]) == 0) {
      right = phones[j];
      break;
    }
  if (options.contexts == ContextExpansion::CrossWord) {
    const std::string silence = options.contextFree.empty() ? SILENCE_MODEL : options.contextFree.front();
    if (left.empty()) left = silence;
    if (right.empty()) right = silence;
  }
  return (left.empty() ? "" : left + "-") + phone + (right.empty() ? "" : "+" + right);
}

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A list of quoted names, the first few of them.
std::string SomeNames(const std::vector<std::string>& names) {
  constexpr size_t SHOWN = 5;
  std::string text;
  for (size_t i = 0; i < names.size() && i < SHOWN; ++i) text += (i == 0 ? "" : ", ") + QuotedName(names[i]);
  if (names.size() > SHOWN) text += " and " + std::to_string(names.size() - SHOWN) + " more";
  return text;
}

// Where the working directory holds more than the harness's own programs
// (hmm_batch, hmm_live) read: one line naming each capacity exceeded, or
// empty.
std::string BatchCapacityWarning(const std::string& wd, const std::vector<HmmDefinition>& models,
                                 const std::vector<LexiconWord>& words) {
  std::vector<std::string> over;
  const size_t nameLimit = static_cast<size_t>(WORD_NAME_SIZE - 1);
  if (models.size() > static_cast<size_t>(MODEL_CAPACITY))
    over.push_back(std::to_string(models.size()) + " models (they hold " + std::to_string(MODEL_CAPACITY) + ")");
  for (const HmmDefinition& hmm : models)
    if (hmm.name.size() > nameLimit) {
      over.push_back("model name " + QuotedName(hmm.name) + " of " + std::to_string(hmm.name.size()) +
                     " bytes (they hold " + std::to_string(nameLimit) + ")");
      break;
    }
  for (const HmmDefinition& hmm : models)
    if (hmm.numStates > MAX_STATES) {
      over.push_back("model " + QuotedName(hmm.name) + " of " + std::to_string(hmm.numStates - 2) +
                     " emitting states (they hold " + std::to_string(MAX_STATES - 2) + ")");
      break;
    }
  [&] {
    for (const HmmDefinition& hmm : models)
      for (int q = 1; q <= hmm.numStates - 2; ++q)
        if (hmm.state[static_cast<size_t>(q)].numMixes > MAX_MIXES) {
          over.push_back("model " + QuotedName(hmm.name) + " state " + std::to_string(q + 1) + " of " +
                         std::to_string(hmm.state[static_cast<size_t>(q)].numMixes) + " mixtures (they hold " +
                         std::to_string(MAX_MIXES) + ")");
          return;
        }
  }();
  if (words.size() > static_cast<size_t>(MAX_WORDS))
    over.push_back(std::to_string(words.size()) + " lexicon entries (they hold " + std::to_string(MAX_WORDS) + ")");
  for (const LexiconWord& w : words)
    if (w.name.size() > nameLimit) {
      over.push_back("word " + QuotedName(w.name) + " of " + std::to_string(w.name.size()) + " bytes (they hold " +
                     std::to_string(nameLimit) + ")");
      break;
    }
  for (const LexiconWord& w : words)
    if (w.models.size() > static_cast<size_t>(MAX_WORD_MODELS)) {
      over.push_back("word " + QuotedName(w.name) + " of " + std::to_string(w.models.size()) + " models (they hold " +
                     std::to_string(MAX_WORD_MODELS) + ")");
      break;
    }
  if (over.empty()) return "";
  std::string line = "hmm_batch and hmm_live cannot read " + wd + " (hmm_recognise, hmm_dump and the Python module can): ";
  for (size_t i = 0; i < over.size(); ++i) line += (i == 0 ? "" : "; ") + over[i];
  return line;
}

// A folder entry's name as the system's narrow calls spell it, the calls the
// definitions are written through: on Windows in the ANSI code page (which
// std::filesystem's narrow strings are not), elsewhere the bytes as they are.
std::string NarrowName(const fs::path& name) {
#if defined(_WIN32)
  const std::wstring wide = name.wstring();
  const int size =
      WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
#else
  return name.string();
#endif
}

// What an import leaves in the working directory of one before: the logical
// names it does not write are removed (they would name another set's
// models); definitions of models it does not list and a reference file that
// names words the lexicon has not are left as they are, a warning line each.
void TidyFilesLeft(const std::string& wd, const std::vector<HmmDefinition>& models,
                   const std::vector<LexiconWord>& words, bool logicalWritten, std::vector<std::string>* warnings) {
  std::error_code error;
  const fs::path logical = fs::path(wd) / LOGICAL_MODELS_FILE;
  if (!logicalWritten && fs::symlink_status(logical, error).type() != fs::file_type::not_found) {
    // The run's inputs were compared with this path before anything was
    // read: it is none of them. A link is removed, not what it points at.
    if (fs::is_directory(fs::symlink_status(logical, error)) || !fs::remove(logical, error))
      warnings->push_back(wd + "/" + LOGICAL_MODELS_FILE + " of an import before cannot be removed; it names models of "
                          "another set");
  }
  std::set<std::string> written;
  for (const HmmDefinition& hmm : models) written.insert(hmm.name);
  std::vector<std::string> others;
  const fs::path modelDir = fs::path(wd) / MODEL_DIR;
  for (fs::directory_iterator it(modelDir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = NarrowName(it->path().filename());
    if (written.count(name) == 0) others.push_back(name);
  }
  std::sort(others.begin(), others.end());
  if (!others.empty())
    warnings->push_back(wd + "/" + MODEL_DIR + " holds " + Plural(others.size(), "definition", "definitions") +
                        " of models this import does not list, left as they were: " + SomeNames(others));
  const std::string references = wd + "/" + REFERENCE_FILE;
  if (fs::symlink_status(references, error).type() == fs::file_type::not_found) return;
  ReferenceFile file;
  std::string problem;
  if (!ReadReferences(references, &file, &problem)) {
    warnings->push_back(references + " is left as it was; it is no reference file (" + problem + ")");
    return;
  }
  std::set<std::string> lexicon;
  for (const LexiconWord& w : words) lexicon.insert(w.name);
  std::vector<std::string> unknown;
  std::set<std::string> seen;
  std::vector<const ReferenceLine*> lines;
  for (const auto& [entry, line] : file.lines) lines.push_back(&line);
  for (const ReferenceLine& line : file.patterns) lines.push_back(&line);
  for (const ReferenceLine* line : lines)
    if (!line->word.empty() && lexicon.count(line->word) == 0 && seen.insert(line->word).second)
      unknown.push_back(line->word);
  if (!unknown.empty())
    warnings->push_back(references + " is left as it was, but names " + Plural(unknown.size(), "word", "words") +
                        " the lexicon written has not: " + SomeNames(unknown));
}

}  // namespace

// ---------------------------------------------------------------------------

bool ImportModelList::HasLogicalNames() const {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] != models[static_cast<size_t>(modelOf[i])]) return true;
  return false;
}

bool ReadImportModelList(const std::string& path, ImportModelList* list, std::string* problem) {
  *list = ImportModelList();
  try {
    const OwnedFile f(OpenInput(path, "model list"));
    std::unordered_map<std::string, int> nameOf;   // name -> its line's index in names
    std::unordered_map<std::string, int> modelOf;  // physical model -> its index
    std::unordered_map<std::string, int> keyOf;    // FileNameKey of a physical model -> its index
    std::vector<std::string> words;
    for (int line = 1; ReadLineWords(f.get(), path, line, &words); ++line) {
      if (words.empty()) continue;
      if (words.size() > 2)
        Fail(path, line, "holds " + Quoted(words[0] + " " + words[1] + " " + words[2]) +
                             ": a line of a model list names a model, or a name and the model it stands for");
      const std::string& name = words[0];
      const std::string& model = words.back();
      if (name != model && name.size() > OWN_NAME_LIMIT)
        Fail(path, line, NameLimit("name", name, OWN_NAME_LIMIT, "a name of our programs holds"));
      const std::string why = ModelNameProblem(model);
      if (!why.empty()) Fail(path, line, why);
      const int same = FindIndex(nameOf, name);
      if (same >= 0)
        Fail(path, line, "model " + Quoted(name) + " is listed again (first on line " +
                             std::to_string(list->nameLines[static_cast<size_t>(same)]) + ")");
      const int asModel = FindIndex(modelOf, name);
      if (name != model && asModel >= 0)
        Fail(path, line, "name " + Quoted(name) + " stands for model " + Quoted(model) + " here, but line " +
                             std::to_string(list->modelLines[static_cast<size_t>(asModel)]) +
                             " makes it a model of its own: a name is a model or a name for one, not both");
      const int modelName = FindIndex(nameOf, model);
      if (modelName >= 0 && list->names[static_cast<size_t>(modelName)] !=
                                list->models[static_cast<size_t>(list->modelOf[static_cast<size_t>(modelName)])])
        Fail(path, line, "model " + Quoted(model) + " is a name for model " +
                             Quoted(list->models[static_cast<size_t>(list->modelOf[static_cast<size_t>(modelName)])]) +
                             " (line " + std::to_string(list->nameLines[static_cast<size_t>(modelName)]) +
                             "): a name stands for a model of the -H files, not for another name");
      int index = FindIndex(modelOf, model);
      if (index < 0) {
        // Definition files of names that differ only in letter case would be
        // one file where file names ignore case, as on Windows.
        const auto [other, fresh] = keyOf.emplace(FileNameKey(model), static_cast<int>(list->models.size()));
        if (!fresh) {
          const size_t o = static_cast<size_t>(other->second);
          Fail(path, line, "model " + Quoted(model) + " differs from model " + Quoted(list->models[o]) + " (line " +
                               std::to_string(list->modelLines[o]) + ") " +
                               FileNameKeyDifference(model, list->models[o]) +
                               ": their definition files would be one file on Windows");
        }
        index = static_cast<int>(list->models.size());
        modelOf.emplace(model, index);
        list->models.push_back(model);
        list->modelLines.push_back(line);
      }
      nameOf.emplace(name, static_cast<int>(list->names.size()));
      list->names.push_back(name);
      list->nameLines.push_back(line);
      list->modelOf.push_back(index);
    }
    if (list->names.empty()) FailFile(path, "the model list names no model");
  } catch (const ImportFault& fault) {
    *list = ImportModelList();
    *problem = fault.message;
    return false;
  }
  return true;
}

bool ReadDictionary(const std::string& path, const ImportModelList& list, const DictionaryOptions& options,
                    std::vector<LexiconWord>* words, int* merged, std::string* problem) {
  words->clear();
  *merged = 0;
  try {
    // A name of the list, logical or physical, and the model it stands for.
    std::unordered_map<std::string, int> indexOf;
    for (size_t i = 0; i < list.names.size(); ++i) indexOf.emplace(list.names[i], list.modelOf[i]);
    for (size_t m = 0; m < list.models.size(); ++m) indexOf.emplace(list.models[m], static_cast<int>(m));
    const std::unordered_set<std::string> contextFree(options.contextFree.begin(), options.contextFree.end());
    const OwnedFile f(OpenInput(path, "dictionary"));
    std::unordered_map<std::string, std::vector<size_t>> variantsOf;  // word -> its entries in words
    std::vector<std::string> fields;
    for (int line = 1; ReadLineWords(f.get(), path, line, &fields); ++line) {
      if (fields.empty()) continue;
      LexiconWord word;
      word.name = fields[0];
      if (word.name.size() > OWN_NAME_LIMIT)
        Fail(path, line, NameLimit("word", word.name, OWN_NAME_LIMIT, "a name of our programs holds"));
      size_t next = 1;
      if (next < fields.size() && fields[next][0] == '[') {
        if (fields[next] != "[" + word.name + "]")
          Fail(path, line, "word " + Quoted(word.name) + " has the output symbol " + fields[next] +
                               ": the harness names a word by itself, the lexicon has no output symbols");
        ++next;
      }
      float probability = 0.0f;
      if (next < fields.size() && indexOf.count(fields[next]) == 0 && ParseFloat(fields[next].c_str(), &probability)) {
        // A number that names no model is the pronunciation's probability.
        if (probability != 1.0f)
          Fail(path, line, "word " + Quoted(word.name) + " has the pronunciation probability " + fields[next] +
                               ": the lexicon has no probabilities, only 1 is the same");
        ++next;
      }
      const std::vector<std::string> phones(fields.begin() + static_cast<long>(next), fields.end());
      for (size_t i = 0; i < phones.size(); ++i) {
        const std::string name = ContextName(phones, i, options, contextFree);
        const int model = FindIndex(indexOf, name);
        if (model < 0 && name == phones[i])
          Fail(path, line, "model " + Quoted(name) + " of word " + Quoted(word.name) + " is not in the model list");
        if (model < 0)
          Fail(path, line, "word " + Quoted(word.name) + ": phone " + Quoted(phones[i]) + " is looked for as " +
                               Quoted(name) + ", which is not in the model list");
        word.models.push_back(model);
      }
      if (word.models.empty()) Fail(path, line, "word " + Quoted(word.name) + " has no models");
      // A pronunciation of the same models as one before adds nothing: the
      // decision takes the best variant of a word, and the two would tie.
      std::vector<size_t>& variants = variantsOf[word.name];
      const bool repeated = std::any_of(variants.begin(), variants.end(),
                                        [&](size_t v) { return (*words)[v].models == word.models; });
      if (repeated) {
        ++*merged;
        continue;
      }
      variants.push_back(words->size());
      words->push_back(std::move(word));
    }
  } catch (const ImportFault& fault) {
    words->clear();
    *problem = fault.message;
    return false;
  }
  return true;
}

int ImportWorkingDirectory(const ImportRequest& request, std::string* summary, std::string* problem,
                           std::vector<std::string>* warnings) {
  summary->clear();
  std::vector<std::string> ignored;
  if (warnings == nullptr) warnings = &ignored;
  warnings->clear();
  ImportModelList list;
  if (!ReadImportModelList(request.modelList, &list, problem)) return 1;
  const bool logical = list.HasLogicalNames();

  // No output may be a file the run reads or another output: checked before
  // anything is read or written, by the files themselves (a link or a second
  // name of an input counts as the input).
  const std::string& wd = request.outWd;
  const std::vector<std::string> recordings = ListRecordings(wd + "/wav");
  RunFiles files;
  for (const std::string& path : request.definitionFiles) AddRunInput(&files, "the -H file " + path, path);
  AddRunInput(&files, "the model list " + request.modelList, request.modelList);
  if (!request.dictionary.empty()) AddRunInput(&files, "the dictionary " + request.dictionary, request.dictionary);
  for (const std::string& file : recordings)
    AddRunInput(&files, "the test recording " + wd + "/wav/" + file, wd + "/wav/" + file);
  auto output = [&](const std::string& relative, const std::string& what) {
    AddRunOutput(&files, wd + "/" + relative + " (" + what + ")", wd + "/" + relative);
  };
  output(MODEL_LIST_FILE, "the model list written");
  for (const std::string& name : list.models)
    output(std::string(MODEL_DIR) + "/" + name, "the definition of model " + name + " written");
  output(LEXICON_FILE, "the lexicon written");
  output(TEST_LIST_FILE, "the test list written");
  // Written, or (from an import before) removed.
  output(LOGICAL_MODELS_FILE, logical ? "the logical model names written" : "the logical model names, removed");
  const std::string clash = FindFileClash(files);
  if (!clash.empty()) {
    *problem = clash + "; nothing is written";
    return 1;
  }

  std::vector<HmmDefinition> models;
  ImportCounts counts;
  if (!ReadDefinitionFiles(request.definitionFiles, request.modelList, list.models, list.modelLines, &models, &counts,
                           problem))
    return 1;
  std::vector<LexiconWord> words;
  int merged = 0;
  if (!request.dictionary.empty() &&
      !ReadDictionary(request.dictionary, list, request.dictionaryOptions, &words, &merged, problem))
    return 1;
  for (const std::string& file : recordings) {
    const std::string why = TestEntryProblem(file);
    if (!why.empty()) {
      *problem = wd + "/wav/" + file + ": a recording whose name " + why;
      return 1;
    }
  }

  // Every file started, then all put in place together: a failed import
  // leaves the working directory of the one before as it was, and no folder
  // of its own. Each definition is closed once written, so that a set of any
  // size holds no more than a file at a time open.
  RunOutputs outputs;
  std::error_code error;
  if (!MakeRunFolder(&outputs, wd) || !fs::is_directory(wd, error)) {
    *problem = wd + ": the working directory cannot be created";
    return 1;
  }
  for (const HmmDefinition& hmm : models) {
    if (StartWholeTextBelow(&outputs, wd, std::string(MODEL_DIR) + "/" + hmm.name,
                            FormatHmmDefinition(hmm, ValueText::Shortest)) == nullptr)
      return 1;
  }
  std::string lexicon;
  for (const LexiconWord& w : words) lexicon += FormatLexiconEntry(w.name, w.models);
  std::vector<std::pair<const char*, std::string>> lists = {
      {MODEL_LIST_FILE, FormatModelList(list.models)}, {LEXICON_FILE, lexicon}, {TEST_LIST_FILE, FormatTestList(recordings)}};
  if (logical) lists.emplace_back(LOGICAL_MODELS_FILE, FormatLogicalModels(list.names, list.models, list.modelOf));
  for (const auto& [file, text] : lists)
    if (StartTextBelow(&outputs, wd, file, text) == nullptr) return 1;
  // The summary is said before anything is put in place: a run whose
  // standard output is lost places nothing.
  *summary = std::to_string(models.size()) + " models (" + std::to_string(counts.mixtures) + " mixtures, " +
             std::to_string(counts.computedGconsts) + " <GCONST> computed), " + std::to_string(words.size()) +
             " words, " + std::to_string(recordings.size()) + " recordings written to " + wd + "\n";
  if (logical)
    *summary += std::to_string(list.names.size()) + " names of the model list for " +
                std::to_string(list.models.size()) + " models, in " + wd + "/" + LOGICAL_MODELS_FILE + "\n";
  if (merged > 0)
    *summary += Plural(static_cast<size_t>(merged), "pronunciation", "pronunciations") +
                " of the same models as an earlier one of their word, merged into it\n";
  if (request.dictionary.empty()) *summary += "no dictionary given: the lexicon has no words\n";
  for (const std::string& name : counts.varianceFloors)
    *summary += "~v " + Quoted(name) + ": a variance floor, not applied (the trainer applied it in training)\n";
  *warnings = counts.warnings;
  const std::string capacity = BatchCapacityWarning(wd, models, words);
  if (!capacity.empty()) warnings->push_back(capacity);
  if (request.report) request.report(*warnings, *summary);
  if (!FinishRunOutputs(&outputs)) return 1;
  TidyFilesLeft(wd, models, words, logical, warnings);
  return 0;
}

std::string FormatMacrosFile(const float* varFloor) {
  std::string text = "~o\n<STREAMINFO> 1 " + std::to_string(VEC_SIZE) + "\n<VECSIZE> " + std::to_string(VEC_SIZE) +
                     "\n<NULLD>\n<" + HARNESS_PARAMETER_KIND + ">\n<DIAGC>\n";
  if (varFloor != nullptr) {
    text += "~v \"varFloor1\"\n<VARIANCE> " + std::to_string(VEC_SIZE) + "\n";
    for (int k = 0; k < VEC_SIZE; ++k) text += ShortestFloatText(varFloor[k]) + (k + 1 < VEC_SIZE ? " " : "\n");
  }
  return text;
}

std::string FormatMasterMacroFile(const std::vector<HmmDefinition>& hmms) {
  std::string text;
  for (const HmmDefinition& hmm : hmms) text += FormatHmmMacro(hmm, ValueText::Shortest);
  return text;
}

bool StartMasterMacroFiles(RunOutputs* outputs, const std::string& base, const std::string& mmfRelative,
                           const std::string& macrosRelative, const std::vector<HmmDefinition>& hmms,
                           const float* varFloor) {
  return StartTextBelow(outputs, base, macrosRelative, FormatMacrosFile(varFloor)) != nullptr &&
         StartTextBelow(outputs, base, mmfRelative, FormatMasterMacroFile(hmms)) != nullptr;
}

// ---- The command line ----

namespace {

// The names of a comma-separated list, none empty and none with a blank.
bool SplitNames(const std::string& text, std::vector<std::string>* names) {
  names->clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (name.empty()) return false;
    for (char c : name)
      if (c == ' ' || c == '\t') return false;
    names->push_back(name);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

const CommandLineSpec& ImportCommandLine() {
  static const CommandLineSpec spec = [] {
    CommandLineSpec s;
    s.program = "hmm_import";
    s.synopsis = "hmm_import [-H FILE]... [--dict FILE [--contexts KIND] [--context-free NAMES]] MODELLIST OUTWD";
    s.description =
        "Reads the field's definition files and master macro files (macros of any kind\n"
        "that diagonal, single-stream models use, defined in any of the files in any\n"
        "order), the model list MODELLIST (a model a line, or a logical name and the\n"
        "model it stands for: the order of the models gives their indices) and, with\n"
        "--dict, the pronunciation dictionary (a word, then its models; a word may\n"
        "have several pronunciations), and writes the working directory OUTWD:\n"
        "rcdmodel, HMM_model/<model>, the lexicon (no words without --dict), the\n"
        "test list of the recordings in OUTWD/wav and, for a list of logical names,\n"
        "logical_models.txt.\n";
    s.options = {
        {"-H", nullptr, "FILE", "a macros file or master macro file; give it once for each", true},
        {"--dict", nullptr, "FILE", "the pronunciation dictionary"},
        {"--contexts", nullptr, "KIND", "none (the default: the dictionary names the models),\n"
                                        "word-internal (each phone p becomes l-p+r with the phones\n"
                                        "beside it in the word) or cross-word (the silence model\n"
                                        "is the context at a word's ends: sil-p+r ... l-p+sil)"},
        {"--context-free", nullptr, "NAMES", "the models that keep their names and are no context,\n"
                                             "comma-separated; the first is the silence model\n"
                                             "(default sil,sp)"},
    };
    s.operands = "MODELLIST OUTWD";
    s.leastOperands = 2;
    s.mostOperands = 2;
    return s;
  }();
  return spec;
}

bool ImportRequestOf(const CommandLine& line, ImportRequest* request, std::string* problem) {
  *request = ImportRequest();
  request->definitionFiles = OptionValues(line, "-H");
  if (request->definitionFiles.empty()) {
    *problem = "no -H FILE: the models come from the -H files";
    return false;
  }
  if (const std::string* dictionary = OptionValue(line, "--dict")) request->dictionary = *dictionary;
  DictionaryOptions& options = request->dictionaryOptions;
  if (const std::string* kind = OptionValue(line, "--contexts")) {
    if (*kind == "none") options.contexts = ContextExpansion::None;
    else if (*kind == "word-internal") options.contexts = ContextExpansion::WordInternal;
    else if (*kind == "cross-word") options.contexts = ContextExpansion::CrossWord;
    else {
      *problem = "--contexts needs none, word-internal or cross-word, not \"" + *kind + "\"";
      return false;
    }
  }
  if (const std::string* names = OptionValue(line, "--context-free"); names != nullptr &&
      !SplitNames(*names, &options.contextFree)) {
    *problem = "--context-free needs model names separated by commas, not \"" + *names + "\"";
    return false;
  }
  for (const char* expansion : {"--contexts", "--context-free"})
    if (HasOption(line, expansion) && request->dictionary.empty()) {
      *problem = std::string(expansion) + " needs --dict: it expands the dictionary's pronunciations";
      return false;
    }
  request->modelList = line.operands.at(0);
  request->outWd = line.operands.at(1);
  return true;
}
