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
for a in "$@"; do
  case "$a" in
    -static-libstdc++ | -static-libgcc | -ldl) ;;
    */libsqlite3.so) ;;
    *.so)
      if [ "$(dirname "$(realpath -m -- "$a")")" != "$own" ]; then
        if [ -f "${a%.so}.a" ]; then args+=("${a%.so}.a"); else args+=("$a"); fi
      fi ;;
    *) args+=("$a") ;;
  esac
done
# The name services such a program can use (platform/src/sysroot.cpp),
# linked into every one of them.
exec "${args[@]}" -static-pie -Wl,--undefined=KorvStaticNameServices
