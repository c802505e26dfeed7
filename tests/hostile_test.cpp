// The hostile fixtures of tests/data/hostile, one per fault, each run through
// the real programs with its exact outcome: what is printed (which shows what
// was and was not processed) and the exit status.
//
// A fixture's name says what is wrong and, by its first word, where it goes:
// definition-* replaces the definition of the model "tone" in a copy of the
// golden working directory, model-list-* its model list, lexicon-* its
// lexicon, test-list-* its test list; recording-* is the only recording of the
// test list, as \wav\<name>; wd-* is a whole working directory; training-* is
// the training folder of hmm_build; import-* holds the inputs of hmm_import
// (models.lst, hmmdefs, and macros and dict where there are), run on them as
// -H macros -H hmmdefs --dict dict models.lst out unless the row says. Faults that a file in the repository
// cannot hold (pipes, links to devices, names with a backslash, very long
// paths, very large files) are made by the row itself, under a made-* label.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/poison.h"
#include "common/workdir.h"
#include "drivers/drivers.h"
#include "frontend/frontend.h"
#include "models/models.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "drivers/dump_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kHostile = HMM_HOSTILE_DIR;
const std::string kGolden = HMM_GOLDEN_DIR;

// No row may hang the suite: a program that blocks is ended after this long
// and the row fails with the status of timeout (124).
constexpr const char* kGuardSeconds = "60";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The harness's own programs, whose console is standard output alone, and
// ours, whose standard error the row holds too (in the order written).
enum class Program { Batch, Live, Build, Recognise, Dump, Import };

struct HostileCase {
  std::string fixture;  // in tests/data/hostile, or a made-* label
  std::string output;   // standard output (and error, for our programs); <WD> stands for the working directory
  int status;
  std::string input = "";
  Program program = Program::Batch;
  // For made-* rows: makes the fault in the working directory wd; returns
  // the directory to run in.
  std::function<std::string(const std::string& wd)> prepare = {};
  std::vector<std::string> environment = {};  // NAME=value settings of the run
  // The program's arguments in place of the usual ones (hmm_dump: <WD>/out;
  // hmm_build: <WD> <WD>/out); <WD> stands for the working directory (for
  // hmm_build, the training folder). hmm_import: options added before its
  // operands.
  std::vector<std::string> arguments = {};
};

// The rows write paths as the harness's programs print them (the working
// directory, then its parts joined by backslashes); hmm_recognise and
// hmm_dump print a path as this platform spells it, '/' throughout: the
// backslashes of each path that starts at <WD>, up to the blank, colon or
// line end after it, are '/'.
std::string WithPlatformPaths(std::string text) {
  for (size_t at = text.find("<WD>"); at != std::string::npos; at = text.find("<WD>", at + 1))
    for (size_t i = at + 4; i < text.size() && std::strchr(" :\n", text[i]) == nullptr; ++i)
      if (text[i] == '\\') text[i] = '/';
  return text;
}

bool IsOurs(Program p) {
  return p == Program::Build || p == Program::Recognise || p == Program::Dump || p == Program::Import;
}

// The console lines of the golden working directory's start-up and recording.
const std::string DIR = "<WD>\\HMM_model \n";
const std::string LOADED = "Model[total=  2] Loading OK...\n";
const std::string ECHO = "[0] tone 1\n[1] sweep 1\n";
const std::string START = DIR + LOADED + ECHO;
const std::string CHIRP =
    "[  0] \\wav\\chirp.raw\nTotal Frame Num (Total feature vector Num)=99\nState Observation Calculation OK\n";
const std::string DONE = "Currect Word No=0(/1)";
const std::string GOLDEN = START + CHIRP + DONE;
const std::string DEFINITION = DIR + "HMM definition <WD>\\HMM_model\\tone: ";
const std::string MODEL_LIST = DIR + "Model list <WD>\\rcdmodel: ";
const std::string LEXICON = DIR + LOADED + "Lexicon <WD>\\name_num40-200408-sil.txt: ";
const std::string NOT_REGULAR = " is a pipe, device or socket, not a regular file; it is not read\n";
const std::string LIVE_PASS =
    "Total Frame Num (Total feature vector Num)=299\nState Observation Calculation OK\nWill continue the test (y or Y):";
// The builder's first line, with its defaults.
const std::string BUILD_HEADER =
    "Training: 5 states, up to 4 mixtures, 4 passes, variance floor 0.5, Baum-Welch after a Viterbi start, speeds "
    "0.9,1,1.1\n";
// The recogniser on the golden working directory.
const std::string CHIRP_DECIDED =
    "[  0] \\wav\\chirp.raw -> sweep  (18.1265 per frame, margin 2.6292, 99 frames)\n"
    "Recordings: 1, with a word: 1, no word can finish: 0, not used: 0\n";
const std::string RECOGNISED_NONE = "Recordings: 1, with a word: 0, no word can finish: 0, not used: 1\n";
const std::string OWN_WARNING = "hmm_recognise: warning: HMM definition <WD>\\HMM_model\\tone";

std::string Recording(const std::string& name, int frames) {
  return START + "[  0] \\wav\\" + name + "\nTotal Frame Num (Total feature vector Num)=" + std::to_string(frames) +
         "\nState Observation Calculation OK\n" + DONE;
}

// The recogniser's lines for its only entry \wav\<name>, refused with problem.
std::string RecogniserRefuses(const std::string& name, const std::string& problem) {
  return START + "hmm_recognise: <WD>\\wav\\" + name + ": " + problem + "\n[  0] \\wav\\" + name + " -> not used\n" +
         RECOGNISED_NONE;
}

std::string FortyWords() {
  std::string echo;
  for (int i = 0; i < 40; ++i) echo += "[" + std::to_string(i) + "] w" + std::to_string(i) + " 1\n";
  return echo;
}

