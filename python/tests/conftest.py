"""Shared inputs of the module's tests: the golden working directory and its
values, the programs' own files for it, and running a program as a user would.

CTest sets the environment (python/CMakeLists.txt): PYTHONPATH to the built
module, HMM_SOURCE_DIR, HMM_BUILD_DIR, HMM_BATCH_EXE, HMM_DUMP_EXE,
HMM_RECOGNISE_EXE.
"""

import ctypes
import os
import shutil
import subprocess

import numpy as np
import pytest

SOURCE_DIR = os.environ.get("HMM_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD_DIR = os.environ.get("HMM_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "default"))
BATCH_EXE = os.environ.get("HMM_BATCH_EXE", os.path.join(BUILD_DIR, "hmm_batch"))
DUMP_EXE = os.environ.get("HMM_DUMP_EXE", os.path.join(BUILD_DIR, "hmm_dump"))
RECOGNISE_EXE = os.environ.get("HMM_RECOGNISE_EXE", os.path.join(BUILD_DIR, "hmm_recognise"))
GOLDEN_DIR = os.path.join(SOURCE_DIR, "tests", "data", "golden")
GOLDEN_WD = os.path.join(GOLDEN_DIR, "wd")
CHIRP = os.path.join(GOLDEN_WD, "wav", "chirp.raw")
DEMO_WD = os.path.join(SOURCE_DIR, "demo")

_libc = ctypes.CDLL(None)
_libc.strtof.restype = ctypes.c_float
_libc.strtof.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]


def ReadFloat32(text):
    """A decimal number rounded once to float32, as the C++ readers read it."""
    return np.float32(_libc.strtof(text.encode(), None))


def Bits(values):
    """The bit patterns of a float32 array, so that == compares bits (NaNs too)."""
    values = np.ascontiguousarray(values)
    assert values.dtype == np.float32
    return values.view(np.uint32)


def ReadNumberTable(path):
    """Rows of a golden table (lines starting with # skipped), as lists of strings."""
    with open(path) as f:
        return [line.split() for line in f if line.strip() and not line.startswith("#")]


def RunProgram(program, cwd, stdin=b""):
    """Runs one of our programs in cwd; returns (status, standard output)."""
    run = subprocess.run([program], cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, timeout=120)
    return run.returncode, run.stdout.decode()


def RunOwn(program, cwd, args=()):
    """Runs one of our own programs in cwd; returns (status, standard output,
    standard error)."""
    run = subprocess.run([program, *args], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return run.returncode, run.stdout.decode(), run.stderr.decode()


def OwnMessage(wd):
    """What hmm_recognise says of the working directory: its one line, the
    program's name taken off."""
    status, _, err = RunOwn(RECOGNISE_EXE, wd)
    assert status == 1, err
    line = err.splitlines()[-1]
    assert line.startswith("hmm_recognise: "), err
    return line[len("hmm_recognise: "):]


def LastLine(text):
    """The last line a program printed, without its line end."""
    lines = text.splitlines()
    return lines[-1] if lines else ""


@pytest.fixture(scope="session")
def chirp():
    """The golden recording as int16 samples."""
    return np.fromfile(CHIRP, dtype="<i2")


@pytest.fixture(scope="session")
def golden_features():
    """The golden (99, 39) feature rows, float32."""
    rows = ReadNumberTable(os.path.join(GOLDEN_DIR, "chirp_features.txt"))
    return np.array([[ReadFloat32(v) for v in row[1:]] for row in rows], dtype=np.float32)


@pytest.fixture(scope="session")
def golden_cells():
    """The golden likelihood cells: (frame, model, slot, float32 value)."""
    rows = ReadNumberTable(os.path.join(GOLDEN_DIR, "chirp_loglik.txt"))
    return [(int(t), int(j), int(q), ReadFloat32(v)) for t, j, q, v in rows]


@pytest.fixture
def golden_wd(tmp_path):
    """A copy of the golden working directory that a test may change."""
    wd = tmp_path / "wd"
    shutil.copytree(GOLDEN_WD, wd)
    return wd


@pytest.fixture(scope="session")
def dumped(tmp_path_factory):
    """hmm_dump's files for the golden recording: (path of .mfc, path of .npy)."""
    base = tmp_path_factory.mktemp("dump")
    wd = base / "wd"
    out = base / "out"
    shutil.copytree(GOLDEN_WD, wd)
    out.mkdir()
    run = subprocess.run([DUMP_EXE, str(out)], cwd=wd, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=120)
    assert run.returncode == 0, run.stdout.decode()
    return out / "wav" / "chirp.raw.mfc", out / "wav" / "chirp.raw.npy"
