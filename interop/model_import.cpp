#include "interop/model_import.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "common/common.h"
#include "common/text_input.h"
#include "common/workdir.h"
#include "drivers/output_files.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Faults. Reading stops at the first; the message names the file and line.

struct ImportFault {
  std::string message;
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
  throw ImportFault{file + " line " + std::to_string(line) + ": " + what};
}

[[noreturn]] void FailFile(const std::string& file, const std::string& what) { throw ImportFault{file + ": " + what}; }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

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

// ---------------------------------------------------------------------------
// The scanner: the field's tokens, a block of the file at a time, so that
// memory stays one block and one token whatever the file's size.

constexpr size_t SCAN_BLOCK = 65536;
constexpr size_t TOKEN_LIMIT = 1000;  // bytes of one token: names, numbers and keywords are far shorter

enum class TokenKind { End, Keyword, Macro, Quoted, Word };

struct Token {
  TokenKind kind = TokenKind::End;
  // Keyword: its name upper-cased, without the angle brackets; Macro: the
  // type letter, lower-cased; Quoted: the string without its quotes and
  // escapes; Word: as written (numbers, unquoted names).
  std::string text;
  int line = 0;
};

struct Scanner {
  FILE* file = nullptr;
  const std::string* path = nullptr;
  int line = 1;
  std::vector<unsigned char> block;
  size_t next = 0;    // first byte of block not yet taken
  size_t filled = 0;  // one past the last byte read into block
  bool drained = false;
  bool hasAhead = false;
  Token ahead;
};

bool Refill(Scanner& s) {
  if (s.drained) return false;
  s.filled = std::fread(s.block.data(), 1, s.block.size(), s.file);
  s.next = 0;
  if (s.filled < s.block.size()) {
    if (std::ferror(s.file)) FailFile(*s.path, "cannot be read");
    s.drained = true;
  }
  return s.filled > 0;
}

int PeekByte(Scanner& s) {
  if (s.next == s.filled && !Refill(s)) return EOF;
  return s.block[s.next];
}

int TakeByte(Scanner& s) {
  const int c = PeekByte(s);
  if (c != EOF) ++s.next;
  return c;
}

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

[[noreturn]] void FailNul(const Scanner& s) {
  Fail(*s.path, s.line, "a NUL byte: only the text form of definition files is read");
}

void AddTokenByte(const Scanner& s, int line, std::string& text, int c) {
  if (text.size() >= TOKEN_LIMIT)
    Fail(*s.path, line, "a token longer than " + std::to_string(TOKEN_LIMIT) + " bytes (" + text.substr(0, 20) + "...)");
  text.push_back(static_cast<char>(c));
}

Token ScanToken(Scanner& s) {
  int c = TakeByte(s);
  while (c != EOF && IsBlank(c)) {
    if (c == '\n') ++s.line;
    c = TakeByte(s);
  }
  Token t;
  t.line = s.line;
  if (c == EOF) return t;
  if (c == 0) FailNul(s);
  if (c == '<') {
    // A keyword: up to its '>', which may be followed at once by the next
    // token ("39<NULLD><MFCC_D_A_0>").
    t.kind = TokenKind::Keyword;
    for (c = TakeByte(s); c != '>'; c = TakeByte(s)) {
      if (c == EOF || IsBlank(c) || c == '<') Fail(*s.path, t.line, "keyword <" + t.text + " is not closed with '>'");
      if (c == 0) FailNul(s);
      AddTokenByte(s, t.line, t.text, std::toupper(c));
    }
    if (t.text.empty()) Fail(*s.path, t.line, "an empty keyword <>");
    return t;
  }
  if (c == '~') {
    c = TakeByte(s);
    if (c == EOF || IsBlank(c) || c == 0) Fail(*s.path, t.line, "'~' without a macro type letter");
    t.kind = TokenKind::Macro;
    t.text.assign(1, static_cast<char>(std::tolower(c)));
    return t;
  }
  if (c == '"') {
    t.kind = TokenKind::Quoted;
    for (c = TakeByte(s); c != '"'; c = TakeByte(s)) {
      if (c == '\\') c = TakeByte(s);  // the next byte as it stands: \" and \\ .
      if (c == EOF) Fail(*s.path, t.line, "a string opened with '\"' is not closed");
      if (c == 0) FailNul(s);
      if (c == '\n') ++s.line;
      AddTokenByte(s, t.line, t.text, c);
    }
    return t;
  }
  t.kind = TokenKind::Word;
  AddTokenByte(s, t.line, t.text, c);
  for (c = PeekByte(s); c != EOF && !IsBlank(c) && c != '<'; c = PeekByte(s)) {
    if (c == 0) FailNul(s);
    AddTokenByte(s, t.line, t.text, c);
    ++s.next;
  }
  return t;
}

