#!/bin/sh
# Lets members of the local group "users" operate the mail confirmation
# viewer: run its programs, read and change the records and memos, read the
# viewer user file, write its debug logs and read the mail boxes (error
# mails). The user file lies in the installation's data folder, whose other
# files (the log collection list among them) the group must not replace:
# the group reads that one file and writes nothing there.
# Started as: CACLS.bat <installation folder> <mail box folder> <log folder>
# Values are used only as quoted arguments, never as script text.
set -u
root=${1-}
msgbox=${2-}
logdir=${3-}
group=users
[ -n "$root" ] && [ -d "$root" ] || exit 2
command -v setfacl >/dev/null 2>&1 || exit 3

failed=0
# Pass through a folder (no listing, no change).
pass() { [ -d "$1" ] || return 0; setfacl -m "g:$group:x" -- "$1" || failed=1; }
# Read a folder tree.
read_tree() {
  [ -d "$1" ] || return 0
  setfacl -R -m "g:$group:rX" -- "$1" || failed=1
  setfacl -R -d -m "g:$group:rX" -- "$1" || failed=1
}
# Read and change a folder tree, files made later included.
change_tree() {
  [ -d "$1" ] || return 0
  setfacl -R -m "g:$group:rwX" -- "$1" || failed=1
  setfacl -R -d -m "g:$group:rwX" -- "$1" || failed=1
}

pass "$root"
read_tree "$root/program"
change_tree "$root/MCONF"
pass "$root/data"
if [ -f "$root/data/kvmlvusr.ini" ]; then setfacl -m "g:$group:r" -- "$root/data/kvmlvusr.ini" || failed=1; fi
change_tree "$root/temp"
[ -n "$logdir" ] && change_tree "$logdir"
[ -n "$msgbox" ] && read_tree "$msgbox"
exit $failed
