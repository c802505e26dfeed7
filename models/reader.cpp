// The model list and the reader of HMM definition files.
//
// A definition is a sequence of white-space-separated tokens; each token is
// upper-cased and compared whole with the keywords below. Arguments follow
// their keyword, and the white space after each argument is consumed. Every
// count and index read from a file is checked here, where it enters, against
// the capacity of the table it addresses.
//
// One reader serves two kinds of model: the fixed record of the model store
// (the harness's own programs, with its capacities) and the definition of
// our own programs, which grows with what the file holds. The reader returns
// its faults; it never prints and never ends the process.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "common/console.h"
#include "common/console_texts.h"
#include "common/tasks.h"
#include "common/text_input.h"
#include "common/workdir.h"
#include "models/models.h"
#include "platform/platform.h"

namespace {

// The record of the model store as a reading fills it: the fields the file
// writes, where it writes them, with what each mixture has been given.
struct RecordTarget {
  static constexpr int STATE_LIMIT = MAX_STATES;
  static constexpr int MIX_LIMIT = MAX_MIXES;
  static constexpr int STATE_LEAST = 0;       // the batch program reads what it is given
  static constexpr bool NEEDS_STATES = false;
  HmmModel* model;
  bool hasMean[MAX_STATES][MAX_MIXES] = {};
  bool hasVariance[MAX_STATES][MAX_MIXES] = {};
  bool hasGconst[MAX_STATES][MAX_MIXES] = {};

  explicit RecordTarget(HmmModel* m, const char* name) : model(m) {
    for (int s = 0; s < MAX_STATES; ++s) {
      model->numMixes[s] = 1;
      // A state given as a single Gaussian without <MIXTURE> has the weight 1.
      for (int i = 0; i < MAX_MIXES; ++i) model->weight[s][i] = 1.0f;
    }
    std::snprintf(model->name, sizeof model->name, "%s", name);
  }
  const char* Name() const { return model->name; }
  void SetNumStates(int n) { model->numStates = static_cast<int16_t>(n); }
  float* Mean(int q, int i) {
    hasMean[q][i] = true;
    return model->mean[q][i];
  }
  // The variances are stored as their reciprocals.
  void SetVariance(int q, int i, const float* v) {
    hasVariance[q][i] = true;
    for (int k = 0; k < VEC_SIZE; ++k) model->invVar[q][i][k] = InverseVariance(v[k]);
  }
  void SetGconst(int q, int i, float g) {
    hasGconst[q][i] = true;
    model->gconst[q][i] = g;
  }
  void SetNumMixes(int q, int m) { model->numMixes[q] = static_cast<int16_t>(m); }
  void SetWeight(int q, int i, float w) { model->weight[q][i] = w; }
  // A probability that is not above 0 is stored as the log of TRANSITION_FLOOR.
  void SetTransitions(int n, const std::vector<float>& p) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        float value = p[static_cast<size_t>(i * n + j)];
        if (!(value > 0.0f)) value = TRANSITION_FLOOR;
        model->logTrans[i][j] = static_cast<float>(std::log(static_cast<double>(value)));
      }
  }
  // Where values stand: the batch program's messages name no such place.
  void NoteState(int, long long) {}
  void NoteMixture(int, int, long long) {}
  void NoteVariance(int, int, long long) {}
  void NoteGconst(int, int, long long) {}
  void NoteRow(int, long long) {}
  void Finish(TokenStream*, const char*, DefinitionRead*) {}
  int NumMixes(int q) const { return model->numMixes[q]; }
  bool HasMean(int q, int i) const { return hasMean[q][i]; }
  bool HasVariance(int q, int i) const { return hasVariance[q][i]; }
  bool HasGconst(int q, int i) const { return hasGconst[q][i]; }
};

