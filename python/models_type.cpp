// hmmharness.Models, load_models and loglik.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/common.h"
#include "python/harness_calls.h"
#include "python/module_support.h"

namespace {

using ModelsPtr = std::shared_ptr<ModelsObject>;

// The padded shape the arrays have: S state slots (the largest state count
// of the set, at least MAX_STATES) and M mixture slots (the most mixtures of
// a state, at least MAX_MIXES).
int StateSlots(const ModelsObject& m) { return CellWidth(m); }
// Starting from MAX_MIXES makes it the lower bound, also for a set without states; a single state
// with more mixtures widens the axis for the whole set. The result is what keeps the copies in
// MixtureArray within their slots.
int MixtureSlots(const ModelsObject& m) {
  int most = MAX_MIXES;
  for (int count : m.context.models.mixCount) most = std::max(most, count);
  return most;
}

// One of the set's arrays in the record's layout, [model][slot](...): what
// field gives each emitting slot's values (shape inner of them), fill
// elsewhere.
template <typename T, typename Fill>
py::array SlotArray(const ModelsObject& m, const std::vector<py::ssize_t>& inner, T fill, Fill&& fillSlot) {
  const ModelSet& set = m.context.models;
  const py::ssize_t models = ModelCountOf(set), slots = StateSlots(m);
  // The number of values in one slot, the product of the inner dimensions. An empty inner shape
  // leaves it at 1, which NumMixes uses to get one value per slot.
  size_t per = 1;
  for (py::ssize_t d : inner) per *= static_cast<size_t>(d);
  // Everything is preset to fill, and fillSlot then overwrites the emitting slots only, so padding
  // and the entry and exit slots need no code of their own.
  std::vector<T> values(static_cast<size_t>(models * slots) * per, fill);
  // Slot q runs from 1 to numStates - 2: a model of 5 states fills slots 1, 2 and 3, and one of 2
  // states or fewer fills none. With 6 slots and 39 values per slot, slot 2 of model 1 starts at
  // (1 * 6 + 2) * 39 = 312. Slots that share a state each get their own copy of its values.
  for (int j = 0; j < models; ++j)
    for (int q = 1; q <= set.numStates[static_cast<size_t>(j)] - 2; ++q)
      fillSlot(StateOfSlot(set, j, q), values.data() + (static_cast<size_t>(j) * slots + q) * per);
  // The dimensions must multiply to the size of values, in the same row-major order as the offsets
  // above.
  std::vector<py::ssize_t> shape = {models, slots};
  shape.insert(shape.end(), inner.begin(), inner.end());
  py::array a = OwnedArray<T>(std::move(values), shape);
  // The array is a copy, so a write to it could not reach the models; making it read-only turns
  // such an attempt into an error instead of a silent no-effect.
  a.attr("setflags")(py::arg("write") = false);
  return a;
}

// A mixture field (VEC_SIZE values, or one) of each state's mixtures into
// slots of M mixtures.
py::array MixtureArray(const ModelsObject& m, const std::vector<float>& field, int width, float fill) {
  const ModelSet& set = m.context.models;
  // As the largest mixture count of the set, this guarantees that count * width values fit into
  // the mixtures * width places of a slot.
  const int mixtures = MixtureSlots(m);
  std::vector<py::ssize_t> inner = {mixtures};
  // A field of one value per mixture gets no last axis, so weight and gconst come out as (models,
  // S, M) and not (models, S, M, 1).
  if (width > 1) inner.push_back(width);
  return SlotArray<float>(m, inner, fill, [&](int s, float* out) {
    // The mixtures of all states lie in one pool, those of a state side by side from firstMix on.
    // With first 4, count 2 and width 39, elements 156 to 233 are copied to the first 78 places of
    // the slot; the mixture slots after them keep fill.
    const size_t first = set.firstMix[static_cast<size_t>(s)];
    const int count = set.mixCount[static_cast<size_t>(s)];
    std::copy(field.begin() + static_cast<long>(first * width), field.begin() + static_cast<long>((first + count) * width),
              out);
  });
}

py::array NumStates(const ModelsObject& m) {
  std::vector<int16_t> values(m.context.models.numStates.begin(), m.context.models.numStates.end());
  // The size must be read before the next line moves the vector away.
  const auto models = static_cast<py::ssize_t>(values.size());
  py::array a = OwnedArray<int16_t>(std::move(values), {models});
  a.attr("setflags")(py::arg("write") = false);
  return a;
}

py::array NumMixes(const ModelsObject& m) {
  // With an empty inner shape the result is (models, S). A model of 4 states whose emitting states
  // have 2 and 3 mixtures reads 1, 2, 3, 1 and then 1 in each further slot.
  const ModelSet& set = m.context.models;
  // A slot that holds no emitting state counts one mixture, as the store's
  // reader presets them.
  return SlotArray<int16_t>(m, {}, 1, [&](int s, int16_t* out) { *out = static_cast<int16_t>(set.mixCount[static_cast<size_t>(s)]); });
}

// Has loops of its own because SlotArray visits emitting slots only, while transitions also leave
// the entry state and reach the exit state.
py::array LogTrans(const ModelsObject& m) {
  const ModelSet& set = m.context.models;
  const py::ssize_t models = ModelCountOf(set), slots = StateSlots(m);
  // Cells outside a model's own n x n block stay 0. That is padding, not the logarithm of a
  // probability; num_states tells where it begins.
  std::vector<float> values(static_cast<size_t>(models * slots * slots), 0.0f);
  for (int j = 0; j < models; ++j) {
    const int n = set.numStates[static_cast<size_t>(j)];
    // The source matrix is packed with n columns and the result has slots columns, so rows must be
    // copied with different strides. With n = 3 and 6 slots, the entry from slot 1 to slot 2 moves
    // from 1 * 3 + 2 = 5 to 1 * 6 + 2 = 8 within the model's block.
    const float* logTrans = LogTransitionsOf(set, j);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c)
        values[(static_cast<size_t>(j) * slots + r) * slots + c] = logTrans[static_cast<size_t>(r) * n + c];
  }
  py::array a = OwnedArray<float>(std::move(values), {models, slots, slots});
  a.attr("setflags")(py::arg("write") = false);
  return a;
}

