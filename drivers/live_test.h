// Inside the live test: the layout of WordScoreTable from the lexicon.
#pragma once

// Reports, once per offending lexicon position, what InitWordScoreTable
// leaves out: a model index that names no loaded model, a state count above
// MAX_STATES, a model count outside 0..MAX_WORD_MODELS. Returns their number.
int CheckLexiconModels();

// Sets, for every word and every model of its spelling, the model's state
// slots to LOG_ZERO, then slot 0 of the word's first model to 0.0. Positions
// naming no loaded model are left out; state counts are cut at MAX_STATES.
// Does nothing when the lexicon is empty.
void InitWordScoreTable();
