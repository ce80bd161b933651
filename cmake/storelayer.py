#!/usr/bin/env python3
"""Fails when a production writer of the installation's settings goes around
the store layer (common/classlib/include/korvstore.h), naming the file, line
and function of each write.

Read as the compiler reads the tree (cmake/clangscan.py: every production
unit of the build's compile database through libclang, each use resolved to
the declaration it names, in the unit and every header it includes, macros
expanded). A write is a use of a declaration that changes an INI file or a
registry value (WRITES: the accessors of the class library and the
platform's profile and registry functions, Qt's QSettings, the making of a
key table's writer TKorvIniKeyWriter, which writes its keys into the INI
object it is given), on any object and through any alias: called, taken as
a member pointer or a value, made as a temporary.

Each write is judged by the turn that encloses it, not by its file: a store
turn (a local or parameter whose type holds one of TURNS, also through
unique_ptr or optional) declared before it in a block that is still open, or
a call of a function that takes turns for the rest of its block
(TURN_CALLS) before it there, or a turn held by a field of the function's
class or of a base of it (a window's TKorvEditLock); a temporary turn ends
with its statement and encloses nothing. Otherwise every call of the
function that holds the write (resolved: a call of a method it overrides
counts too) must be so enclosed, or made from a function whose calls are,
and there must be one. The functions of the layer itself (LAYER) are not
judged; a function that writes no record of the installation's settings (a
log, a reply, run-time state, its own window's place) is listed in
storelayer-allow.txt with how many such writes it holds and why: a helper
beside it is not listed by it, and a list that names more than a function
holds fails as well.

  storelayer.py BUILD_DIR SOURCE_DIR   check the tree
  storelayer.py --self-test            each planted write outside a turn fails
"""
import os
import sys
import tempfile

import clangscan
import treescan

ALLOW_FILE = "cmake/storelayer-allow.txt"

_INI = ("WriteString", "WriteInteger", "WriteBool", "DeleteKey", "EraseSection", "UpdateFile")
WRITES = (
    {f"TKorvIniFile::{n}" for n in _INI}
    | {f"TKorvMemIniFile::{n}" for n in _INI + ("WriteStringEx", "WriteInt64", "EraseAll")}
    | {f"TRegistryEx::{n}" for n in ("WriteString", "WriteExpandString", "WriteInteger", "WriteBool",
                                     "WriteBinaryData", "WriteStringValue", "DeleteValue", "DeleteKey")}
    | {f"korv::helpers::CKorvProfile::{n}" for n in ("WriteString", "WriteValue", "WriteBool", "WriteInt", "DeleteKey")}
    | {"korv::helpers::CKorvRegKey::SetDWord"}
    | {f"korv::profile::{n}" for n in ("WriteString", "WriteBatch", "DeleteKey", "EraseSection")}
    | {"korv::profile::Document::Apply", "korv::reg::ImportReg"}
    | {f"korv::reg::Key::{n}" for n in ("Create", "DeleteTree", "Set", "DeleteValue", "DeleteSubKey", "SetString",
                                        "SetDword", "SetMultiString", "SetBinary")}
    | {f"QSettings::{n}" for n in ("setValue", "remove", "clear")}
    | {"TKorvIniKeyWriter::TKorvIniKeyWriter"}
)
WRITE_KINDS = {"call", "ctor", "value", "member"}
# A write's own name, for a call in a template the compiler resolves only
# where the template is made for a type.
WRITE_NAMES = {w.rsplit("::", 1)[-1] for w in WRITES if not w.startswith(("korv::reg::Key::", "QSettings::"))} - {
    "TKorvIniKeyWriter", "Apply", "Create"}
# A turn of the store layer, held for the life of the object.
TURNS = {"TKorvStoreTurn", "TKorvSaveTurn", "TKorvEntrySaveTurn", "TKorvEditLock", "korv::exim::StoreTurns"}
# Calls that take turns held for the rest of the block (the importers'
# claims keep their turns in the import's context).
TURN_CALLS = {"korv::exim::ClaimForSave", "korv::exim::TakeTurns", "korv::exim::TurnsOf"}
# The layer itself: the accessors, the platform's profile and registry, the
# store turns and the key writer.
LAYER_SCOPES = ("TKorvIniFile::", "TKorvMemIniFile::", "TRegistryEx::", "TKorvRegistry::",
                "korv::helpers::CKorvProfile::", "korv::helpers::CKorvRegKey::",
                "TKorvIniKeyWriter::", "korv::profile::", "korv::reg::", "TKorvStoreTurn::", "TKorvSaveTurn::",
                "TKorvEntrySaveTurn::", "TKorvEditLock::")