// The test list names only \wav\<name>.
void ListOnly(const std::string& wd, const std::string& name) {
  WriteFile(wd + "/" + TEST_LIST_FILE, "\\wav\\" + name + "\r\n");
}

// Makes \wav\<name> a recording of the given size (sparse: silence) and the
// only entry of the test list.
std::function<std::string(const std::string&)> SparseRecording(const std::string& name, uintmax_t bytes) {
  return [name, bytes](const std::string& wd) {
    const std::string path = wd + "/wav/" + name;
    WriteFile(path, "");
    fs::resize_file(path, bytes);
    ListOnly(wd, name);
    return wd;
  };
}

void MakeFifo(const std::string& path) {
  fs::remove(path);
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
}

void LinkTo(const std::string& path, const std::string& target) {
  fs::remove(path);
  fs::create_symlink(target, path);
}

// A directory below base whose absolute path is exactly length characters,
// holding a copy of the golden working directory.
std::string GoldenCopyOfLength(const std::string& base, size_t length) {
  std::string path = base;
  while (length - path.size() > 60) path += "/" + std::string(50, 'd');
  path += "/" + std::string(length - path.size() - 1, 'e');
  CopyTree(kGolden + "/wd", path);
  return path;
}

const std::string kBlank = "its word \"my word\" holds white space, which would split it into two tokens\n";

