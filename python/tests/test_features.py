"""features(): the rows of the programs, bit for bit, from every accepted
input, and a clear outcome for every refused or too short one."""

import subprocess
import sys

import numpy as np
import pytest

import hmmharness
from conftest import CHIRP, GOLDEN_WD, Bits


def test_golden_recording_gives_the_golden_rows(chirp, golden_features):
    rows = hmmharness.features(chirp)
    assert rows.dtype == np.float32 and rows.shape == (99, 39)
    assert np.array_equal(Bits(rows), Bits(golden_features))


def test_rows_equal_those_hmm_dump_writes(chirp, dumped):
    mfc, _ = dumped
    data = mfc.read_bytes()
    written = np.frombuffer(data, ">f4", offset=12).reshape(-1, 39).astype(np.float32)
    assert np.array_equal(Bits(hmmharness.features(chirp)), Bits(written))


def test_every_form_of_the_same_samples_gives_the_same_rows(chirp):
    raw = open(CHIRP, "rb").read()
    doubled = np.repeat(chirp, 2)
    forms = {
        "bytes": raw,
        "bytes with an odd last byte": raw + b"\x7f",
        "bytearray": bytearray(raw),
        "big-endian int16": chirp.astype(">i2"),
        "strided view": doubled[::2],
    }
    reference = Bits(hmmharness.features(chirp))
    for name, samples in forms.items():
        assert np.array_equal(Bits(hmmharness.features(samples)), reference), name


def test_a_recording_gives_the_same_rows_after_a_longer_one(chirp):
    # Rows past the end of a short utterance still hold the longer one's values
    # in the global buffers; none of them may reach the result.
    lengths = [320, 480, 640, 800, 8000]
    first = {n: Bits(hmmharness.features(chirp[:n])).copy() for n in lengths}
    for n in lengths:
        hmmharness.features(chirp[::-1].copy())
        assert np.array_equal(Bits(hmmharness.features(chirp[:n])), first[n]), n
        assert first[n].shape == (n // 160 - 1, 39)


def test_the_result_is_a_copy_that_later_calls_leave_alone(chirp):
    rows = hmmharness.features(chirp)
    kept = Bits(rows).copy()
    hmmharness.features(chirp[::-1].copy())
    assert np.array_equal(Bits(rows), kept)
    rows[0, 0] = 1.0  # the caller's own array
    assert np.array_equal(Bits(hmmharness.features(chirp)), kept)


@pytest.mark.parametrize("samples, frames", [
    (np.zeros(0, np.int16), 0),
    (np.zeros(159, np.int16), 0),
    (np.zeros(160, np.int16), 0),
    (np.zeros(319, np.int16), 0),
    (np.zeros(320, np.int16), 1),
    (np.zeros(480, np.int16), 2),
    (b"", 0),
    (b"\x01", 0),
    (bytes(641), 1),
    (np.zeros(hmmharness.MAX_SAMPLES, np.int16), 999),
])
def test_frame_count_of_short_and_full_recordings(samples, frames):
    rows = hmmharness.features(samples)
    assert rows.dtype == np.float32
    assert rows.shape == (frames, 39)


@pytest.mark.parametrize("samples, error, message", [
    (np.zeros(320, np.float32), TypeError, "features: samples must be int16, not float32"),
    (np.zeros(320, np.int32), TypeError, "features: samples must be int16, not int32"),
    (np.zeros(320, np.uint16), TypeError, "features: samples must be int16, not uint16"),
    ([0] * 320, TypeError, "features: samples must be a 1-D int16 NumPy array or bytes, not list"),
    ("abc", TypeError, "features: samples must be a 1-D int16 NumPy array or bytes, not str"),
    (np.zeros((320, 1), np.int16), ValueError, "features: samples must be 1-D, not of shape (320, 1)"),
    (np.array(5, np.int16), ValueError, "features: samples must be 1-D, not of shape ()"),
    (np.zeros(hmmharness.MAX_SAMPLES + 1, np.int16), ValueError,
     "features: 160001 samples, more than the 160000 (10 s) a recording may have"),
    (bytes(2 * hmmharness.MAX_SAMPLES + 2), ValueError,
     "features: 160001 samples, more than the 160000 (10 s) a recording may have"),
])
def test_refused_samples_raise_a_clear_error(samples, error, message):
    with pytest.raises(error) as raised:
        hmmharness.features(samples)
    assert str(raised.value) == message


# Arrays that take no memory (broadcast from one value) but too many values:
# each call refuses them before it copies anything, so the process's peak
# memory stays where it was.
TOO_LARGE_WITHOUT_A_COPY = r"""
import resource
import numpy as np
import hmmharness

models = hmmharness.load_models(__import__("sys").argv[1])
calls = [
    lambda: hmmharness.features(np.broadcast_to(np.int16(7), (10**9,))),
    lambda: hmmharness.loglik(models, np.broadcast_to(np.float32(1), (10**8, 39))),
    lambda: hmmharness.write_parameter_file("never.mfc", np.broadcast_to(np.float32(1), (2**31, 39))),
]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
for call in calls:
    try:
        call()
    except ValueError as refused:
        print(refused)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
"""


def test_too_many_samples_or_rows_are_refused_before_any_copy(tmp_path):
    run = subprocess.run([sys.executable, "-c", TOO_LARGE_WITHOUT_A_COPY, GOLDEN_WD], cwd=tmp_path,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert run.returncode == 0, run.stderr.decode()
    *messages, grown = run.stdout.decode().splitlines()
    assert messages == [
        "features: 1000000000 samples, more than the 160000 (10 s) a recording may have",
        "loglik: 100000000 frames, more than the 2000 an utterance may have",
        "write_parameter_file: 2147483648 frames, more than the 2147483647 a parameter file's header can count",
    ]
    assert int(grown) < 100 * 1024, "kilobytes of peak memory the refusals took"
    assert not (tmp_path / "never.mfc").exists()
