#!/usr/bin/python3
"""Draws one recording's inspection files as a PNG.

Usage: plot_recording.py MFCFILE [--wd WORKDIR] [-o OUT.png] [--top N] [--align FILE [--outdir OUTDIR]]

MFCFILE is a feature file written by hmm_dump (for example
out/wav/anna_1.raw.mfc); the state log-likelihoods are read from the .npy file
beside it (the same name with .npy in place of .mfc). WORKDIR is the working
directory that hmm_dump ran in (default: the current directory); its model list
and lexicon give the model and word names. The PNG (default: MFCFILE with .png in place of .mfc) shows

  * the 39 feature tracks as a heat map over time, each track standardised
    over the recording so that the small dynamic coefficients show as well as
    the cepstra;
  * under it, for every model, the best emitting-state log-likelihood of each
    frame, over the whole range of the values; the models of the N best words
    are drawn in colour, and the legend lists those words as hmm_recognise
    ranks them, with its scores (the log score of the word's best path
    divided by the frames, as hmm_recognise --nbest N prints it). The scores
    are the decision of the hmmharness module's recognise() on the file's
    features with WORKDIR's models and lexicon, the same bits as
    hmm_recognise's; the module is taken from Python's path (PYTHONPATH) or
    else from build/default/python. Without it the plot has no scores and
    names only the recognised word of --align.

With --align FILE, a file written by `hmm_recognise --align FILE` in the same
working directory, the plot also shows the word the recogniser decided on and
its best state path (the Viterbi alignment): the model and state boundaries of
the path over the features, each model named above them, and the log
likelihood of the path's state at each frame under them. The path's word must
be the word the recogniser decides on (else the files are of another run). The recording's rows
of the file are those of the entry whose inspection files MFCFILE is: OUTDIR
(the directory hmm_dump wrote to; default: the folder of the alignment file)
joined to the entry's path.
"""

import argparse
import os
import sys

import matplotlib

from harness_constants import CONSTANTS

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

VEC_SIZE = CONSTANTS["VEC_SIZE"]
FEATURE_NAMES = (["c%d" % i for i in range(1, 13)] + ["c0"]
                 + ["dc%d" % i for i in range(1, 13)] + ["dc0"]
                 + ["ac%d" % i for i in range(1, 13)] + ["ac0"])
FRAME_LEN_SECONDS = CONSTANTS["FRAME_LEN"] / CONSTANTS["SAMPLE_RATE"]  # samples a frame covers
LEXICON_FILE = CONSTANTS["LEXICON_FILE"]
MODEL_LIST_FILE = CONSTANTS["MODEL_LIST_FILE"]


