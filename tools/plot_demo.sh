#!/usr/bin/env bash
# Writes the inspection files of the demo's recordings and draws some of them
# as PNGs: the feature heat map, every model's best state log-likelihood, and
# the recognised word's best state path, with the recogniser's best words and
# scores (from the Python module, which it builds too); and its results on the
# demo as a confusion matrix with each word's accuracy.
#
# Usage: tools/plot_demo.sh [RECORDING...]   (default: anna_1.raw isabel_1.raw)
# RECORDING is a file name of demo/wav. The files go to build/inspect/:
# wav/<recording>.mfc and .npy, align.tsv (the recogniser's best state paths),
# <recording>.png, results.tsv and results.png (the confusion matrix).
set -euo pipefail
cd "$(dirname "$0")/.."
recordings=("$@")
[ ${#recordings[@]} -eq 0 ] && recordings=(anna_1.raw isabel_1.raw)
# Every name is checked before anything is built or written.
for r in "${recordings[@]}"; do
  if [[ "$r" == */* || "$r" == *\\* || ! -f "demo/wav/$r" ]]; then
    echo "plot_demo.sh: $r is not a recording of demo/wav (for example anna_1.raw)" >&2
    exit 2
  fi
done
bash tools/install_deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target hmm_dump hmm_recognise hmmharness >/dev/null
# The legend's word scores are the module's decision: this build's module,
# not another one installed.
export PYTHONPATH="$PWD/build/default/python${PYTHONPATH:+:$PYTHONPATH}"
out="$PWD/build/inspect"
rm -rf "$out"
mkdir -p "$out"
(cd demo && ../build/default/hmm_dump "$out" >/dev/null </dev/null)
(cd demo && ../build/default/hmm_recognise --ref references.txt --align "$out/align.tsv" --results "$out/results.tsv" \
    >/dev/null </dev/null)
for r in "${recordings[@]}"; do
  /usr/bin/python3 tools/plot_recording.py "$out/wav/$r.mfc" --wd demo --align "$out/align.tsv" -o "$out/${r%.raw}.png"
done
/usr/bin/python3 tools/plot_results.py "$out/results.tsv" --title "demo" -o "$out/results.png"
