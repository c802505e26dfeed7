#!/usr/bin/python3
"""Cross-speaker accuracy of the model builder, on real and synthetic speakers.

Usage: tools/measure_speakers.py OLD_BUILD NEW_BUILD WORKDIR [JOBS]

Needs (Debian): asterisk-core-sounds-en-wav, asterisk-core-sounds-es-wav,
asterisk-core-sounds-fr-wav, asterisk-prompt-es-co, asterisk-prompt-fr-armelle
(real speakers of the digits and of 0-20), espeak-ng, festival with
festvox-kallpc16k and festvox-kdlpc16k (synthetic speakers), sox, python3-numpy.
OLD_BUILD holds the hmm_build to compare against (built from an older
checkout); NEW_BUILD the current hmm_build and hmm_recognise. Everything is
written below WORKDIR; a report table goes to standard output. Not part of the
test suite: it runs a few hundred builds (some minutes on 4 cores).

What it does:
1. Every recording, real or synthetic, goes through one telephone band: down
   to 8 kHz, a 300-3400 Hz band-pass, back up to 16 kHz, peak level -3 dB,
   0.4 s of silence each side and a low noise floor (a counter-based hash
   seeded by the recording's place in the pool, so that every run, wherever
   WORKDIR is, gives the same samples), written as headerless 16-bit samples
   WORKDIR/pool/<language>/<speaker>/n<number>_<token>.raw.
   Real speakers: one token per number from the telephone prompts. Synthetic
   speakers: espeak-ng voices and variants of the language (two speaking rates
   each), and for English festival's two diphone voices.
2. Sets: the digits (0-9) and 0-20, per language. Conditions:
   synthetic -> real: trained on the synthetic speakers, tested on each real one;
   synthetic + other real -> real: the other real speaker of the language added
   to the training (Spanish and French, which have two);
   leave one synthetic voice out: trained on the other synthetic voices.
3. Each condition is built by every builder variant (the old builder with its
   defaults; the new one with --viterbi and with Baum-Welch, each with and
   without --speed 0.9,1.0,1.1; and both builders with 8 mixtures), and
   hmm_recognise decides the test recordings
   against the references. The table gives accuracy (correct of total) pooled
   over the speakers tested in each condition, and the confusions.
"""

import collections
import concurrent.futures
import os
import shutil
import subprocess
import sys
import zlib

import numpy as np

SOUNDS = "/usr/share/asterisk/sounds"
REAL = {
    "en": {"allison": ("en_US_f_Allison/digits", "wav")},
    "es": {"allisonmx": ("es_MX_f_Allison/digits", "wav"), "colombia": ("es/digits", "gsm")},
    "fr": {"june": ("fr_CA_f_June/digits", "wav"), "armelle": ("fr/digits", "gsm")},
}
# espeak-ng voice + variant per synthetic speaker of each language.
ESPEAK = {
    "en": ["en-us+m1", "en-gb+f2", "en-gb-scotland+m3", "en-029+f4", "en-gb-x-rp+m4", "en-us-nyc+f1"],
    "es": ["es+m1", "es+f2", "es-419+m3", "es-419+f4", "es+m4", "es-419+f1"],
    "fr": ["fr+m1", "fr+f2", "fr-be+m3", "fr-ch+f4", "fr+m4", "fr-be+f1"],
}
FESTIVAL = {"en": ["kal_diphone", "ked_diphone"]}
RATES = [150, 185]  # words a minute, one token each
VOCABULARIES = {"digits": list(range(10)), "zero-twenty": list(range(21))}
SPEEDS = "0.9,1.0,1.1"
# The new builder's options of the measurement, given in full: no speed copies
# is --speed 1, the floor the 0.05 of then (the builder's defaults are now
# speed copies and a floor of 0.5).
FLOOR = ["--variance-floor", "0.05"]
VARIANTS = [  # (label, builder: old/new, options)
    ("old builder", "old", []),
    ("Viterbi", "new", ["--viterbi", "--speed", "1"] + FLOOR),
    ("Viterbi --speed", "new", ["--viterbi", "--speed", SPEEDS] + FLOOR),
    ("Baum-Welch", "new", ["--speed", "1"] + FLOOR),
    ("Baum-Welch --speed", "new", ["--speed", SPEEDS] + FLOOR),
    ("old builder, 8 mixtures", "old", ["8"]),
    ("Baum-Welch --speed, 8 mixtures", "new", ["--speed", SPEEDS, "--mixes", "8"] + FLOOR),
]
RATE = 16000
NOISE_PEAK = 24
PAD = 0.4


