#!/usr/bin/env python3
"""Fails when a production writer of the installation's settings goes around
the store layer (common/classlib/include/korvstore.h), naming the file and
line of each write.

A write is a call that changes an INI file or a registry value through the
accessors of the platform and the class library (TKorvMemIniFile,
TKorvIniFile, CKorvProfile, TRegistryEx, TKorvRegistry, korv::profile,
korv::reg, the importers' Ini documents, QSettings), on any object: a local,
a member, a parameter, one made by make_unique or new, a temporary; and the
making of a key table's writer (TKorvIniKeyWriter), which writes the keys
into the INI object it is given. Every
production folder is read, a record library of common/ as much as a window.

Each write is judged by the turn that encloses it, not by its file: a store
turn (TKorvStoreTurn, TKorvSaveTurn, TKorvEntrySaveTurn, a window's
TKorvEditLock, the importers' StoreTurns, ClaimForSave, ClaimForImport)
declared before it in a scope that is still open, or held by a member of the
function's class; or else every call of the function that holds the write
(found by name in the whole tree) is itself enclosed so, at least one. A
file that writes no record of the installation's settings (a log, a reply,
run-time state, its own window's place) is listed in storelayer-allow.txt
with the reason; a listed file that writes nothing fails too. The platform's
own profile and registry layer and the accessors' implementations are the
layer itself.

  storelayer.py <source dir>     check the tree
  storelayer.py --self-test      check the checker on planted writes
"""
import os
import re
import sys
import tempfile

import treescan

ALLOW_FILE = "cmake/storelayer-allow.txt"

# The layer: the profile and registry of the platform, the accessors.
LAYER = ("platform/", "outside/inilib/", "common/classlib/src/korvdat_ini.cpp", "common/classlib/src/korvdat_reg.cpp",
         "common/classlib/src/korvstore.cpp", "common/clib/korvhelpers/src/korvhelpers.cpp",
         "common/classlib/src/korvkeys.cpp")

# Writes by their name alone, on whatever object.
WRITE_NAMES = {"WriteString", "WriteStringEx", "WriteInteger", "WriteInt64", "WriteBool", "WriteStringValue",
               "WriteExpandString", "WriteBinaryData", "WriteMultiString", "EraseSection", "EraseAll", "UpdateFile",
               "WritePrivateProfileString", "WritePrivateProfileStringA", "WritePrivateProfileSection"}
# Writes whose name other classes use too: on an object of an accessor's type.
TYPED_WRITES = {"DeleteKey", "DeleteValue", "SetText", "SetInt", "SetString", "SetDword", "SetBinary",
                "DeleteSection", "EmptySection", "setValue", "remove", "clear", "Apply"}
ACCESSORS = {"TKorvMemIniFile", "TKorvIniFile", "CKorvProfile", "TRegistryEx", "TKorvRegistry", "QSettings", "Ini",
             "Key", "Document"}
# The writes of the profile and registry functions of the platform.
FREE = {("profile", "WriteString"), ("profile", "WriteInt"), ("profile", "WriteInteger"), ("profile", "EraseSection"),
        ("profile", "DeleteKey"), ("profile", "Apply"), ("profile", "WriteSection"), ("reg", "SetString"),
        ("reg", "SetDword"), ("reg", "DeleteValue"), ("reg", "DeleteKey"), ("reg", "SetBinary"), ("reg", "Import")}
# Writers of a key table into the INI object they are given: making one is
# the write, judged where it is made (its own writes are the layer's).
KEY_WRITERS = {"TKorvIniKeyWriter"}
# Objects of these kinds hold no settings (a reply, a mail in transit).
NOT_SETTINGS = {"TKorvMemMsgFile"}
TURNS = {"TKorvStoreTurn", "TKorvSaveTurn", "TKorvEntrySaveTurn", "TKorvEditLock", "StoreTurns", "ClaimForSave",
         "ClaimForImport"}
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof", "noexcept", "requires",
            "static_assert", "alignas", "__attribute__"}

WANTED = re.compile("|".join(sorted(WRITE_NAMES | TYPED_WRITES | KEY_WRITERS | set(n for _, n in FREE))))