// A definition of any size as a reading fills it: states and mixtures kept
// by their numbers, as sparse as the file writes them, so that memory grows
// with what the file holds and never with the numbers it names.
struct GrowingTarget {
  static constexpr int STATE_LIMIT = MAX_DEFINITION_STATES;
  static constexpr int MIX_LIMIT = MAX_DEFINITION_MIXES;
  // An entry state, an emitting state or more, an exit state: a file with
  // fewer is no model (a garbage file has none at all).
  static constexpr int STATE_LEAST = 3;
  static constexpr bool NEEDS_STATES = true;
  struct Mixture {
    GaussianParams g{};
    float weight = 1.0f;  // a state given as a single Gaussian without <MIXTURE> has the weight 1
    bool hasMean = false, hasVariance = false, hasGconst = false;
    // Offsets in the file of the tokens that gave its values (-1: none).
    long long mixtureAt = -1, varianceAt = -1, gconstAt = -1;
  };
  struct State {
    int numMixes = 1;
    std::map<int, Mixture> mixtures;
    long long stateAt = -1;  // its last <STATE>
  };
  std::string name;
  int numStates = 0;
  std::map<int, State> states;
  std::vector<float> trans;  // numStates x numStates probabilities as the file gives them
  std::vector<long long> rowAt;  // offset of each transition row's first value
  HmmDefinition definition;      // what Finish made of it

  explicit GrowingTarget(const char* n) : name(n) {}
  void NoteState(int q, long long at) { states[q].stateAt = at; }
  void NoteMixture(int q, int i, long long at) { At(q, i).mixtureAt = at; }
  void NoteVariance(int q, int i, long long at) { At(q, i).varianceAt = at; }
  void NoteGconst(int q, int i, long long at) { At(q, i).gconstAt = at; }
  void NoteRow(int r, long long at) {
    if (rowAt.size() <= static_cast<size_t>(r)) rowAt.resize(static_cast<size_t>(r) + 1, -1);
    rowAt[static_cast<size_t>(r)] = at;
  }
  void Finish(TokenStream* tokens, const char* path, DefinitionRead* read);
  const char* Name() const { return name.c_str(); }
  void SetNumStates(int n) { numStates = n; }
  Mixture& At(int q, int i) { return states[q].mixtures[i]; }
  float* Mean(int q, int i) {
    Mixture& m = At(q, i);
    m.hasMean = true;
    return m.g.mean;
  }
  void SetVariance(int q, int i, const float* v) {
    Mixture& m = At(q, i);
    m.hasVariance = true;
    std::memcpy(m.g.var, v, sizeof m.g.var);
  }
  void SetGconst(int q, int i, float g) {
    Mixture& m = At(q, i);
    m.hasGconst = true;
    m.g.gconst = g;
  }
  void SetNumMixes(int q, int n) { states[q].numMixes = n; }
  void SetWeight(int q, int i, float w) { At(q, i).weight = w; }
  void SetTransitions(int, const std::vector<float>& p) { trans = p; }
  int NumMixes(int q) const {
    const auto s = states.find(q);
    return s == states.end() ? 1 : s->second.numMixes;
  }
  const Mixture* Find(int q, int i) const {
    const auto s = states.find(q);
    if (s == states.end()) return nullptr;
    const auto m = s->second.mixtures.find(i);
    return m == s->second.mixtures.end() ? nullptr : &m->second;
  }
  bool HasMean(int q, int i) const { return Find(q, i) != nullptr && Find(q, i)->hasMean; }
  bool HasVariance(int q, int i) const { return Find(q, i) != nullptr && Find(q, i)->hasVariance; }
  bool HasGconst(int q, int i) const { return Find(q, i) != nullptr && Find(q, i)->hasGconst; }
};

// A fault met while reading one definition: leaves the reading at once.
struct DefinitionFault {
  std::string detail;
  long long offset;  // of the token it was met at
};

