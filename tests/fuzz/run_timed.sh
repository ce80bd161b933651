#!/usr/bin/env bash
# Runs every libFuzzer program of a folder over its corpus for a bounded
# time, several at once: the fuzzing CI does after the seed replays. A
# program that stops (on its own check, a sanitizer's finding, a leak, a
# hang past the per-input bound or the memory bound) fails the run, and the
# input it stopped on is saved into its corpus as a new seed, so that the
# seed replays show it from then on. Each program runs in a scratch folder
# of its own (its TMPDIR too), removed afterwards.
# usage: run_timed.sh <folder of fuzz_* programs> <corpus folder> [name ...]
#   KORV_FUZZ_SECONDS  time per program (5)
#   KORV_JOBS          programs at once (the processors)
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: $0 <folder of fuzz_* programs> <corpus folder> [name ...]" >&2; exit 2; }
bin=$(readlink -f "$1") corpus=$(readlink -f "$2")
shift 2
seconds=${KORV_FUZZ_SECONDS:-5}
jobs=${KORV_JOBS:-$(nproc)}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvfuzz-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

one() {
  local name=$1 prog=$bin/fuzz_$1 seeds=$corpus/$1
  local work
  work=$(mktemp -d "$scratch/$name.XXXXXX") || return 1
  mkdir "$work/found" "$work/tmp"
  if [ ! -d "$seeds" ]; then
    echo "fuzz_$name: no corpus $seeds" >&2
    return 1
  fi
  # A corpus of floods (the modem targets' megabytes) is fuzzed in pieces
  # of 4 KiB: the whole seeds are the replays' part.
  local len=()
  if [ -n "$(find "$seeds" -maxdepth 1 -type f -size +64k -print -quit)" ]; then
    len=(-max_len=4096)
  fi
  local rc=0
  (cd "$work" && TMPDIR=$work/tmp KORV_TEST_PORTS_DIR=$work/tmp/ports \
     timeout --kill-after=30 $((seconds + 120)) "$prog" -max_total_time="$seconds" -timeout=30 \
     -rss_limit_mb=4096 -print_final_stats=0 "${len[@]}" -artifact_prefix="$work/" \
     "$work/found" "$seeds" >"$work/log" 2>&1) || rc=$?
  if [ "$rc" -eq 0 ]; then
    local runs
    runs=$(grep -o '#[0-9]*	DONE' "$work/log" | tail -n 1 | tr -dc 0-9)
    echo "fuzz_$name: ${seconds} s without a stop${runs:+ ($runs runs)}"
    return 0
  fi
  tail -n 40 "$work/log" >&2
  local input
  input=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
            -o -name 'oom-*' -o -name 'slow-unit-*' \) -print -quit)
  if [ -n "$input" ]; then
    local saved
    saved=$seeds/stop-$(sha1sum "$input" | cut -c1-16)
    cp "$input" "$saved"
    echo "fuzz_$name: stopped (exit $rc) on an input saved as a new seed: $saved" >&2
  else
    echo "fuzz_$name: stopped (exit $rc) without an input to save" >&2
  fi
  return 1
}
export -f one
export bin corpus seconds scratch

if [ $# -gt 0 ]; then
  names=("$@")
else
  mapfile -t names < <(cd "$bin" && ls fuzz_* 2>/dev/null | sed -n 's/^fuzz_\([A-Za-z0-9_]*\)$/\1/p' | LC_ALL=C sort)
fi
if [ "${#names[@]}" -eq 0 ]; then
  echo "$0: no fuzz programs in $bin" >&2
  exit 1
fi
began=$(date +%s)
printf '%s\n' "${names[@]}" > "$scratch/names"
failed=0
xargs -a "$scratch/names" -P "$jobs" -I{} bash -c 'one "$1"' _ {} || failed=1
echo "fuzz: ${#names[@]} programs ran ${seconds} s each over their corpora, $jobs at once, in $(( $(date +%s) - began )) s"
exit "$failed"
