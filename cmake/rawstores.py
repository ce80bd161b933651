#!/usr/bin/env python3
"""The writers of the installation go through the platform's store layer
(korv/filemode.h and korv/storeguard.h: Replace, Remove, RemoveTree, Rename,
Create, OpenOrCreate, OpenStream; KorvCopyFile of the class library), which
refuses a store while a restore is pending and tells what the running
service takes at its next start. A raw file-system store in production code
goes around it, in any form the compiler takes:

  the C library's and POSIX's unlink, remove, rename, link, symlink,
  truncate, creat (and their *at forms), open with a flag that writes, fopen
  with a mode that writes or one the source does not show; the C++ library's
  output and read-write streams, std::filesystem's remove, rename, copy and
  copy_file (through any namespace alias or using declaration); Qt's QSaveFile,
  QFile::remove, rename, copy and link, a QFile or QDir opened for writing or
  removed; GLib's g_unlink, g_remove, g_rename and g_file_set_contents.

Read as the compiler reads the tree (cmake/clangscan.py: every production
unit of the build's compile database through libclang, each use resolved to
the declaration it names, in the unit and every header it includes; a
call's flags and mode as the compiler folds them), a record library of
common/ as much as a window; the platform's own layer is exempt. Each
function that still holds such calls is listed in rawstores_allowed.txt
with how many and why (its own temporary files, an export to a path the
operator names, the restore itself, records no restore puts back, run-time
files of a service). A call beyond the list fails, naming the file, line and
function; a list that counts more than a function holds fails as well, so
that it never keeps room for a new one.

  rawstores.py <build> <source tree>   check the tree
  rawstores.py --self-test             each planted raw store fails the check
"""
import os
import re
import sys
import tempfile

import clangscan
import treescan

ALLOWED = "rawstores_allowed.txt"
# The layer itself.
LAYER = ("platform/",)

# The C library's and POSIX's stores by path (declared so in the system's headers).
PATH_CALLS = {"unlink", "unlinkat", "rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat",
              "truncate", "truncate64", "creat", "creat64", "rmdir", "remove", "g_unlink", "g_remove", "g_rename",
              "g_file_set_contents", "g_creat"}
FS_CALLS = {"remove", "remove_all", "rename", "copy", "copy_file", "resize_file", "create_hard_link", "create_symlink",
            "create_directory_symlink", "copy_symlink"}
OPEN_CALLS = {"open": 1, "open64": 1, "openat": 2, "openat64": 2, "__open_2": 1, "__openat_2": 2}
FOPEN_CALLS = {"fopen", "freopen", "fopen64", "g_fopen"}
# O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND and O_TMPFILE's own bit.
WRITE_FLAGS = 0o1 | 0o2 | 0o100 | 0o1000 | 0o2000 | 0o20000000
OUTPUT_STREAMS = {"basic_ofstream", "basic_fstream", "basic_filebuf"}
# std::ios_base::out, app, trunc as libstdc++ folds them.
IOS_OUT = 16 | 1 | 32
QT_STORES = {("QFile", "remove"), ("QFile", "rename"), ("QFile", "copy"), ("QFile", "link"), ("QFile", "resize"),
             ("QFile", "moveToTrash"), ("QFileDevice", "resize"), ("QDir", "remove"), ("QDir", "rename"),
             ("QDir", "rmdir"), ("QDir", "rmpath"), ("QDir", "removeRecursively")}
QT_FILES = {"QFile", "QFileDevice", "QIODevice", "QTemporaryFile"}
QT_WRITE_MODES = 0x2 | 0x4 | 0x8  # WriteOnly (ReadWrite holds it), Append, Truncate


def _system(u):
    return u.decl_file.startswith("/")


