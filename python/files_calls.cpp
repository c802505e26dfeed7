// features, read_audio, read_parameter_file and write_parameter_file.
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/common.h"
#include "drivers/parameter_files.h"
#include "frontend/frontend.h"
#include "platform/platform.h"
#include "python/harness_calls.h"
#include "python/module_support.h"

namespace {

// The samples of a recording: bytes or bytearray read as 16-bit little-endian
// pairs (an odd last byte is ignored, as the programs ignore it), or a 1-D
// array of 16-bit signed integers in either byte order.
// At most the samples of MAX_UTTERANCE_FRAMES frames, checked before anything
// is copied (a broadcast array of 10^12 samples takes no memory until then).
void CheckSampleCount(long long count) {
  // The frame count by the rule the features follow: with a shift of 160, 320 samples give 320 /
  // 160 - 1 = 1 frame, and 479 still give 1. Fewer than 160 give -1, which passes: short input is
  // no fault here.
  if (count / FRAME_SHIFT - 1 > MAX_UTTERANCE_FRAMES)
    throw py::value_error("features: " + std::to_string(count) + " samples, more frames than an utterance may have (" +
                          std::to_string(MAX_UTTERANCE_FRAMES) + ")");
}

// The result is the caller's data copied, so that Features can work on it with the GIL released.
// Size and type are checked before the copy in both branches.
std::vector<int16_t> SamplesOf(const py::handle& samples) {
  std::vector<int16_t> out;
  if (PyBytes_Check(samples.ptr()) || PyByteArray_Check(samples.ptr())) {
    // The fast macros below do not check what they are given, so the right one must be picked for
    // each type.
    const bool isBytes = PyBytes_Check(samples.ptr());
    // Unsigned bytes matter for the joining below: a signed char of 0x80 or more would be widened
    // with its sign and spoil the upper bits.
    const auto* data = reinterpret_cast<const unsigned char*>(isBytes ? PyBytes_AS_STRING(samples.ptr())
                                                                      : PyByteArray_AS_STRING(samples.ptr()));
    const Py_ssize_t size = isBytes ? PyBytes_GET_SIZE(samples.ptr()) : PyByteArray_GET_SIZE(samples.ptr());
    // The bytes of a recording file with a header would be taken for samples.
    if (const char* kind = ContainerOfBytes(data, static_cast<size_t>(size)))
      throw py::value_error(std::string("features: the bytes begin as a ") + kind +
                            " file does, not as samples: read the file with read_audio()");
    // Halving drops an odd last byte: 5 bytes are 2 samples.
    CheckSampleCount(size / 2);
    out.resize(static_cast<size_t>(size / 2));
    // Low byte first, whatever the machine's own order: 0x34, 0x12 become 0x1234, that is 4660,
    // and 0xff, 0xff become 0xffff, which bit_cast reads as -1.
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = std::bit_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
    return out;
  }
  if (!py::isinstance<py::array>(samples))
    throw py::type_error("features: samples must be a 1-D int16 NumPy array or bytes, not " + TypeName(samples));
  auto a = py::reinterpret_borrow<py::array>(samples);
  // Byte order is not looked at here; the conversion further down sees to it.
  if (a.dtype().kind() != 'i' || a.dtype().itemsize() != 2)
    throw py::type_error("features: samples must be int16, not " + py::str(a.dtype()).cast<std::string>());
  // This must come before shape(0), which an array of no dimensions does not have.
  if (a.ndim() != 1) throw py::value_error("features: samples must be 1-D, not of shape " + ShapeText(a));
  CheckSampleCount(a.shape(0));
  // Native byte order and contiguous; the values do not change.
  auto native = py::array_t<int16_t, py::array::c_style | py::array::forcecast>::ensure(a);
  if (!native) throw py::error_already_set();
  // native may be the caller's own array when nothing had to change, so its samples are copied in
  // any case.
  out.assign(native.data(), native.data() + native.size());
  return out;
}

// The samples pass through SamplesOf, then the container test, then ExtractSampleFeatures without
// the GIL. What needs Python, such as reading the threads argument, is done before that.
py::array Features(const py::handle& samples, const py::object& threads) {
  ModuleCall call;
  std::vector<int16_t> in = SamplesOf(samples);
  // Catches a container file loaded whole as an int16 array, which SamplesOf does not test. It
  // comes after the change to native byte order, because ContainerOfSamples rebuilds the file's
  // bytes from the sample values.
  if (const char* kind = ContainerOfSamples(in.data(), in.size()))
    throw py::value_error(std::string("features: the samples begin as the bytes of a ") + kind +
                          " file do, not as a recording's samples: read the file with read_audio()");
  const int count = ThreadsOf("features", threads);
  std::vector<float> rows;
  WithoutGil([&] { ExtractSampleFeatures(in.data(), in.size(), count, &rows); });
  // Taken from the number of values, before rows is moved away: 78 values are 2 frames. No values
  // give 0 frames, hence an empty (0, 39) array and no error.
  const py::ssize_t frames = static_cast<py::ssize_t>(rows.size() / VEC_SIZE);
  return FloatArray(std::move(rows), {frames, VEC_SIZE});
}

// No Python exception can be raised while the GIL is released, so the reader's outcome comes back
// in plain variables and is turned into an exception afterwards.
py::array ReadParameterFileOf(const py::handle& path) {
  ModuleCall call;
  const std::string file = FileSystemPath(path);
  std::vector<float> rows;
  int frames = 0;
  int errnoValue = 0;
  bool notRegular = false;
  std::string problem;
  WithoutGil([&] { problem = ReadParameterRows(file, &rows, &frames, &errnoValue, &notRegular); });
  if (!problem.empty()) {
    // The order of the tests picks the exception. A file of the wrong kind is asked for first, as
    // it may come with an errno value too; then any other system error; what remains is a fault in
    // the contents, a ValueError.
    if (notRegular) RaiseNotRegular(errnoValue, path);
    if (errnoValue != 0) RaiseOsError(errnoValue, path, problem);
    throw py::value_error(problem);
  }
  return FloatArray(std::move(rows), {frames, VEC_SIZE});
}

// Faults are sorted as in ReadParameterFileOf: not a regular file, then a system error, then the
// contents.
py::tuple ReadAudio(const py::handle& path, bool convert) {
  ModuleCall call;
  const std::string file = FileSystemPath(path);
  std::vector<int16_t> samples;
  std::string conversion;
  int errnoValue = 0;
  bool notRegular = false;
  std::string problem;
  WithoutGil([&] { problem = ReadAudioSamples(file, convert, &samples, &conversion, &errnoValue, &notRegular); });
  if (!problem.empty()) {
    if (notRegular) RaiseNotRegular(errnoValue, path);
    if (errnoValue != 0) RaiseOsError(errnoValue, path, problem);
    throw py::value_error(problem);
  }
  // An empty conversion text means that nothing was converted and becomes None. Both arms are made
  // py::object because the conditional needs one common type.
  return py::make_tuple(ArrayOf(samples), conversion.empty() ? py::object(py::none()) : py::object(py::str(conversion)));
}

// The features are checked and copied before the file is touched, so an argument that is refused
// leaves an existing file as it was.
void WriteParameterFileOf(const py::handle& path, const py::handle& features) {
  ModuleCall call;
  const std::string file = FileSystemPath(path);
  int frames = 0;
  std::vector<float> rows = FeatureRowsOf("write_parameter_file", features, &frames);
  // To the process's standard output or error: what Python holds for them
  // goes first.
  if (StreamDescriptorOf(file.c_str()) >= 0) {
    // Looked up at each call, since a program may put other objects in place of sys.stdout and
    // sys.stderr.
    py::module_ sys = py::module_::import("sys");
    for (const char* name : {"stdout", "stderr"}) {
      py::object stream = sys.attr(name);
      // A stream may be None, as in a Windows program without a console, or an object with no
      // flush. Flushing runs Python code, so it has to happen before the GIL is released.
      if (!stream.is_none() && py::hasattr(stream, "flush")) stream.attr("flush")();
    }
  }
  bool written = false;
  int errnoValue = 0;
  // errno is cleared first, so that an old value is not taken for the cause of this failure. It is
  // read inside the lambda, right after the write, because taking the GIL back may change it.
  WithoutGil([&] {
    errno = 0;
    // The values lie row after row, so the flat vector can be seen as rows of VEC_SIZE floats:
    // with 39 to a row, row 2 begins at value 78.
    written = WriteParameterFile(file, reinterpret_cast<const float(*)[VEC_SIZE]>(rows.data()), frames);
    errnoValue = errno;
  });
  if (!written) RaiseOsError(errnoValue, path, "cannot write " + file);
}

}  // namespace

