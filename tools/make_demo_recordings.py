#!/usr/bin/python3
"""Makes the demo's speech recordings with the speech synthesiser.

Usage: make_demo_recordings.py TRAINDIR TESTDIR

For each of the 40 words (English first names) it synthesises nine
recordings, each with its own voice, voice variant, speaking rate, pitch and
level, resamples them to 16 kHz, adds leading and trailing silence and a low
noise floor, and writes them as headerless 16-bit little-endian mono samples:

  TRAINDIR/<word>_<n>.raw, n = 2..9   the model builder's training recordings
  TESTDIR/<word>_1.raw                the held-out test recording

The test recording of a word uses a voice variant, a rate and a pitch that
none of the training recordings of any word uses, so the test set is never
seen by the builder.  Every step is deterministic: the synthesiser and the
resampler (with dither off) give the same samples on every run, and the noise
comes from a counter-based hash, not from a random number generator.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

from harness_constants import CONSTANTS

WORDS = [
    "anna", "oliver", "emma", "james", "sophia", "william", "margaret", "henry",
    "grace", "thomas", "lucy", "daniel", "chloe", "george", "harold", "samuel",
    "isaac", "jack", "isabel", "peter", "amelia", "robert", "nora", "edward",
    "zoe", "michael", "laura", "david", "ruby", "joseph", "alice", "charles",
    "julia", "arthur", "holly", "martin", "sarah", "benjamin", "felix", "victor",
]

SAMPLE_RATE = CONSTANTS["SAMPLE_RATE"]
MAX_SAMPLES = CONSTANTS["MAX_SAMPLES"]  # the system reads at most ten seconds

VOICES = ["en-us", "en-gb", "en-gb-scotland", "en-gb-x-rp", "en-029",
          "en-us-nyc", "en-gb-x-gbclan", "en-gb-x-gbcwmd"]
TRAIN_VARIANTS = ["m1", "f1", "m2", "f2", "m3", "f3", "m4", "f4"]
TRAIN_RATES = [130, 150, 170, 190]      # words per minute
TRAIN_PITCHES = [30, 45, 60, 75]        # 0..99
TEST_VARIANTS = ["m5", "f5", "m6", "m7"]
TEST_RATES = [140, 160, 180]
TEST_PITCHES = [38, 52, 68]
TRAIN_COUNT = 8

NOISE_PEAK = 24       # peak of the noise floor, in sample units
LEAD_SECONDS = [0.30, 0.35, 0.40, 0.45]
TRAIL_SECONDS = [0.35, 0.40, 0.45, 0.50]
GAINS = [0.55, 0.70, 0.85, 1.00, 0.62, 0.78, 0.93]


def MakeTrainingSettings(w, k):
    """Voice, variant, rate, pitch and level of training recording k of word w."""
    return {
        "voice": VOICES[(k + w) % len(VOICES)],
        "variant": TRAIN_VARIANTS[(3 * k + w) % len(TRAIN_VARIANTS)],
        "rate": TRAIN_RATES[(k + 2 * w) % len(TRAIN_RATES)],
        "pitch": TRAIN_PITCHES[(k // 2 + w) % len(TRAIN_PITCHES)],
        "gain": GAINS[(k + 3 * w) % len(GAINS)],
        "lead": LEAD_SECONDS[(k + w) % len(LEAD_SECONDS)],
        "trail": TRAIL_SECONDS[(2 * k + w) % len(TRAIL_SECONDS)],
    }


def MakeTestSettings(w):
    """Settings of the held-out recording of word w: variant, rate and pitch
    are drawn from values that no training recording uses."""
    return {
        "voice": VOICES[(5 * w + 3) % len(VOICES)],
        "variant": TEST_VARIANTS[w % len(TEST_VARIANTS)],
        "rate": TEST_RATES[w % len(TEST_RATES)],
        "pitch": TEST_PITCHES[(w // 3) % len(TEST_PITCHES)],
        "gain": GAINS[(2 * w + 1) % len(GAINS)],
        "lead": LEAD_SECONDS[(w + 1) % len(LEAD_SECONDS)],
        "trail": TRAIL_SECONDS[(w + 2) % len(TRAIL_SECONDS)],
    }


def SynthesiseWord(word, settings, workdir):
    """Speech of one word at 16 kHz as int16 samples."""
    wav = os.path.join(workdir, "word.wav")
    raw = os.path.join(workdir, "word.raw")
    voice = settings["voice"] + "+" + settings["variant"]
    subprocess.run(["espeak-ng", "-v", voice, "-s", str(settings["rate"]),
                    "-p", str(settings["pitch"]), "-w", wav, word.capitalize()],
                   check=True)
    # -D: no dither, so the resampled samples are the same on every run.
    subprocess.run(["sox", "-D", wav, "-r", str(SAMPLE_RATE), "-b", "16",
                    "-e", "signed-integer", "-c", "1", "-L", "-t", "raw", raw],
                   check=True)
    return np.fromfile(raw, dtype="<i2")


def MakeNoise(seed, count):
    """Low-level noise from a counter hash (splitmix64 finaliser), triangular
    in -NOISE_PEAK..NOISE_PEAK."""
    mask = np.uint64(0xFFFFFFFFFFFFFFFF)
    with np.errstate(over="ignore"):
        x = (np.arange(count, dtype=np.uint64) + np.uint64(seed) * np.uint64(0x9E3779B97F4A7C15)) & mask
        x = (x ^ (x >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        x = (x ^ (x >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        x = x ^ (x >> np.uint64(31))
    a = (x & np.uint64(0xFFFF)).astype(np.float64) / 65535.0
    b = ((x >> np.uint64(16)) & np.uint64(0xFFFF)).astype(np.float64) / 65535.0
    return (a + b - 1.0) * NOISE_PEAK


def MakeRecording(word, settings, seed, workdir):
    speech = SynthesiseWord(word, settings, workdir).astype(np.float64) * settings["gain"]
    lead = np.zeros(int(round(settings["lead"] * SAMPLE_RATE)))
    trail = np.zeros(int(round(settings["trail"] * SAMPLE_RATE)))
    signal = np.concatenate([lead, speech, trail])
    signal = signal + MakeNoise(seed, len(signal))
    signal = np.clip(np.rint(signal), -32768, 32767).astype("<i2")
    if len(signal) > MAX_SAMPLES:
        raise SystemExit("recording of %s is longer than ten seconds" % word)
    return signal


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: make_demo_recordings.py TRAINDIR TESTDIR")
    train_dir, test_dir = sys.argv[1], sys.argv[2]
    os.makedirs(train_dir, exist_ok=True)
    os.makedirs(test_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as workdir:
        for w, word in enumerate(WORDS):
            test = MakeRecording(word, MakeTestSettings(w), 1000 * w + 1, workdir)
            test.tofile(os.path.join(test_dir, "%s_1.raw" % word))
            for k in range(TRAIN_COUNT):
                n = k + 2
                train = MakeRecording(word, MakeTrainingSettings(w, k), 1000 * w + n, workdir)
                train.tofile(os.path.join(train_dir, "%s_%d.raw" % (word, n)))
    print("%d words: %d training recordings in %s, %d test recordings in %s"
          % (len(WORDS), len(WORDS) * TRAIN_COUNT, train_dir, len(WORDS), test_dir))


if __name__ == "__main__":
    main()
