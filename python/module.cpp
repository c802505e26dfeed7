// The Python module hmmharness: the harness's features, models, state
// likelihoods and parameter files as NumPy arrays, computed by the same
// routines as the programs and so with the same bits.
//
// Loading models and lexicons and computing features run over the system's
// global buffers, so each of those calls takes the module's lock: they are
// serialised, never overlapped. Scoring and deciding (loglik, recognise) work
// in contexts of their own over the caller's copies and take no lock: calls
// on any model sets run side by side, each sharing its work among the task
// threads. Inputs are copied while the GIL is held; the system then runs with
// the GIL released (other Python threads go on) and its results are copied
// out. A thread that holds the lock never waits for the GIL, so the two
// cannot deadlock.
//
// The module outlives what its process does around it: a fork (from any
// thread) gives a child whose lock is free and whose task threads start with
// its first call; the interpreter's exit waits for every call that gave up
// the GIL to take it back, so that none is ended inside the module.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/common.h"
#include "common/console.h"
#include "models/models.h"
#include "common/tasks.h"
#include "drivers/recognise.h"
#include "python/harness_calls.h"
#include "drivers/parameter_files.h"
#include "platform/platform.h"

namespace py = pybind11;

namespace {

// A fatal end of the system, thrown by the EndProcess handler instead of
// ending the interpreter; the message is what was printed before it.
struct SystemEnd {
  int status;
};

[[noreturn]] void ThrowSystemEnd(int status) { throw SystemEnd{status}; }

// Becomes hmmharness.HarnessError.
class HarnessFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Serialises the calls over the global buffers. Renewed in the child of a
// fork (the parent's was held for the fork), never freed.
std::mutex* SystemLock = new std::mutex;
PyObject* HarnessWarning = nullptr;  // the module's warning class, kept for the module's lifetime

// The calls in progress, and whether the interpreter has begun to exit. When
// the interpreter finalises, it ends every other thread that takes the GIL
// (a forced unwind); a thread ended so inside a call would unwind through
// its objects without the GIL (or, from a destructor, end the process). So
// the interpreter's exit waits for every call to return, and a call that
// another thread makes after that never starts: it parks. Renewed in the
// child of a fork, never freed: a parked thread keeps it until the process
// ends.
struct ModuleCalls {
  std::mutex lock;
  std::condition_variable returned;  // a call has returned
  int count = 0;                     // calls between their ModuleCall's start and end
  bool exiting = false;              // the interpreter runs its exit functions
  std::thread::id exitingThread;     // ... on this thread, whose calls go on
};
ModuleCalls* Calls = new ModuleCalls;

// Gives up the GIL for good: a thread that calls once the interpreter has
// begun to exit waits until the process ends (the interpreter does not wait
// for it: it is a daemon thread, the others have been joined).
[[noreturn]] void ParkForEver() {
  PyEval_SaveThread();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// One call of the module, from its first Python operation to its result made
// (every function below makes its Python result inside the call), counted in
// Calls. The GIL is held at both ends.
class ModuleCall {
 public:
  ModuleCall() : calls_(Calls) {
    std::unique_lock<std::mutex> guard(calls_->lock);
    if (calls_->exiting && std::this_thread::get_id() != calls_->exitingThread) {
      guard.unlock();
      ParkForEver();
    }
    ++calls_->count;
  }
  ~ModuleCall() {
    std::lock_guard<std::mutex> guard(calls_->lock);
    --calls_->count;
    calls_->returned.notify_all();
  }
  ModuleCall(const ModuleCall&) = delete;
  ModuleCall& operator=(const ModuleCall&) = delete;

 private:
  ModuleCalls* calls_;  // the one counted in, though a fork's child renews Calls
};

// Runs work with the GIL released, so that other Python threads go on. The
// GIL is taken back in the ordinary course of the code, never by a destructor
// (an unwind out of one ends the process). Inside a ModuleCall, or the import.
template <typename Work>
void WithoutGil(Work&& work) {
  PyThreadState* state = PyEval_SaveThread();
  try {
    work();
  } catch (...) {
    PyEval_RestoreThread(state);
    throw;
  }
  PyEval_RestoreThread(state);
}

// An exit function of the interpreter (it runs before the finalisation,
// while other threads may still take the GIL): waits, with the GIL released,
// for the calls in progress to return (as long as a call runs at most); from
// then on only this thread's calls run.
void AwaitCallsAtExit() {
  ModuleCalls* calls = Calls;
  PyThreadState* state = PyEval_SaveThread();
  {
    std::unique_lock<std::mutex> guard(calls->lock);
    calls->exiting = true;
    calls->exitingThread = std::this_thread::get_id();
    calls->returned.wait(guard, [&] { return calls->count == 0; });
  }
  PyEval_RestoreThread(state);
}

// Around a fork (os.register_at_fork; the GIL is held). Before it, waits until
// no call is inside the global buffers and holds the lock, so that the child
// gets whole buffers. A thread that holds the lock never waits for the GIL,
// so the wait ends. The child, which has only the forking thread, gets a free
// lock, no calls in flight and task threads of its own on its first call.
void HoldForFork() {
  SystemLock->lock();
  HoldHarnessForFork();
}

void ReleaseInParent() {
  ReleaseHarnessInParent();
  SystemLock->unlock();
}

void RenewInChild() {
  RenewHarnessInChild();
  SystemLock = new std::mutex;
  Calls = new ModuleCalls;
}

// The console of one call: captured from the first print to the last, then
// given back even when the call leaves by an exception.
class CapturedConsole {
 public:
  explicit CapturedConsole(std::string* sink) { SetConsoleCapture(sink); }
  ~CapturedConsole() { SetConsoleCapture(nullptr); }
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;
};

// The printed lines without their line ends (a last line may have none).
std::vector<std::string> PrintedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line a routine prints as its ordinary output, not as a message.
using EchoTest = bool (*)(const std::string& line);

// Runs step on the system under the lock with the GIL released. Every line the
// system prints becomes a HarnessWarning, but those isEcho takes for the
// routine's echo of what it read; a fatal end becomes a HarnessError whose
// message is the last line printed, the message the program would have ended
// with. Whatever step touches must be copied in before and out inside.
template <typename Step>
void RunSystem(Step&& step, EchoTest isEcho = nullptr) {
  std::string printed;
  bool ended = false;
  WithoutGil([&] {
    std::lock_guard<std::mutex> lock(*SystemLock);
    CapturedConsole console(&printed);
    try {
      step();
    } catch (const SystemEnd&) {
      ended = true;
    }
  });
  std::vector<std::string> lines = PrintedLines(printed);
  std::string failure;
  if (ended) {
    failure = lines.empty() ? std::string("the system ended without a message") : lines.back();
    if (!lines.empty()) lines.pop_back();
  }
  for (const std::string& line : lines) {
    if (isEcho != nullptr && isEcho(line)) continue;
    if (PyErr_WarnEx(HarnessWarning, line.c_str(), 1) < 0) throw py::error_already_set();
  }
  if (ended) throw HarnessFailure(failure);
}

std::string TypeName(const py::handle& object) { return Py_TYPE(object.ptr())->tp_name; }

std::string ShapeText(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) text += (d > 0 ? ", " : "") + std::to_string(a.shape(d));
  return text + (a.ndim() == 1 ? ",)" : ")");
}

// The lexicon reader's echo of one entry, "[<n>] <name> <count>": the
// entry number, the name (one token) and the count as read (an integer,
// perhaps negative or out of range; the line after it then says so).
bool IsLexiconEcho(const std::string& line) {
  auto digits = [&](size_t at) {
    size_t end = at;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    return end;
  };
  if (line.size() < 6 || line[0] != '[') return false;
  size_t at = digits(1);
  if (at == 1 || line.compare(at, 2, "] ") != 0) return false;
  const size_t name = at + 2;
  const size_t space = line.rfind(' ');
  if (space <= name || line.find_first_of(" \t\r\v\f", name) != space) return false;
  at = space + 1;
  if (at < line.size() && line[at] == '-') ++at;
  const size_t end = digits(at);
  return end > at && end == line.size();
}

// A name of a model or word as Python text: the file's bytes decoded as file
// names are (undecodable bytes kept as surrogates).
py::str NameText(const char* name) { return py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefault(name)); }

