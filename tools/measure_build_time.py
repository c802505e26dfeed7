#!/usr/bin/python3
"""Wall and CPU time of hmm_build on a 500-recording set, on several thread
counts, and whether every file it writes is the same on each.

Usage: tools/measure_build_time.py [--runs N] [--threads 1,2,4,8]
           [--options "..."] BUILD WORKDIR

BUILD is the build folder with hmm_build (build/dev-release). The set is made
once below WORKDIR from measure_speakers.py's pool (its header says what it
needs: the Debian packages of the telephone prompts, espeak-ng, festival with
its two diphone voices, sox, python3-numpy): the English speakers of the pool
(one real, eight synthetic at two speaking rates; 357 recordings of 0-20)
and, for the remaining 143, the first of those speakers again with the
pool's second draw of the noise floor, each as a speaker folder of its own
(<speaker>-b). Each thread count runs --runs times (default 5) with
HMM_THREADS set, the runs of the thread counts in turn; the table gives the
fastest run's wall time, CPU time (user + system) and CPU over wall, and the
median wall and CPU times. The machine may be shared: the load average (1
minute) is printed before and after, and the fastest run is the one least
disturbed. Not part of the test suite.
"""

import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time

import measure_speakers

SET_SIZE = 500


def MakeSet(work):
    """The 500 recordings below work/set500 (made once)."""
    pool = os.path.join(work, "pool")
    out = os.path.join(work, "set500")
    if os.path.isdir(out):
        return out
    measure_speakers.MakePool(pool, 0)
    measure_speakers.MakePool(pool, 1)
    made = os.path.join(work, "set500.partial")
    shutil.rmtree(made, ignore_errors=True)
    count = 0
    sources = [(os.path.join(pool, "en", s), s) for s in sorted(os.listdir(os.path.join(pool, "en")))]
    again = measure_speakers.PoolFolder(pool, 1)
    sources += [(os.path.join(again, "en", s), s + "-b") for s in sorted(os.listdir(os.path.join(again, "en")))
                if s != "allison"]
    for folder, speaker in sources:
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".raw") or count >= SET_SIZE:
                continue
            os.makedirs(os.path.join(made, speaker), exist_ok=True)
            shutil.copy(os.path.join(folder, name), os.path.join(made, speaker, name))
            count += 1
    if count != SET_SIZE:
        raise SystemExit("the pool gave %d recordings, not %d" % (count, SET_SIZE))
    os.rename(made, out)
    return out


def Files(folder):
    """Every file below folder: relative path -> bytes."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def Run(builder, options, train, out, threads):
    """(wall s, CPU s) of one build, its files checked to be written."""
    shutil.rmtree(out, ignore_errors=True)
    env = dict(os.environ, HMM_THREADS=str(threads))
    start = time.perf_counter()
    process = subprocess.Popen([builder] + options + [train, out], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("hmm_build failed: %s" % process.stderr.read().decode(errors="replace"))
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--options", default="", help="hmm_build's options, e.g. \"--speed 1\"")
    parser.add_argument("build")
    parser.add_argument("work")
    args = parser.parse_args()
    builder = os.path.join(args.build, "hmm_build")
    os.makedirs(args.work, exist_ok=True)
    train = MakeSet(args.work)
    options = shlex.split(args.options)
    counts = [int(t) for t in args.threads.split(",")]
    print("load average before: %.2f" % os.getloadavg()[0])
    times = {t: [] for t in counts}
    first = None
    for _ in range(args.runs):
        for t in counts:
            out = os.path.join(args.work, "out-%d" % t)
            times[t].append(Run(builder, options, train, out, t))
            files = Files(out)
            if first is None:
                first = files
            elif files != first:
                raise SystemExit("the files on %d threads are not those of the first run" % t)
    print("load average after: %.2f" % os.getloadavg()[0])
    print("hmm_build %s, %d recordings, %d runs each; every file the same on every run"
          % (args.options or "(defaults)", SET_SIZE, args.runs))
    print("| threads | wall, fastest run | its CPU | its CPU / wall | wall, median | CPU, median |")
    print("|---|---|---|---|---|---|")
    for t in counts:
        fastest = min(times[t])
        walls = [w for w, _ in times[t]]
        cpus = [c for _, c in times[t]]
        print("| %d | %.2f s | %.2f s | %.1f | %.2f s | %.2f s |" % (t, fastest[0], fastest[1], fastest[1] / fastest[0],
                                                                  statistics.median(walls), statistics.median(cpus)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
