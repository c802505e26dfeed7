// hmmharness.adapt: a Models object adapted to a speaker, as hmm_adapt
// adapts a working directory's models.
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "python/harness_calls.h"
#include "python/module_support.h"

namespace {

// One (word, data) pair of the recordings argument: data a 1-D int16 array
// of samples or a float32 (frames, 39) array of feature rows.
AdaptInput InputOf(const py::handle& item, size_t index) {
  // The index counts from zero, so a fault in the second pair reads "adapt: recordings[1]". The
  // same text prefixes the faults raised for this pair here and is handed on to FeatureRowsOf.
  const std::string where = "adapt: recordings[" + std::to_string(index) + "]";
  // Only a tuple or a list passes. A str is a sequence too, and one of two characters would
  // otherwise go on as a pair.
  if (!PyTuple_Check(item.ptr()) && !PyList_Check(item.ptr()))
    throw py::type_error(where + " must be a (word, samples or feature rows) pair, not " + TypeName(item));
  // reinterpret_borrow checks nothing by itself; it relies on the type test above.
  const auto pair = py::reinterpret_borrow<py::sequence>(item);
  if (pair.size() != 2)
    throw py::value_error(where + " must be a (word, samples or feature rows) pair, not of " + std::to_string(pair.size()) +
                          " items");
  AdaptInput in;
  const py::object word = pair[0];
  if (!PyUnicode_Check(word.ptr()) && !PyBytes_Check(word.ptr()))
    throw py::type_error(where + ": the word must be a str or bytes, not " + TypeName(word));
  in.word = FileSystemPath(word);  // a name as the files spell it
  const py::object data = pair[1];
  // A plain list of numbers stops here: it would have to be converted, and its type guessed.
  if (!py::isinstance<py::array>(data))
    throw py::type_error(where + ": the recording must be a 1-D int16 array of samples or a float32 (frames, 39) array "
                         "of feature rows, not " + TypeName(data));
  const auto a = py::reinterpret_borrow<py::array>(data);
  // Kind 'i' with two bytes is int16 in either byte order, since neither property tells the order.
  // uint16 has kind 'u' and falls through to the refusal at the end.
  if (a.dtype().kind() == 'i' && a.dtype().itemsize() == 2) {
    if (a.ndim() != 1) throw py::value_error(where + ": samples must be 1-D, not of shape " + ShapeText(a));
    // The dtype is int16 already, so forcecast can change only byte order and layout, not values.
    // A slice such as a[::2] has gaps between its samples; the pointer range below needs them side
    // by side.
    auto native = py::array_t<int16_t, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!native) throw py::error_already_set();
    // A copy, because the samples are used after the GIL is released, when the caller's array may
    // change.
    in.samples.assign(native.data(), native.data() + native.size());
    return in;
  }
  if (a.dtype().kind() == 'f' && a.dtype().itemsize() == 4) {
    int frames = 0;
    // The frame count is not kept: AdaptModelsObject works it out again from the number of values.
    in.rows = FeatureRowsOf(where.c_str(), data, &frames);
    // The flag, not the emptiness of a vector, tells AdaptModelsObject which kind of data came.
    // Without it a (0, 39) array would be taken for a recording of no samples.
    in.hasRows = true;
    return in;
  }
  // float64, NumPy's usual type for floats, ends here, as do int32 and uint16.
  throw py::type_error(where + ": the recording must be int16 samples or float32 feature rows, not " +
                       py::str(a.dtype()).cast<std::string>() + " (nothing is converted)");
}

// Both ends are allowed. The test is written as a negation so that NaN fails: each comparison with
// NaN is false, while the form "value < 0 || value > high" would let it pass. Numbers go through
// Python's str, so a limit of one million reads 1000000.0.
void CheckRange(const char* name, double value, double high) {
  if (!(value >= 0.0 && value <= high))
    throw py::value_error(std::string("adapt: ") + name + " must be from 0 to " + py::str(py::float_(high)).cast<std::string>() +
                          ", not " + py::str(py::float_(value)).cast<std::string>());
}

