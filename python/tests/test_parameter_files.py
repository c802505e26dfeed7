"""read_parameter_file() / write_parameter_file(): byte for byte the .mfc files
of hmm_dump, every bit of the rows kept both ways, and clear errors for files
that cannot be used."""

import os
import pathlib
import struct

import numpy as np
import pytest

import hmmharness
from conftest import Bits


def test_written_file_equals_hmm_dumps_byte_for_byte(chirp, dumped, tmp_path):
    mfc, _ = dumped
    path = tmp_path / "chirp.mfc"
    hmmharness.write_parameter_file(path, hmmharness.features(chirp))
    assert path.read_bytes() == mfc.read_bytes()


def test_reading_hmm_dumps_file_gives_the_rows_it_holds(chirp, dumped, golden_features):
    mfc, npy = dumped
    rows = hmmharness.read_parameter_file(mfc)
    assert rows.dtype == np.float32 and rows.shape == (99, 39)
    assert np.array_equal(Bits(rows), Bits(golden_features))
    cells = hmmharness.loglik(hmmharness.load_models(mfc.parent.parent.parent / "wd"), rows)
    assert np.array_equal(Bits(cells), Bits(np.load(npy)))


def test_round_trip_keeps_every_bit(tmp_path):
    # Every finite bit pattern: the reader refuses NaNs and infinities.
    special = np.array([0x80000000, 0x00000001, 0x807FFFFF, 0x7F7FFFFF, 0xFF7FFFFF, 0x3F800000],
                       dtype=np.uint32).view(np.float32)
    rng = np.random.default_rng(7)
    rows = rng.integers(0, 2**32, size=(50, 39), dtype=np.uint64).astype(np.uint32)
    rows[(rows & 0x7F800000) == 0x7F800000] &= 0xFF7FFFFF  # an exponent of all ones made one below
    rows = rows.view(np.float32)
    rows[0, :len(special)] = special
    for frames in (0, 1, 50):
        path = tmp_path / ("r%d.mfc" % frames)
        hmmharness.write_parameter_file(str(path), rows[:frames])
        assert path.stat().st_size == 12 + frames * 39 * 4
        assert np.array_equal(Bits(hmmharness.read_parameter_file(path)), Bits(rows[:frames]))
    # A path as bytes or a Path, rows in big-endian order or strided: the same file.
    reference = (tmp_path / "r50.mfc").read_bytes()
    for path, written in ((bytes(tmp_path / "a.mfc"), rows.astype(">f4")),
                          (pathlib.Path(tmp_path / "b.mfc"), np.repeat(rows, 2, axis=0)[::2])):
        hmmharness.write_parameter_file(path, written)
        assert pathlib.Path(path.decode() if isinstance(path, bytes) else path).read_bytes() == reference


def Header(frames, row_bytes=156, period=100000, kind=0x2306):
    return struct.pack(">iihh", frames, period, row_bytes, kind)


@pytest.mark.parametrize("content, message", [
    (b"\x00\x00\x00", "%s: 3 bytes, too short for the 12-byte header"),
    (Header(3) + bytes(2 * 156), "%s: header says 3 rows of 156 bytes, the file holds 312 bytes after it"),
    (Header(1) + bytes(157), "%s: header says 1 rows of 156 bytes, the file holds 157 bytes after it"),
    (Header(-1), "%s: header says 4294967295 rows of 156 bytes, the file holds 0 bytes after it"),
    (Header(2) + bytes(156) + bytes(4 * 38) + struct.pack(">f", float("-inf")),
     "%s: row 1, column 38 (from 0) is -inf: only finite values are read"),
    (b"RIFF" + bytes(4) + b"WAVE" + bytes(300), "%s: a RIFF/WAVE file, not a parameter file: hmm_recognise takes it as a recording, "
                           "Python's read_audio() reads it"),
    (Header(2, row_bytes=152) + bytes(2 * 152), "%s: rows of 152 bytes, not 156 (39 float32 values)"),
])
def test_a_file_that_does_not_hold_its_rows_is_refused_naming_it(tmp_path, content, message):
    path = tmp_path / "bad.mfc"
    path.write_bytes(content)
    with pytest.raises(ValueError) as raised:
        hmmharness.read_parameter_file(path)
    assert str(raised.value) == message % path