def _declared(toks):
    """(accessor names, other names): the file's variables, members and
    parameters declared with an accessor's type (also through unique_ptr,
    optional, make_unique and new), and those of a type holding no settings."""
    accessors, others = set(), set()
    for i, t in enumerate(toks):
        if t.kind != "id" or t.text not in ACCESSORS | NOT_SETTINGS:
            continue
        into = accessors if t.text in ACCESSORS else others
        j = i + 1
        while j < len(toks) and toks[j].text in (">", "*", "&", "&&", "const"):
            j += 1
        if j < len(toks) and toks[j].kind == "id":
            into.add(toks[j].text)
        # auto x = std::make_unique<T>(...) / new T(...)
        k = i - 1
        while k > 0 and toks[k].text in ("<", "::", "std", "make_unique", "make_shared", "new", "emplace"):
            k -= 1
        if k > 0 and toks[k].text == "=" and toks[k - 1].kind == "id":
            into.add(toks[k - 1].text)
    # TKorvRegistry's open key.
    accessors.add("Registry")
    return accessors, others - accessors


def _types(toks):
    """name -> the types the file declares it with (T x; T* x; unique_ptr<T> x; ...)."""
    out = {}
    for i in range(1, len(toks) - 1):
        t = toks[i]
        if t.kind != "id" or toks[i + 1].text not in (";", "=", "{", "(", ",", ")", "["):
            continue
        j = i - 1
        while j > 0 and toks[j].text in ("*", "&", "&&", "const"):
            j -= 1
        if toks[j].text == ">":
            j -= 1
            while j > 0 and toks[j].text in (">", "*"):
                j -= 1
        if toks[j].kind == "id" and toks[j].text not in KEYWORDS | {"return", "else", "case", "new", "delete", "goto",
                                                                     "throw", "co_return", "using", "typedef"}:
            out.setdefault(t.text, set()).add(toks[j].text)
    return out


_CLASS = re.compile(r"\b(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\s*(?:final\s*)?(?::\s*([^;{]*))?\{")
_MEMBER = re.compile(r"\b(\w+)\s*(?:>\s*)*[*&]*\s*(\w+)\s*(?:;|=|\{)")


def _receiver(toks, i):
    """The name of the object a member call at i is made on (x.f, x->f, x[..].f), or None."""
    if i < 2 or toks[i - 1].text not in (".", "->"):
        return None
    j = i - 2
    if toks[j].text in (")", "]"):
        return ")"
    return toks[j].text if toks[j].kind == "id" else None