// Resolves every path while the GIL is held, loads without it, then reports. An object whose
// loading gave a fault is never handed to Python, because the raise comes before the cast.
py::object LoadModels(const py::object& workdir, const py::object& modelList, const py::object& modelDir) {
  ModuleCall call;
  // The working directory gives the fixed names of what is not named, as
  // the current directory does for hmm_recognise.
  const std::string dir = ResolvedDirectory(workdir.is_none() ? py::object(py::str(".")) : workdir);
  WorkingFiles files = FilesOf(dir);
  // The two overrides are independent: another model list may be combined with the directory's own
  // definitions, or the reverse. Either way the working directory passed to the loader stays dir.
  if (!modelList.is_none()) files.modelList = InputPathOf("load_models", "models", modelList);
  if (!modelDir.is_none()) files.modelDir = InputPathOf("load_models", "model_dir", modelDir);
  auto models = std::make_shared<ModelsObject>();
  std::vector<std::string> warnings;
  InputFault fault;
  // Runs without the GIL, so only C++ values may be used inside; models is not yet visible to any
  // other thread.
  WithoutGil([&] { fault = LoadModelsObject(dir, files, models.get(), &warnings); });
  // Reported ahead of the fault, so that what was noticed before a failing definition still
  // reaches the caller.
  for (const std::string& w : warnings) Warn(w);
  if (fault) RaiseFault(fault);
  return py::cast(models);
}