NOT_OURS = ": only cepstra with c0, deltas and accelerations (with or without _Z) are read"


@pytest.mark.parametrize("content, message", [
    (Header(1, kind=0x0007) + bytes(156), "%s: kind FBANK (0x0007), not MFCC_D_A_0" + NOT_OURS),
    (Header(1, kind=0x0009) + bytes(156), "%s: kind USER (0x0009), not MFCC_D_A_0" + NOT_OURS),
    (Header(1, kind=0x0346) + bytes(156), "%s: kind MFCC_E_D_A (0x0346), not MFCC_D_A_0" + NOT_OURS),
    (Header(4, row_bytes=78, kind=0x2706) + bytes(4 * 78),
     "%s: kind MFCC_D_A_C_0 (0x2706) is compressed (_C): only rows of float32 values are read"),
    (Header(1, kind=0x3306) + bytes(158),
     "%s: kind MFCC_D_A_K_0 (0x3306) has a checksum (_K): only files without one are read"),
    (Header(1, period=12345) + bytes(156), "%s: a frame period of 12345 (100 ns units), not 100000 (10 ms)"),
])
def test_kind_period_compression_and_checksum_are_checked(tmp_path, content, message):
    path = tmp_path / "other.mfc"
    path.write_bytes(content)
    with pytest.raises(ValueError) as raised:
        hmmharness.read_parameter_file(path)
    assert str(raised.value) == message % path


def test_zero_mean_rows_are_ours_too(tmp_path):
    path = tmp_path / "z.mfc"
    path.write_bytes(Header(1, kind=0x2B06) + struct.pack(">39f", *range(39)))
    assert hmmharness.read_parameter_file(path).tolist() == [list(map(float, range(39)))]


def test_what_is_no_regular_file_is_never_read(tmp_path):
    # A pipe without a writer would hold a read for ever, a device never end it.
    fifo = tmp_path / "pipe.mfc"
    os.mkfifo(fifo)
    for path in (fifo, "/dev/zero"):
        with pytest.raises(OSError) as raised:
            hmmharness.read_parameter_file(path)
        assert raised.value.strerror == "is a pipe, device or socket, not a regular file"
        assert raised.value.filename == path


def test_files_that_cannot_be_opened_raise_os_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        hmmharness.read_parameter_file(tmp_path / "missing.mfc")
    assert raised.value.filename == tmp_path / "missing.mfc"
    with pytest.raises(IsADirectoryError):
        hmmharness.read_parameter_file(tmp_path)
    with pytest.raises(FileNotFoundError):
        hmmharness.write_parameter_file(tmp_path / "no" / "such.mfc", np.zeros((1, 39), np.float32))
    with pytest.raises(ValueError):
        hmmharness.read_parameter_file("a\0b")


@pytest.mark.parametrize("features, error", [
    (np.zeros((2, 39), np.float64), TypeError),
    (np.zeros((2, 13), np.float32), ValueError),
    ("rows", TypeError),
])
def test_refused_rows_write_nothing(tmp_path, features, error):
    path = tmp_path / "x.mfc"
    with pytest.raises(error):
        hmmharness.write_parameter_file(path, features)
    assert not path.exists()


@pytest.mark.parametrize("target", ["/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"])
def test_a_file_to_standard_output_comes_after_what_was_printed_and_no_link_is_replaced(tmp_path, capfdbinary, target):
    # A link made here names the stream, so that a module that replaced it
    # would replace only the test's own.
    rows = np.arange(3 * 39, dtype=np.float32).reshape(3, 39)
    hmmharness.write_parameter_file(tmp_path / "file.mfc", rows)
    expected = (tmp_path / "file.mfc").read_bytes()
    link = tmp_path / "out.mfc"
    link.symlink_to(target)
    print("printed before")  # held in sys.stdout's buffer
    hmmharness.write_parameter_file(link, rows)
    assert capfdbinary.readouterr().out == b"printed before\n" + expected
    assert link.is_symlink() and os.readlink(link) == target
    assert sorted(p.name for p in tmp_path.iterdir()) == ["file.mfc", "out.mfc"]
