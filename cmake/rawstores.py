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

Every production folder is read, a record library of common/ as much as a
window; the platform's own layer is exempt. Each file that still holds such
calls is listed in rawstores_allowed.txt with how many and why (its own
temporary files, an export to a path the operator names, the restore
itself, records no restore puts back, run-time files of a service). A call
beyond the list fails, naming the file and line; a list that counts more
than a file holds fails as well, so that it never keeps room for a new one.

  rawstores.py <source tree>      check the tree
  rawstores.py --self-test        each planted raw store fails the check
"""
import os
import re
import sys
import tempfile

import treescan

ALLOWED = "rawstores_allowed.txt"
# The layer itself.
LAYER = ("platform/",)

PATH_CALLS = {"unlink", "unlinkat", "rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat",
              "truncate", "creat", "copy_file", "remove_all", "resize_file", "create_hard_link", "create_symlink",
              "create_directory_symlink", "copy_symlink", "g_unlink", "g_remove", "g_rename", "g_file_set_contents",
              "g_creat", "rmdir"}
OPEN_CALLS = {"open", "openat", "open64", "openat64"}
FOPEN_CALLS = {"fopen", "freopen", "fopen64", "g_fopen"}
WRITE_FLAGS = {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND", "O_TMPFILE"}
READ_FLAGS = {"O_RDONLY", "O_CLOEXEC", "O_NOFOLLOW", "O_DIRECTORY", "O_PATH", "O_NONBLOCK", "O_NOCTTY", "O_NOATIME",
              "O_LARGEFILE", "O_SYNC", "O_DSYNC", "O_RSYNC"}
STREAMS = {"ofstream", "wofstream", "basic_ofstream", "fstream", "wfstream", "basic_fstream", "QSaveFile"}
QT_STATIC = {("QFile", "remove"), ("QFile", "rename"), ("QFile", "copy"), ("QFile", "link"), ("QFile", "resize"),
             ("QFile", "moveToTrash"), ("QDir", "remove"), ("QDir", "rename"), ("QDir", "rmdir"), ("QDir", "rmpath")}
QT_MEMBERS = {"remove", "rename", "copy", "link", "resize", "removeRecursively", "moveToTrash", "rmdir", "rmpath"}
QT_TYPES = {"QFile", "QDir", "QSaveFile", "QTemporaryFile"}
QT_WRITE_MODES = {"WriteOnly", "ReadWrite", "Append", "Truncate"}
LAYER_NAMESPACES = {"files"}  # korv::files::Remove, ...

WANTED = re.compile("|".join(sorted(PATH_CALLS | OPEN_CALLS | FOPEN_CALLS | STREAMS | QT_MEMBERS |
                                     {"remove", "copy", "ios", "QFile", "QDir"})))


def _qualifier(toks, i):
    """The namespace or class before a name at i (std::filesystem::remove ->
    "filesystem"), "" for ::name, None for no qualifier."""
    if i >= 1 and toks[i - 1].text == "::":
        return toks[i - 2].text if i >= 2 and toks[i - 2].kind == "id" else ""
    return None


def _member(toks, i):
    return i >= 1 and toks[i - 1].text in (".", "->")


def _flat(arg):
    return {t.text for t in arg if t.kind == "id"}


def raw_calls(text):
    """(line, what) of each raw store of the text."""
    toks = treescan.code(treescan.lex(text))
    qt_objects = set()
    for i, t in enumerate(toks[:-1]):
        if t.kind == "id" and t.text in QT_TYPES:
            j = i + 1
            while j < len(toks) and toks[j].text in ("*", "&", ">"):
                j += 1
            if j < len(toks) and toks[j].kind == "id":
                qt_objects.add(toks[j].text)
    # The file's own variables named like a call (a std::function open or
    # remove handed in): their calls are theirs.
    variables = {t.text for i, t in enumerate(toks[1:-1], 1)
                 if t.kind == "id" and toks[i + 1].text in ("=", ";", ",", ")", "{") and
                 (toks[i - 1].kind == "id" and toks[i - 1].text not in ("return", "else", "case", "delete", "throw") or
                  toks[i - 1].text in ("&", "*", "&&") and i >= 2 and toks[i - 2].text in (">", "auto") or
                  toks[i - 1].text == ">")}
    out = []
    for i, t in enumerate(toks):
        if t.kind != "id":
            continue
        name = t.text
        if name in variables and _qualifier(toks, i) is None and not _member(toks, i):
            continue
        nxt = toks[i + 1].text if i + 1 < len(toks) else ""
        qual = _qualifier(toks, i)
        if qual in LAYER_NAMESPACES:
            continue
        if name in STREAMS:
            out.append((t.line, name))
            continue
        if name == "ifstream" and nxt not in (";",):
            # An input stream opened with ios::out writes too.
            j = i + 1
            while j < len(toks) and toks[j].text not in (";", "{"):
                if toks[j].text in ("out", "app", "trunc") and toks[j - 1].text == "::":
                    out.append((t.line, "ifstream opened for output"))
                    break
                j += 1
            continue
        if nxt != "(":
            continue
        args = treescan.arguments(toks, i + 1)
        if _member(toks, i):
            recv = toks[i - 2].text if i >= 2 else ""
            if name in QT_MEMBERS and (recv in qt_objects or name == "removeRecursively" or
                                       (recv == ")" and _temporary_of(toks, i - 2) in QT_TYPES)):
                out.append((t.line, f"{recv}.{name}" if recv != ")" else f"Qt {name}"))
            elif name == "open" and (recv in qt_objects) and any(_flat(a) & QT_WRITE_MODES for a in args):
                out.append((t.line, f"{recv}.open for writing"))
            elif name == "open" and any(("out" in _flat(a) or "app" in _flat(a) or "trunc" in _flat(a)) and
                                        ("ios" in _flat(a) or "ios_base" in _flat(a)) for a in args):
                out.append((t.line, f"{recv}.open for output"))
            continue
        if qual is not None and qual not in ("", "std", "filesystem", "fs", "posix") and \
                (qual, name) not in QT_STATIC and qual[:1].isupper():
            continue  # another class's member of that name
        if (qual, name) in QT_STATIC:
            out.append((t.line, f"{qual}::{name}"))
        elif name in PATH_CALLS:
            out.append((t.line, name))
        elif name == "remove" and (len(args) <= 2 or qual == "filesystem"):
            out.append((t.line, "remove"))  # std::remove(first, last, v) is the algorithm
        elif name == "copy" and (qual in ("filesystem", "fs") or any("copy_options" in _flat(a) for a in args)):
            out.append((t.line, "filesystem copy"))
        elif name in OPEN_CALLS and len(args) >= 2:
            flags = args[2] if name.startswith("openat") and len(args) >= 3 else args[1]
            ids = _flat(flags)
            literal_only = all(x.kind in ("id", "punct", "num") and (x.kind != "id" or x.text in READ_FLAGS | WRITE_FLAGS)
                               for x in flags)
            if ids & WRITE_FLAGS or not literal_only:
                out.append((t.line, f"{name} to write"))
        elif name in FOPEN_CALLS and len(args) >= 2:
            mode = args[1]
            if len(mode) == 1 and mode[0].kind == "str":
                if re.search(rb"[wa+]", mode[0].value):
                    out.append((t.line, f'{name} "{mode[0].value.decode("ascii", "replace")}"'))
            else:
                out.append((t.line, f"{name} with a mode the source does not show"))
    return out


def _temporary_of(toks, close):
    """The name before the '(' matching the ')' at close."""
    depth = 0
    for j in range(close, -1, -1):
        if toks[j].text == ")":
            depth += 1
        elif toks[j].text == "(":
            depth -= 1
            if depth == 0:
                return toks[j - 1].text if j > 0 else None
    return None


def load_allowed(path):
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, count, _reason = line.split("\t", 2)
            allowed[name] = int(count)
    return allowed


def check(tree, allowed):
    errors = []
    seen = {}
    for rel, text in treescan.sources(tree, (), WANTED):
        if any(rel.startswith(p) for p in LAYER):
            continue
        calls = raw_calls(text)
        if calls:
            seen[rel] = calls
    for rel, calls in sorted(seen.items()):
        limit = allowed.get(rel, 0)
        if len(calls) > limit:
            for n, text in calls:
                errors.append("%s:%d: a store around the store layer (korv::files::Replace, Remove, Rename, "
                              "OpenStream; KorvCopyFile; korv::profile; korv::reg): %s" % (rel, n, text))
            errors.append("%s: %d raw store(s), %d listed in %s" % (rel, len(calls), limit, ALLOWED))
    for rel, limit in sorted(allowed.items()):
        have = len(seen.get(rel, []))
        if have < limit:
            errors.append("%s: %s lists %d raw store(s), the file holds %d: lower the count" % (rel, ALLOWED, limit, have))
    return errors


PLANTED = {
    "gui/p/src/qfile.cpp": "QFile f(path); f.open(QIODevice::WriteOnly | QIODevice::Truncate);\n",
    "gui/p/src/qsave.cpp": "QSaveFile f(path); f.open(QIODevice::WriteOnly); f.commit();\n",
    "gui/p/src/qremove.cpp": "QFile::remove(path);\n",
    "gui/p/src/qrename.cpp": "QFile::rename(from, to);\n",
    "gui/p/src/qmember.cpp": "QFile f(path); f.remove();\n",
    "gui/p/src/qdir.cpp": "QDir(folder).removeRecursively();\n",
    "tools/p/src/fstream.cpp": "std::fstream f(path, std::ios::out | std::ios::binary);\n",
    "tools/p/src/ofstream.cpp": "std::ofstream f(path);\n",
    "tools/p/src/ifstream.cpp": "std::ifstream f(path, std::ios::in | std::ios::out);\n",
    "tools/p/src/alias.cpp": "namespace sfs = std::filesystem;\nvoid M() { sfs::rename(from, to); }\n",
    "tools/p/src/using.cpp": "using std::filesystem::remove;\nvoid D() { remove(path); }\n",
    "tools/p/src/copy.cpp": "std::filesystem::copy(from, to, std::filesystem::copy_options::overwrite_existing);\n",
    "tools/p/src/copyfile.cpp": "fs::copy_file(from, to);\n",
    "common/p/src/open.cpp": "int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);\n::write(fd, b.data(), b.size());\n",
    "common/p/src/openvar.cpp": "int fd = ::open(path.c_str(), flags);\n",
    "common/p/src/fopenvar.cpp": "FILE* f = std::fopen(path.c_str(), mode);\n",
    "common/p/src/fopenplus.cpp": "FILE* f = fopen(path, \"r+\");\n",
    "common/p/src/link.cpp": "::link(from.c_str(), to.c_str());\n",
    "common/p/src/unlink.cpp": "void Drop() { ::unlink(path.c_str()); }\n",
    "common/p/src/cremove.cpp": "std::remove(path.c_str());\n",
    "services/p/src/glib.cpp": "g_file_set_contents(path, text, -1, &error);\n",
    "monitors/p/src/truncate.cpp": "::truncate(path, 0);\n",
}
CLEAN = {
    "gui/c/src/save.cpp": ("void Save() { korv::files::Remove(path); korv::files::Rename(a, b); }\n"
                           "// ::unlink(path) in a comment is no call\n"
                           "void R() { QFile f(p); f.open(QIODevice::ReadOnly); std::ifstream in(p); }\n"
                           "void A() { v.erase(std::remove(v.begin(), v.end(), x), v.end()); s.remove(0, 3); }\n"
                           "void B() { int fd = ::open(p, O_RDONLY | O_CLOEXEC); FILE* f = fopen(p, \"rb\"); }\n"
                           "void C() { std::copy(a.begin(), a.end(), out); list.removeAll(x); map.remove(k); }\n"),
    "gui/c/src/handed.cpp": ("bool Open(const std::function<bool(const std::string&)>& open) { return open(p); }\n"
                             "void R(const auto& remove) { remove(section, [] {}); }\n"),
    "platform/src/files.cpp": "int Remove(const std::string& p) { return ::unlink(p.c_str()); }\n",
    "gui/c/tests/t.cpp": "void T() { ::unlink(path); }\n",
}


def self_test():
    with tempfile.TemporaryDirectory() as d:
        treescan.plant(d, {**PLANTED, **CLEAN})
        errors = check(d, {})
        ok = treescan.planted_found(errors, PLANTED, CLEAN, "raw store")
        if check(d, {rel: len(raw_calls(t)) for rel, t in PLANTED.items()}):
            print("self-test: listed raw stores were refused")
            ok = False
        if not check(d, {rel: len(raw_calls(t)) + 1 for rel, t in PLANTED.items()}):
            print("self-test: a list counting more than the file holds passed")
            ok = False
        if not ok:
            print(*errors, sep="\n  ")
            return 1
    print("self-test: each planted raw store fails, the layer's calls pass")
    return 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    tree = sys.argv[1]
    errors = check(tree, load_allowed(os.path.join(tree, "cmake", ALLOWED)))
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
