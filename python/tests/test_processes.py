"""The module survives its process: the interpreter exits with calls in
flight on other threads, a fork from any thread while other threads are
inside calls gives a child whose calls work (with task threads of its own),
and multiprocessing gives the results of lone calls with every start method.
Each scenario runs in an interpreter of its own."""

import os
import subprocess
import sys

import pytest

from conftest import DEMO_WD

# Daemon threads loop on every kind of call; the main thread ends as soon as
# each has made one, so that the exit meets calls in flight. An exit function
# registered before the import runs after the module's own, and its call on
# the exiting thread still works.
EXIT_WITH_CALLS_IN_FLIGHT = r"""
import atexit, os, sys, threading
import numpy as np

atexit.register(lambda: print(hmmharness.features(samples).shape))
import hmmharness

wd, out = sys.argv[1], sys.argv[2]
models, lexicon = hmmharness.load_models(wd), hmmharness.load_lexicon(wd)
samples = np.fromfile(os.path.join(wd, "wav", "anna_1.raw"), dtype="<i2")
rows = hmmharness.features(samples)
hmmharness.write_parameter_file(os.path.join(out, "read.mfc"), rows)
calls = [lambda: hmmharness.loglik(models, rows),
         lambda: hmmharness.features(samples),
         lambda: hmmharness.recognise(models, lexicon, rows, nbest=3),
         lambda: hmmharness.load_models(wd),
         lambda: hmmharness.load_lexicon(wd),
         lambda: hmmharness.read_parameter_file(os.path.join(out, "read.mfc")),
         lambda: hmmharness.write_parameter_file(os.path.join(out, "written.mfc"), rows)]
started = [threading.Event() for _ in calls]

def Loop(call, made):
    while True:
        call()
        made.set()

for call, made in zip(calls, started):
    threading.Thread(target=Loop, args=(call, made), daemon=True).start()
for made in started:
    made.wait()
"""


def test_the_interpreter_exits_cleanly_while_daemon_threads_are_inside_calls(tmp_path):
    runs = []
    for n in range(10):
        out = tmp_path / str(n)
        out.mkdir()
        runs.append(subprocess.Popen([sys.executable, "-c", EXIT_WITH_CALLS_IN_FLIGHT, DEMO_WD, str(out)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE))
    outcomes = [(run.wait(timeout=120), run.stdout.read().decode(), run.stderr.read().decode()) for run in runs]
    for run in runs:
        run.stdout.close()
        run.stderr.close()
    assert outcomes == [(0, "(157, 39)\n", "")] * 10


# Threads keep the module's lock busy (features of 10 s, model loads) and the
# task threads busy (loglik); the main thread, and then another thread, fork.
# Each child makes every kind of call, compares it with the parent's result
# and checks that it has task threads of its own; the parent kills a child
# that does not end (it would wait for ever on a lock held in the parent).
FORK_WHILE_BUSY = r"""
import os, sys, threading, time
import numpy as np
import hmmharness

wd = sys.argv[1]
models, lexicon = hmmharness.load_models(wd), hmmharness.load_lexicon(wd)
samples = np.fromfile(os.path.join(wd, "wav", "anna_1.raw"), dtype="<i2")
rows = hmmharness.features(samples)
cells = hmmharness.loglik(models, rows)
decision = repr(hmmharness.recognise(models, lexicon, rows, nbest=3))
recording = np.resize(samples, hmmharness.MAX_SAMPLES)
stop = threading.Event()
busy = [lambda: hmmharness.features(recording), lambda: hmmharness.load_models(wd),
        lambda: hmmharness.loglik(models, rows)]
made = [threading.Event() for _ in busy]

def Loop(call, once):
    while not stop.is_set():
        call()
        once.set()

def Child():
    same = (np.array_equal(hmmharness.features(samples).view(np.uint32), rows.view(np.uint32))
            and np.array_equal(hmmharness.loglik(models, rows).view(np.uint32), cells.view(np.uint32))
            and repr(hmmharness.recognise(models, lexicon, rows, nbest=3)) == decision
            and hmmharness.load_models(wd).names == models.names)
    # The forking thread alone came along; the calls started task threads.
    threads = len(os.listdir("/proc/self/task")) > 1 or len(os.sched_getaffinity(0)) == 1
    os._exit(0 if same and threads else 3)

def ForkAndWait():
    pid = os.fork()
    if pid == 0:
        Child()
    deadline = time.monotonic() + 20
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return "waits for ever"
        time.sleep(0.005)

loops = [threading.Thread(target=Loop, args=(call, once)) for call, once in zip(busy, made)]
for t in loops:
    t.start()
for once in made:
    once.wait()
outcomes = [ForkAndWait() for _ in range(10)]
forker = threading.Thread(target=lambda: outcomes.extend(ForkAndWait() for _ in range(3)))
forker.start()
forker.join()
stop.set()
for t in loops:
    t.join()
print(outcomes)
"""


def test_a_fork_from_any_thread_while_others_are_inside_calls_gives_a_working_child():
    run = subprocess.run([sys.executable, "-c", FORK_WHILE_BUSY, DEMO_WD], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=600)
    assert run.returncode == 0, run.stderr.decode()
    assert run.stdout.decode() == str([0] * 13) + "\n"


# A pool of each start method decides the first recordings of the demo, with
# models and lexicon as arguments (pickled for spawn and forkserver) and the
# results sent back, while another thread keeps the module's lock busy.
MULTIPROCESSING = r"""
import glob, multiprocessing, os, sys, threading
import numpy as np
import hmmharness

def Analyse(models, lexicon, path):
    rows = hmmharness.features(np.fromfile(path, dtype="<i2"))
    return rows, hmmharness.loglik(models, rows), hmmharness.recognise(models, lexicon, rows, nbest=3)

def Same(a, b):
    return (np.array_equal(a[0].view(np.uint32), b[0].view(np.uint32))
            and np.array_equal(a[1].view(np.uint32), b[1].view(np.uint32))
            and repr(a[2]) == repr(b[2]) and a[2].nbest == b[2].nbest and a[2].score == b[2].score
            and np.array_equal(a[2].path, b[2].path) and np.array_equal(a[2].log_scores, b[2].log_scores))

if __name__ == "__main__":
    method, wd = sys.argv[1], sys.argv[2]
    models, lexicon = hmmharness.load_models(wd), hmmharness.load_lexicon(wd)
    paths = sorted(glob.glob(os.path.join(wd, "wav", "*.raw")))[:4]
    alone = [Analyse(models, lexicon, path) for path in paths]
    stop = threading.Event()
    recording = np.resize(np.fromfile(paths[0], dtype="<i2"), hmmharness.MAX_SAMPLES)
    busy = threading.Thread(target=lambda: [hmmharness.features(recording) for _ in iter(stop.is_set, True)])
    busy.start()
    try:
        with multiprocessing.get_context(method).Pool(2) as pool:
            pooled = pool.starmap(Analyse, [(models, lexicon, path) for path in paths])
    finally:
        stop.set()
        busy.join()
    print([Same(a, b) for a, b in zip(alone, pooled)], [r[2].word for r in pooled])
"""


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_multiprocessing_gives_the_results_of_lone_calls(tmp_path, method):
    script = tmp_path / "pool.py"  # a file: spawn and forkserver import it again
    script.write_text(MULTIPROCESSING)
    run = subprocess.run([sys.executable, str(script), method, DEMO_WD], cwd=tmp_path, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=300)
    assert run.returncode == 0, run.stderr.decode()
    assert run.stdout.decode() == "%s ['alice', 'amelia', 'anna', 'arthur']\n" % ([True] * 4)