def ReadParameterFile(path):
    """Rows and frame period (s) of a feature file: a 12-byte big-endian header
    (frame count, period in 100 ns units, bytes per row, kind), then the rows as
    big-endian float32."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12:
        raise SystemExit("%s: too short for a feature file header" % path)
    if int(np.frombuffer(data, ">i4", 1, 0)[0]) <= 0:
        raise SystemExit("%s: holds no frames: nothing to draw" % path)
    frames = int(np.frombuffer(data, ">i4", 1, 0)[0])
    period = int(np.frombuffer(data, ">i4", 1, 4)[0])
    row_bytes = int(np.frombuffer(data, ">i2", 1, 8)[0])
    if row_bytes != 4 * VEC_SIZE or len(data) != 12 + frames * row_bytes:
        raise SystemExit("%s: header says %d rows of %d bytes, file holds %d bytes after it"
                         % (path, frames, row_bytes, len(data) - 12))
    rows = np.frombuffer(data, ">f4", frames * VEC_SIZE, 12).reshape(frames, VEC_SIZE)
    return rows.astype(np.float64), period * 1e-7


def ReadModelList(workdir):
    with open(os.path.join(workdir, MODEL_LIST_FILE)) as f:
        tokens = f.read().split()
    count = int(tokens[0])
    return tokens[1:1 + count]


def ReadLexicon(workdir):
    """[(word, [model indices])] in file order."""
    with open(os.path.join(workdir, LEXICON_FILE)) as f:
        tokens = f.read().split()
    words, i = [], 0
    while i + 1 < len(tokens):
        name, count = tokens[i], int(tokens[i + 1])
        words.append((name, [int(t) for t in tokens[i + 2:i + 2 + count]]))
        i += 2 + count
    return words


ALIGNMENT_HEADER = ["entry", "frame", "word", "position", "model", "name", "slot"]


def EntryStem(entry):
    """The entry's folders and file name as the inspection files mirror them:
    backslashes and slashes both separate, empty and "." parts dropped, ".."
    taking out the part before it (None when it climbs above the top)."""
    parts = []
    for p in entry.replace("\\", "/").split("/"):
        if p == "..":
            if not parts:
                return None
            parts.pop()
        elif p not in ("", "."):
            parts.append(p)
    return "/".join(parts)


def ReadAlignment(path, mfc_path, outdir=None):
    """The recognised word and its best path for the recording of mfc_path, from
    a file of hmm_recognise --align: [(frame, position, model index, model name,
    state slot)], one per frame in order. The recording's entry is the one
    whose inspection file below outdir (default: the alignment file's folder)
    is mfc_path."""
    top = os.path.abspath(outdir if outdir is not None else os.path.dirname(os.path.abspath(path)))
    target = os.path.normpath(os.path.abspath(mfc_path))
    word, steps = None, []
    with open(path) as f:
        header = f.readline().rstrip("\r\n").split("\t")
        if header != ALIGNMENT_HEADER:
            raise SystemExit("%s: not an alignment file of hmm_recognise (header %r)" % (path, header))
        for number, line in enumerate(f, 2):
            fields = line.rstrip("\r\n").split("\t")
            if len(fields) != len(ALIGNMENT_HEADER):
                raise SystemExit("%s line %d: %d fields, expected %d" % (path, number, len(fields), len(ALIGNMENT_HEADER)))
            entry, frame, name_of_word, position, model, name, slot = fields
            stem = EntryStem(entry)
            if stem is None or os.path.normpath(os.path.join(top, stem + ".mfc")) != target:
                continue
            if int(frame) != len(steps):
                raise SystemExit("%s line %d: frame %s out of order" % (path, number, frame))
            word = name_of_word
            steps.append((int(frame), int(position), int(model), name, int(slot)))
    if not steps:
        raise SystemExit("%s holds no path for %s (no word, another recording, or --outdir is not the folder "
                         "hmm_dump wrote it to)" % (path, mfc_path))
    return word, steps


def Segments(keys):
    """Runs of equal keys: [(first frame, one past the last, key)]."""
    runs, start = [], 0
    for t in range(1, len(keys) + 1):
        if t == len(keys) or keys[t] != keys[start]:
            runs.append((start, t, keys[start]))
            start = t
    return runs


def DrawAlignment(ax_feat, ax_ll, times, period, loglik, word, steps):
    """The path's model and state boundaries over the features, the models
    named above; the path's state log-likelihood per frame under them, which
    it returns."""
    edge = lambda t: times[t] - period / 2 if t < len(times) else times[-1] + period / 2
    top = ax_feat.get_xaxis_transform()
    for first, last, (position, name) in Segments([(s[1], s[3]) for s in steps]):
        if first > 0:
            ax_feat.axvline(edge(first), color="black", linewidth=1.6)
        ax_feat.text((edge(first) + edge(last)) / 2, 1.005, name, transform=top, ha="center", va="bottom",
                     fontsize=8, fontweight="bold" if name == word else "normal")
    for first, last, (position, slot) in Segments([(s[1], s[4]) for s in steps]):
        if first > 0 and steps[first - 1][1] == position:
            ax_feat.axvline(edge(first), color="black", linewidth=0.7, linestyle=":")
        # The file's state number: slot + 1.
        ax_feat.text((edge(first) + edge(last)) / 2, 0.995, "%d" % (slot + 1), transform=top, ha="center",
                     va="top", fontsize=6, color="black")
    path_cells = np.array([loglik[t, model, slot] for t, _, model, _, slot in steps])
    ax_ll.plot(times, np.where(np.isfinite(path_cells), path_cells, np.nan), color="black", linewidth=2.4,
               zorder=5, label="best path of %s" % word)
    return path_cells


def BestStateScores(loglik):
    """Per frame and model, the best emitting-state log-likelihood; cells never
    computed are NaN in the file, and -inf (no mixture scores the frame) stays."""
    with np.errstate(invalid="ignore"):
        all_nan = np.all(np.isnan(loglik), axis=2)
        filled = np.where(np.isnan(loglik), -np.inf, loglik)
        best = filled.max(axis=2)
    best[all_nan] = np.nan
    return best


def ImportHarness():
    """The hmmharness module: from Python's path (PYTHONPATH, an installed
    package), else from this repository's default build (build/default/python,
    which tools/plot_demo.sh builds); None when neither has one this
    interpreter loads."""
    try:
        import hmmharness
        return hmmharness
    except ImportError:
        pass
    folder = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "default", "python")
    if not os.path.isdir(os.path.join(folder, "hmmharness")):
        return None
    sys.path.insert(0, folder)
    try:
        import hmmharness
        return hmmharness
    except ImportError:
        return None
    finally:
        sys.path.remove(folder)


def RankWords(harness, workdir, rows, top):
    """The recogniser's decision on the rows (float32 (frames, 39)) with the
    models and lexicon of workdir, as hmm_recognise makes it: (the word
    decided on or None, [(name, score per frame, model indices)] of its top
    best words, best first). A word's models are those of its best entry (the
    lexicon may spell a name more than once)."""
    models = harness.load_models(workdir)
    lexicon = harness.load_lexicon(workdir)
    decision = harness.recognise(models, lexicon, np.ascontiguousarray(rows, dtype=np.float32), nbest=top)
    ranked = []
    for name, score in decision.nbest:
        entries = [w for w, n in enumerate(lexicon.names) if n == name]
        if name == decision.word:
            best = decision.word_index
        else:
            best = max(entries, key=lambda w: decision.log_scores[w])
        ranked.append((name, score, list(lexicon.spellings[best])))
    return decision.word, ranked


def WordLabel(rank, name, score, spelled, models, shared):
    """A word's legend line: its rank, name and score per frame as the
    recogniser prints them, and its own models when they are named otherwise."""
    own = [models[m] for m in spelled if 0 <= m < len(models) and m not in shared]
    label = "%d. %s  %.4f" % (rank, name, score)
    if own and own != [name]:
        label += " (%s)" % ", ".join(own)
    return label


def PlotInspection(mfc_path, npy_path, workdir, out_path, top, align_path=None, outdir=None, harness=None):
    """Draws the PNG; returns what its legend says of the words: the ranked
    words [(name, score per frame)] (empty without the module) and the
    legend's labels in order."""
    rows, period = ReadParameterFile(mfc_path)
    loglik = np.load(npy_path).astype(np.float64)
    models = ReadModelList(workdir)
    lexicon = ReadLexicon(workdir)
    frames = rows.shape[0]
    if loglik.shape[0] != frames:
        raise SystemExit("%s has %d frames, %s has %d" % (mfc_path, frames, npy_path, loglik.shape[0]))
    if loglik.shape[1] != len(models):
        raise SystemExit("%s has %d models, the model list %d" % (npy_path, loglik.shape[1], len(models)))
    recognised, steps = ReadAlignment(align_path, mfc_path, outdir) if align_path else (None, None)
    if steps is not None and len(steps) != frames:
        raise SystemExit("%s: the path of %s has %d frames, the features %d" % (align_path, mfc_path, len(steps), frames))
    if harness is not None:
        decided, words = RankWords(harness, workdir, rows, top)
        if steps is not None and decided != recognised:
            raise SystemExit("%s: the path is of %s, the recogniser decides %s with the models of %s: the files are "
                             "not of one run" % (align_path, recognised, decided, workdir))
    else:
        decided, words = None, []
        if steps is not None:
            # Without scores, the recognised word's models from its path.
            words = [(recognised, None, sorted({s[2] for s in steps}))]

    # Frame t covers t * period .. t * period + 20 ms; it is drawn at its centre.
    times = np.arange(frames) * period + FRAME_LEN_SECONDS / 2
    t0, t1 = times[0] - period / 2, times[-1] + period / 2

    spread = rows.std(axis=0)
    spread[spread == 0] = 1.0
    standard = np.clip((rows - rows.mean(axis=0)) / spread, -3, 3)

    best = BestStateScores(loglik)
    recording = os.path.basename(mfc_path)
    if recording.endswith(".mfc"):
        recording = recording[:-4]
    # The recording as the test list names it, with its folder: wav/anna_1.raw.
    shown = os.path.join(os.path.basename(os.path.dirname(os.path.abspath(mfc_path))), recording)

    fig = plt.figure(figsize=(11, 9.5))
    grid = fig.add_gridspec(2, 2, height_ratios=[1.35, 1], width_ratios=[1, 0.22],
                            hspace=0.12, wspace=0.04, left=0.08, right=0.97, top=0.93, bottom=0.07)
    ax_feat = fig.add_subplot(grid[0, 0])
    ax_bar = fig.add_subplot(grid[0, 1])
    ax_ll = fig.add_subplot(grid[1, 0], sharex=ax_feat)
    ax_key = fig.add_subplot(grid[1, 1])

    # c1 in the top row, the accelerations at the bottom.
    image = ax_feat.imshow(standard.T, aspect="auto", origin="upper", cmap="RdBu_r",
                           vmin=-3, vmax=3, extent=[t0, t1, VEC_SIZE - 0.5, -0.5],
                           interpolation="nearest")
    ax_feat.set_yticks(range(VEC_SIZE))
    ax_feat.set_yticklabels(FEATURE_NAMES, fontsize=6)
    for edge in (12.5, 25.5):
        ax_feat.axhline(edge, color="black", linewidth=0.8)
    ax_feat.set_ylabel("feature (statics, deltas, accelerations)")
    ax_feat.tick_params(labelbottom=False)
    ax_bar.set_position(ax_bar.get_position().shrunk(0.12, 1.0))
    bar = fig.colorbar(image, cax=ax_bar)
    bar.set_label("standardised value (s.d. from the track's mean)")

    # Models in more than one word of the lexicon (the silence model) are
    # drawn once, in black; a word's other models carry its colour.
    shared = {m for m in range(len(models)) if sum(m in spelled for _, spelled in lexicon) > 1}
    highlighted = set()
    for _, _, spelled in words:
        highlighted.update(m for m in spelled if 0 <= m < len(models))
    shown_best = np.where(np.isfinite(best), best, np.nan)
    for j in range(len(models)):
        if j not in highlighted:
            ax_ll.plot(times, shown_best[:, j], color="0.78", linewidth=0.6, zorder=1)
    ax_ll.plot([], [], color="0.78", linewidth=0.6, label="other models")
    for m in sorted(highlighted & shared):
        ax_ll.plot(times, shown_best[:, m], color="black", linewidth=1.0, linestyle="--", zorder=2,
                   label="%s (in more than one word)" % models[m])
    colours = plt.get_cmap("tab10")
    drawn = set()
    for rank, (name, score, spelled) in enumerate(words):
        colour = colours(rank % 10)
        label = WordLabel(rank + 1, name, score, spelled, models, shared) if score is not None else name
        ax_ll.plot([], [], color=colour, linewidth=1.6, label=label)
        for m in spelled:
            if 0 <= m < len(models) and m not in shared and m not in drawn:
                drawn.add(m)
                ax_ll.plot(times, shown_best[:, m], color=colour, linewidth=1.6, zorder=3)
    drawn_values = [shown_best]
    if steps is not None:
        drawn_values.append(DrawAlignment(ax_feat, ax_ll, times, period, loglik, recognised, steps))
    # The whole range of what is drawn, with a margin: nothing is cut off.
    finite = np.concatenate([v.ravel() for v in drawn_values])
    finite = finite[np.isfinite(finite)]
    if finite.size:
        low, high = float(finite.min()), float(finite.max())
        pad = 0.04 * (high - low) if high > low else 1.0
        ax_ll.set_ylim(low - pad, high + pad)
    ax_ll.set_xlim(t0, t1)
    ax_ll.set_xlabel("time (s)")
    ylabel = "log-likelihood of each model's best emitting\nstate in each frame (every model, full range)"
    if np.isneginf(best).any():
        ylabel += "; gaps: -inf"
    ax_ll.set_ylabel(ylabel)
    ax_ll.grid(True, linewidth=0.3)
    handles, labels = ax_ll.get_legend_handles_labels()
    ax_key.axis("off")
    if harness is not None:
        title = "words as the recogniser ranks\nthem (log score per frame)"
    else:
        title = "no word scores: the hmmharness\nmodule is not importable"
    ax_key.legend(handles, labels, loc="upper left", fontsize=8, frameon=False, title=title, title_fontsize=8)

    heading = "%s: %d frames, %.2f s" % (shown, frames, t1 - t0)
    if recognised is not None:
        heading += "; recognised: %s" % recognised
    elif decided is not None:
        heading += "; recognised: %s" % decided
    fig.suptitle(heading, fontsize=12, y=0.985)
    fig.savefig(out_path, dpi=100)
    plt.close(fig)
    return [(name, score) for name, score, _ in words if score is not None], labels


