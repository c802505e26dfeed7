// Fuzz target: the recogniser's reference file (reference lines or a word
// label file, its blocks matched against a few entries), and the word decision on
// arbitrary score tables.
//
// The input is two pieces split at PIECE_SEPARATOR: a reference file, read
// from memory, and a table description: a few models (state counts,
// transitions), a lexicon spelling words from them (counts and indices as
// they come, loaded or not), a frame count and the cells. Values are drawn from the awkward ones (0, the
// transition floor, LOG_ZERO, -inf, +inf, NaN, the largest float) or taken as
// raw float bits. The decision must hold for every table:
//   - every word's score is finite or -inf, never NaN or +inf;
//   - the words that finish are ranked best first, ties by the lower index,
//     and they are exactly the words with a finite score;
//   - the best path of the winner has a frame for every frame, in spelling
//     order, each in an emitting slot of a loaded model, and its score is the
//     winner's.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "decoder/search.h"
#include "drivers/recognise.h"
#include "fuzz_support.h"

namespace {

constexpr int FUZZ_MODELS = 6;
constexpr int FUZZ_FRAMES = 48;

// Reads the description's bytes in order; 0 once they run out.
struct ByteReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
  float Value() {
    static const float awkward[] = {0.0f, -1.0f, -69.07755f, LOG_ZERO, -INFINITY, INFINITY, NAN, 3.4028235e38f,
                                    -3.4028235e38f, 1.0e-30f, -0.5f, -2.0f};
    uint8_t pick = Next();
    if (pick < 200) return awkward[pick % (sizeof awkward / sizeof awkward[0])];
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | Next();
    return std::bit_cast<float>(bits);
  }
};

// A set of fuzzed models and words, as the search takes them: model m of
// `states` states with its transitions, its emitting slot q reading column
// m * MAX_STATES + q of a cell row.
struct FuzzedSet {
  int models = 0;
  int states[FUZZ_MODELS] = {};
  float logTrans[FUZZ_MODELS][MAX_STATES * MAX_STATES] = {};
  int columns[FUZZ_MODELS][MAX_STATES] = {};
  std::vector<int> first = {0}, spelling, nameOf;
  int frames = 0;
  std::vector<float> cells;  // frames x FUZZ_MODELS * MAX_STATES
};

void CheckDecision(const FuzzedSet& f) {
  std::vector<SearchModel> models;
  for (int m = 0; m < f.models; ++m) models.push_back(SearchModel{f.states[m], f.logTrans[m], f.columns[m]});
  const SearchWords words{f.first, f.spelling, f.nameOf};
  const size_t stride = static_cast<size_t>(FUZZ_MODELS) * MAX_STATES;
  static WordSearch search;
  StartSearch(models, words, SearchOptions{}, &search);
  AdvanceSearch(f.cells.data(), stride, f.frames, &search);
  Decision d;
  FinishSearch(&search, &d);
  const int count = static_cast<int>(f.nameOf.size());
  int finishing = 0;
  for (int w = 0; w < count; ++w) {
    Require(!std::isnan(d.logScore[w]) && d.logScore[w] != INFINITY);
    if (std::isfinite(d.logScore[w])) ++finishing;
  }
  Require(static_cast<int>(d.ranked.size()) == finishing);
  for (size_t r = 1; r < d.ranked.size(); ++r) {
    double before = d.logScore[d.ranked[r - 1]], after = d.logScore[d.ranked[r]];
    Require(before > after || (before == after && d.ranked[r - 1] < d.ranked[r]));
  }
  Require(d.distinct.size() <= d.ranked.size());
  if (d.ranked.empty()) {
    Require(d.word == -1);
    return;
  }
  const int w = d.ranked[0];
  Require(d.word == w);
  const std::span<const int> spelling(f.spelling.data() + f.first[w], static_cast<size_t>(f.first[w + 1] - f.first[w]));
  static AlignmentScratch scratch;
  const double score = AlignSpelling(models, spelling, f.cells.data(), stride, f.frames, {}, &scratch, &d.path);
  Require(std::bit_cast<uint64_t>(score) == std::bit_cast<uint64_t>(d.logScore[w]));
  Require(static_cast<int>(d.path.position.size()) == f.frames);
  for (int t = 0; t < f.frames; ++t) {
    const int p = d.path.position[t];
    Require(p >= 0 && p < static_cast<int>(spelling.size()) && (t == 0 || p >= d.path.position[t - 1]));
    const int m = spelling[p];
    Require(m >= 0 && m < f.models && d.path.slot[t] >= 1 && d.path.slot[t] <= f.states[m] - 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpFuzzing();
  std::vector<std::string_view> pieces = SplitPieces(data, size);

  std::istringstream references{std::string(pieces[0])};
  ReferenceFile file;
  std::string problem;
  if (ReadReferencesFrom(references, "references", &file, &problem)) {
    // Every block matches or not, and no match names an entry not listed.
    static const std::vector<std::string> entries = {"\\wav\\alice_1.raw", "wav/bob_2.wav", "x", "\\a\\b\\c.d.e"};
    ReferenceTable table;
    std::vector<const ReferenceLine*> unmatched;
    MatchReferences(file, entries, "/wd", &table, &unmatched);
    Require(unmatched.size() <= (file.labelFile ? file.patterns.size() : file.lines.size()));
  }

  if (pieces.size() < 2) return 0;
  ByteReader in{reinterpret_cast<const uint8_t*>(pieces[1].data()), pieces[1].size()};
  static FuzzedSet f;
  f = FuzzedSet{};
  f.models = 1 + in.Next() % FUZZ_MODELS;
  for (int m = 0; m < f.models; ++m) {
    // The reader keeps state counts in 0..MAX_STATES.
    f.states[m] = in.Next() % (MAX_STATES + 1);
    for (int i = 0; i < MAX_STATES * MAX_STATES; ++i) f.logTrans[m][i] = in.Value();
    for (int q = 1; q < MAX_STATES; ++q) f.columns[m][q - 1] = m * MAX_STATES + q;
  }
  // Words of 0..8 models (the indices as they come, loaded or not), their
  // names repeated: variants of one word.
  const int words = in.Next() % 41;
  for (int w = 0; w < words; ++w) {
    f.nameOf.push_back(in.Next() % 4);
    const int count = in.Next() % 9;
    for (int p = 0; p < count; ++p) f.spelling.push_back(static_cast<int8_t>(in.Next()) % 8);
    f.first.push_back(static_cast<int>(f.spelling.size()));
  }
  f.frames = in.Next() % (FUZZ_FRAMES + 1);
  f.cells.assign(static_cast<size_t>(f.frames) * FUZZ_MODELS * MAX_STATES, 0.0f);
  for (int t = 0; t < f.frames; ++t)
    for (int m = 0; m < f.models; ++m)
      for (int s = 0; s < MAX_STATES; ++s) f.cells[(static_cast<size_t>(t) * FUZZ_MODELS + m) * MAX_STATES + s] = in.Value();
  CheckDecision(f);
  return 0;
}
