// What every call of the Python module shares: its place in the
// interpreter's life (calls counted, the exit and forks), the GIL given up
// while the system works, errors and warnings, and the conversions of its
// arguments and results.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fault.h"

namespace py = pybind11;

// Becomes hmmharness.HarnessError.
class HarnessFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The module's warning class, hmmharness.HarnessWarning, made at import.
void MakeHarnessWarning(py::module_& m);
// Gives text as a HarnessWarning.
void Warn(const std::string& text);

// One call of the module, from its first Python operation to its result made
// (every function makes its Python result inside the call), counted, so that
// the interpreter's exit waits for the calls that run: a thread that calls
// once the exit has begun waits until the process ends. The GIL is held at
// both ends.
class ModuleCall {
 public:
  ModuleCall();
  ~ModuleCall();
  ModuleCall(const ModuleCall&) = delete;
  ModuleCall& operator=(const ModuleCall&) = delete;

 private:
  struct ModuleCalls* calls_;  // the one counted in, though a fork's child renews it
};

// Runs work with the GIL released, so that other Python threads go on. The
// GIL is taken back in the ordinary course of the code, never by a
// destructor (an unwind out of one ends the process). Inside a ModuleCall,
// or the import.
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

// Registers the exit function and the fork handlers of the module.
void RegisterModuleLifetime();

// A fault of an input: OSError (FileNotFoundError, IsADirectoryError,
// PermissionError, ...) with errno and the file for one that cannot be
// opened, OSError for a pipe, device or socket (never read), HarnessError
// with the file, its line and what is wrong for anything else.
[[noreturn]] void RaiseFault(const InputFault& fault);
// OSError(errno, reason, path) for a pipe, device or socket.
[[noreturn]] void RaiseNotRegular(int errnoValue, const py::handle& path);
// OSError from errno for path, or ValueError(fallback) when errnoValue is 0.
[[noreturn]] void RaiseOsError(int errnoValue, const py::handle& path, const std::string& fallback);

std::string TypeName(const py::handle& object);
std::string ShapeText(const py::array& a);

// A name of a model or word as Python text: the file's bytes decoded as file
// names are (undecodable bytes kept as surrogates).
py::str NameText(const std::string& name);

// A path argument (str, bytes or os.PathLike) as the bytes the file system
// takes; with resolved, made absolute with its links resolved.
std::string FileSystemPath(const py::handle& path);
std::string ResolvedDirectory(const py::handle& path);
// A path argument naming one input of a context (models=, lexicon=, ...),
// as the platform spells it; ValueError naming the function and the
// argument for a path the system's paths cannot hold (on POSIX, one with a
// backslash).
std::string InputPathOf(const char* function, const char* argument, const py::handle& path);

// A threads argument: None for every task thread, else 1 or more.
int ThreadsOf(const char* function, const py::object& threads);

// Feature rows (frames x VEC_SIZE float32, either byte order) as a vector,
// at most as many as a parameter file's header can count.
std::vector<float> FeatureRowsOf(const char* function, const py::handle& features, int* frames);

// A float32 array that owns values, without copying them.
py::array FloatArray(std::vector<float>&& values, const std::vector<py::ssize_t>& shape);
template <typename T>
py::array OwnedArray(std::vector<T>&& values, const std::vector<py::ssize_t>& shape) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule base(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, owned->data(), base);
}

// A read-only array over values that self owns; the array keeps self alive.
template <typename T>
py::array ReadOnlyView(const py::object& self, const T* values, const std::vector<py::ssize_t>& shape) {
  py::array view(py::dtype::of<T>(), shape, {}, values, self);
  view.attr("setflags")(py::arg("write") = false);
  return view;
}

// ---- The pickled states of the module's objects ----

// A state that no object gives: ValueError before anything is used.
[[noreturn]] void RefuseState(const char* what);
py::tuple TupleOfState(const py::handle& value, size_t size, const char* what);
std::string BytesOfState(const py::handle& value, const char* what);
long IntOfState(const py::handle& value, long low, long high, const char* what);
// An array of exactly T (native byte order) and shape, as a C-ordered array.
template <typename T>
py::array_t<T, py::array::c_style> ArrayOfState(const py::handle& value, const std::vector<py::ssize_t>& shape,
                                                const char* what) {
  if (!py::isinstance<py::array_t<T>>(value)) RefuseState(what);
  auto a = py::reinterpret_borrow<py::array>(value);
  if (a.ndim() != static_cast<py::ssize_t>(shape.size())) RefuseState(what);
  for (size_t d = 0; d < shape.size(); ++d)
    if (shape[d] >= 0 && a.shape(static_cast<py::ssize_t>(d)) != shape[d]) RefuseState(what);
  auto c = py::array_t<T, py::array::c_style>::ensure(a);
  if (!c) throw py::error_already_set();
  return c;
}
// A 1-D array of T of any length, as a vector.
template <typename T>
std::vector<T> VectorOfState(const py::handle& value, const char* what) {
  const auto a = ArrayOfState<T>(value, {-1}, what);
  return std::vector<T>(a.data(), a.data() + a.size());
}
template <typename T>
py::array ArrayOf(const std::vector<T>& values) {
  py::array_t<T> a(static_cast<py::ssize_t>(values.size()));
  if (!values.empty()) std::memcpy(a.mutable_data(), values.data(), values.size() * sizeof(T));
  return a;
}

// ---- The parts of the module, each registering its types and functions ----

void RegisterModels(py::module_& m);
void RegisterLexicon(py::module_& m);
void RegisterRecognition(py::module_& m);
void RegisterFiles(py::module_& m);
void RegisterAdapt(py::module_& m);
