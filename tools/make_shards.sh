#!/usr/bin/env bash
# Splits the test list of a working directory into N shard working
# directories, for running the shards side by side (GNU parallel, a Slurm
# array job; see the README's Performance section). Shard s (0 .. N-1) is
# SHARDDIR/s: links to everything in WD but its test list, so that the
# models, the lexicon and the recordings are shared and nothing is copied,
# and a test list of its own with the entries s, s + N, s + 2N, .. of WD's.
# hmm_dump names its files after the entries, so the shards' files in one
# OUTDIR are those of one run over the whole list.
#
# usage: tools/make_shards.sh WD N SHARDDIR
set -euo pipefail
if [ $# -ne 3 ] || ! [[ "$2" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 WD N SHARDDIR (N shards of WD's test list as working directories in SHARDDIR)" >&2
  exit 2
fi
wd=$(cd "$1" && pwd)
shards=$2
out=$3
list="$wd/testwavefilelist.txt"
[ -f "$list" ] || { echo "$0: $list does not exist" >&2; exit 1; }
mkdir -p "$out"
for ((s = 0; s < shards; s++)); do
  mkdir -p "$out/$s"
  for item in "$wd"/* "$wd"/.[!.]*; do
    [ -e "$item" ] || continue
    name=$(basename "$item")
    [ "$name" = testwavefilelist.txt ] && continue
    ln -sfn "$item" "$out/$s/$name"
  done
  : > "$out/$s/testwavefilelist.txt"
done
# The list's entries are its white-space-separated tokens, in order.
awk -v n="$shards" -v out="$out" '{
  for (i = 1; i <= NF; i++) { gsub(/\r/, "", $i); if ($i != "") { print $i > (out "/" (k % n) "/testwavefilelist.txt"); k++ } }
}' "$list"
