#!/usr/bin/python3
"""Draws the recogniser's results as a confusion matrix (PNG).

Usage: plot_results.py RESULTS.tsv [-o OUT.png] [--title SET]

RESULTS.tsv is the table of `hmm_recognise --ref FILE --results RESULTS.tsv`.
Its entries with a reference word are counted: a row for each reference
word, a column for each recognised word (the reference words first, in the
same order, so that the right answers lie on the diagonal; then other words,
then "(no word)" for recordings without one), each cell the number of
recordings, drawn in a colour a count (0 white) with the count written in
it. Beside each row, the word's accuracy (right of counted, and the
percentage, in red below 100%); in the title, the set's name (SET, by default
the current directory's: run it where the recogniser ran) and the whole run's
accuracy, as the recogniser's last line gives it. A cell is 0.3 inches
square whatever the vocabulary, so the picture grows with it and its text
keeps its size. The PNG (default: RESULTS with .png in place of .tsv) is
written whole.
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


# Sizes in inches and points: a cell of the matrix is CELL inches square
# whatever the vocabulary, so that the figure grows with it and the text keeps
# its size.
CELL = 0.3
LABEL_POINTS = 9      # word names, accuracies, the colour bar's ticks
COUNT_POINTS = 8      # the counts in the cells
TITLE_POINTS = 11
GAP = 0.12            # between the matrix, the accuracy column and the colour bar
BAR_WIDTH = 0.18


def TextWidth(fig, texts, points, rotation=0):
    """The largest width (inches) of texts set in points, or height when
    rotation is 90, as the figure's renderer sets them."""
    renderer = fig.canvas.get_renderer()
    widest = 0.0
    for text in texts:
        t = fig.text(0, 0, text, fontsize=points, rotation=rotation)
        box = t.get_window_extent(renderer)
        widest = max(widest, (box.height if rotation == 90 else box.width) / fig.dpi)
        t.remove()
    return widest


def CountScale(high):
    """A discrete colour scale for counts 0..high: a colour a count, each
    count at the middle of its band, 0 white and 1 already clearly coloured
    (a single confusion shows); at most 12 tick labels, on whole counts."""
    shades = matplotlib.colormaps["Blues"](0.3 + 0.7 * np.arange(1, high + 1) / max(high, 1))
    scale = matplotlib.colors.ListedColormap(np.vstack([[1.0, 1.0, 1.0, 1.0], shades]))
    norm = matplotlib.colors.BoundaryNorm(np.arange(-0.5, high + 1.5), scale.N)
    step = max(1, int(np.ceil((high + 1) / 12.0)))
    return scale, norm, list(range(0, high + 1, step))


def Dark(colour):
    """Whether a count on the colour is better written in white."""
    red, green, blue = colour[:3]
    return 0.299 * red + 0.587 * green + 0.114 * blue < 0.5