class Walk:
    """One file's functions, writes, calls and turns, as the braces nest."""

    def __init__(self, rel, text):
        self.rel = rel
        self.toks = toks = treescan.code(treescan.lex(text))
        self.writes = []        # (line, what, function, enclosed)
        self.calls = []         # (name, line, function, enclosed)
        self.turn_classes = set()
        self.defined = set()
        self.types = _types(toks)
        self.names = {t.text for t in toks if t.kind == "id"}
        self.bases = {}
        self.classes = set()
        accessors, others = _declared(toks)
        match = {}
        stack = []
        for i, t in enumerate(toks):
            if t.text in ("(", "[", "{"):
                stack.append(i)
            elif t.text in (")", "]", "}") and stack:
                match[i] = stack.pop()
        scopes = []  # [kind, name, class, turn]
        for i, t in enumerate(toks):
            if t.text == "{":
                scopes.append(self._scope(i, match, scopes))
                continue
            if t.text == "}":
                if scopes:
                    scopes.pop()
                continue
            if t.kind != "id":
                continue
            if t.text in TURNS:
                if scopes:
                    scopes[-1][3] = True
                    if scopes[-1][0] == "class":
                        self.turn_classes.add(scopes[-1][1])
                continue
            func = next((s for s in reversed(scopes) if s[0] == "func"), None)
            if func is None:
                continue
            enclosed = False
            for s in reversed(scopes):
                enclosed = enclosed or s[3]
                if s is func:
                    break
            nxt = toks[i + 1].text if i + 1 < len(toks) else ""
            fname = (func[2], func[1])
            if t.text in KEY_WRITERS and (nxt in ("(", "{") or (
                    toks[i + 1].kind == "id" and i + 2 < len(toks) and toks[i + 2].text in ("(", "{"))):
                self.writes.append((t.line, t.text, fname, enclosed))
                continue
            if nxt != "(":
                continue
            what = self._write(i, accessors, others)
            if what:
                self.writes.append((t.line, what, fname, enclosed))
                continue
            prev = toks[i - 1].text if i > 0 else ""
            if prev == "::":
                hint = ("class", toks[i - 2].text) if i >= 2 and toks[i - 2].kind == "id" else ("free", None)
            elif prev in (".", "->"):
                hint = ("object", _receiver(toks, i))
                if hint[1] == ")" and (i - 2) in match and match[i - 2] > 0 and toks[match[i - 2] - 1].kind == "id":
                    hint = ("temporary", toks[match[i - 2] - 1].text)
            else:
                hint = ("this", func[2])
            self.calls.append((t.text, t.line, fname, enclosed, hint))

    def _write(self, i, accessors, others):
        toks = self.toks
        name = toks[i].text
        prev = toks[i - 1].text if i > 0 else ""
        if prev == "::" and i >= 2 and (toks[i - 2].text, name) in FREE:
            return f"{toks[i - 2].text}::{name}"
        recv = _receiver(toks, i)
        if name in WRITE_NAMES:
            if recv in others:
                return None
            if recv is None and prev not in (".", "->") and not name.startswith("WritePrivateProfile"):
                # A free function of the same name (a helper of the file), or the class's own member call.
                return f"{name}" if prev != "::" and self._own_member(i) else None
            return f"{recv + '.' if recv and recv != ')' else ''}{name}"
        if name in TYPED_WRITES and recv in accessors:
            return f"{recv}.{name}"
        if name in TYPED_WRITES and recv == ")":
            # Accessor(...).DeleteKey(...), QSettings(...).setValue(...)
            j = i - 2
            depth = 0
            while j > 0:
                if toks[j].text == ")":
                    depth += 1
                elif toks[j].text == "(":
                    depth -= 1
                    if depth == 0:
                        break
                j -= 1
            if j > 0 and toks[j - 1].text in ACCESSORS:
                return f"{toks[j - 1].text}(...).{name}"
        return None

    def _own_member(self, i):
        # A bare WriteString(...) inside a class that is itself an accessor
        # (a derived INI class): the class's own write.
        return False

    def _scope(self, i, match, scopes):
        toks = self.toks
        enclosing_class = next((s[1] for s in reversed(scopes) if s[0] == "class"), None)
        j = i - 1
        steps = 0
        while j >= 0 and steps < 16 and toks[j].text not in (")", ";", "{", "}", "=", ",", "(") and \
                toks[j].kind in ("id", "punct"):
            if toks[j].text in ("class", "struct", "union", "namespace", "enum"):
                break
            j -= 1
            steps += 1
        if j >= 0 and toks[j].text in ("class", "struct", "union"):
            name = toks[j + 1].text if j + 1 < i else ""
            self.classes.add(name)
            for k in range(j + 2, i):
                if toks[k].kind == "id" and toks[k].text not in ("public", "protected", "private", "virtual", "final") \
                        and toks[k - 1].text in (":", ",", "public", "protected", "private", "virtual"):
                    self.bases.setdefault(name, set()).add(toks[k].text)
            return ["class", name, None, False]
        if j >= 0 and toks[j].text == "namespace":
            return ["ns", "", None, False]
        if j < 0 or toks[j].text != ")" or j not in match:
            return ["block", "", None, False]
        k = match[j]
        if k == 0:
            return ["block", "", None, False]
        before = toks[k - 1]
        if before.text == "]" or before.kind != "id" or before.text in KEYWORDS:
            return ["block", "", None, False]
        # A constructor's initializer list: back to the ':' and its ')'.
        if k >= 2 and toks[k - 2].text in (",", ":") and toks[k - 2].text != "::":
            m = k - 2
            while m > 0 and toks[m].text != ":":
                if toks[m].text in (")", "}") and m in match:
                    m = match[m]
                m -= 1
            if m > 0 and toks[m - 1].text == ")" and (m - 1) in match:
                k = match[m - 1]
                before = toks[k - 1]
        cls = enclosing_class
        if k >= 3 and toks[k - 2].text == "::" and toks[k - 3].kind == "id":
            cls = toks[k - 3].text
        self.defined.add(before.text)
        return ["func", before.text, cls, False]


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
    walks = {}
    for rel, text in treescan.sources(root, (), WANTED):
        if any(rel.startswith(p) if p.endswith("/") else rel == p for p in LAYER):
            continue
        walks[rel] = Walk(rel, text)
    for rel, text in treescan.sources(root, (), re.compile("|".join(sorted(TURNS)))):
        if rel not in walks and not any(rel.startswith(p) if p.endswith("/") else rel == p for p in LAYER):
            walks[rel] = Walk(rel, text)
    turn_classes = set()
    for w in walks.values():
        turn_classes |= w.turn_classes
    # The functions that write with no turn of their own, and those that call them.
    needy = {}
    for rel, w in walks.items():
        for line, what, fname, enclosed in w.writes:
            if not enclosed and fname[0] not in turn_classes:
                needy.setdefault(fname, []).append((rel, line, what))
    # Up the calls: each function that holds an unenclosed write or call is
    # covered when every call of it is.
    members = {}

    def load(names):
        pattern = re.compile(r"\b(?:" + "|".join(map(re.escape, sorted(names))) + r")\b")
        for rel, text in treescan.sources(root, (), pattern):
            if rel not in walks:
                walks[rel] = Walk(rel, text)
                for name, types in walks[rel].types.items():
                    members.setdefault(name, set()).update(types)
    # The tree's classes, their bases and the members its headers declare.
    all_classes, all_bases, by_stem = set(), {}, {}
    for rel, text in treescan.sources(root):
        plain = treescan.blank(text)
        for m in _CLASS.finditer(plain):
            all_classes.add(m.group(1))
            for b in re.findall(r"(?:public|protected|private)?\s*(?:virtual\s+)?([A-Za-z_]\w*)\s*(?:<[^>]*>)?\s*(?:,|$)",
                                m.group(2) or ""):
                if b not in ("public", "protected", "private", "virtual"):
                    all_bases.setdefault(m.group(1), set()).add(b)
        if rel.endswith((".h", ".hpp", ".hh")):
            own = by_stem.setdefault(os.path.splitext(os.path.basename(rel))[0], {})
            for m in _MEMBER.finditer(plain):
                members.setdefault(m.group(2), set()).add(m.group(1))
                own.setdefault(m.group(2), set()).add(m.group(1))
    for w in walks.values():
        for name, types in w.types.items():
            members.setdefault(name, set()).update(types)
    classes = set(all_classes)

    ancestors_of = {}

    def ancestors(cls):
        if cls not in ancestors_of:
            seen, todo = set(), [cls]
            while todo:
                c = todo.pop()
                if c in seen:
                    continue
                seen.add(c)
                todo.extend(all_bases.get(c, ()))
            ancestors_of[cls] = seen
        return ancestors_of[cls]
    related_of = {}

    def related(cls):
        if cls in related_of:
            return related_of[cls]
        up = ancestors(cls)
        down = {c for c, bs in all_bases.items() if bs & up}
        related_of[cls] = up | down
        return related_of[cls]
    sites = {}
    frontier = set(needy)
    for _ in range(12):
        if not frontier:
            break
        load({n for _, n in frontier})
        for w in walks.values():
            classes |= w.classes
        ancestors_of.clear()
        related_of.clear()
        by_name = {}
        for f in frontier:
            by_name.setdefault(f[1], []).append(f)
            sites[f] = []
        for rel, w in walks.items():
            for name, line, caller, enclosed, (how, what) in w.calls:
                for f in by_name.get(name, ()):
                    cls = f[0]
                    if how == "class" and what != cls:
                        continue
                    if how == "free" and cls is not None:
                        continue
                    if how == "this" and cls is not None and what != cls:
                        continue
                    if how in ("object", "temporary"):
                        if cls is None:
                            continue
                        if how == "temporary":
                            types = {what} if what in classes else None
                        else:
                            stem = os.path.splitext(os.path.basename(rel))[0]
                            types = w.types.get(what) or by_stem.get(stem, {}).get(what) or members.get(what)
                            # Known only when each is a class of the tree (auto, a template: not known).
                            if types and not types <= classes:
                                types = None
                        if types and not (ancestors(cls) & types) and not any(cls in ancestors(t) for t in types):
                            continue
                        # A receiver of a type not known here reaches the class only where
                        # the file names it, a base or a derived class of it.
                        if not types and not (related(cls) & w.names):
                            continue
                    sites[f].append((rel, line, caller, enclosed or caller[0] in turn_classes))
        frontier = {c for f in frontier for _, _, c, e in sites[f] if not e} - set(sites)
    # The largest set in which each function has calls, all enclosed or made
    # from a function of the set: calls going round in a circle stand on the
    # calls that enter it.
    covered = {f for f in sites if sites[f]}
    changed = True
    while changed:
        changed = False
        for f in list(covered):
            if not all(enc or caller in covered for _, _, caller, enc in sites[f]):
                covered.discard(f)
                changed = True
    faults = []
    seen = set()
    for f in sorted(set(needy) - covered, key=lambda f: (f[0] or "", f[1])):
        name = f"{f[0]}::{f[1]}" if f[0] else f[1]
        for rel, line, what in needy[f]:
            seen.add(rel)
            if rel in allowed:
                continue
            uncovered = [f"{r}:{l} ({c[0] + '::' if c[0] else ''}{c[1]}{', nothing calls it' if not sites.get(c) else ''})"
                         for r, l, c, e in sites.get(f, []) if not (e or c in covered)]
            where = ("nor at its calls " + ", ".join(uncovered[:3]) + (" ..." if len(uncovered) > 3 else "")
                     if uncovered else "and nothing calls it")
            faults.append(f"{rel}:{line}: {what} writes settings outside a store turn (in {name}: no turn "
                          f"encloses it there, {where}; not in {ALLOW_FILE})")
    for rel, w in walks.items():
        if w.writes:
            seen.add(rel)
    for name in sorted(allowed):
        if name not in seen:
            faults.append(f"{ALLOW_FILE}: {name} writes nothing any more: take it off the list")
    return sorted(set(faults))


