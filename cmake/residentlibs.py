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

  residentlibs.py SOURCE_DIR BIN_DIR  exit 1 naming each program and library,
                                      and each call around the journal writer
  residentlibs.py --self-test         shows that a planted library and call fail
"""
import os
import re
import subprocess
import sys
import tempfile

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
JOURNAL_WRITER = {"platform/src/journal.cpp"}
JOURNAL_CALL = re.compile(r"(?<![A-Za-z0-9_])sd_journal_(send|sendv|print|printv|perror)\w*\s*\(")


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


def journal_calls(source):
    faults = []
    for rel, text in treescan.sources(source, JOURNAL_WRITER):
        code = treescan.blank(text)
        for m in JOURNAL_CALL.finditer(code):
            line = code.count("\n", 0, m.start()) + 1
            faults.append(f"{rel}:{line}: {m.group(0).strip()} goes around the journal writer (korv/journal.h)")
    return faults


def check(source, bindir):
    faults = []
    for name in RESIDENT:
        path = os.path.join(bindir, name)
        if not os.path.exists(path):
            faults.append(f"{name}: not built in {bindir}")
            continue
        faults.extend(rare_in(name, loaded(path)))
        faults.extend(settle_missing(name, symbols(path)))
        faults.extend(tls_faults(name, own_tls(path)))
    faults.extend(journal_calls(source))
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
        files = {
            "outside/x/src/a.cpp": "int r = sd_journal_sendv(iov, n);\n",
            "outside/y/src/b.cpp": '// sd_journal_send( in a comment\nauto s = "sd_journal_print(";\n',
            "outside/y/tests/t.cpp": "sd_journal_send(\"MESSAGE=x\", nullptr);\n",
            "platform/src/journal.cpp": "sd_journal_sendv(iov, n);\n",
        }
        for rel, text in files.items():
            path = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        found = journal_calls(tmp)
        if len(found) != 1 or not found[0].startswith("outside/x/src/a.cpp:1:"):
            print(f"self-test: journal calls found {found}")
            ok = False
    if ok:
        print("self-test: a rare library, a missing settle, a large thread-local block and a call around the journal writer fail, the rest passes")
    return 0 if ok else 1


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 3:
        print(__doc__)
        return 2
    faults = check(argv[1], argv[2])
    for f in faults:
        print(f)
    if not faults:
        print(f"{', '.join(RESIDENT)}: no library of a rare road loaded at start, each settles after its start, small thread-local blocks")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