def PositiveInt(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError("expected a whole number of at least 1, not %r" % text)
    return value


def main():
    parser = argparse.ArgumentParser(description="Draw one recording's inspection files as a PNG.")
    parser.add_argument("mfc", help="the recording's .mfc file written by hmm_dump")
    parser.add_argument("--wd", default=".", help="working directory hmm_dump ran in (model list, lexicon)")
    parser.add_argument("-o", "--output", help="PNG to write (default: the .mfc path with .png)")
    parser.add_argument("--top", type=PositiveInt, default=3, help="number of best words to name, as the recogniser ranks them (at least 1)")
    parser.add_argument("--align", help="alignment file of hmm_recognise --align: draw the recognised word's path")
    parser.add_argument("--outdir", help="the directory hmm_dump wrote to (default: the alignment file's folder)")
    args = parser.parse_args()
    base = args.mfc[:-4] if args.mfc.endswith(".mfc") else args.mfc
    out = args.output or base + ".png"
    harness = ImportHarness()
    try:
        words, _ = PlotInspection(args.mfc, base + ".npy", args.wd, out, args.top, args.align, args.outdir, harness)
    except (OSError, ValueError, IndexError) as e:
        # A missing or unreadable file, or one that is not what it should be.
        raise SystemExit("plot_recording.py: %s" % e)
    except RuntimeError as e:
        # The module's HarnessError: the program's own message for the working directory.
        raise SystemExit("plot_recording.py: %s" % e)
    if harness is not None:
        ranked = ", ".join("%s %.4f" % w for w in words)
    else:
        ranked = ("not scored: the hmmharness module is not importable (build it with cmake --workflow --preset "
                  "default, or put its folder on PYTHONPATH)")
    print("%s written; best words: %s" % (out, ranked))
    return 0


if __name__ == "__main__":
    sys.exit(main())