std::vector<HostileCase> Cases() {
  return {
      // The definition reader.
      {"definition-mixture-33", DEFINITION + "<MIXTURE> 33 is outside 1..32\n", 1},
      {"definition-mixture-0", DEFINITION + "<MIXTURE> 0 is outside 1..32\n", 1},
      {"definition-state-7", DEFINITION + "<STATE> 7 is outside 1..6\n", 1},
      {"definition-state-0", DEFINITION + "<STATE> 0 is outside 1..6\n", 1},
      {"definition-numstates-7", DEFINITION + "<NUMSTATES> 7 is outside 0..6\n", 1},
      {"definition-numstates-negative", DEFINITION + "<NUMSTATES> -1 is outside 0..6\n", 1},
      {"definition-nummixes-33", DEFINITION + "<NUMMIXES> 33 is outside 0..32\n", 1},
      {"definition-nummixes-negative", DEFINITION + "<NUMMIXES> -1 is outside 0..32\n", 1},
      {"definition-mean-before-state", DEFINITION + "<MEAN> comes before the first <STATE>\n", 1},
      {"definition-transp-before-numstates", DEFINITION + "<TRANSP> comes before <NUMSTATES>\n", 1},
      {"definition-gconst-malformed", DEFINITION + "<GCONST> value 1 expects a real number, found \"7.1.6\"\n", 1},
      {"definition-mean-value-missing",
       DEFINITION + "<MEAN> value 39 expects a real number, found \"<VARIANCE>\"\n", 1},
      {"definition-numstates-not-integer", DEFINITION + "<NUMSTATES> expects an integer, found \"3x\"\n", 1},
      {"definition-argument-missing-at-end-of-file",
       DEFINITION + "<GCONST> is missing its argument at the end of the file\n", 1},
      {"definition-mixture-2-without-mean", DEFINITION + "state 2 mixture 2 of 2 has no <MEAN>\n", 1},
      {"definition-token-over-999-characters", DEFINITION + "a token is longer than 999 characters\n", 1},
      {"definition-nul-in-keyword", DEFINITION + "a token holds a NUL byte\n", 1},
      // No silent wrong model in our own programs: a definition without
      // transitions is refused where transitions are used, one that holds
      // another model or a second one is warned of; the harness's programs
      // read them as they always have.
      {"definition-without-transp", GOLDEN, 0},
      {"definition-without-transp",
       START + "hmm_recognise: HMM definition <WD>\\HMM_model\\tone has no <TRANSP>: the word decision needs the transitions "
               "of every model a word is spelled with\n",
       1, "", Program::Recognise},
      {"definition-second-model-after-endhmm", GOLDEN, 0},
      {"definition-second-model-after-endhmm",
       DIR + OWN_WARNING + " holds a second model \"other\" after \"tone\"; only the first is read: split a master macro "
                           "file with hmm_import\n" + LOADED + ECHO + CHIRP_DECIDED,
       0, "", Program::Recognise},
      {"definition-names-another-model", GOLDEN, 0},
      {"definition-names-another-model",
       DIR + OWN_WARNING + " holds the model \"bell\" (~h), not \"tone\" as the model list names it; a master macro file "
                           "goes through hmm_import\n" + LOADED + ECHO + CHIRP_DECIDED,
       0, "", Program::Recognise},
      // Each unknown token is reported and waits for one character; our own
      // programs warn of it on standard error and never wait.
      {"definition-unknown-tokens",
       DIR + OWN_WARNING + ": unknown token <MFCC_D_A_0>, passed over\n" + OWN_WARNING + ": unknown token <FOO>, passed over\n" +
           LOADED + ECHO + "[  0] \\wav\\chirp.raw -> sweep  (18.1265 per frame, margin 80.3410, 99 frames)\n"
                           "Recordings: 1, with a word: 1, no word can finish: 0, not used: 0\n",
       0, "ab", Program::Recognise},
      {"definition-unknown-tokens",
       DIR + ReplaceAll(OWN_WARNING, "hmm_recognise", "hmm_dump") + ": unknown token <MFCC_D_A_0>, passed over\n" +
           ReplaceAll(OWN_WARNING, "hmm_recognise", "hmm_dump") + ": unknown token <FOO>, passed over\n" + LOADED + ECHO +
           CHIRP + "Inspection files: <WD>/out/wav/chirp.raw.mfc <WD>/out/wav/chirp.raw.npy\n" + DONE,
       0, "ab", Program::Dump},
      {"definition-unknown-tokens",
       DIR + "Model:tone Idiot <MFCC_D_A_0> \nModel:tone Idiot <FOO> \n" + LOADED + ECHO + CHIRP + DONE, 0, "ab"},
      {"definition-last-token-at-end-of-file-not-read", GOLDEN, 0},
      {"definition-text-after-endhmm", GOLDEN, 0},
      // A NUL byte after the end: nothing past it is looked at.
      {"definition-nul-after-endhmm", GOLDEN, 0},
      {"definition-nul-after-endhmm",
       DIR + LOADED + ECHO + "[  0] \\wav\\chirp.raw -> sweep  (18.1265 per frame, margin 80.3410, 99 frames)\n"
                             "Recordings: 1, with a word: 1, no word can finish: 0, not used: 0\n",
       0, "", Program::Recognise},
      {"definition-empty", GOLDEN, 0},
      {"definition-zero-variance", GOLDEN, 0},
      {"made-definition-is-a-pipe", DIR + "File <WD>\\HMM_model\\tone" + NOT_REGULAR, 1, "",
       Program::Batch, [](const std::string& wd) {
         MakeFifo(wd + "/" + MODEL_DIR + "/tone");
         return wd;
       }},
      {"made-definition-links-to-the-zero-device", DIR + "File <WD>\\HMM_model\\sweep" + NOT_REGULAR, 1, "",
       Program::Batch, [](const std::string& wd) {
         LinkTo(wd + "/" + MODEL_DIR + "/sweep", "/dev/zero");
         return wd;
       }},

      // The model list.
      {"model-list-count-152", MODEL_LIST + "152 models, more than the 151 the model store holds\n", 1},
      // The count is cut to its low 16 bits before it is checked.
      {"model-list-count-negative-wraps-above-store",
       MODEL_LIST + "-65336 models (200 as a 16-bit count), more than the 151 the model store holds\n", 1},
      {"model-list-nul-in-name", MODEL_LIST + "model name 2 (swe...) holds a NUL byte\n", 1},
      {"model-list-count-not-integer", MODEL_LIST + "the model count at its start is missing or not an integer\n", 1},
      {"model-list-empty", MODEL_LIST + "the model count at its start is missing or not an integer\n", 1},
      {"model-list-fewer-names-than-count", MODEL_LIST + "names 2 models, its count says 3\n", 1},
      {"model-list-name-20-characters",
       MODEL_LIST + "model name 2 (" + std::string(19, 'n') + "...) is longer than 19 characters\n", 1},
      {"model-list-names-missing-definition", DIR + "Open HMM <WD>\\HMM_model\\none error!\n", 1},
      {"model-list-count-0", DIR + "Model[total=  0] Loading OK...\n" + ECHO + CHIRP + DONE, 0},
      {"model-list-one-definition-151-times", DIR + "Model[total=151] Loading OK...\n" + ECHO + CHIRP + DONE, 0},
      {"made-model-list-links-to-the-zero-device", DIR + "File <WD>\\rcdmodel" + NOT_REGULAR, 1, "", Program::Batch,
       [](const std::string& wd) {
         LinkTo(wd + "/" + MODEL_LIST_FILE, "/dev/zero");
         return wd;
       }},
      {"wd-model-list-missing", DIR + "Open file models:<WD>\\rcdmodel error!\n", 1},

      // The lexicon.
      {"lexicon-41-words", DIR + LOADED + FortyWords() + "Lexicon <WD>\\name_num40-200408-sil.txt: more than 40 words\n", 1},
      {"lexicon-count-9", DIR + LOADED + "[0] w 9\nLexicon <WD>\\name_num40-200408-sil.txt: word 0 (w) has 9 models, outside 0..8\n", 1},
      {"lexicon-count-negative",
       DIR + LOADED + "[0] w -1\nLexicon <WD>\\name_num40-200408-sil.txt: word 0 (w) has -1 models, outside 0..8\n", 1},
      {"lexicon-name-20-characters", LEXICON + "word 0 (" + std::string(19, 'n') + "...) is longer than 19 characters\n", 1},
      {"lexicon-count-not-integer", LEXICON + "word 0 (w): the model count \"x\" is not an integer\n", 1},
      {"lexicon-nul-in-name", LEXICON + "word 0 (to...) holds a NUL byte\n", 1},
      {"lexicon-index-not-integer",
       DIR + LOADED + "[0] w 2\nLexicon <WD>\\name_num40-200408-sil.txt: word 0 (w): the model index \"1.5\" is not an integer\n", 1},
      {"lexicon-ends-inside-entry",
       DIR + LOADED + "[0] w 2\nLexicon <WD>\\name_num40-200408-sil.txt: word 0 (w) ends before its model index\n", 1},
      {"lexicon-empty", DIR + LOADED + CHIRP + DONE, 0},
      {"lexicon-white-space-only", DIR + LOADED + CHIRP + DONE, 0},
      // The batch test does not read the indices; the live test reports each
      // one that names no loaded model, once, and leaves it out.
      {"lexicon-index-names-unloaded-model", DIR + LOADED + "[0] tone 1\n[1] w 3\n" + CHIRP + DONE, 0},
      {"lexicon-index-names-unloaded-model",
       DIR + LOADED + "[0] tone 1\n[1] w 3\n" +
           "CheckLexiconModels: word [1] w position 1 names model 5, not loaded\n"
           "CheckLexiconModels: word [1] w position 2 names model -1, not loaded\n" + LIVE_PASS,
       0, "n\n", Program::Live},
      {"made-lexicon-is-a-pipe", DIR + LOADED + "File <WD>\\name_num40-200408-sil.txt" + NOT_REGULAR, 1, "",
       Program::Batch, [](const std::string& wd) {
         MakeFifo(wd + "/" + LEXICON_FILE);
         return wd;
       }},
      {"wd-lexicon-missing", DIR + "Model[total=  0] Loading OK...\n <WD>\\name_num40-200408-sil.txt file open error\n", 1},

      // The test list.
      {"test-list-empty", START + "Currect Word No=0(/0)", 0},
      {"test-list-white-space-only", START + "Currect Word No=0(/0)", 0},
      {"test-list-last-entry-without-line-end",
       START + CHIRP + ReplaceAll(CHIRP, "[  0]", "[  1]") + "Currect Word No=0(/2)", 0},
      // The missing recording's message waits for one character.
      {"test-list-names-missing-recording",
       START + CHIRP + "[  1] \\wav\\none.raw\nOpen WaveFile: <WD>\\wav\\none.raw Error!!\n", 1, "x"},
      {"test-list-names-a-directory", START + "[  0] \\wav\nOpen WaveFile: <WD>\\wav Error!!\n", 1, "x"},
      {"test-list-entry-over-299-characters",
       START + "Test list <WD>\\testwavefilelist.txt: entry 0 (\\" + std::string(39, 'y') +
           "...) is longer than 299 characters\n",
       1},
      {"test-list-nul-in-entry",
       START + "Test list <WD>\\testwavefilelist.txt: entry 0 (\\wav\\ch...) holds a NUL byte\n", 1},
      {"made-test-list-is-a-pipe", START + "File <WD>\\testwavefilelist.txt" + NOT_REGULAR, 1, "", Program::Batch,
       [](const std::string& wd) {
         MakeFifo(wd + "/" + TEST_LIST_FILE);
         return wd;
       }},
      {"wd-test-list-missing", DIR + "Model[total=  0] Loading OK...\n <WD>\\testwavefilelist.txt file open error\n", 1},

      // Recordings.
      {"recording-empty", Recording("recording-empty", -1), 0},
      {"recording-shorter-than-one-frame", Recording("recording-shorter-than-one-frame", 0), 0},
      {"recording-one-frame", Recording("recording-one-frame", 1), 0},
      {"recording-two-frames", Recording("recording-two-frames", 2), 0},
      {"recording-three-frames", Recording("recording-three-frames", 3), 0},
      {"recording-odd-length", Recording("recording-odd-length", 3), 0},
      {"made-recording-of-160000-samples", Recording("full.raw", 999), 0, "", Program::Batch,
       SparseRecording("full.raw", 320000)},
      {"made-recording-of-160001-samples",
       START + "[  0] \\wav\\long.raw\nWaveFile <WD>\\wav\\long.raw: 160001 samples, more than the 160000 (10 s) a "
               "recording may have\n",
       1, "", Program::Batch, SparseRecording("long.raw", 320002)},
      {"made-recording-of-a-gigabyte",
       START + "[  0] \\wav\\huge.raw\nWaveFile <WD>\\wav\\huge.raw: 536870912 samples, more than the 160000 (10 s) a "
               "recording may have\n",
       1, "", Program::Batch, SparseRecording("huge.raw", uintmax_t{1} << 30)},
      {"made-recording-is-a-pipe-without-a-writer", START + "[  0] \\wav\\pipe.raw\nFile <WD>\\wav\\pipe.raw" + NOT_REGULAR,
       1, "", Program::Batch, [](const std::string& wd) {
         MakeFifo(wd + "/wav/pipe.raw");
         ListOnly(wd, "pipe.raw");
         return wd;
       }},
      {"made-recording-links-to-the-zero-device", START + "[  0] \\wav\\zero.raw\nFile <WD>\\wav\\zero.raw" + NOT_REGULAR,
       1, "", Program::Batch, [](const std::string& wd) {
         LinkTo(wd + "/wav/zero.raw", "/dev/zero");
         ListOnly(wd, "zero.raw");
         return wd;
       }},

      // Our own programs know a recording by its content and hold a container
      // to what its header can say; the batch test reads every one of them
      // as the headerless samples it always has.
      {"recording-au-data-offset-inside-its-header", Recording("recording-au-data-offset-inside-its-header", 9), 0},
      {"recording-au-data-offset-inside-its-header",
       RecogniserRefuses("recording-au-data-offset-inside-its-header",
                         "its AU header puts its samples at byte 8, inside the header's own 24 bytes"),
       1, "", Program::Recognise},
      {"recording-aiff-sound-offset-past-its-chunk", Recording("recording-aiff-sound-offset-past-its-chunk", 9), 0},
      {"recording-aiff-sound-offset-past-its-chunk",
       RecogniserRefuses("recording-aiff-sound-offset-past-its-chunk",
                         "its SSND chunk puts its samples 2147483647 bytes after its start, past its 3200 bytes of samples"),
       1, "", Program::Recognise},
      {"recording-aiff-rate-infinite", Recording("recording-aiff-rate-infinite", 9), 0},
      {"recording-aiff-rate-infinite",
       RecogniserRefuses("recording-aiff-rate-infinite", "AIFF, a sample rate of inf Hz in its header: no recording has such a rate"),
       1, "", Program::Recognise},
      // The count a header declares is the recording's: 254 samples, no frame.
      {"recording-sphere-declares-254-of-its-1600-samples", Recording("recording-sphere-declares-254-of-its-1600-samples", 12), 0},
      {"recording-sphere-declares-254-of-its-1600-samples",
       START + "[  0] \\wav\\recording-sphere-declares-254-of-its-1600-samples -> no word can finish (no frames)\n"
               "Recordings: 1, with a word: 0, no word can finish: 1, not used: 0\n",
       0, "", Program::Recognise},
      {"recording-float-wave-with-a-nan", Recording("recording-float-wave-with-a-nan", 19), 0},
      {"recording-float-wave-with-a-nan",
       RecogniserRefuses("recording-float-wave-with-a-nan", "sample 100 (counted from 0) is NaN: only finite samples are read"), 1,
       "", Program::Recognise, {}, {}, {"--convert"}},
      {"recording-parameter-file-with-a-nan", Recording("recording-parameter-file-with-a-nan", 0), 0},
      {"recording-parameter-file-with-a-nan",
       RecogniserRefuses("recording-parameter-file-with-a-nan",
                         "parameter file: row 1, column 12 (from 0) is NaN: only finite values are read"),
       1, "", Program::Recognise},
      // A container is a recording whatever its name.
      {"recording-wave-named-as-a-parameter-file.mfc", Recording("recording-wave-named-as-a-parameter-file.mfc", 9), 0},
      {"recording-wave-named-as-a-parameter-file.mfc",
       START + "[  0] \\wav\\recording-wave-named-as-a-parameter-file.mfc -> tone  (-9.1530 per frame, margin 7.3732, 9 frames)\n"
               "Recordings: 1, with a word: 1, no word can finish: 0, not used: 0\n",
       0, "", Program::Recognise},
      {"recording-parameter-header-of-4294967295-rows.mfc", Recording("recording-parameter-header-of-4294967295-rows.mfc", -1), 0},
      {"recording-parameter-header-of-4294967295-rows.mfc",
       RecogniserRefuses("recording-parameter-header-of-4294967295-rows.mfc",
                         "parameter file: header says 4294967295 rows of 156 bytes, the file holds 0 bytes after it"),
       1, "", Program::Recognise},

      // The recogniser tells a pipe, a directory and a missing recording apart,
      // never waits on a pipe named as its reference file, and refuses an
      // output that names an input before anything is written.
      {"made-recording-is-a-pipe-without-a-writer",
       START + "hmm_recognise: <WD>\\wav\\pipe.raw: is a pipe, device or socket, not a regular file\n[  0] \\wav\\pipe.raw -> "
               "not used\n" + RECOGNISED_NONE,
       1, "", Program::Recognise, [](const std::string& wd) {
         MakeFifo(wd + "/wav/pipe.raw");
         ListOnly(wd, "pipe.raw");
         return wd;
       }},
      {"test-list-names-a-directory",
       START + "hmm_recognise: <WD>\\wav: is a directory\n[  0] \\wav -> not used\n" + RECOGNISED_NONE, 1, "",
       Program::Recognise},
      {"test-list-names-missing-recording",
       START + "[  0] \\wav\\chirp.raw -> sweep  (18.1265 per frame, margin 2.6292, 99 frames)\n"
               "hmm_recognise: <WD>\\wav\\none.raw: does not exist\n[  1] \\wav\\none.raw -> not used\n"
               "Recordings: 2, with a word: 1, no word can finish: 0, not used: 1\n",
       1, "", Program::Recognise},
      {"made-reference-file-is-a-pipe",
       "hmm_recognise: reference file refs.fifo is a pipe, device or socket, not a regular file\n", 1, "", Program::Recognise,
       [](const std::string& wd) {
         MakeFifo(wd + "/refs.fifo");
         return wd;
       },
       {}, {"--ref", "refs.fifo"}},
      {"made-results-file-is-the-recording",
       START + "hmm_recognise: --results wav/chirp.raw is the same file as the recording \\wav\\chirp.raw (entry 0 of the "
               "test list); nothing is written\n",
       1, "", Program::Recognise, [](const std::string& wd) { return wd; }, {}, {"--results", "wav/chirp.raw"}},
      {"made-entries-of-one-inspection-file",
       START + "hmm_dump: entries 0 (\\wav\\chirp.raw) and 1 (\\lnk\\..\\wav\\chirp.raw) are different recordings with the "
               "same inspection files <WD>/out/wav/chirp.raw.mfc and .npy; nothing is written\n",
       1, "", Program::Dump, [](const std::string& base) {
         // Through the link, ".." leads to a folder beside the working
         // directory, whose wav/chirp.raw is another recording of that name.
         CopyTree(kGolden + "/wd", base + "/w");
         WriteFile(base + "/other/wav/chirp.raw", ReadFile(base + "/w/wav/chirp.raw").substr(0, 8000));
         fs::create_directories(base + "/other/sub");
         fs::create_symlink(base + "/other/sub", base + "/w/lnk");
         WriteFile(base + "/w/" + TEST_LIST_FILE, "\\wav\\chirp.raw\r\n\\lnk\\..\\wav\\chirp.raw\r\n");
         return base + "/w";
       }},
      {"made-help-option", FormatUsage(DumpCommandLine()), 0, "", Program::Dump, [](const std::string& wd) { return wd; }, {},
       {"--help"}},

      // Our own programs report a bad setting on standard error.
      {"made-threads-setting", "hmm_recognise: HMM_THREADS=x: expected a number of threads from 1 to 256, or 0 for one per core\n", 1,
       "", Program::Recognise, {}, {"HMM_THREADS=x"}},
      {"made-kernel-setting", "hmm_recognise: HMM_KERNEL=mmx: no such kernel; the kernels are reference, sse2, avx2 and avx512\n",
       1, "", Program::Recognise, {}, {"HMM_KERNEL=mmx"}},
      {"made-check-setting", "hmm_dump: HMM_CHECK_KERNELS=2: expected 1 (check every utterance against the reference) or 0\n", 1,
       "", Program::Dump, {}, {"HMM_CHECK_KERNELS=2"}},
      {"made-threads-setting", "HMM_THREADS=x: expected a number of threads from 1 to 256, or 0 for one per core\n", 1, "",
       Program::Batch, {}, {"HMM_THREADS=x"}},

      // The working directory.
      {"made-working-directory-with-a-backslash",
       "The working directory <WD> has a backslash in its name, which its paths would take for a separator\n", 1, "",
       Program::Batch, [](const std::string& wd) {
         // Its twin a/b, which the backslash would lead to, has no models.
         CopyTree(kGolden + "/wd", wd + "/a/b");
         WriteFile(wd + "/a/b/" + MODEL_LIST_FILE, "0\n");
         CopyTree(kGolden + "/wd", wd + "/a\\b");
         return wd + "/a\\b";
       }},
      {"made-working-directory-of-200-characters",
       "The working directory cannot be read or is longer than 199 characters\n", 1, "", Program::Batch,
       [](const std::string& wd) { return GoldenCopyOfLength(wd, 200); }},
      {"made-model-directory-path-of-200-characters", "Path <MODELDIR199>... is longer than 199 characters\n", 1, "",
       Program::Batch, [](const std::string& wd) { return GoldenCopyOfLength(wd, 190); }},

      // The live test without a capture or playback device: the pass goes on
      // with what SampleBuffer holds.
      {"made-live-test-without-a-sound-device", START + LIVE_PASS, 0, "n\n", Program::Live,
       [](const std::string& wd) { return wd; }},

      // The importer refuses models that no trainer writes and names that no
      // file of Windows can have, and takes what our programs read.
      {"import-mixture-weights-of-3e38",
       "hmm_import: hmmdefs line 19: model \"a\" state 2: its mixture weights sum to 3.00000001e+38, not 1 (within "
       "0.001)\n",
       1, "", Program::Import},
      {"import-mixture-weights-of-0",
       "hmm_import: hmmdefs line 6: model \"a\" state 2: its mixture weights sum to 0, not 1 (within 0.001)\n", 1, "",
       Program::Import},
      {"import-transitions-times-1e30",
       "hmm_import: hmmdefs line 11: model \"a\" <TRANSP> row 1 (the entry state) sums to 1.00000002e+30, not 1 (within "
       "0.001)\n",
       1, "", Program::Import},
      {"import-transition-row-of-zeros",
       "hmm_import: macros line 5: model \"a\" <TRANSP> row 2 (state 2) sums to 0, not 1 (within 0.001)\n", 1, "",
       Program::Import},
      {"import-variance-1e-40",
       "hmm_import: hmmdefs line 9: <VARIANCE> value 39 is 1e-40: its inverse is not a finite float, so the mixture "
       "could never score\n",
       1, "", Program::Import},
      {"import-variance-1e-50",
       "hmm_import: hmmdefs line 9: <VARIANCE> value 1 is 1e-50, which is 0 as a float: a variance must be above 0\n", 1,
       "", Program::Import},
      {"import-gconst-of-minus-160",
       "hmm_import: warning: hmmdefs line 10: model \"a\" state 2 mixture 1: <GCONST> -160 differs from 39 ln 2pi + the "
       "sum of ln variance, 71.6772079, by 231.677208 (more than 0.01)\n"
       "1 models (1 mixtures, 0 <GCONST> computed), 1 words, 0 recordings written to out\n",
       0, "", Program::Import},
      {"import-model-named-con",
       "hmm_import: models.lst line 2: model name \"CON\" is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9 "
       "and LPT1 to LPT9, in any letter case, with or without an extension), which no file can have\n",
       1, "", Program::Import},
      {"import-models-sil-and-SIL",
       "hmm_import: models.lst line 2: model \"SIL\" differs from model \"sil\" (line 1) only in letter case: their "
       "definition files would be one file on Windows\n",
       1, "", Program::Import},
      {"import-cross-word-triphone-missing",
       "hmm_import: dict line 2: word \"ab\": phone \"b\" is looked for as \"a-b+sil\", which is not in the model list\n",
       1, "", Program::Import, {}, {}, {"--contexts", "cross-word"}},
      {"import-definition-file-given-twice",
       "hmm_import: -H hmmdefs is given twice (as -H files 1 and 2); each file is read once\n", 1, "", Program::Import,
       {}, {}, {"-H", "hmmdefs"}},
      {"import-byte-order-marks", "2 models (2 mixtures, 2 <GCONST> computed), 1 words, 0 recordings written to out\n", 0,
       "", Program::Import},
      {"import-mean-normalised-cepstra",
       "1 models (1 mixtures, 1 <GCONST> computed), 0 words, 0 recordings written to out\n"
       "no dictionary given: the lexicon has no words\n",
       0, "", Program::Import},
      {"import-second-pronunciation",
       "3 models (3 mixtures, 3 <GCONST> computed), 2 words, 0 recordings written to out\n"
       "1 pronunciation of the same models as an earlier one of their word, merged into it\n",
       0, "", Program::Import},
      {"import-logical-names",
       "2 models (2 mixtures, 2 <GCONST> computed), 2 words, 0 recordings written to out\n"
       "3 names of the model list for 2 models, in out/logical_models.txt\n",
       0, "", Program::Import},

      // The model builder's training folders.
      {"training-word-with-a-blank", "hmm_build: my word_1.raw is not named <word>_<n>.raw: " + kBlank, 1, "",
       Program::Build},
      // Training recordings go through the recording reader, with its checks.
      {"training-recording-8-khz-wav",
       BUILD_HEADER + "hmm_build: low_1.wav: RIFF/WAVE, 8000 Hz, 1 channel, 16-bit: only 16000 Hz, mono, 16-bit "
       "recordings are used (--convert converts it)\n",
       1, "", Program::Build},
      {"training-parameter-file-as-a-recording",
       BUILD_HEADER + "hmm_build: word_1.raw: a parameter file (20 rows of MFCC_D_A_0), not a recording: hmm_recognise takes "
       "it as an entry of its test list, Python's read_parameter_file() reads it\n",
       1, "", Program::Build},
      {"training-word-dot-dot",
       "hmm_build: .._1.raw is not named <word>_<n>.raw: its word \"..\" names a folder\n", 1, "",
       Program::Build},
      // Each model a file of its own on Windows too (the harness builds for it).
      {"training-word-con",
       "hmm_build: model name \"CON\" is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9 and "
       "LPT1 to LPT9, in any letter case, with or without an extension), which no file can have; nothing is written\n",
       1, "", Program::Build},
      {"made-training-words-of-one-file-on-windows",
       "hmm_build: model names \"yes\" and \"Yes\" differ only in letter case: their files would be one "
       "file on Windows; nothing is written\n",
       1, "", Program::Build, [](const std::string& train) {
         WriteFile(train + "/Yes_1.raw", std::string(1600, '\x10'));
         WriteFile(train + "/yes_1.raw", std::string(1600, '\x10'));
         return train;
       }},
      // A name that does not read <word>_<n>.<ext> says what it lacks.
      {"training-name-without-its-number",
       "hmm_build: cero.raw is not named <word>_<n>.raw: the _<n> after its word is missing\n", 1, "",
       Program::Build},
      {"training-name-of-another-pattern",
       "hmm_build: real_it_x.cinque.1.raw is not named <word>_<n>.raw: what follows its last _ "
       "(\"x.cinque.1\") is not a number\n",
       1, "", Program::Build},
      // Every bad file is named, one line each, before the run stops.
      {"training-names-of-several-faults",
       "hmm_build: _1.raw is not named <word>_<n>.raw: its word before the _ is missing\n"
       "hmm_build: cero.raw is not named <word>_<n>.raw: the _<n> after its word is missing\n"
       "hmm_build: my word_1.raw is not named <word>_<n>.raw: " + kBlank +
       "hmm_build: real_it_x.cinque.1.raw is not named <word>_<n>.raw: what follows its last _ "
       "(\"x.cinque.1\") is not a number\n",
       1, "", Program::Build},
      {"training-recordings-of-several-faults",
       BUILD_HEADER +
           "hmm_build: high_1.wav: RIFF/WAVE, 8000 Hz, 1 channel, 16-bit: only 16000 Hz, mono, 16-bit "
           "recordings are used (--convert converts it)\n"
           "hmm_build: low_1.wav: RIFF/WAVE, 8000 Hz, 1 channel, 16-bit: only 16000 Hz, mono, 16-bit "
           "recordings are used (--convert converts it)\n"
           "hmm_build: word_1.raw: a parameter file (20 rows of MFCC_D_A_0), not a recording: "
           "hmm_recognise takes it as an entry of its test list, Python's read_parameter_file() reads it\n",
       1, "", Program::Build},
      // Cross-validation of a folder without speaker folders: refused before
      // any work, without the first line of the training.
      {"made-cross-validation-of-a-flat-folder",
       "hmm_build: --cross-validate needs at least 2 speaker folders with recordings, TRAINDIR has 0\n", 1,
       "", Program::Build,
       [](const std::string& train) {
         WriteFile(train + "/low_1.raw", std::string(1600, '\x10'));
         WriteFile(train + "/high_1.raw", std::string(1600, '\x10'));
         return train;
       },
       {}, {"--cross-validate", "<WD>", "<WD>/out"}},
      {"made-training-word-with-a-backslash",
       "hmm_build: a\\b_1.raw is not named <word>_<n>.raw: its word \"a\\b\" holds a path separator\n", 1,
       "", Program::Build, [](const std::string& train) {
         WriteFile(train + "/a\\b_1.raw", std::string(1600, '\x10'));
         return train;
       }},
      {"made-test-recording-with-a-blank",
       "hmm_build: test recording wav/my test.raw holds white space, which would split the entry\n", 1, "",
       Program::Build, [](const std::string& train) {
         WriteFile(train + "/ok_1.raw", std::string(1600, '\x10'));
         WriteFile(train + "/out/wav/my test.raw", std::string(1600, '\x10'));
         return train;
       }},
  };
}

