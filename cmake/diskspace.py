#!/usr/bin/env python3
"""Checks that every program measures a disk's space through the platform's
one reading (korv/diskspace.h: used, free to ordinary programs, df's use),
so that the disk monitor, its editor, the power monitor and every report give
one answer.

Read as the compiler reads the tree (cmake/clangscan.py: every production
unit of the build's compile database through libclang, each use resolved to
the declaration it names, in the unit and every header it includes, macros
expanded): a block count of the system's statvfs or statfs (f_blocks,
f_bfree, f_bavail) read or written, through any alias, macro or pointer;
the C++ library's std::filesystem::space (called, taken as a value, under any
namespace alias or using) or its space_info; syscall() with statfs's or
fstatfs's number as the compiler folds it; Qt's QStorageInfo. Inode counts
and a file system's type (f_type, as the speech settings read it) are no
finding. The functions allowed to read them are listed (ALLOWED): the
reading itself. A listed function without a finding fails, so the list only
shrinks.

  diskspace.py BUILD_DIR SOURCE_DIR   report; exit 1 on a finding outside the list
  diskspace.py --self-test            each planted form fails, clean code passes
"""
import sys
import tempfile

import clangscan
import treescan

COUNTS = {"f_blocks", "f_bfree", "f_bavail"}
STRUCTS = {"statvfs", "statfs", "statvfs64", "statfs64"}
# x86_64's numbers of statfs and fstatfs, as syscall() receives them.
SYSCALLS = {137: "statfs", 138: "fstatfs"}

ALLOWED = {
    "korv::disk::Measure": "the platform's one reading of a disk's space (platform/src/diskspace.cpp)",
}


def findings(uses):
    """(file, line, function, what) of each reading of a disk's space."""
    out = []
    for u in uses:
        if not u.file:
            continue
        parts = u.name.split("::")
        if u.base in COUNTS and len(parts) >= 2 and parts[-2] in STRUCTS:
            out.append((u.file, u.line, u.where, f"{parts[-2]}::{u.base}"))
        elif u.name.endswith("filesystem::space") and u.kind in ("call", "callee", "value"):
            out.append((u.file, u.line, u.where, "std::filesystem::space"))
        elif u.name.endswith("filesystem::space_info") and u.kind == "type":
            out.append((u.file, u.line, u.where, "std::filesystem::space_info"))
        elif u.base == "QStorageInfo" and u.kind in ("type", "ctor"):
            out.append((u.file, u.line, u.where, "QStorageInfo"))
        elif u.kind == "call" and u.base == "syscall" and u.args and u.args[0] in SYSCALLS:
            out.append((u.file, u.line, u.where, f"syscall({SYSCALLS[u.args[0]]})"))
    seen, unique = set(), []
    for f in out:
        if f not in seen:
            seen.add(f)
            unique.append(f)
    return unique


def scan(build, source):
    """The findings of the whole tree, read one unit at a time."""
    found, seen = [], set()
    for data in clangscan.facts(build, source).values():
        table = data["table"]
        for f in findings(clangscan.Use(table, row) for row in data["uses"]):
            if f not in seen:
                seen.add(f)
                found.append(f)
    return found


def judge(found, allowed=None):
    allowed = ALLOWED if allowed is None else allowed
    failures, listed = [], []
    for rel, line, where, what in found:
        text = f"{rel}:{line}: {where}: {what}: a disk's space read around korv::disk::Measure (korv/diskspace.h)"
        (listed if where in allowed else failures).append(text)
    for fn in sorted(allowed):
        if not any(f[2] == fn for f in found):
            failures.append(f"{fn}: listed but reads no disk's space: take it off the list")
    return failures, listed


