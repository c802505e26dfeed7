#!/usr/bin/python3
"""Draws the recogniser's results as a confusion matrix (PNG).

Usage: plot_results.py RESULTS.tsv [-o OUT.png]

RESULTS.tsv is the table of `hmm_recognise --ref FILE --results RESULTS.tsv`.
Its entries with a reference word are counted: a row for each reference
word, a column for each recognised word (the reference words first, in the
same order, so that the right answers lie on the diagonal; then other words,
then "(no word)" for recordings without one), each cell the number of
recordings, drawn as a heat map with the count written in it. Beside each
row, the word's accuracy (right of counted, and the percentage); in the
title, the whole run's, as the recogniser's last line gives it. The PNG
(default: RESULTS with .png in place of .tsv) is written whole.
"""

import argparse
import os
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

NO_WORD = "(no word)"


def ReadResults(path):
    """[(reference, recognised)] of the entries with a reference; recognised
    is NO_WORD for a recording without a word."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        header = f.readline().rstrip("\r\n").split("\t")
        for needed in ("entry", "word", "reference"):
            if needed not in header:
                raise SystemExit("%s: not a results table of hmm_recognise (no column %r in its header)" % (path, needed))
        word, reference = header.index("word"), header.index("reference")
        pairs = []
        for number, line in enumerate(f, 2):
            fields = line.rstrip("\r\n").split("\t")
            if len(fields) < len(header):
                raise SystemExit("%s line %d: %d fields, the header has %d" % (path, number, len(fields), len(header)))
            if fields[reference]:
                pairs.append((fields[reference], fields[word] or NO_WORD))
    if not pairs:
        raise SystemExit("%s: no entry has a reference word (run hmm_recognise with --ref): no confusion to draw" % path)
    return pairs


def ConfusionMatrix(pairs):
    """The rows' words, the columns' words and the counts [row][column]."""
    rows = sorted({r for r, _ in pairs})
    others = sorted({w for _, w in pairs if w not in rows and w != NO_WORD})
    columns = rows + others + ([NO_WORD] if any(w == NO_WORD for _, w in pairs) else [])
    counts = np.zeros((len(rows), len(columns)), dtype=int)
    for r, w in pairs:
        counts[rows.index(r), columns.index(w)] += 1
    return rows, columns, counts


def PlotResults(results_path, out_path):
    pairs = ReadResults(results_path)
    rows, columns, counts = ConfusionMatrix(pairs)
    right = np.array([counts[i, i] for i in range(len(rows))])
    counted = counts.sum(axis=1)
    total_right, total = int(right.sum()), int(counted.sum())

    size = max(4.0, 0.32 * len(columns) + 3.0), max(3.5, 0.3 * len(rows) + 2.5)
    fig, ax = plt.subplots(figsize=size)
    image = ax.imshow(counts, cmap="Blues", aspect="auto", interpolation="nearest", vmin=0)
    ax.set_xticks(range(len(columns)))
    ax.set_xticklabels(columns, rotation=90, fontsize=7)
    ax.set_yticks(range(len(rows)))
    ax.set_yticklabels(rows, fontsize=7)
    ax.set_xlabel("recognised")
    ax.set_ylabel("reference")
    high = counts.max()
    for i in range(len(rows)):
        for j in range(len(columns)):
            if counts[i, j]:
                ax.text(j, i, str(counts[i, j]), ha="center", va="center", fontsize=6,
                        color="white" if counts[i, j] > high / 2 else "black")
    # Each word's accuracy beside its row.
    side = ax.secondary_yaxis("right")
    side.set_yticks(range(len(rows)))
    side.set_yticklabels(["%d/%d %.0f%%" % (right[i], counted[i], 100.0 * right[i] / counted[i]) for i in range(len(rows))],
                         fontsize=7)
    side.set_ylabel("right of counted")
    fig.colorbar(image, ax=ax, pad=0.12, shrink=0.8).set_label("recordings")
    ax.set_title("%s: recognised %d of %d correctly (%.1f%%)" % (os.path.basename(results_path), total_right, total,
                                                                 100.0 * total_right / total), fontsize=10)
    fig.tight_layout()
    # Written beside its place and renamed into it: a failed run leaves the
    # picture of the run before whole.
    folder = os.path.dirname(os.path.abspath(out_path))
    handle, temporary = tempfile.mkstemp(prefix="." + os.path.basename(out_path) + ".", suffix=".tmp", dir=folder)
    try:
        # mkstemp makes the file private; the picture gets the bits any new
        # file of the user gets.
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(handle, 0o666 & ~mask)
        with os.fdopen(handle, "wb") as f:
            fig.savefig(f, format="png", dpi=100)
        os.replace(temporary, out_path)
    except BaseException:
        os.unlink(temporary)
        raise
    finally:
        plt.close(fig)
    return total_right, total


def main():
    parser = argparse.ArgumentParser(description="Draw the recogniser's results table as a confusion matrix.")
    parser.add_argument("results", help="the table of hmm_recognise --ref FILE --results FILE")
    parser.add_argument("-o", "--output", help="PNG to write (default: the table's path with .png)")
    args = parser.parse_args()
    out = args.output or (args.results[:-4] if args.results.endswith(".tsv") else args.results) + ".png"
    if os.path.abspath(out) == os.path.abspath(args.results):
        raise SystemExit("plot_results.py: the picture %s would replace the table it is drawn from" % out)
    try:
        right, total = PlotResults(args.results, out)
    except (OSError, ValueError) as e:
        raise SystemExit("plot_results.py: %s" % e)
    print("%s written: recognised %d of %d correctly (%.1f%%)" % (out, right, total, 100.0 * right / total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