def raw_stores(uses):
    """(use, what) of each raw store among the uses."""
    out = []
    for u in uses:
        if not u.file or any(u.file.startswith(p) for p in LAYER):
            continue
        parts = u.name.split("::")
        base = parts[-1]
        cls = parts[-2] if len(parts) >= 2 else ""
        if u.kind == "call" and u.decl_kind == "FUNCTION_DECL":
            args = u.args or []
            libc = _system(u) and (len(parts) == 1 or parts[0] == "std" and len(parts) == 2)
            if u.asm in PATH_CALLS:
                out.append((u, u.asm))
            elif libc and base in PATH_CALLS and (base != "remove" or len(args) == 1):
                out.append((u, base))
            elif parts[:2] == ["std", "filesystem"] and base in FS_CALLS:
                out.append((u, f"std::filesystem::{base}"))
            elif libc and base in OPEN_CALLS:
                at = OPEN_CALLS[base]
                flags = args[at] if len(args) > at else None
                if not isinstance(flags, int):
                    out.append((u, f"{base} with flags the source does not show"))
                elif flags & WRITE_FLAGS:
                    out.append((u, f"{base} to write"))
            elif libc and base in FOPEN_CALLS:
                mode = args[1] if len(args) > 1 else None
                if not isinstance(mode, str):
                    out.append((u, f"{base} with a mode the source does not show"))
                elif re.search(r"[wa+]", mode[2:]):
                    out.append((u, f'{base} "{mode[2:]}"'))
            continue
        if u.kind in ("type", "ctor") and parts[0] == "std" and (base in OUTPUT_STREAMS or cls in OUTPUT_STREAMS):
            if u.kind == "ctor" or base in OUTPUT_STREAMS:
                out.append((u, f"std::{cls if u.kind == 'ctor' else base}"))
            continue
        if u.kind == "ctor" and parts[0] == "std" and cls == "basic_ifstream":
            mode = (u.args or [None, None])[1:2]
            if mode and isinstance(mode[0], int) and mode[0] & IOS_OUT:
                out.append((u, "std::ifstream opened for output"))
            continue
        if u.kind == "call" and u.decl_kind == "CXX_METHOD" and parts[0] == "std" and cls == "basic_ifstream" and \
                base == "open":
            mode = (u.args or [None, None])[1:2]
            if mode and isinstance(mode[0], int) and mode[0] & IOS_OUT:
                out.append((u, "std::ifstream opened for output"))
            continue
        if u.decl_kind in ("CLASS_DECL", "CONSTRUCTOR") and (base == "QSaveFile" or cls == "QSaveFile"):
            out.append((u, "QSaveFile"))
            continue
        if u.decl_kind == "CXX_METHOD" and (cls, base) in QT_STORES and u.kind in ("call", "value", "member"):
            if u.kind != "member":  # the call's use says it
                out.append((u, f"{cls}::{base}"))
            continue
        if u.kind == "call" and u.decl_kind == "CXX_METHOD" and cls in QT_FILES and base == "open":
            mode = (u.args or [None])[0:1]
            if mode and (not isinstance(mode[0], int) or mode[0] & QT_WRITE_MODES):
                out.append((u, f"{cls}::open for writing"))
    # One line per place and store.
    seen, unique = set(), []
    for u, what in out:
        key = (u.file, u.line, u.caller, what)
        if key not in seen:
            seen.add(key)
            unique.append((u, what))
    return unique


def load_allowed(path):
    """{function: count} of the list."""
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, count, _reason = line.split("\t", 2)
            allowed[name] = int(count)
    return allowed


def check(found, allowed):
    errors = []
    seen = {}
    for u, what in found:
        seen.setdefault(u.where, []).append((u, what))
    for fn, calls in sorted(seen.items()):
        limit = allowed.get(fn, 0)
        if len(calls) > limit:
            for u, text in calls:
                errors.append("%s:%d: a store around the store layer (korv::files::Replace, Remove, Rename, "
                              "OpenStream; KorvCopyFile; korv::profile; korv::reg) in %s: %s" % (u.file, u.line, fn, text))
            errors.append("%s: %d raw store(s), %d listed in %s" % (fn, len(calls), limit, ALLOWED))
    for fn, limit in sorted(allowed.items()):
        have = len(seen.get(fn, []))
        if have < limit:
            errors.append("%s: %s lists %d raw store(s), the function holds %d: lower the count" % (fn, ALLOWED, limit, have))
    return errors


def scan(build, source):
    uses, _, _ = clangscan.merged(clangscan.facts(build, source))
    return raw_stores(uses)


QT = ("#pragma once\nclass QString { public: QString(const char*); };\n"
      "class QIODevice { public: enum OpenModeFlag { ReadOnly = 1, WriteOnly = 2, ReadWrite = 3, Append = 4, Truncate = 8 };\n"
      "  virtual bool open(int mode); };\n"
      "inline int operator|(QIODevice::OpenModeFlag a, QIODevice::OpenModeFlag b) { return int(a) | int(b); }\n"
      "class QFileDevice : public QIODevice { public: bool resize(long); };\n"
      "class QFile : public QFileDevice { public: QFile(const QString&); bool open(int mode) override;\n"
      "  bool remove(); static bool remove(const QString&); static bool rename(const QString&, const QString&); };\n"
      "class QSaveFile : public QFileDevice { public: QSaveFile(const QString&); bool commit(); };\n"
      "class QDir { public: QDir(const QString&); bool removeRecursively(); };\n")
