#!/usr/bin/env bash
# Writes the inspection files of the demo's recordings and draws some of them
# as PNGs: the feature heat map and every model's best state log-likelihood.
#
# Usage: tools/plot_demo.sh [RECORDING...]   (default: anna_1.raw isabel_1.raw)
# The files go to build/inspect/: wav/<recording>.mfc and .npy, <recording>.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target hmm_dump >/dev/null
out="$PWD/build/inspect"
rm -rf "$out"
mkdir -p "$out"
(cd demo && ../build/default/hmm_dump "$out" >/dev/null </dev/null)
recordings=("$@")
[ ${#recordings[@]} -eq 0 ] && recordings=(anna_1.raw isabel_1.raw)
for r in "${recordings[@]}"; do
  /usr/bin/python3 tools/plot_recording.py "$out/wav/$r.mfc" --wd demo -o "$out/${r%.raw}.png"
done