// A read-only array over values that self owns; the array keeps self alive.
template <typename T>
py::array ReadOnlyView(const py::object& self, const T* values, const std::vector<py::ssize_t>& shape) {
  py::array view(py::dtype::of<T>(), shape, {}, values, self);
  view.attr("setflags")(py::arg("write") = false);
  return view;
}

// A path argument (str, bytes or os.PathLike) as the bytes the file system takes.
std::string FileSystemPath(const py::handle& path) {
  std::string bytes = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte in path");
  return bytes;
}

// The samples of a recording: bytes or bytearray read as 16-bit little-endian
// pairs (an odd last byte is ignored, as the programs ignore it), or a 1-D
// array of 16-bit signed integers in either byte order.
// At most MAX_SAMPLES, checked before anything is copied (a broadcast array
// of 10^9 samples takes no memory until it is copied).
void CheckSampleCount(py::ssize_t count) {
  if (count > MAX_SAMPLES)
    throw py::value_error("features: " + std::to_string(count) + " samples, more than the " +
                          std::to_string(MAX_SAMPLES) + " (10 s) a recording may have");
}

std::vector<int16_t> SamplesOf(const py::handle& samples) {
  std::vector<int16_t> out;
  if (PyBytes_Check(samples.ptr()) || PyByteArray_Check(samples.ptr())) {
    const bool isBytes = PyBytes_Check(samples.ptr());
    const auto* data = reinterpret_cast<const unsigned char*>(isBytes ? PyBytes_AS_STRING(samples.ptr())
                                                                      : PyByteArray_AS_STRING(samples.ptr()));
    const Py_ssize_t size = isBytes ? PyBytes_GET_SIZE(samples.ptr()) : PyByteArray_GET_SIZE(samples.ptr());
    CheckSampleCount(size / 2);
    out.resize(static_cast<size_t>(size / 2));
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = std::bit_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
    return out;
  }
  if (!py::isinstance<py::array>(samples))
    throw py::type_error("features: samples must be a 1-D int16 NumPy array or bytes, not " + TypeName(samples));
  auto a = py::reinterpret_borrow<py::array>(samples);
  if (a.dtype().kind() != 'i' || a.dtype().itemsize() != 2)
    throw py::type_error("features: samples must be int16, not " + py::str(a.dtype()).cast<std::string>());
  if (a.ndim() != 1) throw py::value_error("features: samples must be 1-D, not of shape " + ShapeText(a));
  CheckSampleCount(a.shape(0));
  // Native byte order and contiguous; the values do not change.
  auto native = py::array_t<int16_t, py::array::c_style | py::array::forcecast>::ensure(a);
  if (!native) throw py::error_already_set();
  out.assign(native.data(), native.data() + native.size());
  return out;
}

// Feature rows (frames x VEC_SIZE float32, either byte order) as a vector; at
// most MAX_FRAMES of them where they go into the feature matrix, else as many
// as a parameter file's header counts.
std::vector<float> FeatureRowsOf(const char* function, const py::handle& features, bool intoMatrix, int* frames) {
  const std::string who = function;
  if (!py::isinstance<py::array>(features))
    throw py::type_error(who + ": features must be a float32 NumPy array of shape (frames, 39), not " + TypeName(features));
  auto a = py::reinterpret_borrow<py::array>(features);
  if (a.dtype().kind() != 'f' || a.dtype().itemsize() != 4)
    throw py::type_error(who + ": features must be float32, not " + py::str(a.dtype()).cast<std::string>() +
                         " (a conversion would round; convert explicitly if the values are float32 values)");
  if (a.ndim() != 2 || a.shape(1) != VEC_SIZE)
    throw py::value_error(who + ": features must have the shape (frames, 39), not " + ShapeText(a));
  // The counts are checked before anything is copied.
  if (intoMatrix && a.shape(0) > MAX_FRAMES)
    throw py::value_error(who + ": " + std::to_string(a.shape(0)) + " frames, more than the " + std::to_string(MAX_FRAMES) +
                          " an utterance may have");
  if (a.shape(0) > INT32_MAX)
    throw py::value_error(who + ": " + std::to_string(a.shape(0)) + " frames, more than the " + std::to_string(INT32_MAX) +
                          " a parameter file's header can count");
  auto native = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
  if (!native) throw py::error_already_set();
  *frames = static_cast<int>(a.shape(0));
  return std::vector<float>(native.data(), native.data() + native.size());
}

// A float32 array that owns values, without copying them.
py::array FloatArray(std::vector<float>&& values, const std::vector<py::ssize_t>& shape) {
  auto* owned = new std::vector<float>(std::move(values));
  py::capsule base(owned, [](void* p) { delete static_cast<std::vector<float>*>(p); });
  return py::array_t<float>(shape, owned->data(), base);
}

// A read-only view of one field of every record of a model set: shape
// (models,) + inner, the models one record apart. The view keeps self (the
// Models object, owner of the records) alive.
template <typename T>
py::array RecordField(const py::object& self, size_t offset, const std::vector<py::ssize_t>& inner) {
  const ModelSet& set = self.cast<const ModelSet&>();
  std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(set.records.size())};
  shape.insert(shape.end(), inner.begin(), inner.end());
  std::vector<py::ssize_t> strides(shape.size());
  py::ssize_t step = sizeof(T);
  for (size_t d = shape.size(); d-- > 1;) {
    strides[d] = step;
    step *= shape[d];
  }
  strides[0] = sizeof(HmmModel);
  const void* first = set.records.empty() ? nullptr : reinterpret_cast<const char*>(set.records.data()) + offset;
  py::array view(py::dtype::of<T>(), shape, strides, first, self);
  view.attr("setflags")(py::arg("write") = false);
  return view;
}

