#!/usr/bin/env python3
"""The programs of an idle service tree load only what they call at rest.

A library loaded by a program that stays resident costs that process its
relocations, its symbol tables and its start-up for as long as the service
runs, whether or not a road ever calls it. The programs every default
installation runs (RESIDENT) therefore load none of the libraries of a
rare road (RARE); the code of such a road loads its library when it first
runs. Journal entries are sent by the platform's journal writer alone
(platform/src/journal.cpp), never through the journal library. Each of
them bounds its allocator's arenas before its first thread and gives back,
once its start is done, what only the start used (korv/resident.h: both
calls are in its dynamic symbols). Thread-local storage of our own objects
stays small (TLS_BOUND bytes an object): each thread of a process that
loads an object is given, and has zeroed, a block of that size, whether
it uses the variables or not.

The calls around the journal writer are read as the compiler reads the tree
(cmake/clangscan.py: each use resolved to its declaration, in every header
a unit includes, macros expanded): a use of the journal library's senders
(JOURNAL_SENDERS), called or taken as a value, by any alias or asm label.

  residentlibs.py SOURCE_DIR BIN_DIR BUILD_DIR  exit 1 naming each program and
                                      library, and each call around the journal writer
  residentlibs.py --self-test         shows that a planted library and call fail
"""
import os
import re
import subprocess
import sys
import tempfile

import clangscan
import treescan

RESIDENT = ["korvanesvc", "alertcore", "linedaemon", "agentsvc", "mncmdsvc"]
RARE = {
    "libsystemd.so": "the journal library: entries go through korv/journal.h",
    "libasound.so": "sound: opened at the first sound (korv/lazylib.h)",
    "libsndfile.so": "sound files: opened at the first sound (korv/lazylib.h)",
    "libfreetype.so": "fax glyphs: opened at the first page drawn (korv/lazylib.h)",
    "libfontconfig.so": "fax fonts: opened at the first page drawn (korv/lazylib.h)",
    "libgcab-1.0.so": "cabinets: opened at the first cabinet (korv/lazylib.h)",
    "libglib-2.0.so": "GLib comes only with the cabinet library",
    "libssl.so": "TLS: opened at the first TLS handshake (korv/lazylib.h)",
    "libcrypto.so": "the crypto library: opened at the first TLS handshake, digest or request (korv/lazylib.h)",
}
TLS_BOUND = 2048
SYSTEM_DIRS = ("/lib", "/usr/lib", "/lib64", "/usr/lib64")
SETTLE_CALLS = {
    "_ZN4korv8resident5BeginEv": "korv::resident::Begin() before its first thread",
    "_ZN4korv8resident6SettleEv": "korv::resident::Settle() once its start is done",
}
# The journal library's senders; the platform's writer (korv/journal.h)
# sends its own datagram and calls none of them.
JOURNAL_SENDERS = {"sd_journal_send", "sd_journal_sendv", "sd_journal_print", "sd_journal_printv",
                   "sd_journal_perror", "sd_journal_send_with_location", "sd_journal_sendv_with_location",
                   "sd_journal_print_with_location", "sd_journal_printv_with_location",
                   "sd_journal_perror_with_location"}


def loaded(program):
    """The shared libraries the loader maps for a program, by file name."""
    return [os.path.basename(p) for p in loaded_paths(program)]


def loaded_paths(program):
    """The shared libraries the loader maps for a program, as found."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    paths = []
    for line in out.splitlines():
        parts = line.strip().split()
        if not parts:
            continue
        if "=>" in parts and parts.index("=>") + 1 < len(parts):
            paths.append(parts[parts.index("=>") + 1])
        else:
            paths.append(parts[0])
    return paths


def tls_size(path):
    """The size of an object's thread-local storage block (PT_TLS)."""
    out = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if parts and parts[0] == "TLS" and len(parts) > 5:
            return int(parts[5], 16)
    return 0


def tls_faults(name, sizes):
    return [f"{name}: {os.path.basename(obj)} has {size} bytes of thread-local storage (more than {TLS_BOUND}), "
            f"laid out in every thread: keep a large per-thread object on the heap of the thread that uses it"
            for obj, size in sizes if size > TLS_BOUND]


def own_tls(program):
    objs = [program] + [p for p in loaded_paths(program)
                        if p.startswith("/") and not p.startswith(SYSTEM_DIRS) and os.path.exists(p)]
    return [(o, tls_size(o)) for o in objs]