template <typename Target>
struct DefinitionState {
  Target* target;
  TokenStream* tokens;
  UnknownTokenHandler onUnknown;
  DefinitionRead* read;
  int state = 0;       // current state number, 0 before the first <STATE>
  int mixture = 1;     // current mixture number, 1 at the start of every file
  int numStates = -1;  // -1 before <NUMSTATES>
};

template <typename Target>
[[noreturn]] void Fail(const DefinitionState<Target>& d, std::string detail) {
  throw DefinitionFault{std::move(detail), d.tokens->tokenStart};
}

template <typename Target>
[[noreturn]] void FailF(const DefinitionState<Target>& d, const char* format, ...) HMM_PRINTF_FORMAT(2, 3);

template <typename Target>
void FailF(const DefinitionState<Target>& d, const char* format, ...) {
  char detail[1200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(detail, sizeof detail, format, args);
  va_end(args);
  Fail(d, detail);
}

// The faults of an argument: a missing, overlong or NUL-holding token (r), or
// for value index of a real argument one that is no real number (r is Read).
template <typename Target>
[[noreturn]] void ArgumentError(const DefinitionState<Target>& d, const char* keyword, int index, TokenResult r,
                                const char* token) {
  if (r == TokenResult::None) FailF(d, "%s is missing its argument at the end of the file", keyword);
  if (r == TokenResult::TooLong) FailF(d, "a token after %s is longer than %d characters", keyword, TOKEN_SIZE - 1);
  if (r == TokenResult::HasNul) FailF(d, "a token after %s holds a NUL byte", keyword);
  FailF(d, "%s value %d expects a real number, found \"%s\"", keyword, index + 1, token);
}

// Reads the argument of keyword into token; reports a missing, overlong or
// NUL-holding one.
template <typename Target>
void ReadArgument(DefinitionState<Target>& d, const char* keyword, char* token) {
  const TokenResult r = ReadToken(d.tokens, token, TOKEN_SIZE, true);
  if (r != TokenResult::Read) ArgumentError(d, keyword, 0, r, token);
}

template <typename Target>
int ReadIntArgument(DefinitionState<Target>& d, const char* keyword) {
  char token[TOKEN_SIZE];
  ReadArgument(d, keyword, token);
  int value;
  if (!ParseInt(token, &value)) FailF(d, "%s expects an integer, found \"%s\"", keyword, token);
  return value;
}

template <typename Target>
float ReadFloatArgument(DefinitionState<Target>& d, const char* keyword, int index) {
  char token[TOKEN_SIZE];
  ReadArgument(d, keyword, token);
  float value;
  if (!ParseFloat(token, d.tokens->length, &value))
    FailF(d, "%s value %d expects a real number, found \"%s\"", keyword, index + 1, token);
  return value;
}

template <typename Target>
void SkipArgument(DefinitionState<Target>& d, const char* keyword) {
  char token[TOKEN_SIZE];
  ReadArgument(d, keyword, token);
}

template <typename Target>
int ReadBoundedInt(DefinitionState<Target>& d, const char* keyword, int low, int high) {
  int value = ReadIntArgument(d, keyword);
  if (value < low || value > high) FailF(d, "%s %d is outside %d..%d", keyword, value, low, high);
  return value;
}

// State slot of the current state, for a keyword that needs one.
template <typename Target>
int CurrentSlot(const DefinitionState<Target>& d, const char* keyword) {
  if (d.state == 0) FailF(d, "%s comes before the first <STATE>", keyword);
  return d.state - 1;
}

template <typename Target>
void ReadVector(DefinitionState<Target>& d, const char* keyword, float* out) {
  ReadIntArgument(d, keyword);  // the vector length; always VEC_SIZE values follow
  char token[TOKEN_SIZE];
  TokenResult r;
  const int read = ReadRealTokens(d.tokens, out, VEC_SIZE, token, TOKEN_SIZE, &r);
  if (read < VEC_SIZE) ArgumentError(d, keyword, read, r, token);
}

template <typename Target>
void ReadTransitions(DefinitionState<Target>& d) {
  if (d.numStates < 0) FailF(d, "<TRANSP> comes before <NUMSTATES>");
  SkipArgument(d, "<TRANSP>");  // the matrix dimension; numStates decides
  std::vector<float> p;
  const int n = d.numStates;
  for (int i = 0; i < n * n; ++i) {
    p.push_back(ReadFloatArgument(d, "<TRANSP>", i));
    if (i % n == 0) d.target->NoteRow(i / n, d.tokens->tokenStart);
  }
  d.target->SetTransitions(n, p);
  d.read->transitions = true;
}

// Every mixture that the likelihood of an emitting state reads must have been
// given its mean, variance and constant by the file.
template <typename Target>
void CheckMixturesComplete(const DefinitionState<Target>& d) {
  for (int q = 1; q <= d.numStates - 2; ++q) {
    const int count = d.target->NumMixes(q);
    for (int i = 0; i < count; ++i) {
      const char* missing = !d.target->HasMean(q, i)       ? "<MEAN>"
                            : !d.target->HasVariance(q, i) ? "<VARIANCE>"
                            : !d.target->HasGconst(q, i)   ? "<GCONST>"
                                                           : nullptr;
      if (missing != nullptr) FailF(d, "state %d mixture %d of %d has no %s", q + 1, i + 1, count, missing);
    }
  }
}

// The macro name after ~h without its quotes.
std::string MacroName(const char* token) {
  size_t length = std::strlen(token);
  if (length >= 2 && token[0] == '"' && token[length - 1] == '"') {
    ++token;
    length -= 2;
  }
  return std::string(token, length);
}

// What follows <ENDHMM>, read only as far as a second model's name: a master
// macro file given as one model's definition would make every model of the
// list its first.
template <typename Target>
void LookPastTheEnd(DefinitionState<Target>& d) {
  char token[TOKEN_SIZE];
  for (;;) {
    const TokenResult r = ReadToken(d.tokens, token, TOKEN_SIZE, true);
    // A NUL byte stays where it is: what follows it is not text to look at.
    if (r == TokenResult::None || r == TokenResult::HasNul) return;
    if (r != TokenResult::Read) continue;  // the rest of a long token comes next
    _strupr(token);
    if (std::strcmp(token, "~H") != 0) {
      if (AtEndOfFile(d.tokens)) return;
      continue;
    }
    d.read->second = true;
    if (ReadToken(d.tokens, token, TOKEN_SIZE, true) == TokenResult::Read) d.read->secondModel = MacroName(token);
    return;
  }
}

template <typename Target>
void ReadTokens(DefinitionState<Target>& d, bool lookPastEnd) {
  Target& t = *d.target;
  char token[TOKEN_SIZE];
  bool ended = false;  // at <ENDHMM>
  for (;;) {
    TokenResult r = ReadToken(d.tokens, token, TOKEN_SIZE, false);
    if (r == TokenResult::TooLong) FailF(d, "a token is longer than %d characters", TOKEN_SIZE - 1);
    if (r == TokenResult::HasNul) FailF(d, "a token holds a NUL byte");
    // A token that runs into the end of the file is not acted upon.
    if (r == TokenResult::None || AtEndOfFile(d.tokens)) break;
    _strupr(token);

    if (std::strcmp(token, "<BEGINHMM>") == 0 || std::strcmp(token, "~O") == 0 ||
        std::strcmp(token, "<MFCC_D>") == 0 || std::strcmp(token, "<MFCC>") == 0 ||
        std::strcmp(token, "<NULLD>") == 0 || std::strcmp(token, "<DIAGC>") == 0) {
      continue;
    } else if (std::strcmp(token, "~H") == 0) {
      char macro[TOKEN_SIZE];
      ReadArgument(d, "~h", macro);
      if (d.read->modelName.empty()) d.read->modelName = MacroName(macro);
    } else if (std::strcmp(token, "<ENDHMM>") == 0) {
      ended = true;
      break;
    } else if (std::strcmp(token, "<NUMSTATES>") == 0) {
      d.numStates = ReadBoundedInt(d, "<NUMSTATES>", Target::STATE_LEAST, Target::STATE_LIMIT);
      t.SetNumStates(d.numStates);
    } else if (std::strcmp(token, "<GCONST>") == 0) {
      const int q = CurrentSlot(d, "<GCONST>");
      t.NoteGconst(q, d.mixture - 1, d.tokens->tokenStart);
      t.SetGconst(q, d.mixture - 1, ReadFloatArgument(d, "<GCONST>", 0));
    } else if (std::strcmp(token, "<VECSIZE>") == 0) {
      SkipArgument(d, "<VECSIZE>");
    } else if (std::strcmp(token, "<STREAMINFO>") == 0) {
      SkipArgument(d, "<STREAMINFO>");
      SkipArgument(d, "<STREAMINFO>");
    } else if (std::strcmp(token, "<STATE>") == 0) {
      const long long at = d.tokens->tokenStart;
      d.state = ReadBoundedInt(d, "<STATE>", 1, Target::STATE_LIMIT);
      t.NoteState(d.state - 1, at);
    } else if (std::strcmp(token, "<MEAN>") == 0) {
      const int q = CurrentSlot(d, "<MEAN>");
      float values[VEC_SIZE];
      ReadVector(d, "<MEAN>", values);
      std::memcpy(t.Mean(q, d.mixture - 1), values, sizeof values);
    } else if (std::strcmp(token, "<VARIANCE>") == 0) {
      const int q = CurrentSlot(d, "<VARIANCE>");
      t.NoteVariance(q, d.mixture - 1, d.tokens->tokenStart);
      float values[VEC_SIZE];
      ReadVector(d, "<VARIANCE>", values);
      t.SetVariance(q, d.mixture - 1, values);
    } else if (std::strcmp(token, "<TRANSP>") == 0) {
      ReadTransitions(d);
    } else if (std::strcmp(token, "<NUMMIXES>") == 0) {
      const int q = CurrentSlot(d, "<NUMMIXES>");
      t.SetNumMixes(q, ReadBoundedInt(d, "<NUMMIXES>", 0, Target::MIX_LIMIT));
    } else if (std::strcmp(token, "<MIXTURE>") == 0) {
      const int q = CurrentSlot(d, "<MIXTURE>");
      const long long at = d.tokens->tokenStart;
      d.mixture = ReadBoundedInt(d, "<MIXTURE>", 1, Target::MIX_LIMIT);
      t.NoteMixture(q, d.mixture - 1, at);
      t.SetWeight(q, d.mixture - 1, ReadFloatArgument(d, "<MIXTURE>", 0));
    } else if (d.onUnknown != nullptr) {
      d.onUnknown(t.Name(), token);
    } else if (d.read->unknownTokens.size() < UNKNOWN_TOKENS_HELD) {
      d.read->unknownTokens.push_back(token);
    } else {
      ++d.read->unknownTokensMissed;
    }
  }
  if (Target::NEEDS_STATES && d.numStates < 0) FailF(d, "holds no <NUMSTATES>: no model was read (is it a definition file?)");
  if (d.numStates > 0) CheckMixturesComplete(d);
  if (lookPastEnd && ended) LookPastTheEnd(d);
}

// Reads the definition on stream into target, closing the stream.
template <typename Target>
DefinitionRead ReadDefinitionInto(FILE* stream, const char* path, Target* target, UnknownTokenHandler onUnknown,
                                  bool lookPastEnd) {
  DefinitionRead read;
  TokenStream tokens;
  OpenTokenStream(&tokens, stream);
  DefinitionState<Target> d{target, &tokens, onUnknown, &read};
  try {
    ReadTokens(d, lookPastEnd);
  } catch (const DefinitionFault& fault) {
    read.fault = MalformedInput("HMM definition", path, fault.detail, LineAtOffset(&tokens, fault.offset));
  }
  if (!read.fault) target->Finish(&tokens, path, &read);
  std::fclose(stream);
  return read;
}

// The definition a growing target holds, with the mixtures that score.
void TakeDefinition(const GrowingTarget& t, HmmDefinition* out) {
  *out = HmmDefinition{};
  out->name = t.name;
  out->numStates = t.numStates;
  out->state.assign(static_cast<size_t>(t.numStates > 0 ? t.numStates : 0), StateDefinition{});
  for (int q = 1; q <= t.numStates - 2; ++q) {
    StateDefinition& s = out->state[static_cast<size_t>(q)];
    s.numMixes = t.NumMixes(q);
    if (s.numMixes > 0) ReserveMixture(&s, s.numMixes - 1);
    for (int i = 0; i < s.numMixes; ++i) {
      const GrowingTarget::Mixture* m = t.Find(q, i);  // every one there: CheckMixturesComplete
      s.mix[static_cast<size_t>(i)] = m->g;
      s.weight[static_cast<size_t>(i)] = m->weight;
    }
  }
  const size_t n = static_cast<size_t>(t.numStates > 0 ? t.numStates : 0);
  out->trans.assign(n, std::vector<float>(n, 0.0f));
  if (t.trans.size() == n * n)
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) out->trans[i][j] = t.trans[i * n + j];
}

