#!/usr/bin/env python3
"""Large inputs through the real programs: each run must end as the harness's
rules say, with peak memory flat (the same as the small golden run, give or
take the fixed model store). Run once by hand (about half a minute); the
smaller cases of the same kind are rows of tests/hostile_test.cpp.

Usage: tests/resource_runs.py BUILD_DIR   (e.g. build/default)
Prints one line per run: its peak resident set size, wall time, exit status.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOLDEN = os.path.join(REPO, 'tests', 'data', 'golden', 'wd')
HOSTILE = os.path.join(REPO, 'tests', 'data', 'hostile')


def run(argv, cwd):
    """Runs argv in cwd with empty input; returns (status, stdout, peak RSS in kB, seconds).

    The peak is measured by GNU time, which starts the program from a small
    process of its own: a child forked from this script would carry the
    script's own peak into the program's."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile('r') as peak:
        status = subprocess.run(['/usr/bin/time', '-o', peak.name, '-f', '%M'] + argv, cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT).returncode
        out.seek(0)
        text = out.read().decode('latin-1')
        rss = int(peak.read().split()[-1])
    return status, text, rss, time.monotonic() - start


def golden_copy(root, name):
    wd = os.path.join(root, name)
    shutil.copytree(GOLDEN, wd)
    return wd


def main():
    build = os.path.abspath(sys.argv[1])
    batch = os.path.join(build, 'hmm_batch')
    builder = os.path.join(build, 'hmm_build')
    root = tempfile.mkdtemp(prefix='hmmres.')
    failures = 0
    try:
        cases = []

        wd = golden_copy(root, 'golden')
        golden_out = open(os.path.join(REPO, 'tests', 'data', 'golden', 'expected_stdout.txt')).read()
        cases.append(('golden working directory (baseline)', [batch], wd,
                      lambda s, o, wd=wd: s == 0 and o == golden_out.replace('<WD>', wd)))

        # A test list of 100,000 entries, each a recording of one frame.
        wd = golden_copy(root, 'list100k')
        with open(os.path.join(wd, 'wav', 'one.raw'), 'wb') as f:
            f.write(bytes((i * 37) % 256 for i in range(640)))
        with open(os.path.join(wd, 'testwavefilelist.txt'), 'w') as f:
            f.write('\\wav\\one.raw\r\n' * 100000)
        cases.append(('test list of 100,000 entries', [batch], wd,
                      lambda s, o: s == 0 and o.endswith('[99999] \\wav\\one.raw\nTotal Frame Num (Total feature '
                                                         'vector Num)=1\nState Observation Calculation OK\n'
                                                         'Currect Word No=0(/100000)')))

        # A definition of a million tokens: the golden "tone" with its first
        # state's mean given again 23,256 times (43 tokens each), so that the
        # model, and the run, are the golden ones.
        wd = golden_copy(root, 'million')
        path = os.path.join(wd, 'HMM_model', 'tone')
        tokens = open(path).read().split()
        at = tokens.index('<MEAN>')
        mean = tokens[at:at + 41]
        state = tokens[tokens.index('<STATE>'):tokens.index('<STATE>') + 2]
        again = ' '.join(state + mean) + '\n'
        cut = ' '.join(tokens).index('<TRANSP>')
        text = ' '.join(tokens)
        with open(path, 'w') as f:
            f.write(text[:cut] + again * 23256 + text[cut:] + '\n')
        count = len(tokens) + 23256 * len(again.split())
        del tokens, text
        cases.append(('definition of %d tokens' % count, [batch], wd,
                      lambda s, o, wd=wd: s == 0 and o == golden_out.replace('<WD>', wd)))

        # A recording of 100 MB: refused before it is read.
        wd = golden_copy(root, 'big')
        block = bytes(range(256)) * 4096
        with open(os.path.join(wd, 'wav', 'big.raw'), 'wb') as f:
            for _ in range(100):
                f.write(block)
        with open(os.path.join(wd, 'testwavefilelist.txt'), 'w') as f:
            f.write('\\wav\\big.raw\r\n')
        cases.append(('recording of 100 MB', [batch], wd,
                      lambda s, o, wd=wd: s == 1 and o.endswith(
                          'WaveFile %s\\wav\\big.raw: 52428800 samples, more than the 160000 (10 s) a recording '
                          'may have\n' % wd)))

        # A model list naming one definition 151 times.
        wd = golden_copy(root, 'list151')
        shutil.copy(os.path.join(HOSTILE, 'model-list-one-definition-151-times'), os.path.join(wd, 'rcdmodel'))
        cases.append(('model list naming one definition 151 times', [batch], wd,
                      lambda s, o: s == 0 and 'Model[total=151] Loading OK...' in o and o.endswith('(/1)')))

        # hmm_build over a training file of 1 GB (sparse: silence): only the
        # samples the features use are read.
        train = os.path.join(root, 'train')
        os.makedirs(train)
        with open(os.path.join(train, 'word_1.raw'), 'wb') as f:
            f.truncate(1 << 30)
        cases.append(('hmm_build over a 1 GB training file', [builder, train, os.path.join(root, 'out')], root,
                      lambda s, o: s == 1 and 'longer than 160000 samples, the rest is not used' in o))

        for label, argv, cwd, ok in cases:
            status, out, rss, seconds = run(argv, cwd)
            good = ok(status, out)
            failures += 0 if good else 1
            print('%-48s peak RSS %7.1f MB  %6.2f s  status %d  %s' %
                  (label, rss / 1024.0, seconds, status, 'as expected' if good else 'UNEXPECTED'))
            if not good:
                print(out[-2000:])
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