const Token& PeekToken(Scanner& s) {
  if (!s.hasAhead) {
    s.ahead = ScanToken(s);
    s.hasAhead = true;
  }
  return s.ahead;
}

Token NextToken(Scanner& s) {
  PeekToken(s);
  s.hasAhead = false;
  return std::move(s.ahead);
}

std::string Describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::End: return "the end of the file";
    case TokenKind::Keyword: return "<" + t.text + ">";
    case TokenKind::Macro: return "~" + t.text;
    case TokenKind::Quoted: return Quoted(t.text);
    case TokenKind::Word: break;
  }
  return Quoted(t.text);
}

bool IsKeyword(const Token& t, const char* name) { return t.kind == TokenKind::Keyword && t.text == name; }
bool IsMacro(const Token& t, char type) { return t.kind == TokenKind::Macro && t.text[0] == type; }

// ---------------------------------------------------------------------------
// The model set as read: pools of the parts, macros naming pool entries, and
// references that are either a part written in place or a macro's name.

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
  float p[MAX_STATES][MAX_STATES] = {};
};

struct MixPdfPart {
  Ref mean, variance;
  bool hasGconst = false;
  float gconst = 0.0f;
};

struct MixtureEntry {
  int number = 0;  // 1-based, as in the file
  float weight = 1.0f;
  Ref pdf;
};

struct StatePart {
  Ref weights;  // the ~w reference, when there is one (index -1 and no name: none)
  std::vector<MixtureEntry> mixtures;  // in mixture-number order
};

struct HmmPart {
  std::string name;
  int numStates = 0;
  Ref state[MAX_STATES];  // slots 1 .. numStates - 2
  Ref transitions;
};

// The macro kinds that the diagonal, single-stream case uses; each has a pool.
enum MacroKind { HMM_MACRO, STATE_MACRO, MIXPDF_MACRO, MEAN_MACRO, VARIANCE_MACRO, TRANSP_MACRO, WEIGHTS_MACRO, KIND_COUNT };
const char MACRO_LETTER[KIND_COUNT] = {'h', 's', 'm', 'u', 'v', 't', 'w'};

struct Definition {
  int index;
  Where where;
};

struct ModelSet {
  std::vector<std::string> files;
  std::vector<HmmPart> hmms;
  std::vector<StatePart> states;
  std::vector<MixPdfPart> mixpdfs;
  std::vector<Vector> means;
  std::vector<Vector> variances;
  std::vector<TransitionPart> transitions;
  int weightParts = 0;  // stream weights are checked as they are read: only their existence is kept
  std::map<std::string, Definition> macros[KIND_COUNT];
  bool hasParameterKind = false;
  bool hasVectorSize = false;
};