LAYER_FOLDERS = ("platform/",)
SITE_KINDS = {"call", "ctor", "value", "member"}


def in_layer(fn, file):
    return fn.startswith(LAYER_SCOPES) or file.startswith(LAYER_FOLDERS)


def class_of(fn):
    """The class a method's name names ("" for a free function)."""
    if "@" in fn or "::" not in fn:
        return ""
    return fn.rsplit("::", 1)[0]


def base_name(fn):
    """A function's own name, without its scope and file."""
    return fn.split("@", 1)[0].rsplit("::", 1)[-1]


class Tree:
    """What the check keeps of the whole tree, read one unit at a time."""

    def __init__(self):
        self.writes = {}      # (file, line, function) -> (what, via)
        self.sites = {}       # callee -> {(caller, file, line): (enclosed by its block, via)}
        self.dependent = {}   # a template's call by its spelling -> the same
        self.turn_fields = set()  # classes with a field holding a turn
        self.bases = {}       # class -> its bases
        self.overrides = {}   # overridden method -> the methods overriding it
        self.ends = {}        # function -> the end of its body
        self.turn_blocks = {}  # function -> the ends of the blocks a turn of it holds
        self.types_seen = set()
        self.known = set()    # the functions used or defined

    def add_unit(self, data):
        table = data["table"]
        uses = [clangscan.Use(table, row) for row in data["uses"]]
        decls = [clangscan.Decl(row) for row in data.get("decls", [])]
        guards = {}
        for d in decls:
            if d.kind in ("local", "param") and d.classes & TURNS:
                guards.setdefault(d.where, []).append((d.file, (d.line, d.col), d.block))
            elif d.kind == "field" and d.classes & TURNS:
                self.turn_fields.add(d.where)
            elif d.kind == "base":
                self.bases.setdefault(d.where, set()).add(d.name)
            elif d.kind == "override":
                self.overrides.setdefault(d.name, set()).add(d.where)
            elif d.kind == "function":
                self.ends[d.name] = d.block
        for u in uses:
            if u.kind == "call" and u.fname in TURN_CALLS and u.caller:
                guards.setdefault(u.caller, []).append((u.file, u.pos, u.block))
            elif u.kind == "type" and u.name in TURNS:
                self.types_seen.add(u.name)
            if u.kind in SITE_KINDS:
                self.known.add(u.fname)
        for fn, gs in guards.items():
            self.turn_blocks.setdefault(fn, set()).update(b for _f, _p, b in gs)

        def enclosed(u):
            return any(f == u.file and pos < u.pos and u.within(block) for f, pos, block in guards.get(u.caller, ()))

        def note(table, key, u):
            enc = enclosed(u)
            was = table.get(key)
            if was is None or (enc and not was[0]):
                table[key] = (enc, u.via)
        for u in uses:
            if not u.file or not u.caller:
                continue
            if u.kind == "dependent":
                note(self.dependent.setdefault(u.name, {}), (u.caller, u.file, u.line), u)
                if u.name in WRITE_NAMES and not in_layer(u.where, u.file) and not enclosed(u):
                    # A write in a template on an object of a type given
                    # where the template is made.
                    self.writes.setdefault((u.file, u.line, u.where), (u.name + " (in a template)", u.via))
                continue
            if u.kind not in SITE_KINDS:
                continue
            if u.name in WRITES and u.kind in WRITE_KINDS:
                if not in_layer(u.where, u.file) and not enclosed(u):
                    how = "" if u.kind in ("call", "ctor") else " (taken as a value)"
                    self.writes.setdefault((u.file, u.line, u.where), (u.name + how, u.via))
                continue
            if u.decl_file.startswith("/"):
                continue  # a call of the system's libraries
            note(self.sites.setdefault(u.fname, {}), (u.caller, u.file, u.line), u)

    def body_turn(self, fn):
        """Whether a function holds a turn for its whole body (a lambda it is
        handed runs inside it)."""
        end = self.ends.get(fn)
        return bool(end) and end in self.turn_blocks.get(fn, ())

    def holds_turn(self, cls):
        seen, todo = set(), [cls]
        while todo:
            c = todo.pop()
            if not c or c in seen:
                continue
            seen.add(c)
            if c in self.turn_fields:
                return True
            todo.extend(self.bases.get(c, ()))
        return False

    def calls_of(self, fn):
        """{(caller, file, line): (enclosed, via)} of each call of fn and of
        each method it overrides; for a function the compiler sees no call
        of, each call in a template spelled as its name (made for a type
        only where the template is used)."""
        out = {}

        def add(calls):
            for k, v in calls.items():
                if k not in out or (v[0] and not out[k][0]):
                    out[k] = v
        add(self.sites.get(fn, {}))
        for base, over in self.overrides.items():
            if fn in over:
                add(self.sites.get(base, {}))
        if not out:
            add(self.dependent.get(base_name(fn), {}))
        return out

    def stale(self):
        """The names of the check's lists that the tree no longer defines."""
        out = [f"WRITES names {w}, which no unit of the tree defines or uses" for w in sorted(WRITES)
               if not w.startswith("QSettings::") and w not in self.ends and w not in self.known]
        out += [f"TURN_CALLS names {w}, which no unit of the tree defines or uses" for w in sorted(TURN_CALLS)
                if w not in self.ends and w not in self.known]
        out += [f"TURNS names {w}, which no unit of the tree uses" for w in sorted(TURNS - self.types_seen)]
        return [f"cmake/storelayer.py: {x}: put the list right" for x in out]


