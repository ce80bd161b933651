#!/bin/sh
# Runs one libFuzzer program once over each file of its seed corpus, whole
# and without fuzzing: a seed that crashes it, or stops it on its own check,
# fails the run. What the program leaves (a crash input) goes to scratch of
# its own, removed afterwards.
# usage: run_seeds.sh <fuzz program> <corpus folder>
set -u
[ $# -eq 2 ] || { echo "usage: $0 <fuzz program> <corpus folder>" >&2; exit 2; }
prog=$(readlink -f "$1") corpus=$(readlink -f "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/korvseeds-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
find "$corpus" -maxdepth 1 -type f | LC_ALL=C sort > "$work/seeds"
if [ ! -s "$work/seeds" ]; then
  echo "$0: no seed files in $corpus" >&2
  exit 1
fi
n=$(wc -l < "$work/seeds")
# One file after another in one process, as the fuzzer runs its inputs.
cd "$work" || exit 1
tr '\n' '\0' < seeds | xargs -0 "$prog" -rss_limit_mb=4096 -artifact_prefix="$work/" >"$work/out" 2>&1
rc=$?
if [ "$rc" -ne 0 ]; then
  tail -n 60 "$work/out" >&2
  echo "$(basename "$prog"): stopped on a seed of $corpus (exit $rc)" >&2
  exit 1
fi
echo "$(basename "$prog"): $n seed files"
