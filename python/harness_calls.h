// The system's routines as the Python module calls them. Loading models and
// lexicons and computing features run the programs' own code over their
// global buffers (the model store, the lexicon tables, the front end's
// buffers): the caller runs those one at a time. Scoring and deciding work in
// contexts of their own (scoring buffers, start scores, decoder scratch) over
// the caller's copies, so calls on any sets may run at once. Every result is
// copied out: nothing the caller keeps points into a global.
//
// A failure ends the way the programs end, through EndProcess; the caller sets
// the handler that turns that end into an exception, and captures the console.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/common.h"
#include "decoder/decoder.h"
#include "models/models.h"

// The records of one model list, copied out of the store after loading.
struct ModelSet {
  std::string workingDir;                // as WorkingDir held it while loading
  std::vector<HmmModel> records;         // record i is model index i
  std::vector<DefinitionFacts> facts;    // what record i's definition told beyond it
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

// The part of the programs' start-up that every call relies on, once per
// process: the front-end tables and an empty model store. The task threads
// (one per processor the process may use) start with the first call that
// shares its work among them.
void StartUpHarness();

// Around a fork, whose child has only the forking thread. Before it: waits
// until no other thread is inside the calls' own short sections (the spare
// scoring buffers, the start of the task threads) and holds them, so that the
// child gets them whole. After it, the parent lets them go; the child forgets
// the parent's task threads and locks and starts its own on its first call.
// Whoever calls these also holds whatever serialises the global calls.
void HoldHarnessForFork();
void ReleaseHarnessInParent();
void RenewHarnessInChild();

// Start-up of the programs for the models alone (global: one at a time): a
// fresh (cleared) store, WorkingDir = workingDir, then the model list and every
// definition under workingDir\HMM_model. workingDir must have fewer than
// WORKING_DIR_LIMIT bytes (the programs' own limit).
void LoadModelSet(const std::string& workingDir, ModelSet* set);

// The frame count and 39-value rows (frames x VEC_SIZE floats, row-major) of
// count samples (at most MAX_SAMPLES) through ExtractFeatures, exactly as the
// drivers analyse a recording (global: one at a time). Fewer than 2 x
// FRAME_SHIFT samples give no rows and a count of 0 or -1.
int ExtractSampleFeatures(const int16_t* samples, int count, std::vector<float>* rows);

// State log-likelihoods of frames feature rows (at most MAX_FRAMES) under
// every model of set, as the drivers compute them, on at most threads task
// threads (0: all): cells of frames x models x MAX_STATES floats, row-major,
// NaN in every slot that is not computed. Any number at once.
void ScoreFeatureRows(const ModelSet& set, const float* rows, int frames, int threads, std::vector<float>* cells);

// The lexicon of a working directory as the programs' start-up reads it
// (global: one at a time): WorkingDir = workingDir (fewer than
// WORKING_DIR_LIMIT bytes), then workingDir\name_num40-200408-sil.txt, echoing
// every entry as it does.
void LoadLexiconSet(const std::string& workingDir, LexiconSet* set);

// The decision of hmm_recognise for frames feature rows (at most MAX_FRAMES)
// over the words of lexicon spelled by the models of set, on at most threads
// task threads: the state likelihoods as ScoreFeatureRows computes them, every
// word decided, the winner's path traced. problems gets the line
// CheckLexiconModels prints for every index that names no model of the set
// (such words are never chosen). Any number at once.
// Returns an empty string, or (nothing decided) the message for a model a
// word is spelled with whose definition gave no transitions.
std::string RecogniseFeatureRows(const ModelSet& set, const LexiconSet& lexicon, const float* rows, int frames, int threads,
                                 WordDecision* decision, std::vector<std::string>* problems);

// Feature rows of a parameter file, read by the one reader
// (ReadParameterFile: its kinds, width, period and size checked, only the
// declared rows read). Returns an empty string, or a message naming the file
// and what is wrong; errnoValue is the error of a file that could not be
// opened (0 otherwise), notRegular whether it is a pipe, device or socket.
// Touches no global.
std::string ReadParameterRows(const std::string& path, std::vector<float>* rows, int* frames, int* errnoValue,
                              bool* notRegular);

// The samples of a recording read as hmm_recognise reads an entry
// (ReadRecording with containers, converted when convert is set), of any
// length; conversion gets "converted from ..." when the recording was.
// Returns an empty string, or a message naming the file and what is wrong,
// with errnoValue and notRegular as for ReadParameterRows. Touches no global.
std::string ReadAudioSamples(const std::string& path, bool convert, std::vector<int16_t>* samples,
                             std::string* conversion, int* errnoValue, bool* notRegular);

// The container the first bytes of data announce (ContainerKind: "RIFF/WAVE",
// "FLAC", ...), or null when they may be samples.
const char* ContainerOfBytes(const unsigned char* data, size_t size);
// The same for the bytes of count samples as a file holds them
// (little-endian): the samples of a container file read as if it had none
// (NumPy's fromfile of a WAV file) name the container.
const char* ContainerOfSamples(const int16_t* samples, size_t count);
