#!/usr/bin/env python3
"""Checks that every include line and every link points down the layers.

Ranks, lowest first: platform 0, outside 1, common 2, devices 3, monitors 4,
mail 5, services 6, telephony 7; gui, webconsole, cloud and tools 8. A file
or target uses only its own top folder or lower ranks; among the rank-8
folders only gui/common is shared, and a program folder of gui uses only its
own folder and gui/common there. Code under a tests folder is exempt.
Programs stand above the library layer: no production main() under common/
(tests and bench folders exempt).

Includes are resolved as the compiler resolves them: the including file's
own folder first, then the -I folders of its compile command
(compile_commands.json). Links come from the target list the configure step
writes (layering-targets.tsv). Needs no build.

  layering.py BUILD_DIR [--fatal]   report, or fail on the first finding
  layering.py --self-test           shows that an upward include and link fail
"""
import json
import os
import re
import shlex
import sys

import clangscan

RANKS = {
    "platform": 0, "outside": 1, "common": 2, "devices": 3, "monitors": 4,
    "mail": 5, "services": 6, "telephony": 7,
    "gui": 8, "webconsole": 8, "cloud": 8, "tools": 8,
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def place(rel):
    """(top folder, program folder) of a path relative to the source root, or None when exempt."""
    parts = rel.split("/")
    if not parts or parts[0] not in RANKS:
        return None
    if "tests" in parts or "testsupport" in parts:
        return None
    sub = parts[1] if len(parts) > 1 else ""
    return parts[0], sub


def allowed(user, used):
    """Whether code at place `user` may use code at place `used`; the rule broken otherwise."""
    (ut, us), (dt, ds) = user, used
    ur, dr = RANKS[ut], RANKS[dt]
    if dr < ur:
        return None
    if dr > ur:
        return f"{ut} (rank {ur}) may not use {dt} (rank {dr})"
    if ur < 8 or ut == dt and ut != "gui":
        return None
    if dt == "gui" and ds == "common":
        return None
    if ut == "gui" and dt == "gui" and us == ds:
        return None
    return f"among the program folders only gui/common is shared: {ut}/{us} may not use {dt}/{ds}"


class Tree:
    def __init__(self, source, build):
        self.source = os.path.realpath(source)
        self.build = os.path.realpath(build)

    def rel(self, path):
        """A path as the source tree names it (generated files count as their folder's)."""
        path = os.path.realpath(path)
        for root in (self.build, self.source):
            if path == root or path.startswith(root + os.sep):
                return os.path.relpath(path, root).replace(os.sep, "/")
        return None


def include_dirs(command, directory):
    args = shlex.split(command)
    out = []
    i = 0
    while i < len(args):
        a = args[i]
        if a == "-I" and i + 1 < len(args):
            out.append(args[i + 1])
            i += 2
            continue
        if a.startswith("-I"):
            out.append(a[2:])
        i += 1
    return [d if os.path.isabs(d) else os.path.join(directory, d) for d in out]


def check_includes(tree, entries, findings):
    seen = set()
    lines_of = {}
    for e in entries:
        command = e.get("command") or " ".join(shlex.quote(a) for a in e.get("arguments", []))
        dirs = tuple(include_dirs(command, e["directory"]))
        src = e["file"] if os.path.isabs(e["file"]) else os.path.join(e["directory"], e["file"])
        stack = [os.path.realpath(src)]
        while stack:
            f = stack.pop()
            if (f, dirs) in seen:
                continue
            seen.add((f, dirs))
            frel = tree.rel(f)
            if frel is None:
                continue
            if f not in lines_of:
                try:
                    with open(f, encoding="utf-8", errors="replace") as fh:
                        lines_of[f] = [(n, m.group(1)) for n, line in enumerate(fh, 1) if (m := INCLUDE.match(line))]
                except OSError:
                    lines_of[f] = []
            user = place(frel)
            for n, name in lines_of[f]:
                target = None
                for d in (os.path.dirname(f),) + dirs:
                    cand = os.path.join(d, name)
                    if os.path.isfile(cand):
                        target = os.path.realpath(cand)
                        break
                if target is None:
                    continue
                stack.append(target)
                trel = tree.rel(target)
                if user is None or trel is None:
                    continue
                used = place(trel)
                if used is None:
                    # benches measure with the test fixture
                    if "bench" not in frel.split("/") and trel.startswith("tests/"):
                        findings.add(f"{frel}:{n}: includes {trel}: product code may not use test code")
                    continue
                rule = allowed(user, used)
                if rule:
                    findings.add(f"{frel}:{n}: includes \"{name}\" ({trel}): {rule}")


def check_links(tree, rows, findings):
    dirs = {}
    for name, source_dir, _test, _links in rows:
        dirs[name] = source_dir
    for name, source_dir, test, links in rows:
        if test == "1":
            continue
        rel = tree.rel(source_dir)
        user = place(rel) if rel else None
        if user is None:
            continue
        for lib in links:
            lib = re.sub(r"^\$<LINK_ONLY:(.*)>$", r"\1", lib)
            if lib not in dirs:
                continue
            lrel = tree.rel(dirs[lib])
            used = place(lrel) if lrel else None
            if used is None:
                continue
            rule = allowed(user, used)
            if rule:
                findings.add(f"{rel}/CMakeLists.txt: target {name} links {lib} ({lrel}): {rule}")


def read_targets(path):
    rows = []
    with open(path, encoding="utf-8") as fh:
        for line in fh:
            parts = line.rstrip("\n").split("\t")
            if len(parts) >= 3:
                rows.append((parts[0], parts[1], parts[2], [p for p in parts[3:] if p]))
    return rows


def check_programs(tree, entries, findings, all_facts=None):
    """A program's main() in the library layer: every declaration of it in a
    production unit under common/ or a header of common/ one includes, as
    the compiler reads them (cmake/clangscan.py over compile_commands.json)."""
    if all_facts is None:
        all_facts = clangscan.facts(tree.build, tree.source)
    for rel, line in clangscan.mains(all_facts):
        if rel.startswith("common/"):
            findings.add(f"{rel}:{line}: a program's main() in the library layer (common): "
                         "programs stand in their own folders above it (tools/, services/, ...)")


def run(source, build, entries, rows, mains=True):
    tree = Tree(source, build)
    findings = set()
    check_includes(tree, entries, findings)
    check_links(tree, rows, findings)
    if mains:
        check_programs(tree, entries, findings)
    return sorted(findings)


# Each declaration form of a program's main under common/, planted in a
# small build: the finding stands where the compiler sees the declaration.
MAINS = {
    "common/classlib/src/prog.cpp": "int main(int argc, char** argv) { return 0; }\n",
    "common/classlib/src/cmain.cpp": 'extern "C" int main(int argc, char** argv) { return 0; }\n',
    "common/classlib/src/cblock.cpp": 'extern "C" {\nint\nmain(void) { return 0; }\n}\n',
    "common/classlib/src/trailing.cpp": "auto main(int, char**) -> int { return 0; }\n",
    "common/classlib/src/attr.cpp": "[[nodiscard]] int main() { return 0; }\n",
    "common/classlib/src/paren.cpp": "int (main)() { return 0; }\n",
    "common/classlib/src/global.cpp": "int main(int, char**);\nint ::main(int, char**);\n",
    "common/classlib/src/macro.cpp": '#include "korv/entry.h"\nint ENTRY(int, char**) { return 0; }\n',
    "common/classlib/include/inline.h": "inline int main() { return 0; }\n",
    "services/x/src/useinline.cpp": '#include "inline.h"\n',
    "common/classlib/bench/bench_main.cpp": "int main() { return 0; }\n",
    "common/classlib/src/prog.inl": "int main() { return 0; }\n",
    "common/classlib/src/useinl.cpp": '#include "prog.inl"\n',
    "common/classlib/src/notmain.cpp": ("namespace x { int main() { return 1; } }\n"
                                        "struct P { int main(); };\nint P::main() { return 0; }\n"
                                        "// int main() in a comment\nconst char* s = \"int main()\";\n"),
    "common/classlib/tests/main.cpp": "int main() { return 0; }\n",
    "platform/include/korv/entry.h": "#define ENTRY main\n",
}
MAIN_WANT = {"common/classlib/src/prog.cpp:1", "common/classlib/src/cmain.cpp:1", "common/classlib/src/cblock.cpp:3",
             "common/classlib/src/trailing.cpp:1", "common/classlib/src/attr.cpp:1", "common/classlib/src/paren.cpp:1",
             "common/classlib/src/global.cpp:1", "common/classlib/src/global.cpp:2", "common/classlib/src/macro.cpp:2", "common/classlib/include/inline.h:1",
             "common/classlib/bench/bench_main.cpp:1", "common/classlib/src/prog.inl:1"}


def self_test_mains():
    import tempfile
    units = sorted(p for p in MAINS if p.endswith(".cpp"))
    with tempfile.TemporaryDirectory() as top:
        build, src = clangscan.plant_build(top, MAINS, units, tests={"common/classlib/tests/main.cpp"})
        found = set()
        check_programs(Tree(src, build), [], found, clangscan.facts(build, src, jobs=4, progress=False))
    got = {f.split(": ", 1)[0] for f in found}
    if got != MAIN_WANT:
        print(f"layering self-test: the mains under common: missing {sorted(MAIN_WANT - got)}, extra {sorted(got - MAIN_WANT)}")
        return False
    return True


def self_test():
    import tempfile
    with tempfile.TemporaryDirectory() as top:
        src, build = os.path.join(top, "src"), os.path.join(top, "build")
        files = {
            "common/classlib/include/korvdat.h": "#pragma once\n",
            "outside/inilib/include/inilib.h": "#pragma once\n#include \"korvdat.h\"\n",
            "outside/inilib/src/inilib.cpp": "#include \"inilib.h\"\n",
            "outside/inilib/tests/t.cpp": "#include \"korvdat.h\"\n",
            "common/classlib/src/a.cpp": "#include \"inilib.h\"\n",
            "common/classlib/src/prog.cpp": "#include \"korvdat.h\"\nint main(int argc, char** argv) { return 0; }\n",
            "common/classlib/src/cmain.cpp": 'extern "C" int main(int argc, char** argv) { return 0; }\n',
            "common/classlib/src/cblock.cpp": 'extern "C" {\nint\nmain(void) { return 0; }\n}\n',
            "common/classlib/src/trailing.cpp": "auto main(int, char**) -> int { return 0; }\n",
            "common/classlib/src/attr.cpp": "[[nodiscard]] int main() { return 0; }\n",
            "common/classlib/src/paren.cpp": "int (main)() { return 0; }\n",
            "common/classlib/src/global.cpp": "int ::main(int, char**);\n",
            "common/classlib/src/macro.cpp": "#define ENTRY main\nint ENTRY(int, char**) { return 0; }\n",
            "common/classlib/include/inline.h": "inline int main() { return 0; }\n",
            "common/classlib/src/notmain.cpp": ("namespace x { int main() { return 1; } }\n"
                                                "struct P { int main(); };\nint P::main() { return d.main(); }\n"
                                                "// int main() in a comment\nconst char* s = \"int main()\";\n"),
            "common/classlib/tests/main.cpp": "int main() { return 0; }\n",
        }
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
            with open(os.path.join(src, rel), "w") as fh:
                fh.write(text)
        os.makedirs(build)
        flags = f"-I{src}/outside/inilib/include -I{src}/common/classlib/include"
        entries = [{"directory": build, "file": f"{src}/{f}", "command": f"c++ {flags} -c {src}/{f}"}
                   for f in ("outside/inilib/src/inilib.cpp", "outside/inilib/tests/t.cpp", "common/classlib/src/a.cpp",
                             "common/classlib/src/prog.cpp", "common/classlib/tests/main.cpp")]
        rows = [("korvclasslib", f"{src}/common/classlib", "0", []),
                ("inilib", f"{src}/outside/inilib", "0", ["korvclasslib"]),
                ("inilib_tests", f"{src}/outside/inilib", "1", ["korvclasslib"])]
        got = run(src, build, entries, rows, mains=False)
        want = sorted([

            'outside/inilib/CMakeLists.txt: target inilib links korvclasslib (common/classlib): '
            'outside (rank 1) may not use common (rank 2)',
            'outside/inilib/include/inilib.h:2: includes "korvdat.h" (common/classlib/include/korvdat.h): '
            'outside (rank 1) may not use common (rank 2)',
        ])
        if got != want:
            print("layering self-test: expected\n  " + "\n  ".join(want) + "\ngot\n  " + "\n  ".join(got))
            return 1
        if not self_test_mains():
            return 1
        print("layering self-test: an upward include, an upward link and a main() under common in each declaration form are found, test code is exempt")
        return 0


def main(argv):
    if "--self-test" in argv:
        return self_test()
    args = [a for a in argv if not a.startswith("--")]
    if not args:
        print(__doc__)
        return 2
    build = args[0]
    source = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as fh:
        entries = json.load(fh)
    rows = read_targets(os.path.join(build, "layering-targets.tsv"))
    findings = run(source, build, entries, rows)
    for f in findings:
        print(f)
    fatal = "--fatal" in argv
    print(f"layering: {len(findings)} upward arrow(s) in {len(entries)} compile commands and {len(rows)} targets"
          + ("" if fatal else " (report only)"))
    return 1 if fatal and findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
