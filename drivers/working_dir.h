// A working directory: the files it holds, their texts as our programs write
// them, and the names it can hold. The recogniser, the inspection files, the
// builder and the importer all go through here; the harness's own programs
// find the same files by the fixed names of common/workdir.h.
#pragma once

#include <string>
#include <vector>

#include "common/workdir.h"
#include "models/definition.h"

// Name of the silence model: the builder spells every word between two of
// it, and the outputs leave its frames out of a word's time.
inline constexpr const char* SILENCE_MODEL = "sil";

// Why name cannot be a word of the working directory, or empty when it can.
// It becomes a model name in the model list and the lexicon (a token of 1 to
// byteLimit bytes, no white space; the harness's programs read
// WORD_NAME_SIZE - 1) and the file name of its definition in the model
// folder (no separator, not "." or "..").
std::string WordNameProblem(const std::string& name, size_t byteLimit = WORD_NAME_SIZE - 1);

// The names of a folder of definitions, one file a model, that must be
// files of their own on every system the harness builds for: on Windows (and
// on macOS by default) file names ignore letter case, Windows drops a file
// name's trailing dots, and it reserves device names.

// Why name cannot be a file name on Windows, or empty: CON, PRN, AUX, NUL,
// COM1 to COM9 and LPT1 to LPT9, in any letter case, with or without an
// extension ("con.txt" too), name devices, not files.
std::string ReservedFileNameProblem(const std::string& name);

// The name as a file system that ignores letter case takes it: letters of
// the Latin, Greek and Cyrillic scripts (UTF-8) folded to one case, trailing
// dots left out. Two names of one key are one file there. (Other scripts'
// letter pairs and Unicode normalisation are not folded.)
std::string FileNameKey(const std::string& name);

// How two names of one key differ: "only in letter case", "only in trailing
// dots" or "only in letter case and trailing dots".
std::string FileNameKeyDifference(const std::string& a, const std::string& b);

// The first name of a set that cannot be a file of its own in one folder: a
// reserved name, or one whose key an earlier name has.
struct NameSetProblem {
  int name = -1;    // index of the name refused; -1: none
  int other = -1;   // the earlier name of the same key; -1 when it is refused alone
  std::string why;  // "model names "SIL" and "sil" differ only in letter case: their files would be one file on Windows"
  explicit operator bool() const { return name >= 0; }
};
NameSetProblem FindNameSetProblem(const std::vector<std::string>& names);

// The references the builder writes in its working directory ("entry word"
// lines), which the adaptation copies and the importer warns of when stale.
inline constexpr char REFERENCE_FILE[] = "references.txt";

// The logical model names of an imported set: a line "logical physical" for
// each name of the model list the set was imported from, in its order (a
// model listed on its own is "name name"), each physical name one of the
// model list. Written only when some name stands for another model.
inline constexpr char LOGICAL_MODELS_FILE[] = "logical_models.txt";
std::string FormatLogicalModels(const std::vector<std::string>& names, const std::vector<std::string>& models,
                                const std::vector<int>& modelOf);

// Why a recording file name in OUTWD/wav cannot be an entry "\wav\<name>" of
// the test list (one token of at most 299 bytes, no backslash), or empty.
std::string TestEntryProblem(const std::string& fileName);

// The texts of a working directory: the model list (the count, then a name a
// line), one lexicon entry (the word, its model count and model indices), and
// the test list of recordings in the working directory's wav folder (entries
// "\wav\<file>", CR LF ends).
std::string FormatModelList(const std::vector<std::string>& models);
std::string FormatLexiconEntry(const std::string& word, const std::vector<int>& models);
std::string FormatTestList(const std::vector<std::string>& recordings);

// Writes the definition at path whole (a temporary file renamed into place,
// never over an input: the caller checks); false, reported, when it cannot be.
bool WriteHmmDefinition(const std::string& path, const HmmDefinition& hmm);

// ---- Test-list entries ----

// How our own programs name a test-list entry, in every output file and in
// the match with references: the path it names below the test list's folder,
// '/'-separated, "." parts left out and ".." parts taken back by name (those
// that climb above the folder kept at the start), separators at the start
// left out: "\wav\.\a.raw", "wav/a.raw" and "/wav/a.raw" are all "wav/a.raw".
std::string EntryName(const std::string& entry);

// True when the entry ends in a file name: not in a separator, ".", or "..".
bool EntryNamesFile(const std::string& entry);

// The path of the file an entry names below the folder, as this platform
// spells it (NativePath): an entry that starts with a separator is joined to
// the folder as it stands, any other after a separator; its backslashes are
// separators on every platform, as the harness's own programs read them.
std::string EntryPath(const std::string& folder, const std::string& entry);
