// The programs' lexicon tables as the live routine's word score table reads them.
#include <span>

#include "drivers/drivers.h"
#include "models/models.h"

WordSpellings ProgramLexicon() {
  const size_t words = NumWords > 0 ? static_cast<size_t>(NumWords) : 0;
  return {std::span<const char[WORD_NAME_SIZE]>(WordName, words), std::span<const int>(WordModelCount, words),
          std::span<const int[MAX_WORD_MODELS]>(WordModelIndex, words)};
}
