#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when
# some are missing. Needs root (or sudo) for apt-get.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libasound2-dev python3-numpy python3-matplotlib)
# The Windows step (.ci/windows.sh): cross compiler, wine, GoogleTest's sources.
packages+=(g++-mingw-w64-x86-64 wine64 googletest)
# The Python module (python/) and its pytest tests; the package's install by
# pip in a virtual environment (venv, setuptools, wheel: nothing downloaded);
# the locale sources the locale test builds a decimal-comma locale from.
packages+=(pybind11-dev python3-dev python3-pytest python3-venv python3-setuptools python3-wheel locales)
# The recogniser's RIFF/WAVE and FLAC recordings.
packages+=(libsndfile1-dev)
# Rate and speed conversion (drivers/resample.cpp).
packages+=(libsoxr-dev)
# The fuzz step (.ci/fuzz.sh): clang with its sanitizer and libFuzzer runtimes;
# the valgrind test.
packages+=(clang libclang-rt-dev valgrind)
# The scale-out test (tools/make_shards.sh): GNU parallel.
packages+=(parallel)
# The parameter-file test lets speech-tools' ch_track read what hmm_dump writes.
packages+=(speech-tools)
# The scorer that judges the recogniser's transcripts (sclite, run as "sctk sclite").
packages+=(sctk)
# The documents' examples (tests/docs_test.py runs them): sox makes a second
# speaker for the first steps' builder example, tmux drives the live program in
# docs/live-audio.md.
packages+=(sox tmux)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may still be installing its updates: wait up to ten minutes
# for the package manager's locks instead of failing at once. The install
# waits for dpkg's lock itself (DPkg::Lock::Timeout); the update's lock on the
# package lists has no such wait, so the update is tried again while another
# run holds it.
lock=(-o DPkg::Lock::Timeout=600)
for attempt in $(seq 120); do
  if output=$($sudo apt-get "${lock[@]}" update -qq 2>&1); then break; fi
  if ! grep -q 'Could not get lock' <<<"$output" || [ "$attempt" -eq 120 ]; then
    echo "$output" >&2
    exit 1
  fi
  sleep 5
done
$sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
