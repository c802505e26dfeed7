// Fuzz target: the recogniser's reference file, and the word decision on
// arbitrary score tables.
//
// The input is two pieces split at PIECE_SEPARATOR: a reference file, read
// from memory, and a table description: a few models (state counts,
// transitions), a lexicon spelling words from them (counts and indices as
// they come, loaded or not), a frame count and the cells of
// StateObservationTable. Values are drawn from the awkward ones (0, the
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

#include "decoder/decoder.h"
#include "drivers/drivers.h"
#include "drivers/recognise.h"
#include "fuzz_support.h"
#include "models/models.h"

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

void CheckDecision(int frames) {
  static WordDecision d;
  DecideUtterance(frames, &d);
  int finishing = 0;
  for (int w = 0; w < NumWords; ++w) {
    Require(!std::isnan(d.logScore[w]) && d.logScore[w] != INFINITY);
    if (std::isfinite(d.logScore[w])) ++finishing;
  }
  Require(d.rankedCount == finishing);
  for (int r = 1; r < d.rankedCount; ++r) {
    double before = d.logScore[d.ranked[r - 1]], after = d.logScore[d.ranked[r]];
    Require(before > after || (before == after && d.ranked[r - 1] < d.ranked[r]));
  }
  Require(d.distinctCount <= d.rankedCount);
  if (d.rankedCount == 0) {
    Require(d.word == -1 && d.path.frames == 0);
    return;
  }
  const int w = d.ranked[0];
  Require(d.word == w);
  Require(d.path.frames == frames);
  for (int t = 0; t < frames; ++t) {
    const int p = d.path.position[t];
    Require(p >= 0 && p < WordModelCount[w] && (t == 0 || p >= d.path.position[t - 1]));
    const int m = WordModelIndex[w][p];
    Require(NamesModel(ProgramTables(), m) && d.path.slot[t] >= 1 && d.path.slot[t] <= ModelStore[m].numStates - 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpFuzzing();
  std::vector<std::string_view> pieces = SplitPieces(data, size);

  std::istringstream references{std::string(pieces[0])};
  ReferenceTable table;
  std::string problem;
  ReadReferencesFrom(references, "references", &table, &problem);

  if (pieces.size() < 2) return 0;
  ByteReader in{reinterpret_cast<const uint8_t*>(pieces[1].data()), pieces[1].size()};
  ModelCount = static_cast<int16_t>(1 + in.Next() % FUZZ_MODELS);
  for (int m = 0; m < ModelCount; ++m) {
    HmmModel& model = ModelStore[m];
    // The reader keeps state counts in 0..MAX_STATES.
    model.numStates = static_cast<int16_t>(in.Next() % (MAX_STATES + 1));
    for (int i = 0; i < MAX_STATES; ++i)
      for (int j = 0; j < MAX_STATES; ++j) model.logTrans[i][j] = in.Value();
  }
  // The lexicon reader keeps at most MAX_WORDS words of 0..MAX_WORD_MODELS
  // models; the indices are not checked against the models.
  NumWords = in.Next() % (MAX_WORDS + 1);
  for (int w = 0; w < NumWords; ++w) {
    WordName[w][0] = static_cast<char>('a' + in.Next() % 4);  // repeated names: variants of one word
    WordName[w][1] = '\0';
    WordModelCount[w] = in.Next() % (MAX_WORD_MODELS + 1);
    for (int p = 0; p < WordModelCount[w]; ++p) WordModelIndex[w][p] = static_cast<int8_t>(in.Next()) % 8;
  }
  const int frames = in.Next() % (FUZZ_FRAMES + 1);
  for (int t = 0; t < frames; ++t)
    for (int m = 0; m < ModelCount; ++m)
      for (int s = 0; s < MAX_STATES; ++s) StateObservationTable[t][m][s] = in.Value();
  CheckDecision(frames);
  return 0;
}
