"""docs/frontend.md describes the front end truly: its pipeline, transcribed
from the page into float64 NumPy, gives features() to within float32
rounding, for a demo recording and for the short utterances whose deltas
take the edge rules (1 to 8 frames)."""

import os

import numpy as np
import pytest

import hmmharness
from conftest import DEMO_WD

# The page's parameters.
RATE, FRAME, SHIFT, FFT, CHANNELS, CEPSTRA = 16000, 320, 160, 512, 18, 12
EMPHASIS, C0_SCALE = 0.975, 0.1


def Mel(f):
    return 1127.0 * np.log(1.0 + f / 700.0)


def FilterBank():
    """(18, 255): the share of bins 1..255 that goes to each channel."""
    edges = np.arange(CHANNELS + 2) * Mel(RATE / 2) / (CHANNELS + 1)
    m = Mel(np.arange(1, FFT // 2) * RATE / FFT)
    bank = np.zeros((CHANNELS, FFT // 2 - 1))
    for c in range(1, CHANNELS + 1):
        rise = (m - edges[c - 1]) / (edges[c] - edges[c - 1])
        fall = (edges[c + 1] - m) / (edges[c + 1] - edges[c])
        bank[c - 1] = np.clip(np.minimum(rise, fall), 0.0, None)
    return bank


def Statics(samples):
    """(frames, 13): c1..c12 and the c0 term, not yet normalised."""
    window = 0.54 - 0.46 * np.cos(2 * np.pi * np.arange(FRAME) / (FRAME - 1))
    bank = FilterBank()
    j = np.arange(1, CHANNELS + 1)
    dct = np.array([np.cos(np.pi * i * (j - 0.5) / CHANNELS) for i in range(1, CEPSTRA + 1)])
    norm = np.sqrt(2.0 / CHANNELS)
    rows = []
    for f in range(len(samples) // SHIFT - 1):
        x = samples[f * SHIFT:f * SHIFT + FRAME].astype(np.float64)
        y = np.empty(FRAME)
        y[1:] = x[1:] - EMPHASIS * x[:-1]
        y[0] = (1.0 - EMPHASIS) * x[0]
        spectrum = np.abs(np.fft.rfft(y * window, FFT))[1:FFT // 2]
        logs = np.log(np.maximum(bank @ spectrum, 1.0))
        rows.append(np.concatenate([norm * dct @ logs, [C0_SCALE * norm * logs.sum()]]))
    return np.array(rows).reshape(-1, CEPSTRA + 1)


def Deltas(x):
    """The rule ladder: the first rule that fits frame t and reads inside."""
    n = len(x)
    inside = lambda first, last: first >= 0 and last <= n - 1
    out = np.zeros_like(x)
    for t in range(n):
        if t == 0 and inside(0, 1):
            out[t] = x[1] - x[0]
        elif t in (1, n - 2) and inside(t - 1, t + 1):
            out[t] = (x[t + 1] - x[t - 1]) / 2
        elif t in (2, n - 3) and inside(t - 2, t + 2):
            out[t] = sum(o * (x[t + o] - x[t - o]) for o in (1, 2)) / 10
        elif t == n - 1 and inside(t - 1, t):
            out[t] = x[t] - x[t - 1]
        elif inside(t - 3, t + 3):
            out[t] = sum(o * (x[t + o] - x[t - o]) for o in (1, 2, 3)) / 28
    return out


def Accelerations(d):
    n = len(d)
    out = np.zeros_like(d)
    if n >= 2:
        out[0] = d[1] - d[0]
        out[n - 1] = d[n - 1] - d[n - 2]
        out[1:n - 1] = (d[2:] - d[:-2]) / 2
    return out


def Described(samples):
    statics = Statics(samples)
    deltas = Deltas(statics)
    rows = np.hstack([statics, deltas, Accelerations(deltas)])
    rows[:, :CEPSTRA] -= rows[:, :CEPSTRA].mean(axis=0)
    return rows


DEMO = np.fromfile(os.path.join(DEMO_WD, "wav", "anna_1.raw"), dtype="<i2")


@pytest.mark.parametrize("frames", [1, 2, 3, 4, 5, 6, 7, 8, 157])
def test_features_are_the_described_pipeline(frames):
    # The first frames of the recording's word, so that every frame has sound.
    start = 60 * SHIFT if frames < 157 else 0
    samples = DEMO[start:start + (frames + 1) * SHIFT + SHIFT - 1]
    computed = hmmharness.features(samples).astype(np.float64)
    assert computed.shape == (frames, 39)
    described = Described(samples)
    # float32 storage at every stage: a few units in the 6th digit.
    np.testing.assert_allclose(computed, described, rtol=0, atol=2e-5 * max(1.0, np.abs(described).max()))