// The model made whole, and what it holds that no trainer writes, with the
// lines of the values: found first without them (a model of sound values,
// nearly every one, costs no second pass over its file), then placed.
void GrowingTarget::Finish(TokenStream* tokens, const char* path, DefinitionRead* read) {
  TakeDefinition(*this, &definition);
  DefinitionSource source;
  source.transitions = read->transitions;
  read->checks = CheckModelValues(definition, path, source);
  if (read->checks.empty()) return;
  std::vector<long long> offsets;
  for (const auto& [q, state] : states) {
    offsets.push_back(state.stateAt);
    for (const auto& [i, m] : state.mixtures) offsets.insert(offsets.end(), {m.mixtureAt, m.varianceAt, m.gconstAt});
  }
  offsets.insert(offsets.end(), rowAt.begin(), rowAt.end());
  const std::map<long long, int> lines = LinesAtOffsets(tokens, offsets);
  const auto place = [&](long long at) {
    const auto found = lines.find(at);
    return SourcePlace{"", at < 0 || found == lines.end() ? 0 : found->second};
  };
  const size_t n = static_cast<size_t>(numStates > 0 ? numStates : 0);
  source.state.resize(n);
  source.mixture.resize(n);
  for (size_t q = 1; q + 1 < n; ++q) {
    const auto s = states.find(static_cast<int>(q));
    if (s == states.end()) continue;
    source.state[q] = place(s->second.stateAt);
    for (int i = 0; i < definition.state[q].numMixes; ++i) {
      const Mixture* m = Find(static_cast<int>(q), i);
      MixtureSource& where = source.mixture[q].emplace_back();
      where.number = i + 1;
      if (m == nullptr) continue;
      where.mixture = place(m->mixtureAt >= 0 ? m->mixtureAt : s->second.stateAt);
      where.variance = place(m->varianceAt);
      where.gconst = place(m->gconstAt);
    }
  }
  for (long long at : rowAt) source.row.push_back(place(at));
  read->checks = CheckModelValues(definition, path, source);
}

}  // namespace