py::array Features(const py::handle& samples) {
  ModuleCall call;
  if (PyBytes_Check(samples.ptr()) || PyByteArray_Check(samples.ptr())) {
    // The bytes of a recording file with a header would be taken for samples.
    const bool isBytes = PyBytes_Check(samples.ptr());
    const auto* data = reinterpret_cast<const unsigned char*>(isBytes ? PyBytes_AS_STRING(samples.ptr())
                                                                      : PyByteArray_AS_STRING(samples.ptr()));
    const Py_ssize_t size = isBytes ? PyBytes_GET_SIZE(samples.ptr()) : PyByteArray_GET_SIZE(samples.ptr());
    if (const char* kind = ContainerOfBytes(data, static_cast<size_t>(size)))
      throw py::value_error(std::string("features: the bytes begin as a ") + kind +
                            " file does, not as samples: read the file with read_audio()");
  }
  std::vector<int16_t> in = SamplesOf(samples);  // at most MAX_SAMPLES
  std::vector<float> rows;
  RunSystem([&] { ExtractSampleFeatures(in.data(), static_cast<int>(in.size()), &rows); });
  const py::ssize_t frames = static_cast<py::ssize_t>(rows.size() / VEC_SIZE);
  return FloatArray(std::move(rows), {frames, VEC_SIZE});
}

py::object LoadModels(const py::handle& workdir) {
  ModuleCall call;
  // The programs take the working directory as the system reports it: absolute,
  // links resolved.
  py::object resolved = py::module_::import("os").attr("path").attr("realpath")(workdir);
  const std::string dir = FileSystemPath(resolved);
  auto set = std::make_shared<ModelSet>();
  RunSystem([&] { LoadModelSet(dir, set.get()); });
  return py::cast(set);
}

// A threads argument: None for every task thread, else at least 1.
int ThreadsOf(const char* function, const py::object& threads) {
  if (threads.is_none()) return 0;
  const long count = threads.cast<long>();
  if (count < 1) throw py::value_error(std::string(function) + ": threads must be 1 or more (or None for all), not " +
                                       std::to_string(count));
  return count > MAX_TASK_THREADS ? MAX_TASK_THREADS : static_cast<int>(count);
}

py::array LogLik(const ModelSet& set, const py::handle& features, const py::object& threads) {
  ModuleCall call;
  int frames = 0;
  std::vector<float> rows = FeatureRowsOf("loglik", features, true, &frames);
  const int count = ThreadsOf("loglik", threads);
  std::vector<float> cells;
  // A context of its own: no lock.
  WithoutGil([&] { ScoreFeatureRows(set, rows.data(), frames, count, &cells); });
  return FloatArray(std::move(cells), {frames, static_cast<py::ssize_t>(set.records.size()), MAX_STATES});
}

py::object LoadLexiconOf(const py::handle& workdir) {
  ModuleCall call;
  // The working directory as the programs have it, as for load_models.
  py::object resolved = py::module_::import("os").attr("path").attr("realpath")(workdir);
  const std::string dir = FileSystemPath(resolved);
  auto set = std::make_shared<LexiconSet>();
  RunSystem([&] { LoadLexiconSet(dir, set.get()); }, IsLexiconEcho);
  return py::cast(set);
}

// The outcome of recognise(): the decoder's decision and the names it gives,
// so that the object stands alone.
struct Recognition {
  WordDecision decision;
  int nbest = 0;
  char names[MAX_WORDS][WORD_NAME_SIZE] = {};  // the lexicon's names
  std::vector<int32_t> path;                   // frames x 3: position in the spelling, model index, state slot
};

py::object Recognise(const ModelSet& set, const LexiconSet& lexicon, const py::handle& features, int nbest,
                     const py::object& threads) {
  ModuleCall call;
  if (nbest < 0) throw py::value_error("recognise: nbest must be 0 or more, not " + std::to_string(nbest));
  int frames = 0;
  std::vector<float> rows = FeatureRowsOf("recognise", features, true, &frames);
  const int count = ThreadsOf("recognise", threads);
  Recognition result;
  std::vector<std::string> problems;
  std::string refused;
  // A context of its own: no lock.
  WithoutGil([&] { refused = RecogniseFeatureRows(set, lexicon, rows.data(), frames, count, &result.decision, &problems); });
  if (!refused.empty()) throw HarnessFailure(refused);
  for (std::string& line : problems) {
    line.pop_back();  // the line end
    if (PyErr_WarnEx(HarnessWarning, line.c_str(), 1) < 0) throw py::error_already_set();
  }
  result.nbest = nbest;
  std::memcpy(result.names, lexicon.names, sizeof result.names);
  const WordDecision& d = result.decision;
  for (int t = 0; t < d.path.frames; ++t)
    result.path.insert(result.path.end(), {d.path.position[t], lexicon.models[d.word][d.path.position[t]], d.path.slot[t]});
  return py::cast(std::move(result));
}

py::object WordOrNone(const Recognition& r, int rank) {
  if (rank >= r.decision.distinctCount) return py::none();
  return NameText(r.names[r.decision.distinct[rank]]);
}

std::string RecognitionText(const Recognition& r) {
  const size_t words = static_cast<size_t>(r.decision.words);
  return "<hmmharness.Recognition: " + DescribeDecision(r.decision, std::span<const char[WORD_NAME_SIZE]>(r.names, words)) + ">";
}

// ---- Pickling. Each object's state is plain Python values (bytes, tuples,
// arrays), so that pickle, copy, deepcopy and multiprocessing's spawn take it:
// the records and working directory of a Models object, the words of a
// Lexicon, the decision of a Recognition. A state that no object gives is
// refused with ValueError before anything is used.

[[noreturn]] void RefuseState(const char* what) {
  throw py::value_error(std::string(what) + ": not the pickled state of a " + what + " object");
}

// The text of a NUL-terminated name of the system, as bytes.
py::bytes NameBytes(const char* name) { return py::bytes(name, strnlen(name, WORD_NAME_SIZE)); }

py::tuple TupleOfState(const py::handle& value, size_t size, const char* what) {
  if (!PyTuple_Check(value.ptr())) RefuseState(what);
  auto tuple = py::reinterpret_borrow<py::tuple>(value);
  if (tuple.size() != size) RefuseState(what);
  return tuple;
}

std::string BytesOfState(const py::handle& value, const char* what) {
  if (!PyBytes_Check(value.ptr())) RefuseState(what);
  return value.cast<std::string>();
}

void NameOfState(const py::handle& value, char (&name)[WORD_NAME_SIZE], const char* what) {
  const std::string text = BytesOfState(value, what);
  if (text.size() >= sizeof name || text.find('\0') != std::string::npos) RefuseState(what);
  std::memset(name, 0, sizeof name);
  std::memcpy(name, text.data(), text.size());
}

long IntOfState(const py::handle& value, long low, long high, const char* what) {
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) RefuseState(what);
  const long number = PyLong_AsLong(value.ptr());
  if (number == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    RefuseState(what);
  }
  if (number < low || number > high) RefuseState(what);
  return number;
}

