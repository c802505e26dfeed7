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

// The path of the file an entry names below the folder (the system's
// spelling: an entry that starts with a separator is joined to the folder as
// it stands, any other after a backslash).
std::string EntryPath(const std::string& folder, const std::string& entry);