DefinitionRead ReadDefinitionRecord(FILE* stream, const char* name, const char* path, HmmModel* model,
                                    UnknownTokenHandler onUnknown) {
  RecordTarget target(model, name);
  return ReadDefinitionInto(stream, path, &target, onUnknown, false);
}

DefinitionRead ReadDefinition(FILE* stream, const char* name, const char* path, HmmDefinition* definition) {
  GrowingTarget target(name);
  DefinitionRead read = ReadDefinitionInto(stream, path, &target, nullptr, true);
  if (!read.fault) *definition = std::move(target.definition);
  return read;
}

DefinitionRead ReadDefinitionFile(const char* path, const char* name, HmmDefinition* definition) {
  FILE* stream = OpenSystemFile(path, "rt");
  if (stream == nullptr) {
    DefinitionRead read;
    read.fault = UnopenedFile("HMM definition", path);
    return read;
  }
  return ReadDefinition(stream, name, path, definition);
}

// ---- The harness's programs: the store, their texts, their ends ----

namespace {

void PrintUnknownToken(const char* modelName, const char* token) {
  ConsolePrint(UNKNOWN_TOKEN_LINE, modelName, token);
  ReadConsoleChar();
}

// Ends the process with the fault's text as the harness's programs print it.
[[noreturn]] void EndWithDefinitionFault(const InputFault& fault) { EndWithFault(fault, DEFINITION_OPEN_FAILURE); }

}  // namespace

