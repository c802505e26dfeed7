// The context of our own programs, loaded from a working directory.
#include "drivers/context.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

#include "common/console_texts.h"
#include "common/tasks.h"
#include "common/workdir.h"
#include "drivers/drivers.h"
#include "drivers/output_files.h"
#include "drivers/working_dir.h"
#include "platform/platform.h"

namespace {

// The format must take exactly one string. The result holds at most 4159 characters; snprintf cuts
// a longer one short.
std::string Printed(const char* format, const std::string& text) {
  char line[64 + 4096];
  std::snprintf(line, sizeof line, format, text.c_str());
  return line;
}

void AddLine(std::vector<ConsoleLine>* lines, bool warning, bool inherited, std::string text) {
  lines->push_back(ConsoleLine{warning, inherited, std::move(text)});
}

// One definition of the list, read on a task thread.
struct ListedDefinition {
  std::string name, path;
  HmmDefinition definition;
  DefinitionRead read;
};

// Each task touches only the element of its own number, and the vector keeps its size while the
// tasks run, so they need no lock. Warnings and faults stay in the element, to be gathered in list
// order afterwards.
void ReadDefinitionTask(int task, void* context) {
  ListedDefinition& d = (*static_cast<std::vector<ListedDefinition>*>(context))[static_cast<size_t>(task)];
  d.read = ReadDefinitionFile(d.path.c_str(), d.name.c_str(), &d.definition);
}

// The warnings of one definition read, in the order they were met.
void AddDefinitionWarnings(const ListedDefinition& d, std::vector<ConsoleLine>* lines) {
  for (const std::string& token : d.read.unknownTokens)
    AddLine(lines, true, false, "HMM definition " + d.path + ": unknown token " + token + ", passed over");
  if (d.read.unknownTokensMissed > 0)
    AddLine(lines, true, false,
            "HMM definition " + d.path + ": " + std::to_string(d.read.unknownTokensMissed) + " more unknown tokens, passed over");
  // After a fault only the unknown-token warnings above are given; the names are not compared.
  if (d.read.fault) return;
  if (!d.read.modelName.empty() && d.read.modelName != d.name)
    AddLine(lines, true, false,
            "HMM definition " + d.path + " holds the model \"" + d.read.modelName + "\" (~h), not \"" + d.name +
                "\" as the model list names it; a master macro file goes through hmm_import");
  if (d.read.second)
    AddLine(lines, true, false,
            "HMM definition " + d.path + " holds a second model \"" + d.read.secondModel + "\" after \"" +
                (d.read.modelName.empty() ? d.name : d.read.modelName) +
                "\"; only the first is read: split a master macro file with hmm_import");
}

}  // namespace

