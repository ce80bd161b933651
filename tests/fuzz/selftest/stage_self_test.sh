#!/usr/bin/env bash
# The fuzz stage's self-test: run_timed.sh over a target planted to stop on
# text after a byte-order mark fails, names the target and saves the input
# it stopped on into the target's corpus as a new seed.
# usage: stage_self_test.sh <planted program> <run_timed.sh>
set -u
prog=$(readlink -f "$1") run=$(readlink -f "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/korvstage-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/corpus/planted_bom"
ln -s "$prog" "$work/bin/fuzz_planted_bom"
printf '\xef\xbb' > "$work/corpus/planted_bom/seed"
rc=0
KORV_FUZZ_SECONDS=60 "$run" "$work/bin" "$work/corpus" > "$work/out" 2>&1 || rc=$?
saved=$(find "$work/corpus/planted_bom" -name 'stop-*' -print -quit)
ok=1
if [ "$rc" -eq 0 ]; then
  echo "self-test: the stage passed over a target that stops on a byte-order mark" >&2
  ok=0
fi
if ! grep -q "fuzz_planted_bom: stopped" "$work/out"; then
  echo "self-test: the stage did not name the target that stopped" >&2
  ok=0
fi
if [ -z "$saved" ] || [ "$(head -c 3 "$saved" | od -An -tx1 | tr -d ' \n')" != efbbbf ]; then
  echo "self-test: the input it stopped on was not saved as a new seed" >&2
  ok=0
fi
if [ "$ok" -ne 1 ]; then
  tail -n 20 "$work/out" >&2
  exit 1
fi
echo "self-test: the planted target's stop fails the stage and its input is saved as $(basename "$saved")"