py::array LogLik(const ModelsObject& models, const py::handle& features, const py::object& threads) {
  ModuleCall call;
  int frames = 0;
  // The rows are held in a vector of this call, so another Python thread that writes to the
  // caller's array during scoring cannot change them. Both arguments are converted before the GIL
  // is released, since that needs Python objects.
  std::vector<float> rows = FeatureRowsOf("loglik", features, &frames);
  const int count = ThreadsOf("loglik", threads);
  std::vector<float> cells;
  std::string mismatch;
  // The models are only read, through a const reference, and cells and mismatch belong to this
  // call; that is what lets several threads score with one Models object.
  WithoutGil([&] { mismatch = ScoreFeatureRows(models, rows.data(), frames, count, &cells); });
  // A non-empty text reports a check-mode difference; the cells are then dropped and not returned.
  if (!mismatch.empty()) throw HarnessFailure(mismatch);
  // The shape repeats the layout in which ScoreFeatureRows fills the cells, frames x models x
  // CellWidth, so a change to one must be made in the other. With no frames the first dimension is
  // 0 and the array is empty.
  return FloatArray(std::move(cells),
                    {frames, static_cast<py::ssize_t>(ModelCountOf(models.context.models)), CellWidth(models)});
}

// Models: (working dir, names, whether each definition gave transitions,
// definition paths, num_states, state of each emitting slot, transition
// probabilities, mixtures of each state, means, variances, constants,
// weights): the pools as they are, from which the rest follows.
py::tuple ModelsState(const ModelsObject& m) {
  ModuleCall call;
  // Neither firstMix nor invVar, which the array properties read, is put into the state.
  // ModelsOfState does not set them itself either; it calls CompleteModelSet and PrepareContext
  // once the stored fields are in place.
  const ModelSet& set = m.context.models;
  // All three tuples take their length from names, which relies on hasTransitions and
  // definitionPaths having one entry per model.
  py::tuple names(set.names.size()), transitions(set.names.size()), paths(set.names.size());
  for (size_t i = 0; i < set.names.size(); ++i) {
    names[i] = py::bytes(set.names[i]);
    // Written as a true Python bool, because ModelsOfState refuses any other type in this place.
    transitions[i] = py::bool_(set.hasTransitions[i] != 0);
    paths[i] = py::bytes(m.context.definitionPaths[i]);
  }
  // The positions are a contract with ModelsOfState, which reads them by number: 0 to 3 are the
  // directory and the per-model tuples, 4 to 11 the arrays. A field added or moved here needs the
  // same change there, including its size test.
  return py::make_tuple(py::bytes(m.workingDir), names, transitions, paths, ArrayOf(set.numStates), ArrayOf(set.stateOfSlot),
                        ArrayOf(set.transProb), ArrayOf(set.mixCount), ArrayOf(set.mean), ArrayOf(set.variance),
                        ArrayOf(set.gconst), ArrayOf(set.weight));
}

