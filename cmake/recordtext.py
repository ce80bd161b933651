#!/usr/bin/env python3
"""Checks that production code reads and writes the request records' text
fields only through the record library's functions.

The request records (KorvNrb, KorvMrb and the contents, destination and
user records inside them) hold each text in one stored form: CP932 while
CP932 holds it exactly, else EF BB BF and UTF-8 (common/records/include/
korvrecords/textfield.h). A field is a TextField, reached by FieldText
(read) and SetFieldText / SetFieldName (write); the compiler refuses every
other use but the taking of its address by a library routine. This test
reads the code as the compiler does (cmake/clangscan.py: every production
unit of the build's compile database through libclang, each use resolved to
its declaration, in every header it includes, macros expanded), and fails,
naming the file, line and function, on what the compiler still accepts:

- a text field of the records declared as a plain char array;
- a text field (a record's, a variable or parameter bound to one, one of an
  array of fields) used other than as a whole: handed to a function of the
  C or C++ library (std::addressof, __builtin_addressof, std::bit_cast, a
  memcpy of its address ...), cast (reinterpret_cast, a C cast), named in
  an offsetof outside a static assertion; a function of the tree that
  takes it by its type is checked in its own body;
- a whole record handed to std::addressof or std::bit_cast, or its address
  cast and indexed or moved by an offset (a field's bytes by its place);
- bytes of a record's union reached through its raw member other than
  whole (an index, an offset);
- the stored form read or written raw (StoredFieldBytes,
  SetStoredFieldBytes) outside the functions that carry a record's fields
  unread, listed below with the reason;
- the field type opened up: its operator& no longer deleted, its bytes no
  longer private.

Test code is exempt by the build's targets.

  recordtext.py BUILD_DIR SOURCE_DIR   check the tree; exit 1 on a finding
  recordtext.py --self-test            a planted form of each kind fails, clean code passes
"""
import os
import re
import sys
import tempfile

import clangscan
import treescan

TEXTFIELD = "common/records/include/korvrecords/textfield.h"
RECORD_HEADERS = {
    "common/records/include/korvrecords/nrb.h": ["KorvNrb"],
    "common/records/include/korvrecords/mrb.h": ["KorvMrb"],
    "common/clib/notifystacklib/include/notifystacklib.h": ["KorNotifyContents", "KorNotifyDirect",
                                                           "KorNotifyIndirect"],
}
TEXTFIELD_TYPE = "korv::records::TextField"
# The functions that carry a record's fields as stored bytes, unread.
RAW_ALLOWED = {
    "korv::notify::dmain_conv_oldreqblk":
        "an earlier build's queued request, moved field by field into today's layout (services/notify/alertcore/src/reqq.cpp)",
    "korv::notify::MrbMailConfirmSender":
        "a mail confirmation's sender: whether its user field is full, the text running on (services/notify/core/src/mrb.cpp)",
}
RAW_CALLS = {"korv::records::StoredFieldBytes", "korv::records::SetStoredFieldBytes"}
# The same, called in a template (a generic lambda) on a field of a type
# given where it is made: by its spelling.
RAW_NAMES = {n.rsplit("::", 1)[-1] for n in RAW_CALLS}
RECORD_TYPES = {"KorvNrb", "KorvMrb", "KorNotifyContents", "KorNotifyDirect", "KorNotifyIndirect"}
# Library functions that take a field or record whole.
WHOLE = {"std::move", "std::forward", "std::swap", "std::exchange"}
_IMPLICIT = re.compile(r"__(begin|end|range)\d+$")
# Contexts a use passes through to the one that decides.
THROUGH = {"conditional", "lambda", "throw"}
# Library functions that reach an object's bytes whole.
BYTES = {"std::addressof", "std::__addressof", "__builtin_addressof", "std::bit_cast", "std::__bit_cast",
         "__builtin_bit_cast"}
BYTE_NAMES = {n.rsplit("::", 1)[-1] for n in BYTES}