def judge(tree, allowed):
    """The failures: each write outside a turn whose function is neither
    covered by its calls nor listed, and each list entry that does not hold."""
    member_cache = {}

    def member_turn(fn):
        cls = class_of(fn)
        if cls not in member_cache:
            member_cache[cls] = bool(cls) and tree.holds_turn(cls)
        return member_cache[cls]

    def held(caller, enc, via):
        return enc or member_turn(caller) or (via and tree.body_turn(via))
    needy = {}
    for (file, line, fn), (what, via) in sorted(tree.writes.items()):
        if not held(fn, False, via):
            needy.setdefault(fn, []).append((file, line, what))
    # Up the calls: the largest set of functions each of which has calls,
    # every one enclosed or made from a function of the set.
    sites, frontier = {}, set(needy)
    while frontier:
        nxt = set()
        for fn in frontier:
            calls = tree.calls_of(fn)
            sites[fn] = calls
            for (caller, _f, _l), (enc, via) in calls.items():
                if not held(caller, enc, via) and caller not in sites:
                    nxt.add(caller)
        frontier = nxt - set(sites)
    covered = {fn for fn, calls in sites.items() if calls}
    changed = True
    while changed:
        changed = False
        for fn in list(covered):
            if not all(held(c, enc, via) or c in covered for (c, _f, _l), (enc, via) in sites[fn].items()):
                covered.discard(fn)
                changed = True
    failures = []
    holds = {}
    for fn in sorted(set(needy) - covered):
        holds[fn] = len(needy[fn])
        if holds[fn] <= allowed.get(fn, (0, ""))[0]:
            continue
        bad = sorted((f, l, c) for (c, f, l), (enc, via) in sites.get(fn, {}).items()
                     if not (held(c, enc, via) or c in covered))
        where = ("nor at its calls " + ", ".join(f"{f}:{l} ({c})" for f, l, c in bad[:3]) +
                 (" ..." if len(bad) > 3 else "")) if bad else "and nothing calls it"
        for file, line, what in needy[fn]:
            failures.append(f"{file}:{line}: {what} writes settings outside a store turn (in {fn}: no turn encloses "
                            f"it there, {where})")
        failures.append(f"{fn}: {holds[fn]} write(s) outside a store turn, {allowed.get(fn, (0, ''))[0]} listed in "
                        f"{ALLOW_FILE}")
    for fn, (count, _reason) in sorted(allowed.items()):
        if holds.get(fn, 0) < count:
            failures.append(f"{fn}: {ALLOW_FILE} lists {count} write(s) outside a store turn, the function holds "
                            f"{holds.get(fn, 0)}: lower the count" + ("" if holds.get(fn) else " or take it off"))
    return failures, holds


def load_allowed(root):
    """{function: (count, reason)} of the list."""
    allowed = {}
    path = os.path.join(root, ALLOW_FILE)
    if not os.path.exists(path):
        return allowed
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) != 3 or not parts[1].isdigit() or not parts[2].strip():
                raise SystemExit(f"{ALLOW_FILE}:{n}: not <function> TAB <count> TAB <reason>")
            allowed[parts[0]] = (int(parts[1]), parts[2])
    return allowed


def scan(build, source, jobs=None):
    tree = Tree()
    for data in clangscan.facts(build, source, jobs=jobs, progress=jobs is None).values():
        tree.add_unit(data)
    return tree


# ---------------------------------------------------------------------------
# Self-test: a small tree of planted writes compiled as a build

