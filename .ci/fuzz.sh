#!/usr/bin/env bash
# CI step: fuzz every reader of the system's input.
#
# Builds the libFuzzer targets (preset "fuzz": clang, ASan + UBSan), replays
# every stored input of each target (its seeds, its regressions and the
# hostile fixtures of its kind), then fuzzes each target for FUZZ_SECONDS
# (30 by default), as many at a time as there are cores. Any finding fails
# the step; its input is kept in build/fuzz/findings/<target>/. Minimise it
# with   build/fuzz/fuzz_<target> -minimize_crash=1 -runs=10000 <input>
# and commit it as tests/fuzz/<target>/regressions/<what-it-shows>.
#
# Each run starts from the stored inputs with the same seed, so that a finding
# of CI comes again here with the same FUZZ_SECONDS or more; FUZZ_SEED=0
# takes a fresh seed each run, to look further.
#
# Environment: FUZZ_SECONDS (per target), FUZZ_JOBS (targets at a time),
# FUZZ_SEED (1 by default).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
jobs=${FUZZ_JOBS:-$(nproc)}
seed=${FUZZ_SEED:-1}
targets=(model_list definition lexicon test_list features features_long recogniser mmf headers)
# Longest input per target, in bytes: enough for a list and a few small
# definitions or recordings, short enough to run thousands of inputs a second.
declare -A max_len=([model_list]=4096 [definition]=4096 [lexicon]=2048 [test_list]=1024 [features]=2048
                    [features_long]=1024 [recogniser]=4096 [mmf]=8192 [headers]=12288)
# The hostile fixtures that are inputs of each target.
declare -A fixtures=([model_list]=model-list [definition]=definition [lexicon]=lexicon [test_list]=test-list
                     [features]=recording)

bash tools/install_deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
rm -rf "$build/findings" "$build/fuzz-logs" "$build/corpus"
mkdir -p "$build/findings" "$build/fuzz-logs"

# Every stored input of a target, one path a line.
stored_inputs() {
  local t=$1
  find "tests/fuzz/$t/seeds" -type f
  [ -d "tests/fuzz/$t/regressions" ] && find "tests/fuzz/$t/regressions" -type f
  [ -n "${fixtures[$t]:-}" ] && find tests/data/hostile -maxdepth 1 -type f -name "${fixtures[$t]}-*"
  return 0
}

echo "== replay of the stored inputs"
for t in "${targets[@]}"; do
  mapfile -t inputs < <(stored_inputs "$t" | sort)
  # Given files, a libFuzzer program runs each of them once and ends.
  if ! "$build/fuzz_$t" "${inputs[@]}" >"$build/fuzz-logs/replay-$t.log" 2>&1; then
    tail -n 40 "$build/fuzz-logs/replay-$t.log"
    echo "replay of $t failed" >&2
    exit 1
  fi
  echo "$t: ${#inputs[@]} inputs"
done

# Fuzzes one target; the corpus grows in build/fuzz/corpus/<target>, which
# starts from the stored inputs.
fuzz_target() {
  local t=$1 corpus="$build/corpus/$1" findings="$build/findings/$1"
  mkdir -p "$corpus" "$findings"
  stored_inputs "$t" | xargs -r cp -t "$corpus"
  "$build/fuzz_$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=10 -seed="$seed" \
    -dict="tests/fuzz/$t.dict" -artifact_prefix="$findings/" -print_final_stats=1 \
    "$corpus" >"$build/fuzz-logs/$t.log" 2>&1
}

echo "== fuzzing, $seconds s per target, $jobs at a time, seed $seed"
declare -A pid_of
failed=()
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_target "$t" &
  pid_of[$t]=$!
  running=$((running + 1))
done
for t in "${targets[@]}"; do
  if ! wait "${pid_of[$t]}"; then failed+=("$t"); fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-logs/$t.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/fuzz-logs/$t.log")
  echo "$t: ${runs:-?} inputs, ${rate:-?} a second"
done

if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "== finding in $t:" >&2
    grep -E -A 30 'ERROR|==[0-9]+==|deadly signal|SUMMARY' "$build/fuzz-logs/$t.log" | head -n 60 >&2 || true
    ls -l "$build/findings/$t" >&2
  done
  exit 1
fi