def Band(src, dst, src_type=None, seed=0):
    """src through the telephone band into headerless 16 kHz samples at dst,
    with the noise floor that seed draws."""
    cmd = ["sox", "-D", "-V1"]
    if src_type:
        cmd += ["-t", src_type]
    cmd += [src, "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1", dst + ".tmp",
            "remix", "-", "rate", "-v", "8000", "sinc", "300-3400", "rate", "-v", str(RATE), "gain", "-n", "-3"]
    subprocess.run(cmd, check=True)
    speech = np.fromfile(dst + ".tmp", dtype="<i2").astype(np.float64)
    os.remove(dst + ".tmp")
    pad = np.zeros(int(PAD * RATE))
    samples = np.concatenate([pad, speech, pad])
    n = np.arange(len(samples), dtype=np.uint64)
    seed = np.uint64(seed & 0xFFFFFFFF)
    h = (n * np.uint64(2654435761) + seed * np.uint64(40503)) & np.uint64(0xFFFFFFFF)
    h ^= h >> np.uint64(13)
    h = (h * np.uint64(1274126177)) & np.uint64(0xFFFFFFFF)
    noise = (h.astype(np.float64) / 4294967295.0 * 2.0 - 1.0) * NOISE_PEAK
    out = np.clip(np.round(samples + noise), -32768, 32767).astype("<i2")
    out.tofile(dst + ".tmp")
    os.replace(dst + ".tmp", dst)  # a run stopped half way leaves no short recording to reuse


def NoiseSeed(noise, lang, speaker, name):
    """The noise floor's seed: the recording's place in the pool and the
    draw, never the pool's own path, so that a pool is the same wherever it
    is made."""
    return zlib.crc32(("%d/%s/%s/%s" % (noise, lang, speaker, name)).encode())


def PoolFolder(pool, noise=0):
    """The folder of the noise floor's draw noise: the pool itself for 0."""
    return pool if noise == 0 else os.path.join(pool, "noise%d" % noise)


def MakePool(pool, noise=0):
    """Every speaker's recordings with the noise floor's draw noise, below
    PoolFolder(pool, noise) (the synthetic voices' sources stay in pool);
    returns {lang: {"real": [...], "synthetic": [...]}}."""
    speakers = {}
    jobs = []
    out = PoolFolder(pool, noise)
    for lang in REAL:
        speakers[lang] = {"real": [], "synthetic": []}
        for name, (folder, ext) in REAL[lang].items():
            speakers[lang]["real"].append(name)
            os.makedirs(os.path.join(out, lang, name), exist_ok=True)
            for number in range(21):
                src = os.path.join(SOUNDS, folder, "%d.%s" % (number, ext))
                raw = "n%d_1.raw" % number
                jobs.append((src, os.path.join(out, lang, name, raw), ext if ext == "gsm" else None,
                             NoiseSeed(noise, lang, name, raw)))
        synth = [("es" + v.replace("+", "").replace("-", ""), ("espeak", v)) for v in ESPEAK[lang]]
        synth += [("fest" + v.split("_")[0], ("festival", v)) for v in FESTIVAL.get(lang, [])]
        for name, (engine, voice) in synth:
            speakers[lang]["synthetic"].append(name)
            folder = os.path.join(pool, lang, name)
            os.makedirs(folder, exist_ok=True)
            os.makedirs(os.path.join(out, lang, name), exist_ok=True)
            for number in range(21):
                for token, rate in enumerate(RATES, 1):
                    wav = os.path.join(folder, "n%d_%d.wav" % (number, token))
                    if not os.path.exists(wav):
                        if engine == "espeak":
                            subprocess.run(["espeak-ng", "-v", voice, "-s", str(rate), "-w", wav, str(number)], check=True)
                        else:
                            text = os.path.join(folder, "n%d.txt" % number)
                            with open(text, "w") as f:
                                f.write("%d\n" % number)
                            stretch = "%.3f" % (165.0 / rate)
                            subprocess.run(["text2wave", "-eval", "(voice_%s)" % voice, "-eval",
                                            "(Parameter.set 'Duration_Stretch %s)" % stretch, text, "-o", wav],
                                           check=True, stdout=subprocess.DEVNULL)
                    raw = "n%d_%d.raw" % (number, token)
                    jobs.append((wav, os.path.join(out, lang, name, raw), None, NoiseSeed(noise, lang, name, raw)))
    with concurrent.futures.ThreadPoolExecutor(4) as ex:
        list(ex.map(lambda j: Band(*j) if not os.path.exists(j[1]) else None, jobs))
    return speakers


def Recordings(pool, lang, speaker, numbers):
    folder = os.path.join(pool, lang, speaker)
    return [(speaker, f) for f in sorted(os.listdir(folder))
            if f.endswith(".raw") and int(f[1:f.index("_")]) in numbers]


