"""features(): the rows of the programs, bit for bit, from every accepted
input, and a clear outcome for every refused or too short one; read_audio():
the samples hmm_recognise reads from a recording file."""

import os
import struct
import subprocess
import sys
import wave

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
    # No capacity: ten seconds and one sample, and a minute.
    (np.zeros(hmmharness.MAX_SAMPLES + 1, np.int16), 999),
    (bytes(2 * 60 * 16000), 5999),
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
])
def test_refused_samples_raise_a_clear_error(samples, error, message):
    with pytest.raises(error) as raised:
        hmmharness.features(samples)
    assert str(raised.value) == message


# Arrays that take no memory (broadcast from one value) but more values than
# a frame count or a parameter file's header holds: each call refuses them
# before it copies anything, so the process's peak memory stays where it was.
TOO_LARGE_WITHOUT_A_COPY = r"""
import resource
import numpy as np
import hmmharness

models = hmmharness.load_models(__import__("sys").argv[1])
calls = [
    lambda: hmmharness.features(np.broadcast_to(np.int16(7), (4 * 10**11,))),
    lambda: hmmharness.loglik(models, np.broadcast_to(np.float32(1), (2**31, 39))),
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
        "features: 400000000000 samples, more frames than an utterance may have (2147483583)",
        "loglik: 2147483648 frames, more than the 2147483647 a parameter file's header can count",
        "write_parameter_file: 2147483648 frames, more than the 2147483647 a parameter file's header can count",
    ]
    assert int(grown) < 100 * 1024, "kilobytes of peak memory the refusals took"
    assert not (tmp_path / "never.mfc").exists()


def WaveBytes(samples, rate=16000, channels=1, width=2, tag=1):
    """A RIFF/WAVE file of interleaved little-endian samples of width bytes
    (tag 1: integers, 3: floating point)."""
    data = samples.astype("<i2").tobytes() if width == 2 else samples
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, tag, channels, rate, rate * channels * width, channels * width, 8 * width) +
            b"data" + struct.pack("<I", len(data)) + data)


@pytest.mark.parametrize("name, head", [
    ("RIFF/WAVE", None),
    ("FLAC", b"fLaC\x00\x00\x00\x22"),
    ("AIFF", b"FORM\x00\x00\x10\x00AIFFCOMM"),
    ("AU", b".snd\x00\x00\x00\x18"),
    ("NIST SPHERE", b"NIST_1A\n   1024\n"),
    ("Ogg", b"OggS\x00\x02"),
    ("MPEG audio", b"ID3\x03\x00\x00\x00\x00\x02\x01"),
])
def test_the_bytes_of_a_container_file_are_not_taken_for_samples(chirp, name, head):
    data = WaveBytes(chirp) if head is None else head + bytes(640)
    for form in (data, bytearray(data)):
        with pytest.raises(ValueError) as raised:
            hmmharness.features(form)
        assert str(raised.value) == ("features: the bytes begin as a %s file does, not as samples: "
                                     "read the file with read_audio()" % name)


@pytest.mark.parametrize("name, head", [
    ("RIFF/WAVE", None),
    ("FLAC", b"fLaC\x00\x00\x00\x22"),
    ("NIST SPHERE", b"NIST_1A\n   1024\n"),
])
def test_the_samples_of_a_container_file_read_as_if_headerless_are_not_taken(chirp, name, head):
    # NumPy's fromfile of a WAV or FLAC file: its header becomes the first samples.
    data = WaveBytes(chirp) if head is None else head + bytes(640)
    samples = np.frombuffer(data[:len(data) // 2 * 2], dtype="<i2")
    for form in (samples, samples.astype(">i2"), samples.copy()[::1]):
        with pytest.raises(ValueError) as raised:
            hmmharness.features(form)
        assert str(raised.value) == ("features: the samples begin as the bytes of a %s file do, not as a recording's "
                                     "samples: read the file with read_audio()" % name)


def test_read_audio_gives_the_samples_hmm_recognise_reads(chirp, golden_features, tmp_path):
    wav = tmp_path / "chirp.wav"
    wav.write_bytes(WaveBytes(chirp))
    for path in (wav, CHIRP, str(wav).encode()):
        samples, conversion = hmmharness.read_audio(path)
        assert samples.dtype == np.int16 and np.array_equal(samples, chirp)
        assert conversion is None
    assert np.array_equal(Bits(hmmharness.features(hmmharness.read_audio(wav)[0])), Bits(golden_features))
    # The same file written by the standard library's writer.
    with wave.open(str(tmp_path / "std.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(chirp.astype("<i2").tobytes())
    assert np.array_equal(hmmharness.read_audio(tmp_path / "std.wav")[0], chirp)


def test_read_audio_takes_a_recording_of_any_length(chirp, tmp_path):
    eleven = np.tile(chirp, 11)
    for name, data in (("long.raw", eleven.astype("<i2").tobytes()), ("long.wav", WaveBytes(eleven))):
        (tmp_path / name).write_bytes(data)
        samples, conversion = hmmharness.read_audio(tmp_path / name)
        assert np.array_equal(samples, eleven) and conversion is None, name
        assert hmmharness.features(samples).shape == (1099, 39), name  # 176000 samples past the batch's 10 s


def test_read_audio_converts_only_when_asked_and_says_how(chirp, tmp_path):
    stereo = tmp_path / "stereo.wav"
    stereo.write_bytes(WaveBytes(np.repeat(chirp, 2), channels=2))
    phone = tmp_path / "phone.wav"
    phone.write_bytes(WaveBytes(chirp[::2], rate=8000))
    for path, held in ((stereo, "16000 Hz, 2 channels, 16-bit"), (phone, "8000 Hz, 1 channel, 16-bit")):
        with pytest.raises(ValueError) as raised:
            hmmharness.read_audio(path)
        assert str(raised.value) == ("%s: RIFF/WAVE, %s: only 16000 Hz, mono, 16-bit recordings are used "
                                     "(convert=True converts it)" % (path, held))
        samples, conversion = hmmharness.read_audio(path, convert=True)
        assert conversion == "converted from " + held
        assert samples.dtype == np.int16 and len(samples) == len(chirp)
    assert np.array_equal(hmmharness.read_audio(stereo, convert=True)[0], chirp), "the mean of two equal channels"


def test_read_audio_refuses_what_it_cannot_use_naming_the_file(chirp, tmp_path):
    cut = tmp_path / "cut.wav"
    cut.write_bytes(WaveBytes(chirp)[:44 + 2 * 9978])
    parameters = tmp_path / "chirp.raw"
    hmmharness.write_parameter_file(parameters, hmmharness.features(chirp))
    nan = tmp_path / "nan.wav"
    floats = (chirp / 32768.0).astype("<f4")
    floats[5000] = np.nan
    nan.write_bytes(WaveBytes(floats.tobytes(), width=4, tag=3))
    for path, message in ((cut, "cut short: 9978 of the 16000 samples its header declares"),
                          (parameters, "a parameter file (99 rows of MFCC_D_A_0), not a recording: hmm_recognise takes "
                                       "it as an entry of its test list, Python's read_parameter_file() reads it"),
                          (nan, "RIFF/WAVE, 16000 Hz, 1 channel, 32-bit float: only 16000 Hz, mono, 16-bit "
                                "recordings are used (convert=True converts it)")):
        with pytest.raises(ValueError) as raised:
            hmmharness.read_audio(path)
        assert str(raised.value) == "%s: %s" % (path, message)
    with pytest.raises(ValueError) as raised:
        hmmharness.read_audio(nan, convert=True)
    assert str(raised.value) == "%s: sample 5000 (counted from 0) is NaN: only finite samples are read" % nan
    with pytest.raises(FileNotFoundError) as missing:
        hmmharness.read_audio(tmp_path / "missing.wav")
    assert missing.value.filename == tmp_path / "missing.wav"
    with pytest.raises(IsADirectoryError):
        hmmharness.read_audio(tmp_path)
    fifo = tmp_path / "pipe.wav"
    os.mkfifo(fifo)
    with pytest.raises(OSError) as pipe:
        hmmharness.read_audio(fifo)
    assert pipe.value.strerror == "is a pipe, device or socket, not a regular file"
