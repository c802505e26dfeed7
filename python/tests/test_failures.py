"""A fault our programs report raises HarnessError with the program's own
message (compared with hmm_recognise run on the same files: the same
loaders), a file that cannot be opened the OSError of its error, nothing ends
the interpreter, nothing is printed, and the next good call works."""

import os
import re
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pytest

import hmmharness
from conftest import GOLDEN_WD, RECOGNISE_EXE, Bits, OwnMessage, RunOwn


def Edit(path, pattern, replacement):
    text = path.read_text()
    changed = re.sub(pattern, replacement, text, count=1)
    assert changed != text, pattern
    path.write_text(changed)


# Each case: what it does to a copy of the golden working directory, and the
# OSError class it raises when a file cannot be opened (None: HarnessError).
BAD_WORKING_DIRECTORIES = {
    "no model list": (lambda wd: (wd / "rcdmodel").unlink(), FileNotFoundError),
    "model list is a directory": (lambda wd: ((wd / "rcdmodel").unlink(), (wd / "rcdmodel").mkdir()), IsADirectoryError),
    "model list names a missing definition": (lambda wd: (wd / "rcdmodel").write_text("2\ntone\nnobody\n"),
                                              FileNotFoundError),
    "model list count is not a number": (lambda wd: (wd / "rcdmodel").write_text("two\ntone\nsweep\n"), None),
    "model list is short of names": (lambda wd: (wd / "rcdmodel").write_text("3\ntone\nsweep\n"), None),
    "model list count is negative": (lambda wd: (wd / "rcdmodel").write_text("-1\ntone\n"), None),
    "definition has a malformed number": (lambda wd: Edit(wd / "HMM_model" / "sweep", r"<GCONST> \S+", "<GCONST> 1.5x"),
                                          None),
    "definition is no model": (lambda wd: (wd / "HMM_model" / "tone").write_text('~h "tone"\n<BEGINHMM>\n<ENDHMM>\n'), None),
    "definition of two states": (lambda wd: Edit(wd / "HMM_model" / "tone", r"<NUMSTATES> \d+", "<NUMSTATES> 2"), None),
    "mixture weights of 3e38": (lambda wd: Edit(wd / "HMM_model" / "tone", r"<MIXTURE> 1 5.000000e-01",
                                                "<MIXTURE> 1 3.0e+38"), None),
    "a transition row times 1e30": (lambda wd: Edit(wd / "HMM_model" / "tone",
                                                    r"0.000000e\+00 6.000000e-01 4.000000e-01 0.000000e\+00",
                                                    "0.000000e+00 6.0e+29 4.0e+29 0.000000e+00"), None),
    "a variance whose inverse is no float": (lambda wd: Edit(wd / "HMM_model" / "tone", r"<VARIANCE> 39\n\S+",
                                                             "<VARIANCE> 39\n1.0e-40"), None),
    "definition ends inside a mean": (lambda wd: (wd / "HMM_model" / "tone").write_text(
        (wd / "HMM_model" / "tone").read_text()[:700]), None),
}


@pytest.mark.parametrize("case", sorted(BAD_WORKING_DIRECTORIES))
def test_bad_input_raises_the_programs_message_and_the_next_call_works(
        case, golden_wd, chirp, golden_features, capfd):
    change, unopened = BAD_WORKING_DIRECTORIES[case]
    change(golden_wd)
    message = OwnMessage(golden_wd)
    with pytest.raises(unopened or hmmharness.HarnessError) as raised:
        hmmharness.load_models(golden_wd)
    if unopened:
        # "<what> <path> <why>": the path is the error's file name.
        assert raised.value.filename in message, message
    else:
        assert str(raised.value) == message
        assert isinstance(raised.value, RuntimeError)
        assert re.search(r" line \d+: ", message), "a fault of a file's contents names its line"
    assert capfd.readouterr().out == "", "the message is raised, not printed"

    models = hmmharness.load_models(GOLDEN_WD)
    rows = hmmharness.features(chirp)
    assert np.array_equal(Bits(rows), Bits(golden_features))
    assert hmmharness.loglik(models, rows).shape == (99, 2, 6)


@pytest.mark.parametrize("case", sorted(BAD_WORKING_DIRECTORIES))
def test_a_failed_load_leaves_no_file_open(case, golden_wd):
    change, unopened = BAD_WORKING_DIRECTORIES[case]
    change(golden_wd)
    descriptors = len(os.listdir("/proc/self/fd"))
    for _ in range(5):
        with pytest.raises(unopened or hmmharness.HarnessError):
            hmmharness.load_models(golden_wd)
    assert len(os.listdir("/proc/self/fd")) == descriptors


def test_a_bad_definition_names_its_file_and_line(golden_wd):
    Edit(golden_wd / "HMM_model" / "sweep", r"<GCONST> \S+", "<GCONST> 1.5x")
    with pytest.raises(hmmharness.HarnessError) as raised:
        hmmharness.load_models(golden_wd)
    assert re.match(r"HMM definition %s/HMM_model/sweep line \d+: " % re.escape(os.path.realpath(golden_wd)),
                    str(raised.value)), str(raised.value)


def test_a_failed_load_leaves_earlier_models_as_they_were(golden_wd, golden_features):
    models = hmmharness.load_models(GOLDEN_WD)
    before = Bits(hmmharness.loglik(models, golden_features)).copy()
    # tone loads into the store before sweep fails.
    Edit(golden_wd / "HMM_model" / "tone", r"<GCONST> \S+", "<GCONST> -1")
    Edit(golden_wd / "HMM_model" / "sweep", r"<NUMSTATES> 6", "<NUMSTATES> 60")
    with pytest.raises(hmmharness.HarnessError):
        hmmharness.load_models(golden_wd)
    assert np.array_equal(Bits(hmmharness.loglik(models, golden_features)), before)


