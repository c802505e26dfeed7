// The system's routines as the Python module calls them, over contexts of
// the module's own: loading a working directory's models or lexicon,
// computing features, scoring, deciding, reading and writing files. None of
// them reads or writes a global of the system, so calls on any objects may
// run at once, from any thread. Every result is the caller's: nothing it
// keeps points into the system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/common.h"
#include "common/fault.h"
#include "decoder/search.h"
#include "drivers/context.h"
#include "training/adapt_routine.h"

// The models of one working directory: a context whose lexicon is empty.
struct ModelsObject {
  std::string workingDir;  // absolute, as the caller resolved it
  RecognitionContext context;
};

// The words of one lexicon file, spelled by model indices, and the names of
// the models of the model list beside it (empty when it could not be read).
struct LexiconObject {
  std::string workingDir;
  Lexicon lexicon;
  // The names of the model list the lexicon's indices were written for (its
  // working directory's), when it has one; recognise() refuses a set of other
  // names.
  bool modelsKnown = false;
  std::vector<std::string> modelNames;
};

// The part of the programs' start-up that every call relies on, once per
// process: the vector kernel (HMM_KERNEL) and the front-end tables. The task
// threads (one per processor the process may use) start with the first call
// that shares its work among them.
void StartUpHarness();

// Around a fork, whose child has only the forking thread. Before it: waits
// until no other thread is inside the calls' own short sections (the spare
// scratch, the start of the task threads) and holds them, so that the child
// gets them whole. After it, the parent lets them go; the child forgets the
// parent's task threads and locks and starts its own on its first call.
void HoldHarnessForFork();
void ReleaseHarnessInParent();
void RenewHarnessInChild();

// The models of files (its model list and each model's definition in its
// model folder), as our own programs load them; workingDir is what the
// object tells it was loaded from. warnings gets the warnings of the
// loading, each one line. Returns the first fault.
InputFault LoadModelsObject(const std::string& workingDir, const WorkingFiles& files, ModelsObject* models,
                            std::vector<std::string>* warnings);

// The lexicon of files, as our own programs read it. Returns the first fault.
InputFault LoadLexiconObject(const std::string& workingDir, const WorkingFiles& files, LexiconObject* lexicon,
                             std::vector<std::string>* warnings);

// The frame count and 39-value rows (frames x VEC_SIZE floats, row-major) of
// count samples, exactly as the programs analyse a recording, on at most
// threads task threads (0: all). Fewer than 2 x FRAME_SHIFT samples give no
// rows and a count of 0 or -1.
int ExtractSampleFeatures(const int16_t* samples, size_t count, int threads, std::vector<float>* rows);

// The width of the cells a set is given in: its largest state count, and at
// least MAX_STATES.
int CellWidth(const ModelsObject& models);

// State log-likelihoods of frames feature rows under every model of the set,
// as the programs compute them, on at most threads task threads (0: all):
// cells of frames x models x CellWidth floats, row-major, NaN in every slot
// that is not emitting. Returns a check-mode difference, else empty.
std::string ScoreFeatureRows(const ModelsObject& models, const float* rows, int frames, int threads,
                             std::vector<float>* cells);

// The decision of hmm_recognise for frames feature rows over the words of
// lexicon spelled by the models of models, on at most threads task threads,
// with the beam of hmm_recognise --beam (0: the exhaustive decision).
// problems gets a line for every lexicon position that names no model of the
// set (such words are never chosen). Returns an empty string, or (nothing
// decided) the message for a model a word is spelled with whose definition
// gave no transitions, or a check-mode difference.
std::string RecogniseFeatureRows(const ModelsObject& models, const LexiconObject& lexicon, const float* rows, int frames,
                                 int threads, double beam, Decision* decision, std::vector<std::string>* problems);

// Feature rows of a parameter file, read by the one reader (ReadParameterFile:
// its kinds, width, period and size checked, only the declared rows read).
// Returns an empty string, or a message naming the file and what is wrong;
// errnoValue is the error of a file that could not be opened (0 otherwise),
// notRegular whether it is a pipe, device or socket.
std::string ReadParameterRows(const std::string& path, std::vector<float>* rows, int* frames, int* errnoValue,
                              bool* notRegular);

// The samples of a recording read as hmm_recognise reads an entry
// (ReadRecording with containers, converted when convert is set), of any
// length; conversion gets "converted from ..." when the recording was.
// Returns an empty string, or a message naming the file and what is wrong,
// with errnoValue and notRegular as for ReadParameterRows.
std::string ReadAudioSamples(const std::string& path, bool convert, std::vector<int16_t>* samples,
                             std::string* conversion, int* errnoValue, bool* notRegular);

// The container the first bytes of data announce (ContainerKind: "RIFF/WAVE",
// "FLAC", ...), or null when they may be samples.
const char* ContainerOfBytes(const unsigned char* data, size_t size);
// The same for the bytes of count samples as a file holds them
// (little-endian): the samples of a container file read as if it had none
// (NumPy's fromfile of a WAV file) name the container.
const char* ContainerOfSamples(const int16_t* samples, size_t count);

// One recording of the speaker for AdaptModelsObject: its word, and either
// its samples (hasRows false: features computed as the programs compute
// them, from every sample, as hmm_adapt reads a recording)
// or its feature rows as they are (frames x VEC_SIZE floats).
struct AdaptInput {
  std::string word;
  bool hasRows = false;
  std::vector<int16_t> samples;
  std::vector<float> rows;
};

// The models adapted to the speaker of inputs, in their order, as hmm_adapt
// adapts a working directory's (AdaptSpeakerModels over models' set and
// lexicon's words), on at most threads task threads (0: all): adapted gets
// models' set with the adapted means and models' working directory.
// Recording i is named "recording i" in the lines notes gets: each one left
// out (no whole frame, no path through its word).
// Returns the adaptation's refusal (nothing in adapted), or empty.
std::string AdaptModelsObject(const ModelsObject& models, const LexiconObject& lexicon,
                              const std::vector<AdaptInput>& inputs, const SpeakerAdaptOptions& options, int threads,
                              ModelsObject* adapted, std::vector<std::string>* notes);
