#!/usr/bin/env bash
# dialcmd as shell scripts call it, beside Postfix's sendmail as shell
# scripts call it, on this machine, in the same pass:
#
#   16 shell loops, each running `dialcmd -ni 001/0001 -v "disk low"` with
#   default options (the dial restriction check, the service state check,
#   the number, the request) one run after the other, against the service
#   of a new installation that `korvinit create` made;
#   16 shell loops, each running `sendmail -t` into the maildrop of a private
#   Postfix instance (its own folders; nothing leaves the maildrop), right
#   before and right after the dialcmd loops (the dialcmd rate is set against
#   the mean of the two).
#
# Each round is a quiet pass and a pass beside `stress-ng --cpu <CPUs>` at
# nice 19, which this script starts and ends. Every round's figures, the
# machine's load, the medians and the lowest round are printed, and the
# system calls of one run of each (strace -c -f, where strace is there); the
# target is dialcmd / sendmail >= 3 in both passes.
#
# Usage: dialcmd_loops.sh [runs per loop, 100] [rounds, 5]
# KORV_LOOPS_DOUBLE=1: the service runs with the line-daemon double that the
# intake bench uses (every request block read, none sent), so that nothing
# leaves and no mail's own settings change between runs; by default the
# real line daemon takes the requests (the default installation's net mails
# a user: each mail takes a Message-ID number from the settings).
# KORV_LOOPS_SINK=1: the script runs in a network namespace of its own,
# where an aiosmtpd sink listens on the installation's mail server port
# (2525 of korvinit's first-run settings), so that the real line daemon's
# mails go out while the loops run (by default none listens there and each
# mail fails at its connection, its Message-ID number taken all the same).
# KORV_LOOPS_PASSES=quiet|loaded runs that pass only; KORV_LOOPS_NICE=<n>
# the neighbour's nice value (19).
# Needs the built programs (KORV_BUILD_DIR, default build/ of the checkout),
# postfix and stress-ng (scripts/deps), and root (the service's account).
set -euo pipefail
top=$(cd "$(dirname "$0")/../../../.." && pwd)
build=${KORV_BUILD_DIR:-$top/build}
runs=${1:-100}
rounds=${2:-5}
loops=16
cpus=$(nproc)
double=${KORV_LOOPS_DOUBLE:-0}
passes=${KORV_LOOPS_PASSES:-quiet loaded}
nice=${KORV_LOOPS_NICE:-19}
sink=${KORV_LOOPS_SINK:-0}
[ "$sink" = 1 ] && [ "$double" = 1 ] && { echo "dialcmd_loops: KORV_LOOPS_SINK and KORV_LOOPS_DOUBLE exclude each other" >&2; exit 2; }
if [ "$sink" = 1 ] && [ -z "${KORV_LOOPS_NETNS:-}" ]; then
  [ -x /usr/bin/unshare ] || { echo "dialcmd_loops: unshare is missing" >&2; exit 2; }
  exec env KORV_LOOPS_NETNS=1 /usr/bin/unshare --net -- "$0" "$@"
fi

needed="korvinit korvanesvc alertcore dialcmd linedaemon"
[ "$double" = 1 ] && needed="$needed alertcore_linedouble"
for p in $needed; do
  [ -x "$build/bin/$p" ] || { echo "dialcmd_loops: $build/bin/$p is not built" >&2; exit 2; }