struct Reader {
  ModelSet* set;
  Scanner scan;
  int file;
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
// when given, gets the number's line.
float ReadFloat(Reader& r, const std::string& what, int index = 0, int* line = nullptr) {
  const Token t = NextToken(r.scan);
  if (line != nullptr) *line = t.line;
  float value = 0.0f;
  const bool number = t.kind == TokenKind::Word && ParseFloat(t.text.c_str(), static_cast<int>(t.text.size()), &value);
  if (!number || !std::isfinite(value)) {
    const std::string name = index > 0 ? what + " value " + std::to_string(index) : what;
    if (!number) FailAt(r, t.line, name + " expects a real number, found " + Describe(t));
    FailAt(r, t.line, name + " is " + t.text + ", not a finite number");
  }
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
// order (<MFCC_D_A_0> and <MFCC_0_D_A> are the same kind).
void CheckParameterKind(const Reader& r, const Token& t) {
  bool ok = t.text.compare(0, 4, "MFCC") == 0;
  std::string seen;
  for (size_t at = 4; ok && at < t.text.size(); at += 2) {
    const char q = at + 1 < t.text.size() ? t.text[at + 1] : '\0';
    ok = t.text[at] == '_' && (q == '0' || q == 'D' || q == 'A') && seen.find(q) == std::string::npos &&
         (at + 2 == t.text.size() || t.text[at + 2] == '_');
    seen.push_back(q);
  }
  if (!ok || seen.size() != 3) FailAt(r, t.line, "parameter kind " + Describe(t) + ": " + HarnessFeatures());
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
// The parts.

std::string EmittingLimit(int numStates) {
  return std::to_string(numStates - 2) + " emitting states, more than the " + std::to_string(MAX_STATES - 2) +
         " a model of the harness holds";
}

void ReadVector(Reader& r, const char* keyword, bool variance, Vector* out) {
  const int line = PeekToken(r.scan).line;
  const std::string name = std::string("<") + keyword + ">";
  CheckVectorSize(r, line, name, ReadShort(r, name));
  for (int k = 0; k < VEC_SIZE; ++k) {
    int valueLine = 0;
    const float v = ReadFloat(r, name, k + 1, &valueLine);
    if (variance && !(v > 0.0f))
      FailAt(r, valueLine, name + " value " + std::to_string(k + 1) + " is " + ShortestFloatText(v) +
                               ": a variance must be above 0");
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
  if (n > MAX_STATES) FailAt(r, line, head + ": a matrix of " + std::to_string(n) + " states, " + EmittingLimit(n));
  if (n < 3) FailAt(r, line, head + ": a model has at least 3 states (one of them emitting)");
  if (modelStates > 0 && n != modelStates)
    FailAt(r, line, head + " in a model of " + std::to_string(modelStates) + " states");
  TransitionPart part;
  part.numStates = n;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      int valueLine = 0;
      const float p = ReadFloat(r, "<TRANSP>", i * n + j + 1, &valueLine);
      if (p < 0.0f) FailAt(r, valueLine, "<TRANSP> value " + std::to_string(i * n + j + 1) + " is " + ShortestFloatText(p) + ": a probability is not negative");
      part.p[i][j] = p;
    }
  }
  r.set->transitions.push_back(part);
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
  ++r.set->weightParts;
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
    NextToken(r.scan);
    part.gconst = ReadFloat(r, "<GCONST>");
    part.hasGconst = true;
  }
  r.set->mixpdfs.push_back(part);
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
  std::map<int, int> lineOf;  // mixture number -> line of its <MIXTURE>
  for (;;) {
    const Token& t = PeekToken(r.scan);
    MixtureEntry entry;
    if (IsKeyword(t, "MIXTURE")) {
      const int line = NextToken(r.scan).line;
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
    } else {
      break;
    }
    entry.pdf = ReadMixPdf(r);
    state->mixtures.push_back(entry);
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
    if (declared > MAX_MIXES)
      FailAt(r, line, "<NUMMIXES> " + counts + ": more than the " + std::to_string(MAX_MIXES) + " mixtures a state holds");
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
  r.set->states.push_back(std::move(state));
  return static_cast<int>(r.set->states.size()) - 1;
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
  if (hmm.numStates > MAX_STATES) FailAt(r, line, head + ": " + EmittingLimit(hmm.numStates));
  if (hmm.numStates < 3) FailAt(r, line, head + ": a model has at least 3 states (one of them emitting)");
  bool given[MAX_STATES] = {};
  while (IsKeyword(PeekToken(r.scan), "STATE")) {
    const int stateLine = NextToken(r.scan).line;
    const int s = ReadShort(r, "<STATE>");
    if (s < 2 || s > hmm.numStates - 1)
      FailAt(r, stateLine, "<STATE> " + std::to_string(s) + " is outside 2.." + std::to_string(hmm.numStates - 1) +
                               ", the emitting states of a model of " + std::to_string(hmm.numStates) + " states");
    if (given[s - 1]) FailAt(r, stateLine, "<STATE> " + std::to_string(s) + " is given again");
    given[s - 1] = true;
    const Token& t = PeekToken(r.scan);
    if (IsMacro(t, 's')) {
      hmm.state[s - 1] = ReadReference(r, 's');
    } else {
      const int partLine = t.line;
      hmm.state[s - 1] = InPlace(r, partLine, ReadStatePart(r));
    }
  }
  const Token& t = PeekToken(r.scan);
  for (int s = 2; s <= hmm.numStates - 1; ++s)
    if (!given[s - 1])
      FailAt(r, t.line, "model " + Quoted(name) + " of " + std::to_string(hmm.numStates) + " states has no <STATE> " +
                            std::to_string(s) + " before " + Describe(t));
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
  r.set->hmms.push_back(hmm);
  return static_cast<int>(r.set->hmms.size()) - 1;
}

void Define(Reader& r, MacroKind kind, const std::string& name, int line, int index) {
  auto [at, added] = r.set->macros[kind].emplace(name, Definition{index, r.At(line)});
  if (!added) {
    const Where& first = at->second.where;
    FailAt(r, line, std::string("~") + MACRO_LETTER[kind] + " " + Quoted(name) + " is defined again; its first " +
                        "definition is at " + r.set->files[static_cast<size_t>(first.file)] + " line " +
                        std::to_string(first.line));
  }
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

void ReadDefinitionFile(Reader& r) {
  for (;;) {
    const Token t = NextToken(r.scan);
    if (t.kind == TokenKind::End) return;
    if (IsKeyword(t, "BEGINHMM")) {
      // A model without ~h: the only one of its file, named after the file.
      Define(r, HMM_MACRO, FileBaseName(r.Path()), t.line, ReadHmmPart(r, FileBaseName(r.Path()), true));
      continue;
    }
    if (t.kind != TokenKind::Macro)
      FailAt(r, t.line, "expected a macro (~o, ~h, ~s, ~m, ~u, ~v, ~t, ~w) or <BEGINHMM>, found " + Describe(t));
    const char type = t.text[0];
    if (type == 'o') {
      ReadOptions(r);
      continue;
    }
    const MacroKind* kind = nullptr;
    static const MacroKind kinds[KIND_COUNT] = {HMM_MACRO,      STATE_MACRO,  MIXPDF_MACRO, MEAN_MACRO,
                                                VARIANCE_MACRO, TRANSP_MACRO, WEIGHTS_MACRO};
    for (const MacroKind& k : kinds)
      if (MACRO_LETTER[k] == type) kind = &k;
    if (kind == nullptr) FailAt(r, t.line, "~" + t.text + " macro: " + OtherMacro(type));
    const std::string name = ReadMacroName(r, type);
    int index = 0;
    switch (*kind) {
      case HMM_MACRO: index = ReadHmmPart(r, name, false); break;
      case STATE_MACRO: index = ReadStatePart(r); break;
      case MIXPDF_MACRO: index = ReadMixPdfPart(r); break;
      case MEAN_MACRO:
        Expect(r, "MEAN", " after ~u " + Quoted(name));
        index = ReadMeanPart(r);
        break;
      case VARIANCE_MACRO: {
        const Token& v = PeekToken(r.scan);
        if (IsFullCovariance(v)) FailFullCovariance(r, v);
        Expect(r, "VARIANCE", " after ~v " + Quoted(name));
        index = ReadVariancePart(r);
        break;
      }
      case TRANSP_MACRO: {
        const int line = PeekToken(r.scan).line;
        Expect(r, "TRANSP", " after ~t " + Quoted(name));
        index = ReadTransitionPart(r, line, 0);
        break;
      }
      case WEIGHTS_MACRO: {
        const int line = PeekToken(r.scan).line;
        Expect(r, "SWEIGHTS", " after ~w " + Quoted(name));
        ReadStreamWeights(r, line);
        index = r.set->weightParts - 1;
        break;
      }
      case KIND_COUNT: break;
    }
    Define(r, *kind, name, t.line, index);
  }
}

// ---------------------------------------------------------------------------
// Resolution.

int Resolve(const ModelSet& set, MacroKind kind, const Ref& ref) {
  if (ref.index >= 0) return ref.index;
  const auto at = set.macros[kind].find(ref.macro);
  if (at == set.macros[kind].end())
    Fail(set.files[static_cast<size_t>(ref.where.file)], ref.where.line,
         std::string("~") + MACRO_LETTER[kind] + " " + Quoted(ref.macro) + " is not defined in any -H file");
  return at->second.index;
}

// Every reference anywhere in the set, used or not, must name a macro of its kind.
void ResolveEverything(const ModelSet& set) {
  for (const MixPdfPart& pdf : set.mixpdfs) {
    Resolve(set, MEAN_MACRO, pdf.mean);
    Resolve(set, VARIANCE_MACRO, pdf.variance);
  }
  for (const StatePart& state : set.states) {
    if (!state.weights.macro.empty()) Resolve(set, WEIGHTS_MACRO, state.weights);
    for (const MixtureEntry& m : state.mixtures) Resolve(set, MIXPDF_MACRO, m.pdf);
  }
  for (const HmmPart& hmm : set.hmms) {
    for (int q = 1; q <= hmm.numStates - 2; ++q) Resolve(set, STATE_MACRO, hmm.state[q]);
    const TransitionPart& t = set.transitions[static_cast<size_t>(Resolve(set, TRANSP_MACRO, hmm.transitions))];
    if (t.numStates != hmm.numStates)
      Fail(set.files[static_cast<size_t>(hmm.transitions.where.file)], hmm.transitions.where.line,
           "~t " + Quoted(hmm.transitions.macro) + " is a matrix of " + std::to_string(t.numStates) +
               " states, model " + Quoted(hmm.name) + " has " + std::to_string(hmm.numStates));
  }
}

void TakeModel(const ModelSet& set, const HmmPart& hmm, HmmDefinition* out, ImportCounts* counts) {
  *out = EmptyDefinition(hmm.name, hmm.numStates);
  for (int q = 1; q <= hmm.numStates - 2; ++q) {
    const StatePart& state = set.states[static_cast<size_t>(Resolve(set, STATE_MACRO, hmm.state[q]))];
    StateDefinition& s = out->state[q];
    s.numMixes = static_cast<int>(state.mixtures.size());
    if (s.numMixes > 0) ReserveMixture(&s, s.numMixes - 1);
    for (int i = 0; i < s.numMixes; ++i) {
      const MixtureEntry& m = state.mixtures[static_cast<size_t>(i)];
      const MixPdfPart& pdf = set.mixpdfs[static_cast<size_t>(Resolve(set, MIXPDF_MACRO, m.pdf))];
      const Vector& mean = set.means[static_cast<size_t>(Resolve(set, MEAN_MACRO, pdf.mean))];
      const Vector& var = set.variances[static_cast<size_t>(Resolve(set, VARIANCE_MACRO, pdf.variance))];
      s.weight[i] = m.weight;
      std::copy(mean.begin(), mean.end(), s.mix[i].mean);
      std::copy(var.begin(), var.end(), s.mix[i].var);
      // The constant as the grammar defines it: D ln 2 pi plus the sum of the
      // logarithms of the variances, in double, rounded once to float.
      s.mix[i].gconst = pdf.hasGconst ? pdf.gconst : ComputeGconst(s.mix[i].var);
      counts->computedGconsts += pdf.hasGconst ? 0 : 1;
      ++counts->mixtures;
    }
  }
  const TransitionPart& t = set.transitions[static_cast<size_t>(Resolve(set, TRANSP_MACRO, hmm.transitions))];
  for (int i = 0; i < t.numStates; ++i)
    for (int j = 0; j < t.numStates; ++j) out->trans[i][j] = t.p[i][j];
}

// ---------------------------------------------------------------------------
// Line-oriented inputs: the model list and the dictionary.

constexpr size_t LINE_LIMIT = 4096;  // bytes of a line of the model list or the dictionary

// Opens an input named on the command line: a regular file only, since a
// pipe or a device could block or never end.
FILE* OpenInput(const std::string& path, const std::string& role) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) FailFile(path, "the " + role + " does not exist");
  if (!fs::is_regular_file(status)) FailFile(path, "the " + role + " is no regular file (a folder, a pipe or a device)");
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) FailFile(path, "the " + role + " cannot be opened");
  return f;
}