def declared_fields(source):
    """The text fields the record headers declare (KORV_TEXT_FIELD), and the
    plain char arrays left among them."""
    names, plain = {}, []
    for rel, types in RECORD_HEADERS.items():
        path = os.path.join(source, rel)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = treescan.blank(f.read())
        for t in types:
            m = re.search(r"typedef struct " + t + r"\s*\{", text)
            if not m:
                continue
            depth, i = 0, m.end() - 1
            while i < len(text):
                depth += {"{": 1, "}": -1}.get(text[i], 0)
                if depth == 0:
                    break
                i += 1
            body = text[m.end():i]
            # A field of a struct member (a destination's variant, the call-in
            # texts) is that member's: Bell.Corp is text, Relay.Corp a number.
            for v in re.finditer(r"struct\s*\{([^{}]*)\}\s*(\w+)\s*;", body):
                for f2 in re.finditer(r"KORV_TEXT_FIELD(?:_LIMIT)?\(\s*(\w+)", v.group(1)):
                    names.setdefault(f2.group(1), set()).add(v.group(2))
            outer = re.sub(r"struct\s*\{[^{}]*\}\s*\w+\s*;", "", body)
            for f2 in re.finditer(r"KORV_TEXT_FIELD(?:_LIMIT)?\(\s*(\w+)", outer):
                names.setdefault(f2.group(1), set()).add(None)
            for p in re.finditer(r"(?<!unsigned )\bchar\s+(\w+)\s*\[", body):
                line = text.count("\n", 0, m.end() + p.start()) + 1
                plain.append(f"{rel}:{line}: {t}.{p.group(1)} is a plain char array: declare it "
                             "KORV_TEXT_FIELD, so that only the record library's functions reach it")
    return names, plain


def field_type_findings(source):
    path = os.path.join(source, TEXTFIELD)
    if not os.path.exists(path):
        return [f"{TEXTFIELD}: missing"]
    with open(path, encoding="utf-8") as f:
        text = treescan.blank(f.read())
    out = []
    m = re.search(r"class TextField\s*\{(.*?)\n\};", text, re.S)
    if not m:
        return [f"{TEXTFIELD}: no class TextField"]
    body = m.group(1)
    if not re.search(r"TextField\s*\*\s*operator&\(\)\s*=\s*delete", body) or \
            not re.search(r"const TextField\s*\*\s*operator&\(\)\s*const\s*=\s*delete", body):
        out.append(f"{TEXTFIELD}: TextField's operator& is no longer deleted: a pointer to a field's bytes "
                   "would leave the record")
    priv = body.find("private:")
    b = re.search(r"\bchar\s+bytes_\s*\[", body)
    if priv < 0 or not b or b.start() < priv:
        out.append(f"{TEXTFIELD}: TextField's bytes are no longer private")
    return out


def _kind_of(types):
    """(what, array, in union) of a use's type classes."""
    union = types.startswith("|union|")
    t = types[len("|union|"):] if union else types
    parts = t.split(",") if t else []
    array = bool(parts) and parts[0] == "[]"
    if array:
        parts = parts[1:]
    first = parts[0] if parts else ""
    return first, array, union


def _deciding(ctx, array):
    """The context that decides a use: past an index of an array of fields
    (the element is the field) and the contexts a value passes through."""
    i = 0
    if array and ctx and ctx[0] == "index":
        i = 1
    while i < len(ctx) and ctx[i] in THROUGH:
        i += 1
    return ctx[i] if i < len(ctx) else "", ctx[i + 1:]


