#!/usr/bin/python3
"""Draws the front end's pipeline as a PNG (docs/frontend-pipeline.png).

Usage: draw_frontend.py [-o OUT.png]

The stages from the samples to the 39-value feature row, top down, each with
its parameters; beside them the mel filter bank's 18 triangles over the
spectrum, the rule each frame's delta is taken by, and the row's layout. The
sizes (frame length and shift, channels, cepstra, sample rate) are read from
common/common.h and the pre-emphasis and c0 factors from frontend/frontend.h,
so the picture follows the code; docs/frontend.md describes every stage.
"""

import argparse
import os
import re
import sys

import matplotlib

from harness_constants import CONSTANTS

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.patches import FancyBboxPatch, Rectangle  # noqa: E402
from PIL import Image  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FRAME_LEN, FRAME_SHIFT = CONSTANTS["FRAME_LEN"], CONSTANTS["FRAME_SHIFT"]
NUM_CHANS, NUM_CEPS = CONSTANTS["NUM_CHANS"], CONSTANTS["NUM_CEPS"]
SAMPLE_RATE, VEC_SIZE = CONSTANTS["SAMPLE_RATE"], CONSTANTS["VEC_SIZE"]
BLOCK_SIZE = CONSTANTS["BLOCK_SIZE"]


def FrontEndFloats():
    """The float constants of frontend/frontend.h: {name: value}."""
    with open(os.path.join(ROOT, "frontend", "frontend.h")) as f:
        text = f.read()
    return {n: float(v) for n, v in re.findall(r"^constexpr float (\w+) = ([0-9.]+)f;", text, re.M)}


FLOATS = FrontEndFloats()
EMPHASIS, C0_SCALE = FLOATS["EMPHASIS_COEF"], FLOATS["C0_SCALE"]
FFT_SIZE = 1 << (FRAME_LEN - 1).bit_length()  # the smallest power of two of at least FRAME_LEN points
NYQUIST = SAMPLE_RATE / 2
BIN_HZ = SAMPLE_RATE / FFT_SIZE


def Mel(hz):
    return 1127.0 * np.log(1.0 + np.asarray(hz, dtype=np.float64) / 700.0)


def Hz(mel):
    return 700.0 * (np.exp(np.asarray(mel, dtype=np.float64) / 1127.0) - 1.0)