void LoadHmmDefinition(const char* name, const char* path, HmmModel* model) {
  LoadHmmDefinitionFrom(OpenInputOrEnd(path, "rt", DEFINITION_OPEN_FAILURE), name, path, model);
}

void LoadHmmDefinitionFrom(FILE* stream, const char* name, const char* path, HmmModel* model) {
  const DefinitionRead read = ReadDefinitionRecord(stream, name, path, model, PrintUnknownToken);
  if (read.fault) EndWithDefinitionFault(read.fault);
}

ModelListRead ReadModelListNames(FILE* stream, const char* path, const ModelListLimits& limits) {
  ModelListRead list;
  TokenStream tokens;
  OpenTokenStream(&tokens, stream);
  auto fail = [&](const std::string& detail) {
    list.fault = MalformedInput("Model list", path, detail, LineOfLastToken(&tokens));
  };
  std::string token;
  TokenResult r = ReadTokenString(&tokens, &token, TOKEN_SIZE - 1, true);
  int declared = 0;
  if (r == TokenResult::HasNul) {
    fail("the model count at its start holds a NUL byte");
  } else if (r != TokenResult::Read || !ParseInt(token.c_str(), &declared)) {
    fail("the model count at its start is missing or not an integer");
  } else if (limits.storeCapacity > 0) {
    // The count is kept as its low 16 bits, signed; that is the value checked
    // against the store, since a negative count can wrap to a positive one. A
    // count of 0 or less loads nothing.
    const int16_t kept = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(declared)));
    if (declared > limits.storeCapacity) {
      fail(std::to_string(declared) + " models, more than the " + std::to_string(limits.storeCapacity) +
           " the model store holds");
    } else if (kept > limits.storeCapacity) {
      fail(std::to_string(declared) + " models (" + std::to_string(kept) + " as a 16-bit count), more than the " +
           std::to_string(limits.storeCapacity) + " the model store holds");
    } else {
      list.count = kept;
    }
  } else if (declared < 0) {
    fail("the model count " + std::to_string(declared) + " is negative");
  } else {
    list.count = declared;
  }
  list.countRead = !list.fault;
  for (int i = 0; i < list.count && !list.fault; ++i) {
    std::string name;
    r = ReadTokenString(&tokens, &name, limits.nameLimit, true);
    const std::string shown = name + "...";
    if (r == TokenResult::None) {
      fail("names " + std::to_string(i) + " models, its count says " + std::to_string(declared));
    } else if (r == TokenResult::TooLong) {
      fail("model name " + std::to_string(i + 1) + " (" + shown + ") is longer than " + std::to_string(limits.nameLimit) +
           " characters");
    } else if (r == TokenResult::HasNul) {
      fail("model name " + std::to_string(i + 1) + " (" + shown + ") holds a NUL byte");
    } else {
      list.names.push_back(std::move(name));
    }
  }
  std::fclose(stream);
  return list;
}

