#!/usr/bin/env python3
"""Checks that every program measures a disk's space through the platform's
one reading (korv/diskspace.h: used, free to ordinary programs, df's use),
so that the disk monitor, its editor, the power monitor and every report give
one answer.

Read from the tokens the compiler sees, in every production source: a block
count of statvfs or statfs (f_blocks, f_bfree, f_bavail, in any spelling a
macro of the file makes), the C++ library's std::filesystem::space or its
space_info, the system calls by number (SYS_statfs, SYS_fstatfs, __NR_...),
and GLib's or Qt's readings of a volume's space (g_file_query_filesystem_info
with its free attribute, QStorageInfo). Inode counts and a file system's type
(f_type, as the speech settings read it) are no finding. Only
platform/src/diskspace.cpp reads them.

  diskspace.py SOURCE_DIR   report; exit 1 on a finding
  diskspace.py --self-test  shows that each planted form fails and clean code passes
"""
import re
import sys
import tempfile

import treescan

EXEMPT = ("platform/src/diskspace.cpp",)

COUNTS = {"f_blocks", "f_bfree", "f_bavail"}
NAMES = {"space_info", "QStorageInfo", "G_FILE_ATTRIBUTE_FILESYSTEM_FREE", "G_FILE_ATTRIBUTE_FILESYSTEM_SIZE",
         "SYS_statfs", "SYS_fstatfs", "SYS_statfs64", "SYS_fstatfs64", "__NR_statfs", "__NR_fstatfs",
         "__NR_statfs64", "__NR_fstatfs64"}
WANTED = re.compile("|".join(sorted(COUNTS | NAMES | {"space"})))


def _filesystem_names(toks):
    """The names std::filesystem goes by in the file (its aliases), and
    whether a using makes a bare space() its."""
    aliases, bare = {"filesystem"}, False
    for i, t in enumerate(toks):
        if t.text == "namespace" and i + 2 < len(toks) and toks[i + 2].text == "=":
            j = i + 3
            while j < len(toks) and toks[j].text != ";":
                if toks[j].text == "filesystem":
                    aliases.add(toks[i + 1].text)
                j += 1
        if t.text == "using":
            j = i + 1
            seen = False
            while j < len(toks) and toks[j].text != ";":
                seen = seen or toks[j].text in aliases
                j += 1
            words = [x.text for x in toks[i + 1:j]]
            if seen and (words[:1] == ["namespace"] or words[-1:] == ["space"]):
                bare = True
    return aliases, bare


def findings_in(text):
    """(line, what) of each reading of a disk's space in the text."""
    # Directives too: a macro's body may paste a count's name together.
    toks = treescan.lex(text)
    aliases, bare = _filesystem_names(toks)
    out = []
    for i, t in enumerate(toks):
        if t.kind != "id":
            continue
        prev = toks[i - 1].text if i > 0 else ""
        nxt = toks[i + 1].text if i + 1 < len(toks) else ""
        if t.text in COUNTS or t.text in NAMES:
            out.append((t.line, t.text))
        elif t.text == "space":
            qualified = prev == "::" and i >= 2 and toks[i - 2].text in aliases
            unqualified = bare and nxt == "(" and prev not in (".", "->", "::")
            if qualified or unqualified:
                out.append((t.line, "std::filesystem::space"))
    return out


def scan(source):
    found = []
    for rel, text in treescan.sources(source, (), WANTED):
        if rel in EXEMPT:
            continue
        for line, what in findings_in(text):
            found.append(f"{rel}:{line}: {what}: a disk's space read around korv::disk::Measure (korv/diskspace.h)")
    return found


PLANTED = {
    "monitors/d/src/bfree.cpp": "struct statvfs v{}; ::statvfs(p, &v); uint64_t f = v.f_bfree * v.f_frsize;\n",
    "monitors/d/src/bavail.cpp": "uint64_t f = st->f_bavail * st->f_bsize;\n",
    "monitors/d/src/blocks.cpp": "struct statfs s; ::statfs(p, &s); auto t = s.f_blocks;\n",
    "monitors/d/src/macro.cpp": "#define FREE_OF(v) (v).f_##bfree\nuint64_t f = FREE_OF(v);\n",
    "gui/d/src/fs.cpp": "auto s = std::filesystem::space(p); auto f = s.free;\n",
    "gui/d/src/alias.cpp": "namespace fs = std::filesystem;\nauto s = fs::space(p, ec);\n",
    "gui/d/src/using.cpp": "using namespace std::filesystem;\nauto s = space(p);\n",
    "gui/d/src/info.cpp": "std::filesystem::space_info s{};\n",
    "gui/d/src/qt.cpp": "QStorageInfo s(path); qint64 f = s.bytesAvailable();\n",
    "tools/d/src/sys.cpp": "struct statfs s; syscall(SYS_statfs, p, &s);\n",
    "tools/d/src/glib.cpp": "g_file_info_get_attribute_uint64(i, G_FILE_ATTRIBUTE_FILESYSTEM_FREE);\n",
}
CLEAN = {
    "gui/c/src/type.cpp": "struct statfs st{}; ::statfs(p, &st); if (st.f_type == NFS_SUPER_MAGIC) return true;\n",
    "gui/c/src/words.cpp": ('// f_bfree in a comment, std::filesystem::space(p) too\nLog("f_bavail and space");\n'
                            "int space = 3; layout->addSpacing(space); w.space(2); Box::space(1);\n"
                            "std::filesystem::path p; auto n = p.filename();\n"),
    "gui/c/src/inodes.cpp": "struct statvfs v{}; ::statvfs(p, &v); auto n = v.f_favail + v.f_ffree;\n",
    "platform/src/diskspace.cpp": "out.freeBytes = v.f_bavail * unit; out.usedBytes = (v.f_blocks - v.f_bfree) * unit;\n",
    "monitors/d/tests/t.cpp": "uint64_t f = v.f_bfree;\n",
}


def self_test():
    with tempfile.TemporaryDirectory() as tmp:
        treescan.plant(tmp, {**PLANTED, **CLEAN})
        found = scan(tmp)
    if not treescan.planted_found(found, PLANTED, CLEAN, "disk reading"):
        return 1
    print("self-test: each planted disk reading fails, clean code passes")
    for x in found:
        print("  " + x)
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = scan(argv[1])
    for x in found:
        print(x)
    if found:
        print(f"{len(found)} finding(s): a disk's space read around the platform's reading")
        return 1
    print("every production reading of a disk's space goes through korv::disk::Measure")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
