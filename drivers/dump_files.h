// Inspection files: what the harness computes for one recording, written for
// people and plotting scripts to look at.
#pragma once

#include <string>

#include "common/common.h"
#include "drivers/parameter_files.h"

// The inspection files are written below an output directory, each by its
// path relative to it ('/'-separated), never through a symbolic link.

// Parameter file of feature rows (drivers/parameter_files.h: the one writer
// and reader of them) below outDir.
bool WriteParameterFile(const std::string& outDir, const std::string& relative, const float (*rows)[VEC_SIZE],
                        int frames);

// NumPy .npy file (format 1.0) of little-endian float32 values in C order.
bool WriteNpyFloat32(const std::string& outDir, const std::string& relative, const float* values, int d0, int d1,
                     int d2);

// Path of an entry's inspection file relative to the output directory: the
// entry's folders mirrored (backslashes and slashes both separate), "." and
// ".." parts resolved by their names alone, the suffix appended to the whole
// file name. Empty when the entry has no file name or a ".." part climbs
// above the output directory.
std::string InspectionRelativePath(const char* entry, const char* suffix);
// The same joined to outDir with '/'; empty when the relative path is.
std::string InspectionPath(const std::string& outDir, const char* entry, const char* suffix);

// The usage, for standard error (status 2) or, asked for, standard output.
extern const char DUMP_USAGE[];

// Checks that outDir exists and is a directory the process may write in; on
// failure returns a message for the user. Creates nothing.
std::string CheckOutputDirectory(const std::string& outDir);

// Writes <entry>.mfc (FeatureMatrix rows) and <entry>.npy (frames x ModelCount
// x 6 cells of StateObservationTable, NaN where not computed) below the output
// directory set with SetInspectionDirectory. Recordings without frames get
// none. A recording whose files cannot be written is reported on standard
// error and counted; the run goes on.
// Each file is written whole (a temporary file renamed into place, the pair
// of a recording both or neither), so that a failed run leaves the files of
// the run before as they were.
void SetInspectionDirectory(const std::string& outDir);
void WriteInspectionFiles(const char* entry, int frames);
// Refuses, before anything is written, inspection files that would be a file
// the run reads (the model list, a definition, the lexicon, the test list at
// listPath or a recording it names) and two different recordings whose
// files would be the same ones; false, reported, on such a clash.
bool CheckInspectionFiles(const char* listPath);
// hmm_dump's run: the batch test's start-up, the check, and the batch test
// over the test list writing each recording's files; the exit status.
int RunInspection();
// Recordings with frames whose files were not written since SetInspectionDirectory.
int InspectionFailures();