SYS = "#include <sys/statvfs.h>\n#include <sys/vfs.h>\n#include <cstdint>\n"
PLANTED = {
    "monitors/d/src/bfree.cpp": SYS + "uint64_t F(const char* p) { struct statvfs v{}; ::statvfs(p, &v); return v.f_bfree * v.f_frsize; }\n",
    "monitors/d/src/bavail.cpp": SYS + "uint64_t F(const struct statvfs* st) { return st->f_bavail * st->f_bsize; }\n",
    "monitors/d/src/statfs.cpp": SYS + "unsigned long F(const char* p) { struct statfs s{}; ::statfs(p, &s); return s.f_blocks; }\n",
    "monitors/d/src/macro.cpp": SYS + "#define FREE_OF(v) (v).f_##bfree\nunsigned long F(const struct statvfs& v) { return FREE_OF(v); }\n",
    "monitors/d/src/alias.cpp": SYS + "using Vfs = struct statvfs;\nunsigned long F(const Vfs& v) { return v.f_blocks - v.f_bavail; }\n",
    "gui/d/src/fs.cpp": "#include <filesystem>\nauto F(const std::filesystem::path& p) { return std::filesystem::space(p).free; }\n",
    "gui/d/src/nsalias.cpp": ("#include <filesystem>\nnamespace fs = std::filesystem;\n"
                              "auto F(const fs::path& p, std::error_code& ec) { return fs::space(p, ec).available; }\n"),
    "gui/d/src/using.cpp": ("#include <filesystem>\nusing namespace std::filesystem;\n"
                            "auto F(const path& p) { return space(p).capacity; }\n"),
    "gui/d/src/pointer.cpp": ("#include <filesystem>\n"
                              "std::filesystem::space_info (*const measure)(const std::filesystem::path&) = "
                              "std::filesystem::space;\n"),
    "gui/d/src/qt.cpp": '#include "qt/QStorageInfo"\nlong long F(const char* p) { QStorageInfo s(p); return s.bytesAvailable(); }\n',
    "tools/d/src/sys.cpp": "#include <sys/syscall.h>\n#include <unistd.h>\nlong F(const char* p, void* b) { return syscall(SYS_statfs, p, b); }\n",
}
CLEAN = {
    "gui/c/src/type.cpp": (SYS + "#include <linux/magic.h>\n"
                           "bool F(const char* p) { struct statfs st{}; return ::statfs(p, &st) == 0 && st.f_type == NFS_SUPER_MAGIC; }\n"),
    "gui/c/src/words.cpp": ('// f_bfree in a comment, std::filesystem::space(p) too\n'
                            'const char* k = "f_bavail and space";\n'
                            "struct Box { int space(int n) { return n; } };\n"
                            "int F(Box& b) { int space = 3; return b.space(space); }\n"),
    "gui/c/src/inodes.cpp": SYS + "unsigned long F(const char* p) { struct statvfs v{}; ::statvfs(p, &v); return v.f_favail + v.f_ffree; }\n",
    "platform/src/diskspace.cpp": (SYS + "namespace korv::disk { unsigned long Measure(const char* p) {\n"
                                   "  struct statvfs v{}; ::statvfs(p, &v); return (v.f_blocks - v.f_bfree) + v.f_bavail; } }\n"),
    "monitors/d/tests/t.cpp": SYS + "unsigned long F(const struct statvfs& v) { return v.f_bfree; }\n",
}
SUPPORT = {
    "gui/q/include/qt/QStorageInfo": ("class QStorageInfo { public: explicit QStorageInfo(const char* path);\n"
                                      "  long long bytesAvailable() const; };\n"),
}
UNITS = sorted(p for p in {**PLANTED, **CLEAN} if p.endswith(".cpp"))


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        build, src = clangscan.plant_build(tmp, {**PLANTED, **SUPPORT, **CLEAN}, UNITS, tests={"monitors/d/tests/t.cpp"})
        all_facts = clangscan.facts(build, src, jobs=4, progress=False)
        uses, _macros, _includes = clangscan.merged(all_facts)
        found = findings(uses)
    failures, _ = judge(found)
    ok = treescan.planted_found(failures, PLANTED, CLEAN, "disk reading") and ok
    stale, _ = judge([], {"korv::x::Old": "moved"})
    if len(stale) != 1:
        print(f"self-test: a listed function without a reading was not reported: {stale}")
        ok = False
    if ok:
        print("self-test: each planted disk reading fails, clean code passes")
        for f in failures:
            print("  " + f)
    return 0 if ok else 1


def main(argv):
    def run(build, source):
        failures, listed = judge(scan(build, source))
        return treescan.report(["listed: " + x for x in listed], failures,
                               "finding(s): a disk's space read around the platform's reading",
                               "every production reading of a disk's space goes through korv::disk::Measure")
    return treescan.check_main(argv, __doc__, self_test, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
