#!/usr/bin/env bash
# Splits the test list of a working directory into N shard working
# directories, for running the shards side by side (GNU parallel, a Slurm
# array job; see docs/performance.md). Shard s (0 .. N-1) is
# SHARDDIR/s: a test list of its own with the entries s, s + N, s + 2N, .. of
# WD's, and links to the inputs it reads and nothing else: the model list,
# the definitions it names (in a folder HMM_model of the shard's own), the
# lexicon, and the recordings of its entries (in folders of the shard's own).
# So nothing is copied, and what a run in a shard writes (its log, its
# results) stays in the shard: no link leads it back into WD. hmm_dump names
# its files after the entries, so the shards' files in one OUTDIR are those
# of one run over the whole list.
#
# An entry must start with a separator and stay below WD to be linked; one
# that does not (joined to WD's own name, or climbing out of it) is named on
# standard error, and its shard reports the recording missing.
#
# usage: tools/make_shards.sh WD N SHARDDIR
set -euo pipefail
if [ $# -ne 3 ] || ! [[ "$2" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 WD N SHARDDIR (N shards of WD's test list as working directories in SHARDDIR)" >&2
  exit 2
fi
wd=$(cd "$1" && pwd)
[ -f "$wd/testwavefilelist.txt" ] || { echo "$0: $wd/testwavefilelist.txt does not exist" >&2; exit 1; }
mkdir -p "$3"
out=$(cd "$3" && pwd)
case "$out/" in
  "$wd/"*) echo "$0: SHARDDIR $out is inside WD $wd: the shards would be read as WD's files" >&2; exit 1 ;;
esac
exec /usr/bin/python3 - "$wd" "$2" "$out" <<'EOF'
import os
import sys

wd, shards, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
# The names of a working directory (tools/harness_constants.py has them too).
MODEL_LIST, MODEL_DIR = "rcdmodel", "HMM_model"
LEXICON, TEST_LIST = "name_num40-200408-sil.txt", "testwavefilelist.txt"


def link(target, name):
    """name -> target, replacing an earlier link of that name."""
    os.makedirs(os.path.dirname(name), exist_ok=True)
    if os.path.islink(name):
        os.remove(name)
    os.symlink(target, name)


# The list's entries are its white-space-separated tokens, in order.
with open(os.path.join(wd, TEST_LIST), "rb") as f:
    entries = f.read().split()
models = []
try:
    with open(os.path.join(wd, MODEL_LIST), "rb") as f:
        tokens = f.read().split()
    models = [t.decode("utf-8", "surrogateescape") for t in tokens[1:1 + int(tokens[0])]]
except (OSError, ValueError, IndexError):
    pass  # each shard reports the model list as WD's run would

for s in range(shards):
    shard = os.path.join(out, str(s))
    os.makedirs(shard, exist_ok=True)
    # Links of an earlier split (or of an older version of this script, which
    # linked every file of WD) go first: the shard holds only what is made here.
    for folder, _, names in os.walk(shard):
        for name in names:
            if os.path.islink(os.path.join(folder, name)):
                os.remove(os.path.join(folder, name))
    for name in (MODEL_LIST, LEXICON):
        if os.path.lexists(os.path.join(wd, name)):
            link(os.path.join(wd, name), os.path.join(shard, name))
    for name in models:
        if "/" not in name and name not in ("", ".", "..") and os.path.lexists(os.path.join(wd, MODEL_DIR, name)):
            link(os.path.join(wd, MODEL_DIR, name), os.path.join(shard, MODEL_DIR, name))
    os.makedirs(os.path.join(shard, MODEL_DIR), exist_ok=True)
    mine = entries[s::shards]
    with open(os.path.join(shard, TEST_LIST), "wb") as f:
        f.write(b"".join(e + b"\n" for e in mine))
    for index, raw in zip(range(s, len(entries), shards), mine):
        entry = raw.decode("utf-8", "surrogateescape")
        path = entry.replace("\\", "/")
        below = os.path.normpath(path.lstrip("/")) if path.startswith("/") else None
        if below is None or below == "." or below.startswith("../") or below == "..":
            print("make_shards.sh: entry %d (%s) is not below %s: not linked into shard %d" % (index, entry, wd, s),
                  file=sys.stderr)
            continue
        # The folders the entry names on its way ("wav/../b.raw" needs wav/).
        os.makedirs(os.path.join(shard, os.path.dirname(path.lstrip("/"))), exist_ok=True)
        link(os.path.join(wd, below), os.path.join(shard, below))
EOF
