#!/bin/sh
# Regenerates the demo working directory demo/ from scratch: synthesises the
# recordings (training ones in the build tree, held-out test ones in demo/wav),
# builds the model builder and trains the models, writing demo/rcdmodel,
# demo/HMM_model/*, the lexicon and the test list.
#
# Usage: tools/make_demo.sh [BUILDDIR]   (default build/demo)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/demo"}
train="$build/demo-train"

for tool in espeak-ng sox /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "make_demo.sh: $tool is needed (Debian packages espeak-ng, sox, python3-numpy)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHMM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target hmm_build

rm -rf "$train" "$root/demo/wav" "$root/demo/HMM_model"
rm -f "$root/demo/rcdmodel" "$root/demo/name_num40-200408-sil.txt" "$root/demo/testwavefilelist.txt"
/usr/bin/python3 "$root/tools/make_demo_recordings.py" "$train" "$root/demo/wav"
"$build/hmm_build" "$train" "$root/demo"
