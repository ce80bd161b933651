#!/bin/bash
# Link launcher of a command program linked whole (static-pie): no loader,
# no libc or libm to map and bind at each start. The program's static
# closure already holds what our shared libraries export, and its own
# SQLite is linked from the archive, so those shared libraries (which
# --as-needed dropped from the dynamic link) and the options of a dynamic
# link go; a system library is taken from its archive beside it, and one
# without an archive stays on the line and fails the link.
own=$(realpath -m -- "$KORV_OWN_LIB_DIR")
args=()
sqlite=()
for a in "$@"; do
  case "$a" in
    -static-libstdc++ | -static-libgcc | -ldl) ;;
    */libsqlite3.so) ;;
    # SQLite's archive goes last, after the layers that call it, wherever
    # the line named it.
    */libsqlite3.a) sqlite=("$a") ;;
    *.so)
      if [ "$(dirname "$(realpath -m -- "$a")")" != "$own" ]; then
        if [ -f "${a%.so}.a" ]; then args+=("${a%.so}.a"); else args+=("$a"); fi
      fi ;;
    *) args+=("$a") ;;
  esac
done
# The name services such a program can use (platform/src/sysroot.cpp),
# linked into every one of them.
extra=(-Wl,--undefined=KorvStaticNameServices)
# KORV_HUGE_TEXT=1: the code segment on 2 MB boundaries, start and end, and
# the step that maps it from huge pages (platform/src/hugetext.cpp).
if [ "${KORV_HUGE_TEXT:-0}" = 1 ]; then
  extra+=(-Wl,-z,max-page-size=0x200000 -Wl,-z,separate-code
          "-Wl,-T,$(dirname -- "$0")/huge_text.ld" -Wl,--undefined=KorvHugeText)
fi
exec "${args[@]}" "${sqlite[@]}" -static-pie "${extra[@]}"
