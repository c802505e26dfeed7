"""load_models() and loglik(): the records as read-only arrays, and the cells
of the programs bit for bit; a Models object stays valid after other loads."""

import math
import os

import numpy as np
import pytest

import hmmharness
from conftest import DEMO_WD, GOLDEN_WD, Bits, ReadFloat32


def ReadDefinition(path):
    """The parameters of a definition in the layout our files use, read token by
    token: {(state, mixture): {"mean", "var", "gconst", "weight"}}, the state
    count and the transition rows (as the strings of the file)."""
    tokens = open(path).read().split()
    gaussians, transitions, states = {}, [], 0
    state, mixture, i = None, 1, 0
    while i < len(tokens):
        key = tokens[i].upper()
        i += 1
        if key == "<NUMSTATES>":
            states = int(tokens[i])
            i += 1
        elif key == "<STATE>":
            state = int(tokens[i])
            i += 1
        elif key == "<MIXTURE>":
            mixture = int(tokens[i])
            gaussians.setdefault((state, mixture), {})["weight"] = tokens[i + 1]
            i += 2
        elif key in ("<MEAN>", "<VARIANCE>"):
            field = "mean" if key == "<MEAN>" else "var"
            gaussians.setdefault((state, mixture), {})[field] = tokens[i + 1:i + 40]
            i += 40
        elif key == "<GCONST>":
            gaussians.setdefault((state, mixture), {})["gconst"] = tokens[i]
            i += 1
        elif key == "<TRANSP>":
            transitions = tokens[i + 1:i + 1 + states * states]
            i += 1 + states * states
        elif key == "<ENDHMM>":
            break
    return gaussians, states, transitions


def test_records_of_the_golden_models_as_arrays():
    models = hmmharness.load_models(GOLDEN_WD)
    assert len(models) == 2
    assert models.names == ("tone", "sweep")
    assert models.working_dir == os.path.realpath(GOLDEN_WD)
    assert models.num_states.tolist() == [5, 6]
    assert models.num_mixes[:, 1:4].tolist() == [[2, 2, 2], [3, 3, 3]]
    assert models.mean.shape == (2, 6, 32, 39) and models.mean.dtype == np.float32
    assert models.log_trans.shape == (2, 6, 6)
    assert models.gconst.shape == models.weight.shape == (2, 6, 32)

    for j, name in enumerate(models.names):
        gaussians, states, transitions = ReadDefinition(os.path.join(GOLDEN_WD, "HMM_model", name))
        assert states == models.num_states[j]
        for (s, m), g in gaussians.items():
            where = (name, s, m)
            assert Bits(models.mean[j, s - 1, m - 1]).tolist() == \
                Bits(np.array([ReadFloat32(v) for v in g["mean"]])).tolist(), where
            # 1 / v in double, rounded to float32 once.
            inverse = np.array([1.0 / float(ReadFloat32(v)) for v in g["var"]], dtype=np.float32)
            assert Bits(models.inv_var[j, s - 1, m - 1]).tolist() == Bits(inverse).tolist(), where
            assert Bits(models.gconst[j, s - 1, m - 1]) == Bits(np.float32(ReadFloat32(g["gconst"]))), where
            assert Bits(models.weight[j, s - 1, m - 1]) == Bits(np.float32(ReadFloat32(g["weight"]))), where
        # A probability of 0 is no path.
        logs = [math.log(float(p)) if p > 0 else -math.inf for p in map(ReadFloat32, transitions)]
        expected = np.array(logs, dtype=np.float32).reshape(states, states)
        assert np.array_equal(Bits(models.log_trans[j, :states, :states]), Bits(expected)), name


@pytest.mark.parametrize("field", ["num_states", "num_mixes", "mean", "inv_var", "gconst", "weight", "log_trans"])
def test_parameter_arrays_are_read_only(field):
    array = getattr(hmmharness.load_models(GOLDEN_WD), field)
    with pytest.raises(ValueError):
        array.flat[0] = 1


def test_models_cannot_be_made_but_by_loading():
    with pytest.raises(TypeError):
        hmmharness.Models()


def test_loglik_gives_the_golden_cells_and_nan_where_nothing_is_computed(golden_features, golden_cells):
    cells = hmmharness.loglik(hmmharness.load_models(GOLDEN_WD), golden_features)
    assert cells.dtype == np.float32 and cells.shape == (99, 2, 6)
    computed = np.zeros(cells.shape, dtype=bool)
    for t, j, q, value in golden_cells:
        assert Bits(cells[t, j, q]) == Bits(value), (t, j, q)
        computed[t, j, q] = True
    # tone (5 states) has slots 1..3, sweep (6 states) slots 1..4.
    assert computed.sum() == 99 * (3 + 4)
    assert np.isnan(cells[~computed]).all()