struct CloseFile {
  void operator()(FILE* f) const { std::fclose(f); }
};
using OpenFile = std::unique_ptr<FILE, CloseFile>;

// The white-space-separated words of the next line; false at the end of the file.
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

std::string NameLimit(const std::string& what, const std::string& name) {
  return what + " " + Quoted(name) + " has " + std::to_string(name.size()) + " bytes, more than the " +
         std::to_string(WORD_NAME_SIZE - 1) + " a name holds";
}

// A model name becomes a token of the model list and the lexicon and the name
// of its definition file, on Windows too.
std::string ModelNameProblem(const std::string& name) {
  if (name.size() >= static_cast<size_t>(WORD_NAME_SIZE)) return NameLimit("model name", name);
  if (name == "." || name == "..") return "model name " + Quoted(name) + " names a folder, not a file";
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr)
      return "model name " + Quoted(name) + " holds '" + std::string(1, c) + "', which a file name cannot hold";
  }
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------

bool ReadImportModelList(const std::string& path, std::vector<std::string>* names, std::vector<int>* lines,
                         std::string* problem) {
  names->clear();
  lines->clear();
  try {
    const OpenFile f(OpenInput(path, "model list"));
    std::map<std::string, int> lineOf;
    std::map<std::string, std::pair<std::string, int>> foldedLineOf;  // lower-cased name -> name, line
    std::vector<std::string> words;
    for (int line = 1; ReadLineWords(f.get(), path, line, &words); ++line) {
      if (words.empty()) continue;
      if (words.size() > 1)
        Fail(path, line, "holds " + Quoted(words[0] + " " + words[1]) + ": a model list names one model a line");
      const std::string& name = words[0];
      const std::string why = ModelNameProblem(name);
      if (!why.empty()) Fail(path, line, why);
      auto [at, added] = lineOf.emplace(name, line);
      if (!added) Fail(path, line, "model " + Quoted(name) + " is listed again (first on line " + std::to_string(at->second) + ")");
      // Definition files of names that differ only in letter case would be
      // one file where file names ignore case, as on Windows.
      std::string folded = name;
      for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto [same, fresh] = foldedLineOf.emplace(folded, std::make_pair(name, line));
      if (!fresh)
        Fail(path, line, "model " + Quoted(name) + " differs from model " + Quoted(same->second.first) + " (line " +
                             std::to_string(same->second.second) +
                             ") only in letter case: their definition files would be one file on Windows");
      if (names->size() == static_cast<size_t>(MODEL_CAPACITY))
        Fail(path, line, std::to_string(MODEL_CAPACITY + 1) + " models, more than the " +
                             std::to_string(MODEL_CAPACITY) + " the model store holds");
      names->push_back(name);
      lines->push_back(line);
    }
    if (names->empty()) FailFile(path, "the model list names no model");
  } catch (const ImportFault& fault) {
    *problem = fault.message;
    return false;
  }
  return true;
}