def PlotResults(results_path, out_path, title=None):
    """Draws the picture; title names the set (default: the current directory's name)."""
    pairs = ReadResults(results_path)
    rows, columns, counts = ConfusionMatrix(pairs)
    right = np.array([counts[i, i] for i in range(len(rows))])
    counted = counts.sum(axis=1)
    total_right, total = int(right.sum()), int(counted.sum())
    if title is None:
        title = os.path.basename(os.path.abspath(os.getcwd())) or os.path.basename(results_path)
    accuracies = ["%d/%d  %.0f%%" % (right[i], counted[i], 100.0 * right[i] / counted[i]) for i in range(len(rows))]
    heading = "%s: recognised %d of %d correctly (%.1f%%)" % (title, total_right, total, 100.0 * total_right / total)
    high = int(counts.max())
    scale, norm, ticks = CountScale(high)

    # The layout in inches, from the texts' own sizes: names left and below,
    # then the matrix, the accuracy column with its heading, the colour bar
    # with its ticks and label.
    fig = plt.figure(dpi=100)
    row_names = TextWidth(fig, rows, LABEL_POINTS)
    column_names = TextWidth(fig, columns, LABEL_POINTS, rotation=90)
    accuracy = max(TextWidth(fig, accuracies + ["right of counted"], LABEL_POINTS), 0.5)
    bar_ticks = TextWidth(fig, [str(t) for t in ticks], LABEL_POINTS)
    axis_label = 0.3      # "reference", "recognised", "recordings"
    width_matrix, height_matrix = CELL * len(columns), CELL * len(rows)
    left = 0.15 + axis_label + row_names + 0.08
    bottom = 0.15 + axis_label + column_names + 0.08
    top = 0.75            # the title and the accuracy column's heading
    right_part = GAP + accuracy + GAP + BAR_WIDTH + 0.08 + bar_ticks + axis_label + 0.15
    width = left + width_matrix + right_part
    width_title = TextWidth(fig, [heading], TITLE_POINTS) + 0.3
    if width_title > width:
        # A narrow matrix: the margins share what the title needs more.
        extra = (width_title - width) / 2
        left += extra
        width = width_title
    height = max(bottom + height_matrix + top, 2.5)
    fig.set_size_inches(width, height)
    box = lambda x, y, w, h: [x / width, y / height, w / width, h / height]
    ax = fig.add_axes(box(left, bottom, width_matrix, height_matrix))
    ax_right = fig.add_axes(box(left + width_matrix + GAP, bottom, accuracy, height_matrix))
    bar_left = left + width_matrix + GAP + accuracy + GAP
    bar_height = min(height_matrix, max(1.5, CELL * (high + 1)))
    ax_bar = fig.add_axes(box(bar_left, bottom + height_matrix - bar_height, BAR_WIDTH, bar_height))

    image = ax.imshow(counts, cmap=scale, norm=norm, aspect="equal", interpolation="nearest")
    ax.set_xticks(range(len(columns)))
    ax.set_xticklabels(columns, rotation=90, fontsize=LABEL_POINTS)
    ax.set_yticks(range(len(rows)))
    ax.set_yticklabels(rows, fontsize=LABEL_POINTS)
    ax.set_xlabel("recognised", fontsize=LABEL_POINTS + 1)
    ax.set_ylabel("reference", fontsize=LABEL_POINTS + 1)
    # Light lines between the cells, so that a row can be followed across.
    ax.set_xticks(np.arange(-0.5, len(columns)), minor=True)
    ax.set_yticks(np.arange(-0.5, len(rows)), minor=True)
    ax.grid(which="minor", color="0.9", linewidth=0.5)
    ax.tick_params(which="minor", length=0)
    for i in range(len(rows)):
        for j in range(len(columns)):
            if counts[i, j]:
                ax.text(j, i, str(counts[i, j]), ha="center", va="center", fontsize=COUNT_POINTS,
                        color="white" if Dark(scale(norm(counts[i, j]))) else "black")
    # Each word's accuracy beside its row, under a heading of its own.
    ax_right.set_xlim(0, 1)
    ax_right.set_ylim(len(rows) - 0.5, -0.5)
    ax_right.axis("off")
    for i, text in enumerate(accuracies):
        ax_right.text(0, i, text, ha="left", va="center", fontsize=LABEL_POINTS,
                      color="black" if right[i] == counted[i] else "firebrick")
    ax_right.text(0, -0.7, "right of counted", ha="left", va="bottom", fontsize=LABEL_POINTS, style="italic")
    bar = fig.colorbar(image, cax=ax_bar, ticks=ticks)
    bar.ax.tick_params(labelsize=LABEL_POINTS, length=0)
    bar.set_label("recordings", fontsize=LABEL_POINTS + 1)
    fig.suptitle(heading, fontsize=TITLE_POINTS, y=1 - 0.15 / height, va="top")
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
    parser.add_argument("--title", help="the set the results are of, for the title (default: the current "
                        "directory's name, the working directory the recogniser ran in)")
    args = parser.parse_args()
    out = args.output or (args.results[:-4] if args.results.endswith(".tsv") else args.results) + ".png"
    if os.path.abspath(out) == os.path.abspath(args.results):
        raise SystemExit("plot_results.py: the picture %s would replace the table it is drawn from" % out)
    try:
        right, total = PlotResults(args.results, out, args.title)
    except (OSError, ValueError) as e:
        raise SystemExit("plot_results.py: %s" % e)
    print("%s written: recognised %d of %d correctly (%.1f%%)" % (out, right, total, 100.0 * right / total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