def test_loglik_equals_hmm_dump_npy_bit_for_bit(chirp, dumped):
    _, npy = dumped
    written = np.load(npy)
    cells = hmmharness.loglik(hmmharness.load_models(GOLDEN_WD), hmmharness.features(chirp))
    assert cells.shape == written.shape
    assert np.array_equal(Bits(cells), Bits(written.astype(np.float32)))


def test_models_stay_valid_while_other_sets_are_loaded_and_scored(golden_features, golden_cells):
    golden = hmmharness.load_models(GOLDEN_WD)
    means = Bits(golden.mean).copy()
    demo = hmmharness.load_models(DEMO_WD)
    assert len(demo) == 41 and demo.names[0] == "sil"
    demo_cells = hmmharness.loglik(demo, golden_features)
    assert demo_cells.shape == (99, 41, 6)
    for models in (golden, demo, golden):
        cells = hmmharness.loglik(models, golden_features)
        if models is golden:
            assert all(Bits(cells[t, j, q]) == Bits(v) for t, j, q, v in golden_cells)
        else:
            assert np.array_equal(Bits(cells), Bits(demo_cells))
    assert np.array_equal(Bits(golden.mean), means)


def test_arrays_keep_their_models_alive():
    mean = hmmharness.load_models(GOLDEN_WD).mean
    hmmharness.load_models(DEMO_WD)
    assert mean.shape == (2, 6, 32, 39)
    assert mean[0, 1, 0, 0] == ReadFloat32("8.326056e-01")


def test_working_directory_may_be_relative_a_path_or_bytes(monkeypatch):
    monkeypatch.chdir(os.path.dirname(GOLDEN_WD))
    import pathlib
    for workdir in ("wd", pathlib.Path("wd"), b"wd"):
        models = hmmharness.load_models(workdir)
        assert models.names == ("tone", "sweep")
        assert models.working_dir == os.path.realpath(GOLDEN_WD)


@pytest.mark.parametrize("features, error, message", [
    (np.zeros((10, 39), np.float64), TypeError,
     "loglik: features must be float32, not float64 (a conversion would round; "
     "convert explicitly if the values are float32 values)"),
    (np.zeros((10, 38), np.float32), ValueError, "loglik: features must have the shape (frames, 39), not (10, 38)"),
    (np.zeros(39, np.float32), ValueError, "loglik: features must have the shape (frames, 39), not (39,)"),
    ([[0.0] * 39], TypeError, "loglik: features must be a float32 NumPy array of shape (frames, 39), not list"),
])
def test_refused_features_raise_a_clear_error(features, error, message):
    with pytest.raises(error) as raised:
        hmmharness.loglik(hmmharness.load_models(GOLDEN_WD), features)
    assert str(raised.value) == message


def test_loglik_of_an_utterance_past_2000_frames_is_that_of_its_pieces(golden_features):
    """Each frame's cells are its own: the 5000 frames of a long utterance
    score as its pieces do, to the bit, on every thread count."""
    models = hmmharness.load_models(GOLDEN_WD)
    rows = np.tile(golden_features, (51, 1))[:5000]
    whole = Bits(hmmharness.loglik(models, rows, threads=3))
    assert whole.shape == (5000, 2, 6)
    for first in (0, 1999, 4901):
        piece = Bits(hmmharness.loglik(models, rows[first:first + 99], threads=1))
        assert np.array_equal(whole[first:first + 99], piece)


def test_loglik_of_no_frames_is_empty_and_of_other_layouts_the_same():
    models = hmmharness.load_models(GOLDEN_WD)
    assert hmmharness.loglik(models, np.zeros((0, 39), np.float32)).shape == (0, 2, 6)
    rows = np.arange(5 * 39, dtype=np.float32).reshape(5, 39) / 100
    reference = Bits(hmmharness.loglik(models, rows))
    for other in (rows.astype(">f4"), np.asfortranarray(rows), np.repeat(rows, 2, axis=0)[::2]):
        assert np.array_equal(Bits(hmmharness.loglik(models, other)), reference)
    with pytest.raises(TypeError):
        hmmharness.loglik("not models", rows)


def test_a_model_list_of_no_models_gives_an_empty_set(golden_wd, golden_features):
    (golden_wd / "rcdmodel").write_text("0\n")
    models = hmmharness.load_models(golden_wd)
    assert len(models) == 0 and models.names == ()
    assert models.mean.shape == (0, 6, 32, 39)
    assert hmmharness.loglik(models, golden_features).shape == (99, 0, 6)