// Definitions are read in parallel but added one by one in list order, so model m is the m-th name
// of the list, and the lines and the first fault do not depend on which task ended first. On a
// fault the models added before it stay in the context.
InputFault LoadContextModels(const WorkingFiles& files, RecognitionContext* context, std::vector<ConsoleLine>* lines) {
  AddLine(lines, false, true, Printed(MODEL_DIR_LINE, files.modelDir));
  FILE* stream = OpenSystemFile(files.modelList.c_str(), "rt");
  if (stream == nullptr) return UnopenedFile("Model list", files.modelList);
  const ModelListRead list = ReadModelListNames(stream, files.modelList.c_str(), ModelListLimits{0, OWN_NAME_LIMIT});
  // Without a count there are no names to go on with. A fault met after the count waits until the
  // listed definitions are added, so a fault in one of those is returned first.
  if (!list.countRead) return list.fault;
  std::vector<ListedDefinition> definitions(list.names.size());
  for (size_t i = 0; i < list.names.size(); ++i) {
    definitions[i].name = list.names[i];
    definitions[i].path = files.modelDir + NativeSeparator() + NativePath(list.names[i]);
  }
  RunTasks(static_cast<int>(definitions.size()), ReadDefinitionTask, &definitions);
  size_t states = 0, mixtures = 0, transitions = 0;
  for (const ListedDefinition& d : definitions) {
    // Faults are looked at only further down, so a definition that failed to read is counted too;
    // a negative count is taken as 0 before it turns into a huge size_t.
    const size_t n = static_cast<size_t>(std::max(d.definition.numStates, 0));
    transitions += n * n;
    // Leaves out the first and the last state, which count for transitions only: numStates 5 adds
    // 25 transitions but 3 states (q = 1, 2, 3). Written as q + 1 < n because n - 1 would wrap
    // around for n = 0.
    for (size_t q = 1; q + 1 < n; ++q) {
      ++states;
      mixtures += static_cast<size_t>(std::max(d.definition.state[q].numMixes, 0));
    }
  }
  ReserveModelSet(&context->models, definitions.size(), states, mixtures, transitions);
  for (ListedDefinition& d : definitions) {
    // Comes before the fault test, so that the warnings of a definition that stops the loading
    // still reach the caller.
    AddDefinitionWarnings(d, lines);
    if (d.read.fault) return d.read.fault;
    // Values no trainer writes: refused, or warned of, as the importer does.
    for (const ModelCheck& check : d.read.checks) {
      InputFault found = MalformedInput("HMM definition", d.path, check.detail, check.place.line);
      if (check.refused) return found;
      AddLine(lines, true, false, FaultMessage(found));
    }
    AddModel(&context->models, d.definition, d.read.transitions);
    // Goes with AddModel: definitionPaths is indexed by model number, so both must grow together.
    context->definitionPaths.push_back(d.path);
    d.definition = HmmDefinition{};  // its values are in the set now
  }
  if (list.fault) return list.fault;
  char total[64];
  std::snprintf(total, sizeof total, MODELS_LOADED_LINE, ModelCountOf(context->models));
  AddLine(lines, false, true, total);
  PrepareContext(context);
  return InputFault{};
}

InputFault LoadContextLexicon(const WorkingFiles& files, Lexicon* lexicon, std::vector<ConsoleLine>* lines) {
  FILE* stream = OpenSystemFile(files.lexicon.c_str(), "rb");
  if (stream == nullptr) return UnopenedFile("Lexicon", files.lexicon);
  const LexiconRead read = ReadLexicon(stream, files.lexicon.c_str(), LexiconLimits{0, OWN_NAME_LIMIT, 0, true});
  for (size_t w = 0; w < read.entries.size(); ++w) {
    const LexiconEntry& entry = read.entries[w];
    // Only the last entry can lack its echo, so nothing after it is lost.
    if (!entry.echoed) break;
    std::string line = "[";
    line.append(std::to_string(w)).append("] ").append(entry.name);
    line.append(" ").append(std::to_string(entry.count)).append("\n");
    AddLine(lines, false, true, line);
    // An entry whose indices broke off is echoed but adds no word. As it can only be the last, the
    // echoed numbers match the word numbers when the lexicon was empty at the start.
    if (entry.complete) AddWord(lexicon, entry.name, entry.models);
  }
  return read.fault;
}

WorkingFiles FilesOf(const std::string& directory) {
  WorkingFiles files;
  files.directory = directory;
  const std::string in = directory + NativeSeparator();
  files.modelList = in + MODEL_LIST_FILE;
  files.modelDir = in + MODEL_DIR;
  files.lexicon = in + LEXICON_FILE;
  files.testList = in + TEST_LIST_FILE;
  return files;
}

void AddWord(Lexicon* lexicon, const std::string& name, const std::vector<int>& models) {
  // A name met before keeps the number of its first entry.
  const int id = lexicon->idOfName.try_emplace(name, static_cast<int>(lexicon->names.size())).first->second;
  // Must follow the lookup above, which takes the size before this push as the number of a new
  // name: the names a, b, a get 0, 1, 0.
  lexicon->names.push_back(name);
  lexicon->nameOf.push_back(id);
  lexicon->spelling.insert(lexicon->spelling.end(), models.begin(), models.end());
  // first begins as {0} and gains the end of each word, so it is always one longer than names:
  // words of 3 and 2 models give 0, 3, 5.
  lexicon->first.push_back(static_cast<int>(lexicon->spelling.size()));
}

