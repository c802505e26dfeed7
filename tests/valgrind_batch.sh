#!/usr/bin/env bash
# Runs the batch program under valgrind in a working directory and fails on
# any error valgrind reports (invalid reads or writes, uninitialised values,
# leaks). valgrind does not run AVX-512, so the kernel is the AVX2 one where
# the processor has it and the baseline one elsewhere.
# Usage: valgrind_batch.sh HMM_BATCH WORKDIR
set -euo pipefail
program=$1
cd "$2"
kernel=sse2
grep -qw avx2 /proc/cpuinfo && kernel=avx2
HMM_KERNEL=$kernel valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --quiet "$program" >/dev/null