HEADERS = {
    "common/classlib/include/korvdat.h": (
        "#pragma once\n#include <memory>\n#include <string>\n#include <string_view>\n"
        "class TKorvIniFile { public: explicit TKorvIniFile(std::string p);\n"
        "  void WriteString(std::string_view s, std::string_view k, std::string_view v); void UpdateFile(); };\n"
        "class TKorvMemIniFile { public: explicit TKorvMemIniFile(const std::string& p);\n"
        "  std::string ReadString(std::string_view s, std::string_view k, std::string_view d);\n"
        "  void WriteString(std::string_view s, std::string_view k, std::string_view v);\n"
        "  void WriteInteger(std::string_view s, std::string_view k, int v);\n"
        "  void WriteBool(std::string_view s, std::string_view k, bool v);\n"
        "  void DeleteKey(std::string_view s, std::string_view k); void EraseSection(std::string_view s);\n"
        "  void UpdateFile(); };\n"
        "class TRegistryEx { public: void WriteInteger(std::string_view n, int v); bool DeleteValue(std::string_view n); };\n"
        "class TKorvRegistry { public: std::unique_ptr<TRegistryEx> Registry; };\n"),
    "common/classlib/include/korvstore.h": (
        "#pragma once\n#include <string_view>\n#include <vector>\n#include <string>\n"
        "struct TKorvRecordKind { int Order; };\ninline constexpr TKorvRecordKind kNetRecord{1};\n"
        "class TKorvStoreTurn { public: explicit TKorvStoreTurn(const TKorvRecordKind& k); ~TKorvStoreTurn();\n"
        "  void Claim(std::string_view id); };\n"
        "class TKorvSaveTurn { public: TKorvSaveTurn(const TKorvRecordKind& k, std::string_view id); ~TKorvSaveTurn(); };\n"
        "class TKorvEditLock { public: explicit TKorvEditLock(std::string name); ~TKorvEditLock(); };\n"),
    "common/classlib/include/korvkeys.h": (
        "#pragma once\n#include \"korvdat.h\"\n"
        "class TKorvKeyWriter { public: virtual ~TKorvKeyWriter() = default; };\n"
        "class TKorvIniKeyWriter final : public TKorvKeyWriter { public: TKorvIniKeyWriter(TKorvMemIniFile& i, std::string s); };\n"
        "void KorvWriteKeys(int all, TKorvKeyWriter& out);\n"),
    "common/classlib/include/korvmsgfile.h": (
        "#pragma once\n#include <string_view>\n"
        "class TKorvMemMsgFile { public: void WriteString(std::string_view s, std::string_view k, std::string_view v); };\n"),
    "platform/include/korv/profile.h": (
        "#pragma once\n#include <string>\n#include <string_view>\n#include <optional>\n"
        "namespace korv::profile { bool WriteString(const std::string& f, std::optional<std::string_view> s,\n"
        "  std::optional<std::string_view> k, std::optional<std::string_view> v); }\n"),
    "platform/include/korv/registry.h": (
        "#pragma once\n#include <string_view>\n#include <memory>\n"
        "namespace korv::reg { enum class Status { Ok };\n"
        "class Key { public: static Status Create(std::string_view p, std::unique_ptr<Key>& out);\n"
        "  Status SetString(std::string_view n, std::string_view v); }; }\n"),
    "gui/q/include/qt/QSettings": (
        "#pragma once\nclass QString { public: QString(const char*); };\nclass QVariant { public: QVariant(int); };\n"
        "class QSettings { public: enum Format { IniFormat };\n  QSettings(const QString& f, Format k);\n"
        "  void setValue(const QString& k, const QVariant& v); void remove(const QString& k); };\n"),
    "tools/dataimex/src/internal.h": (
        "#pragma once\n#include <memory>\n#include \"korvstore.h\"\n"
        "namespace korv::exim { struct EximContext; class StoreTurns { public: StoreTurns(); };\n"
        "bool ClaimForSave(EximContext* ctx, const TKorvRecordKind& kind, const std::string& id); }\n"),
    "common/clib/korvhelpers/include/korvhelpers/korvhelpers.h": (
        "#pragma once\n#include <string>\n#include <string_view>\nnamespace korv::helpers {\n"
        "class CKorvProfile { public: explicit CKorvProfile(std::string p);\n"
        "  virtual bool WriteString(std::string_view s, std::string_view k, std::string_view v); }; }\n"),
    # A write in a header of another folder, and through a macro of another file.
    "common/h/include/h/put.h": ("#pragma once\n#include \"korvdat.h\"\n"
                                 "inline void PutNet(TKorvMemIniFile& f) { f.WriteString(\"Net\", \"Comment\", \"x\"); }\n"),
    "common/h/include/h/putmacro.h": "#pragma once\n#define PUT_NET(f) (f).WriteInteger(\"Net\", \"Count\", 1)\n",
    "services/p/src/put.inl": ("#include \"korvdat.h\"\n"
                               "inline void PutInl(TKorvMemIniFile& f) { f.DeleteKey(\"Net\", \"Old\"); }\n"),
}
I = '#include "korvdat.h"\n#include "korvstore.h"\n'
PLANTED = {
    "webconsole/planted/src/handlers.cpp": I + ("void Store(const std::string& p) {\n  TKorvMemIniFile f(p);\n"
                                                "  f.WriteString(\"Net\", \"Comment\", \"x\");\n}\n"),
    # The turn is elsewhere in the file; its block ended before the write.
    "gui/elsewhere/src/save.cpp": I + ("void Save() {\n  TKorvStoreTurn turn(kNetRecord);\n}\n"
                                       "void Other(const std::string& p) {\n  TKorvMemIniFile f(p);\n"
                                       "  f.WriteString(\"a\", \"b\", \"c\");\n}\n"),
    "gui/ended/src/save.cpp": I + ("void Save(const std::string& p) {\n  {\n    TKorvStoreTurn turn(kNetRecord);\n  }\n"
                                   "  TKorvMemIniFile f(p);\n  f.WriteInteger(\"a\", \"b\", 1);\n}\n"),
    # A temporary turn ends with its statement.
    "gui/temporary/src/save.cpp": I + ("void Save(TKorvMemIniFile& f) {\n  TKorvStoreTurn{kNetRecord};\n"
                                       "  f.WriteString(\"a\", \"b\", \"c\");\n}\n"),
    # The turn comes after the write.
    "gui/after/src/save.cpp": I + ("void Save(TKorvMemIniFile& f) {\n  f.WriteBool(\"a\", \"b\", true);\n"
                                   "  TKorvStoreTurn turn(kNetRecord);\n}\n"),
    "common/recordlib/src/record.cpp": I + ("struct TRec { std::string path_; void Store(); };\n"
                                            "void TRec::Store() { TKorvMemIniFile ini(path_); ini.WriteBool(\"s\", \"k\", true);"
                                            " ini.UpdateFile(); }\n"),
    # Called from a function without a turn.
    "services/param/src/keys.cpp": I + ("static void Keys(TKorvMemIniFile& ini) {\n  ini.DeleteKey(\"s\", \"k\");\n}\n"
                                        "void Run(const std::string& p) { TKorvMemIniFile i(p); Keys(i); }\n"),
    "tools/unique/src/u.cpp": I + ("void U(const std::string& p) {\n  auto ini = std::make_unique<TKorvMemIniFile>(p);\n"
                                   "  ini->EraseSection(\"s\");\n}\n"),
    "gui/qsettings/src/q.cpp": ('#include "qt/QSettings"\n'
                                "void Q() {\n  QSettings s(\"x.ini\", QSettings::IniFormat);\n  s.setValue(\"k\", 1);\n}\n"),
    "gui/qalias/src/q.cpp": ('#include "qt/QSettings"\nusing Prefs = QSettings;\n'
                             "void Q(Prefs& p) { p.remove(\"k\"); }\n"),
    "gui/registry/src/reg.cpp": I + "void W(TKorvRegistry& r) {\n  r.Registry->WriteInteger(\"X\", 1);\n}\n",
    "gui/commented/src/c.cpp": I + "// TKorvStoreTurn is named only here\nvoid W(TRegistryEx& reg) { reg.DeleteValue(\"X\"); }\n",
    "mail/member/src/m.cpp": I + ("struct TMail { std::unique_ptr<TKorvMemIniFile> ini_; std::string v_; void Save(); };\n"
                                  "void TMail::Save() { ini_->WriteString(\"s\", \"k\", v_); }\n"),
    "monitors/free/src/f.cpp": '#include "korv/profile.h"\nvoid F() { korv::profile::WriteString("f", "s", "k", "v"); }\n',
    "monitors/reg/src/r.cpp": ('#include "korv/registry.h"\n'
                               "void F() { std::unique_ptr<korv::reg::Key> k; korv::reg::Key::Create(\"A\", k); k->SetString(\"n\", \"v\"); }\n"),
    "devices/temp/src/t.cpp": I + "void T(const std::string& p) { TKorvMemIniFile(p).WriteString(\"s\", \"k\", \"v\"); }\n",
    # A member pointer to a write, taken and called outside a turn.
    "devices/memptr/src/m.cpp": I + ("void M(TKorvMemIniFile& f) {\n  auto put = &TKorvMemIniFile::WriteString;\n"
                                     "  (f.*put)(\"s\", \"k\", \"v\");\n}\n"),
    # A key table written through a key writer made outside a turn.
    "common/keys/src/k.cpp": ('#include "korvkeys.h"\n'
                              "void Write(TKorvMemIniFile& ini) {\n  TKorvIniKeyWriter out(ini, \"s\");\n  KorvWriteKeys(1, out);\n}\n"),
    "monitors/keys/src/k.cpp": ('#include "korvkeys.h"\n'
                                "void W(TKorvMemIniFile& ini) { TKorvIniKeyWriter out{ini, \"s\"}; KorvWriteKeys(1, out); }\n"),
    # Through a header of another folder, a macro of another file, an .inl file.
    "services/p/src/viaheader.cpp": '#include "h/put.h"\nvoid F(const std::string& p) { TKorvMemIniFile f(p); PutNet(f); }\n',
    "services/p/src/viamacro.cpp": (I + '#include "h/putmacro.h"\n'
                                    "void F(const std::string& p) { TKorvMemIniFile f(p); PUT_NET(f); }\n"),
    "services/p/src/viainl.cpp": '#include "put.inl"\nvoid F(TKorvMemIniFile& f) { PutInl(f); }\n',
    # Production code in a bench folder is read too.
    "monitors/x/bench/bench_put.cpp": I + "void F(TKorvMemIniFile& f) { f.WriteString(\"s\", \"k\", \"v\"); }\n",
    # A helper beside a listed function is not listed by it; nor a helper of
    # the accessors' own file outside their classes.
    "tools/listed/src/log.cpp": (I + "namespace tools { void Listed(TKorvMemIniFile& f) { f.WriteString(\"l\", \"k\", \"v\"); }\n"
                                 "void Helper(TKorvMemIniFile& f) { f.WriteString(\"l\", \"k\", \"v\"); } }\n"),
    "common/classlib/src/korvdat_ini.cpp": (I + "void TKorvMemIniFile::WriteBool(std::string_view s, std::string_view k, bool v) {"
                                            " WriteString(s, k, v ? \"1\" : \"0\"); }\n"
                                            "void Around(TKorvMemIniFile& f) { f.WriteString(\"a\", \"b\", \"c\"); }\n"),
    "tools/helpers/src/h.cpp": ('#include "korvhelpers/korvhelpers.h"\n'
                                "void H() { korv::helpers::CKorvProfile p(\"x.ini\"); p.WriteString(\"s\", \"k\", \"v\"); }\n"),
    # A record's save called by a template outside a turn (the call is
    # resolved only where the template is made for the record).
    "common/tmpl/src/t.cpp": I + ("struct TTmplRec { void SaveIt(TKorvMemIniFile& i) { i.WriteString(\"t\", \"k\", \"v\"); } };\n"
                                  "template <class R> void Store(R& r, TKorvMemIniFile& i) { r.SaveIt(i); }\n"
                                  "void Run(TTmplRec& r, TKorvMemIniFile& i) { Store(r, i); }\n"),
    # A lambda handed to a function that takes no turn.
    "common/wrap/src/w.cpp": I + ("template <class F> void Wrapped(F&& f) { f(); }\n"
                                  "struct TWrapRec { void Save(TKorvMemIniFile& i); };\n"
                                  "void TWrapRec::Save(TKorvMemIniFile& i) { Wrapped([&] { i.WriteString(\"w\", \"k\", \"v\"); }); }\n"),
    # A write in a template, on an object of the template's type.
    "tools/tmplwrite/src/t.cpp": I + ("template <class Ini> void PutAll(Ini& ini) { ini.WriteInteger(\"s\", \"k\", 1); }\n"
                                      "void P(TKorvMemIniFile& f) { PutAll(f); }\n"),
    # A record's write override, called through its base outside a turn.
    "common/virt/src/v.cpp": I + ("struct TBase { virtual ~TBase() = default; virtual void Write(TKorvMemIniFile& i) = 0; };\n"
                                  "struct TGrp : TBase { void Write(TKorvMemIniFile& i) override { i.WriteString(\"g\", \"k\", \"v\"); } };\n"
                                  "void Save(TBase& b, TKorvMemIniFile& i) { b.Write(i); }\n"),
}
CLEAN = {
    "gui/turned/src/save.cpp": I + ("void Save(const std::string& p) {\n  TKorvStoreTurn turn(kNetRecord);\n"
                                    "  TKorvMemIniFile f(p);\n  f.WriteString(\"a\", \"b\", \"c\");\n}\n"),
    "common/rec/src/rec.cpp": I + ("struct TRec { TKorvMemIniFile& ini_; std::string v_; void Save(); void Write(TKorvMemIniFile& i); };\n"
                                   "void TRec::Save() {\n  TKorvSaveTurn turn(kNetRecord, \"1\");\n  Write(ini_);\n}\n"
                                   "void TRec::Write(TKorvMemIniFile& ini) {\n  ini.WriteString(\"s\", \"k\", v_);\n}\n"),
    "gui/window/src/win.h": ("#pragma once\n#include <memory>\nclass TKorvEditLock;\n"
                             "class TfmWin { public: void Save(); private: std::unique_ptr<TKorvEditLock> lock_; };\n"
                             "class TfmChild : public TfmWin { public: void SaveMore(); };\n"),
    "gui/window/src/win.cpp": (I + '#include "win.h"\n'
                               "void TfmWin::Save() { TKorvMemIniFile f(\"p\"); f.WriteString(\"a\", \"b\", \"c\"); }\n"
                               "void TfmChild::SaveMore() { TKorvMemIniFile f(\"p\"); f.WriteBool(\"a\", \"b\", true); }\n"),
    "tools/lambda/src/l.cpp": I + ("void Import(TKorvMemIniFile& ini) {\n  TKorvStoreTurn turn(kNetRecord);\n"
                                   "  auto put = [&](TKorvMemIniFile& i) { i.WriteString(\"a\", \"b\", \"c\"); };\n  put(ini);\n}\n"),
    "tools/optional/src/o.cpp": I + ("#include <optional>\nvoid Import(TKorvMemIniFile& ini, bool b) {\n"
                                     "  std::optional<TKorvStoreTurn> turn;\n  if (b) turn.emplace(kNetRecord);\n"
                                     "  ini.WriteString(\"a\", \"b\", \"c\");\n}\n"),
    "tools/handed/src/h.cpp": I + ("void Put(TKorvStoreTurn& turn, TKorvMemIniFile& ini) { ini.WriteString(\"a\", \"b\", \"c\"); }\n"),
    "tools/reader/src/read.cpp": I + "void R(TKorvMemIniFile& f) { auto v = f.ReadString(\"s\", \"k\", \"\"); (void)v; }\n",
    "webconsole/reply/src/r.cpp": ('#include "korvmsgfile.h"\n'
                                   "void R(TKorvMemMsgFile& reply) { reply.WriteString(\"s\", \"k\", \"v\"); }\n"),
    "common/keyed/src/k.cpp": ('#include "korvkeys.h"\n#include "korvstore.h"\n'
                               "void Save(TKorvMemIniFile& ini) {\n  TKorvSaveTurn turn(kNetRecord, \"s\");\n"
                               "  TKorvIniKeyWriter out(ini, \"s\");\n  KorvWriteKeys(1, out);\n}\n"),
    "tools/dataimex/src/claim.cpp": ('#include "internal.h"\n#include "korvdat.h"\n'
                                     "namespace korv::exim { int Save(EximContext* ctx, TKorvMemIniFile& f) {\n"
                                     "  if (!ClaimForSave(ctx, kNetRecord, \"\")) return 1;\n"
                                     "  f.WriteString(\"a\", \"b\", \"c\");\n  return 0; } }\n"),
    "common/virt2/src/v.cpp": I + ("struct TBase2 { virtual ~TBase2() = default; virtual void Write(TKorvMemIniFile& i) = 0; };\n"
                                   "struct TGrp2 : TBase2 { void Write(TKorvMemIniFile& i) override { i.WriteString(\"g\", \"k\", \"v\"); } };\n"
                                   "void Save2(TBase2& b, TKorvMemIniFile& i) { TKorvStoreTurn t(kNetRecord); b.Write(i); }\n"),
    # The same, called by a template inside a turn; a lambda handed to the
    # function that holds the turn for its whole body.
    "common/tmpl2/src/t.cpp": I + ("struct TTmplRec2 { void SaveIt2(TKorvMemIniFile& i) { i.WriteString(\"t\", \"k\", \"v\"); } };\n"
                                   "template <class R> void Store2(R& r, TKorvMemIniFile& i) {\n"
                                   "  TKorvStoreTurn turn(kNetRecord);\n  r.SaveIt2(i);\n}\n"
                                   "void Run2(TTmplRec2& r, TKorvMemIniFile& i) { Store2(r, i); }\n"),
    "common/group/src/g.cpp": I + ("template <class Body> void SaveGroup(TKorvMemIniFile& i, Body&& body) {\n"
                                   "  TKorvSaveTurn turn(kNetRecord, \"g\");\n  body(i);\n}\n"
                                   "struct TGroupRec { void Save(TKorvMemIniFile& i); };\n"
                                   "void TGroupRec::Save(TKorvMemIniFile& i) {\n"
                                   "  SaveGroup(i, [&](TKorvMemIniFile& f) { f.WriteString(\"g\", \"k\", \"v\"); });\n}\n"),
    "gui/other/src/o.cpp": "#include <vector>\n#include <map>\nvoid O(std::vector<int>& v, std::map<int, int>& m) { v.clear(); m.erase(1); }\n",
    "webconsole/planted/tests/test.cpp": I + "void T(TKorvMemIniFile& f) { f.WriteString(\"a\", \"b\", \"c\"); }\n",
    "platform/src/profile.cpp": ('#include "korv/profile.h"\n'
                                 "namespace korv::profile { bool Helper(const std::string& f) { return WriteString(f, \"s\", \"k\", \"v\"); } }\n"),
}
VIA = {"services/p/src/viaheader.cpp": "common/h/include/h/put.h", "services/p/src/viainl.cpp": "services/p/src/put.inl"}
LISTED = {"tools::Listed": (1, "its own log's place only")}


