// The compiled part of the Python package hmmharness, hmmharness._core: the
// harness's features, models, state likelihoods, word decisions and parameter
// files as NumPy arrays, computed by the same routines as our own programs and
// so with the same bits. The package (hmmharness/__init__.py) gives its
// functions, classes and constants as its own. Each
// part is in a file of its own: the models (models_type.cpp), the lexicon
// (lexicon_type.cpp), the decision (recognition_type.cpp), features and
// files (files_calls.cpp); what they share in module_support.*, the calls of
// the system in harness_calls.*.
#include <pybind11/pybind11.h>

#include "common/common.h"
#include "common/version.h"
#include "platform/platform.h"
#include "python/harness_calls.h"
#include "python/module_support.h"

namespace {

constexpr char ModuleDoc[] = R"doc(The HMM test harness from Python.

Features, model parameters and state log-likelihoods as NumPy arrays, and the
word decision, computed by the same routines as the programs hmm_dump and
hmm_recognise (and, inside its capacities, hmm_batch) and so bit for bit
equal to theirs. Model sets of any size: any number of models, states,
mixtures and words, names of any length, utterances of any length.

Every call works in contexts and buffers of its own: calls from several
threads run side by side, each sharing its work among the task threads (one
per processor the process may use; threads= says how many a call may take).
While any call runs, the GIL is released, so other Python threads go on.
Every result is a copy that later calls do not change.

A file that cannot be opened raises OSError (FileNotFoundError,
IsADirectoryError, PermissionError, ...); a file whose contents are wrong
raises HarnessError naming the file, the line and what is wrong; the
interpreter goes on and the next call works. What loading or deciding meets
and goes on after (an unknown token in a definition, a lexicon index that
names no model) becomes a HarnessWarning.

The module outlives what its process does around it. A fork from any thread
(os.fork, multiprocessing's "fork") gives a child whose calls work, with task
threads of its own. Models, Lexicon and Recognition objects pickle and copy,
and the functions pickle by name, so multiprocessing with "spawn" or
"forkserver" passes them too. The function a spawned worker runs must be
importable by its module and name: one defined in a script or a module, not
one typed at the interactive prompt, which the workers cannot find. When the
interpreter exits while other threads are inside calls, it waits for those
calls to return. Numbers are read and printed as in the "C" locale whatever
locale.setlocale chose.
)doc";

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = ModuleDoc;
  m.attr("__version__") = ProjectVersion();  // pyproject.toml's, as the programs' --version
  // Each function's docstring starts with its signature in the form the
  // interpreter takes for __text_signature__ (inspect.signature, help), the
  // arguments' names and defaults, "--" and a blank line; then what it returns,
  // in NumPy terms. The stub (hmmharness/__init__.pyi) gives the types and a copy of
  // the docstrings.
  py::options options;
  options.disable_function_signatures();
  // The interpreter's signals stay its own (Ctrl-C is KeyboardInterrupt).
  LeaveStopSignalsAlone();

  py::register_exception<HarnessFailure>(m, "HarnessError", PyExc_RuntimeError);
  m.attr("HarnessError").attr("__doc__") =
      "A file whose contents the harness cannot use, or a decision it refuses; the message names the file, its "
      "line and what is wrong.";
  MakeHarnessWarning(m);
  WithoutGil(StartUpHarness);
  RegisterModuleLifetime();

  m.attr("VEC_SIZE") = VEC_SIZE;
  m.attr("MAX_STATES") = MAX_STATES;
  m.attr("MAX_MIXES") = MAX_MIXES;
  m.attr("MAX_SAMPLES") = MAX_SAMPLES;
  m.attr("MAX_FRAMES") = MAX_FRAMES;
  m.attr("SAMPLE_RATE") = SAMPLE_RATE;
  m.attr("FRAME_LEN") = FRAME_LEN;
  m.attr("FRAME_SHIFT") = FRAME_SHIFT;

  RegisterModels(m);
  RegisterLexicon(m);
  RegisterRecognition(m);
  RegisterFiles(m);
  RegisterAdapt(m);

  // The classes and the error are the package's: their names as pickle
  // stores them and tracebacks show them are hmmharness.<name>, as before
  // the compiled part moved into hmmharness._core, so that pickles load
  // whichever of the two made them. (HarnessWarning is made with its name.)
  for (const char* name : {"Models", "Lexicon", "Recognition", "HarnessError"})
    m.attr(name).attr("__module__") = "hmmharness";
}