// An array of exactly T (native byte order) and shape, as a C-ordered array.
template <typename T>
py::array_t<T, py::array::c_style> ArrayOfState(const py::handle& value, const std::vector<py::ssize_t>& shape,
                                                const char* what) {
  if (!py::isinstance<py::array_t<T>>(value)) RefuseState(what);
  auto a = py::reinterpret_borrow<py::array>(value);
  if (a.ndim() != static_cast<py::ssize_t>(shape.size())) RefuseState(what);
  for (size_t d = 0; d < shape.size(); ++d)
    if (a.shape(static_cast<py::ssize_t>(d)) != shape[d]) RefuseState(what);
  auto c = py::array_t<T, py::array::c_style>::ensure(a);
  if (!c) throw py::error_already_set();
  return c;
}

// Models: (working dir, names, whether each definition gave transitions,
// num_states, num_mixes, mean, inv_var, log_trans, gconst, weight).
py::tuple ModelsState(const py::object& self) {
  ModuleCall call;
  const ModelSet& set = self.cast<const ModelSet&>();
  py::tuple names(set.records.size());
  py::tuple transitions(set.records.size());
  for (size_t i = 0; i < set.records.size(); ++i) {
    names[i] = NameBytes(set.records[i].name);
    transitions[i] = py::bool_(set.facts[i].transitions);
  }
  auto copy = [](const py::array& view) { return view.attr("copy")(); };
  return py::make_tuple(
      py::bytes(set.workingDir), names, transitions, copy(RecordField<int16_t>(self, offsetof(HmmModel, numStates), {})),
      copy(RecordField<int16_t>(self, offsetof(HmmModel, numMixes), {MAX_STATES})),
      copy(RecordField<float>(self, offsetof(HmmModel, mean), {MAX_STATES, MAX_MIXES, VEC_SIZE})),
      copy(RecordField<float>(self, offsetof(HmmModel, invVar), {MAX_STATES, MAX_MIXES, VEC_SIZE})),
      copy(RecordField<float>(self, offsetof(HmmModel, logTrans), {MAX_STATES, MAX_STATES})),
      copy(RecordField<float>(self, offsetof(HmmModel, gconst), {MAX_STATES, MAX_MIXES})),
      copy(RecordField<float>(self, offsetof(HmmModel, weight), {MAX_STATES, MAX_MIXES})));
}

std::shared_ptr<ModelSet> ModelsOfState(const py::tuple& state) {
  ModuleCall call;
  const char* what = "Models";
  if (state.size() != 10 || !PyTuple_Check(state[1].ptr())) RefuseState(what);
  const size_t count = py::reinterpret_borrow<py::tuple>(state[1]).size();
  if (count > static_cast<size_t>(MODEL_CAPACITY)) RefuseState(what);
  const auto n = static_cast<py::ssize_t>(count);
  const py::tuple names = TupleOfState(state[1], count, what);
  const py::tuple transitions = TupleOfState(state[2], count, what);
  const auto numStates = ArrayOfState<int16_t>(state[3], {n}, what);
  const auto numMixes = ArrayOfState<int16_t>(state[4], {n, MAX_STATES}, what);
  const auto mean = ArrayOfState<float>(state[5], {n, MAX_STATES, MAX_MIXES, VEC_SIZE}, what);
  const auto invVar = ArrayOfState<float>(state[6], {n, MAX_STATES, MAX_MIXES, VEC_SIZE}, what);
  const auto logTrans = ArrayOfState<float>(state[7], {n, MAX_STATES, MAX_STATES}, what);
  const auto gconst = ArrayOfState<float>(state[8], {n, MAX_STATES, MAX_MIXES}, what);
  const auto weight = ArrayOfState<float>(state[9], {n, MAX_STATES, MAX_MIXES}, what);

  auto set = std::make_shared<ModelSet>();
  set->workingDir = BytesOfState(state[0], what);
  set->records.resize(count);  // value-initialised: every byte 0 before the fields are set
  set->facts.resize(count);
  for (size_t j = 0; j < count; ++j) {
    HmmModel& model = set->records[j];
    const auto at = static_cast<py::ssize_t>(j);
    NameOfState(names[j], model.name, what);
    if (!PyBool_Check(transitions[j].ptr())) RefuseState(what);
    set->facts[j].transitions = transitions[j].cast<bool>();
    // The counts within what the reader takes, as every scoring loop relies on.
    model.numStates = numStates.at(at);
    if (model.numStates < 0 || model.numStates > MAX_STATES) RefuseState(what);
    std::memcpy(model.numMixes, numMixes.data(at), sizeof model.numMixes);
    for (int16_t mixes : model.numMixes)
      if (mixes < 0 || mixes > MAX_MIXES) RefuseState(what);
    model.modelIndex = static_cast<int16_t>(j);
    std::memcpy(model.mean, mean.data(at), sizeof model.mean);
    std::memcpy(model.invVar, invVar.data(at), sizeof model.invVar);
    std::memcpy(model.logTrans, logTrans.data(at), sizeof model.logTrans);
    std::memcpy(model.gconst, gconst.data(at), sizeof model.gconst);
    std::memcpy(model.weight, weight.data(at), sizeof model.weight);
  }
  return set;
}

// Lexicon: (working dir, names, spellings).
py::tuple LexiconState(const LexiconSet& s) {
  ModuleCall call;
  py::tuple names(s.numWords);
  py::tuple spellings(s.numWords);
  for (int w = 0; w < s.numWords; ++w) {
    names[w] = NameBytes(s.names[w]);
    py::tuple models(s.modelCount[w]);
    for (int p = 0; p < s.modelCount[w]; ++p) models[p] = s.models[w][p];
    spellings[w] = models;
  }
  return py::make_tuple(py::bytes(s.workingDir), names, spellings);
}

std::shared_ptr<LexiconSet> LexiconOfState(const py::tuple& state) {
  ModuleCall call;
  const char* what = "Lexicon";
  if (state.size() != 3 || !PyTuple_Check(state[1].ptr())) RefuseState(what);
  const size_t words = py::reinterpret_borrow<py::tuple>(state[1]).size();
  if (words > static_cast<size_t>(MAX_WORDS)) RefuseState(what);
  const py::tuple names = TupleOfState(state[1], words, what);
  const py::tuple spellings = TupleOfState(state[2], words, what);
  auto set = std::make_shared<LexiconSet>();
  set->workingDir = BytesOfState(state[0], what);
  set->numWords = static_cast<int>(words);
  for (size_t w = 0; w < words; ++w) {
    NameOfState(names[w], set->names[w], what);
    if (!PyTuple_Check(spellings[w].ptr())) RefuseState(what);
    const auto models = py::reinterpret_borrow<py::tuple>(spellings[w]);
    if (models.size() > static_cast<size_t>(MAX_WORD_MODELS)) RefuseState(what);
    set->modelCount[w] = static_cast<int>(models.size());
    for (size_t p = 0; p < models.size(); ++p)
      set->models[w][p] = static_cast<int>(IntOfState(models[p], INT_MIN, INT_MAX, what));
  }
  return set;
}

