// The importer's reader of the field's definition files and master macro
// files: every file read whole, a token at a time, and checked; what is kept
// is what the listed models use.
//
// Memory. A set's files may define millions of macros that no listed model
// uses. Every macro is indexed (its kind, name, file, line and byte offset:
// some 32 bytes and its name), so that a second definition and a reference
// to no macro are found as the files are read; the parsed form is kept only
// for the listed models (read as the files are) and for the macros they use,
// read again from their offsets once every file has been read. A listed
// model's parts are the only values held.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/common.h"
#include "common/text_input.h"
#include "interop/definition_scanner.h"
#include "interop/import_input.h"
#include "interop/macro_index.h"
#include "interop/model_import.h"
#include "models/model_checks.h"
#include "models/models.h"
#include "platform/platform.h"

namespace {

// What the harness computes, for the messages that refuse anything else.
std::string HarnessFeatures() {
  return std::string("the harness computes ") + HARNESS_PARAMETER_KIND + " with its own front end (12 cepstra and c0, " +
         "their deltas and accelerations: " + std::to_string(VEC_SIZE) + " values a frame), so models must be " +
         "trained on its features";
}

const char ONE_STREAM[] = "the harness scores one stream of 39 values";
const char DIAGONAL_ONLY[] = "full covariances are not read; the harness scores diagonal covariances (<DIAGC>)";
const char NO_TRANSFORM[] = "feature transforms are not read; the harness scores the features it computes as they are";
const char NO_DURATION[] = "duration models are not read; the harness has none";
const char NEVER_SCORES[] = "its inverse is not a finite float, so the mixture could never score";

// ---------------------------------------------------------------------------
// The macro kinds that the diagonal, single-stream case uses.

enum MacroKind { HMM_MACRO, STATE_MACRO, MIXPDF_MACRO, MEAN_MACRO, VARIANCE_MACRO, TRANSP_MACRO, WEIGHTS_MACRO, KIND_COUNT };
const char MACRO_LETTER[KIND_COUNT] = {'h', 's', 'm', 'u', 'v', 't', 'w'};

// ---------------------------------------------------------------------------
// The parts as read: pools, and references that are either a part written in
// place or a macro's name.

struct Where {
  int file = 0;  // index into ModelSet::files
  int line = 0;
};

struct Ref {
  int index = -1;     // the part written in place, or -1: the macro below
  std::string macro;  // the macro's name
  Where where;        // where the part or the reference stands
};

using Vector = std::array<float, VEC_SIZE>;

struct TransitionPart {
  int numStates = 0;
  std::vector<float> p;      // numStates x numStates, row by row
  std::vector<int> rowLine;  // the line of each row's first value
};

struct MixPdfPart {
  Ref mean, variance;
  bool hasGconst = false;
  float gconst = 0.0f;
  int gconstLine = 0;
};

struct MixtureEntry {
  int number = 0;  // 1-based, as in the file
  float weight = 1.0f;
  Ref pdf;
  int line = 0;  // its <MIXTURE>, or its Gaussian's first token
};

struct StatePart {
  Ref weights;  // the ~w reference, when there is one (index -1 and no name: none)
  std::vector<MixtureEntry> mixtures;  // in mixture-number order
  Where where;  // its first token
};

struct HmmPart {
  std::string name;
  int numStates = 0;
  std::vector<Ref> state;  // [slot]: slots 1 .. numStates - 2
  Ref transitions;
};

// What the end of the reading checks of a reference that named no macro
// when its part was read (or a transition matrix of another size). They are
// resolved by category, the mixture parts' first, then the states', then the
// models'; in each, in the order their parts were read.
struct PendingRef {
  int category = 0;  // 0 a mixture part, 1 a state, 2 a model
  MacroKind kind = HMM_MACRO;
  std::string name;
  Where where;
  int modelStates = 0;  // a model's ~t: the model's states
  std::string model;
};

struct ModelSet {
  std::vector<std::string> files;
  std::vector<HmmPart> hmms;
  std::vector<StatePart> states;
  std::vector<MixPdfPart> mixpdfs;
  std::vector<Vector> means;
  std::vector<Vector> variances;
  std::vector<TransitionPart> transitions;
  MacroIndex index;
  std::unordered_map<long long, int> loaded;  // macro entry -> its part in the pools
  std::unordered_set<std::string> listed;     // the models to take
  std::vector<PendingRef> pending;            // in the order their parts were read
  std::vector<std::string> varianceFloors;
  bool hasParameterKind = false;
  bool hasVectorSize = false;
};

struct Reader {
  ModelSet* set;
  Scanner scan;
  int file;
  bool again = false;  // reading a macro again to keep it: every check was done the first time
  const std::string& Path() const { return set->files[static_cast<size_t>(file)]; }
  Where At(int line) const { return Where{file, line}; }
};

[[noreturn]] void FailAt(const Reader& r, int line, const std::string& what) { Fail(r.Path(), line, what); }

// ---------------------------------------------------------------------------
// Arguments.

int ReadShort(Reader& r, const std::string& after) {
  const Token t = NextToken(r.scan);
  int value = 0;
  if (t.kind != TokenKind::Word || !ParseInt(t.text.c_str(), &value))
    FailAt(r, t.line, after + " expects a whole number, found " + Describe(t));
  return value;
}

// The argument of what, or with index > 0 value index of it (1-based); line,
// when given, gets the number's line, text its text.
float ReadFloat(Reader& r, const std::string& what, int index = 0, int* line = nullptr, std::string* text = nullptr) {
  Token t = NextToken(r.scan);
  if (line != nullptr) *line = t.line;
  float value = 0.0f;
  const bool number = t.kind == TokenKind::Word && ParseFloat(t.text.c_str(), static_cast<int>(t.text.size()), &value);
  if (!number || !std::isfinite(value)) {
    const std::string name = index > 0 ? what + " value " + std::to_string(index) : what;
    if (!number) FailAt(r, t.line, name + " expects a real number, found " + Describe(t));
    FailAt(r, t.line, name + " is " + t.text + ", not a finite number");
  }
  if (text != nullptr) *text = std::move(t.text);
  return value;
}

std::string ReadMacroName(Reader& r, char type) {
  const Token t = NextToken(r.scan);
  if (t.kind != TokenKind::Quoted && t.kind != TokenKind::Word)
    FailAt(r, t.line, std::string("~") + type + " expects a macro name, found " + Describe(t));
  return t.text;
}

void Expect(Reader& r, const char* keyword, const std::string& context) {
  const Token t = NextToken(r.scan);
  if (!IsKeyword(t, keyword)) FailAt(r, t.line, std::string("expected <") + keyword + ">" + context + ", found " + Describe(t));
}

// ---------------------------------------------------------------------------
// Global options.

bool IsParameterKind(const std::string& keyword) {
  static const char* const bases[] = {"WAVEFORM", "LPC",  "LPREFC", "LPCEPSTRA", "LPDELCEP", "IREFC", "MFCC",
                                      "FBANK",    "MELSPEC", "USER", "DISCRETE",  "PLP",      "ANON"};
  const std::string base = keyword.substr(0, keyword.find('_'));
  for (const char* b : bases)
    if (base == b) return true;
  return false;
}

// The harness's kind is MFCC with the qualifiers 0, D and A, each once, in any
// order (<MFCC_D_A_0> and <MFCC_0_D_A> are the same kind), and Z at most once:
// the harness takes the utterance's mean off each cepstrum c1..c12, which is
// what _Z says of the statics.
void CheckParameterKind(const Reader& r, const Token& t) {
  bool ok = t.text.compare(0, 4, "MFCC") == 0;
  std::string seen;
  for (size_t at = 4; ok && at < t.text.size(); at += 2) {
    const char q = at + 1 < t.text.size() ? t.text[at + 1] : '\0';
    ok = t.text[at] == '_' && (q == '0' || q == 'D' || q == 'A' || q == 'Z') && seen.find(q) == std::string::npos &&
         (at + 2 == t.text.size() || t.text[at + 2] == '_');
    seen.push_back(q);
  }
  const size_t needed = seen.find('Z') == std::string::npos ? 3 : 4;
  if (!ok || seen.size() != needed) FailAt(r, t.line, "parameter kind " + Describe(t) + ": " + HarnessFeatures());
  r.set->hasParameterKind = true;
}

void CheckVectorSize(const Reader& r, int line, const std::string& what, int size) {
  if (size != VEC_SIZE) FailAt(r, line, what + " " + std::to_string(size) + ": " + HarnessFeatures());
}

bool IsOption(const Token& t) {
  static const char* const options[] = {"HMMSETID", "STREAMINFO", "VECSIZE", "PROJSIZE", "INPUTXFORM", "PARENTXFORM",
                                        "DIAGC",    "INVDIAGC",   "FULLC",   "LLTC",     "XFORMC",     "NULLD",
                                        "POISSOND", "GAMMAD",     "GEND"};
  if (t.kind != TokenKind::Keyword) return false;
  for (const char* o : options)
    if (t.text == o) return true;
  return IsParameterKind(t.text);
}

// Options may be given in every file and every model; each must be the
// harness's own, so that they can never disagree.
void ReadOptions(Reader& r) {
  while (IsOption(PeekToken(r.scan))) {
    const Token t = NextToken(r.scan);
    const std::string& k = t.text;
    if (k == "HMMSETID") {
      NextToken(r.scan);  // the set's name: nothing to check
    } else if (k == "STREAMINFO") {
      const int streams = ReadShort(r, "<STREAMINFO>");
      if (streams != 1) FailAt(r, t.line, "<STREAMINFO> " + std::to_string(streams) + ": several streams; " + ONE_STREAM);
      CheckVectorSize(r, t.line, "<STREAMINFO> 1", ReadShort(r, "<STREAMINFO> 1"));
      r.set->hasVectorSize = true;
    } else if (k == "VECSIZE") {
      CheckVectorSize(r, t.line, "<VECSIZE>", ReadShort(r, "<VECSIZE>"));
      r.set->hasVectorSize = true;
    } else if (k == "PROJSIZE" || k == "INPUTXFORM" || k == "PARENTXFORM") {
      FailAt(r, t.line, Describe(t) + ": " + NO_TRANSFORM);
    } else if (k == "INVDIAGC" || k == "FULLC" || k == "LLTC" || k == "XFORMC") {
      FailAt(r, t.line, "covariance kind " + Describe(t) + ": " + DIAGONAL_ONLY);
    } else if (k == "POISSOND" || k == "GAMMAD" || k == "GEND") {
      FailAt(r, t.line, "duration kind " + Describe(t) + ": " + NO_DURATION);
    } else if (IsParameterKind(k)) {
      CheckParameterKind(r, t);
    }
    // <DIAGC> and <NULLD> are the harness's own kinds.
  }
}

// ---------------------------------------------------------------------------
// References noted as their parts are read.

bool IsDefined(const ModelSet& set, MacroKind kind, const std::string& name) { return set.index.Find(kind, name) >= 0; }

void NoteReference(Reader& r, int category, MacroKind kind, const Ref& ref) {
  if (ref.index >= 0 || ref.macro.empty() || IsDefined(*r.set, kind, ref.macro)) return;
  PendingRef p;
  p.category = category;
  p.kind = kind;
  p.name = ref.macro;
  p.where = ref.where;
  r.set->pending.push_back(std::move(p));
}

// ---------------------------------------------------------------------------
// The parts.

std::string StatesLimit(int numStates) {
  return std::to_string(numStates) + " states, more than the " + std::to_string(MAX_DEFINITION_STATES) +
         " a model of our programs holds";
}

// A variance's text that reads as 0 only because it is below the smallest float.
bool NamesAPositiveNumber(const std::string& text) {
  for (char c : text) {
    if (c == 'e' || c == 'E') return false;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

void ReadVector(Reader& r, const char* keyword, bool variance, Vector* out) {
  const int line = PeekToken(r.scan).line;
  const std::string name = std::string("<") + keyword + ">";
  CheckVectorSize(r, line, name, ReadShort(r, name));
  std::string text;
  for (int k = 0; k < VEC_SIZE; ++k) {
    int valueLine = 0;
    const float v = ReadFloat(r, name, k + 1, &valueLine, &text);
    if (variance) {
      const std::string head = name + " value " + std::to_string(k + 1) + " is ";
      if (v == 0.0f && NamesAPositiveNumber(text))
        FailAt(r, valueLine, head + text + ", which is 0 as a float: a variance must be above 0");
      if (!(v > 0.0f)) FailAt(r, valueLine, head + ShortestFloatText(v) + ": a variance must be above 0");
      // The reciprocal as the scoring forms it: in double, rounded to float.
      if (!std::isfinite(InverseVariance(v)))
        FailAt(r, valueLine, head + text + ": " + NEVER_SCORES);
    }
    (*out)[static_cast<size_t>(k)] = v;
  }
}

int ReadMeanPart(Reader& r) {
  Vector v;
  ReadVector(r, "MEAN", false, &v);
  r.set->means.push_back(v);
  return static_cast<int>(r.set->means.size()) - 1;
}

int ReadVariancePart(Reader& r) {
  Vector v;
  ReadVector(r, "VARIANCE", true, &v);
  r.set->variances.push_back(v);
  return static_cast<int>(r.set->variances.size()) - 1;
}

// <TRANSP> n and its n x n probabilities; modelStates > 0 inside a model.
int ReadTransitionPart(Reader& r, int line, int modelStates) {
  const int n = ReadShort(r, "<TRANSP>");
  const std::string head = "<TRANSP> " + std::to_string(n);
  if (n > MAX_DEFINITION_STATES) FailAt(r, line, head + ": a matrix of " + StatesLimit(n));
  if (n < 3) FailAt(r, line, head + ": a model has at least 3 states (one of them emitting)");
  if (modelStates > 0 && n != modelStates)
    FailAt(r, line, head + " in a model of " + std::to_string(modelStates) + " states");
  TransitionPart part;
  part.numStates = n;
  // Grown as the values are read: a matrix takes the memory its text fills.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      int valueLine = 0;
      const float p = ReadFloat(r, "<TRANSP>", i * n + j + 1, &valueLine);
      if (p < 0.0f) FailAt(r, valueLine, "<TRANSP> value " + std::to_string(i * n + j + 1) + " is " + ShortestFloatText(p) + ": a probability is not negative");
      if (j == 0) part.rowLine.push_back(valueLine);
      part.p.push_back(p);
    }
  }
  r.set->transitions.push_back(std::move(part));
  return static_cast<int>(r.set->transitions.size()) - 1;
}

// <SWEIGHTS> 1 w: one stream, and only the weight 1 scores as the harness does.
void ReadStreamWeights(Reader& r, int line) {
  const int n = ReadShort(r, "<SWEIGHTS>");
  if (n != 1) FailAt(r, line, "<SWEIGHTS> " + std::to_string(n) + ": weights of several streams; " + ONE_STREAM);
  const float w = ReadFloat(r, "<SWEIGHTS> 1");
  if (w != 1.0f)
    FailAt(r, line, "<SWEIGHTS> 1 " + ShortestFloatText(w) + ": a stream weight of " + ShortestFloatText(w) +
                        "; the harness scores its one stream with weight 1");
}

// A reference to a macro of the given kind (the ~x token is next).
Ref ReadReference(Reader& r, char type) {
  const Token t = NextToken(r.scan);
  Ref ref;
  ref.where = r.At(t.line);
  ref.macro = ReadMacroName(r, type);
  return ref;
}

Ref InPlace(const Reader& r, int line, int index) {
  Ref ref;
  ref.index = index;
  ref.where = r.At(line);
  return ref;
}

[[noreturn]] void FailFullCovariance(const Reader& r, const Token& t) {
  FailAt(r, t.line, Describe(t) + ": " + DIAGONAL_ONLY);
}

bool IsFullCovariance(const Token& t) {
  return IsKeyword(t, "INVCOVAR") || IsKeyword(t, "LLTCOVAR") || IsKeyword(t, "XFORM") || IsMacro(t, 'i') ||
         IsMacro(t, 'x') || IsMacro(t, 'c');
}

// mixpdf: [<RCLASS> n] (~u | <MEAN>) (~v | <VARIANCE>) [<GCONST> g].
int ReadMixPdfPart(Reader& r) {
  MixPdfPart part;
  if (IsKeyword(PeekToken(r.scan), "RCLASS")) {
    NextToken(r.scan);
    ReadShort(r, "<RCLASS>");  // a regression class, for adaptation only
  }
  const Token& mean = PeekToken(r.scan);
  if (IsMacro(mean, 'u')) {
    part.mean = ReadReference(r, 'u');
  } else if (IsKeyword(mean, "MEAN")) {
    const int line = NextToken(r.scan).line;
    part.mean = InPlace(r, line, ReadMeanPart(r));
  } else {
    FailAt(r, mean.line, "expected <MEAN> or ~u, found " + Describe(mean));
  }
  const Token& cov = PeekToken(r.scan);
  if (IsMacro(cov, 'v')) {
    part.variance = ReadReference(r, 'v');
  } else if (IsKeyword(cov, "VARIANCE")) {
    const int line = NextToken(r.scan).line;
    part.variance = InPlace(r, line, ReadVariancePart(r));
  } else if (IsFullCovariance(cov)) {
    FailFullCovariance(r, cov);
  } else {
    FailAt(r, cov.line, "expected <VARIANCE> or ~v, found " + Describe(cov));
  }
  if (IsKeyword(PeekToken(r.scan), "GCONST")) {
    part.gconstLine = NextToken(r.scan).line;
    part.gconst = ReadFloat(r, "<GCONST>");
    part.hasGconst = true;
  }
  if (!r.again) {
    NoteReference(r, 0, MEAN_MACRO, part.mean);
    NoteReference(r, 0, VARIANCE_MACRO, part.variance);
  }
  r.set->mixpdfs.push_back(std::move(part));
  return static_cast<int>(r.set->mixpdfs.size()) - 1;
}

Ref ReadMixPdf(Reader& r) {
  const Token& t = PeekToken(r.scan);
  if (IsMacro(t, 'm')) return ReadReference(r, 'm');
  const int line = t.line;
  return InPlace(r, line, ReadMixPdfPart(r));
}

bool StartsMixPdf(const Token& t) {
  return IsMacro(t, 'm') || IsMacro(t, 'u') || IsKeyword(t, "MEAN") || IsKeyword(t, "RCLASS");
}

void FailDuration(const Reader& r, const Token& t) { FailAt(r, t.line, Describe(t) + ": " + NO_DURATION); }

bool IsDuration(const Token& t) { return IsKeyword(t, "DURATION") || IsMacro(t, 'd'); }

// The one stream's mixtures: <MIXTURE> m w before each, or a single Gaussian
// without it. Mixture numbers lie in 1 .. declared (the state's <NUMMIXES>),
// each at most once; a gap is a mixture the trainer dropped.
void ReadMixtures(Reader& r, int declared, bool hasCount, StatePart* state) {
  const Token& first = PeekToken(r.scan);
  if (IsKeyword(first, "TMIX"))
    FailAt(r, first.line, "<TMIX>: tied mixtures are not read; the harness scores each state's own Gaussians");
  if (IsKeyword(first, "DPROB"))
    FailAt(r, first.line, "<DPROB>: discrete models are not read; the harness scores Gaussian mixtures of its features");
  std::unordered_map<int, int> lineOf;  // mixture number -> line of its <MIXTURE>
  for (;;) {
    const Token& t = PeekToken(r.scan);
    MixtureEntry entry;
    if (IsKeyword(t, "MIXTURE")) {
      const int line = NextToken(r.scan).line;
      entry.line = line;
      entry.number = ReadShort(r, "<MIXTURE>");
      const std::string head = "<MIXTURE> " + std::to_string(entry.number);
      if (entry.number < 1 || entry.number > declared)
        FailAt(r, line, head + " is outside 1.." + std::to_string(declared) +
                            (hasCount ? ", the state's <NUMMIXES>" : ": a state without <NUMMIXES> has one mixture"));
      auto [at, added] = lineOf.emplace(entry.number, line);
      if (!added) FailAt(r, line, head + " is given again (first on line " + std::to_string(at->second) + ")");
      entry.weight = ReadFloat(r, head + " weight");
      if (entry.weight < 0.0f) FailAt(r, line, head + " weight " + ShortestFloatText(entry.weight) + " is negative");
    } else if (state->mixtures.empty() && StartsMixPdf(t)) {
      if (declared > 1)
        FailAt(r, t.line, "a mixture without <MIXTURE> in a state of " + std::to_string(declared) + " mixtures");
      entry.number = 1;
      entry.line = t.line;
    } else {
      break;
    }
    entry.pdf = ReadMixPdf(r);
    state->mixtures.push_back(std::move(entry));
    if (lineOf.empty()) break;  // the single Gaussian without <MIXTURE>
  }
  if (state->mixtures.empty())
    FailAt(r, PeekToken(r.scan).line,
           "a state without a mixture: expected <MIXTURE>, <MEAN>, ~m or ~u, found " + Describe(PeekToken(r.scan)));
  std::sort(state->mixtures.begin(), state->mixtures.end(),
            [](const MixtureEntry& a, const MixtureEntry& b) { return a.number < b.number; });
}

// stateinfo: [<NUMMIXES> m] [<SWEIGHTS> 1 w | ~w] [<STREAM> 1] mixtures.
int ReadStatePart(Reader& r) {
  StatePart state;
  state.where = r.At(PeekToken(r.scan).line);
  int declared = 1;
  bool hasCount = false;
  if (IsKeyword(PeekToken(r.scan), "NUMMIXES")) {
    const int line = NextToken(r.scan).line;
    declared = ReadShort(r, "<NUMMIXES>");
    std::string counts = std::to_string(declared);
    int streams = 1;
    for (int more = 0; PeekToken(r.scan).kind == TokenKind::Word && ParseInt(PeekToken(r.scan).text.c_str(), &more); ++streams)
      counts += " " + NextToken(r.scan).text;
    if (streams > 1)
      FailAt(r, line, "<NUMMIXES> " + counts + ": mixture counts of " + std::to_string(streams) + " streams; " + ONE_STREAM);
    if (declared > MAX_DEFINITION_MIXES)
      FailAt(r, line, "<NUMMIXES> " + counts + ": more than the " + std::to_string(MAX_DEFINITION_MIXES) +
                          " mixtures a state of our programs holds");
    if (declared < 1) FailAt(r, line, "<NUMMIXES> " + counts + ": a state has at least one mixture");
    hasCount = true;
  }
  const Token& w = PeekToken(r.scan);
  if (IsKeyword(w, "SWEIGHTS")) {
    const int line = NextToken(r.scan).line;
    ReadStreamWeights(r, line);
  } else if (IsMacro(w, 'w')) {
    state.weights = ReadReference(r, 'w');
  }
  if (IsKeyword(PeekToken(r.scan), "STREAM")) {
    const int line = NextToken(r.scan).line;
    const int stream = ReadShort(r, "<STREAM>");
    if (stream != 1) FailAt(r, line, "<STREAM> " + std::to_string(stream) + ": several streams; " + ONE_STREAM);
  }
  ReadMixtures(r, declared, hasCount, &state);
  if (IsKeyword(PeekToken(r.scan), "STREAM")) {
    const int line = NextToken(r.scan).line;
    const int stream = ReadShort(r, "<STREAM>");
    FailAt(r, line, stream != 1 ? "<STREAM> " + std::to_string(stream) + ": several streams; " + ONE_STREAM
                                : std::string("<STREAM> 1 is given again in one state"));
  }
  if (IsDuration(PeekToken(r.scan))) FailDuration(r, PeekToken(r.scan));
  if (!r.again) {
    NoteReference(r, 1, WEIGHTS_MACRO, state.weights);
    for (const MixtureEntry& m : state.mixtures) NoteReference(r, 1, MIXPDF_MACRO, m.pdf);
  }
  r.set->states.push_back(std::move(state));
  return static_cast<int>(r.set->states.size()) - 1;
}

// The checks of a model's references once it is read: its states', then its
// transitions', whose matrix must have the model's size.
void NoteModelReferences(Reader& r, const HmmPart& hmm) {
  for (int q = 1; q <= hmm.numStates - 2; ++q) NoteReference(r, 2, STATE_MACRO, hmm.state[static_cast<size_t>(q)]);
  const Ref& t = hmm.transitions;
  if (t.index < 0) {
    const long long e = r.set->index.Find(TRANSP_MACRO, t.macro);
    if (e < 0 || r.set->index[static_cast<size_t>(e)].states != hmm.numStates) {
      PendingRef p;
      p.category = 2;
      p.kind = TRANSP_MACRO;
      p.name = t.macro;
      p.where = t.where;
      p.modelStates = hmm.numStates;
      p.model = hmm.name;
      r.set->pending.push_back(std::move(p));
    }
  }
}

// hmmdef after its name: <BEGINHMM> [options] <NUMSTATES> n, the emitting
// states, the transitions, <ENDHMM>.
int ReadHmmPart(Reader& r, const std::string& name, bool beginRead) {
  if (!beginRead) Expect(r, "BEGINHMM", " after ~h " + Quoted(name));
  ReadOptions(r);
  const int line = PeekToken(r.scan).line;
  Expect(r, "NUMSTATES", " in model " + Quoted(name));
  HmmPart hmm;
  hmm.name = name;
  hmm.numStates = ReadShort(r, "<NUMSTATES>");
  const std::string head = "<NUMSTATES> " + std::to_string(hmm.numStates);
  if (hmm.numStates > MAX_DEFINITION_STATES) FailAt(r, line, head + ": " + StatesLimit(hmm.numStates));
  if (hmm.numStates < 3) FailAt(r, line, head + ": a model has at least 3 states (one of them emitting)");
  // The states in the order given; the slots are made once all are there,
  // so that a count alone sizes nothing.
  std::vector<std::pair<int, Ref>> given;
  std::vector<bool> seen(static_cast<size_t>(hmm.numStates), false);
  while (IsKeyword(PeekToken(r.scan), "STATE")) {
    const int stateLine = NextToken(r.scan).line;
    const int s = ReadShort(r, "<STATE>");
    if (s < 2 || s > hmm.numStates - 1)
      FailAt(r, stateLine, "<STATE> " + std::to_string(s) + " is outside 2.." + std::to_string(hmm.numStates - 1) +
                               ", the emitting states of a model of " + std::to_string(hmm.numStates) + " states");
    if (seen[static_cast<size_t>(s - 1)]) FailAt(r, stateLine, "<STATE> " + std::to_string(s) + " is given again");
    seen[static_cast<size_t>(s - 1)] = true;
    const Token& t = PeekToken(r.scan);
    if (IsMacro(t, 's')) {
      given.emplace_back(s - 1, ReadReference(r, 's'));
    } else {
      const int partLine = t.line;
      given.emplace_back(s - 1, InPlace(r, partLine, ReadStatePart(r)));
    }
  }
  const Token& t = PeekToken(r.scan);
  for (int s = 2; s <= hmm.numStates - 1; ++s)
    if (!seen[static_cast<size_t>(s - 1)])
      FailAt(r, t.line, "model " + Quoted(name) + " of " + std::to_string(hmm.numStates) + " states has no <STATE> " +
                            std::to_string(s) + " before " + Describe(t));
  hmm.state.resize(static_cast<size_t>(hmm.numStates));
  for (auto& [slot, ref] : given) hmm.state[static_cast<size_t>(slot)] = std::move(ref);
  if (IsMacro(t, 't')) {
    hmm.transitions = ReadReference(r, 't');
  } else if (IsKeyword(t, "TRANSP")) {
    const int transLine = NextToken(r.scan).line;
    hmm.transitions = InPlace(r, transLine, ReadTransitionPart(r, transLine, hmm.numStates));
  } else {
    FailAt(r, t.line, "expected <STATE>, <TRANSP> or ~t in model " + Quoted(name) + ", found " + Describe(t));
  }
  if (IsDuration(PeekToken(r.scan))) FailDuration(r, PeekToken(r.scan));
  Expect(r, "ENDHMM", " at the end of model " + Quoted(name));
  NoteModelReferences(r, hmm);
  r.set->hmms.push_back(std::move(hmm));
  return static_cast<int>(r.set->hmms.size()) - 1;
}

// Enters the macro in the index; returns its entry. A second definition of a
// kind and name is refused, naming the first.
long long Define(Reader& r, MacroKind kind, const std::string& name, const Token& macro, int states) {
  MacroEntry entry;
  entry.at = macro.at;
  entry.file = static_cast<uint32_t>(r.file);
  entry.line = macro.line;
  entry.states = static_cast<uint16_t>(states);
  const long long there = r.set->index.Add(kind, name, entry);
  if (there >= 0) {
    const MacroEntry& first = r.set->index[static_cast<size_t>(there)];
    FailAt(r, macro.line, std::string("~") + MACRO_LETTER[kind] + " " + Quoted(name) + " is defined again; its first " +
                              "definition is at " + r.set->files[first.file] + " line " + std::to_string(first.line));
  }
  return static_cast<long long>(r.set->index.Size()) - 1;
}

// Why the macros that diagonal, single-stream models do not use are refused.
std::string OtherMacro(char type) {
  switch (type) {
    case 'i': return std::string("an inverse covariance matrix: ") + DIAGONAL_ONLY;
    case 'c': return std::string("a covariance factor: ") + DIAGONAL_ONLY;
    case 'x': return std::string("a transform: ") + NO_TRANSFORM;
    case 'j': return std::string("an input transform: ") + NO_TRANSFORM;
    case 'a': return std::string("an adaptation transform: ") + NO_TRANSFORM;
    case 'b': return "a base class for adaptation: not read";
    case 'r': return "a regression class tree for adaptation: not read";
    case 'd': return std::string("a duration vector: ") + NO_DURATION;
    default: break;
  }
  return "not a macro type of the field's definition files";
}

std::string FileBaseName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

MacroKind KindOf(char type) {
  for (int k = 0; k < KIND_COUNT; ++k)
    if (MACRO_LETTER[k] == type) return static_cast<MacroKind>(k);
  return KIND_COUNT;
}

// The body of a macro of kind other than a model's, after its name; the
// part's pool index (a ~w has none: 0).
int ReadMacroBody(Reader& r, MacroKind kind, const std::string& name) {
  switch (kind) {
    case STATE_MACRO: return ReadStatePart(r);
    case MIXPDF_MACRO: return ReadMixPdfPart(r);
    case MEAN_MACRO:
      Expect(r, "MEAN", " after ~u " + Quoted(name));
      return ReadMeanPart(r);
    case VARIANCE_MACRO: {
      const Token& v = PeekToken(r.scan);
      if (IsFullCovariance(v)) FailFullCovariance(r, v);
      Expect(r, "VARIANCE", " after ~v " + Quoted(name));
      return ReadVariancePart(r);
    }
    case TRANSP_MACRO: {
      const int line = PeekToken(r.scan).line;
      Expect(r, "TRANSP", " after ~t " + Quoted(name));
      return ReadTransitionPart(r, line, 0);
    }
    case WEIGHTS_MACRO: {
      const int line = PeekToken(r.scan).line;
      Expect(r, "SWEIGHTS", " after ~w " + Quoted(name));
      ReadStreamWeights(r, line);
      return 0;
    }
    case HMM_MACRO:
    case KIND_COUNT: break;
  }
  return 0;
}

// The pools' sizes, to give back what a part not kept took.
struct PoolSizes {
  size_t hmms, states, mixpdfs, means, variances, transitions;
};

PoolSizes SizesOf(const ModelSet& set) {
  return PoolSizes{set.hmms.size(),  set.states.size(),    set.mixpdfs.size(),
                   set.means.size(), set.variances.size(), set.transitions.size()};
}

void GiveBack(ModelSet& set, const PoolSizes& sizes) {
  set.hmms.resize(sizes.hmms);
  set.states.resize(sizes.states);
  set.mixpdfs.resize(sizes.mixpdfs);
  set.means.resize(sizes.means);
  set.variances.resize(sizes.variances);
  set.transitions.resize(sizes.transitions);
}

void ReadDefinitionFile(Reader& r) {
  SkipByteOrderMark(r.scan);
  for (;;) {
    const Token t = NextToken(r.scan);
    if (t.kind == TokenKind::End) return;
    const PoolSizes before = SizesOf(*r.set);
    if (IsKeyword(t, "BEGINHMM")) {
      // A model without ~h: the only one of its file, named after the file.
      const std::string name = FileBaseName(r.Path());
      const int index = ReadHmmPart(r, name, true);
      const long long entry = Define(r, HMM_MACRO, name, t, 0);
      if (r.set->listed.count(name) != 0) r.set->loaded[entry] = index;
      else GiveBack(*r.set, before);
      continue;
    }
    if (t.kind != TokenKind::Macro)
      FailAt(r, t.line, "expected a macro (~o, ~h, ~s, ~m, ~u, ~v, ~t, ~w) or <BEGINHMM>, found " + Describe(t));
    const char type = t.text[0];
    if (type == 'o') {
      ReadOptions(r);
      continue;
    }
    const MacroKind kind = KindOf(type);
    if (kind == KIND_COUNT) FailAt(r, t.line, "~" + t.text + " macro: " + OtherMacro(type));
    const std::string name = ReadMacroName(r, type);
    const int index = kind == HMM_MACRO ? ReadHmmPart(r, name, false) : ReadMacroBody(r, kind, name);
    const int states = kind == TRANSP_MACRO ? r.set->transitions[static_cast<size_t>(index)].numStates : 0;
    const long long entry = Define(r, kind, name, t, states);
    if (kind == VARIANCE_MACRO && name.compare(0, 8, "varFloor") == 0) r.set->varianceFloors.push_back(name);
    // The listed models are kept as they are read; every other part is read
    // again when a listed model turns out to use it.
    if (kind == HMM_MACRO && r.set->listed.count(name) != 0) r.set->loaded[entry] = index;
    else GiveBack(*r.set, before);
  }
}

// Every reference anywhere in the set, used or not, must name a macro of its
// kind: those that named none when they were read are looked up now, in the
// order of their parts.
void ResolveEverything(ModelSet& set) {
  std::stable_sort(set.pending.begin(), set.pending.end(),
                   [](const PendingRef& a, const PendingRef& b) { return a.category < b.category; });
  for (const PendingRef& p : set.pending) {
    const std::string& file = set.files[static_cast<size_t>(p.where.file)];
    const long long e = set.index.Find(p.kind, p.name);
    if (e < 0)
      Fail(file, p.where.line,
           std::string("~") + MACRO_LETTER[p.kind] + " " + Quoted(p.name) + " is not defined in any -H file");
    const int states = set.index[static_cast<size_t>(e)].states;
    if (p.kind == TRANSP_MACRO && states != p.modelStates)
      Fail(file, p.where.line,
           "~t " + Quoted(p.name) + " is a matrix of " + std::to_string(states) + " states, model " +
               Quoted(p.model) + " has " + std::to_string(p.modelStates));
  }
  set.pending.clear();
}

// ---------------------------------------------------------------------------
// Taking the listed models out, reading again the macros they use.

struct Takers {
  ModelSet* set;
  std::vector<std::unique_ptr<Reader>> readers;  // a reader a file, opened when first needed
  std::vector<OwnedFile> files;
};

Reader& ReaderOf(Takers& t, uint32_t file) {
  if (t.readers.size() <= file) {
    t.readers.resize(file + 1);
    t.files.resize(file + 1);
  }
  if (!t.readers[file]) {
    t.files[file].reset(OpenInput(t.set->files[file], "-H file"));
    t.readers[file] = std::make_unique<Reader>(Reader{t.set, Scanner(), static_cast<int>(file), true});
    Scanner& s = t.readers[file]->scan;
    s.file = t.files[file].get();
    s.path = &t.set->files[file];
    s.block.resize(SCAN_BLOCK);
  }
  return *t.readers[file];
}

// The pool index of what ref names: the part in place, or the macro's part,
// read again from its definition the first time.
int PartOf(Takers& t, MacroKind kind, const Ref& ref) {
  if (ref.index >= 0) return ref.index;
  ModelSet& set = *t.set;
  const long long e = set.index.Find(kind, ref.macro);  // found: every reference was resolved
  const auto at = set.loaded.find(e);
  if (at != set.loaded.end()) return at->second;
  const MacroEntry& entry = set.index[static_cast<size_t>(e)];
  Reader& r = ReaderOf(t, entry.file);
  SeekScanner(r.scan, entry.at, entry.line);
  NextToken(r.scan);  // its ~x
  const std::string name = ReadMacroName(r, MACRO_LETTER[kind]);
  const int index = ReadMacroBody(r, kind, name);
  set.loaded.emplace(e, index);
  return index;
}

SourcePlace PlaceOf(const ModelSet& set, MacroKind kind, const Ref& ref) {
  if (ref.index >= 0 || ref.macro.empty())
    return SourcePlace{set.files[static_cast<size_t>(ref.where.file)], ref.where.line};
  const MacroEntry& e = set.index[static_cast<size_t>(set.index.Find(kind, ref.macro))];
  return SourcePlace{set.files[e.file], e.line};
}

void TakeModel(Takers& t, const HmmPart& hmm, HmmDefinition* out, DefinitionSource* source, ImportCounts* counts) {
  ModelSet& set = *t.set;
  *out = EmptyDefinition(hmm.name, hmm.numStates);
  const size_t slots = static_cast<size_t>(hmm.numStates);
  source->state.assign(slots, SourcePlace{});
  source->mixture.assign(slots, {});
  for (int q = 1; q <= hmm.numStates - 2; ++q) {
    const Ref& stateRef = hmm.state[static_cast<size_t>(q)];
    const int stateIndex = PartOf(t, STATE_MACRO, stateRef);
    StateDefinition& s = out->state[static_cast<size_t>(q)];
    s.numMixes = static_cast<int>(set.states[static_cast<size_t>(stateIndex)].mixtures.size());
    if (s.numMixes > 0) ReserveMixture(&s, s.numMixes - 1);
    for (int i = 0; i < s.numMixes; ++i) {
      // Each part is looked up again after a read: a read may grow the pools.
      const StatePart& state = set.states[static_cast<size_t>(stateIndex)];
      const MixtureEntry m = state.mixtures[static_cast<size_t>(i)];
      const Where stateAt = state.where;
      const int pdfIndex = PartOf(t, MIXPDF_MACRO, m.pdf);
      const MixPdfPart pdf = set.mixpdfs[static_cast<size_t>(pdfIndex)];
      const int meanIndex = PartOf(t, MEAN_MACRO, pdf.mean);
      const int varIndex = PartOf(t, VARIANCE_MACRO, pdf.variance);
      const Vector& mean = set.means[static_cast<size_t>(meanIndex)];
      const Vector& var = set.variances[static_cast<size_t>(varIndex)];
      s.weight[static_cast<size_t>(i)] = m.weight;
      GaussianParams& g = s.mix[static_cast<size_t>(i)];
      std::copy(mean.begin(), mean.end(), g.mean);
      std::copy(var.begin(), var.end(), g.var);
      // The constant as the grammar defines it: D ln 2 pi plus the sum of the
      // logarithms of the variances, in double, rounded once to float.
      g.gconst = pdf.hasGconst ? pdf.gconst : ComputeGconst(g.var);
      counts->computedGconsts += pdf.hasGconst ? 0 : 1;
      ++counts->mixtures;
      const std::string& stateFile = set.files[static_cast<size_t>(stateAt.file)];
      if (i == 0) source->state[static_cast<size_t>(q)] = SourcePlace{stateFile, stateAt.line};
      MixtureSource from;
      from.number = m.number;
      from.mixture = SourcePlace{stateFile, m.line};
      from.variance = PlaceOf(set, VARIANCE_MACRO, pdf.variance);
      const SourcePlace pdfPlace = PlaceOf(set, MIXPDF_MACRO, m.pdf);
      from.gconst = SourcePlace{pdfPlace.file, pdf.gconstLine};
      source->mixture[static_cast<size_t>(q)].push_back(from);
    }
  }
  const int transIndex = PartOf(t, TRANSP_MACRO, hmm.transitions);
  const TransitionPart& tp = set.transitions[static_cast<size_t>(transIndex)];
  const std::string transFile = PlaceOf(set, TRANSP_MACRO, hmm.transitions).file;
  for (int i = 0; i < tp.numStates; ++i) {
    source->row.push_back(SourcePlace{transFile, tp.rowLine[static_cast<size_t>(i)]});
    for (int j = 0; j < tp.numStates; ++j)
      out->trans[static_cast<size_t>(i)][static_cast<size_t>(j)] = tp.p[static_cast<size_t>(i * tp.numStates + j)];
  }
}

}  // namespace