PLANTED = {
    "webconsole/planted/src/handlers.cpp":
        "void Store(const std::string& p) {\n  TKorvMemIniFile f(p);\n  f.WriteString(\"Net\", \"Comment\", \"x\");\n}\n",
    # The turn is elsewhere in the file: it does not enclose this write.
    "gui/elsewhere/src/save.cpp": ("void Save() {\n  TKorvStoreTurn turn(kNetRecord);\n}\n"
                                   "void Other() {\n  TKorvMemIniFile f(p);\n  f.WriteString(\"a\", \"b\", \"c\");\n}\n"),
    # The turn's scope ended before the write.
    "gui/ended/src/save.cpp": ("void Save() {\n  {\n    TKorvStoreTurn turn(kNetRecord);\n  }\n"
                               "  TKorvMemIniFile f(p);\n  f.WriteInteger(\"a\", \"b\", 1);\n}\n"),
    "common/recordlib/src/record.cpp": ("// A record library's write, in common/ too.\n"
                                        "void TRec::Store() { TKorvMemIniFile ini(path_); ini.WriteBool(\"s\", \"k\", true); ini.UpdateFile(); }\n"),
    "services/param/src/keys.cpp": "void Keys(TKorvMemIniFile& ini) {\n  ini.DeleteKey(\"s\", \"k\");\n}\nvoid Run() { TKorvMemIniFile i(p); Keys(i); }\n",
    "tools/unique/src/u.cpp": ("void U() {\n  auto ini = std::make_unique<TKorvMemIniFile>(p);\n"
                               "  ini->EraseSection(\"s\");\n}\n"),
    "gui/qsettings/src/q.cpp": "void Q() {\n  QSettings s(path, QSettings::IniFormat);\n  s.setValue(\"k\", 1);\n}\n",
    "gui/registry/src/reg.cpp": "void W() {\n  TKorvRegistry r;\n  r.Registry->WriteInteger(\"X\", 1);\n}\n",
    "gui/commented/src/c.cpp": "// TKorvStoreTurn is named only here\nvoid W() { TRegistryEx reg; reg.DeleteValue(\"X\"); }\n",
    "mail/member/src/m.cpp": "void TMail::Save() { ini_->WriteString(\"s\", \"k\", v_); }\n",
    "monitors/free/src/f.cpp": "void F() { korv::profile::WriteString(file, \"s\", \"k\", \"v\"); }\n",
    "devices/temp/src/t.cpp": "void T() { TKorvMemIniFile(p).WriteString(\"s\", \"k\", \"v\"); }\n",
    # A key table written through a key writer made outside a turn.
    "common/keys/src/k.cpp": ("void TGrp::Write(TKorvMemIniFile& ini) {\n  TKorvIniKeyWriter out(ini, Section);\n"
                              "  KorvWriteKeys(Keys().All(), out, *this);\n}\n"),
    "monitors/keys/src/k.cpp": "void W(TKorvMemIniFile& ini) { KorvWriteKeys(All(), TKorvIniKeyWriter{ini, \"s\"}, g); }\n",
}
CLEAN = {
    "gui/turned/src/save.cpp":
        "void Save() {\n  TKorvStoreTurn turn(kNetRecord);\n  TKorvMemIniFile f(p);\n  f.WriteString(\"a\", \"b\", \"c\");\n}\n",
    "common/rec/src/rec.cpp": ("void TRec::Save() {\n  TKorvSaveTurn turn(kRecKind, id_, &stamp_);\n  Write(ini_);\n}\n"
                               "void TRec::Write(TKorvMemIniFile& ini) {\n  ini.WriteString(\"s\", \"k\", v_);\n}\n"),
    "gui/window/src/win.h": "class TfmWin {\n  TKorvEditLock lock_;\n  void Save();\n};\n",
    "gui/window/src/win.cpp": "void TfmWin::Save() { TKorvMemIniFile f(p); f.WriteString(\"a\", \"b\", \"c\"); }\n",
    "tools/lambda/src/l.cpp": ("void Import() {\n  TKorvStoreTurn turn(kNetRecord);\n"
                               "  auto put = [&](TKorvMemIniFile& i) { i.WriteString(\"a\", \"b\", \"c\"); };\n  put(ini);\n}\n"),
    "tools/listed/src/log.cpp": "void L() { CKorvProfile(p).WriteBool(\"s\", \"k\", 1); }\n",
    "tools/reader/src/read.cpp": "void R() { TKorvMemIniFile f(p); auto v = f.ReadString(\"s\", \"k\", \"\"); }\n",
    "webconsole/reply/src/r.cpp": "void R(TKorvMemMsgFile& reply) { reply.WriteString(\"s\", \"k\", \"v\"); }\n",
    "common/keyed/src/k.cpp": ("void TGrp::Save() {\n  TKorvEntrySaveTurn turn(kGrpRecord, Section, &Stamp);\n"
                               "  TKorvMemIniFile ini(path_);\n  TKorvIniKeyWriter out(ini, Section);\n"
                               "  KorvWriteKeys(Keys().All(), out, *this);\n}\n"),
    "gui/other/src/o.cpp": "void O() { std::vector<int> v; v.clear(); map.remove(k); label->setText(t); }\n",
    "webconsole/planted/tests/test.cpp": "void T() { TKorvMemIniFile f(p); f.WriteString(\"a\",\"b\",\"c\"); }\n",
    "platform/src/profile.cpp": "bool WriteString(const std::string& f) { return Apply(f); }\n",
}


def self_test():
    with tempfile.TemporaryDirectory() as root:
        treescan.plant(root, {**PLANTED, **CLEAN, ALLOW_FILE: "# name reason\ntools/listed/src/log.cpp its own log's place only\n"})
        faults = check(root)
        ok = treescan.planted_found(faults, PLANTED, CLEAN, "write")
        # A listed file that no longer writes is a fault of the list.
        treescan.plant(root, {"tools/listed/src/log.cpp": "void L() {}\n"})
        if not any("tools/listed/src/log.cpp writes nothing any more" in f for f in check(root)):
            print("self-test: a listed file that writes nothing passed")
            ok = False
        if not ok:
            print(*faults, sep="\n  ")
            return 1
    print("self-test: each planted write outside a turn fails, enclosed writes pass")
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
    print("every settings write of the tree is enclosed by a store turn, but the listed files'")
    return 0


if __name__ == "__main__":
    sys.exit(main())