// Inverse of ModelsState. A pickle can hold anything, so types and lengths are tested before use,
// and the object is returned only after the complete set has been accepted.
ModelsPtr ModelsOfState(const py::tuple& state) {
  ModuleCall call;
  const char* what = "Models";
  if (state.size() != 12 || !PyTuple_Check(state[1].ptr())) RefuseState(what);
  // The names tuple fixes the model count, and TupleOfState is given that count for the other two
  // tuples, so the loop can index all three with j.
  const size_t count = py::reinterpret_borrow<py::tuple>(state[1]).size();
  const py::tuple names = TupleOfState(state[1], count, what);
  const py::tuple transitions = TupleOfState(state[2], count, what);
  const py::tuple paths = TupleOfState(state[3], count, what);
  auto models = std::make_shared<ModelsObject>();
  models->workingDir = BytesOfState(state[0], what);
  ModelSet& set = models->context.models;
  for (size_t j = 0; j < count; ++j) {
    set.names.push_back(BytesOfState(names[j], what));
    // Blanks, line ends and zero bytes are refused, as are empty names. The length 5 is needed for
    // the zero byte, at which a string made from the bare literal would stop.
    if (set.names.back().empty() || set.names.back().find_first_of(std::string(" \t\n\r\0", 5)) != std::string::npos)
      RefuseState(what);
    // A strict type test: an integer 1 or another true value is refused rather than converted.
    if (!PyBool_Check(transitions[j].ptr())) RefuseState(what);
    set.hasTransitions.push_back(transitions[j].cast<bool>() ? 1 : 0);
    models->context.definitionPaths.push_back(BytesOfState(paths[j], what));
  }
  // The arrays are read into the pools one at a time, and no length is compared with count or with
  // another array in these lines. How they fit together is left to CompleteModelSet.
  set.numStates = VectorOfState<int>(state[4], what);
  set.stateOfSlot = VectorOfState<int>(state[5], what);
  set.transProb = VectorOfState<float>(state[6], what);
  set.mixCount = VectorOfState<int>(state[7], what);
  set.mean = VectorOfState<float>(state[8], what);
  set.variance = VectorOfState<float>(state[9], what);
  set.gconst = VectorOfState<float>(state[10], what);
  set.weight = VectorOfState<float>(state[11], what);
  // Must follow the last field, since it works on the set as a whole; a false result refuses the
  // state.
  if (!CompleteModelSet(&set)) RefuseState(what);
  // Comes last because the context is prepared from a set that has already been completed and
  // accepted.
  PrepareContext(&models->context);
  return models;
}

}  // namespace

