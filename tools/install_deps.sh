#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when
# some are missing. Needs root (or sudo) for apt-get.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libasound2-dev python3-numpy python3-matplotlib)
# The Windows step (.ci/windows.sh): cross compiler, wine, GoogleTest's sources.
packages+=(g++-mingw-w64-x86-64 wine64 googletest)
# The Python module (python/) and its pytest tests.
packages+=(pybind11-dev python3-dev python3-pytest)
# The recogniser's RIFF/WAVE and FLAC recordings.
packages+=(libsndfile1-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
