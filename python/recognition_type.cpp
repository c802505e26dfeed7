// hmmharness.Recognition and recognise.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "drivers/recognise.h"
#include "python/harness_calls.h"
#include "python/module_support.h"

namespace {

// The outcome of recognise(): the decoder's decision and the names it gives,
// so that the object stands alone.
struct Recognition {
  // Holds entry indices rather than text: word, runnerUp, ranked and distinct all index names, and
  // logScore has one value for each entry.
  Decision decision;
  // Only limits what the nbest property lists; the decision keeps every distinct entry whatever
  // this is.
  int nbest = 0;
  // Copied, because WordOrNone, the nbest property and the repr turn entry indices into words long
  // after the call, when the Lexicon may be gone.
  std::vector<std::string> names;  // the lexicon's names
  std::vector<int32_t> path;       // frames x 3: position in the spelling, model index, state slot
};

// A beam argument: None for the exhaustive decision (0), else a positive
// finite number.
double BeamOf(const py::object& beam) {
  // 0.0 is what the decoder call takes for "no beam", which is why a beam of 0 given by the caller
  // is refused below instead of silently meaning exhaustive.
  if (beam.is_none()) return 0.0;
  // bool is a subclass of int in Python, so True would pass PyLong_Check and become a beam of 1.0;
  // it has to be ruled out first.
  if (PyBool_Check(beam.ptr()) || !(PyFloat_Check(beam.ptr()) || PyLong_Check(beam.ptr())))
    throw py::type_error("recognise: beam must be a number or None, not " + TypeName(beam));
  const double value = PyFloat_AsDouble(beam.ptr());
  // -1.0 is both a possible value and the error return, so the pending exception decides. An int
  // too large for a double, such as 10**400, leaves here as OverflowError; a genuine -1 goes on to
  // the range check.
  if (value == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  if (!(std::isfinite(value) && value > 0.0))
    throw py::value_error("recognise: beam must be a positive finite number (or None), not " + py::repr(beam).cast<std::string>());
  return value;
}

// Checks and converts all arguments while the GIL is held, decides with it released, then raises,
// warns and builds the result with it held again. A bad argument therefore raises before any
// decoding starts.
py::object Recognise(const ModelsObject& models, const LexiconObject& lexicon, const py::handle& features, int nbest,
                     const py::object& threads, const py::object& beamArgument) {
  // Comes before any other work, so that the interpreter's exit waits for the whole call. Its
  // destructor counts the call out on every way out, exceptions included.
  ModuleCall call;
  if (nbest < 0) throw py::value_error("recognise: nbest must be 0 or more, not " + std::to_string(nbest));
  const double beam = BeamOf(beamArgument);
  int frames = 0;
  // A copy of the caller's array: another Python thread may write to that array while the GIL is
  // released, and the decoder must not see it change.
  std::vector<float> rows = FeatureRowsOf("recognise", features, &frames);
  const int count = ThreadsOf("recognise", threads);
  Recognition result;
  std::vector<std::string> problems;
  std::string refused;
  // Nothing inside may touch a Python object or raise a Python error. The outcome comes back in
  // plain C++ variables and is turned into exceptions and warnings afterwards.
  WithoutGil([&] {
    refused = RecogniseFeatureRows(models, lexicon, rows.data(), frames, count, beam, &result.decision, &problems);
  });
  // A non-empty text is a refusal and becomes HarnessError; result.decision is not used in that
  // case.
  if (!refused.empty()) throw HarnessFailure(refused);
  // Warn throws when the caller's warning filter turns warnings into errors; the call then ends
  // with that exception and the decision is dropped.
  for (std::string& line : problems) {
    // Needs a line that is not empty, with its terminator as the one last character.
    line.pop_back();  // the line end
    Warn(line);
  }
  result.nbest = nbest;
  result.names = lexicon.lexicon.names;
  const Decision& d = result.decision;
  const Lexicon& words = lexicon.lexicon;
  // d.word serves as an index only inside this loop, so a decision without a word (-1) must come
  // with an empty path.
  for (size_t t = 0; t < d.path.position.size(); ++t) {
    const int p = d.path.position[t];
    // The path gives a position within the word, not a model. The word's models lie together in
    // the flat spelling list from first[word] on: with first[word] = 7, position 2 is the model
    // index at spelling[9].
    result.path.insert(result.path.end(),
                       {p, words.spelling[static_cast<size_t>(words.first[static_cast<size_t>(d.word)] + p)], d.path.slot[t]});
  }
  return py::cast(std::move(result));
}

// Rank 0 is the winner and rank 1 the runner-up. A rank past the end of distinct gives None, which
// covers both no word at all and a winner without a rival.
py::object WordOrNone(const Recognition& r, int rank) {
  if (rank >= static_cast<int>(r.decision.distinct.size())) return py::none();
  return NameText(r.names[static_cast<size_t>(r.decision.distinct[static_cast<size_t>(rank)])]);
}

std::string RecognitionText(const Recognition& r) {
  return "<hmmharness.Recognition: " + DescribeDecision(r.decision, r.names) + ">";
}

// Recognition: (frames, log scores, ranked entries, distinct entries, word,
// score, runner-up, margin, path, nbest, names).
py::tuple RecognitionState(const Recognition& r) {
  // Building the state calls into Python and allocates arrays, so it counts as a call of the
  // module like recognise itself.
  ModuleCall call;
  const Decision& d = r.decision;
  py::tuple ranked(d.ranked.size()), distinct(d.distinct.size()), names(r.names.size());
  for (size_t i = 0; i < d.ranked.size(); ++i) ranked[i] = d.ranked[i];
  for (size_t i = 0; i < d.distinct.size(); ++i) distinct[i] = d.distinct[i];
  // Bytes, not str, so that names come back exactly as they were whatever their encoding;
  // BytesOfState accepts nothing else.
  for (size_t w = 0; w < r.names.size(); ++w) names[w] = py::bytes(r.names[w]);
  // Copied because OwnedArray takes its vector over and r must stay as it is.
  std::vector<int32_t> path = r.path;
  const auto rows = static_cast<py::ssize_t>(path.size() / 3);
  // RecognitionOfState reads these by position, so the order is part of the pickle format. The
  // speech flag stands last, which leaves the places of the eleven fields before it unchanged, and
  // it is stored as "speech", the opposite of noSpeech.
  return py::make_tuple(d.frames, ArrayOf(d.logScore), ranked, distinct, d.word, d.score, d.runnerUp, d.margin,
                        OwnedArray<int32_t>(std::move(path), {rows, 3}), r.nbest, names, py::bool_(!d.noSpeech));
}

// Rebuilds a Recognition from a state that may come from anywhere. The properties index names
// without checking, so each entry index is held to the range of the names here, and a state that
// contradicts itself is refused with ValueError.
Recognition RecognitionOfState(const py::tuple& state) {
  ModuleCall call;
  const char* what = "Recognition";
  // Eleven fields before the speech flag was kept; such a state held speech.
  if ((state.size() != 11 && state.size() != 12) || !PyTuple_Check(state[10].ptr())) RefuseState(what);
  // Read first although it is field 10: the number of names sets the length of the log scores and
  // the bound of every entry index.
  const size_t words = py::reinterpret_borrow<py::tuple>(state[10]).size();
  // With 3 names this is 2. With none it is -1, so any ranked entry is refused and word and
  // runnerUp can only be -1.
  const int last = static_cast<int>(words) - 1;  // the last entry's index
  Recognition r;
  Decision& d = r.decision;
  d.words = static_cast<int>(words);
  d.frames = static_cast<int>(IntOfState(state[0], 0, INT_MAX, what));
  // Exactly one float64 per name; another dtype, length or number of dimensions is refused, so the
  // copy below stays within the array.
  const auto logScores = ArrayOfState<double>(state[1], {static_cast<py::ssize_t>(words)}, what);
  d.logScore.assign(logScores.data(), logScores.data() + words);
  if (!PyTuple_Check(state[2].ptr()) || !PyTuple_Check(state[3].ptr())) RefuseState(what);
  const auto ranked = py::reinterpret_borrow<py::tuple>(state[2]);
  const auto distinct = py::reinterpret_borrow<py::tuple>(state[3]);
  // Distinct entries are the ranked ones with repeated names left out, so there can be no more of
  // them than ranked, nor more ranked than names.
  if (ranked.size() > words || distinct.size() > ranked.size()) RefuseState(what);
  for (size_t i = 0; i < ranked.size(); ++i) d.ranked.push_back(static_cast<int>(IntOfState(ranked[i], 0, last, what)));
  for (size_t i = 0; i < distinct.size(); ++i) d.distinct.push_back(static_cast<int>(IntOfState(distinct[i], 0, last, what)));
  // Unlike the lists above, -1 is allowed here and for runnerUp, meaning none.
  d.word = static_cast<int>(IntOfState(state[4], -1, last, what));
  d.runnerUp = static_cast<int>(IntOfState(state[6], -1, last, what));
  // The winner and the runner-up are the first two distinct entries.
  if (d.word != (!d.distinct.empty() ? d.distinct[0] : -1) || d.runnerUp != (d.distinct.size() > 1 ? d.distinct[1] : -1))
    RefuseState(what);
  // The state is written with Python floats, so an int is refused here too instead of being
  // converted.
  if (!PyFloat_Check(state[5].ptr()) || !PyFloat_Check(state[7].ptr())) RefuseState(what);
  d.score = state[5].cast<double>();
  d.margin = state[7].cast<double>();
  if (!py::isinstance<py::array>(state[8])) RefuseState(what);
  const auto rowsOf = py::reinterpret_borrow<py::array>(state[8]);
  // Must come before shape(0), which an array without dimensions does not have.
  if (rowsOf.ndim() != 2) RefuseState(what);
  const py::ssize_t rows = rowsOf.shape(0);
  // A winner's path has a row for every frame; no word, no path.
  if (rows != (d.word >= 0 ? d.frames : 0)) RefuseState(what);
  // The row count is already known to fit the decision; this checks the dtype and the three
  // columns, so that rows * 3 values can be read.
  const auto path = ArrayOfState<int32_t>(state[8], {rows, 3}, what);
  r.path.assign(path.data(), path.data() + rows * 3);
  for (py::ssize_t t = 0; t < rows; ++t) {
    // Position in the spelling and state slot, as the best path keeps them.
    const int32_t position = r.path[static_cast<size_t>(3 * t)];
    const int32_t slot = r.path[static_cast<size_t>(3 * t + 2)];
    if (position < 0 || slot < 0) RefuseState(what);
    // The decision keeps position and slot as two parallel lists, while r.path keeps whole rows;
    // both are filled from the same rows so that they agree.
    d.path.position.push_back(position);
    d.path.slot.push_back(slot);
  }
  r.nbest = static_cast<int>(IntOfState(state[9], 0, INT_MAX, what));
  const auto names = py::reinterpret_borrow<py::tuple>(state[10]);
  for (size_t w = 0; w < words; ++w) {
    r.names.push_back(BytesOfState(names[w], what));
    if (r.names.back().find('\0') != std::string::npos) RefuseState(what);
  }
  // A state of eleven fields leaves noSpeech at the value Decision starts with.
  if (state.size() == 12) {
    if (!PyBool_Check(state[11].ptr())) RefuseState(what);
    d.noSpeech = !state[11].cast<bool>();
    // Unsearched: no word, no entry finishes.
    if (d.noSpeech && (d.word >= 0 || !d.ranked.empty())) RefuseState(what);
  }
  return r;
}

}  // namespace

// Binds no constructor, so Python gets these objects from recognise or by unpickling and copying.
// The properties are read-only and compute their result at each access; None stands for a missing
// word or runner-up, judged by an index below 0 or a rank past the end.
void RegisterRecognition(py::module_& m) {
  py::class_<Recognition>(m, "Recognition", R"doc(The word decision of one utterance, as recognise made it.

Scores are hmm_recognise's: a word's log score is that of its best path (log
transition probabilities and log output likelihoods along it, summed as
doubles); its score is that divided by the number of frames. Entries of one
name count as one word: the runner-up and the n-best list hold the best entry
of each other name. When no word can finish (no frames, or no word has a path
through them, or the features hold no speech) word, word_index, score,
runner_up and margin are None, nbest is empty and path has no rows. Features
whose energy term c0 hardly varies (silence, a hum, a tone, DC, steady noise:
its 5th and 95th percentiles less than 0.5 apart) hold no speech and are not
searched: speech is False and every log score -inf. It pickles and copies with
its decision.
)doc")
      .def(py::pickle(&RecognitionState, &RecognitionOfState))
      .def("__repr__", &RecognitionText, "The decision as hmm_recognise's console line shows it.")
      .def_property_readonly(
          "frames", [](const Recognition& r) { return r.decision.frames; }, "Number of frames decided over.")
      .def_property_readonly(
          "speech", [](const Recognition& r) { return !r.decision.noSpeech; },
          "False when the features held no speech and were not searched.")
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
            // Tested on runnerUp, not word: a decision with a winner but no rival has a score and
            // no margin.
            return r.decision.runnerUp < 0 ? py::object(py::none()) : py::float_(r.decision.margin);
          },
          "score less the runner-up's score per frame, or None without a runner-up.")
      .def_property_readonly(
          "nbest",
          [](const Recognition& r) {
            py::list best;
            const Decision& d = r.decision;
            // Stops at the shorter of the two: nbest=5 with 3 distinct entries gives 3 tuples. The
            // list is made anew on each access, so changing it does not alter the decision.
            for (size_t i = 0; i < d.distinct.size() && static_cast<int>(i) < r.nbest; ++i)
              best.append(py::make_tuple(NameText(r.names[static_cast<size_t>(d.distinct[i])]), ScorePerFrame(d, d.distinct[i])));
            return best;
          },
          "The nbest best words, best first, as (name, score per frame) tuples; fewer when fewer words "
          "finish, empty with nbest=0.")
      .def_property_readonly(
          "log_scores",
          [](const py::object& self) {
            // Takes the Python object, not just the C++ one, because the view needs it as its
            // base: the array has no copy of its own and keeps the Recognition alive.
            const Recognition& r = self.cast<const Recognition&>();
            return ReadOnlyView(self, r.decision.logScore.data(), {static_cast<py::ssize_t>(r.decision.logScore.size())});
          },
          "float64 (words,): the final log score of every lexicon entry (not per frame), -inf for an entry "
          "that cannot finish.")
      .def_property_readonly(
          "path",
          [](const py::object& self) {
            const Recognition& r = self.cast<const Recognition&>();
            // The flat vector is seen as rows of three: 6 values give shape (2, 3), and an empty
            // path gives (0, 3), so that column indexing still works.
            return ReadOnlyView(self, r.path.data(), {static_cast<py::ssize_t>(r.path.size() / 3), 3});
          },
          "int32 (frames, 3): the recognised word's best state path, as hmm_recognise --align writes it: per "
          "frame the position in the word's spelling, the model index and the state slot q (the file's state "
          "q + 1) that emitted it. No rows when no word can finish.");

  // The order of the py::arg entries must follow Recognise's parameters. threads and beam arrive
  // as plain objects, so that ThreadsOf and BeamOf can accept None and word their own errors.
  m.def("recognise", &Recognise, py::arg("models"), py::arg("lexicon"), py::arg("features"), py::arg("nbest") = 0,
        py::arg("threads") = py::none(), py::arg("beam") = py::none(),
        R"doc(recognise(models, lexicon, features, nbest=0, threads=None, beam=None)
--

-> Recognition

The word of one utterance, decided as hmm_recognise decides each recording,
with the same bits: the state log-likelihoods of the features under models
(as loglik), then for every word of lexicon the best path through its models
(Viterbi, frame-synchronous over every word), the words ranked by their log
scores.

models: a Models object from load_models; lexicon: a Lexicon from
load_lexicon, its model indices being positions in that model list.
features: float32 (frames, 39) as for loglik (any number of frames; another
dtype or shape raises TypeError or ValueError). nbest: how many of the best
words the result lists (0 or more).

A word naming a model index that models has not is never chosen; each such
index gives a HarnessWarning with the line hmm_recognise prints at start-up.
An utterance that no word can finish (no frames, or no path through them) or
that holds no speech is no error: the result's word is None and its nbest
list empty. threads: as for loglik; the decision is the same whatever it
is. beam: None (the exhaustive decision), or a positive finite number B as
hmm_recognise --beam B takes it: the paths more than B below the best of
their frame (log units) are dropped, and states no path still needs are not
scored; a narrow beam may lose the best word, or every word.

Safe to call from several threads at once: it works in buffers of its own
(the GIL is released meanwhile).
)doc");
}
