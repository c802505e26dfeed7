// The model list and the reader of HMM definition files.
//
// A definition is a sequence of white-space-separated tokens; each token is
// upper-cased and compared whole with the keywords below. Arguments follow
// their keyword, and the white space after each argument is consumed. Every
// count and index read from a file is checked here, where it enters, against
// the capacity of the table it addresses.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/console_texts.h"
#include "common/console.h"
#include "common/tasks.h"
#include "common/text_input.h"
#include "common/workdir.h"
#include "models/models.h"
#include "platform/platform.h"

// What one definition file has written so far, to report a mixture that the
// likelihood would read but that the file never gave.
struct DefinitionState {
  const char* path;
  HmmModel* model;
  FILE* stream;
  TokenStream* tokens;
  int state;        // current state number, 0 before the first <STATE>
  int mixture;      // current mixture number, 1 at the start of every file
  int numStates;    // -1 before <NUMSTATES>
  bool hasMean[MAX_STATES][MAX_MIXES];
  bool hasVariance[MAX_STATES][MAX_MIXES];
  bool hasGconst[MAX_STATES][MAX_MIXES];
};

// Reports a fault of the definition being read and ends the process.
[[noreturn]] static void DefinitionError(const DefinitionState& d, const char* format, ...) HMM_PRINTF_FORMAT(2, 3);

