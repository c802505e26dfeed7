"""load_lexicon() and recognise(): the words of a lexicon file, and the word
decision of hmm_recognise for every recording, bit for bit: word, score,
margin, n-best list and best state path compared with the program's results
table, label of paths and console; a documented result when no word can
finish; the program's messages for a bad lexicon."""

import glob
import math
import os
import pickle
import re
import shutil
import subprocess
import warnings

import numpy as np
import pytest

import hmmharness
from conftest import BATCH_EXE, CHIRP, DEMO_WD, GOLDEN_WD, RECOGNISE_EXE, LastLine, OwnMessage, RunOwn, RunProgram

DECISION = re.compile(r"^\[\s*(\d+)\] (\S+) -> (.*?)(  reference .*)?$")
LISTED = re.compile(r"^ +(\d+)\. (\S+) +(\S+) per frame$")
REPR_START, REPR_END = "<hmmharness.Recognition: ", ">"


def ReadTable(path):
    """A tab-separated table with a header, as a list of dicts of strings."""
    lines = open(path, newline="").read().split("\n")
    assert lines[-1] == ""
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:-1]]


def RunRecogniser(workdir, out, *options):
    """hmm_recognise in workdir with --results and --align into out: the
    console's decisions {entry: (text, [(word, score text)])}, the table rows
    {entry: row}, the path rows {entry: [rows]}, the console's lines."""
    results, align = out / "results.tsv", out / "align.tsv"
    run = subprocess.run([RECOGNISE_EXE, "--results", str(results), "--align", str(align), *options],
                         cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert run.returncode == 0, run.stderr.decode()
    lines = run.stdout.decode().splitlines()
    decisions, entry = {}, None
    for line in lines:
        decided = DECISION.match(line)
        listed = LISTED.match(line)
        if decided:
            entry = decided.group(2)
            decisions[entry] = (decided.group(3), [])
        elif listed and entry is not None:
            decisions[entry][1].append((listed.group(2), listed.group(3)))
    rows = {row["entry"]: row for row in ReadTable(results)}
    paths = {}
    for row in ReadTable(align):
        paths.setdefault(row["entry"], []).append(row)
    return decisions, rows, paths, lines


def Samples(workdir, entry):
    """A headerless recording named by a test list entry (which starts with \\)."""
    return np.fromfile(os.path.join(workdir, *entry.split("\\")), dtype="<i2")


def Exact(value):
    """A double as the results table writes it."""
    return "%.17g" % value


def AssertSameDecisions(workdir, models, lexicon, decisions, rows, paths, nbest):
    """Every entry of the program's table decided again by the module: the same
    word, score and margin to the last bit, the same console line and list,
    and the same best state path."""
    assert rows and set(decisions) == set(rows)
    for entry, row in rows.items():
        r = hmmharness.recognise(models, lexicon, hmmharness.features(Samples(workdir, entry)), nbest=nbest)
        assert row["word"] == (r.word or ""), entry
        if r.word is None:
            assert row["score"] == row["margin"] == "" and r.score is None and r.margin is None, entry
        else:
            assert float(row["score"]) == r.score and row["score"] == Exact(r.score), entry
            assert (row["margin"] == "") == (r.margin is None), entry
            if r.margin is not None:
                assert float(row["margin"]) == r.margin and row["margin"] == Exact(r.margin), entry
        text, listed = decisions[entry]
        assert REPR_START + text + REPR_END == repr(r), entry
        assert listed == [(word, "%.4f" % score) for word, score in r.nbest], entry
        rows_of_path = paths.get(entry, [])
        assert [int(p["frame"]) for p in rows_of_path] == list(range(len(rows_of_path))), entry
        assert [[int(p["position"]), int(p["model"]), int(p["slot"])] for p in rows_of_path] == r.path.tolist(), entry
        assert all(p["word"] == r.word and p["name"] == models.names[int(p["model"])] for p in rows_of_path), entry


def test_every_demo_recording_gets_the_programs_decision_bit_for_bit(tmp_path):
    decisions, rows, paths, _ = RunRecogniser(DEMO_WD, tmp_path, "--ref", "references.txt", "--nbest", "40")
    assert len(rows) == 40
    models, lexicon = hmmharness.load_models(DEMO_WD), hmmharness.load_lexicon(DEMO_WD)
    AssertSameDecisions(DEMO_WD, models, lexicon, decisions, rows, paths, nbest=40)
    # The reference column says whether the module's word is the reference.
    for entry, row in rows.items():
        r = hmmharness.recognise(models, lexicon, hmmharness.features(Samples(DEMO_WD, entry)))
        assert row["correct"] == ("1" if r.word == row["reference"] else "0"), entry
        assert r.nbest == []


# Variants of one name, two words naming models the golden list has not (7,
# -1), one spelled by no model; recordings of 99, 99, 2, 1 and no frames.
MIXED_LEXICON = "sweep 1 1\ntone 1 0\ntone 2 0 0\nghost 1 7\nboth 2 0 1\nempty 0\nneg 1 -1\n"
UNFINISHABLE_LEXICON = "ghost 1 7\nempty 0\n"


def SmallWorkingDirectory(base, lexicon_text):
    wd = base / "wd"
    shutil.copytree(GOLDEN_WD, wd)
    (wd / "name_num40-200408-sil.txt").write_text(lexicon_text)
    chirp = np.fromfile(CHIRP, dtype="<i2")
    recordings = {"chirp": chirp, "reversed": chirp[::-1], "two": chirp[4000:4480], "one": chirp[:320],
                  "tiny": chirp[:100]}
    for name, samples in recordings.items():
        samples.astype("<i2").tofile(wd / "wav" / (name + ".raw"))
    (wd / "testwavefilelist.txt").write_text("".join("\\wav\\%s.raw\n" % name for name in recordings))
    return wd


@pytest.mark.parametrize("lexicon_text", [MIXED_LEXICON, UNFINISHABLE_LEXICON], ids=["mixed", "unfinishable"])
def test_a_small_fixture_gets_the_programs_decision_bit_for_bit(tmp_path, lexicon_text):
    wd = SmallWorkingDirectory(tmp_path, lexicon_text)
    out = tmp_path / "out"
    out.mkdir()
    decisions, rows, paths, lines = RunRecogniser(wd, out, "--nbest", "10")
    models = hmmharness.load_models(wd)
    lexicon = hmmharness.load_lexicon(wd)
    with pytest.warns(hmmharness.HarnessWarning) as warned:
        AssertSameDecisions(wd, models, lexicon, decisions, rows, paths, nbest=10)
    # Each call warns of the indices naming no model, with the program's lines.
    checked = [line for line in lines if line.startswith("CheckLexiconModels:")]
    assert len(checked) == (2 if lexicon_text == MIXED_LEXICON else 1)
    assert [str(w.message) for w in warned] == checked * len(rows)
    words = {row["word"] for row in rows.values()}
    if lexicon_text == MIXED_LEXICON:
        assert words == {"sweep", "tone", ""}
        assert rows["\\wav\\tiny.raw"]["word"] == ""
    else:
        assert words == {""}
        assert decisions["\\wav\\chirp.raw"][0] == "no word can finish (99 frames)"


def Recognise(lexicon_text, features, tmp_path, nbest=0):
    wd = SmallWorkingDirectory(tmp_path, lexicon_text)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", hmmharness.HarnessWarning)
        return hmmharness.recognise(hmmharness.load_models(wd), hmmharness.load_lexicon(wd), features, nbest=nbest)


@pytest.mark.parametrize("lexicon_text, frames", [
    ("tone 1 0\nsweep 1 1\n", 0),
    (UNFINISHABLE_LEXICON, 99),
    (UNFINISHABLE_LEXICON, 0),
    ("", 99),
])
def test_no_word_can_finish_gives_none_and_empty_lists(tmp_path, golden_features, lexicon_text, frames):
    r = Recognise(lexicon_text, golden_features[:frames], tmp_path, nbest=5)
    assert r.frames == frames
    assert (r.word, r.word_index, r.score, r.runner_up, r.margin) == (None,) * 5
    assert r.nbest == []
    assert r.path.shape == (0, 3) and r.path.dtype == np.int32
    words = lexicon_text.count("\n")
    assert r.log_scores.shape == (words,) and r.log_scores.dtype == np.float64
    assert (r.log_scores == -math.inf).all()
    assert repr(r) == REPR_START + ("no word can finish (%d frames)" % frames if frames else
                                    "no word can finish (no frames)") + REPR_END


def test_scores_are_the_word_log_scores_per_frame_and_variants_count_once(tmp_path, golden_features):
    r = Recognise(MIXED_LEXICON, golden_features, tmp_path, nbest=10)
    scores = r.log_scores
    assert scores.shape == (7,)
    assert (scores[[3, 5, 6]] == -math.inf).all() and np.isfinite(scores[[0, 1, 2, 4]]).all()
    # The winner is the entry of the best log score (the lower index of equal
    # ones); the list holds each name once, by its best entry.
    names = ("sweep", "tone", "tone", "ghost", "both", "empty", "neg")
    assert r.word_index == int(np.argmax(scores)) and r.word == names[r.word_index]
    best = {}
    for w, name in enumerate(names):
        if np.isfinite(scores[w]) and (name not in best or scores[w] > best[name]):
            best[name] = scores[w]
    listed = sorted(best.items(), key=lambda item: -item[1])
    assert r.nbest == [(name, score / 99) for name, score in listed]
    assert r.score == scores[r.word_index] / 99 == r.nbest[0][1]
    assert r.runner_up == r.nbest[1][0] and r.runner_up != r.word
    assert r.margin == r.score - r.nbest[1][1]
    assert Recognise(MIXED_LEXICON, golden_features, tmp_path / "again", nbest=2).nbest == r.nbest[:2]
    # The path runs through the winner's models, frame by frame.
    spelling = ((1,), (0,), (0, 0), (7,), (0, 1), (), (-1,))[r.word_index]
    assert r.path.shape == (99, 3)
    assert all(spelling[p] == m for p, m, _ in r.path.tolist())
    assert (np.diff(r.path[:, 0]) >= 0).all()


def test_a_decision_is_a_copy_that_later_calls_leave_alone(golden_features):
    models, lexicon = hmmharness.load_models(DEMO_WD), hmmharness.load_lexicon(DEMO_WD)
    r = hmmharness.recognise(models, lexicon, golden_features, nbest=3)
    kept = (r.word, r.score, r.margin, r.nbest, r.path.copy(), r.log_scores.copy())
    hmmharness.recognise(models, lexicon, golden_features[::-1].copy(), nbest=3)
    hmmharness.load_lexicon(GOLDEN_WD)
    assert (r.word, r.score, r.margin, r.nbest) == kept[:4]
    assert np.array_equal(r.path, kept[4]) and np.array_equal(r.log_scores, kept[5])
    for array in (r.path, r.log_scores):
        with pytest.raises(ValueError):
            array.flat[0] = 1
    path = hmmharness.recognise(models, lexicon, golden_features).path
    assert path.shape == (99, 3)  # the array keeps its decision alive


def test_the_lexicon_as_its_file_spells_it(monkeypatch):
    lexicon = hmmharness.load_lexicon(DEMO_WD)
    assert len(lexicon) == 40
    assert lexicon.names[:3] == ("alice", "amelia", "anna")
    assert lexicon.spellings[:3] == ((0, 1, 0), (0, 2, 0), (0, 3, 0))
    assert lexicon.working_dir == os.path.realpath(DEMO_WD)
    assert repr(lexicon) == "<hmmharness.Lexicon: 40 words of %s>" % os.path.realpath(DEMO_WD)
    golden = hmmharness.load_lexicon(GOLDEN_WD)
    assert (golden.names, golden.spellings) == (("tone", "sweep"), ((0,), (1,)))
    assert lexicon.names[39] == "zoe" and len(lexicon.spellings) == 40
    monkeypatch.chdir(os.path.dirname(GOLDEN_WD))
    assert hmmharness.load_lexicon(b"wd").names == ("tone", "sweep")
    with pytest.raises(TypeError):
        hmmharness.Lexicon()


def test_the_lexicons_echo_is_no_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(hmmharness.load_lexicon(DEMO_WD)) == 40


BAD_LEXICONS = {
    "no lexicon file": None,
    "model count is not a number": "tone x 0\n",
    "negative model count": "tone -1\n",
    "ends before a model index": "tone 2 0\n",
    "model index is not a number": "tone 1 zero\n",
}


@pytest.mark.parametrize("case", sorted(BAD_LEXICONS))
def test_a_bad_lexicon_raises_the_programs_message_and_the_next_call_works(case, golden_wd, golden_features, capfd):
    path = golden_wd / "name_num40-200408-sil.txt"
    if BAD_LEXICONS[case] is None:
        path.unlink()
    else:
        path.write_text(BAD_LEXICONS[case])
    message = OwnMessage(golden_wd)
    status, output = RunProgram(BATCH_EXE, golden_wd)
    assert status == 1, output
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the echo of the entries before the fault is no warning
        with pytest.raises(FileNotFoundError if BAD_LEXICONS[case] is None else hmmharness.HarnessError) as raised:
            hmmharness.load_lexicon(golden_wd)
    if BAD_LEXICONS[case] is None:
        assert raised.value.filename in message, message  # "<what> <path> <why>"
    else:
        assert str(raised.value) == message
    assert os.path.realpath(golden_wd) in message
    assert capfd.readouterr().out == ""

    models, lexicon = hmmharness.load_models(GOLDEN_WD), hmmharness.load_lexicon(GOLDEN_WD)
    assert lexicon.names == ("tone", "sweep")
    assert hmmharness.recognise(models, lexicon, golden_features).word in ("tone", "sweep")


def test_a_lexicon_past_the_batch_programs_capacities_loads_whole(golden_wd, golden_features):
    """More than 40 words, names past 19 characters, spellings of more than 8
    models: the batch program refuses the file, our own programs take it."""
    words = ["w%d 1 0\n" % i for i in range(41)]
    words += ["a_name_of_twenty_six_chars 2 1 1\n", "long 9 0 0 0 0 0 0 0 0 0\n"]
    (golden_wd / "name_num40-200408-sil.txt").write_text("".join(words))
    status, output = RunProgram(BATCH_EXE, golden_wd)
    assert status == 1, output
    lexicon = hmmharness.load_lexicon(golden_wd)
    assert len(lexicon) == 43
    assert lexicon.names[41:] == ("a_name_of_twenty_six_chars", "long")
    assert lexicon.spellings[41:] == ((1, 1), (0,) * 9)
    models = hmmharness.load_models(golden_wd)
    r = hmmharness.recognise(models, lexicon, golden_features, nbest=3)
    status, out, err = RunOwn(RECOGNISE_EXE, golden_wd)
    assert status == 0, err
    assert r.word == "a_name_of_twenty_six_chars"
    assert "\\wav\\chirp.raw -> %s  (%.4f per frame, margin %.4f, 99 frames)" % (r.word, r.score, r.margin) in out


def test_a_model_index_no_model_has_warns_with_the_programs_line(golden_wd, golden_features):
    (golden_wd / "name_num40-200408-sil.txt").write_text("tone 1 0\nghost 2 1 2\n")
    status, output = RunProgram(RECOGNISE_EXE, golden_wd)
    assert status == 0, output
    line = next(s for s in output.splitlines() if s.startswith("CheckLexiconModels:"))
    assert line == "CheckLexiconModels: word [1] ghost position 1 names model 2, not loaded"
    models, lexicon = hmmharness.load_models(golden_wd), hmmharness.load_lexicon(golden_wd)
    with pytest.warns(hmmharness.HarnessWarning) as warned:
        r = hmmharness.recognise(models, lexicon, golden_features, nbest=5)
    assert [str(w.message) for w in warned] == [line]
    assert r.word == "tone" and r.runner_up is None and r.margin is None and len(r.nbest) == 1
    assert repr(r).endswith("per frame, no runner-up, 99 frames)>")


@pytest.mark.parametrize("call, error, message", [
    (lambda m, l, f: hmmharness.recognise(m, l, f, nbest=-1), ValueError, "recognise: nbest must be 0 or more, not -1"),
    (lambda m, l, f: hmmharness.recognise(m, l, f.astype(np.float64)), TypeError,
     "recognise: features must be float32, not float64 (a conversion would round; "
     "convert explicitly if the values are float32 values)"),
    (lambda m, l, f: hmmharness.recognise(m, l, f[:, :38]), ValueError,
     "recognise: features must have the shape (frames, 39), not (99, 38)"),
    (lambda m, l, f: hmmharness.recognise(m, m, f), TypeError, None),
    (lambda m, l, f: hmmharness.recognise(l, l, f), TypeError, None),
    (lambda m, l, f: hmmharness.recognise(m, l, f, nbest=1.5), TypeError, None),
    (lambda m, l, f: hmmharness.recognise(m, l, f, beam=0), ValueError,
     "recognise: beam must be a positive finite number (or None), not 0"),
    (lambda m, l, f: hmmharness.recognise(m, l, f, beam=-2.5), ValueError,
     "recognise: beam must be a positive finite number (or None), not -2.5"),
    (lambda m, l, f: hmmharness.recognise(m, l, f, beam=float("inf")), ValueError,
     "recognise: beam must be a positive finite number (or None), not inf"),
    (lambda m, l, f: hmmharness.recognise(m, l, f, beam=float("nan")), ValueError,
     "recognise: beam must be a positive finite number (or None), not nan"),
    (lambda m, l, f: hmmharness.recognise(m, l, f, beam=10 ** 400), OverflowError, None),
    (lambda m, l, f: hmmharness.recognise(m, l, f, beam=True), TypeError,
     "recognise: beam must be a number or None, not bool"),
    (lambda m, l, f: hmmharness.recognise(m, l, f, beam="10"), TypeError,
     "recognise: beam must be a number or None, not str"),
])
def test_refused_arguments_raise_a_clear_error(golden_features, call, error, message):
    models, lexicon = hmmharness.load_models(GOLDEN_WD), hmmharness.load_lexicon(GOLDEN_WD)
    with pytest.raises(error) as raised:
        call(models, lexicon, golden_features)
    if message is not None:
        assert str(raised.value) == message
    assert hmmharness.recognise(models, lexicon, golden_features).frames == 99


def ExhaustiveViterbi(cells, log_trans, num_states, spelling):
    """The log score of the best path through the spelling's models over
    every frame, frame by frame over every state in float64: an independent
    reading of the cells (emitting state e of a model in slot e + 1) and the
    transitions ([from slot][to slot], slot 0 the entry state)."""
    frames = cells.shape[0]
    entry = np.full(frames + 1, -np.inf)  # the model entered after t frames
    entry[0] = 0.0
    for m in spelling:
        n = int(num_states[m])
        a = log_trans[m].astype(np.float64)
        b = cells[:, m, 1:n - 1].astype(np.float64)
        delta = np.full(n - 2, -np.inf)
        leave = np.full(frames + 1, -np.inf)
        leave[0] = entry[0] + a[0, n - 1]
        for t in range(1, frames + 1):
            from_entry = entry[t - 1] + a[0, 1:n - 1]
            from_states = (delta[:, None] + a[1:n - 1, 1:n - 1]).max(axis=0)
            delta = np.maximum(from_entry, from_states) + b[t - 1]
            leave[t] = max(entry[t] + a[0, n - 1], (delta + a[1:n - 1, n - 1]).max())
        entry = leave
    return entry[frames]


def test_every_entrys_score_is_the_exhaustive_viterbi_of_the_cells():
    """A transition the file gives as 0 is no path: the word models cannot be
    passed by, and each entry's score is the best path over the cells."""
    models, lexicon = hmmharness.load_models(DEMO_WD), hmmharness.load_lexicon(DEMO_WD)
    assert np.isneginf(models.log_trans[1, 0, 4])  # alice's entry to exit, 0 in its file
    for name in ("alice_1", "martin_1", "zoe_1"):
        rows = hmmharness.features(np.fromfile(os.path.join(DEMO_WD, "wav", name + ".raw"), dtype="<i2"))
        cells = hmmharness.loglik(models, rows)
        r = hmmharness.recognise(models, lexicon, rows)
        scores = [ExhaustiveViterbi(cells, models.log_trans, models.num_states, s) for s in lexicon.spellings]
        assert np.array_equal(np.array(scores), r.log_scores), name
        assert r.word == name[:-2]


def test_a_word_model_passed_by_is_no_word(tmp_path):
    """A word model that may be passed from entry to exit (a tee model) lets
    a path spend every frame in silence: that decides on no sound of the
    word, so there is no word."""
    wd = tmp_path / "wd"
    shutil.copytree(DEMO_WD, wd)
    alice = wd / "HMM_model" / "alice"
    text = alice.read_text()
    entry_row = "0.00000000e+00 1.00000000e+00 0.00000000e+00 0.00000000e+00 0.00000000e+00\n"
    assert entry_row in text
    alice.write_text(text.replace(entry_row, "0.00000000e+00 5.00000000e-01 0.00000000e+00 0.00000000e+00 5.00000000e-01\n"))
    models, lexicon = hmmharness.load_models(wd), hmmharness.load_lexicon(wd)
    rows = hmmharness.features(np.fromfile(os.path.join(DEMO_WD, "wav", "zoe_1.raw"), dtype="<i2"))[40:48]
    cells = hmmharness.loglik(models, rows)
    r = hmmharness.recognise(models, lexicon, rows, nbest=3)
    alice_score = ExhaustiveViterbi(cells, models.log_trans, models.num_states, lexicon.spellings[0])
    assert np.isfinite(alice_score) and r.log_scores[0] == alice_score
    assert np.isneginf(r.log_scores[1:]).all(), "8 frames are too few for sil, a word of 3 states and sil"
    assert r.word is None and r.path.shape == (0, 3)
    # Whole, the recording is still zoe's.
    whole = hmmharness.features(np.fromfile(os.path.join(DEMO_WD, "wav", "zoe_1.raw"), dtype="<i2"))
    assert hmmharness.recognise(models, lexicon, whole).word == "zoe"


def Steady(kind, seconds=3):
    """Three seconds of a signal that is no speech."""
    t = np.arange(16000 * seconds) / 16000
    noise = np.random.default_rng(7).normal(0, 30, t.size)
    return np.clip({"silence": 0 * t, "dc": 3000 + 0 * t, "hum": 3000 * np.sin(2 * np.pi * 50 * t),
                    "tone": 5000 * np.sin(2 * np.pi * 1000 * t), "quiet noise": noise,
                    "hum and noise": 3000 * np.sin(2 * np.pi * 50 * t) + 3 * noise}[kind],
                   -32768, 32767).astype(np.int16)


@pytest.mark.parametrize("kind", ["silence", "dc", "hum", "tone", "quiet noise", "hum and noise"])
def test_what_is_no_speech_gets_no_word(kind, tmp_path):
    models, lexicon = hmmharness.load_models(DEMO_WD), hmmharness.load_lexicon(DEMO_WD)
    samples = Steady(kind)
    r = hmmharness.recognise(models, lexicon, hmmharness.features(samples), nbest=3)
    assert not r.speech and r.word is None and r.nbest == [] and np.isneginf(r.log_scores).all()
    assert repr(r) == "<hmmharness.Recognition: no speech (299 frames)>"
    # hmm_recognise says the same.
    wd = tmp_path / "wd"
    shutil.copytree(DEMO_WD, wd)
    samples.astype("<i2").tofile(wd / "wav" / "steady.raw")
    (wd / "testwavefilelist.txt").write_text("\\wav\\steady.raw\n")
    run = subprocess.run([RECOGNISE_EXE], cwd=wd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert run.returncode == 0, run.stderr.decode()
    assert "[  0] \\wav\\steady.raw -> no speech (299 frames)\n" in run.stdout.decode()


def test_every_demo_recording_holds_speech():
    models, lexicon = hmmharness.load_models(DEMO_WD), hmmharness.load_lexicon(DEMO_WD)
    for path in sorted(glob.glob(os.path.join(DEMO_WD, "wav", "*.raw"))):
        r = hmmharness.recognise(models, lexicon, hmmharness.features(np.fromfile(path, dtype="<i2")))
        assert r.speech and r.word == os.path.basename(path)[:-6], path


def test_a_lexicon_refuses_the_models_of_another_list(tmp_path, golden_features):
    """A lexicon's indices mean the models of its own directory's list: with a
    set of other names the words would be spelled by the wrong models."""
    golden, demo_lexicon = hmmharness.load_models(GOLDEN_WD), hmmharness.load_lexicon(DEMO_WD)
    for lexicon in (demo_lexicon, pickle.loads(pickle.dumps(demo_lexicon))):
        with pytest.raises(hmmharness.HarnessError) as raised:
            hmmharness.recognise(golden, lexicon, golden_features)
        assert str(raised.value) == (
            "recognise: the lexicon of %s spells its words by the model list of its directory, not by these models "
            "(model 0 is sil there, tone here); load the lexicon of the models' own directory" % os.path.realpath(DEMO_WD))
    # The same names in another directory (a copy, adapted models) are the same models.
    copy = tmp_path / "copy"
    shutil.copytree(DEMO_WD, copy)
    demo = hmmharness.load_models(copy)
    assert hmmharness.recognise(demo, demo_lexicon, golden_features).word is not None
    # A lexicon of a directory without a model list, or pickled before the
    # names were kept, spells by whatever set it is given.
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy(os.path.join(GOLDEN_WD, "name_num40-200408-sil.txt"), alone)
    assert hmmharness.recognise(golden, hmmharness.load_lexicon(alone), golden_features).word in ("tone", "sweep")
    old = hmmharness.Lexicon.__new__(hmmharness.Lexicon)
    old.__setstate__(hmmharness.load_lexicon(GOLDEN_WD).__getstate__()[:3])
    assert hmmharness.recognise(hmmharness.load_models(DEMO_WD), old, golden_features).frames == 99


def test_a_wide_beam_decides_as_the_exhaustive_search_and_a_narrow_one_still_decides():
    """With a beam wider than any score gap nothing is dropped: every decision
    of the demo is the exhaustive one, bit for bit; a narrow beam may lose
    words, but still gives a word of the lexicon or none."""
    models, lexicon = hmmharness.load_models(DEMO_WD), hmmharness.load_lexicon(DEMO_WD)
    entries = open(os.path.join(DEMO_WD, "testwavefilelist.txt")).read().split()
    for entry in entries:
        features = hmmharness.features(Samples(DEMO_WD, entry))
        exhaustive = hmmharness.recognise(models, lexicon, features, nbest=40)
        wide = hmmharness.recognise(models, lexicon, features, nbest=40, beam=1e6)
        assert (wide.word, wide.score, wide.margin, wide.nbest) == (exhaustive.word, exhaustive.score, exhaustive.margin,
                                                                   exhaustive.nbest), entry
        assert wide.log_scores.tobytes() == exhaustive.log_scores.tobytes(), entry
        assert wide.path.tolist() == exhaustive.path.tolist(), entry
        narrow = hmmharness.recognise(models, lexicon, features, beam=1e-3)
        assert narrow.frames == exhaustive.frames and narrow.word in lexicon.names + (None,), entry
        assert len(narrow.path) == (narrow.frames if narrow.word is not None else 0), entry


def test_named_inputs_load_as_the_working_directory_does(tmp_path, monkeypatch):
    """models=, model_dir= and lexicon= name files anywhere, as hmm_recognise's
    --models, --model-dir and --lexicon do; what is not named comes from the
    working directory (None: the current one); load_lexicon takes the
    lexicon file itself too."""
    shutil.copytree(os.path.join(GOLDEN_WD, "HMM_model"), tmp_path / "defs")
    shutil.copy(os.path.join(GOLDEN_WD, "rcdmodel"), tmp_path / "list.txt")
    shutil.copy(os.path.join(GOLDEN_WD, "name_num40-200408-sil.txt"), tmp_path / "words.txt")
    fields = ("num_states", "num_mixes", "mean", "inv_var", "gconst", "weight", "log_trans")

    def Same(a, b):
        return a.names == b.names and all(getattr(a, f).tobytes() == getattr(b, f).tobytes() for f in fields)

    there = hmmharness.load_models(GOLDEN_WD)
    named = hmmharness.load_models(models=tmp_path / "list.txt", model_dir=str(tmp_path / "defs"))
    assert Same(named, there)
    monkeypatch.chdir(GOLDEN_WD)
    here = hmmharness.load_models()
    assert Same(here, there) and here.working_dir == os.path.realpath(GOLDEN_WD)
    assert Same(hmmharness.load_models(None, "rcdmodel", "HMM_model"), there)
    words = hmmharness.load_lexicon(GOLDEN_WD)
    for lexicon in (hmmharness.load_lexicon(), hmmharness.load_lexicon(tmp_path / "words.txt"),
                    hmmharness.load_lexicon(lexicon=os.fsencode(tmp_path / "words.txt"))):
        assert (lexicon.names, lexicon.spellings) == (words.names, words.spellings)
    assert hmmharness.load_lexicon(tmp_path / "words.txt").working_dir == os.path.realpath(tmp_path)
    # A file named that is not there is named as given.
    with pytest.raises(FileNotFoundError) as missing:
        hmmharness.load_models(models=tmp_path / "none.txt")
    assert missing.value.filename == str(tmp_path / "none.txt")
    with pytest.raises(FileNotFoundError):
        hmmharness.load_lexicon(tmp_path / "none.txt")
    if os.sep == "/":
        with pytest.raises(ValueError, match=r"load_models: model_dir a\\b: a backslash in a path would be taken"):
            hmmharness.load_models(model_dir="a\\b")