// Arguments are checked first, then all recordings are copied into C++ data, and only then does
// the work run without the GIL. The options come before the recordings, so a wrong option is
// reported without copying a sample.
py::object Adapt(const ModelsObject& models, const LexiconObject& lexicon, const py::handle& recordings, bool mllrOnly,
                 bool mapOnly, double mapWeight, int classes, const std::string& transform, double mllrWeight,
                 double minFrames, int passes, const py::object& threads) {
  ModuleCall call;
  if (!PyList_Check(recordings.ptr()) && !PyTuple_Check(recordings.ptr()))
    throw py::type_error("adapt: recordings must be a list of (word, samples or feature rows) pairs, not " +
                         TypeName(recordings));
  // Each flag turns the other step off, so both together would turn off both.
  if (mllrOnly && mapOnly) throw py::value_error("adapt: mllr_only and map_only leave nothing to do together");
  SpeakerAdaptOptions options;
  AdaptationOptions& a = options.adaptation;
  // Crossed on purpose: map_only clears mllr and mllr_only clears map. With neither flag given,
  // both steps stay on.
  a.mllr = !mapOnly;
  a.map = !mllrOnly;
  CheckRange("map_weight", mapWeight, MAX_ADAPT_MAP_WEIGHT);
  CheckRange("mllr_weight", mllrWeight, MAX_ADAPT_MLLR_WEIGHT);
  CheckRange("min_frames", minFrames, MAX_ADAPT_MIN_FRAMES);
  a.tau = mapWeight;
  a.mllrOptions.priorWeight = mllrWeight;
  a.mllrOptions.minOccupancy = minFrames;
  if (classes < 1 || classes > MAX_REGRESSION_CLASSES)
    throw py::value_error("adapt: classes must be from 1 to " + std::to_string(MAX_REGRESSION_CLASSES) + ", not " +
                          std::to_string(classes));
  a.regressionClasses = classes;
  // On success the parsed shape is stored straight into the options.
  if (!ParseMllrShape(transform, &a.mllrOptions.shape))
    throw py::value_error("adapt: transform must be 'full', 'blocks' or 'diagonal', not '" + transform + "'");
  if (passes < 1 || passes > MAX_ADAPT_PASSES)
    throw py::value_error("adapt: passes must be from 1 to " + std::to_string(MAX_ADAPT_PASSES) + ", not " +
                          std::to_string(passes));
  options.passes = passes;
  const int count = ThreadsOf("adapt", threads);
  const auto list = py::reinterpret_borrow<py::sequence>(recordings);
  if (list.size() == 0) throw py::value_error("adapt: no recordings");
  // A lexicon may hold several entries of one word; the set keeps one of each and makes the test
  // for each recording quick.
  const std::set<std::string> words(lexicon.lexicon.names.begin(), lexicon.lexicon.names.end());
  std::vector<AdaptInput> inputs;
  for (size_t i = 0; i < list.size(); ++i) {
    // Pairs are checked in order, each completely before the next, so the first faulty pair is the
    // one reported. Within a pair, type and shape faults come before an unknown word.
    inputs.push_back(InputOf(list[i], i));
    if (words.count(inputs.back().word) == 0)
      throw py::value_error("adapt: recordings[" + std::to_string(i) + "]: " +
                            py::repr(NameText(inputs.back().word)).cast<std::string>() + " is not a word of the lexicon");
  }
  // Filled without the GIL, so it is a plain C++ object until the end. If the work fails it is
  // dropped here and Python does not see it.
  auto adapted = std::make_shared<ModelsObject>();
  std::vector<std::string> notes;
  std::string problem;
  // The lambda must touch no Python object and raise no Python exception: it works on the copied
  // inputs and hands back its outcome as text.
  WithoutGil([&] { problem = AdaptModelsObject(models, lexicon, inputs, options, count, adapted.get(), &notes); });
  // Warnings need the GIL, so they wait until now. They go before the failure below, so that when
  // no recording is left the caller still learns why each was dropped.
  for (const std::string& note : notes) Warn("adapt: " + note);
  if (!problem.empty()) throw HarnessFailure("adapt: " + problem);
  return py::cast(adapted);
}

}  // namespace

// Names are bound to Adapt's parameters by position. mllr_only and map_only are both bool, so the
// compiler would not notice them swapped; change both lists together. The signature in the text
// repeats the defaults as plain numbers, so a changed constant needs the text changed too.
void RegisterAdapt(py::module_& m) {
  m.def("adapt", &Adapt, py::arg("models"), py::arg("lexicon"), py::arg("recordings"),
        py::arg("mllr_only") = false, py::arg("map_only") = false, py::arg("map_weight") = ADAPT_MAP_WEIGHT,
        py::arg("classes") = ADAPT_CLASSES, py::arg("transform") = "diagonal",
        py::arg("mllr_weight") = ADAPT_MLLR_WEIGHT, py::arg("min_frames") = MllrOptions{}.minOccupancy, py::arg("passes") = 1,
        py::arg("threads") = py::none(),
        R"doc(adapt(models, lexicon, recordings, mllr_only=False, map_only=False, map_weight=1000.0, classes=2, transform='diagonal', mllr_weight=300.0, min_frames=200.0, passes=1, threads=None)
--

-> Models

The models adapted to one speaker, as hmm_adapt adapts a working directory's
(docs/adaptation.md): each recording aligned to its word (sil word sil, the
lexicon's spelling; of several entries of the word the best path wins) by
the recogniser's own scoring and search, then MLLR of the means over
regression classes, then MAP of the means. Only means change; the result
has models' names, states, variances, weights and transitions, and, with the
same recordings in the same order and the same options, the means hmm_adapt
writes, bit for bit. hmm_adapt takes its recordings in byte order of their
file names.

models: a Models object (load_models); lexicon: a Lexicon (load_lexicon),
its model indices positions in models. recordings: a list of (word, data)
pairs; word a str (or bytes) naming a word of lexicon; data either the
recording's samples, a 1-D int16 array (features computed as the programs
compute them, from every sample, as hmm_adapt reads its recordings), or its
features, a float32
(frames, 39) array (features(), read_parameter_file()), used as they are.
A word not in lexicon raises ValueError; another type or dtype TypeError.

Options, as hmm_adapt's: mllr_only (no MAP step), map_only (no MLLR: the
Gaussians of words without recordings stay as they are), map_weight (MAP
prior weight in frames, 0 to 1e6), classes (MLLR regression classes, 1 to
256), transform ('full', 'blocks' or 'diagonal'), mllr_weight (prior weight
in frames holding each transform towards the identity, 0 to 1e9; 0: the
maximum-likelihood transform), min_frames (frames a class needs for a
transform of its own), passes (alignments, 1 to 20). threads: as for loglik;
the result is the same whatever it is.

A recording with no whole frame or no path through its word is left out
with a HarnessWarning; when none is left, or a word is spelled with a model
that is not in models or has no transitions, HarnessError is raised.

Safe to call from several threads at once (the GIL is released meanwhile).
)doc");
}
