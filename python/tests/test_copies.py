"""Models, Lexicon and Recognition objects pickle and copy: the copy holds
every bit of the original, works as it does (a Models copy needs no working
directory), and shares nothing with it; a state no object gives is refused."""

import copy
import pickle
import shutil
import warnings

import numpy as np
import pytest

import hmmharness
from conftest import CHIRP, DEMO_WD, GOLDEN_WD, Bits

MODEL_ARRAYS = ("num_states", "num_mixes", "mean", "inv_var", "gconst", "weight", "log_trans")


def Content(thing):
    """Everything an object shows, arrays as their bytes."""
    def Raw(array):
        return (array.dtype.str, array.shape, np.ascontiguousarray(array).tobytes())
    if isinstance(thing, hmmharness.Models):
        return (repr(thing), thing.working_dir, thing.names) + tuple(Raw(getattr(thing, a)) for a in MODEL_ARRAYS)
    if isinstance(thing, hmmharness.Lexicon):
        return repr(thing), thing.working_dir, thing.names, thing.spellings
    return (repr(thing), thing.speech, thing.frames, thing.word, thing.word_index, thing.score, thing.runner_up, thing.margin,
            thing.nbest, Raw(thing.log_scores), Raw(thing.path))


def Copies(thing):
    copies = {"copy": copy.copy(thing), "deepcopy": copy.deepcopy(thing)}
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        copies["pickle %d" % protocol] = pickle.loads(pickle.dumps(thing, protocol=protocol))
    return copies


@pytest.fixture(scope="module")
def objects():
    """A Models, a Lexicon, and decisions with and without a word."""
    models, lexicon = hmmharness.load_models(DEMO_WD), hmmharness.load_lexicon(DEMO_WD)
    rows = hmmharness.features(np.fromfile(CHIRP, dtype="<i2"))
    unfinished = hmmharness.recognise(models, lexicon, rows[:0], nbest=2)
    silent = hmmharness.recognise(models, lexicon, hmmharness.features(np.zeros(48000, np.int16)), nbest=2)
    return {"models": models, "lexicon": lexicon, "decision": hmmharness.recognise(models, lexicon, rows, nbest=5),
            "no word": unfinished, "no speech": silent}


@pytest.mark.parametrize("kind", ["models", "lexicon", "decision", "no word", "no speech"])
def test_every_copy_holds_every_bit_and_shares_nothing(objects, kind):
    original = objects[kind]
    for how, duplicate in Copies(original).items():
        assert type(duplicate) is type(original) and duplicate is not original, how
        assert Content(duplicate) == Content(original), how
    if kind == "models":
        duplicate = copy.copy(original)
        assert not np.shares_memory(duplicate.mean, original.mean)


def test_copies_work_as_the_originals_without_their_working_directory(tmp_path, objects):
    wd = tmp_path / "wd"
    shutil.copytree(DEMO_WD, wd)
    models, lexicon = hmmharness.load_models(wd), hmmharness.load_lexicon(wd)
    kept = pickle.dumps((models, lexicon))
    shutil.rmtree(wd)
    models, lexicon = pickle.loads(kept)
    rows = hmmharness.features(np.fromfile(CHIRP, dtype="<i2"))
    assert np.array_equal(Bits(hmmharness.loglik(models, rows)), Bits(hmmharness.loglik(objects["models"], rows)))
    copied, decided = hmmharness.recognise(models, lexicon, rows, nbest=5), objects["decision"]
    assert Content(copied)[1:] == Content(decided)[1:]
    assert repr(copied) == repr(decided)


@pytest.mark.parametrize("kind, change", [
    ("models", lambda s: s[:-1]),
    ("models", lambda s: (s[0].decode(),) + s[1:]),
    ("models", lambda s: s[:1] + (s[1][1:],) + s[2:]),
    ("models", lambda s: s[:5] + (s[5].astype(np.float64),) + s[6:]),
    ("models", lambda s: s[:4] + (np.full_like(s[4], 7),) + s[5:]),
    ("models", lambda s: s[:5] + (s[5] + 1000,) + s[6:]),
    ("models", lambda s: s[:1] + ((b"x y",) + s[1][1:],) + s[2:]),
    ("models", lambda s: s[:1] + ((b"",) + s[1][1:],) + s[2:]),
    ("lexicon", lambda s: s[:1] + ((b"a\0b",) + s[1][1:],) + s[2:]),
    ("lexicon", lambda s: s[:2] + (((0.5,),) + s[2][1:],)),
    ("decision", lambda s: s[:4] + (39,) + s[5:]),
    ("decision", lambda s: s[:8] + (np.zeros((100, 3), np.int32),) + s[9:]),
    ("decision", lambda s: (-1,) + s[1:]),
    ("decision", lambda s: s[:11] + (False,)),
    ("decision", lambda s: s[:11] + (1,)),
])
def test_a_state_no_object_gives_is_refused(objects, kind, change):
    original = objects[kind]
    cls = type(original)
    fresh = cls.__new__(cls)
    with pytest.raises(ValueError) as raised:
        fresh.__setstate__(change(original.__getstate__()))
    assert str(raised.value) == "%s: not the pickled state of a %s object" % (cls.__name__, cls.__name__)


def test_a_decision_pickled_before_the_speech_flag_loads_as_speech(objects):
    original = objects["decision"]
    fresh = type(original).__new__(type(original))
    fresh.__setstate__(original.__getstate__()[:11])
    assert fresh.speech and Content(fresh) == Content(original)
