// The system's routines as the Python module calls them: each function runs
// one step of the programs over the global buffers (SampleBuffer,
// FeatureMatrix, ModelStore, StateObservationTable) and copies the result out,
// so that nothing the caller keeps points into a global.
//
// Not re-entrant: the caller runs one of these at a time. A failure ends the
// way the programs end, through EndProcess; the caller sets the handler that
// turns that end into an exception, and captures the console.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/common.h"
#include "models/models.h"

// The records of one model list, copied out of the store after loading.
struct ModelSet {
  std::string workingDir;        // as WorkingDir held it while loading
  std::vector<HmmModel> records; // record i is model index i
  uint64_t serial = 0;           // names this load; see StoreHolds
};

// The words of one lexicon file, copied out of the lexicon tables after
// loading: word w is names[w], spelled by models[w][0 .. modelCount[w] - 1]
// (model indices, positions in a model list).
struct LexiconSet {
  std::string workingDir;  // as WorkingDir held it while loading
  int numWords = 0;
  char names[MAX_WORDS][WORD_NAME_SIZE] = {};
  int modelCount[MAX_WORDS] = {};
  int models[MAX_WORDS][MAX_WORD_MODELS] = {};
};

// The word decision of one utterance, as hmm_recognise makes it.
struct WordDecision {
  int frames = 0;
  int word = -1;            // lexicon index of the recognised word; -1: no word can finish
  double score = 0.0;       // its log score per frame
  int runnerUp = -1;        // the best word of another name; -1: none finishes
  double margin = 0.0;      // score less the runner-up's score per frame
  std::vector<int> ranked;  // every word that finishes, one per name, best first
  std::vector<double> perFrame;   // ranked[i]'s log score per frame
  std::vector<double> logScore;   // final log score of every lexicon word, -inf: no path
  std::vector<int32_t> path;      // frames x 3: position in the spelling, model index, state slot
};

// The part of the programs' start-up that every call relies on, once per
// process: the front-end tables and an empty model store.
void StartUpHarness();

// Start-up of the programs for the models alone: a fresh (cleared) store,
// WorkingDir = workingDir, then the model list and every definition under
// workingDir\HMM_model. workingDir must have fewer than WORKING_DIR_LIMIT
// bytes (the programs' own limit). The store is left holding the new set.
void LoadModelSet(const std::string& workingDir, ModelSet* set);

// The frame count and 39-value rows (frames x VEC_SIZE floats, row-major) of
// count samples (at most MAX_SAMPLES) through ExtractFeatures, exactly as the
// drivers analyse a recording. Fewer than 2 x FRAME_SHIFT samples give no
// rows and a count of 0 or -1, as ExtractFeatures returns it.
int ExtractSampleFeatures(const int16_t* samples, int count, std::vector<float>* rows);

// State log-likelihoods of frames feature rows (at most MAX_FRAMES) under
// every model of set: cells of frames x models x MAX_STATES floats, row-major,
// as the drivers compute them (ScoreUtterance), NaN in every slot that is not
// computed (slot 0, and slots from numStates - 1 on) and for every cell when
// there are no frames. The set's records are put into the store first unless
// it holds them already.
void ScoreFeatureRows(const ModelSet& set, const float* rows, int frames, std::vector<float>* cells);

// The lexicon of a working directory as the programs' start-up reads it:
// WorkingDir = workingDir (fewer than WORKING_DIR_LIMIT bytes), then
// workingDir\name_num40-200408-sil.txt, echoing every entry as it does.
void LoadLexiconSet(const std::string& workingDir, LexiconSet* set);

// The decision of hmm_recognise for frames feature rows (at most MAX_FRAMES)
// over the words of lexicon spelled by the models of set: the state
// likelihoods as ScoreFeatureRows computes them, the lexicon's indices checked
// against the set (CheckLexiconModels prints one line per index that names no
// model of it; such words are never chosen), every word decided, the winner's
// best state path traced. No frames give no word.
void RecogniseFeatureRows(const ModelSet& set, const LexiconSet& lexicon, const float* rows, int frames,
                          WordDecision* decision);

// Feature rows of a parameter file as WriteParameterFile writes it (12-byte
// big-endian header, big-endian float32 rows). Returns an empty string, or a
// message naming the file and what is wrong; errnoValue is the error of a
// file that could not be read (0 otherwise). Touches no global.
std::string ReadParameterRows(const std::string& path, std::vector<float>* rows, int* frames, int* errnoValue);
