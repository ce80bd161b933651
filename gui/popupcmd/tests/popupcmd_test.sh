#!/bin/sh
# popupcmd: arguments, the text read up to 0x1A, the time-out, bad command lines.
set -u
P="$1"
export QT_QPA_PLATFORM=offscreen
fail() { echo "FAIL: $*"; exit 1; }
out=$(printf 'first line\nsecond\032ignored' | KORV_POPUP_PRINT=1 "$P" -u admin -t 'Title; x') || fail "print run"
[ "$out" = "$(printf 'title=Title; x\nuser=admin\ntext=first line\nsecond')" ] || fail "shown: $out"
start=$(date +%s)
printf 'text\032' | "$P" -s 1 -u admin -t T || fail "timed run"
[ $(( $(date +%s) - start )) -le 20 ] || fail "did not close"
"$P" -u admin </dev/null 2>/dev/null; [ $? -eq 2 ] || fail "missing -t"
"$P" -s x -u a -t b </dev/null 2>/dev/null; [ $? -eq 2 ] || fail "bad -s"
echo ok