// Recognition: (frames, log scores, ranked entries, distinct entries, word,
// score, runner-up, margin, path, nbest, names).
py::tuple RecognitionState(const py::object& self) {
  ModuleCall call;
  const Recognition& r = self.cast<const Recognition&>();
  const WordDecision& d = r.decision;
  py::tuple ranked(d.rankedCount);
  for (int i = 0; i < d.rankedCount; ++i) ranked[i] = d.ranked[i];
  py::tuple distinct(d.distinctCount);
  for (int i = 0; i < d.distinctCount; ++i) distinct[i] = d.distinct[i];
  py::tuple names(d.words);
  for (int w = 0; w < d.words; ++w) names[w] = NameBytes(r.names[w]);
  py::array logScores = ReadOnlyView(self, d.logScore, {static_cast<py::ssize_t>(d.words)});
  py::array path = ReadOnlyView(self, r.path.data(), {static_cast<py::ssize_t>(r.path.size() / 3), 3});
  return py::make_tuple(d.frames, logScores.attr("copy")(), ranked, distinct, d.word, d.score, d.runnerUp, d.margin,
                        path.attr("copy")(), r.nbest, names);
}

Recognition RecognitionOfState(const py::tuple& state) {
  ModuleCall call;
  const char* what = "Recognition";
  if (state.size() != 11 || !PyTuple_Check(state[10].ptr())) RefuseState(what);
  const size_t words = py::reinterpret_borrow<py::tuple>(state[10]).size();
  if (words > static_cast<size_t>(MAX_WORDS)) RefuseState(what);
  const int last = static_cast<int>(words) - 1;  // the last entry's index
  Recognition r;
  WordDecision& d = r.decision;
  d.words = static_cast<int>(words);
  d.frames = static_cast<int>(IntOfState(state[0], 0, MAX_FRAMES, what));
  const auto logScores = ArrayOfState<double>(state[1], {static_cast<py::ssize_t>(words)}, what);
  std::memcpy(d.logScore, logScores.data(), words * sizeof(double));
  if (!PyTuple_Check(state[2].ptr()) || !PyTuple_Check(state[3].ptr())) RefuseState(what);
  const auto ranked = py::reinterpret_borrow<py::tuple>(state[2]);
  const auto distinct = py::reinterpret_borrow<py::tuple>(state[3]);
  if (ranked.size() > words || distinct.size() > ranked.size()) RefuseState(what);
  d.rankedCount = static_cast<int>(ranked.size());
  for (size_t i = 0; i < ranked.size(); ++i) d.ranked[i] = static_cast<int>(IntOfState(ranked[i], 0, last, what));
  d.distinctCount = static_cast<int>(distinct.size());
  for (size_t i = 0; i < distinct.size(); ++i) d.distinct[i] = static_cast<int>(IntOfState(distinct[i], 0, last, what));
  d.word = static_cast<int>(IntOfState(state[4], -1, last, what));
  d.runnerUp = static_cast<int>(IntOfState(state[6], -1, last, what));
  // The winner and the runner-up are the first two distinct entries.
  if (d.word != (d.distinctCount > 0 ? d.distinct[0] : -1) || d.runnerUp != (d.distinctCount > 1 ? d.distinct[1] : -1))
    RefuseState(what);
  if (!PyFloat_Check(state[5].ptr()) || !PyFloat_Check(state[7].ptr())) RefuseState(what);
  d.score = state[5].cast<double>();
  d.margin = state[7].cast<double>();
  if (!py::isinstance<py::array>(state[8])) RefuseState(what);
  const auto rowsOf = py::reinterpret_borrow<py::array>(state[8]);
  if (rowsOf.ndim() != 2) RefuseState(what);
  const py::ssize_t rows = rowsOf.shape(0);
  if (rows > MAX_FRAMES) RefuseState(what);
  const auto path = ArrayOfState<int32_t>(state[8], {rows, 3}, what);
  r.path.assign(path.data(), path.data() + rows * 3);
  d.path.frames = static_cast<int>(rows);
  for (py::ssize_t t = 0; t < rows; ++t) {
    // Position in the spelling and state slot, as the best path keeps them.
    const int32_t position = r.path[3 * t];
    const int32_t slot = r.path[3 * t + 2];
    if (position < 0 || position >= MAX_WORD_MODELS || slot < 0 || slot >= MAX_STATES) RefuseState(what);
    d.path.position[t] = static_cast<int8_t>(position);
    d.path.slot[t] = static_cast<int8_t>(slot);
  }
  r.nbest = static_cast<int>(IntOfState(state[9], 0, INT_MAX, what));
  const auto names = py::reinterpret_borrow<py::tuple>(state[10]);
  for (size_t w = 0; w < words; ++w) NameOfState(names[w], r.names[w], what);
  return r;
}

// OSError(errno, reason, path) for a pipe, device or socket, which is never
// read (the system's own text for its error would say "No such device").
[[noreturn]] void RaiseNotRegular(int errnoValue, const py::handle& path) {
  PyObject* error = PyObject_CallFunction(PyExc_OSError, "isO", errnoValue,
                                          "is a pipe, device or socket, not a regular file", path.ptr());
  if (error == nullptr) throw py::error_already_set();
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
  Py_DECREF(error);
  throw py::error_already_set();
}

[[noreturn]] void RaiseOsError(int errnoValue, const py::handle& path, const std::string& fallback) {
  if (errnoValue != 0) {
    errno = errnoValue;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
  }
  throw py::value_error(fallback);
}

py::array ReadParameterFileOf(const py::handle& path) {
  ModuleCall call;
  const std::string file = FileSystemPath(path);
  std::vector<float> rows;
  int frames = 0;
  int errnoValue = 0;
  bool notRegular = false;
  std::string problem;
  // Touches no global of the system.
  WithoutGil([&] { problem = ReadParameterRows(file, &rows, &frames, &errnoValue, &notRegular); });
  if (!problem.empty()) {
    if (notRegular) RaiseNotRegular(errnoValue, path);
    if (errnoValue != 0) RaiseOsError(errnoValue, path, problem);
    throw py::value_error(problem);
  }
  return FloatArray(std::move(rows), {frames, VEC_SIZE});
}

py::tuple ReadAudio(const py::handle& path, bool convert) {
  ModuleCall call;
  const std::string file = FileSystemPath(path);
  std::vector<int16_t> samples;
  std::string conversion;
  int errnoValue = 0;
  bool notRegular = false;
  std::string problem;
  // Touches no global of the system.
  WithoutGil([&] { problem = ReadAudioSamples(file, convert, &samples, &conversion, &errnoValue, &notRegular); });
  if (!problem.empty()) {
    if (notRegular) RaiseNotRegular(errnoValue, path);
    if (errnoValue != 0) RaiseOsError(errnoValue, path, problem);
    throw py::value_error(problem);
  }
  py::array_t<int16_t> array(static_cast<py::ssize_t>(samples.size()));
  if (!samples.empty()) std::memcpy(array.mutable_data(), samples.data(), samples.size() * sizeof(int16_t));
  return py::make_tuple(array, conversion.empty() ? py::object(py::none()) : py::object(py::str(conversion)));
}

