#!/usr/bin/env bash
# Builds the programs and runs them on the demo working directory: the batch
# test as it has always run, then the recogniser against the demo's reference
# words, which ends with the accuracy. It builds what the README's and the first steps' examples
# run after it (tests/docs_test.py checks the list): the inspection, builder
# and importer programs and the Python package (build/default/python) too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target hmm_batch hmm_recognise hmm_dump hmm_build hmm_adapt hmm_import hmmharness >/dev/null
cd demo
../build/default/hmm_batch
echo
echo
echo "== hmm_recognise --ref references.txt"
../build/default/hmm_recognise --ref references.txt
