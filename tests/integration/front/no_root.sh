#!/bin/sh
# Runs inside "unshare -m": the machine's default system root is hidden by
# a tmpfs over /var/lib of this mount namespace alone, so the programs find
# no installation there whatever the machine holds.
# usage: no_root.sh <bin folder> <out folder> <window>...
BIN=$1; OUT=$2; shift 2
mount --make-rprivate / 2>/dev/null || true
mount -t tmpfs tmpfs /var/lib || exit 90
unset KORVANE_SYSROOT DISPLAY WAYLAND_DISPLAY
# The command: refused at once, with its code and one line.
"$BIN/dialcmd" -ni 001:0001 -m test >"$OUT/dialcmd.out" 2>"$OUT/dialcmd.err" </dev/null
echo $? >"$OUT/dialcmd.rc"
"$BIN/dialcmd" --help >"$OUT/help.out" 2>"$OUT/help.err" </dev/null
echo $? >"$OUT/help.rc"
# A window: its refusal on the terminal (and in its box, which nobody
# answers here: the window is ended once the line is out).
for w in "$@"; do
  QT_QPA_PLATFORM=offscreen "$BIN/$w" >"$OUT/$w.out" 2>"$OUT/$w.err" </dev/null &
  pid=$!
  i=0
  while [ $i -lt 200 ] && ! grep -q "no installation" "$OUT/$w.err" 2>/dev/null && kill -0 $pid 2>/dev/null; do
    sleep 0.1; i=$((i+1))
  done
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
done
# Nothing may have made the default root.
ls -A /var/lib >"$OUT/varlib.txt"
exit 0
