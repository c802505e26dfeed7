// What every call of the Python module shares.
#include "python/module_support.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/common.h"
#include "common/tasks.h"
#include "platform/platform.h"
#include "python/harness_calls.h"

namespace {

PyObject* HarnessWarning = nullptr;  // the module's warning class, kept for the module's lifetime

}  // namespace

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

namespace {

ModuleCalls* Calls = new ModuleCalls;

// Gives up the GIL for good: a thread that calls once the interpreter has
// begun to exit waits until the process ends (the interpreter does not wait
// for it: it is a daemon thread, the others have been joined).
[[noreturn]] void ParkForEver() {
  PyEval_SaveThread();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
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

// Around a fork (os.register_at_fork; the GIL is held). The child, which has
// only the forking thread, gets free locks, no calls in flight and task
// threads of its own on its first call.
void HoldForFork() { HoldHarnessForFork(); }
void ReleaseInParent() { ReleaseHarnessInParent(); }
void RenewInChild() {
  RenewHarnessInChild();
  Calls = new ModuleCalls;
}

}  // namespace

ModuleCall::ModuleCall() : calls_(Calls) {
  std::unique_lock<std::mutex> guard(calls_->lock);
  if (calls_->exiting && std::this_thread::get_id() != calls_->exitingThread) {
    guard.unlock();
    ParkForEver();
  }
  ++calls_->count;
}

ModuleCall::~ModuleCall() {
  std::lock_guard<std::mutex> guard(calls_->lock);
  --calls_->count;
  calls_->returned.notify_all();
}

void RegisterModuleLifetime() {
  py::module_::import("atexit").attr("register")(py::cpp_function(&AwaitCallsAtExit));
  py::module_ os = py::module_::import("os");
  if (py::hasattr(os, "register_at_fork"))  // where processes fork
    os.attr("register_at_fork")(py::arg("before") = py::cpp_function(&HoldForFork),
                                py::arg("after_in_parent") = py::cpp_function(&ReleaseInParent),
                                py::arg("after_in_child") = py::cpp_function(&RenewInChild));
}

void MakeHarnessWarning(py::module_& m) {
  HarnessWarning = PyErr_NewExceptionWithDoc(
      "hmmharness.HarnessWarning",
      "What loading or deciding meets and goes on after (an unknown token in a definition, a word spelled by a "
      "model the set has not), one line.",
      PyExc_UserWarning, nullptr);
  if (HarnessWarning == nullptr) throw py::error_already_set();
  m.add_object("HarnessWarning", py::handle(HarnessWarning));
}

void Warn(const std::string& text) {
  // Level 2: the line that called the package's function, past the
  // package's own wrapper of this module's call (hmmharness/__init__.py).
  if (PyErr_WarnEx(HarnessWarning, text.c_str(), 2) < 0) throw py::error_already_set();
}

void RaiseNotRegular(int errnoValue, const py::handle& path) {
  PyObject* error = PyObject_CallFunction(PyExc_OSError, "isO", errnoValue != 0 ? errnoValue : ENODEV,
                                          "is a pipe, device or socket, not a regular file", path.ptr());
  if (error == nullptr) throw py::error_already_set();
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
  Py_DECREF(error);
  throw py::error_already_set();
}

void RaiseOsError(int errnoValue, const py::handle& path, const std::string& fallback) {
  if (errnoValue != 0) {
    errno = errnoValue;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
  }
  throw py::value_error(fallback);
}

void RaiseFault(const InputFault& fault) {
  const py::object path = NameText(fault.path);
  if (fault.kind == FaultKind::NotRegular) RaiseNotRegular(fault.error, path);
  if (fault.kind == FaultKind::CannotOpen) RaiseOsError(fault.error != 0 ? fault.error : ENOENT, path, "");
  throw HarnessFailure(FaultMessage(fault));
}

std::string TypeName(const py::handle& object) { return Py_TYPE(object.ptr())->tp_name; }

std::string ShapeText(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) text += (d > 0 ? ", " : "") + std::to_string(a.shape(d));
  return text + (a.ndim() == 1 ? ",)" : ")");
}

py::str NameText(const std::string& name) {
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
}

std::string FileSystemPath(const py::handle& path) {
  std::string bytes = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte in path");
  return bytes;
}

std::string ResolvedDirectory(const py::handle& path) {
  // The programs take the working directory as the system reports it:
  // absolute, links resolved.
  return FileSystemPath(py::module_::import("os").attr("path").attr("realpath")(path));
}

std::string InputPathOf(const char* function, const char* argument, const py::handle& path) {
  const std::string bytes = FileSystemPath(path);
  if (bytes.empty()) throw py::value_error(std::string(function) + ": " + argument + " names no file (an empty path)");
  if (!IsUsableAsPathBase(bytes.c_str()))
    throw py::value_error(std::string(function) + ": " + argument + " " + bytes +
                          ": a backslash in a path would be taken for a separator");
  return NativePath(bytes);
}

int ThreadsOf(const char* function, const py::object& threads) {
  if (threads.is_none()) return 0;
  if (!PyLong_Check(threads.ptr()) || PyBool_Check(threads.ptr()))
    throw py::type_error(std::string(function) + ": threads must be an int or None, not " + TypeName(threads));
  int overflow = 0;
  const long long count = PyLong_AsLongLongAndOverflow(threads.ptr(), &overflow);
  if (overflow < 0 || (overflow == 0 && count < 1))
    throw py::value_error(std::string(function) + ": threads must be 1 or more (or None for all), not " +
                          py::str(threads).cast<std::string>());
  // More threads than there are run as many as there are.
  return overflow > 0 || count > MAX_TASK_THREADS ? MAX_TASK_THREADS : static_cast<int>(count);
}

std::vector<float> FeatureRowsOf(const char* function, const py::handle& features, int* frames) {
  const std::string who = function;
  if (!py::isinstance<py::array>(features))
    throw py::type_error(who + ": features must be a float32 NumPy array of shape (frames, 39), not " + TypeName(features));
  auto a = py::reinterpret_borrow<py::array>(features);
  if (a.dtype().kind() != 'f' || a.dtype().itemsize() != 4)
    throw py::type_error(who + ": features must be float32, not " + py::str(a.dtype()).cast<std::string>() +
                         " (a conversion would round; convert explicitly if the values are float32 values)");
  if (a.ndim() != 2 || a.shape(1) != VEC_SIZE)
    throw py::value_error(who + ": features must have the shape (frames, 39), not " + ShapeText(a));
  // The count is checked before anything is copied.
  if (a.shape(0) > INT32_MAX)
    throw py::value_error(who + ": " + std::to_string(a.shape(0)) + " frames, more than the " + std::to_string(INT32_MAX) +
                          " a parameter file's header can count");
  auto native = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
  if (!native) throw py::error_already_set();
  *frames = static_cast<int>(a.shape(0));
  return std::vector<float>(native.data(), native.data() + native.size());
}

py::array FloatArray(std::vector<float>&& values, const std::vector<py::ssize_t>& shape) {
  return OwnedArray<float>(std::move(values), shape);
}

void RefuseState(const char* what) {
  throw py::value_error(std::string(what) + ": not the pickled state of a " + what + " object");
}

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