class HostileFixture : public testing::TestWithParam<HostileCase> {};

std::string LabelOf(const testing::TestParamInfo<HostileCase>& info) {
  static const char* const suffix[] = {"", "-live", "", "-recognise", "-dump", ""};
  std::string name = info.param.fixture + suffix[static_cast<int>(info.param.program)];
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileFixture, testing::ValuesIn(Cases()), LabelOf);

TEST_P(HostileFixture, EndsWithItsExactOutcome) {
  const HostileCase& c = GetParam();
  TempDir dir;
  const std::string base = fs::canonical(dir.Path()).string();
  std::string wd = base;
  std::vector<std::string> args;
  std::string program;
  if (c.program == Program::Build) {
    // hmm_build TRAINDIR OUTWD, run in the temporary directory.
    if (!c.prepare) CopyTree(kHostile + "/" + c.fixture, base);
    if (c.prepare) c.prepare(base);
    program = HMM_BUILD_EXE;
    args = {base, base + "/out"};
    if (!c.arguments.empty()) {
      args.clear();
      for (const std::string& a : c.arguments) args.push_back(ReplaceAll(a, "<WD>", base));
    }
  } else if (c.program == Program::Import) {
    // hmm_import on the fixture's files, run beside them.
    CopyTree(kHostile + "/" + c.fixture, base);
    program = HMM_IMPORT_EXE;
    if (fs::exists(base + "/macros")) args.insert(args.end(), {"-H", "macros"});
    args.insert(args.end(), {"-H", "hmmdefs"});
    if (fs::exists(base + "/dict")) args.insert(args.end(), {"--dict", "dict"});
    args.insert(args.end(), c.arguments.begin(), c.arguments.end());
    args.insert(args.end(), {"models.lst", "out"});
  } else {
    const std::string fixture = kHostile + "/" + c.fixture;
    if (c.fixture.rfind("wd-", 0) == 0) {
      CopyTree(fixture, base);
    } else {
      CopyTree(kGolden + "/wd", base);
      if (c.fixture.rfind("definition-", 0) == 0) fs::copy_file(fixture, base + "/" + MODEL_DIR + "/tone", fs::copy_options::overwrite_existing);
      if (c.fixture.rfind("model-list-", 0) == 0) fs::copy_file(fixture, base + "/" + MODEL_LIST_FILE, fs::copy_options::overwrite_existing);
      if (c.fixture.rfind("lexicon-", 0) == 0) fs::copy_file(fixture, base + "/" + LEXICON_FILE, fs::copy_options::overwrite_existing);
      if (c.fixture.rfind("test-list-", 0) == 0) fs::copy_file(fixture, base + "/" + TEST_LIST_FILE, fs::copy_options::overwrite_existing);
      if (c.fixture.rfind("recording-", 0) == 0) {
        fs::copy_file(fixture, base + "/wav/" + c.fixture);
        ListOnly(base, c.fixture);
      }
    }
    if (c.prepare) wd = c.prepare(base);
    program = c.program == Program::Live        ? HMM_LIVE_EXE
              : c.program == Program::Recognise ? HMM_RECOGNISE_EXE
              : c.program == Program::Dump      ? HMM_DUMP_EXE
                                                : HMM_BATCH_EXE;
    if (c.program == Program::Dump) {
      fs::create_directory(wd + "/out");
      args = {wd + "/out"};
    }
    if (!c.arguments.empty()) {
      args.clear();
      for (const std::string& a : c.arguments) args.push_back(ReplaceAll(a, "<WD>", wd));
    }
  }
  // Through timeout(1), so that a program that blocks fails the row instead
  // of hanging the suite; the live test without any sound device.
  std::vector<std::string> command = {"--kill-after=5", kGuardSeconds, "/usr/bin/env", "HMM_ALSA_PCM=no_such_pcm"};
  command.insert(command.end(), c.environment.begin(), c.environment.end());
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  CommandResult r = RunProgram("/usr/bin/timeout", command, wd, c.input, IsOurs(c.program));
  const bool platformPaths = c.program == Program::Recognise || c.program == Program::Dump;
  std::string expected = ReplaceAll(platformPaths ? WithPlatformPaths(c.output) : c.output, "<WD>", wd);
  expected = ReplaceAll(expected, "<MODELDIR199>", (wd + "\\" + MODEL_DIR).substr(0, 199));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.output, expected);
  if (c.program == Program::Build || (c.program == Program::Import && c.status != 0)) {
    EXPECT_FALSE(fs::exists(base + "/out/" + MODEL_LIST_FILE)) << "nothing written";
  }
}