// The names given with py::arg are matched to the functions' parameters by position, so a
// parameter added or moved there must be added or moved here.
void RegisterFiles(py::module_& m) {
  m.def("features", &Features, py::arg("samples"), py::arg("threads") = py::none(), R"doc(features(samples, threads=None)
--

-> float32 array (frames, 39)

The feature matrix of one recording, bit for bit the rows the programs compute:
per frame c1..c12 (mean-normalised), the c0 term, their 13 deltas and their 13
accelerations. A frame is 320 samples (20 ms), one every 160 (10 ms), so
frames = len // 160 - 1. Recordings of any length.

samples: a 1-D int16 NumPy array (either byte order), or bytes / bytearray
holding 16-bit little-endian samples as a headerless recording file does (an
odd last byte is ignored). Bytes that begin as a container file does (RIFF,
FLAC, AIFF, AU, SPHERE, Ogg, an ID3 tag, ...) raise ValueError: read such a
file with read_audio(). Another dtype, shape or type raises TypeError or
ValueError; nothing is converted. threads: how many task threads the call may
use (None: all); the rows are the same whatever it is.

Fewer than 320 samples (no whole frame) give an empty (0, 39) array.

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

  // Without convert=True a container of another rate or format is refused, so a conversion happens
  // only when the caller asks for one.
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
libsoxr's very-high-quality recipe, and rounded to 16 bits. A recording cut
short of what its header declares raises ValueError. A file that cannot be
opened, a directory, a pipe or a device raises OSError. A backslash in path
separates folders, as in the programs' paths.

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