STD = "#include <cstdio>\n#include <fcntl.h>\n#include <unistd.h>\n#include <fstream>\n#include <filesystem>\n#include <string>\n"
QTI = '#include "qt/QFile"\n'
PLANTED = {
    "gui/p/src/qfile.cpp": QTI + "void F(const char* p) { QFile f(p); f.open(QIODevice::WriteOnly | QIODevice::Truncate); }\n",
    "gui/p/src/qsave.cpp": QTI + "void F(const char* p) { QSaveFile f(p); f.open(QIODevice::WriteOnly); f.commit(); }\n",
    "gui/p/src/qremove.cpp": QTI + "void F(const char* p) { QFile::remove(p); }\n",
    "gui/p/src/qrename.cpp": QTI + "void F(const char* a, const char* b) { QFile::rename(a, b); }\n",
    "gui/p/src/qmember.cpp": QTI + "void F(const char* p) { QFile f(p); f.remove(); }\n",
    "gui/p/src/qdir.cpp": QTI + "void F(const char* d) { QDir(d).removeRecursively(); }\n",
    "gui/p/src/qmemberptr.cpp": QTI + "auto drop = static_cast<bool (QFile::*)()>(&QFile::remove);\n",
    "tools/p/src/fstream.cpp": STD + "void F(const char* p) { std::fstream f(p, std::ios::out | std::ios::binary); }\n",
    "tools/p/src/ofstream.cpp": STD + "void F(const char* p) { std::ofstream f(p); }\n",
    "tools/p/src/temporary.cpp": STD + "void F(const char* p) { std::ofstream(p) << 1; }\n",
    "tools/p/src/ifstream.cpp": STD + "void F(const char* p) { std::ifstream f(p, std::ios::in | std::ios::out); }\n",
    "tools/p/src/alias.cpp": STD + "namespace sfs = std::filesystem;\nvoid M(const sfs::path& a, const sfs::path& b) { sfs::rename(a, b); }\n",
    "tools/p/src/using.cpp": STD + "using std::filesystem::remove;\nvoid D(const std::filesystem::path& p) { remove(p); }\n",
    "tools/p/src/copy.cpp": STD + ("void F(const std::filesystem::path& a, const std::filesystem::path& b) {\n"
                                   "  std::filesystem::copy(a, b, std::filesystem::copy_options::overwrite_existing); }\n"),
    "tools/p/src/copyfile.cpp": STD + "namespace fs = std::filesystem;\nvoid F(const fs::path& a, const fs::path& b) { fs::copy_file(a, b); }\n",
    "common/p/src/open.cpp": STD + "void F(const char* p) { int fd = ::open(p, O_WRONLY | O_TRUNC | O_CLOEXEC); ::write(fd, p, 1); }\n",
    "common/p/src/opennumber.cpp": STD + "void F(const char* p) { ::open(p, 01101); }\n",
    "common/p/src/openvar.cpp": STD + "int F(const char* p, int flags) { return ::open(p, flags); }\n",
    "common/p/src/fopenvar.cpp": STD + "FILE* F(const char* p, const char* mode) { return std::fopen(p, mode); }\n",
    "common/p/src/fopenplus.cpp": STD + "FILE* F(const char* p) { return fopen(p, \"r+\"); }\n",
    "common/p/src/link.cpp": STD + "void F(const char* a, const char* b) { ::link(a, b); }\n",
    "common/p/src/unlink.cpp": STD + "void Drop(const std::string& p) { ::unlink(p.c_str()); }\n",
    "common/p/src/cremove.cpp": STD + "void F(const char* p) { std::remove(p); }\n",
    "common/p/src/asmlabel.cpp": 'extern "C" int drop_file(const char*) __asm__("unlink");\nvoid F(const char* p) { drop_file(p); }\n',
    "monitors/p/src/truncate.cpp": STD + "void F(const char* p) { ::truncate(p, 0); }\n",
    # In a header of another folder, through a macro of another file, in a
    # bench folder of production code, in an .inl file.
    "common/h/include/h/drop.h": STD + "inline void Drop(const char* p) { ::unlink(p); }\n",
    "services/p/src/viaheader.cpp": '#include "h/drop.h"\nvoid F(const char* p) { Drop(p); }\n',
    "services/p/src/viamacro.cpp": STD + '#include "h/dropmacro.h"\nvoid F(const char* p) { DROP(p); }\n',
    "monitors/x/bench/bench_drop.cpp": STD + "void F(const char* p) { ::unlink(p); }\n",
    "services/p/src/drop.inl": "#include <unistd.h>\ninline void Drop2(const char* p) { ::unlink(p); }\n",
    "services/p/src/viainl.cpp": '#include "drop.inl"\nvoid F(const char* p) { Drop2(p); }\n',
    # A helper beside a listed function is not listed by it.
    "tools/h/src/helper.cpp": STD + "namespace tools { void Listed(const char* p) { ::unlink(p); }\nvoid Helper(const char* p) { ::unlink(p); } }\n",
}
SUPPORT = {"gui/q/include/qt/QFile": QT, "common/h/include/h/dropmacro.h": "#define DROP(p) ::unlink(p)\n"}
VIA = {"services/p/src/viaheader.cpp": "common/h/include/h/drop.h", "services/p/src/viainl.cpp": "services/p/src/drop.inl"}
CLEAN = {
    "gui/c/src/save.cpp": (QTI + STD + "#include <algorithm>\n#include <vector>\n"
                           "namespace korv::files { int Remove(const std::string&); int Rename(const std::string&, const std::string&); }\n"
                           "void Save(const std::string& a, const std::string& b) { korv::files::Remove(a); korv::files::Rename(a, b); }\n"
                           "// ::unlink(path) in a comment is no call\n"
                           "void R(const char* p) { QFile f(p); f.open(QIODevice::ReadOnly); std::ifstream in(p); std::ifstream b(p, std::ios::binary); }\n"
                           "void A(std::vector<int>& v) { v.erase(std::remove(v.begin(), v.end(), 3), v.end()); }\n"
                           "void B(const char* p) { int fd = ::open(p, O_RDONLY | O_CLOEXEC); FILE* f = fopen(p, \"rb\"); (void)fd; (void)f; }\n"
                           "void C(std::vector<int>& a, std::vector<int>& o) { std::copy(a.begin(), a.end(), o.begin()); }\n"),
    "gui/c/src/handed.cpp": ("#include <functional>\n#include <string>\n"
                             "bool Open(const std::function<bool(const std::string&)>& open) { return open(\"x\"); }\n"
                             "struct Store { void remove(const char*); };\nvoid R(Store& s) { s.remove(\"x\"); }\n"),
    "platform/src/files.cpp": STD + "int Remove(const std::string& p) { return ::unlink(p.c_str()); }\n",
    "gui/c/tests/t.cpp": STD + "void T(const char* p) { ::unlink(p); }\n",
}
UNITS = sorted(p for p in {**PLANTED, **CLEAN} if p.endswith(".cpp"))