void RegisterModels(py::module_& m) {
  // ModelsPtr is the holder, the same shared_ptr type that load_models and the unpickling function
  // return. Each array property builds a full copy on every access, so m.mean[j] inside a loop
  // copies all means each time; fetch the array once.
  py::class_<ModelsObject, ModelsPtr>(m, "Models", R"doc(The models of one working directory, as load_models read them.

The object owns its models: it stays valid, and its arrays keep their values,
however many other sets are loaded later. Any number of models, of any
number of states and mixtures, with names of any length: the arrays give
them in the layout of the harness's fixed records, state slot q the file's
state q + 1 (S slots, the largest state count of the set and at least
MAX_STATES), mixture slot i the file's mixture i + 1 (M slots, the most
mixtures of a state and at least MAX_MIXES). Each array is a read-only copy
made when it is asked for; a set of many models and mixtures takes as much
memory. Slots no emitting state fills hold 0, except the mixture counts and
weights, which count one mixture of weight 1 there.

A Models object pickles and copies (copy, deepcopy) with its models and
working directory, not its files: the copy needs no working directory, so
multiprocessing, with any start method, hands models to its workers.
)doc")
      .def(py::pickle(&ModelsState, &ModelsOfState))
      .def("__len__", [](const ModelsObject& s) { return ModelCountOf(s.context.models); }, "Number of models.")
      .def("__repr__",
           [](const ModelsObject& s) {
             return "<hmmharness.Models: " + std::to_string(ModelCountOf(s.context.models)) + " models of " + s.workingDir +
                    ">";
           },
           "The number of models and their working directory.")
      .def_property_readonly(
          "working_dir", [](const ModelsObject& s) { return NameText(s.workingDir); },
          "The working directory the models were loaded from, absolute, links resolved.")
      .def_property_readonly(
          "names",
          [](const ModelsObject& s) {
            // Text for display and lookup, made with NameText; the pickled state keeps the raw
            // bytes instead.
            py::tuple names(s.context.models.names.size());
            for (size_t i = 0; i < s.context.models.names.size(); ++i) names[i] = NameText(s.context.models.names[i]);
            return names;
          },
          "Model names in the order of the model list: names[j] is model index j.")
      .def_property_readonly(
          "states", [](const ModelsObject& s) { return StateCountOf(s.context.models); },
          "Number of distinct emitting states: states of the same parameters (a tied set's shared states) are one, "
          "scored once per frame.")
      .def_property_readonly("num_states", &NumStates,
                             "int16 (models,): state count N of each model, entry and exit states included.")
      .def_property_readonly("num_mixes", &NumMixes, "int16 (models, S): mixture count of each state slot.")
      .def_property_readonly(
          "mean", [](const ModelsObject& s) { return MixtureArray(s, s.context.models.mean, VEC_SIZE, 0.0f); },
          "float32 (models, S, M, 39): mean vectors.")
      .def_property_readonly(
          "inv_var", [](const ModelsObject& s) { return MixtureArray(s, s.context.models.invVar, VEC_SIZE, 0.0f); },
          "float32 (models, S, M, 39): reciprocals of the variances, 1 / v rounded to float32.")
      .def_property_readonly(
          "gconst", [](const ModelsObject& s) { return MixtureArray(s, s.context.models.gconst, 1, 0.0f); },
          "float32 (models, S, M): each Gaussian's constant as written after <GCONST>.")
      .def_property_readonly(
          "weight", [](const ModelsObject& s) { return MixtureArray(s, s.context.models.weight, 1, 1.0f); },
          "float32 (models, S, M): mixture weights, linear.")
      .def_property_readonly("log_trans", &LogTrans,
                             "float32 (models, S, S): natural logarithms of the transition probabilities, "
                             "[from slot][to slot]; a probability not above 0 is -inf, no path (the batch program floors it to 1e-30).");

  // The argument called models is the path of a model list here, whereas in loglik the same name
  // is a loaded Models object. The names "models" and "model_dir" are also passed to InputPathOf
  // as text, so renaming an argument means changing both places.
  m.def("load_models", &LoadModels, py::arg("workdir") = py::none(), py::arg("models") = py::none(),
        py::arg("model_dir") = py::none(), R"doc(load_models(workdir=None, models=None, model_dir=None)
--

-> Models

Loads the models of a working directory as our own programs do: the model
list workdir/rcdmodel and each model's definition in workdir/HMM_model/.
workdir is a str, bytes or path-like, made absolute with its links resolved;
None is the current directory. models names another model list and
model_dir another folder of definitions, as hmm_recognise's --models and
--model-dir do (a relative path is taken from the current directory, as
open() takes it); a path with a backslash, which the system's paths would
take for a separator, raises ValueError on POSIX.

A file that cannot be opened raises OSError (FileNotFoundError,
IsADirectoryError, PermissionError, ...) naming it; one whose contents are
wrong raises HarnessError naming the file, the line and what is wrong. An
unknown token in a definition gives a HarnessWarning and is passed over.
The returned object owns its models and stays valid after later loads.

Safe to call from several threads at once (the GIL is released meanwhile).
)doc");

  // Callers that take a maximum over slots must allow for NaN: for a model of 5 states, slots 1 to
  // 3 hold numbers, while slot 0 and the slots from 4 on do not.
  m.def("loglik", &LogLik, py::arg("models"), py::arg("features"), py::arg("threads") = py::none(),
        R"doc(loglik(models, features, threads=None)
--

-> float32 array (frames, models, S)

The log output likelihood of every frame under every emitting state of every
model, bit for bit the cells hmm_dump writes to its .npy files: [t, j, q] is
frame t under state slot q (the file's state q + 1) of model index j, S the
largest state count of the set and at least MAX_STATES. Slot 0 and the slots
from numStates - 1 on are NaN, as are all cells of a model with 2 states or
fewer. States of the same parameters are scored once.

models: a Models object from load_models. features: float32 (frames, 39)
(from features() or read_parameter_file()), either byte order, any number of
frames; float64 and other dtypes raise TypeError (a conversion would round).
No frames give an empty (0, models, S) array. threads: how many task threads
the call may use (None: all); the cells are the same whatever it is.

Safe to call from several threads at once: it works in buffers of its own
(the GIL is released meanwhile).
)doc");
}