def symbols(program):
    """The dynamic symbols a program names (imported or its own)."""
    out = subprocess.run(["nm", "-D", program], capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def settle_missing(name, syms):
    return [f"{name} does not call {why} (korv/resident.h)" for sym, why in SETTLE_CALLS.items() if sym not in syms]


def rare_in(name, libs):
    faults = []
    for lib in libs:
        for r, why in RARE.items():
            if lib == r or lib.startswith(r + "."):
                faults.append(f"{name} loads {lib} at its start ({why})")
    return faults


def journal_calls(all_facts):
    faults = set()
    for data in all_facts.values():
        table = data["table"]
        for row in data["uses"]:
            u = clangscan.Use(table, row)
            sender = u.asm if u.asm in JOURNAL_SENDERS else u.name
            if u.file and u.kind in ("call", "value") and sender in JOURNAL_SENDERS and \
                    (u.decl_file.startswith("/") or u.asm == sender):
                faults.add(f"{u.file}:{u.line}: {u.where}: {sender} goes around the journal writer (korv/journal.h)")
    return sorted(faults)


def check(source, bindir, build):
    faults = []
    for name in RESIDENT:
        path = os.path.join(bindir, name)
        if not os.path.exists(path):
            faults.append(f"{name}: not built in {bindir}")
            continue
        faults.extend(rare_in(name, loaded(path)))
        faults.extend(settle_missing(name, symbols(path)))
        faults.extend(tls_faults(name, own_tls(path)))
    faults.extend(journal_calls(clangscan.facts(build, source)))
    return faults


def self_test():
    ok = True
    if (not rare_in("x", ["libc.so.6", "libsystemd.so.0"]) or rare_in("x", ["libc.so.6", "libsystemd-shared.so"])
            or not rare_in("x", ["libcrypto.so.3"])):
        print("self-test: the rare library was not told from another")
        ok = False
    if settle_missing("x", set(SETTLE_CALLS)) or len(settle_missing("x", {"_ZN4korv8resident5BeginEv"})) != 1:
        print("self-test: a program without its settle was not told")
        ok = False
    if tls_faults("x", [("/a/libx.so", TLS_BOUND)]) or len(tls_faults("x", [("/a/liby.so", 5000), ("/a/x", 8)])) != 1:
        print("self-test: a large thread-local block was not told")
        ok = False
    with tempfile.TemporaryDirectory() as tmp:
        j = "#include <systemd/sd-journal.h>\n"
        planted = {
            "outside/x/src/a.cpp": j + "int F(const struct iovec* iov, int n) { return sd_journal_sendv(iov, n); }\n",
            "outside/x/src/alias.cpp": j + "auto put = &sd_journal_print;\n",
            "outside/x/src/asm.cpp": ('extern "C" int jput(int, const char*, ...) __asm__("sd_journal_print");\n'
                                      'int F() { return jput(6, "x"); }\n'),
            "outside/x/src/macro.cpp": j + '#include "m.h"\nint F() { return SAY("x"); }\n',
        }
        clean = {
            "outside/y/src/b.cpp": '// sd_journal_send( in a comment\nconst char* s = "sd_journal_print(";\n',
            "outside/y/src/read.cpp": j + "int F(sd_journal* r) { return sd_journal_next(r); }\n",
            "outside/y/tests/t.cpp": j + 'int F() { return sd_journal_send("MESSAGE=x", nullptr); }\n',
        }
        support = {"outside/x/src/m.h": "#define SAY(t) sd_journal_print(6, \"%s\", t)\n"}
        units = sorted(p for p in {**planted, **clean} if p.endswith(".cpp"))
        build, src = clangscan.plant_build(tmp, {**planted, **clean, **support}, units, tests={"outside/y/tests/t.cpp"})
        found = journal_calls(clangscan.facts(build, src, jobs=4, progress=False))
        ok = treescan.planted_found(found, planted, clean, "call around the journal writer") and ok
    if ok:
        print("self-test: a rare library, a missing settle, a large thread-local block and a call around the journal writer fail, the rest passes")
    return 0 if ok else 1


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 4:
        print(__doc__)
        return 2
    faults = check(argv[1], argv[2], argv[3])
    for f in faults:
        print(f)
    if not faults:
        print(f"{', '.join(RESIDENT)}: no library of a rare road loaded at start, each settles after its start, small thread-local blocks")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
