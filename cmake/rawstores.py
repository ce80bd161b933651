#!/usr/bin/env python3
"""The writers of the installation's settings go through the platform's
store layer (korv/storeguard.h: the INI writes, the durable replace, its
deletes and renames, the registry), which refuses a store while a restore is
pending and tells what the running service takes at its next start. A raw
file-system store (unlink, remove, rename, copy_file, an output stream) in
the production code of those writers goes around it: each file that still
holds such calls is listed in rawstores_allowed.txt with how many and why
(its own temporary files, an export to a path the operator names, the
restore itself, records no restore puts back). A call beyond the list fails
this test, naming the file and line; a list that counts more than a file
holds fails as well, so that it never keeps room for a new one.

  rawstores.py <source tree>      check the tree
  rawstores.py --self-test        a planted raw delete fails the check
"""
import os
import re
import sys
import tempfile

# The folders of the programs and classes that store settings.
SCOPE = ["common/classlib", "common/launcherdata", "common/trapmondat", "gui", "webconsole", "tools",
         "mail/msgboxcmd"]
SKIP = re.compile(r"/(tests|bench|testsupport)/")
RAW = re.compile(
    r"(?<![\w:])(?:::)?(?:unlink|unlinkat|rename|renameat2?)\s*\("
    r"|\b(?:fs|std::filesystem)::(?:remove|remove_all|rename|copy_file)\s*\("
    r"|\bstd::rename\s*\(|\bstd::ofstream\b"
    r"|\bfopen\s*\([^;]*\"[wa]")
COMMENT = re.compile(r"//.*$")
ALLOWED = "rawstores_allowed.txt"


def raw_calls(path):
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            code = COMMENT.sub("", line)
            # A call through the platform (korv::files::Rename) is the layer itself.
            code = re.sub(r"korv::files::\w+\s*\(", "", code)
            if RAW.search(code):
                found.append((n, line.strip()))
    return found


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
    for top in SCOPE:
        for root, _dirs, files in os.walk(os.path.join(tree, top)):
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(root, name)
                rel = os.path.relpath(path, tree)
                if SKIP.search("/" + rel):
                    continue
                calls = raw_calls(path)
                if calls:
                    seen[rel] = calls
    for rel, calls in sorted(seen.items()):
        limit = allowed.get(rel, 0)
        if len(calls) > limit:
            for n, text in calls:
                errors.append("%s:%d: a store around the store layer (korv::files::Replace, Remove, Rename; "
                              "korv::profile; korv::reg): %s" % (rel, n, text))
            errors.append("%s: %d raw store(s), %d listed in %s" % (rel, len(calls), limit, ALLOWED))
    for rel, limit in sorted(allowed.items()):
        have = len(seen.get(rel, []))
        if have < limit:
            errors.append("%s: %s lists %d raw store(s), the file holds %d: lower the count" % (rel, ALLOWED, limit, have))
    return errors


def self_test():
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "gui", "probe", "src")
        os.makedirs(src)
        clean = os.path.join(src, "save.cpp")
        with open(clean, "w") as f:
            f.write("void Save() { korv::files::Remove(path); korv::files::Rename(a, b); }\n"
                    "// ::unlink(path) in a comment is no call\n")
        if check(d, {}):
            print("self-test: a file through the layer was refused")
            return 1
        with open(clean, "a") as f:
            f.write("void Drop() { ::unlink(path.c_str()); }\n")
        errors = check(d, {})
        if not errors or "gui/probe/src/save.cpp:3" not in errors[0]:
            print("self-test: a planted raw delete passed: %s" % errors)
            return 1
        if check(d, {"gui/probe/src/save.cpp": 1}):
            print("self-test: a listed raw delete was refused")
            return 1
        if not check(d, {"gui/probe/src/save.cpp": 2}):
            print("self-test: a list counting more than the file holds passed")
            return 1
    print("self-test passed")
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
