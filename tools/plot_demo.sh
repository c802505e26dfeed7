#!/usr/bin/env bash
# Writes the inspection files of the demo's recordings and draws some of them
# as PNGs: the feature heat map, every model's best state log-likelihood, and
# the recognised word's best state path.
#
# Usage: tools/plot_demo.sh [RECORDING...]   (default: anna_1.raw isabel_1.raw)
# The files go to build/inspect/: wav/<recording>.mfc and .npy, align.tsv (the
# recogniser's best state paths), <recording>.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target hmm_dump hmm_recognise >/dev/null
out="$PWD/build/inspect"
rm -rf "$out"
mkdir -p "$out"
(cd demo && ../build/default/hmm_dump "$out" >/dev/null </dev/null)
(cd demo && ../build/default/hmm_recognise --align "$out/align.tsv" >/dev/null </dev/null)
recordings=("$@")
[ ${#recordings[@]} -eq 0 ] && recordings=(anna_1.raw isabel_1.raw)
for r in "${recordings[@]}"; do
  /usr/bin/python3 tools/plot_recording.py "$out/wav/$r.mfc" --wd demo --align "$out/align.tsv" -o "$out/${r%.raw}.png"
done
