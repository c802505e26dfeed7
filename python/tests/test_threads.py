"""Calls from several threads are serialised over the one set of global
buffers: every result is the one a lone call gives."""

import threading

import numpy as np

import hmmharness
from conftest import DEMO_WD, GOLDEN_WD, Bits


def test_concurrent_calls_give_the_results_of_lone_calls(chirp):
    golden = hmmharness.load_models(GOLDEN_WD)
    demo = hmmharness.load_models(DEMO_WD)
    recordings = [chirp, chirp[::-1].copy(), chirp[:4000], np.roll(chirp, 999)]
    expected = []
    for samples in recordings:
        rows = hmmharness.features(samples)
        expected.append((Bits(rows).copy(), Bits(hmmharness.loglik(golden, rows)).copy(),
                         Bits(hmmharness.loglik(demo, rows)).copy()))
    failures = []

    def Work(k):
        for i in range(12):
            n = (k + i) % len(recordings)
            rows = hmmharness.features(recordings[n])
            got = (Bits(rows), Bits(hmmharness.loglik(golden, rows)), Bits(hmmharness.loglik(demo, rows)))
            if not all(np.array_equal(a, b) for a, b in zip(got, expected[n])):
                failures.append((k, i, n))

    threads = [threading.Thread(target=Work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