done
for p in /usr/sbin/sendmail /usr/sbin/postfix /usr/bin/stress-ng; do
  [ -x "$p" ] || { echo "dialcmd_loops: $p is missing (scripts/setup installs it)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/dialcmd-loops.XXXXXX)
svc=
neighbour=
sinkpid=
finish() {
  [ -n "$neighbour" ] && kill -- -"$neighbour" 2>/dev/null || true
  [ -n "$sinkpid" ] && kill "$sinkpid" 2>/dev/null || true
  if [ -n "$svc" ]; then
    kill -TERM "$svc" 2>/dev/null || true
    wait "$svc" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

# A new installation, as a new user gets it.
export KORVANE_SYSROOT=$work/sysroot
"$build/bin/korvinit" create "$work/Korvane" >/dev/null
"$build/bin/korvinit" link >/dev/null
install=$work/Korvane
dialcmd=$install/program/dialcmd
[ -x "$dialcmd" ] || dialcmd=$build/bin/dialcmd

# Its service; with the double, from copies in the installation's program
# folder (the links korvinit made lead into the build).
svcprog=$build/bin/korvanesvc
if [ "$double" = 1 ]; then
  for p in korvanesvc alertcore dialcmd; do
    rm -f "$install/program/$p"
    cp "$build/bin/$p" "$install/program/$p"
  done
  rm -f "$install/program/linedaemon"
  cp "$build/bin/alertcore_linedouble" "$install/program/linedaemon"
  svcprog=$install/program/korvanesvc
  dialcmd=$install/program/dialcmd
  export KORV_LINEDOUBLE_RESULT=none
fi
if [ "$sink" = 1 ]; then
  /usr/sbin/ip link set lo up
  mkdir -p "$work/sink"
  /usr/bin/python3 "$top/tests/support/mailpeers/smtp_sink.py" "$work/sink" 2525 >"$work/sink.out" 2>&1 &
  sinkpid=$!
  for _ in $(seq 1 100); do
    [ -e "$work/sink/ready" ] && break
    sleep 0.1
  done
  [ -e "$work/sink/ready" ] || { echo "dialcmd_loops: the sink did not start; see $work/sink.out" >&2; exit 1; }
fi
setsid "$svcprog" >"$work/svc.out" 2>&1 &
svc=$!
for _ in $(seq 1 300); do
  grep -q "main loop start." "$install/log/smain.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "main loop start." "$install/log/smain.log" 2>/dev/null || {
  echo "dialcmd_loops: the service did not start; see $work/svc.out" >&2
  exit 1
}

# A private Postfix instance: the distribution's defaults, our own folders.
pf=$work/postfix
mkdir -p "$pf/etc" "$pf/spool" "$pf/data"
cp /etc/postfix/master.cf "$pf/etc/master.cf"
cat >"$pf/etc/main.cf" <<EOF
compatibility_level = 3.6
queue_directory = $pf/spool
data_directory = $pf/data
myhostname = bench.invalid
mydomain = invalid
inet_interfaces = loopback-only
EOF
/usr/sbin/postfix -c "$pf/etc" set-permissions >/dev/null 2>&1
/usr/sbin/postfix -c "$pf/etc" check >/dev/null 2>&1
printf 'From: bench@bench.invalid\nTo: nobody@bench.invalid\nSubject: x\n\ndisk low\n' >"$work/message"

now() { date +%s.%N; }

one_dialcmd() { "$dialcmd" -ni 001/0001 -v "disk low" >/dev/null 2>&1; }
one_sendmail() { /usr/sbin/sendmail -C "$pf/etc" -t <"$work/message" >/dev/null 2>&1; }

# Runs 16 loops of one command (a shell function), `runs` runs each, and
# waits for them alone (the service and the neighbour run beside them);
# prints the runs per second and the runs that failed.
run_loops() {
  local what=$1 pids=() a b
  : >"$work/failed"
  a=$(now)
  for _ in $(seq 1 $loops); do
    (
      i=0
      while [ $i -lt "$runs" ]; do
        "$what" || echo x >>"$work/failed"
        i=$((i + 1))
      done
    ) &
    pids+=($!)
  done
  wait "${pids[@]}"
  b=$(now)
  awk -v a="$a" -v b="$b" -v n=$((loops * runs)) -v f="$(wc -l <"$work/failed")" \
    'BEGIN { printf "%.1f %d\n", (n - f) / (b - a), f }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
lowest() { sort -g | head -1; }

# The system calls of one run of each, as strace counts them (the second
# run of dialcmd: the first of an installation reads its settings anew).
if [ -x /usr/bin/strace ]; then
  one_dialcmd || true
  /usr/bin/strace -c -f -o "$work/dialcmd.strace" "$dialcmd" -ni 001/0001 -v "disk low" >/dev/null 2>&1 || true
  /usr/bin/strace -c -f -o "$work/sendmail.strace" /usr/sbin/sendmail -C "$pf/etc" -t <"$work/message" >/dev/null 2>&1 || true
  for w in dialcmd sendmail; do
    echo "system calls of one $w run: $(awk '$NF == "total" { print $(NF - 2) }' "$work/$w.strace")"
  done
fi

echo "dialcmd_loops: $loops shell loops of $runs runs each, $rounds round(s), $cpus CPUs$([ "$double" = 1 ] && echo ", line-daemon double")$([ "$sink" = 1 ] && echo ", mails going out to an aiosmtpd sink")"
: >"$work/ratios.quiet"
: >"$work/ratios.loaded"
for r in $(seq 1 "$rounds"); do
  for pass in $passes; do
    if [ "$pass" = loaded ]; then
      setsid nice -n "$nice" /usr/bin/stress-ng --cpu "$cpus" --quiet 2>/dev/null &
      neighbour=$!
      sleep 1
    fi
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    rm -f "$pf/spool/maildrop/"* 2>/dev/null || true
    read -r before _ < <(run_loops one_sendmail)
    read -r rate failed < <(run_loops one_dialcmd)
    read -r after _ < <(run_loops one_sendmail)
    if [ -n "$neighbour" ]; then
      kill -- -"$neighbour" 2>/dev/null || true
      wait "$neighbour" 2>/dev/null || true
      neighbour=
    fi
    ratio=$(awk -v d="$rate" -v a="$before" -v b="$after" 'BEGIN { printf "%.2f", d / ((a + b) / 2) }')
    echo "round $r, $pass (load $load): dialcmd $rate runs/s ($failed failed); sendmail $before before, $after after; ratio $ratio"
    echo "$ratio" >>"$work/ratios.$pass"
  done
done
ok=1
for pass in $passes; do
  m=$(median <"$work/ratios.$pass")
  low=$(lowest <"$work/ratios.$pass")
  verdict=$(awk -v m="$m" 'BEGIN { print (m >= 3) ? "holds" : "MISSED" }')
  [ "$verdict" = holds ] || ok=0
  echo "median $pass: dialcmd / sendmail $m, lowest round $low (target >= 3): $verdict"
done
if [ "$sink" = 1 ]; then
  # The mails still on their way leave within seconds.
  sleep 5
  echo "mails at the sink: $(find "$work/sink" -name '*.eml' | wc -l)"
fi
[ "$ok" = 1 ] && echo "all targets hold" || echo "NOT all hold"