def self_test():
    ok = True
    units = sorted(p for p in {**PLANTED, **CLEAN} if p.endswith(".cpp"))
    with tempfile.TemporaryDirectory() as tmp:
        build, src = clangscan.plant_build(tmp, {**HEADERS, **PLANTED, **CLEAN}, units,
                                           tests={"webconsole/planted/tests/test.cpp"})
        all_facts = clangscan.facts(build, src, jobs=4, progress=False)
        errors = [(f, d["errors"][:1]) for f, d in all_facts.items() if d.get("errors")]
        for f, e in errors:
            print(f"self-test: a planted unit the compiler refuses: {f}: {e}")
            ok = False
        tree = Tree()
        for data in all_facts.values():
            tree.add_unit(data)
    failures, holds = judge(tree, LISTED)
    ok = treescan.planted_found(failures, PLANTED, CLEAN, "write", VIA) and ok
    if any("tools::Listed:" in f or ("log.cpp:3:" in f and "Listed" in f) for f in failures) or \
            not any("tools::Helper" in f for f in failures):
        print("self-test: the listed function and the helper beside it were not told apart")
        ok = False
    if any("TKorvMemIniFile::WriteBool" in f.split(": ")[0] for f in failures):
        print("self-test: the accessor's own write was judged")
        ok = False
    # A list that names more than a function holds fails; so does one for a
    # function that writes nothing.
    over, _ = judge(tree, {"tools::Listed": (2, "x"), "tools::Gone": (1, "moved")})
    for want in ("tools::Listed: cmake/storelayer-allow.txt lists 2", "tools::Gone: cmake/storelayer-allow.txt lists 1"):
        if not any(f.startswith(want) for f in over):
            print(f"self-test: '{want}' was not reported: {over}")
            ok = False
    # A name of the lists that the tree does not define is a fault of the list.
    stale = tree.stale()
    for want in ("WRITES names korv::reg::ImportReg", "TURN_CALLS names korv::exim::TakeTurns",
                 "TURNS names TKorvEntrySaveTurn"):
        if not any(want in x for x in stale):
            print(f"self-test: '{want}' was not reported: {stale}")
            ok = False
    if any("names TKorvMemIniFile::WriteString, " in x or "names TKorvStoreTurn, " in x for x in stale):
        print(f"self-test: a name the tree defines was reported stale: {stale}")
        ok = False
    if not ok:
        print(*failures, sep="\n  ")
        return 1
    print("self-test: each planted write outside a turn fails, enclosed and listed writes pass")
    for f in failures:
        print("  " + f)
    return 0


def main(argv):
    def run(build, source):
        tree = scan(build, source)
        failures, _holds = judge(tree, load_allowed(source))
        return treescan.report([], failures + tree.stale(), "finding(s): settings written around the store layer",
                               "every settings write of the tree is enclosed by a store turn, but the listed functions'")
    return treescan.check_main(argv, __doc__, self_test, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