def test_a_working_directory_of_any_length_loads(tmp_path):
    deep = tmp_path / ("d" * 150) / ("e" * 150)
    shutil.copytree(GOLDEN_WD, deep)
    assert hmmharness.load_models(deep).names == ("tone", "sweep")


def test_a_linked_working_directory_is_named_as_the_programs_name_it(tmp_path, golden_wd):
    (golden_wd / "rcdmodel").unlink()
    link = tmp_path / "link"
    link.symlink_to(golden_wd)
    message = OwnMessage(link)
    with pytest.raises(FileNotFoundError) as raised:
        hmmharness.load_models(link)
    assert raised.value.filename in message
    assert str(golden_wd) in raised.value.filename


def test_an_unknown_token_warns_with_the_programs_line_and_reads_on(golden_wd, golden_features, golden_cells):
    Edit(golden_wd / "HMM_model" / "tone", r"<BEGINHMM>", "<BEGINHMM> <Shiny>")
    status, _, err = RunOwn(RECOGNISE_EXE, golden_wd)
    assert status == 0
    line = next(s for s in err.splitlines() if "unknown token" in s)
    assert line.startswith("hmm_recognise: warning: HMM definition ") and line.endswith(
        "tone: unknown token <SHINY>, passed over")
    with pytest.warns(hmmharness.HarnessWarning) as warned:
        models = hmmharness.load_models(golden_wd)
    assert [str(w.message) for w in warned] == [line[len("hmm_recognise: warning: "):]]
    # Shown at the caller's line, not inside the package.
    assert [w.filename for w in warned] == [__file__]
    cells = hmmharness.loglik(models, golden_features)
    assert all(Bits(cells[t, j, q]) == Bits(v) for t, j, q, v in golden_cells)


def test_the_wait_for_a_key_reads_nothing_from_standard_input(golden_wd):
    # The programs wait for a key after an unknown token; the module reads on
    # and leaves the interpreter's input alone.
    Edit(golden_wd / "HMM_model" / "tone", r"<BEGINHMM>", "<BEGINHMM> <Shiny>")
    script = ("import sys, warnings, hmmharness\n"
              "warnings.simplefilter('ignore')\n"
              "hmmharness.load_models(sys.argv[1])\n"
              "print(repr(sys.stdin.read()))\n")
    run = subprocess.run([sys.executable, "-c", script, str(golden_wd)], input=b"abc\n",
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert run.returncode == 0, run.stderr.decode()
    assert run.stdout.decode() == "'abc\\n'\n"


def test_a_warning_made_an_error_raises_and_the_next_call_works(golden_wd):
    Edit(golden_wd / "HMM_model" / "tone", r"<BEGINHMM>", "<BEGINHMM> <Shiny>")
    with warnings.catch_warnings():
        warnings.simplefilter("error", hmmharness.HarnessWarning)
        with pytest.raises(hmmharness.HarnessWarning) as raised:
            hmmharness.load_models(golden_wd)
    assert str(raised.value).endswith("tone: unknown token <SHINY>, passed over")
    assert issubclass(hmmharness.HarnessWarning, UserWarning)
    assert hmmharness.load_models(GOLDEN_WD).names == ("tone", "sweep")


HOSTILE_DIR = os.path.join(os.path.dirname(GOLDEN_WD), "..", "hostile")


def UseDefinition(wd, fixture):
    (wd / "HMM_model" / "tone").write_bytes(open(os.path.join(HOSTILE_DIR, fixture), "rb").read())


def test_a_decision_over_a_model_without_transitions_is_refused_naming_its_file(golden_wd, chirp):
    UseDefinition(golden_wd, "definition-without-transp")
    models = hmmharness.load_models(golden_wd)
    lexicon = hmmharness.load_lexicon(golden_wd)
    rows = hmmharness.features(chirp)
    assert hmmharness.loglik(models, rows).shape == (99, 2, 6), "the likelihoods need no transitions"
    with pytest.raises(hmmharness.HarnessError, match=r"HMM definition .*HMM_model/tone has no <TRANSP>"):
        hmmharness.recognise(models, lexicon, rows)


@pytest.mark.parametrize("fixture, warned", [
    ("definition-second-model-after-endhmm", r'holds a second model "other" after "tone".*hmm_import'),
    ("definition-names-another-model", r'holds the model "bell" \(~h\), not "tone".*hmm_import'),
])
def test_a_definition_of_another_or_a_second_model_is_warned_of(golden_wd, fixture, warned):
    UseDefinition(golden_wd, fixture)
    with pytest.warns(hmmharness.HarnessWarning, match=warned):
        hmmharness.load_models(golden_wd)


def test_a_constant_no_trainer_writes_warns_as_the_recogniser_does(golden_wd, golden_features):
    Edit(golden_wd / "HMM_model" / "tone", r"<GCONST> -4.757013e\+01", "<GCONST> -1.6e+02")
    status, _, err = RunOwn(RECOGNISE_EXE, golden_wd)
    assert status == 0, err
    lines = [line[len("hmm_recognise: warning: "):] for line in err.splitlines() if "<GCONST>" in line]
    assert len(lines) == 1 and "differs from 39 ln 2pi" in lines[0], err
    with pytest.warns(hmmharness.HarnessWarning) as warned:
        models = hmmharness.load_models(golden_wd)
    assert [str(w.message) for w in warned] == lines
    assert hmmharness.loglik(models, golden_features).shape == (99, 2, 6)