void WriteParameterFileOf(const py::handle& path, const py::handle& features) {
  ModuleCall call;
  const std::string file = FileSystemPath(path);
  int frames = 0;
  std::vector<float> rows = FeatureRowsOf("write_parameter_file", features, false, &frames);
  // To the process's standard output or error: what Python holds for them
  // goes first.
  if (StreamDescriptorOf(file.c_str()) >= 0) {
    py::module_ sys = py::module_::import("sys");
    for (const char* name : {"stdout", "stderr"}) {
      py::object stream = sys.attr(name);
      if (!stream.is_none() && py::hasattr(stream, "flush")) stream.attr("flush")();
    }
  }
  bool written = false;
  int errnoValue = 0;
  // Touches no global of the system.
  WithoutGil([&] {
    errno = 0;
    written = WriteParameterFile(file, reinterpret_cast<const float(*)[VEC_SIZE]>(rows.data()), frames);
    errnoValue = errno;
  });
  if (!written) RaiseOsError(errnoValue, path, "cannot write " + file);
}

constexpr char ModuleDoc[] = R"doc(The HMM test harness from Python.

Features, model parameters and state log-likelihoods as NumPy arrays, and the
word decision, computed by the same routines as the programs hmm_batch,
hmm_dump and hmm_recognise and so bit for bit equal to theirs.

load_models, load_lexicon and features() run the programs' own loading and
front end over the harness's global buffers: the module serialises them with
a lock, so such calls from several threads run one after another. loglik and
recognise work in buffers of their own and take no lock: calls from several
threads run side by side, each sharing its work among the task threads (one
per processor the process may use; threads= says how many a call may take).
While any call runs, the GIL is released, so other Python threads go on.
Every result is a copy that later calls do not change.

A failure that ends a program raises HarnessError with the message the program
prints; the interpreter goes on and the next call works. Messages the programs
print without ending (an unknown token in a definition, a lexicon index that
names no model) become HarnessWarning; where a program would wait for a key,
the module reads on at once.

The module outlives what its process does around it. A fork from any thread
(os.fork, multiprocessing's "fork") waits for a call over the global buffers
to end, and the child's calls work, with task threads of its own. Models,
Lexicon and Recognition objects pickle and copy, so multiprocessing with
"spawn" or "forkserver" passes them too. When the interpreter exits while
other threads are inside calls, it waits for those calls to return. Numbers
are read and printed as in the "C" locale whatever locale.setlocale chose.
)doc";

}  // namespace