namespace {

// The definitions of a list read on the task threads into their records,
// each reading's unknown tokens held (up to a limit) for the console.
struct ListedModels {
  const std::vector<std::string>* names;
  const std::vector<std::string>* paths;
  std::vector<DefinitionRead>* reads;
};

DefinitionRead ReadListedDefinition(const std::string& name, const std::string& path, int i, UnknownTokenHandler onUnknown) {
  FILE* stream = OpenSystemFile(path.c_str(), "rt");
  if (stream == nullptr) {
    DefinitionRead read;
    read.fault = UnopenedFile("HMM definition", path);
    return read;
  }
  return ReadDefinitionRecord(stream, name.c_str(), path.c_str(), &ModelStore[i], onUnknown);
}

void ReadDefinitionTask(int task, void* context) {
  const ListedModels& m = *static_cast<const ListedModels*>(context);
  (*m.reads)[static_cast<size_t>(task)] =
      ReadListedDefinition((*m.names)[static_cast<size_t>(task)], (*m.paths)[static_cast<size_t>(task)], task, nullptr);
}

}  // namespace

void LoadModelList(const char* modelDir) {
  char path[PATH_SIZE];
  BuildPath(path, sizeof path, "%s\\%s", WorkingDir, MODEL_LIST_FILE);
  LoadModelListFrom(OpenInputOrEnd(path, "rt", MODEL_LIST_OPEN_FAILURE), path, modelDir);
}

