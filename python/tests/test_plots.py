"""tools/plot_recording.py names the words as hmm_recognise ranks them: the
legend's words and scores are recognise()'s n-best list to the last bit, for
a demo recording whose best-state sums rank the words otherwise; a path file
of another word than the recogniser's is refused."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import hmmharness
from conftest import DEMO_WD, DUMP_EXE, RECOGNISE_EXE, SOURCE_DIR

pytest.importorskip("matplotlib")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import plot_recording  # noqa: E402

SCRIPT = os.path.join(SOURCE_DIR, "tools", "plot_recording.py")
RECORDING = "anna_1.raw"
TOP = 5


@pytest.fixture(scope="module")
def inspected(tmp_path_factory):
    """The demo working directory with one recording in its test list, and
    the hmm_dump and hmm_recognise --align files of it: (wd, out)."""
    base = tmp_path_factory.mktemp("plots")
    wd, out = base / "wd", base / "out"
    shutil.copytree(DEMO_WD, wd)
    (wd / "testwavefilelist.txt").write_text("\\wav\\%s\n" % RECORDING)
    out.mkdir()
    for program in ([DUMP_EXE, str(out)], [RECOGNISE_EXE, "--align", str(out / "align.tsv")]):
        run = subprocess.run(program, cwd=wd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=120)
        assert run.returncode == 0, run.stdout.decode()
    return wd, out


def Decision(wd):
    """recognise() on the recording's own samples (not the script's .mfc)."""
    samples = np.fromfile(os.path.join(wd, "wav", RECORDING), dtype="<i2")
    return hmmharness.recognise(hmmharness.load_models(str(wd)), hmmharness.load_lexicon(str(wd)),
                                hmmharness.features(samples), nbest=TOP)


def test_legend_scores_are_the_recognisers(inspected, tmp_path):
    wd, out = inspected
    mfc = out / "wav" / (RECORDING + ".mfc")
    words, labels = plot_recording.PlotInspection(str(mfc), str(mfc.with_suffix(".npy")), str(wd),
                                                  str(tmp_path / "a.png"), TOP, str(out / "align.tsv"),
                                                  harness=hmmharness)
    expected = Decision(wd).nbest
    assert len(expected) == TOP
    # Names, order and the float64 scores, bit for bit.
    assert words == expected
    shown = [label for label in labels if label[0].isdigit()]
    assert shown == ["%d. %s  %.4f" % (rank, name, score) for rank, (name, score) in enumerate(expected, 1)]
    # The fault this guards against: summed best-state maxima put margaret
    # above arthur on this recording; the recogniser does not.
    best = plot_recording.BestStateScores(np.load(mfc.with_suffix(".npy")).astype(np.float64))
    lexicon = hmmharness.load_lexicon(str(wd))
    summed = {n: np.nansum(np.nanmax(best[:, list(lexicon.spellings[w])], axis=1)) for w, n in enumerate(lexicon.names)}
    assert summed["margaret"] > summed["arthur"]
    scores = Decision(wd).log_scores
    assert scores[lexicon.names.index("arthur")] > scores[lexicon.names.index("margaret")]


def test_script_prints_the_recognisers_best_words(inspected, tmp_path):
    wd, out = inspected
    png = tmp_path / "b.png"
    run = subprocess.run([sys.executable, SCRIPT, str(out / "wav" / (RECORDING + ".mfc")), "--wd", str(wd),
                          "--align", str(out / "align.tsv"), "--top", str(TOP), "-o", str(png)],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    assert run.returncode == 0, run.stdout.decode()
    listed = ", ".join("%s %.4f" % w for w in Decision(wd).nbest)
    assert run.stdout.decode() == "%s written; best words: %s\n" % (png, listed)
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_path_of_another_word_is_refused(inspected, tmp_path):
    wd, out = inspected
    rows = (out / "align.tsv").read_text().split("\n")
    word = Decision(wd).word
    other = tmp_path / "other.tsv"
    other.write_text("\n".join([rows[0]] + [r.replace("\t%s\t" % word, "\tzoe\t", 1) for r in rows[1:]]))
    png = tmp_path / "c.png"
    run = subprocess.run([sys.executable, SCRIPT, str(out / "wav" / (RECORDING + ".mfc")), "--wd", str(wd),
                          "--align", str(other), "--outdir", str(out), "-o", str(png)],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    assert run.returncode == 1
    assert run.stdout.decode() == ("%s: the path is of zoe, the recogniser decides %s with the models of %s: the "
                                   "files are not of one run\n" % (other, word, wd))
    assert not png.exists()