// A fault in the models leaves the lexicon empty. New lines go after those already in lines.
InputFault LoadContext(const WorkingFiles& files, RecognitionContext* context, std::vector<ConsoleLine>* lines) {
  *context = RecognitionContext{};
  context->files = files;
  if (InputFault fault = LoadContextModels(files, context, lines)) return fault;
  return LoadContextLexicon(files, &context->lexicon, lines);
}

// The search models are built with pointers into the set's stateOfSlot, which adding a model may
// move, so this has to run again after any later addition. The list is cleared first, which makes
// a repeated call harmless.
void PrepareContext(RecognitionContext* context) {
  ModelSet& set = context->models;
  PrepareModelSet(&set);
  context->searchModels.clear();
  for (int m = 0; m < ModelCountOf(set); ++m)
    context->searchModels.push_back(
        SearchModel{set.numStates[static_cast<size_t>(m)], LogTransitionsOf(set, m), set.stateOfSlot.data() + set.firstSlot[static_cast<size_t>(m)]});
}

std::string CheckTransitions(const RecognitionContext& context, const Lexicon& lexicon) {
  const int models = ModelCountOf(context.models);
  for (int m : lexicon.spelling) {
    // Indices that name no model are passed over here, before they are used as a subscript;
    // UnloadedModelLines reports those.
    if (m < 0 || m >= models || context.models.hasTransitions[static_cast<size_t>(m)]) continue;
    return "HMM definition " + context.definitionPaths[static_cast<size_t>(m)] +
           " has no <TRANSP>: the word decision needs the transitions of every model a word is spelled with";
  }
  return "";
}

std::vector<std::string> UnloadedModelLines(const Lexicon& lexicon, int modelCount) {
  std::vector<std::string> lines;
  for (int w = 0; w < WordCountOf(lexicon); ++w) {
    // p counts from the start of the word: with first = 0, 3, 5, word 1 has positions 0 and 1,
    // held in spelling[3] and spelling[4].
    for (int p = 0; p < lexicon.first[static_cast<size_t>(w) + 1] - lexicon.first[static_cast<size_t>(w)]; ++p) {
      const int m = lexicon.spelling[static_cast<size_t>(lexicon.first[static_cast<size_t>(w)] + p)];
      if (m >= 0 && m < modelCount) continue;
      lines.push_back("CheckLexiconModels: word [" + std::to_string(w) + "] " + lexicon.names[static_cast<size_t>(w)] +
                      " position " + std::to_string(p) + " names model " + std::to_string(m) + ", not loaded\n");
    }
  }
  return lines;
}

// For a file that was not opened, the reason is looked up from its path when the message is made,
// not taken from the fault.
std::string DescribeFault(const InputFault& fault) {
  if (fault.kind == FaultKind::CannotOpen || fault.kind == FaultKind::NotRegular)
    return fault.what + " " + fault.path + " " + UnopenedFileText(LocalPath(fault.path.c_str()));
  return FaultMessage(fault);
}

void AddContextInputs(const RecognitionContext& context, RunFiles* files) {
  const auto input = [&](const std::string& role, const std::string& systemPath) {
    AddRunInput(files, role + " " + systemPath, LocalPath(systemPath.c_str()));
  };
  input("the model list", context.files.modelList);
  // Covers the definitions of the models added, so the context should be fully loaded by then.
  for (const std::string& path : context.definitionPaths) input("the definition", path);
  input("the lexicon", context.files.lexicon);
  input("the test list", context.files.testList);
}

// CheckInspectionFiles takes the last element of the inputs as this recording right after the
// call, so nothing else may be added behind it here.
void AddEntryInput(const RecognitionContext& context, const std::string& entry, size_t index, RunFiles* files) {
  AddRunInput(files, "the recording " + entry + " (entry " + std::to_string(index) + " of the test list)",
              LocalPath(EntryPath(context.files.directory, entry).c_str()));
}
