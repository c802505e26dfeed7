"""The module on a working directory past every capacity of the batch program
(more than 151 models, models of 8 states, states of 36 mixtures, UTF-8 names
over 19 bytes, more than 40 words, a word of 9 models, a recording past
10 s): loglik gives hmm_dump's cells bit for bit, recognise gives
hmm_recognise's decisions, and each word's score is the exhaustive Viterbi
of the cells."""

import math
import os
import subprocess

import numpy as np

import hmmharness
from conftest import DEMO_WD, DUMP_EXE, RECOGNISE_EXE, Bits
from test_recognise import ExhaustiveViterbi


def Definition(name, states, mixtures, rng, rows):
    """A definition whose means lie near frames of real speech."""
    text = ['~o <STREAMINFO> 1 39 <VECSIZE> 39<NULLD><MFCC_D_A_0><DIAGC>', '~h "%s"' % name, "<BEGINHMM>",
            "<NUMSTATES> %d" % states]
    for q in range(2, states):
        count = mixtures if q == 2 else 2
        text += ["<STATE> %d" % q, "<NUMMIXES> %d" % count]
        for i in range(1, count + 1):
            mean = rows[rng.integers(len(rows))] + rng.uniform(-0.5, 0.5, 39)
            var = rng.uniform(0.5, 2.5, 39).astype(np.float32)
            gconst = np.float32(39 * math.log(2 * math.pi) + sum(math.log(float(v)) for v in var))
            text += ["<MIXTURE> %d %.8e" % (i, 1.0 / count), "<MEAN> 39", " ".join("%.8e" % v for v in mean),
                     "<VARIANCE> 39", " ".join("%.8e" % v for v in var), "<GCONST> %.8e" % gconst]
    trans = np.zeros((states, states))
    trans[0, 1] = 1
    for q in range(1, states - 1):
        trans[q, q], trans[q, q + 1] = 0.75, 0.25
    text += ["<TRANSP> %d" % states] + [" ".join("%.8e" % p for p in row) for row in trans] + ["<ENDHMM>", ""]
    return "\n".join(text)


def test_a_set_past_every_capacity_gives_the_programs_numbers(tmp_path):
    rng = np.random.default_rng(2027)
    rows = hmmharness.features(np.fromfile(os.path.join(DEMO_WD, "wav", "alice_1.raw"), dtype="<i2"))
    wd = tmp_path / "wd"
    (wd / "HMM_model").mkdir(parents=True)
    (wd / "wav").mkdir()
    names = ["sil"] + ["modelo_de_se\u00f1al_n\u00famero_%03d" % m for m in range(1, 156)]
    for m, name in enumerate(names):
        states = 5 if m == 0 or m % 2 else 8
        (wd / "HMM_model" / name).write_text(Definition(name, states, 36 if m % 3 == 0 else 3, rng, rows),
                                             encoding="utf-8")
    (wd / "rcdmodel").write_text("%d\n%s\n" % (len(names), "\n".join(names)), encoding="utf-8")
    spellings = [[0] + list(rng.integers(1, len(names), 9 if w == 0 else 1 + w % 4)) + [0] for w in range(45)]
    words = ["palabra_n\u00famero_%02d_se\u00f1al" % w for w in range(45)]
    (wd / "name_num40-200408-sil.txt").write_text(
        "".join("%s %d %s\n" % (word, len(s), " ".join(map(str, s))) for word, s in zip(words, spellings)),
        encoding="utf-8")
    speech = np.concatenate([np.fromfile(os.path.join(DEMO_WD, "wav", w + "_1.raw"), dtype="<i2")
                             for w in ("anna", "zoe", "henry", "oliver", "sophia", "victor", "james", "emma")])
    speech = np.resize(speech, 168000)  # 10.5 s
    speech.astype("<i2").tofile(wd / "wav" / "long.raw")
    (wd / "testwavefilelist.txt").write_text("\\wav\\long.raw\n")
    out = tmp_path / "out"
    out.mkdir()
    for program in ([DUMP_EXE, str(out)], [RECOGNISE_EXE, "--results", str(tmp_path / "r.tsv")]):
        run = subprocess.run(program, cwd=wd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        assert run.returncode == 0, run.stdout.decode()

    models, lexicon = hmmharness.load_models(wd), hmmharness.load_lexicon(wd)
    assert models.names == tuple(names) and lexicon.names == tuple(words)
    features = hmmharness.features(speech)
    assert features.shape[0] > 1000
    cells = hmmharness.loglik(models, features)
    assert cells.shape == (features.shape[0], len(names), 8)
    assert np.array_equal(Bits(cells), Bits(np.load(out / "wav" / "long.raw.npy")))
    r = hmmharness.recognise(models, lexicon, features, nbest=2)
    scores = np.array([ExhaustiveViterbi(cells, models.log_trans, models.num_states, s) for s in spellings])
    assert np.array_equal(scores, r.log_scores)
    assert r.word_index == int(np.argmax(scores))
    row = (tmp_path / "r.tsv").read_text(encoding="utf-8").splitlines()[1].split("\t")
    assert row[:2] == ["\\wav\\long.raw", r.word] and float(row[2]) == r.score and float(row[3]) == r.margin
