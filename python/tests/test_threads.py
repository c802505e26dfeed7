"""Calls from several threads at once, each in buffers of its own: every
result is the one a lone call gives, whatever the threads a call uses (a
count past the processors, however large, runs as many as there are)."""

import threading

import numpy as np

import hmmharness
from conftest import DEMO_WD, GOLDEN_WD, Bits


def RunOnFourThreads(call, count, same):
    """Calls call(n) for n = 0..count-1 alone, then 12 times on each of four
    threads at once; returns the (thread, round, n) whose result differed."""
    expected = [call(n) for n in range(count)]
    failures = []

    def Work(k):
        for i in range(12):
            n = (k + i) % count
            if not same(call(n), expected[n]):
                failures.append((k, i, n))

    threads = [threading.Thread(target=Work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failures


def test_concurrent_calls_give_the_results_of_lone_calls(chirp):
    golden = hmmharness.load_models(GOLDEN_WD)
    demo = hmmharness.load_models(DEMO_WD)
    recordings = [chirp, chirp[::-1].copy(), chirp[:4000], np.roll(chirp, 999)]

    def Analyse(n):
        rows = hmmharness.features(recordings[n])
        return (Bits(rows).copy(), Bits(hmmharness.loglik(golden, rows)).copy(),
                Bits(hmmharness.loglik(demo, rows)).copy())

    def Same(a, b):
        return all(np.array_equal(x, y) for x, y in zip(a, b))

    assert RunOnFourThreads(Analyse, len(recordings), Same) == []


def test_concurrent_decisions_over_two_lexicons_give_those_of_lone_calls(chirp):
    # Each call decides over the copies the loads made of the models and the
    # lexicon, in buffers of its own: no call touches the global tables.
    sets = [(hmmharness.load_models(GOLDEN_WD), hmmharness.load_lexicon(GOLDEN_WD)),
            (hmmharness.load_models(DEMO_WD), hmmharness.load_lexicon(DEMO_WD))]
    recordings = [hmmharness.features(samples) for samples in (chirp, chirp[::-1].copy(), chirp[:4000])]

    def Decide(n):
        models, lexicon = sets[n % 2]
        r = hmmharness.recognise(models, lexicon, recordings[n % 3], nbest=3)
        return r.word, r.score, r.margin, r.nbest, r.path.tolist(), r.log_scores.tolist()

    assert RunOnFourThreads(Decide, 6, lambda a, b: a == b) == []


def test_a_calls_thread_count_changes_no_bit(chirp):
    demo = hmmharness.load_models(DEMO_WD)
    lexicon = hmmharness.load_lexicon(DEMO_WD)
    rows = hmmharness.features(chirp)
    cells = Bits(hmmharness.loglik(demo, rows, threads=1)).copy()
    decision = hmmharness.recognise(demo, lexicon, rows, nbest=3, threads=1)
    for threads in (None, 2, 7, 1000, 2 ** 70):
        assert np.array_equal(Bits(hmmharness.loglik(demo, rows, threads=threads)), cells), threads
        r = hmmharness.recognise(demo, lexicon, rows, nbest=3, threads=threads)
        assert (r.word, r.score, r.margin, r.nbest, r.path.tolist()) == (
            decision.word, decision.score, decision.margin, decision.nbest, decision.path.tolist()), threads


def test_a_negative_thread_count_is_refused(chirp):
    import pytest
    demo = hmmharness.load_models(DEMO_WD)
    for threads in (0, -1):
        with pytest.raises(ValueError, match="threads must be 1 or more"):
            hmmharness.loglik(demo, hmmharness.features(chirp), threads=threads)
