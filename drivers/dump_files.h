// Inspection files: what the harness computes for each recording of a test
// list, written for people and plotting scripts to look at: hmm_dump.
#pragma once

#include <string>
#include <vector>

#include "common/common.h"
#include "drivers/command_line.h"
#include "drivers/context.h"

// The inspection files are written below an output directory, each by its
// path relative to it ('/'-separated), never through a symbolic link.

// Path of an entry's inspection file relative to the output directory: the
// entry's name (EntryName) with the suffix appended to the whole file name.
// Empty when the entry names no file, or names one above the test list's
// folder (its files would be above the output directory).
std::string InspectionRelativePath(const char* entry, const char* suffix);
// The same joined to outDir with '/'; empty when the relative path is.
std::string InspectionPath(const std::string& outDir, const char* entry, const char* suffix);

// A NumPy .npy file (format 1.0) of d0 x d1 x d2 little-endian float32 values
// in C order: its header (magic, version, length, the dictionary padded so
// that the values start on a 64-byte boundary), and its values into bytes
// (the memory reused from one file to the next).
std::string NpyHeader(int d0, int d1, int d2);
void NpyValuesInto(const float* values, size_t count, std::vector<unsigned char>* bytes);

// hmm_dump's command line: its options and usage.
const CommandLineSpec& DumpCommandLine();

// What hmm_dump is asked to do.
struct DumpOptions {
  std::string outDir;  // OUTDIR, as given
  bool quiet = false;  // --quiet: the start-up lines left out
  InputPaths inputs;   // --models, --model-dir, --lexicon, --list
};

// Checks that outDir, when it exists, is a directory the process may write
// in; on failure returns a message for the user. Creates nothing: a folder
// that does not exist is made by the run once nothing stops it.
std::string CheckOutputDirectory(const std::string& outDir);

// hmm_dump's run in the current directory: the context's start-up lines,
// then for every recording of the test list the batch test's lines and its
// files OUTDIR/<entry>.mfc (its feature rows, a parameter file) and
// OUTDIR/<entry>.npy (frames x models x S cells, S the largest state count
// of the set and at least MAX_STATES, NaN where no state emits), each pair
// written whole, both or neither; recordings without frames get none. No
// file may be one the run reads, and two different recordings may not share
// files: refused before anything is written (OUTDIR made then). Returns the
// exit status: 1 when anything could not be read or written.
int RunInspection(const DumpOptions& options);

// hmm_dump: reads the command line and runs; returns the exit status (2 for
// a bad command line).
int RunDump(int argc, char** argv);