// Every fixture in the folder has its row, so none is left untested.
TEST(HostileFixtures, EveryFixtureHasItsRow) {
  std::vector<std::string> named;
  for (const HostileCase& c : Cases()) named.push_back(c.fixture);
  for (const auto& entry : fs::directory_iterator(kHostile)) {
    const std::string name = entry.path().filename().string();
    if (name == "README.md") continue;
    EXPECT_NE(std::find(named.begin(), named.end(), name), named.end()) << name << " has no row";
  }
}

// Every allocation that the start-up reaches, made to fail in turn: each ends
// with its message and status 1, never a crash or a write through null; past
// the last one the run is whole.
TEST(AllocationFailure, EveryAllocationOfTheStartUpEndsWithItsMessage) {
  TempDir dir;
  CopyTree(kGolden + "/wd", dir.Path());
  const std::string wd = fs::canonical(dir.Path()).string();
  const std::string vector = "CreateVector: Cannot create vector with ";
  int storeMessages = 0, vectorMessages = 0, lowBinMessages = 0;
  int n = 1;
  for (; n <= 1000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    CommandResult r = RunProgram("/usr/bin/timeout", {kGuardSeconds, "/usr/bin/env",
                                 "HMM_FAIL_ALLOCATION=" + std::to_string(n), HMM_BATCH_FAILING_ALLOCATION_EXE}, wd);
    if (r.status == 0) {
      EXPECT_EQ(r.output, ReplaceAll(GOLDEN, "<WD>", wd));
      break;
    }
    EXPECT_EQ(r.status, 1) << r.output;
    if (r.output == "HMM Memory allocation error !\n") {
      ++storeMessages;
    } else if (r.output == "CreateLoBin: Cannot create lowBin array") {
      ++lowBinMessages;
    } else if (r.output.rfind(vector, 0) == 0 && r.output.size() > vector.size() + strlen(" elements") &&
               r.output.compare(r.output.size() - 9, 9, " elements") == 0 &&
               r.output.find_first_not_of("0123456789", vector.size()) == r.output.size() - 9) {
      ++vectorMessages;
    } else {
      ADD_FAILURE() << "unexpected output: " << r.output;
    }
  }
  EXPECT_LT(n, 1000) << "the run never completed";
  EXPECT_EQ(storeMessages, 1);
  EXPECT_GE(vectorMessages, 1);
  EXPECT_EQ(lowBinMessages, 1);
}