def findings(uses, system, raw_allowed=RAW_ALLOWED):
    """(file, line, function, text) of each use of a record's text field or
    bytes around the record library. system: the functions declared outside
    the tree (by name)."""
    out = []
    # The functions that handle the records (a record or field among their uses).
    handlers = {u.where for u in uses if _kind_of(u.types)[0] in RECORD_TYPES | {TEXTFIELD_TYPE}}
    for u in uses:
        if not u.file or u.caller.startswith("korv::records::"):
            continue
        if u.kind == "dependent" and u.name in BYTE_NAMES and u.where in handlers:
            out.append((u, f"{u.name} in a template or generic lambda of a function that handles the request "
                           "records: it reaches a text field's bytes around its type"))
            continue
        if (u.kind in ("call", "value", "callee") and u.fname in RAW_CALLS) or \
                (u.kind == "dependent" and u.name in RAW_NAMES):
            if u.kind != "callee" and u.where not in raw_allowed:
                out.append((u, f"{u.fname.rsplit('::', 1)[-1]} outside the functions that carry a record's fields "
                               "unread (RAW_ALLOWED in cmake/recordtext.py)"))
            continue
        if u.kind not in ("member", "value", "designator"):
            continue
        what, array, union = _kind_of(u.types)
        if _IMPLICIT.match(u.base):
            continue  # a range for's own iterators
        if what == TEXTFIELD_TYPE:
            if u.kind == "designator":
                if "static_assert" not in u.ctx and u.where not in raw_allowed:
                    out.append((u, f"offsetof of the text field {u.base} outside a static assertion (its bytes "
                                   "reached through the record's address)"))
                continue
            top, _rest = _deciding(u.ctx, array)
            if top.startswith("arg:"):
                fn = top[4:].rsplit(":", 1)[0]
                if fn in system and fn not in WHOLE:
                    out.append((u, f"the text field {u.base} handed to {fn}: read and write it with FieldText / "
                                   "SetFieldText (korvrecords/textfield.h)"))
            elif top.startswith(("cast:", "binary:")) or top == "unary":
                out.append((u, f"the text field {u.base} used other than through the record library ("
                               f"{'a cast' if top.startswith('cast:') else 'an operator'}): read and write it "
                               "with FieldText / SetFieldText"))
            continue
        if union and array and u.kind == "member" and u.name.split("::")[0] in RECORD_TYPES:
            top = u.ctx[0] if u.ctx else ""
            if top in ("index", "unary") or top.startswith("binary:"):
                out.append((u, f"a record's bytes reached through its union's {u.base} member other than whole (its "
                               "texts are fields of their own)"))
            continue
        if what in RECORD_TYPES and u.kind in ("member", "value"):
            top = u.ctx[0] if u.ctx else ""
            if top.startswith("arg:") and top[4:].rsplit(":", 1)[0] in BYTES:
                out.append((u, f"a whole {what} handed to {top[4:].rsplit(':', 1)[0]}: it reaches its text "
                               "fields' bytes around their type"))
            elif top == "unary" and len(u.ctx) > 2 and u.ctx[1].startswith("cast:") and \
                    u.ctx[2] in ("index", "binary:+", "binary:-", "binary:+=", "binary:-="):
                out.append((u, f"a {what}'s address cast and moved by an offset: a text field's bytes reached by "
                               "its place"))
    seen, unique = set(), []
    for u, text in out:
        key = (u.file, u.line, u.where, text)
        if key not in seen:
            seen.add(key)
            unique.append(key)
    return unique


def scan_uses(all_facts, raw_allowed=RAW_ALLOWED):
    found, seen = [], set()
    for data in all_facts.values():
        table = data["table"]
        uses = [clangscan.Use(table, row) for row in data["uses"]]
        system = {u.fname for u in uses if u.kind in ("call", "callee", "value") and u.decl_file.startswith("/")}
        system |= {u.fname for u in uses if u.fname.startswith("__builtin")}
        for f in findings(uses, system, raw_allowed):
            if f not in seen:
                seen.add(f)
                found.append(f)
    return found


def scan(build, source, all_facts=None, raw_allowed=RAW_ALLOWED):
    fields, found = declared_fields(source)
    if not fields:
        return [f"{source}: the record headers declare no text field"]
    found += field_type_findings(source)
    if all_facts is None:
        all_facts = clangscan.facts(build, source)
    for f, line, where, text in scan_uses(all_facts, raw_allowed):
        found.append(f"{f}:{line}: {where}: {text}")
    # A listed carrier that no longer carries a field raw leaves the list.
    carriers = set()
    for data in all_facts.values():
        table = data["table"]
        for row in data["uses"]:
            u = clangscan.Use(table, row)
            if (u.kind == "call" and u.fname in RAW_CALLS) or (u.kind == "dependent" and u.name in RAW_NAMES):
                carriers.add(u.where)
    for fn in sorted(set(raw_allowed) - carriers):
        found.append(f"{fn}: listed in RAW_ALLOWED (cmake/recordtext.py) but carries no field raw: take it off")
    return found