def self_test():
    with tempfile.TemporaryDirectory() as d:
        build, src = clangscan.plant_build(d, {**PLANTED, **SUPPORT, **CLEAN}, UNITS, tests={"gui/c/tests/t.cpp"})
        found = raw_stores(clangscan.merged(clangscan.facts(build, src, jobs=4, progress=False))[0])
    errors = check(found, {"tools::Listed": 1})
    ok = True
    ok = treescan.planted_found(errors, PLANTED, CLEAN, "raw store", VIA) and ok
    if not any(e.startswith("tools/h/src/helper.cpp:") and "tools::Helper" in e for e in errors) or \
            any("tools::Listed:" in e for e in errors):
        print("self-test: the listed function and the helper beside it were not told apart")
        ok = False
    counts = {}
    for u, _ in found:
        counts[u.where] = counts.get(u.where, 0) + 1
    if check(found, counts):
        print("self-test: listed raw stores were refused")
        ok = False
    if not check(found, {fn: n + 1 for fn, n in counts.items()}):
        print("self-test: a list counting more than the function holds passed")
        ok = False
    if not ok:
        print(*errors, sep="\n  ")
        return 1
    print("self-test: each planted raw store fails, the layer's calls and a listed function pass")
    return 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    build, tree = sys.argv[1], sys.argv[2]
    errors = check(scan(build, tree), load_allowed(os.path.join(tree, "cmake", ALLOWED)))
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
