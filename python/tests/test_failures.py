"""A failure the programs report raises HarnessError with the program's own
message (compared with hmm_batch run on the same files), nothing ends the
interpreter, nothing is printed, and the next good call works."""

import os
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

import hmmharness
from conftest import BATCH_EXE, GOLDEN_WD, Bits, LastLine, RunProgram


def Edit(path, pattern, replacement):
    text = path.read_text()
    changed = re.sub(pattern, replacement, text, count=1)
    assert changed != text, pattern
    path.write_text(changed)


BAD_WORKING_DIRECTORIES = {
    "no model list": lambda wd: (wd / "rcdmodel").unlink(),
    "model list names a missing definition": lambda wd: (wd / "rcdmodel").write_text("2\ntone\nnobody\n"),
    "model list count is not a number": lambda wd: (wd / "rcdmodel").write_text("two\ntone\nsweep\n"),
    "model list is short of names": lambda wd: (wd / "rcdmodel").write_text("3\ntone\nsweep\n"),
    "model list names more models than the store holds": lambda wd: (wd / "rcdmodel").write_text("152\ntone\n"),
    "definition has a malformed number": lambda wd: Edit(wd / "HMM_model" / "sweep", r"<GCONST> \S+", "<GCONST> 1.5x"),
    "definition has too many states": lambda wd: Edit(wd / "HMM_model" / "tone", r"<NUMSTATES> 5", "<NUMSTATES> 9"),
    "definition ends inside a mean": lambda wd: (wd / "HMM_model" / "tone").write_text(
        (wd / "HMM_model" / "tone").read_text()[:700]),
}


@pytest.mark.parametrize("case", sorted(BAD_WORKING_DIRECTORIES))
def test_bad_input_raises_the_programs_message_and_the_next_call_works(
        case, golden_wd, chirp, golden_features, capfd):
    BAD_WORKING_DIRECTORIES[case](golden_wd)
    status, output = RunProgram(BATCH_EXE, golden_wd)
    assert status == 1, output
    message = LastLine(output)
    with pytest.raises(hmmharness.HarnessError) as raised:
        hmmharness.load_models(golden_wd)
    assert str(raised.value) == message
    assert isinstance(raised.value, RuntimeError)
    assert capfd.readouterr().out == "", "the message is raised, not printed"

    models = hmmharness.load_models(GOLDEN_WD)
    rows = hmmharness.features(chirp)
    assert np.array_equal(Bits(rows), Bits(golden_features))
    assert hmmharness.loglik(models, rows).shape == (99, 2, 6)


@pytest.mark.parametrize("case", sorted(BAD_WORKING_DIRECTORIES))
def test_a_failed_load_leaves_no_file_open(case, golden_wd):
    BAD_WORKING_DIRECTORIES[case](golden_wd)
    descriptors = len(os.listdir("/proc/self/fd"))
    for _ in range(5):
        with pytest.raises(hmmharness.HarnessError):
            hmmharness.load_models(golden_wd)
    assert len(os.listdir("/proc/self/fd")) == descriptors


def test_a_bad_definition_names_its_file(golden_wd):
    Edit(golden_wd / "HMM_model" / "sweep", r"<GCONST> \S+", "<GCONST> 1.5x")
    with pytest.raises(hmmharness.HarnessError) as raised:
        hmmharness.load_models(golden_wd)
    assert str(raised.value).startswith("HMM definition %s\\HMM_model\\sweep: " % os.path.realpath(golden_wd))


def test_a_failed_load_leaves_earlier_models_as_they_were(golden_wd, golden_features):
    models = hmmharness.load_models(GOLDEN_WD)
    before = Bits(hmmharness.loglik(models, golden_features)).copy()
    # tone loads into the store before sweep fails.
    Edit(golden_wd / "HMM_model" / "tone", r"<GCONST> \S+", "<GCONST> -1")
    Edit(golden_wd / "HMM_model" / "sweep", r"<NUMSTATES> 6", "<NUMSTATES> 60")
    with pytest.raises(hmmharness.HarnessError):
        hmmharness.load_models(golden_wd)
    assert np.array_equal(Bits(hmmharness.loglik(models, golden_features)), before)


@pytest.mark.parametrize("length", [199, 200])
def test_working_directories_at_the_programs_length_limit(tmp_path, length):
    # 199 characters is the longest the programs take as theirs; both lengths
    # fail, each with the program's own message.
    deep = tmp_path / ("d" * (length - len(str(tmp_path.resolve())) - 1))
    deep.mkdir()
    assert len(str(deep.resolve())) == length
    status, output = RunProgram(BATCH_EXE, deep)
    assert status == 1
    with pytest.raises(hmmharness.HarnessError) as raised:
        hmmharness.load_models(deep)
    assert str(raised.value) == LastLine(output)
    too_long = str(raised.value) == "The working directory cannot be read or is longer than 199 characters"
    assert too_long == (length == 200)


def test_a_linked_working_directory_is_named_as_the_programs_name_it(tmp_path, golden_wd):
    (golden_wd / "rcdmodel").unlink()
    link = tmp_path / "link"
    link.symlink_to(golden_wd)
    status, output = RunProgram(BATCH_EXE, link)
    assert status == 1
    with pytest.raises(hmmharness.HarnessError) as raised:
        hmmharness.load_models(link)
    assert str(raised.value) == LastLine(output)
    assert str(golden_wd) in str(raised.value)


def test_an_unknown_token_warns_with_the_programs_line_and_reads_on(golden_wd, golden_features, golden_cells):
    Edit(golden_wd / "HMM_model" / "tone", r"<BEGINHMM>", "<BEGINHMM> <Shiny>")
    status, output = RunProgram(BATCH_EXE, golden_wd)
    assert status == 0
    line = next(s for s in output.splitlines() if "Idiot" in s)
    assert line == "Model:tone Idiot <SHINY> "
    with pytest.warns(hmmharness.HarnessWarning) as warned:
        models = hmmharness.load_models(golden_wd)
    assert [str(w.message) for w in warned] == [line]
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
    assert str(raised.value) == "Model:tone Idiot <SHINY> "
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
    with pytest.raises(hmmharness.HarnessError, match=r"HMM definition .*HMM_model\\tone has no <TRANSP>"):
        hmmharness.recognise(models, lexicon, rows)


@pytest.mark.parametrize("fixture, warned", [
    ("definition-second-model-after-endhmm", r'holds a second model "other" after "tone".*hmm_import'),
    ("definition-names-another-model", r'holds the model "bell" \(~h\), not "tone".*hmm_import'),
])
def test_a_definition_of_another_or_a_second_model_is_warned_of(golden_wd, fixture, warned):
    UseDefinition(golden_wd, fixture)
    with pytest.warns(hmmharness.HarnessWarning, match=warned):
        hmmharness.load_models(golden_wd)