def Stages():
    """(title, detail) of each stage, top down."""
    ms = lambda samples: 1000.0 * samples / SAMPLE_RATE
    norm = "\u221a(2/%d)" % NUM_CHANS
    return [
        ("samples", "%d kHz, 16-bit signed, mono; taken as floats, unscaled" % (SAMPLE_RATE // 1000)),
        ("frames", "%d samples (%g ms) every %d (%g ms): frames = samples / %d \u2212 1"
         % (FRAME_LEN, ms(FRAME_LEN), FRAME_SHIFT, ms(FRAME_SHIFT), FRAME_SHIFT)),
        ("pre-emphasis, within the frame", "x[i] \u2212 %g x[i\u22121] for i \u2265 1; x[0] \u00d7 (1 \u2212 %g)"
         % (EMPHASIS, EMPHASIS)),
        ("Hamming window", "0.54 \u2212 0.46 cos(2\u03c0 i / %d), i = 0 .. %d" % (FRAME_LEN - 1, FRAME_LEN - 1)),
        ("real FFT, magnitude", "zero-padded to %d points; |X_k| for k = 1 .. %d (%g .. %g Hz): DC and %g kHz left out"
         % (FFT_SIZE, FFT_SIZE // 2 - 1, BIN_HZ, (FFT_SIZE // 2 - 1) * BIN_HZ, NYQUIST / 1000)),
        ("mel filter bank", "%d triangles, even in mel = 1127 ln(1 + f/700) from 0 to %g kHz; magnitudes summed"
         % (NUM_CHANS, NYQUIST / 1000)),
        ("floor and log", "m_j = ln(max(channel j, 1)), j = 1 .. %d" % NUM_CHANS),
        ("cepstra and c0 term", "c_i = %s \u03a3_j m_j cos(\u03c0 i (j \u2212 \u00bd) / %d), i = 1 .. %d, no lifter;   "
         "c0 = %g \u00d7 %s \u00d7 \u03a3_j m_j" % (norm, NUM_CHANS, NUM_CEPS, C0_SCALE, norm)),
        ("deltas and accelerations", "deltas of the %d statics by regression (windows 1, 2, 3 frames, edge rules); "
         "accelerations: differences of deltas" % BLOCK_SIZE),
        ("cepstral mean normalisation", "c1 .. c%d less their means over the utterance; c0 and the dynamics as they are"
         % NUM_CEPS),
    ]


def DrawStages(fig, left, width, top, bottom):
    stages = Stages()
    pitch = (top - bottom) / len(stages)
    height = pitch * 0.72
    for i, (title, detail) in enumerate(stages):
        y = top - i * pitch - height
        fig.patches.append(FancyBboxPatch((left, y), width, height, boxstyle="round,pad=0.004,rounding_size=0.008",
                                          transform=fig.transFigure, facecolor="#eef3fa", edgecolor="#4a6fa5",
                                          linewidth=1.0))
        fig.text(left + 0.012, y + height * 0.68, "%d  %s" % (i + 1, title), fontsize=10, fontweight="bold",
                 va="center", color="#1d3557")
        fig.text(left + 0.012, y + height * 0.27, detail, fontsize=8.2, va="center", color="black")
        if i + 1 < len(stages):
            fig.patches.append(matplotlib.patches.FancyArrowPatch(
                (left + width / 2, y - 0.002), (left + width / 2, y - (pitch - height) + 0.002),
                transform=fig.transFigure, arrowstyle="-|>", mutation_scale=10, color="#4a6fa5", linewidth=1.0))
    return top - len(stages) * pitch


def DrawFilterBank(ax):
    """The triangles (even in mel, so curved in Hz) and the bins that sample them."""
    top = Mel(NYQUIST)
    edges = np.arange(NUM_CHANS + 2) * top / (NUM_CHANS + 1)  # 0, the 18 peaks, the top edge
    f = np.linspace(0.0, NYQUIST, 4001)
    m = Mel(f)
    for c in range(1, NUM_CHANS + 1):
        rise = (m - edges[c - 1]) / (edges[c] - edges[c - 1])
        fall = (edges[c + 1] - m) / (edges[c + 1] - edges[c])
        weight = np.where((m >= edges[c - 1]) & (m <= edges[c + 1]), np.minimum(rise, fall), np.nan)
        ax.plot(f, weight, color="#1d3557" if c % 2 else "#e76f51", linewidth=0.9)
    bins = np.arange(1, FFT_SIZE // 2) * BIN_HZ
    ax.plot(bins, np.full(bins.shape, -0.04), linestyle="none", marker="|", markersize=3, color="0.45")
    ax.set_xlim(0, NYQUIST)
    ax.set_ylim(-0.08, 1.08)
    ticks = np.arange(0, NYQUIST + 1, 1000)
    ax.set_xticks(ticks)
    ax.set_xticklabels(["%g" % (t / 1000) for t in ticks], fontsize=8)
    ax.set_yticks([0, 0.5, 1])
    ax.tick_params(labelsize=8)
    ax.set_xlabel("frequency (kHz); below: the %d bins used, every %g Hz" % (FFT_SIZE // 2 - 1, BIN_HZ), fontsize=8)
    ax.set_ylabel("share of a bin's |X_k|", fontsize=8)
    ax.set_title("%d mel channels: peaks %.0f .. %.0f Hz, edges 0, %g Hz"
                 % (NUM_CHANS, Hz(edges[1]), Hz(edges[NUM_CHANS]), NYQUIST), fontsize=9)


def DrawDeltaRules(ax):
    """Which rule gives each frame's delta (an utterance of 7 frames or more)."""
    rules = [("t = 0", "x[1] \u2212 x[0]", "#e76f51"),
             ("t = 1", "window 1: (x[t+1] \u2212 x[t\u22121]) / 2", "#f4a261"),
             ("t = 2", "window 2: \u03a3 o (x[t+o] \u2212 x[t\u2212o]) / 10", "#e9c46a"),
             ("3 .. n\u22124", "window 3: \u03a3 o (x[t+o] \u2212 x[t\u2212o]) / 28", "#2a9d8f"),
             ("t = n\u22123", "window 2", "#e9c46a"),
             ("t = n\u22122", "window 1", "#f4a261"),
             ("t = n\u22121", "x[n\u22121] \u2212 x[n\u22122]", "#e76f51")]
    ax.set_xlim(0, 1)
    ax.set_ylim(len(rules), -0.9)
    ax.axis("off")
    ax.text(0, -0.45, "delta of frame t (n frames), first rule that fits", fontsize=9, va="center")
    for i, (frames, rule, colour) in enumerate(rules):
        ax.add_patch(Rectangle((0.0, i + 0.12), 0.2, 0.76, facecolor=colour, edgecolor="none"))
        ax.text(0.1, i + 0.5, frames, fontsize=8, ha="center", va="center")
        ax.text(0.23, i + 0.5, rule, fontsize=8, va="center")
    ax.text(0, len(rules) - 0.05, "accelerations: (d[t+1] \u2212 d[t\u22121]) / 2 inside, d[1] \u2212 d[0] and\n"
            "d[n\u22121] \u2212 d[n\u22122] at the ends; shorter utterances: see frontend.md", fontsize=7.5, va="top")


def DrawRow(ax):
    """The 39 positions of a feature row."""
    blocks = [(0, "c1..c12, mean-normalised", "#457b9d"), (NUM_CEPS, "c0", "#a8dadc"),
              (BLOCK_SIZE, "\u0394 c1..c12", "#e9c46a"), (BLOCK_SIZE + NUM_CEPS, "\u0394c0", "#f1dca7"),
              (2 * BLOCK_SIZE, "\u0394\u0394 c1..c12", "#e76f51"), (2 * BLOCK_SIZE + NUM_CEPS, "\u0394\u0394c0", "#f4b6a6")]
    for n, (first, name, colour) in enumerate(blocks):
        last = blocks[n + 1][0] if n + 1 < len(blocks) else VEC_SIZE
        ax.add_patch(Rectangle((first, 0), last - first, 1, facecolor=colour, edgecolor="white", linewidth=1.5))
        ax.text((first + last) / 2, 0.5, name, ha="center", va="center", fontsize=8 if last - first > 1 else 6.5,
                rotation=0 if last - first > 1 else 90)
        ax.text(first + 0.5, -0.25, str(first), ha="center", va="top", fontsize=7.5)
    if blocks[-1][0] != VEC_SIZE - 1:
        ax.text(VEC_SIZE - 0.5, -0.25, str(VEC_SIZE - 1), ha="center", va="top", fontsize=7.5)
    ax.set_xlim(0, VEC_SIZE)
    ax.set_ylim(-0.8, 1.6)
    ax.axis("off")
    ax.text(0, 1.3, "the feature row, positions 0 .. %d (float32): kind MFCC_0_D_A, only c1..c12 mean-normalised"
            % (VEC_SIZE - 1), fontsize=9, va="center")


def Draw(out_path):
    fig = plt.figure(figsize=(11.5, 7.6), dpi=100)
    fig.text(0.02, 0.975, "The front end: one utterance's samples to its rows of %d features" % VEC_SIZE,
             fontsize=13, fontweight="bold", va="top")
    DrawStages(fig, 0.02, 0.565, 0.93, 0.17)
    DrawFilterBank(fig.add_axes([0.665, 0.61, 0.315, 0.29]))
    DrawDeltaRules(fig.add_axes([0.615, 0.17, 0.38, 0.37]))
    DrawRow(fig.add_axes([0.02, 0.025, 0.96, 0.11]))
    fig.canvas.draw()
    picture = Image.fromarray(np.asarray(fig.canvas.buffer_rgba())[:, :, :3])
    plt.close(fig)
    # A palette of 64 colours: the picture has few, and its file stays small.
    picture.quantize(64, dither=Image.Dither.NONE).save(out_path, optimize=True)


def main():
    parser = argparse.ArgumentParser(description="Draw the front end's pipeline as a PNG.")
    parser.add_argument("-o", "--output", default=os.path.join(ROOT, "docs", "frontend-pipeline.png"),
                        help="PNG to write (default: docs/frontend-pipeline.png)")
    args = parser.parse_args()
    Draw(args.output)
    print("%s written" % args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
