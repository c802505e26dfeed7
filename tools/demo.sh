#!/usr/bin/env bash
# Builds the batch test and runs it on the demo working directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target hmm_batch >/dev/null
cd demo
../build/default/hmm_batch
echo