// ---------------------------------------------------------------------------

bool ReadDefinitionFiles(const std::vector<std::string>& paths, const std::string& listPath,
                         const std::vector<std::string>& names, const std::vector<int>& nameLines,
                         std::vector<HmmDefinition>* models, ImportCounts* counts, std::string* problem) {
  models->clear();
  *counts = ImportCounts();
  try {
    // A file given twice would define every macro of it twice.
    for (size_t i = 0; i < paths.size(); ++i) {
      const FileIdentity id = IdentifyFile(paths[i].c_str());
      for (size_t j = 0; j < i; ++j) {
        const FileIdentity first = IdentifyFile(paths[j].c_str());
        const bool same = paths[i] == paths[j] ||
                          (id.exists && first.exists && id.device == first.device && id.file == first.file);
        if (!same) continue;
        throw ImportFault{paths[i] == paths[j]
                              ? "-H " + paths[i] + " is given twice (as -H files " + std::to_string(j + 1) + " and " +
                                    std::to_string(i + 1) + "); each file is read once"
                              : "-H " + paths[i] + " is the file -H " + paths[j] + " names, given before (as -H file " +
                                    std::to_string(j + 1) + "); each file is read once"};
      }
    }
    ModelSet set;
    set.files = paths;
    set.listed.insert(names.begin(), names.end());
    for (size_t i = 0; i < paths.size(); ++i) {
      Reader r{&set, Scanner(), static_cast<int>(i)};
      const OwnedFile f(OpenInput(paths[i], "-H file"));
      r.scan.file = f.get();
      r.scan.path = &set.files[i];
      r.scan.block.resize(SCAN_BLOCK);
      ReadDefinitionFile(r);
    }
    if (!set.hasParameterKind)
      throw ImportFault{std::string("no -H file gives the parameter kind (a ~o macro with <") + HARNESS_PARAMETER_KIND +
                        ">, say): " + HarnessFeatures()};
    if (!set.hasVectorSize)
      throw ImportFault{"no -H file gives the vector size (<VECSIZE> " + std::to_string(VEC_SIZE) + " in a ~o macro, say)"};
    ResolveEverything(set);
    Takers takers{&set, {}, {}};
    models->resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const long long e = set.index.Find(HMM_MACRO, names[i]);
      if (e < 0) Fail(listPath, nameLines[i], "model " + Quoted(names[i]) + " is not defined in any -H file");
      // Copied out: taking it may grow the pools.
      const HmmPart hmm = set.hmms[static_cast<size_t>(set.loaded.at(e))];
      DefinitionSource source;
      TakeModel(takers, hmm, &(*models)[i], &source, counts);
      const std::string& file = set.files[set.index[static_cast<size_t>(e)].file];
      for (ModelCheck& check : CheckModelValues((*models)[i], file, source)) {
        if (check.refused) throw ImportFault{check.message};
        counts->warnings.push_back(std::move(check.message));
      }
    }
    std::sort(set.varianceFloors.begin(), set.varianceFloors.end());
    counts->varianceFloors = std::move(set.varianceFloors);
  } catch (const ImportFault& fault) {
    models->clear();
    *problem = fault.message;
    return false;
  }
  return true;
}