def RunCondition(job):
    """Builds job's training set with its builder and decides its test set."""
    label, builder, options, train, test, pool, lang, root, builds = job
    trainDir = os.path.join(root, "train")
    outWd = os.path.join(root, "wd")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(trainDir)
    os.makedirs(os.path.join(outWd, "wav"))
    for speaker, f in train:
        word, token = f[:-4].split("_")
        os.symlink(os.path.join(pool, lang, speaker, f), os.path.join(trainDir, "%s_%s-%s.raw" % (word, speaker, token)))
    refs = []
    for speaker, f in test:
        word, token = f[:-4].split("_")
        name = "%s_%s-%s.raw" % (word, speaker, token)
        shutil.copy(os.path.join(pool, lang, speaker, f), os.path.join(outWd, "wav", name))
        refs.append("\\wav\\%s %s\n" % (name, word))
    env = dict(os.environ, HMM_THREADS="1")
    exe = os.path.join(builds[builder], "hmm_build")
    # The old builder takes MIXES after the folders only.
    args = [trainDir, outWd] + options if builder == "old" else options + [trainDir, outWd]
    with open(os.path.join(root, "build.log"), "w") as log:
        subprocess.run([exe] + args, check=True, stdout=log, stderr=subprocess.STDOUT, env=env)
    with open(os.path.join(root, "refs.txt"), "w") as f:
        f.writelines(refs)
    subprocess.run([os.path.join(builds["new"], "hmm_recognise"), "--ref", os.path.join(root, "refs.txt"),
                    "--results", os.path.join(root, "results.tsv")], cwd=outWd, check=True,
                   stdout=subprocess.DEVNULL, env=env)
    correct, total, confusions = 0, 0, collections.Counter()
    with open(os.path.join(root, "results.tsv")) as f:
        next(f)
        for line in f:
            fields = line.rstrip("\n").split("\t")
            total += 1
            if fields[5] == "1":
                correct += 1
            else:
                confusions[(fields[4], fields[1] or "-")] += 1
    shutil.rmtree(trainDir)
    return correct, total, confusions


def main():
    old, new, work = (os.path.abspath(a) for a in sys.argv[1:4])
    jobs_count = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    pool = os.path.join(work, "pool")
    speakers = MakePool(pool)
    builds = {"old": old, "new": new}
    jobs = []  # (condition key, variant label, job)
    for vocab, numbers in VOCABULARIES.items():
        for lang, who in speakers.items():
            synth = [r for s in who["synthetic"] for r in Recordings(pool, lang, s, numbers)]
            conditions = [("synthetic -> real", synth, [r for s in who["real"] for r in Recordings(pool, lang, s, numbers)])]
            if len(who["real"]) == 2:
                for i, held in enumerate(who["real"]):
                    other = who["real"][1 - i]
                    conditions.append(("synthetic + other real -> real", synth + Recordings(pool, lang, other, numbers),
                                       Recordings(pool, lang, held, numbers)))
            for held in who["synthetic"]:
                rest = [r for r in synth if r[0] != held]
                conditions.append(("leave one synthetic voice out", rest, Recordings(pool, lang, held, numbers)))
            for n, (condition, train, test) in enumerate(conditions):
                for v, (label, builder, options) in enumerate(VARIANTS):
                    root = os.path.join(work, "runs", vocab, lang, "%02d-%d" % (n, v))
                    jobs.append(((vocab, condition, lang), label,
                                 (label, builder, options, train, test, pool, lang, root, builds)))
    with concurrent.futures.ThreadPoolExecutor(jobs_count) as ex:
        results = list(ex.map(lambda j: RunCondition(j[2]), jobs))
    table = collections.OrderedDict()
    for (key, label, _), (correct, total, confusions) in zip(jobs, results):
        for k in (key, (key[0], key[1], "pooled")):
            cell = table.setdefault(k, {}).setdefault(label, [0, 0, collections.Counter()])
            cell[0] += correct
            cell[1] += total
            cell[2] += confusions
    labels = [v[0] for v in VARIANTS]
    print("| set | condition | language | " + " | ".join(labels) + " |")
    print("|---|---|---|" + "---|" * len(labels))
    for (vocab, condition, lang), cells in sorted(table.items(), key=lambda kv: (kv[0][0], kv[0][1], kv[0][2] == "pooled", kv[0][2])):
        row = ["%d/%d %.0f%%" % (c[0], c[1], 100.0 * c[0] / c[1]) if c[1] else "-" for c in (cells[l] for l in labels)]
        print("| %s | %s | %s | %s |" % (vocab, condition, lang, " | ".join(row)))
    print()
    print("Most frequent confusions (reference -> recognised), pooled over languages:")
    for (vocab, condition, lang), cells in table.items():
        if lang != "pooled":
            continue
        for l in labels:
            top = ", ".join("%s->%s %d" % (a, b, n) for (a, b), n in cells[l][2].most_common(6))
            print("  %s / %s / %s: %s" % (vocab, condition, l, top or "none"))


if __name__ == "__main__":
    main()