#if defined(HMM_POISON_BUFFERS)
// The poisoned build is on: after an utterance, what it did not write still
// holds the pattern, so that any read of it would show in the results.
TEST(PoisonedBuffers, HoldThePatternWhereTheUtteranceDidNotWrite) {
  TempDir dir;
  CopyTree(kGolden + "/wd", dir.Path());
  ScopedRestore keepStore(ModelStore);
  ScopedRestore keepCount(ModelCount);
  ModelStore = nullptr;
  AllocModelStore(MODEL_CAPACITY);
  const std::string modelDir = dir.Path() + "\\" + MODEL_DIR;
  {
    ScopedWorkingDir inside(dir.Path());
    _getcwd(WorkingDir, WORKING_DIR_LIMIT);
    LoadModelList(modelDir.c_str());
  }
  InitFrontEnd();
  std::memset(SampleBuffer, 0x11, 4000);
  EXPECT_EQ(CaptureStdout([] { AnalyseUtterance(2000); }),
            "Total Frame Num (Total feature vector Num)=11\nState Observation Calculation OK\n");
  const unsigned poison = POISON_BITS;
  EXPECT_EQ(FloatBits(FeatureMatrix[11][0]), poison);
  EXPECT_EQ(FloatBits(StateObservationTable[0][0][0]), poison);  // entry state slot
  EXPECT_EQ(FloatBits(StateObservationTable[11][0][1]), poison);  // past the last frame
  EXPECT_NE(FloatBits(StateObservationTable[10][0][1]), poison);
  EXPECT_EQ(SampleBuffer[2000], 0x5AA5);
  FreeModelStore();
}
#endif

}  // namespace
