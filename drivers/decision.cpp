// The programs' word decision: the decoder over the lexicon tables, the model
// store and StateObservationTable.
#include <span>

#include "drivers/drivers.h"
#include "models/models.h"

WordSpellings ProgramLexicon() {
  const size_t words = NumWords > 0 ? static_cast<size_t>(NumWords) : 0;
  return {std::span<const char[WORD_NAME_SIZE]>(WordName, words), std::span<const int>(WordModelCount, words),
          std::span<const int[MAX_WORD_MODELS]>(WordModelIndex, words)};
}

DecoderTables ProgramTables() { return {ModelStore, ModelCount, StateObservationTable}; }

void DecideUtterance(int frames, WordDecision* decision) {
  // The programs decide one utterance at a time: one scratch serves them.
  static DecoderScratch scratch;
  InitWordScoreTable();
  const size_t words = NumWords > 0 ? static_cast<size_t>(NumWords) : 0;
  DecideWords(ProgramTables(), ProgramLexicon(), std::span<const WordStartScores>(WordScoreTable, words), frames, 0, &scratch,
              decision);
}