PRE = "#include <cstddef>\n#include <cstdint>\n#include <cstring>\n#include <string>\n#include <string_view>\n"
HEADERS = {
    TEXTFIELD:
        PRE + "namespace korv::records {\n"
        "template <size_t N, size_t Limit = N - 1>\nclass TextField {\n public:\n"
        "  TextField* operator&() = delete;\n  const TextField* operator&() const = delete;\n"
        "  bool empty() const { return bytes_[0] == 0; }\n  void clear() { std::memset(bytes_, 0, N); }\n"
        "  static constexpr size_t kSize = N;\n"
        " private:\n  char bytes_[N];\n"
        "  template <size_t M, size_t L> friend std::string FieldText(const TextField<M, L>& f);\n"
        "  template <size_t M, size_t L> friend void SetFieldText(TextField<M, L>& f, std::string_view t);\n"
        "  template <size_t M, size_t L> friend std::string_view StoredFieldBytes(const TextField<M, L>& f);\n"
        "  template <size_t M, size_t L> friend void SetStoredFieldBytes(TextField<M, L>& f, std::string_view t);\n"
        "};\n"
        "template <size_t N, size_t L> std::string FieldText(const TextField<N, L>& f) { return std::string(f.bytes_); }\n"
        "template <size_t N, size_t L> void SetFieldText(TextField<N, L>& f, std::string_view t) { std::memcpy(f.bytes_, t.data(), 1); }\n"
        "template <size_t N, size_t L> std::string_view StoredFieldBytes(const TextField<N, L>& f) { return f.bytes_; }\n"
        "template <size_t N, size_t L> void SetStoredFieldBytes(TextField<N, L>& f, std::string_view t) { f.bytes_[0] = t[0]; }\n"
        "}\n#define KORV_TEXT_FIELD(decl, size) ::korv::records::TextField<(size)> decl\n"
        "#define KORV_TEXT_FIELD_LIMIT(decl, size, limit) ::korv::records::TextField<(size), (limit)> decl\n",
    "common/clib/notifystacklib/include/notifystacklib.h":
        "#pragma once\n#include \"korvrecords/textfield.h\"\n"
        "typedef struct KorNotifyContents {\n  KORV_TEXT_FIELD_LIMIT(BellMessage, 2052, 2048);\n"
        "  KORV_TEXT_FIELD(NotifyId, 5);\n  KORV_TEXT_FIELD(DesktopFrameFile[8], 521);\n} KorNotifyContents;\n"
        "typedef struct KorNotifyDirect {\n  int32_t Media;\n  union {\n    struct { KORV_TEXT_FIELD(Addr, 513); } Mail;\n"
        "    struct { KORV_TEXT_FIELD(Number, 257); } Tel;\n  } u;\n} KorNotifyDirect;\n"
        "typedef struct KorNotifyIndirect {\n  KORV_TEXT_FIELD(UserId, 21);\n} KorNotifyIndirect;\n",
    "common/records/include/korvrecords/nrb.h":
        "#pragma once\n#include \"notifystacklib.h\"\n"
        "typedef struct KorvNrb {\n  int32_t nrb_type;\n  KorNotifyContents nrb_contents;\n"
        "  KORV_TEXT_FIELD(nrb_hostname, 257);\n  union {\n    KorNotifyDirect direct;\n"
        "    KorNotifyIndirect indirect;\n    KORV_TEXT_FIELD(path, 1028);\n    unsigned char raw[1028];\n  } nrb_dest;\n} KorvNrb;\n",
    "common/records/include/korvrecords/mrb.h":
        "#pragma once\n#include \"notifystacklib.h\"\n"
        "typedef struct KorvMrb {\n  KorNotifyContents mrb_notifyinfo;\n  KORV_TEXT_FIELD(mrb_netid, 8);\n"
        "  union { KORV_TEXT_FIELD(text, 536); struct { KORV_TEXT_FIELD(caller, 21); } callin; } mrb_text;\n"
        "  union { KorNotifyDirect d; unsigned char raw[1028]; } mrb_dest;\n"
        "} KorvMrb;\n",
    # A use in a header of another folder, through a macro of another file, in an .inl file.
    "common/h/include/h/peek.h": ('#pragma once\n#include <memory>\n#include "korvrecords/nrb.h"\n'
                                  "inline const void* Peek(KorvNrb& n) { return std::addressof(n.nrb_hostname); }\n"),
    "common/h/include/h/peekmacro.h": "#pragma once\n#define PEEK(n) std::addressof((n).nrb_contents.NotifyId)\n",
    "services/x/src/peek.inl": ('#include <memory>\n#include "korvrecords/nrb.h"\n'
                                "inline const void* PeekInl(KorvNrb& n) { return std::addressof(n.nrb_dest.path); }\n"),
}
HEAD = '#include <array>\n#include <bit>\n#include <memory>\n#include "korvrecords/nrb.h"\n#include "korvrecords/mrb.h"\n'
PLANTED = {
    "addressof": "const void* f(KorvNrb& n) { return std::addressof(n.nrb_contents.NotifyId); }\n",
    "builtin addressof": "const void* f(KorvNrb& n) { return __builtin_addressof(n.nrb_hostname); }\n",
    "addressof into memcpy": "void f(KorvNrb& n, char* b) { std::memcpy(b, std::addressof(n.nrb_contents.BellMessage), 10); }\n",
    "reinterpret_cast": "char f(KorvNrb& n) { auto& a = reinterpret_cast<char(&)[5]>(n.nrb_contents.NotifyId); return a[0]; }\n",
    "C cast": "char f(KorvNrb& n) { return ((char(&)[257])n.nrb_hostname)[0]; }\n",
    "bit_cast": "auto f(const KorNotifyIndirect& i) { return std::bit_cast<std::array<char, 21>>(i.UserId); }\n",
    "bit_cast of a record": "auto f(const KorNotifyIndirect& i) { return std::bit_cast<std::array<char, sizeof i>>(i); }\n",
    "offsetof": "char* f(KorvNrb& n) { return reinterpret_cast<char*>(&n) + offsetof(KorvNrb, nrb_hostname); }\n",
    "record at an offset": "char f(const KorvNrb& n) { return reinterpret_cast<const char*>(&n)[20252]; }\n",
    "raw offset": "const unsigned char* f(const KorvMrb& m) { return m.mrb_dest.raw + 4; }\n",
    "raw index": "unsigned char f(const KorvNrb& n) { return n.nrb_dest.raw[3]; }\n",
    "alias": "const void* f(KorvMrb& m) { auto& a = m.mrb_netid; return std::addressof(a); }\n",
    "variant alias": "const void* f(KorNotifyDirect& d) { auto& t = d.u.Tel; return std::addressof(t.Number); }\n",
    "frame": "const void* f(KorNotifyContents& c) { return std::addressof(c.DesktopFrameFile[2]); }\n",
    "parameter": "const void* f(const korv::records::TextField<257>& h) { return std::addressof(h); }\n",
    "raw bytes read": "std::string_view f(const KorvNrb& n) { return korv::records::StoredFieldBytes(n.nrb_hostname); }\n",
    "generic lambda": ("const void* f(KorNotifyDirect& d) { auto at = [](auto& x) { return std::addressof(x.u.Mail.Addr); };\n"
                       "  return at(d); }\n"),
    "raw bytes in a generic lambda": ("void f(KorvNrb& n) { auto put = [](auto& d) { korv::records::SetStoredFieldBytes(d, \"x\"); };\n"
                                      "  put(n.nrb_hostname); }\n"),
    "header": '#include "h/peek.h"\nconst void* f(KorvNrb& n) { return Peek(n); }\n',
    "macro": '#include "h/peekmacro.h"\nconst void* f(KorvNrb& n) { return PEEK(n); }\n',
    "inl": '#include "peek.inl"\nconst void* f(KorvNrb& n) { return PeekInl(n); }\n',
}
VIA = {"header": "common/h/include/h/peek.h", "inl": "services/x/src/peek.inl"}
CLEAN = (HEAD +
         "struct Prop { char BellMessage[2052]; };\n"
         "void CopyField(korv::records::TextField<521>& f, const std::string& t) { korv::records::SetFieldText(f, t); }\n"
         "void f(KorvNrb& n, KorvMrb& m, const Prop& prop, char* b) {\n"
         "  std::string t = korv::records::FieldText(n.nrb_contents.BellMessage);\n"
         "  korv::records::SetFieldText(m.mrb_text.text, t);\n"
         "  if (n.nrb_hostname.empty()) m.mrb_netid.clear();\n"
         "  size_t s = sizeof n.nrb_hostname + sizeof(m.mrb_text.callin.caller) + n.nrb_hostname.kSize;\n"
         "  m.mrb_notifyinfo.NotifyId = n.nrb_contents.NotifyId;\n"
         "  for (auto& frame : m.mrb_notifyinfo.DesktopFrameFile) CopyField(frame, t);\n"
         "  auto& alias = n.nrb_dest.indirect.UserId;\n  t = korv::records::FieldText(alias);\n"
         "  std::swap(m.mrb_netid, m.mrb_notifyinfo.NotifyId);\n"
         "  std::memcpy(b, prop.BellMessage, 10);  // not a record\n"
         "  std::memcpy(&m.mrb_notifyinfo, &n.nrb_contents, sizeof m.mrb_notifyinfo);\n"
         "  std::memset(m.mrb_dest.raw, 0, sizeof m.mrb_dest.raw);\n"
         "  const unsigned char* whole = nullptr;\n  whole = reinterpret_cast<const unsigned char*>(&n);  // the record whole\n"
         "  (void)whole;\n"
         "  // std::addressof(n.nrb_hostname) in a comment\n  (void)s;\n"
         "}\n"
         "static_assert(offsetof(KorvNrb, nrb_hostname) == 20200, \"NRB layout\");\n")


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        files = dict(HEADERS)
        names = {}
        for i, (what, body) in enumerate(PLANTED.items()):
            rel = f"services/x/src/p{i}.cpp"
            files[rel] = HEAD + body
            names[what] = rel
        files["services/y/src/clean.cpp"] = CLEAN
        files["services/y/tests/t.cpp"] = HEAD + PLANTED["addressof"]
        units = sorted(p for p in files if p.endswith(".cpp"))
        build, src = clangscan.plant_build(tmp, files, units, tests={"services/y/tests/t.cpp"})
        all_facts = clangscan.facts(build, src, jobs=4, progress=False)
        for f, d in all_facts.items():
            if d.get("errors"):
                print(f"self-test: a planted unit the compiler refuses: {f}: {d['errors'][:1]}")
                ok = False
        found = scan(build, src, all_facts)
        for what, rel in names.items():
            where = VIA.get(what, rel)
            if not any(x.startswith(where + ":") for x in found):
                print(f"self-test: the planted form '{what}' ({rel}) was not found")
                ok = False
        listed = scan(build, src, all_facts, {"f": "planted", "gone": "moved"})
        if any(x.startswith(names["raw bytes read"] + ":") for x in listed) or \
                not any(x.startswith("gone: listed") for x in listed):
            print("self-test: a listed carrier was refused, or one that carries nothing passed")
            ok = False
        hits = [x for x in found if x.startswith("services/y/")]
        if hits:
            print("self-test: clean code reported:\n  " + "\n  ".join(hits))
            ok = False
        # A plain char array among the fields, and the type opened up.
        with open(os.path.join(src, "common/records/include/korvrecords/nrb.h"), "w", encoding="utf-8") as f:
            f.write(HEADERS["common/records/include/korvrecords/nrb.h"].replace(
                "KORV_TEXT_FIELD(nrb_hostname, 257);", "char nrb_hostname[257];"))
        with open(os.path.join(src, TEXTFIELD), "w", encoding="utf-8") as f:
            f.write(HEADERS[TEXTFIELD].replace("  TextField* operator&() = delete;\n", "").replace(" private:\n", ""))
        found2 = declared_fields(src)[1] + field_type_findings(src)
        for want in ("KorvNrb.nrb_hostname is a plain char array", "operator& is no longer deleted",
                     "bytes are no longer private"):
            if not any(want in x for x in found2):
                print(f"self-test: '{want}' was not reported")
                ok = False
    if ok:
        print(f"self-test: each of the {len(PLANTED)} planted forms fails, clean code passes")
        for x in found:
            print("  " + x)
    else:
        print(*found, sep="\n  ")
    return 0 if ok else 1


def main(argv):
    def run(build, source):
        return treescan.report([], scan(build, source),
                               "use(s) of the request records' text fields around the record library",
                               "every text field of the request records is read and written through the record library")
    return treescan.check_main(argv, __doc__, self_test, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
