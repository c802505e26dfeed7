"""Models, Lexicon and Recognition objects pickle and copy: the copy holds
every bit of the original, works as it does (a Models copy needs no working
directory), and shares nothing with it; a state no object gives is refused.
Pickles name the package's classes, so those of the first release (whose
compiled module was the package itself) load, and the functions pickle by
name."""

import copy
import os
import pickle
import pickletools
import shutil
import warnings

import numpy as np
import pytest

import hmmharness
from conftest import CHIRP, DEMO_WD, GOLDEN_WD, Bits

# (Models, Lexicon, Recognition) of the golden working directory, loaded from
# /tmp/hmmharness-0.1.0/wd and pickled with protocol 2 by release 0.1.0, whose
# compiled module was the package hmmharness itself.
FIRST_RELEASE_PICKLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "golden-0.1.0.pickle")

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


def test_pickles_of_the_first_release_load_with_every_bit(golden_wd):
    with open(FIRST_RELEASE_PICKLE, "rb") as f:
        models, lexicon, decision = pickle.load(f)
    fresh_models, fresh_lexicon = hmmharness.load_models(golden_wd), hmmharness.load_lexicon(golden_wd)
    rows = hmmharness.features(np.fromfile(CHIRP, dtype="<i2"))
    fresh_decision = hmmharness.recognise(fresh_models, fresh_lexicon, rows, nbest=2)
    assert type(models) is hmmharness.Models and type(lexicon) is hmmharness.Lexicon
    assert type(decision) is hmmharness.Recognition
    assert models.working_dir == lexicon.working_dir == "/tmp/hmmharness-0.1.0/wd"
    # All but the working directory (the first item: repr names it) as loaded here.
    assert Content(models)[2:] == Content(fresh_models)[2:]
    assert Content(lexicon)[2:] == Content(fresh_lexicon)[2:]
    assert Content(decision) == Content(fresh_decision)
    # And they work as the fresh ones do.
    assert np.array_equal(Bits(hmmharness.loglik(models, rows)), Bits(hmmharness.loglik(fresh_models, rows)))
    assert Content(hmmharness.recognise(models, lexicon, rows, nbest=2)) == Content(fresh_decision)


def PickledNames(data):
    """The (module, name) pairs a pickle looks up."""
    names, strings = [], []
    for op, argument, _ in pickletools.genops(data):
        if op.name == "GLOBAL":
            names.append(tuple(argument.split(" ", 1)))
        elif op.name == "STACK_GLOBAL":
            names.append((strings[-2], strings[-1]))
        if isinstance(argument, str):
            strings.append(argument)
    return names


@pytest.mark.parametrize("kind, name", [("models", "Models"), ("lexicon", "Lexicon"), ("decision", "Recognition")])
def test_pickles_name_the_package_not_its_compiled_part(objects, kind, name):
    # What release 0.1.0 reads too: its module was hmmharness.
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        assert ("hmmharness", name) in PickledNames(pickle.dumps(objects[kind], protocol=protocol)), protocol
        assert not any(module.startswith("hmmharness.") for module, _ in
                       PickledNames(pickle.dumps(objects[kind], protocol=protocol))), protocol


def test_the_functions_pickle_by_their_name_in_the_package():
    for name in ("features", "load_models", "load_lexicon", "loglik", "recognise", "read_audio",
                 "read_parameter_file", "write_parameter_file"):
        function = getattr(hmmharness, name)
        assert pickle.loads(pickle.dumps(function)) is function, name
        assert ("hmmharness", name) in PickledNames(pickle.dumps(function, protocol=4)), name
