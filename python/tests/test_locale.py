"""The module reads and prints numbers as the programs do whatever locale the
interpreter sets: under a locale with a decimal comma (built here from the
system's locale sources), definition values that the reader hands to the C
library (an underflow, a hexadecimal value) keep their bits, and repr of a
decision keeps its decimal point."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import CHIRP, DEMO_WD, GOLDEN_WD

LOCALE = "de_DE.UTF-8"

# Tokens the fast readers leave to the C library's strtof, put into a mean of
# the golden tone model: a value that underflows to -0, hexadecimal values.
TOKENS = ["-2.95824707e-50", "0x1.8p-3", "-0X1.2P+2"]

UNDER_THE_LOCALE = r"""
import locale, sys
import numpy as np
import hmmharness

wd, demo, chirp = sys.argv[1:4]
def Read():
    models = hmmharness.load_models(wd)
    return models.mean[0, 1, 0, :3].view(np.uint32).tolist()
def Decide():
    models, lexicon = hmmharness.load_models(demo), hmmharness.load_lexicon(demo)
    return repr(hmmharness.recognise(models, lexicon, hmmharness.features(np.fromfile(chirp, dtype="<i2"))))
before = (Read(), Decide())
locale.setlocale(locale.LC_ALL, sys.argv[4])
assert locale.localeconv()["decimal_point"] == ",", locale.localeconv()
after = (Read(), Decide())
print(before)
print(after)
"""


@pytest.fixture(scope="module")
def comma_locale(tmp_path_factory):
    """LOCPATH of a folder holding de_DE.UTF-8, made by localedef from the
    locales package's sources."""
    folder = tmp_path_factory.mktemp("locales")
    run = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(folder / LOCALE)],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    assert run.returncode == 0, "localedef (the locales package, tools/install_deps.sh): " + run.stdout.decode()
    return folder


def test_numbers_are_read_and_printed_as_in_the_c_locale(tmp_path, comma_locale):
    wd = tmp_path / "wd"
    shutil.copytree(GOLDEN_WD, wd)
    tone = wd / "HMM_model" / "tone"
    lines = tone.read_text().split("\n")
    # The line after the first <MEAN>: the mean of state 2, mixture 1.
    at = lines.index("<MEAN> 39") + 1
    lines[at] = " ".join(TOKENS + lines[at].split()[len(TOKENS):])
    tone.write_text("\n".join(lines))
    env = dict(os.environ, LOCPATH=str(comma_locale))
    run = subprocess.run([sys.executable, "-c", UNDER_THE_LOCALE, str(wd), DEMO_WD, CHIRP, LOCALE], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert run.returncode == 0, run.stderr.decode()
    before, after = run.stdout.decode().splitlines()
    assert after == before
    # The C locale's bits: -0, 0.1875, -4.5; the decision with its points.
    assert before.startswith("([2147483648, 1044381696, 3230662656], ")
    assert re.search(r"\(-?\d+\.\d{4} per frame, margin \d+\.\d{4}, 99 frames\)>", before), before