bool ReadDefinitionFiles(const std::vector<std::string>& paths, const std::string& listPath,
                         const std::vector<std::string>& names, const std::vector<int>& nameLines,
                         std::vector<HmmDefinition>* models, ImportCounts* counts, std::string* problem) {
  models->clear();
  *counts = ImportCounts();
  try {
    ModelSet set;
    set.files = paths;
    for (size_t i = 0; i < paths.size(); ++i) {
      Reader r{&set, Scanner(), static_cast<int>(i)};
      const OpenFile f(OpenInput(paths[i], "-H file"));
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
    models->resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const auto at = set.macros[HMM_MACRO].find(names[i]);
      if (at == set.macros[HMM_MACRO].end())
        Fail(listPath, nameLines[i], "model " + Quoted(names[i]) + " is not defined in any -H file");
      TakeModel(set, set.hmms[static_cast<size_t>(at->second.index)], &(*models)[i], counts);
    }
    for (const auto& [name, definition] : set.macros[VARIANCE_MACRO])
      if (name.compare(0, 8, "varFloor") == 0) counts->varianceFloors.push_back(name);
  } catch (const ImportFault& fault) {
    models->clear();
    *problem = fault.message;
    return false;
  }
  return true;
}

bool ReadDictionary(const std::string& path, const std::vector<std::string>& models, std::vector<LexiconWord>* words,
                    std::string* problem) {
  words->clear();
  try {
    std::map<std::string, int> indexOf;
    for (size_t i = 0; i < models.size(); ++i) indexOf.emplace(models[i], static_cast<int>(i));
    const OpenFile f(OpenInput(path, "dictionary"));
    std::map<std::string, int> lineOf;
    std::vector<std::string> fields;
    for (int line = 1; ReadLineWords(f.get(), path, line, &fields); ++line) {
      if (fields.empty()) continue;
      LexiconWord word;
      word.name = fields[0];
      if (word.name.size() >= static_cast<size_t>(WORD_NAME_SIZE)) Fail(path, line, NameLimit("word", word.name));
      auto [at, added] = lineOf.emplace(word.name, line);
      if (!added)
        Fail(path, line, "word " + Quoted(word.name) + " has a second pronunciation (its first is on line " +
                             std::to_string(at->second) + "): the lexicon spells a word once");
      if (words->size() == static_cast<size_t>(MAX_WORDS))
        Fail(path, line, std::to_string(MAX_WORDS + 1) + " words, more than the " + std::to_string(MAX_WORDS) +
                             " the lexicon holds");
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
      for (; next < fields.size(); ++next) {
        const auto model = indexOf.find(fields[next]);
        if (model == indexOf.end())
          Fail(path, line, "model " + Quoted(fields[next]) + " of word " + Quoted(word.name) + " is not in the model list");
        word.models.push_back(model->second);
      }
      if (word.models.empty()) Fail(path, line, "word " + Quoted(word.name) + " has no models");
      if (word.models.size() > static_cast<size_t>(MAX_WORD_MODELS))
        Fail(path, line, "word " + Quoted(word.name) + " has " + std::to_string(word.models.size()) +
                             " models, more than the " + std::to_string(MAX_WORD_MODELS) + " a lexicon entry holds");
      words->push_back(word);
    }
  } catch (const ImportFault& fault) {
    words->clear();
    *problem = fault.message;
    return false;
  }
  return true;
}

