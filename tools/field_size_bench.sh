#!/usr/bin/env bash
# The field-size figures of docs/performance.md: the decision of 3 s and
# 10 min recordings on the field-size set (hmm_bench's BM_Field* rows), the
# split between scoring and search, many utterances at once, the demo's set
# with copies, loading; then, a process per measurement (hmm_field_run), the
# beam's agreement with the exhaustive decision, the memory of the decision
# by recording length, and the time and memory of loading the set from its
# definition files. Prints the machine's load before and after each part.
#
#   tools/field_size_bench.sh [BUILD_DIR [REPETITIONS]]
#
# BUILD_DIR: a build with the benchmarks (default build/dev-release);
# REPETITIONS: of each benchmark row (default 5; the rows report medians).
# The definition files (about 610 MB) go to a temporary folder, removed at
# the end. Takes about 20 minutes on 15 cores.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev-release}
repetitions=${2:-5}
bench=$build/hmm_bench
run=$build/hmm_field_run
for program in "$bench" "$run"; do
  [ -x "$program" ] || { echo "field_size_bench: $program is missing (cmake --build --preset dev-release)" >&2; exit 1; }
done
cores=$(nproc)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

load() { echo "== load: $(uptime)"; }

load
echo "== the scoring's brute-force limit and the front end of 3 s, for scale"
"$bench" --benchmark_filter='BM_LimitLoop$|BM_ExtractFeatures3s/avx512$' --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true --benchmark_display_aggregates_only=true 2>&1 |
  grep -E '^(BM_|Run on|Load)' | grep -v -E '_(mean|stddev|cv)'
echo "== the decision, its split, many at once ($repetitions repetitions, medians)"
"$bench" --benchmark_filter='BM_Field' --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true --benchmark_display_aggregates_only=true 2>&1 |
  grep -E '^(BM_|Run on|Load)' | grep -v -E '_(mean|stddev|cv)'
load
echo "== copies of the demo's set, loading"
"$bench" --benchmark_filter='BM_DemoCopies|BM_LoadDemo|BM_LoadField' --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true --benchmark_display_aggregates_only=true 2>&1 |
  grep -E '^BM_' | grep -v -E '_(mean|stddev|cv)'
load

echo "== the beam against the exhaustive decision: 200 recordings of 3 s, $cores task threads"
"$run" agree 200 3 "$cores" 25 50 100 200 400 800
load

echo "== memory of one decision by recording length ($cores task threads)"
printf '%-6s %8s %12s %12s %12s %12s %12s %12s %10s\n' beam seconds features_mb process_peak decide_growth cells_mb winner_mb choices_mb rtf
for beam in 0 200; do
  for seconds in 3 27.5 60 300 600 1200; do
    out=$("$run" decide "$seconds" "$beam" "$cores")
    value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
    printf '%-6s %8s %12s %12s %12s %12s %12s %12s %10s\n' "$beam" "$seconds" "$(value features_mb)" "$(value process_peak_mb)" \
      "$(value decide_growth_mb)" "$(value scratch_cells_mb)" "$(value scratch_winner_cells_mb)" "$(value scratch_choices_mb)" \
      "$(value rtf)"
  done
done
echo "-- 10 min on one task thread"
for beam in 0 200; do
  "$run" decide 600 "$beam" 1 | awk -v b="$beam" '$1 ~ /^(process_peak_mb|decide_growth_mb|rtf)$/ { printf "beam %s %s %s\n", b, $1, $2 }'
done
load

echo "== loading the set from its definition files"
"$run" write "$scratch/field"
for threads in 1 "$cores"; do
  for round in 1 2 3; do
    /usr/bin/time -f "maxrss_kb %M wall_s %e" "$run" load "$scratch/field" "$threads" 2>&1 |
      awk -v t="$threads" -v r="$round" '$1 ~ /^(load_seconds|process_peak_mb|rss_after_mb|set_mb|maxrss_kb)$/ { printf "threads %s round %s %s %s\n", t, r, $1, $2 }'
  done
done
load