void LoadModelListFrom(FILE* stream, const char* path, const char* modelDir) {
  const ModelListRead list = ReadModelListNames(stream, path, ModelListLimits{MODEL_CAPACITY, WORD_NAME_SIZE - 1});
  // A count refused at the start loads nothing; one that names too few
  // models loads those it names first.
  if (!list.countRead) EndWithFault(list.fault, MODEL_LIST_OPEN_FAILURE);
  ModelCount = static_cast<int16_t>(list.count);
  // Each definition's path; one that does not fit ends the run after the
  // definitions before it, as a run reading them one by one would.
  std::vector<std::string> paths;
  int pathTooLong = -1;
  for (size_t i = 0; i < list.names.size(); ++i) {
    char definition[PATH_SIZE];
    const int needed = std::snprintf(definition, sizeof definition, "%s\\%s", modelDir, list.names[i].c_str());
    if (needed < 0 || needed >= PATH_SIZE) {
      pathTooLong = static_cast<int>(i);
      break;
    }
    paths.push_back(definition);
  }
  const int loaded = static_cast<int>(paths.size());
  std::vector<DefinitionRead> reads(paths.size());
  if (TaskThreads() > 1 && loaded > 1) {
    ListedModels job{&list.names, &paths, &reads};
    RunTasks(loaded, ReadDefinitionTask, &job);
  }
  for (int i = 0; i < loaded; ++i) {
    if (TaskThreads() > 1 && loaded > 1 && reads[static_cast<size_t>(i)].unknownTokensMissed == 0) {
      for (const std::string& token : reads[static_cast<size_t>(i)].unknownTokens)
        PrintUnknownToken(ModelStore[i].name, token.c_str());
    } else {
      // One by one, or too many unknown tokens to hold: read it here, live.
      reads[static_cast<size_t>(i)] = ReadListedDefinition(list.names[static_cast<size_t>(i)], paths[static_cast<size_t>(i)],
                                                           i, PrintUnknownToken);
    }
    const DefinitionRead& read = reads[static_cast<size_t>(i)];
    if (read.fault) EndWithDefinitionFault(read.fault);
    ModelStore[i].modelIndex = static_cast<int16_t>(i);
  }
  if (pathTooLong >= 0) {
    char definition[PATH_SIZE];
    BuildPath(definition, sizeof definition, "%s\\%s", modelDir, list.names[static_cast<size_t>(pathTooLong)].c_str());
  }
  if (list.fault) EndWithFault(list.fault, MODEL_LIST_OPEN_FAILURE);
}