int ImportWorkingDirectory(const ImportRequest& request, std::string* summary, std::string* problem) {
  summary->clear();
  std::vector<std::string> names;
  std::vector<int> nameLines;
  if (!ReadImportModelList(request.modelList, &names, &nameLines, problem)) return 1;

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
    AddRunOutput(&files, wd + "/" + relative + " (" + what + " written)", wd + "/" + relative);
  };
  output(MODEL_LIST_FILE, "the model list");
  for (const std::string& name : names) output(std::string(MODEL_DIR) + "/" + name, "the definition of model " + name);
  output(LEXICON_FILE, "the lexicon");
  output(TEST_LIST_FILE, "the test list");
  const std::string clash = FindFileClash(files);
  if (!clash.empty()) {
    *problem = clash + "; nothing is written";
    return 1;
  }

  std::vector<HmmDefinition> models;
  ImportCounts counts;
  if (!ReadDefinitionFiles(request.definitionFiles, request.modelList, names, nameLines, &models, &counts, problem))
    return 1;
  std::vector<LexiconWord> words;
  if (!request.dictionary.empty() && !ReadDictionary(request.dictionary, names, &words, problem)) return 1;
  for (const std::string& file : recordings) {
    const std::string why = TestEntryProblem(file);
    if (!why.empty()) {
      *problem = wd + "/wav/" + file + ": a recording whose name " + why;
      return 1;
    }
  }

  // Every file started, then all put in place together: a failed import
  // leaves the working directory of the one before as it was, and no folder
  // of its own.
  RunOutputs outputs;
  std::error_code error;
  if (!MakeRunFolder(&outputs, wd) || !fs::is_directory(wd, error)) {
    *problem = wd + ": the working directory cannot be created";
    return 1;
  }
  for (const HmmDefinition& hmm : models)
    if (StartTextBelow(&outputs, wd, std::string(MODEL_DIR) + "/" + hmm.name,
                       FormatHmmDefinition(hmm, ValueText::Shortest)) == nullptr)
      return 1;
  std::string lexicon;
  for (const LexiconWord& w : words) lexicon += FormatLexiconEntry(w.name, w.models);
  const std::pair<const char*, std::string> lists[] = {
      {MODEL_LIST_FILE, FormatModelList(names)}, {LEXICON_FILE, lexicon}, {TEST_LIST_FILE, FormatTestList(recordings)}};
  for (const auto& [file, text] : lists)
    if (StartTextBelow(&outputs, wd, file, text) == nullptr) return 1;
  if (!FinishRunOutputs(&outputs)) return 1;
  *summary = std::to_string(models.size()) + " models (" + std::to_string(counts.mixtures) + " mixtures, " +
             std::to_string(counts.computedGconsts) + " <GCONST> computed), " + std::to_string(words.size()) +
             " words, " + std::to_string(recordings.size()) + " recordings written to " + wd + "\n";
  if (request.dictionary.empty()) *summary += "no dictionary given: the lexicon has no words\n";
  for (const std::string& name : counts.varianceFloors)
    *summary += "~v " + Quoted(name) + ": a variance floor, not applied (the trainer applied it in training)\n";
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
