// hmmharness.Lexicon and load_lexicon.
#include <climits>
#include <memory>

#include "python/harness_calls.h"
#include "python/module_support.h"

namespace {

using LexiconPtr = std::shared_ptr<LexiconObject>;

// The model indices of word w.
py::tuple SpellingOf(const Lexicon& lexicon, int w) {
  // The first array holds one offset more than there are words, so first[w + 1] is valid for the
  // last word too and the difference is the word's length. With first = {0, 3, 5}, word 1 takes
  // spelling[3] and spelling[4] and puts them at tuple positions 0 and 1. Equal offsets give an
  // empty tuple.
  const int first = lexicon.first[static_cast<size_t>(w)], end = lexicon.first[static_cast<size_t>(w) + 1];
  py::tuple models(end - first);
  for (int p = first; p < end; ++p) models[p - first] = lexicon.spelling[static_cast<size_t>(p)];
  return models;
}

// Sorts the two arguments into a file (path) and a directory (dir) before anything is opened.
// Given only workdir="a/words.txt", the file is that path and the directory becomes the absolute
// form of "a"; given nothing, the directory is "." and the file keeps its fixed name.
py::object LoadLexiconOf(const py::object& workdir, const py::object& lexiconFile) {
  ModuleCall call;
  // workdir: a working directory (its lexicon by the fixed name), or the
  // lexicon file itself when it names no directory. The directory, whose
  // model list the indices are read against, is the lexicon file's own
  // when no directory is given.
  const py::module_ os = py::module_::import("os");
  py::object path = lexiconFile;
  py::object dir = workdir;
  // isdir is also false for a path that does not exist, so a mistyped directory is taken for a
  // lexicon file here. With lexicon given, workdir is never reinterpreted.
  if (lexiconFile.is_none() && !workdir.is_none() && !os.attr("path").attr("isdir")(workdir).cast<bool>()) {
    path = workdir;
    dir = py::none();
  }
  // abspath has to come before dirname: the dirname of a bare "words.txt" is an empty string,
  // while that of its absolute path is the current directory.
  if (dir.is_none())
    dir = path.is_none() ? py::object(py::str(".")) : os.attr("path").attr("dirname")(os.attr("path").attr("abspath")(path));
  const std::string resolved = ResolvedDirectory(dir);
  // Only the lexicon entry is replaced below, so the model list stays the one FilesOf gives for
  // the resolved directory, even when the lexicon file lies elsewhere.
  WorkingFiles files = FilesOf(resolved);
  if (!path.is_none()) files.lexicon = InputPathOf("load_lexicon", lexiconFile.is_none() ? "workdir" : "lexicon", path);
  auto lexicon = std::make_shared<LexiconObject>();
  std::vector<std::string> warnings;
  InputFault fault;
  // The lambda may touch no Python object, since the GIL is released while it runs. That is why
  // the paths were turned into C++ values first, and why warnings and fault are only collected
  // here and reported afterwards.
  WithoutGil([&] { fault = LoadLexiconObject(resolved, files, lexicon.get(), &warnings); });
  // Warnings go out before the fault is raised; the other way round, a failed load would lose
  // them.
  for (const std::string& w : warnings) Warn(w);
  if (fault) RaiseFault(fault);
  return py::cast(lexicon);
}

// Lexicon: (working dir, names, spellings, the model names of its list or None).
py::tuple LexiconState(const LexiconObject& s) {
  ModuleCall call;
  const int words = WordCountOf(s.lexicon);
  py::tuple names(words), spellings(words);
  for (int w = 0; w < words; ++w) {
    // Bytes rather than str, so a name comes back unchanged whatever its encoding; the names
    // property goes through NameText instead.
    names[w] = py::bytes(s.lexicon.names[static_cast<size_t>(w)]);
    spellings[w] = SpellingOf(s.lexicon, w);
  }
  // None and an empty tuple differ: None restores modelsKnown as false, while an empty tuple
  // restores a known list without names.
  py::object models = py::none();
  if (s.modelsKnown) {
    py::tuple known(s.modelNames.size());
    for (size_t m = 0; m < s.modelNames.size(); ++m) known[m] = py::bytes(s.modelNames[m]);
    models = known;
  }
  return py::make_tuple(py::bytes(s.workingDir), names, spellings, models);
}

// Inverse of LexiconState. The offsets are not part of the state; AddWord builds them again word
// by word. The checks rely on RefuseState not returning, since the lines after each one index or
// reinterpret what was just tested.
LexiconPtr LexiconOfState(const py::tuple& state) {
  ModuleCall call;
  const char* what = "Lexicon";
  // Three fields before the model names were kept: such a lexicon checks none.
  if ((state.size() != 3 && state.size() != 4) || !PyTuple_Check(state[1].ptr())) RefuseState(what);
  // The names tuple sets the word count, and the spellings are then required to have the same
  // length, so names[w] and spellings[w] exist for every w below.
  const size_t words = py::reinterpret_borrow<py::tuple>(state[1]).size();
  const py::tuple names = TupleOfState(state[1], words, what);
  const py::tuple spellings = TupleOfState(state[2], words, what);
  auto lexicon = std::make_shared<LexiconObject>();
  lexicon->workingDir = BytesOfState(state[0], what);
  for (size_t w = 0; w < words; ++w) {
    const std::string name = BytesOfState(names[w], what);
    // A bytes object may hold a zero byte in its middle and std::string would keep it, so the name
    // is searched for one explicitly.
    if (name.find('\0') != std::string::npos) RefuseState(what);
    if (!PyTuple_Check(spellings[w].ptr())) RefuseState(what);
    const auto models = py::reinterpret_borrow<py::tuple>(spellings[w]);
    std::vector<int> indices;
    // The bounds only make the narrowing to int lossless. Whether an index names a model cannot be
    // decided here, as the lexicon holds no models; recognise checks that.
    for (size_t p = 0; p < models.size(); ++p) indices.push_back(static_cast<int>(IntOfState(models[p], INT_MIN, INT_MAX, what)));
    AddWord(&lexicon->lexicon, name, indices);
  }
  // A state of three fields, or a fourth that is None, leaves modelsKnown at its default of false.
  if (state.size() == 4 && !state[3].is_none()) {
    if (!PyTuple_Check(state[3].ptr())) RefuseState(what);
    const auto models = py::reinterpret_borrow<py::tuple>(state[3]);
    lexicon->modelsKnown = true;
    for (size_t m = 0; m < models.size(); ++m) {
      lexicon->modelNames.push_back(BytesOfState(models[m], what));
      // The explicit length 5 keeps the zero byte in the search set; built from the literal alone,
      // the string would end after the fourth character. The name is tested after being appended,
      // which is harmless because a refusal discards the whole object.
      if (lexicon->modelNames.back().empty() ||
          lexicon->modelNames.back().find_first_of(std::string(" \t\n\r\0", 5)) != std::string::npos)
        RefuseState(what);
    }
  }
  return lexicon;
}

}  // namespace

