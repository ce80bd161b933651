#!/bin/sh
# Runs a command beside a private systemd-journald: called inside
# "unshare -m" so the tmpfs over /run (and /var/log/journal) is this mount
# namespace's alone. Then prints the journal as JSON lines to $OUT, once
# a field named $JOURNAL_WAIT_FOR (default KORVANE_EVENT_ID) is in it.
# usage: private_journal.sh OUT command [args...]
set -e
OUT="$1"; shift
mount --make-rprivate / 2>/dev/null || true
mount -t tmpfs tmpfs /run
[ -d /var/log/journal ] && mount -t tmpfs tmpfs /var/log/journal
mkdir -p /run/systemd/journal /run/log/journal
J=
if [ -z "$NO_JOURNALD" ]; then
  /lib/systemd/systemd-journald >/dev/null 2>&1 &
  J=$!
  i=0
  while [ ! -S /run/systemd/journal/socket ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
fi
set +e
"$@"
RC=$?
[ -z "$J" ] && exit $RC
# journald reads its socket asynchronously: wait until the entries are in.
i=0
while [ $i -lt 50 ]; do
  journalctl --directory /run/log/journal -o json --no-pager > "$OUT" 2>/dev/null
  grep -q "${JOURNAL_WAIT_FOR:-KORVANE_EVENT_ID}" "$OUT" && break
  sleep 0.1; i=$((i+1))
done
kill $J 2>/dev/null
wait $J 2>/dev/null
exit $RC