static void DefinitionError(const DefinitionState& d, const char* format, ...) {
  char detail[1200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(detail, sizeof detail, format, args);
  va_end(args);
  EndWithFileError(d.stream, "HMM definition", d.path, detail);
}

// The faults of an argument: a missing, overlong or NUL-holding token (r), or
// for value index of a real argument one that is no real number (r is Read).
[[noreturn]] static void ArgumentError(const DefinitionState& d, const char* keyword, int index, TokenResult r,
                                       const char* token) {
  if (r == TokenResult::None) DefinitionError(d, "%s is missing its argument at the end of the file", keyword);
  if (r == TokenResult::TooLong)
    DefinitionError(d, "a token after %s is longer than %d characters", keyword, TOKEN_SIZE - 1);
  if (r == TokenResult::HasNul) DefinitionError(d, "a token after %s holds a NUL byte", keyword);
  DefinitionError(d, "%s value %d expects a real number, found \"%s\"", keyword, index + 1, token);
}

// Reads the argument of keyword into token; reports a missing, overlong or
// NUL-holding one.
static void ReadArgument(DefinitionState& d, const char* keyword, char* token) {
  const TokenResult r = ReadToken(d.tokens, token, TOKEN_SIZE, true);
  if (r != TokenResult::Read) ArgumentError(d, keyword, 0, r, token);
}

static int ReadIntArgument(DefinitionState& d, const char* keyword) {
  char token[TOKEN_SIZE];
  ReadArgument(d, keyword, token);
  int value;
  if (!ParseInt(token, &value)) DefinitionError(d, "%s expects an integer, found \"%s\"", keyword, token);
  return value;
}

static float ReadFloatArgument(DefinitionState& d, const char* keyword, int index) {
  char token[TOKEN_SIZE];
  ReadArgument(d, keyword, token);
  float value;
  if (!ParseFloat(token, d.tokens->length, &value))
    DefinitionError(d, "%s value %d expects a real number, found \"%s\"", keyword, index + 1, token);
  return value;
}

static void SkipArgument(DefinitionState& d, const char* keyword) {
  char token[TOKEN_SIZE];
  ReadArgument(d, keyword, token);
}

static int ReadBoundedInt(DefinitionState& d, const char* keyword, int low, int high) {
  int value = ReadIntArgument(d, keyword);
  if (value < low || value > high) DefinitionError(d, "%s %d is outside %d..%d", keyword, value, low, high);
  return value;
}

// State slot of the current state, for a keyword that needs one.
static int CurrentSlot(const DefinitionState& d, const char* keyword) {
  if (d.state == 0) DefinitionError(d, "%s comes before the first <STATE>", keyword);
  return d.state - 1;
}


static void ReadVector(DefinitionState& d, const char* keyword, bool reciprocal, float* out) {
  ReadIntArgument(d, keyword);  // the vector length; always VEC_SIZE values follow
  char token[TOKEN_SIZE];
  TokenResult r;
  const int read = ReadRealTokens(d.tokens, out, VEC_SIZE, token, TOKEN_SIZE, &r);
  if (read < VEC_SIZE) ArgumentError(d, keyword, read, r, token);
  if (reciprocal) {
    for (int k = 0; k < VEC_SIZE; ++k) out[k] = static_cast<float>(1.0 / static_cast<double>(out[k]));
  }
}

static void ReadTransitions(DefinitionState& d) {
  if (d.numStates < 0) DefinitionError(d, "<TRANSP> comes before <NUMSTATES>");
  SkipArgument(d, "<TRANSP>");  // the matrix dimension; numStates decides
  for (int i = 0; i < d.numStates; ++i) {
    for (int j = 0; j < d.numStates; ++j) {
      float p = ReadFloatArgument(d, "<TRANSP>", i * d.numStates + j);
      if (!(p > 0.0f)) p = TRANSITION_FLOOR;
      d.model->logTrans[i][j] = static_cast<float>(std::log(static_cast<double>(p)));
    }
  }
}

// Every mixture that the likelihood of an emitting state reads must have been
// given its mean, variance and constant by the file.
static void CheckMixturesComplete(const DefinitionState& d) {
  for (int q = 1; q <= d.numStates - 2; ++q) {
    for (int i = 0; i < d.model->numMixes[q]; ++i) {
      const char* missing = !d.hasMean[q][i] ? "<MEAN>" : !d.hasVariance[q][i] ? "<VARIANCE>" : !d.hasGconst[q][i] ? "<GCONST>" : nullptr;
      if (missing != nullptr)
        DefinitionError(d, "state %d mixture %d of %d has no %s", q + 1, i + 1, static_cast<int>(d.model->numMixes[q]), missing);
    }
  }
}

void LoadHmmDefinition(const char* name, const char* path, HmmModel* model) {
  LoadHmmDefinitionFrom(OpenInputOrEnd(path, "rt", DEFINITION_OPEN_FAILURE), name, path, model);
}

// The macro name after ~h without its quotes, cut to a model name's length.
static void MacroName(const char* token, char* out) {
  size_t length = std::strlen(token);
  if (length >= 2 && token[0] == '"' && token[length - 1] == '"') {
    ++token;
    length -= 2;
  }
  std::snprintf(out, WORD_NAME_SIZE, "%.*s", static_cast<int>(length), token);
}

// What our own programs and the Python module warn of: a definition whose
// model is named otherwise than the list names it, and a file that holds a
// second model after the first one's <ENDHMM> (a master macro file given as
// one model's definition: every model of the list would become its first).
// The rest of the file is read only as far as that second model's name.
static void WarnOfOtherModels(const DefinitionState& d, const char* listName, const char* firstName, bool ended) {
  if (firstName[0] != '\0' && std::strcmp(firstName, listName) != 0)
    ConsoleWarning("HMM definition %s holds the model \"%s\" (~h), not \"%s\" as the model list names it; "
                   "a master macro file goes through hmm_import",
                   d.path, firstName, listName);
  char token[TOKEN_SIZE];
  while (ended) {
    const TokenResult r = ReadToken(d.tokens, token, TOKEN_SIZE, true);
    if (r == TokenResult::None) return;
    if (r != TokenResult::Read) continue;
    _strupr(token);
    if (std::strcmp(token, "~H") != 0) {
      if (AtEndOfFile(d.tokens)) return;
      continue;
    }
    char second[WORD_NAME_SIZE] = "";
    if (ReadToken(d.tokens, token, TOKEN_SIZE, true) == TokenResult::Read) MacroName(token, second);
    ConsoleWarning("HMM definition %s holds a second model \"%s\" after \"%s\"; only the first is read: "
                   "split a master macro file with hmm_import",
                   d.path, second, firstName[0] != '\0' ? firstName : listName);
    return;
  }
}

void LoadHmmDefinitionFrom(FILE* stream, const char* name, const char* path, HmmModel* model, DefinitionFacts* facts) {
  if (facts != nullptr) *facts = DefinitionFacts{};
  for (int s = 0; s < MAX_STATES; ++s) {
    model->numMixes[s] = 1;
    // A state given as a single Gaussian without <MIXTURE> has the weight 1.
    for (int i = 0; i < MAX_MIXES; ++i) model->weight[s][i] = 1.0f;
  }
  std::snprintf(model->name, sizeof model->name, "%s", name);

  TokenStream tokens;
  OpenTokenStream(&tokens, stream);
  DefinitionState d = {};
  d.path = path;
  d.model = model;
  d.stream = stream;
  d.tokens = &tokens;
  d.mixture = 1;
  d.numStates = -1;

  char token[TOKEN_SIZE];
  char firstName[WORD_NAME_SIZE] = "";  // of the first ~h
  bool ended = false;                   // at <ENDHMM>
  for (;;) {
    TokenResult r = ReadToken(&tokens, token, TOKEN_SIZE, false);
    if (r == TokenResult::TooLong) DefinitionError(d, "a token is longer than %d characters", TOKEN_SIZE - 1);
    if (r == TokenResult::HasNul) DefinitionError(d, "a token holds a NUL byte");
    // A token that runs into the end of the file is not acted upon.
    if (r == TokenResult::None || AtEndOfFile(&tokens)) break;
    _strupr(token);

    if (std::strcmp(token, "<BEGINHMM>") == 0 || std::strcmp(token, "~O") == 0 ||
        std::strcmp(token, "<MFCC_D>") == 0 || std::strcmp(token, "<MFCC>") == 0 ||
        std::strcmp(token, "<NULLD>") == 0 || std::strcmp(token, "<DIAGC>") == 0) {
      continue;
    } else if (std::strcmp(token, "~H") == 0) {
      char macro[TOKEN_SIZE];
      ReadArgument(d, "~h", macro);
      if (firstName[0] == '\0') MacroName(macro, firstName);
    } else if (std::strcmp(token, "<ENDHMM>") == 0) {
      ended = true;
      break;
    } else if (std::strcmp(token, "<NUMSTATES>") == 0) {
      d.numStates = ReadBoundedInt(d, "<NUMSTATES>", 0, MAX_STATES);
      model->numStates = static_cast<int16_t>(d.numStates);
    } else if (std::strcmp(token, "<GCONST>") == 0) {
      int q = CurrentSlot(d, "<GCONST>");
      model->gconst[q][d.mixture - 1] = ReadFloatArgument(d, "<GCONST>", 0);
      d.hasGconst[q][d.mixture - 1] = true;
    } else if (std::strcmp(token, "<VECSIZE>") == 0) {
      SkipArgument(d, "<VECSIZE>");
    } else if (std::strcmp(token, "<STREAMINFO>") == 0) {
      SkipArgument(d, "<STREAMINFO>");
      SkipArgument(d, "<STREAMINFO>");
    } else if (std::strcmp(token, "<STATE>") == 0) {
      d.state = ReadBoundedInt(d, "<STATE>", 1, MAX_STATES);
    } else if (std::strcmp(token, "<MEAN>") == 0) {
      int q = CurrentSlot(d, "<MEAN>");
      ReadVector(d, "<MEAN>", false, model->mean[q][d.mixture - 1]);
      d.hasMean[q][d.mixture - 1] = true;
    } else if (std::strcmp(token, "<VARIANCE>") == 0) {
      int q = CurrentSlot(d, "<VARIANCE>");
      ReadVector(d, "<VARIANCE>", true, model->invVar[q][d.mixture - 1]);
      d.hasVariance[q][d.mixture - 1] = true;
    } else if (std::strcmp(token, "<TRANSP>") == 0) {
      ReadTransitions(d);
      if (facts != nullptr) facts->transitions = true;
    } else if (std::strcmp(token, "<NUMMIXES>") == 0) {
      int q = CurrentSlot(d, "<NUMMIXES>");
      model->numMixes[q] = static_cast<int16_t>(ReadBoundedInt(d, "<NUMMIXES>", 0, MAX_MIXES));
    } else if (std::strcmp(token, "<MIXTURE>") == 0) {
      int q = CurrentSlot(d, "<MIXTURE>");
      d.mixture = ReadBoundedInt(d, "<MIXTURE>", 1, MAX_MIXES);
      model->weight[q][d.mixture - 1] = ReadFloatArgument(d, "<MIXTURE>", 0);
    } else if (OwnProgram() != nullptr) {
      ConsoleWarning("HMM definition %s: unknown token %s, passed over", path, token);
    } else {
      ConsolePrint(UNKNOWN_TOKEN_LINE, model->name, token);
      ReadConsoleChar();
    }
  }
  if (d.numStates > 0) CheckMixturesComplete(d);
  if (WarningsShown()) WarnOfOtherModels(d, name, firstName, ended);
  std::fclose(stream);
}

void LoadModelList(const char* modelDir) {
  char path[PATH_SIZE];
  BuildPath(path, sizeof path, "%s\\%s", WorkingDir, MODEL_LIST_FILE);
  LoadModelListFrom(OpenInputOrEnd(path, "rt", MODEL_LIST_OPEN_FAILURE), path, modelDir);
}

// Reads name i of the list and builds its definition's path; a fault of the
// list is reported and ends the process.
// (The list's stream is closed by LoadModelListFrom, whatever happens.)
static void ReadModelName(TokenStream* tokens, const char* path, const char* modelDir, int i, int count, char* name,
                          char* definition) {
  TokenResult r = ReadToken(tokens, name, WORD_NAME_SIZE, true);
  if (r == TokenResult::None)
    ReportFileError(nullptr, "Model list", path, "names %d models, its count says %d", i, count);
  if (r == TokenResult::TooLong)
    ReportFileError(nullptr, "Model list", path, "model name %d (%s...) is longer than %d characters", i + 1, name, WORD_NAME_SIZE - 1);
  if (r == TokenResult::HasNul)
    ReportFileError(nullptr, "Model list", path, "model name %d (%s...) holds a NUL byte", i + 1, name);
  BuildPath(definition, PATH_SIZE, "%s\\%s", modelDir, name);
}

DefinitionFacts ModelFacts[MODEL_CAPACITY];

// Record i of the store, and its facts, from the definition of list entry i.
static void LoadDefinitionOf(int i, const char* name, const char* definition) {
  LoadHmmDefinitionFrom(OpenInputOrEnd(definition, "rt", DEFINITION_OPEN_FAILURE), name, definition, &ModelStore[i],
                        &ModelFacts[i]);
}

// The definitions read on the task threads, each with its console held
// back, then shown in list order: what a run on one thread prints, waits for
// and ends with, in the same order.
struct ListedModel {
  char name[WORD_NAME_SIZE];
  char definition[PATH_SIZE];
  ConsoleRecord record;
};

struct ListJob {
  TokenStream* tokens;
  const char* path;
  const char* modelDir;
  int count;
  int named;  // names read before the end of the list or its first fault
  ListedModel* listed;
};

static void ReadModelNames(void* context) {
  ListJob* job = static_cast<ListJob*>(context);
  for (; job->named < ModelCount; ++job->named) {
    ListedModel& m = job->listed[job->named];
    ReadModelName(job->tokens, job->path, job->modelDir, job->named, job->count, m.name, m.definition);
  }
}

struct DefinitionJob {
  ListedModel* listed;
  int index;
};

static void LoadListedDefinition(void* context) {
  const DefinitionJob* job = static_cast<const DefinitionJob*>(context);
  const ListedModel& m = job->listed[job->index];
  LoadDefinitionOf(job->index, m.name, m.definition);
}

static void LoadDefinitionTask(int task, void* context) {
  ListedModel* listed = static_cast<ListedModel*>(context);
  listed[task].record = ConsoleRecord{};
  DefinitionJob job = {listed, task};
  RecordConsole(&listed[task].record, LoadListedDefinition, &job);
}

static void LoadDefinitionsOnThreads(TokenStream* tokens, const char* path, const char* modelDir, int count) {
  static ListedModel listed[MODEL_CAPACITY];
  // The names first; a fault of the list shows after the definitions before it.
  ListJob job = {tokens, path, modelDir, count, 0, listed};
  ConsoleRecord listRecord;
  RecordConsole(&listRecord, ReadModelNames, &job);
  RunTasks(job.named, LoadDefinitionTask, listed);
  for (int i = 0; i < job.named; ++i) {
    if (listed[i].record.overflow) {
      // Too much to hold back (a file of unknown tokens): read it again, live.
      LoadDefinitionOf(i, listed[i].name, listed[i].definition);
    } else {
      ReplayConsole(listed[i].record);
    }
    ModelStore[i].modelIndex = static_cast<int16_t>(i);
  }
  ReplayConsole(listRecord);
}

void LoadModelListFrom(FILE* stream, const char* path, const char* modelDir) {
  // The list stays open while its definitions are read and is closed when
  // this ends: on return, and also when a fault (of the list or of a
  // definition) ends the reading through an end handler that unwinds, as the
  // Python module's does; its faults are reported without closing it.
  struct CloseStream {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  const std::unique_ptr<FILE, CloseStream> open(stream);
  TokenStream tokens;
  OpenTokenStream(&tokens, stream);
  char token[TOKEN_SIZE];
  TokenResult r = ReadToken(&tokens, token, TOKEN_SIZE, true);
  int count = 0;
  if (r == TokenResult::HasNul) ReportFileError(nullptr, "Model list", path, "the model count at its start holds a NUL byte");
  if (r != TokenResult::Read || !ParseInt(token, &count))
    ReportFileError(nullptr, "Model list", path, "the model count at its start is missing or not an integer");
  // The count is kept as its low 16 bits, signed; that is the value checked
  // against the store, since a negative count can wrap to a positive one. A
  // count of 0 or less loads nothing.
  const int16_t kept = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(count)));
  if (count > MODEL_CAPACITY)
    ReportFileError(nullptr, "Model list", path, "%d models, more than the %d the model store holds", count, MODEL_CAPACITY);
  if (kept > MODEL_CAPACITY) {
    ReportFileError(nullptr, "Model list", path, "%d models (%d as a 16-bit count), more than the %d the model store holds",
                    count, static_cast<int>(kept), MODEL_CAPACITY);
  }
  ModelCount = kept;

  if (TaskThreads() > 1 && ModelCount > 1) {
    LoadDefinitionsOnThreads(&tokens, path, modelDir, count);
    return;
  }
  for (int i = 0; i < ModelCount; ++i) {
    char name[WORD_NAME_SIZE];
    char definition[PATH_SIZE];
    ReadModelName(&tokens, path, modelDir, i, count, name, definition);
    LoadDefinitionOf(i, name, definition);
    ModelStore[i].modelIndex = static_cast<int16_t>(i);
  }
}
