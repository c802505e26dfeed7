"""adapt(): the models hmm_adapt writes, bit for bit, from samples or from
feature rows, on any number of threads, and what it refuses."""

import os
import subprocess
import warnings

import numpy as np
import pytest

import hmmharness as hh
from conftest import BUILD_DIR, Bits

BUILD_EXE = os.environ.get("HMM_BUILD_EXE", os.path.join(BUILD_DIR, "hmm_build"))
ADAPT_EXE = os.environ.get("HMM_ADAPT_EXE", os.path.join(BUILD_DIR, "hmm_adapt"))

# Words told apart by their tone.
WORDS = {"low": 400.0, "mid": 1200.0, "high": 3000.0}


def Tone(frequency, amplitude, seed):
    """One second: a low noise floor around a tone burst of 6000 samples."""
    rng = np.random.default_rng(seed)
    t = np.arange(16000)
    tone = np.where((t >= 5000) & (t < 11000), amplitude * np.sin(2 * np.pi * frequency * t / 16000.0), 0.0)
    return np.round(tone + rng.uniform(-20.0, 20.0, 16000)).astype(np.int16)


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    """A working directory hmm_build trained on two speakers, and ADAPTDIR:
    a new speaker (tones 6% higher) saying two of the three words."""
    root = tmp_path_factory.mktemp("adapt")
    seed = 1
    for speaker, shift in (("a", 1.0), ("b", 0.97)):
        os.makedirs(root / "train" / speaker)
        for word, f in WORDS.items():
            for n in (1, 2, 3):
                Tone(f * shift * (1 + 0.01 * n), 5000 + 300 * n, seed).tofile(root / "train" / speaker / f"{word}_{n}.raw")
                seed += 1
    os.makedirs(root / "wd" / "wav")
    for word, f in WORDS.items():
        Tone(f * 1.06, 5600, 900 + seed).tofile(root / "wd" / "wav" / f"{word}_9.raw")
    subprocess.run([BUILD_EXE, "--mixes", "2", str(root / "train"), str(root / "wd")], check=True,
                   stdout=subprocess.DEVNULL)
    os.makedirs(root / "adapt")
    for word in ("low", "high"):
        for n in (1, 2, 3, 4):
            Tone(WORDS[word] * 1.06 * (1 + 0.01 * n), 5000 + 300 * n, 500 + seed).tofile(root / "adapt" / f"{word}_{n}.raw")
            seed += 1
    return root


def Recordings(adapt_dir):
    """ADAPTDIR's recordings as (word, samples), in hmm_adapt's order: byte order of their names."""
    names = sorted(os.listdir(adapt_dir), key=os.fsencode)
    return [(name.rsplit("_", 1)[0], hh.read_audio(os.path.join(adapt_dir, name))[0]) for name in names]


def AssertSameModels(a, b):
    assert a.names == b.names
    for field in ("num_states", "num_mixes"):
        assert np.array_equal(getattr(a, field), getattr(b, field)), field
    for field in ("mean", "inv_var", "gconst", "weight", "log_trans"):
        assert np.array_equal(Bits(getattr(a, field)), Bits(getattr(b, field))), field


# hmm_adapt's options and adapt()'s arguments that say the same.
OPTIONS = [
    ([], {}),
    (["--map-only", "--map-weight", "10"], {"map_only": True, "map_weight": 10.0}),
    (["--mllr-only", "--classes", "1", "--mllr-weight", "0", "--passes", "2"],
     {"mllr_only": True, "classes": 1, "mllr_weight": 0.0, "passes": 2}),
    (["--transform", "blocks", "--min-frames", "50", "--map-weight", "30"],
     {"transform": "blocks", "min_frames": 50.0, "map_weight": 30.0}),
]


@pytest.mark.parametrize("options,arguments", OPTIONS, ids=lambda o: " ".join(o) if isinstance(o, list) else None)
def test_the_models_hmm_adapt_writes(base, tmp_path, options, arguments):
    out = tmp_path / "out"
    subprocess.run([ADAPT_EXE, *options, str(base / "wd"), str(base / "adapt"), str(out)], check=True,
                   stdout=subprocess.DEVNULL)
    models = hh.load_models(base / "wd")
    adapted = hh.adapt(models, hh.load_lexicon(base / "wd"), Recordings(base / "adapt"), **arguments)
    AssertSameModels(adapted, hh.load_models(out))
    assert adapted.working_dir == models.working_dir
    assert not np.array_equal(adapted.mean, models.mean)


def test_samples_features_and_threads_give_the_same_models(base):
    models, lexicon = hh.load_models(base / "wd"), hh.load_lexicon(base / "wd")
    recordings = Recordings(base / "adapt")
    from_samples = hh.adapt(models, lexicon, recordings)
    AssertSameModels(hh.adapt(models, lexicon, [(w, hh.features(s)) for w, s in recordings]), from_samples)
    AssertSameModels(hh.adapt(models, lexicon, recordings, threads=1), from_samples)
    # The adapted set decides the new speaker's words, as hmm_recognise does in OUTWD.
    for word, f in WORDS.items():
        decision = hh.recognise(from_samples, lexicon, hh.features(Tone(f * 1.06, 5600, 77)))
        assert decision.word == word


def test_what_it_refuses(base):
    models, lexicon = hh.load_models(base / "wd"), hh.load_lexicon(base / "wd")
    samples = Recordings(base / "adapt")[0][1]
    refused = [
        (ValueError, "is not a word of the lexicon", [("loud", samples)], {}),
        (TypeError, "int16 samples or float32 feature rows", [("low", samples.astype(np.float64))], {}),
        (ValueError, "samples must be 1-D", [("low", samples.reshape(2, -1))], {}),
        (ValueError, "shape \\(frames, 39\\)", [("low", np.zeros((4, 13), np.float32))], {}),
        (TypeError, "pair", ["low"], {}),
        (ValueError, "no recordings", [], {}),
        (ValueError, "leave nothing to do", [("low", samples)], {"mllr_only": True, "map_only": True}),
        (ValueError, "map_weight must be from 0", [("low", samples)], {"map_weight": float("nan")}),
        (ValueError, "classes must be from 1 to 256", [("low", samples)], {"classes": 0}),
        (ValueError, "transform must be", [("low", samples)], {"transform": "square"}),
        (ValueError, "passes must be from 1 to 20", [("low", samples)], {"passes": 21}),
        (hh.HarnessError, "no recording has a whole frame", [("low", samples[:100])], {}),
    ]
    for error, message, recordings, arguments in refused:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", hh.HarnessWarning)
            with pytest.raises(error, match=message):
                hh.adapt(models, lexicon, recordings, **arguments)
    with pytest.warns(hh.HarnessWarning, match="recording 1: no whole frame; not used"):
        hh.adapt(models, lexicon, [("low", samples), ("low", samples[:100])])
