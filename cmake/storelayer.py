#!/usr/bin/env python3
"""Fails when a production writer of the installation's settings goes around
the store layer (common/classlib/include/korvstore.h), naming the file and
line of each write.

A write is a call that changes an INI file or a registry value through the
accessors of the platform and class library (TKorvMemIniFile, TKorvIniFile,
CKorvProfile, TRegistryEx, TKorvRegistry, korv::profile, the importers' Ini
documents). In the program folders (gui, webconsole, tools, cloud) such a
write belongs in a record class of common/, whose save takes the record's
turn and claims it; a program that writes itself must hold the turn in the
same file (TKorvStoreTurn, TKorvSaveTurn, TKorvEditLock, the importers'
StoreTurns), or be listed in storelayer-allow.txt with the reason it writes
no record (a log, a reply, run-time state, its own window's place).

  storelayer.py <source dir>     check the tree
  storelayer.py --self-test      check the checker on a planted write
"""
import os
import re
import sys
import tempfile

PROGRAM_FOLDERS = ("gui", "webconsole", "tools", "cloud")
SKIP_PARTS = ("/tests/", "/bench/", "/testsupport/", "/fuzz/")
ALLOW_FILE = "cmake/storelayer-allow.txt"

ACCESSORS = r"(?:TKorvMemIniFile|TKorvIniFile|CKorvProfile|TRegistryEx|korv::exim::Ini|Ini)"
WRITES = (r"(?:WriteString|WriteStringEx|WriteInteger|WriteInt64|WriteBool|WriteStringValue|WriteExpandString|"
          r"WriteBinaryData|WriteMultiString|DeleteKey|DeleteValue|EraseSection|EraseAll|SetText|SetInt|"
          r"SetDword|SetString|DeleteSection|EmptySection)")
DECL = re.compile(r"\b" + ACCESSORS + r"\b\s*[&*]?\s*(\w+)\s*[\(\{;=]")
OPTIONAL_DECL = re.compile(r"std::(?:optional|unique_ptr)<\s*" + ACCESSORS + r"\s*>\s*(\w+)")
REGISTRY_DECL = re.compile(r"\bTKorvRegistry\b\s*[&*]?\s*(\w+)\s*[\(\{;=]")
TEMPORARY = re.compile(r"\b(?:CKorvProfile|TKorvMemIniFile|TKorvIniFile)\s*\([^;]*?\)\s*\.\s*" + WRITES + r"\s*\(")
FREE = re.compile(r"\bkorv::profile::(?:Write\w*|EraseSection|DeleteKey|Apply)\s*\(|\bWritePrivateProfileString\w*\s*\(")
TURN = re.compile(r"\b(?:TKorvStoreTurn|TKorvSaveTurn|TKorvEditLock|StoreTurns|ClaimForSave|ClaimForImport)\b")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def writes_of(text):
    """(line, what) of every settings write in the text."""
    code = strip_comments(text)
    names = set(DECL.findall(code)) | set(OPTIONAL_DECL.findall(code))
    registries = set(REGISTRY_DECL.findall(code))
    found = []
    patterns = []
    if names:
        patterns.append(re.compile(r"\b(?:" + "|".join(map(re.escape, sorted(names))) + r")\s*(?:\.|->)\s*" + WRITES +
                                   r"\s*\("))
    if registries:
        patterns.append(re.compile(r"\b(?:" + "|".join(map(re.escape, sorted(registries))) +
                                   r")\s*\.\s*Registry\s*->\s*" + WRITES + r"\s*\("))
    patterns += [TEMPORARY, FREE]
    for p in patterns:
        for m in p.finditer(code):
            line = code.count("\n", 0, m.start()) + 1
            found.append((line, m.group(0).strip()))
    return sorted(set(found))


def companion_turn(root, top, path):
    """Whether the file's own header (the same name in the program's folder)
    holds the turn, as a window's edit lock member does."""
    stem = os.path.splitext(os.path.basename(path))[0]
    parts = os.path.relpath(path, root).split(os.sep)
    folder = os.path.join(root, *parts[:2]) if len(parts) > 2 else os.path.dirname(path)
    for dirpath, _, files in os.walk(folder):
        if stem + ".h" in files:
            with open(os.path.join(dirpath, stem + ".h"), encoding="utf-8", errors="replace") as f:
                if TURN.search(strip_comments(f.read())):
                    return True
    return False


def load_allowed(root):
    allowed = {}
    path = os.path.join(root, ALLOW_FILE)
    if not os.path.exists(path):
        return allowed
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            name, _, reason = line.partition(" ")
            if not reason.strip():
                raise SystemExit(f"{ALLOW_FILE}: {name} is listed without its reason")
            allowed[name] = reason.strip()
    return allowed


def check(root):
    allowed = load_allowed(root)
    faults = []
    seen = set()
    for top in PROGRAM_FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".cc")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if any(s in "/" + rel for s in SKIP_PARTS):
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                writes = writes_of(text)
                if not writes:
                    continue
                seen.add(rel)
                if rel in allowed or TURN.search(strip_comments(text)) or companion_turn(root, top, path):
                    continue
                for line, what in writes:
                    faults.append(f"{rel}:{line}: {what} writes settings outside the store layer "
                                  f"(no store turn in the file, not in {ALLOW_FILE})")
    for name in sorted(allowed):
        if name not in seen:
            faults.append(f"{ALLOW_FILE}: {name} writes nothing any more: take it off the list")
    return faults


def self_test():
    with tempfile.TemporaryDirectory() as root:
        def put(rel, text):
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        put("webconsole/planted/src/handlers.cpp",
            "void Store(const std::string& p) {\n  TKorvMemIniFile f(p);\n  f.WriteString(\"Net\", \"Comment\", \"x\");\n}\n")
        put("gui/turned/src/save.cpp",
            "void Save() {\n  TKorvStoreTurn turn(kNetRecord);\n  TKorvMemIniFile f(p);\n  f.WriteString(\"a\", \"b\", \"c\");\n}\n")
        put("tools/listed/src/log.cpp", "void L() { CKorvProfile(p).WriteBool(\"s\", \"k\", 1); }\n")
        put("tools/reader/src/read.cpp", "void R() { TKorvMemIniFile f(p); auto v = f.ReadString(\"s\", \"k\", \"\"); }\n")
        put("gui/registry/src/reg.cpp", "void W() {\n  TKorvRegistry r;\n  r.Registry->WriteInteger(\"X\", 1);\n}\n")
        put("gui/commented/src/c.cpp", "// TKorvStoreTurn is named only here\nvoid W() { TRegistryEx reg; reg.DeleteValue(\"X\"); }\n")
        put("webconsole/planted/tests/test.cpp", "void T() { TKorvMemIniFile f(p); f.WriteString(\"a\",\"b\",\"c\"); }\n")
        put(ALLOW_FILE, "# name reason\ntools/listed/src/log.cpp its own log's place only\n")
        faults = check(root)
        want = ["webconsole/planted/src/handlers.cpp:3:", "gui/registry/src/reg.cpp:3:", "gui/commented/src/c.cpp:2:"]
        ok = len(faults) == len(want) and all(any(f.startswith(w) for f in faults) for w in want)
        # A listed file that no longer writes is a fault of the list.
        put("tools/listed/src/log.cpp", "void L() {}\n")
        stale = check(root)
        ok = ok and any("tools/listed/src/log.cpp writes nothing any more" in f for f in stale)
        if not ok:
            print("self-test failed:", *faults, *stale, sep="\n  ")
            return 1
    print("self-test passed")
    return 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    faults = check(sys.argv[1])
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} settings writes outside the store layer")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