void RegisterLexicon(py::module_& m) {
  // LexiconPtr is the holder type, matching the shared_ptr that load_lexicon and the unpickling
  // function return. The properties have no setters, so Python code cannot change a loaded lexicon
  // through them.
  py::class_<LexiconObject, LexiconPtr>(m, "Lexicon", R"doc(The words of one lexicon file, as load_lexicon read them.

Word w is names[w], spelled by the models spellings[w] (model indices:
positions in a model list, so the same indices mean other models in another
list). Entries of one name are variants of one word. Any number of words, of
names of any length, spelled by any number of models. The object owns a copy
of the words and stays valid after later loads. It pickles and copies with its
words and working directory.
)doc")
      .def(py::pickle(&LexiconState, &LexiconOfState))
      .def("__len__", [](const LexiconObject& s) { return WordCountOf(s.lexicon); }, "Number of words (lexicon entries).")
      .def("__repr__",
           [](const LexiconObject& s) {
             return "<hmmharness.Lexicon: " + std::to_string(WordCountOf(s.lexicon)) + " words of " + s.workingDir + ">";
           },
           "The number of words and their working directory.")
      .def_property_readonly(
          "working_dir", [](const LexiconObject& s) { return NameText(s.workingDir); },
          "The working directory the lexicon was loaded from, absolute, links resolved.")
      .def_property_readonly(
          "names",
          [](const LexiconObject& s) {
            py::tuple names(WordCountOf(s.lexicon));
            for (int w = 0; w < WordCountOf(s.lexicon); ++w) names[w] = NameText(s.lexicon.names[static_cast<size_t>(w)]);
            return names;
          },
          "Word names in file order: names[w] is word index w.")
      .def_property_readonly(
          "spellings",
          [](const LexiconObject& s) {
            // A new tuple of tuples is built on every access, so code that loops over words should
            // fetch spellings once and index the result.
            py::tuple spellings(WordCountOf(s.lexicon));
            for (int w = 0; w < WordCountOf(s.lexicon); ++w) spellings[w] = SpellingOf(s.lexicon, w);
            return spellings;
          },
          "The model indices of each word, in order, as tuples: spellings[w][p] is the model at position p "
          "of word w.");

  m.def("load_lexicon", &LoadLexiconOf, py::arg("workdir") = py::none(), py::arg("lexicon") = py::none(),
        R"doc(load_lexicon(workdir=None, lexicon=None)
--

-> Lexicon

Loads the lexicon of a working directory as our own programs do:
workdir/name_num40-200408-sil.txt, entries of a name, a model count and as
many model indices. workdir is a str, bytes or path-like, made absolute with
its links resolved, as for load_models; when it names no directory it is
the lexicon file itself. lexicon names the lexicon file as hmm_recognise's
--lexicon does (a relative path taken from the current directory). Without
a directory, the lexicon file's own folder is the working directory (the
current directory when no file is named either). The model indices are
checked by recognise, against the models it is given.

A file that cannot be opened raises OSError (FileNotFoundError, ...) naming
it; one whose contents are wrong raises HarnessError naming the file, the
line and what is wrong. The returned object owns its words and stays valid
after later loads.

Safe to call from several threads at once (the GIL is released meanwhile).
)doc");
}