PYBIND11_MODULE(hmmharness, m) {
  m.doc() = ModuleDoc;
  m.attr("__version__") = HMM_VERSION;  // pyproject.toml's
  // Each function's docstring starts with its signature in the form the
  // interpreter takes for __text_signature__ (inspect.signature, help), the
  // arguments' names and defaults, "--" and a blank line; then what it returns,
  // in NumPy terms. The stub (hmmharness/__init__.pyi) gives the types.
  py::options options;
  options.disable_function_signatures();
  SetEndProcessHandler(ThrowSystemEnd);
  // The interpreter's signals stay its own (Ctrl-C is KeyboardInterrupt).
  LeaveStopSignalsAlone();

  py::register_exception<HarnessFailure>(m, "HarnessError", PyExc_RuntimeError);
  m.attr("HarnessError").attr("__doc__") =
      "A failure that ends the harness's programs; the message is the one the program prints "
      "(without its line end).";
  HarnessWarning = PyErr_NewExceptionWithDoc(
      "hmmharness.HarnessWarning",
      "A message the harness's programs print and go on after (an unknown token in a definition), "
      "the printed line without its line end.",
      PyExc_UserWarning, nullptr);
  if (HarnessWarning == nullptr) throw py::error_already_set();
  m.add_object("HarnessWarning", py::handle(HarnessWarning));
  RunSystem(StartUpHarness);
  py::module_::import("atexit").attr("register")(py::cpp_function(&AwaitCallsAtExit));
  py::module_ os = py::module_::import("os");
  if (py::hasattr(os, "register_at_fork"))  // where processes fork
    os.attr("register_at_fork")(py::arg("before") = py::cpp_function(&HoldForFork),
                                py::arg("after_in_parent") = py::cpp_function(&ReleaseInParent),
                                py::arg("after_in_child") = py::cpp_function(&RenewInChild));

  m.attr("VEC_SIZE") = VEC_SIZE;
  m.attr("MAX_STATES") = MAX_STATES;
  m.attr("MAX_MIXES") = MAX_MIXES;
  m.attr("MAX_SAMPLES") = MAX_SAMPLES;
  m.attr("MAX_FRAMES") = MAX_FRAMES;
  m.attr("SAMPLE_RATE") = SAMPLE_RATE;
  m.attr("FRAME_LEN") = FRAME_LEN;
  m.attr("FRAME_SHIFT") = FRAME_SHIFT;

  py::class_<ModelSet, std::shared_ptr<ModelSet>>(m, "Models", R"doc(The models of one working directory, as load_models read them.

The object owns a copy of its records: it stays valid, and its arrays keep
their values, however many other sets are loaded later. Every array is a
read-only view of the records, with the store's fixed capacities: state slot q
is the file's state q + 1 (MAX_STATES slots), mixture slot i the file's
mixture i + 1 (MAX_MIXES slots). Slots a definition does not write hold 0,
except the mixture counts and weights, which the reader presets to 1.

A Models object pickles and copies (copy, deepcopy) with its records and
working directory, not its files: the copy needs no working directory, so
multiprocessing, with any start method, hands models to its workers.
)doc")
      .def(py::pickle(&ModelsState, &ModelsOfState))
      .def("__len__", [](const ModelSet& s) { return s.records.size(); }, "Number of models.")
      .def("__repr__",
           [](const ModelSet& s) {
             return "<hmmharness.Models: " + std::to_string(s.records.size()) + " models of " + s.workingDir + ">";
           },
           "The number of models and their working directory.")
      .def_property_readonly(
          "working_dir", [](const ModelSet& s) { return py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefault(s.workingDir.c_str())); },
          "The working directory the models were loaded from, absolute, links resolved.")
      .def_property_readonly(
          "names",
          [](const ModelSet& s) {
            py::tuple names(s.records.size());
            for (size_t i = 0; i < s.records.size(); ++i)
              names[i] = py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefault(s.records[i].name));
            return names;
          },
          "Model names in the order of the model list: names[j] is model index j.")
      .def_property_readonly(
          "num_states", [](const py::object& self) { return RecordField<int16_t>(self, offsetof(HmmModel, numStates), {}); },
          "int16 (models,): state count N of each model, entry and exit states included.")
      .def_property_readonly(
          "num_mixes",
          [](const py::object& self) { return RecordField<int16_t>(self, offsetof(HmmModel, numMixes), {MAX_STATES}); },
          "int16 (models, MAX_STATES): mixture count of each state slot.")
      .def_property_readonly(
          "mean",
          [](const py::object& self) {
            return RecordField<float>(self, offsetof(HmmModel, mean), {MAX_STATES, MAX_MIXES, VEC_SIZE});
          },
          "float32 (models, MAX_STATES, MAX_MIXES, 39): mean vectors.")
      .def_property_readonly(
          "inv_var",
          [](const py::object& self) {
            return RecordField<float>(self, offsetof(HmmModel, invVar), {MAX_STATES, MAX_MIXES, VEC_SIZE});
          },
          "float32 (models, MAX_STATES, MAX_MIXES, 39): reciprocals of the variances, 1 / v rounded to float32.")
      .def_property_readonly(
          "gconst",
          [](const py::object& self) { return RecordField<float>(self, offsetof(HmmModel, gconst), {MAX_STATES, MAX_MIXES}); },
          "float32 (models, MAX_STATES, MAX_MIXES): each Gaussian's constant as written after <GCONST>.")
      .def_property_readonly(
          "weight",
          [](const py::object& self) { return RecordField<float>(self, offsetof(HmmModel, weight), {MAX_STATES, MAX_MIXES}); },
          "float32 (models, MAX_STATES, MAX_MIXES): mixture weights, linear.")
      .def_property_readonly(
          "log_trans",
          [](const py::object& self) {
            return RecordField<float>(self, offsetof(HmmModel, logTrans), {MAX_STATES, MAX_STATES});
          },
          "float32 (models, MAX_STATES, MAX_STATES): natural logarithms of the transition probabilities, "
          "[from slot][to slot]; a probability not above 0 is read as 1e-30.");

  m.def("features", &Features, py::arg("samples"), R"doc(features(samples)
--

-> float32 array (frames, 39)

The feature matrix of one recording, bit for bit the rows the programs compute:
per frame c1..c12 (mean-normalised), the c0 term, their 13 deltas and their 13
accelerations. A frame is 320 samples (20 ms), one every 160 (10 ms), so
frames = len // 160 - 1.

samples: a 1-D int16 NumPy array (either byte order), or bytes / bytearray
holding 16-bit little-endian samples as a headerless recording file does (an
odd last byte is ignored). Bytes that begin as a container file does (RIFF,
FLAC, AIFF, AU, SPHERE, Ogg, an ID3 tag, ...) raise ValueError: read such a
file with read_audio(). At most MAX_SAMPLES (10 s) samples; more raise
ValueError. Another dtype, shape or type raises TypeError or ValueError;
nothing is converted.

Fewer than 320 samples (no whole frame) give an empty (0, 39) array.

Not re-entrant: uses the harness's global buffers under the module's lock
(the GIL is released meanwhile).
)doc");

  m.def("load_models", &LoadModels, py::arg("workdir"), R"doc(load_models(workdir)
--

-> Models

Loads the models of a working directory as the programs' start-up does: the
model list workdir/rcdmodel and each model's definition in workdir/HMM_model/.
workdir is a str, bytes or path-like; it is made absolute with its links
resolved, and must then have at most 199 characters, as for the programs.

A failure the program reports raises HarnessError with the program's message
(a bad definition names its file); an unknown token in a definition gives a
HarnessWarning with the program's line and is passed over. The returned
object owns its records and stays valid after later loads.

Not re-entrant: uses the harness's model store under the module's lock (the
GIL is released meanwhile).
)doc");

  m.def("loglik", &LogLik, py::arg("models"), py::arg("features"), py::arg("threads") = py::none(),
        R"doc(loglik(models, features, threads=None)
--

-> float32 array (frames, models, 6)

The log output likelihood of every frame under every emitting state of every
model, bit for bit the cells hmm_dump writes to its .npy files: [t, j, q] is
frame t under state slot q (the file's state q + 1) of model index j. Slot 0
and the slots from numStates - 1 on are NaN, as are all cells of a model with
2 states or fewer.

models: a Models object from load_models. features: float32 (frames, 39)
(from features() or read_parameter_file()), either byte order, at most
MAX_FRAMES frames; float64 and other dtypes raise TypeError (a conversion
would round). No frames give an empty (0, models, 6) array. threads: how many
task threads the call may use (None: all); the cells are the same whatever it is.

Safe to call from several threads at once: it works in buffers of its own
(the GIL is released meanwhile).
)doc");

  py::class_<LexiconSet, std::shared_ptr<LexiconSet>>(m, "Lexicon", R"doc(The words of one lexicon file, as load_lexicon read them.

Word w is names[w], spelled by the models spellings[w] (model indices:
positions in a model list, so the same indices mean other models in another
list). Entries of one name are variants of one word. The object owns a copy of
the words and stays valid after later loads. It pickles and copies with its
words and working directory.
)doc")
      .def(py::pickle(&LexiconState, &LexiconOfState))
      .def("__len__", [](const LexiconSet& s) { return s.numWords; }, "Number of words (lexicon entries).")
      .def("__repr__",
           [](const LexiconSet& s) {
             return "<hmmharness.Lexicon: " + std::to_string(s.numWords) + " words of " + s.workingDir + ">";
           },
           "The number of words and their working directory.")
      .def_property_readonly(
          "working_dir", [](const LexiconSet& s) { return NameText(s.workingDir.c_str()); },
          "The working directory the lexicon was loaded from, absolute, links resolved.")
      .def_property_readonly(
          "names",
          [](const LexiconSet& s) {
            py::tuple names(s.numWords);
            for (int w = 0; w < s.numWords; ++w) names[w] = NameText(s.names[w]);
            return names;
          },
          "Word names in file order: names[w] is word index w.")
      .def_property_readonly(
          "spellings",
          [](const LexiconSet& s) {
            py::tuple spellings(s.numWords);
            for (int w = 0; w < s.numWords; ++w) {
              py::tuple models(s.modelCount[w]);
              for (int p = 0; p < s.modelCount[w]; ++p) models[p] = s.models[w][p];
              spellings[w] = models;
            }
            return spellings;
          },
          "The model indices of each word, in order, as tuples: spellings[w][p] is the model at position p "
          "of word w.");

  py::class_<Recognition>(m, "Recognition", R"doc(The word decision of one utterance, as recognise made it.

Scores are hmm_recognise's: a word's log score is that of its best path (log
transition probabilities and log output likelihoods along it, summed as
doubles); its score is that divided by the number of frames. Entries of one
name count as one word: the runner-up and the n-best list hold the best entry
of each other name. When no word can finish (no frames, or no word has a path
through them) word, word_index, score, runner_up and margin are None, nbest is
empty and path has no rows. It pickles and copies with its decision.
)doc")
      .def(py::pickle(&RecognitionState, &RecognitionOfState))
      .def("__repr__", &RecognitionText, "The decision as hmm_recognise's console line shows it.")
      .def_property_readonly(
          "frames", [](const Recognition& r) { return r.decision.frames; }, "Number of frames decided over.")
      .def_property_readonly(
          "word", [](const Recognition& r) { return WordOrNone(r, 0); },
          "The recognised word's name, or None when no word can finish.")
      .def_property_readonly(
          "word_index",
          [](const Recognition& r) { return r.decision.word < 0 ? py::object(py::none()) : py::int_(r.decision.word); },
          "Lexicon index of the recognised entry (which variant won), or None.")
      .def_property_readonly(
          "score",
          [](const Recognition& r) { return r.decision.word < 0 ? py::object(py::none()) : py::float_(r.decision.score); },
          "The recognised word's log score per frame (the double hmm_recognise writes to its results table), or None.")
      .def_property_readonly(
          "runner_up", [](const Recognition& r) { return WordOrNone(r, 1); },
          "The best word of another name, or None when no other word finishes.")
      .def_property_readonly(
          "margin",
          [](const Recognition& r) {
            return r.decision.runnerUp < 0 ? py::object(py::none()) : py::float_(r.decision.margin);
          },
          "score less the runner-up's score per frame, or None without a runner-up.")
      .def_property_readonly(
          "nbest",
          [](const Recognition& r) {
            py::list best;
            const WordDecision& d = r.decision;
            for (int i = 0; i < d.distinctCount && i < r.nbest; ++i)
              best.append(py::make_tuple(NameText(r.names[d.distinct[i]]), ScorePerFrame(d, d.distinct[i])));
            return best;
          },
          "The nbest best words, best first, as (name, score per frame) tuples; fewer when fewer words "
          "finish, empty with nbest=0.")
      .def_property_readonly(
          "log_scores",
          [](const py::object& self) {
            const Recognition& r = self.cast<const Recognition&>();
            return ReadOnlyView(self, r.decision.logScore, {static_cast<py::ssize_t>(r.decision.words)});
          },
          "float64 (words,): the final log score of every lexicon entry (not per frame), -inf for an entry "
          "that cannot finish.")
      .def_property_readonly(
          "path",
          [](const py::object& self) {
            const Recognition& r = self.cast<const Recognition&>();
            return ReadOnlyView(self, r.path.data(), {static_cast<py::ssize_t>(r.path.size() / 3), 3});
          },
          "int32 (frames, 3): the recognised word's best state path, as hmm_recognise --align writes it: per "
          "frame the position in the word's spelling, the model index and the state slot q (the file's state "
          "q + 1) that emitted it. No rows when no word can finish.");

  m.def("load_lexicon", &LoadLexiconOf, py::arg("workdir"), R"doc(load_lexicon(workdir)
--

-> Lexicon

Loads the lexicon of a working directory as the programs' start-up does:
workdir/name_num40-200408-sil.txt, at most 40 entries of a name (at most 19
characters), a model count (0 to 8) and as many model indices. workdir is a
str, bytes or path-like, made absolute with its links resolved (at most 199
characters), as for load_models. The model indices are checked by recognise,
against the models it is given.

A file the programs refuse raises HarnessError with the program's message,
naming the file. The returned object owns its words and stays valid after
later loads.

Not re-entrant: uses the harness's lexicon tables under the module's lock
(the GIL is released meanwhile).
)doc");

  m.def("recognise", &Recognise, py::arg("models"), py::arg("lexicon"), py::arg("features"), py::arg("nbest") = 0,
        py::arg("threads") = py::none(), R"doc(recognise(models, lexicon, features, nbest=0, threads=None)
--

-> Recognition

The word of one utterance, decided as hmm_recognise decides each recording,
with the same bits: the state log-likelihoods of the features under models
(as loglik), then for every word of lexicon the best path through its models
(Viterbi), the words ranked by its log score.

models: a Models object from load_models; lexicon: a Lexicon from
load_lexicon, its model indices being positions in that model list.
features: float32 (frames, 39) as for loglik (at most MAX_FRAMES frames;
another dtype or shape raises TypeError or ValueError). nbest: how many of the
best words the result lists (0 or more).

A word naming a model index that models has not is never chosen; each such
index gives a HarnessWarning with the line hmm_recognise prints at start-up.
An utterance that no word can finish (no frames, or no path through them) is
no error: the result's word is None and its nbest list empty. threads: as for
loglik; the decision is the same whatever it is.

Safe to call from several threads at once: it works in buffers of its own
(the GIL is released meanwhile).
)doc");

  m.def("read_parameter_file", &ReadParameterFileOf, py::arg("path"), R"doc(read_parameter_file(path)
--

-> float32 array (frames, 39)

The feature rows of a parameter file as hmm_dump writes it (.mfc: a 12-byte
big-endian header of frame count, frame period, bytes per row and kind,
then the rows as big-endian float32), with their bits unchanged, read by the
reader hmm_recognise takes such an entry with: the header first, then only
the rows it declares. Taken: kind MFCC_D_A_0 (also spelled MFCC_0_D_A), with
or without _Z; rows of 39 float32 values; a period of 100000 (10 ms); a size
of 12 bytes and the declared rows. Any other kind, width or period, a
compressed (_C) or checksummed (_K) file, or a header whose frame count does
not fit the size raises ValueError naming the file, what it is and what is
taken. A file that cannot be opened, a directory, a pipe or a device raises
OSError (nothing is read from a pipe or device). A backslash in path
separates folders, as in the programs' paths.

Touches no global of the harness; safe to call from any thread.
)doc");

  m.def("read_audio", &ReadAudio, py::arg("path"), py::arg("convert") = false,
        R"doc(read_audio(path, convert=False)
--

-> (int16 array, str or None)

The samples of a recording file, read as hmm_recognise reads an entry of
its test list: a file that begins as a container libsndfile reads (WAV and
its extensible and 64-bit forms, AIFF, AU, CAF, NIST SPHERE, FLAC, Ogg
Vorbis and Opus, MP3 with an ID3 tag or several frames in a row, and
others) through libsndfile; any other file as headerless 16 kHz 16-bit
little-endian mono samples. Returns the samples and None, or with
convert=True the text that says how they were converted ("converted from
44100 Hz, 2 channels, 24-bit", as hmm_recognise --convert shows it).

A container must hold 16 kHz mono 16-bit samples (or a lossy stream at 16
kHz, mono, rounded to 16 bits); other rates, channel counts and sample
formats raise ValueError naming the file and what it holds, unless
convert=True: then the channels' mean is taken and resampled to 16 kHz with
libsoxr's very-high-quality recipe, and rounded to 16 bits. At most
MAX_SAMPLES (10 s) samples; a longer recording, or one cut short of what its
header declares, raises ValueError. A file that cannot be opened, a
directory, a pipe or a device raises OSError. A backslash in path separates
folders, as in the programs' paths.

features(samples) gives the rows hmm_recognise scores for the file.
Touches no global of the harness; safe to call from any thread.
)doc");

  m.def("write_parameter_file", &WriteParameterFileOf, py::arg("path"), py::arg("features"),
        R"doc(write_parameter_file(path, features)
--

-> None

Writes feature rows as a parameter file byte for byte as hmm_dump writes its
.mfc files (the same routine). features: float32 (frames, 39), either byte
order, at most 2147483647 frames (what the header counts; more raise
ValueError). A file that cannot be written raises OSError.

Touches no global of the harness; safe to call from any thread.
)doc");
}
