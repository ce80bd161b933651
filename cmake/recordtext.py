#!/usr/bin/env python3
"""Checks that production code reads and writes the request records' text
fields only through the record library's functions.

The request records (KorvNrb, KorvMrb and the contents, destination and
user records inside them) hold each text in one stored form: CP932 while
CP932 holds it exactly, else EF BB BF and UTF-8 (common/records/include/
korvrecords/textfield.h). A field is a TextField, reached by FieldText
(read) and SetFieldText / SetFieldName (write); the compiler refuses every
other use but the taking of its address by a library routine. This test
reads the code for what the compiler would still accept or would only
refuse by accident, and fails, naming the file and line, on:

- a text field of the records declared as a plain char array;
- a text field used other than as a whole argument of a function (the
  type leads it to the record library's functions or to an overload made
  of them), the object of .empty() or .clear(), the operand of sizeof, one
  side of a whole field's copy, or an offsetof in a static assertion: so
  memcpy, strcpy, strncpy, snprintf, std::string or std::string_view made
  from it, a pointer taken to it (&, a cast, an alias bound to it), a byte
  of it read, a comparison or pointer arithmetic on it;
- std::addressof or std::bit_cast in a file that handles the records (they
  reach a field's bytes around its type);
- bytes of a destination union reached through its raw member other than
  whole;
- the stored form read or written raw (StoredFieldBytes,
  SetStoredFieldBytes) outside the few places that carry a record's fields
  unread, listed below with the reason;
- the field type opened up: its operator& no longer deleted, its bytes no
  longer private.

Code under a tests, testsupport, bench or fuzz folder is exempt.

  recordtext.py SOURCE_DIR   check the tree; exit 1 on a finding
  recordtext.py --self-test  a planted form of each kind fails, clean code passes
"""
import os
import re
import sys
import tempfile

import treescan

TEXTFIELD = "common/records/include/korvrecords/textfield.h"
RECORD_HEADERS = {
    "common/records/include/korvrecords/nrb.h": ["KorvNrb"],
    "common/records/include/korvrecords/mrb.h": ["KorvMrb"],
    "common/clib/notifystacklib/include/notifystacklib.h": ["KorNotifyContents", "KorNotifyDirect",
                                                           "KorNotifyIndirect"],
}
# Where a record's fields are carried as stored bytes, unread.
RAW_ALLOWED = {
    "services/notify/alertcore/src/reqq.cpp": "an earlier build's queued request, moved field by field into today's layout",
    "services/notify/core/src/mrb.cpp": "a mail confirmation's sender: whether its user field is full (the text runs on)",
}

RECORD_TYPES = ["KorvNrb", "KorvMrb", "KorNotifyContents", "KorNotifyDirect", "KorNotifyIndirect"]
# Members that hold a record or a part of one.
RECORD_MEMBERS = ["nrb_contents", "mrb_notifyinfo", "nrb_dest", "mrb_dest", "mrb_text", "callin"]
# The destination's variants, a record part wherever they follow its union u.
UNION_VARIANTS = ["Tel", "Bell", "MsgHarbor", "Mail", "Fax", "Command", "IpTel", "Relay"]
# Names declared with these types hold no record, whatever their members.
TYPE_WORDS = {"string", "string_view", "basic_string", "path", "span", "QString", "QByteArray", "vector", "array"}
# Calls a field may never be an argument of: they take its bytes.
DENIED_CALLS = {
    "memcpy", "memmove", "memcmp", "memchr", "memset", "memccpy", "strcpy", "strncpy", "strcat", "strncat",
    "strlen", "strnlen", "strcmp", "strncmp", "strcasecmp", "strncasecmp", "strchr", "strrchr", "strstr",
    "strdup", "strndup", "strtok", "strtok_r", "snprintf", "sprintf", "vsnprintf", "vsprintf", "printf",
    "fprintf", "sscanf", "atoi", "atol", "atoll", "strtol", "strtoul", "strtoll", "strtoull", "string",
    "string_view", "basic_string", "basic_string_view", "span", "path", "copy", "copy_n", "begin", "end",
    "data", "size", "assign", "append", "insert", "addressof", "__builtin_addressof", "bit_cast",
    "reinterpret_cast", "static_cast", "const_cast", "dynamic_cast", "fromUtf8", "fromLocal8Bit",
    "fromLatin1", "QByteArray", "QString", "write", "fwrite", "send", "puts", "fputs", "LogPut",
    "LogPrintf", "TextFromCp932", "TextToCp932", "ExactFromCp932", "TryToUtf8", "StoredTextToUtf8",
    "TextFileToUtf8", "memmem", "hash", "move",
}
ALLOWED_MEMBER_CALLS = {"empty", "clear", "kSize", "kLimit"}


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


class FileScan:
    """The text field accesses of one source, and whether each is used as
    the record library allows."""

    def __init__(self, rel, text, fields):
        self.rel = rel
        self.code = treescan.blank(text)
        self.fields = fields
        self.findings = []
        self.aliases = {}  # alias -> the member it is bound to
        self.roots = self.record_names()

    def line(self, pos):
        return self.code.count("\n", 0, pos) + 1

    def say(self, pos, what):
        snippet = self.code[self.code.rfind("\n", 0, pos) + 1:self.code.find("\n", pos)].strip()
        self.findings.append(f"{self.rel}:{self.line(pos)}: {what}: {snippet}")

    def record_names(self):
        """Names that stand for a record or a part of one in this file: the
        variables, parameters and members declared with a record type, the
        aliases bound to a record member, and the record members themselves."""
        names = set(RECORD_MEMBERS)
        types = "|".join(RECORD_TYPES)
        for m in re.finditer(r"\b(?:" + types + r")\b\s*(?:>\s*)?(?:const\s*)?[&*]*\s*(\w+)", self.code):
            names.add(m.group(1))
        members = "|".join(RECORD_MEMBERS + ["direct", "indirect"])
        variants = "|".join(UNION_VARIANTS)
        for m in re.finditer(r"\b(?:auto|" + types + r")\s*(?:const\s*)?[&*]+\s*(\w+)\s*=\s*[^;]*?"
                             r"(?:(?:\.|->)\s*(" + members + r")|\bu\s*\.\s*(" + variants + r"))\s*;", self.code):
            names.add(m.group(1))
            self.aliases[m.group(1)] = m.group(2) or m.group(3)
        names.discard("const")
        return names

    def accesses(self):
        """(start, end, field name) of each access of a text field through a
        record name."""
        field_alt = "|".join(sorted(self.fields, key=len, reverse=True))
        index = r"\[(?:[^\[\]]|\[[^\[\]]*\])*\]"
        chain = re.compile(r"\b(\w+)((?:\s*(?:" + index + r")?\s*(?:\.|->)\s*\w+)*?)\s*(?:\.|->)\s*(" + field_alt +
                           r")\b(\s*" + index + r")?")
        out = []
        for m in chain.finditer(self.code):
            parts = [m.group(1)] + re.findall(r"(?:\.|->)\s*(\w+)", m.group(2) or "")
            owners = self.fields[m.group(3)]
            last = self.aliases.get(parts[-1], parts[-1])
            if None not in owners and last not in owners:
                continue  # a member of the same name in another part (Relay.Corp is a number)
            anchored = any(p in self.roots for p in parts) or any(
                a == "u" and b in UNION_VARIANTS for a, b in zip(parts, parts[1:] + [m.group(3)]))
            if not anchored:
                continue
            # A member access (x.y) past the field is the field's own (empty, clear).
            out.append((m.start(), m.end(), m.group(3)))
        return out

    def enclosing_call(self, pos):
        """The name called with the argument list that holds pos ('' when
        pos is in no call's parentheses; '>' after a template or a cast)."""
        depth = 0
        i = pos - 1
        while i >= 0:
            c = self.code[i]
            if c in ")]}":
                depth += 1
            elif c in "([{":
                if depth == 0:
                    if c != "(":
                        return ""
                    j = i - 1
                    while j >= 0 and self.code[j].isspace():
                        j -= 1
                    if j >= 0 and self.code[j] == ">":
                        # A template's arguments: the name in front of them.
                        d, k = 0, j
                        while k >= 0:
                            if self.code[k] == ">":
                                d += 1
                            elif self.code[k] == "<":
                                d -= 1
                                if d == 0:
                                    break
                            k -= 1
                        j = k - 1
                        while j >= 0 and self.code[j].isspace():
                            j -= 1
                    e = j + 1
                    while j >= 0 and (self.code[j].isalnum() or self.code[j] == "_"):
                        j -= 1
                    return self.code[j + 1:e]
                depth -= 1
            elif c == ";" and depth == 0:
                return ""
            i -= 1
        return ""

    def check(self):
        for start, end, name in self.accesses():
            self.check_one(start, end, name)
        self.check_bytes_around()
        return self.findings

    def prev_token(self, pos):
        i = pos - 1
        while i >= 0 and self.code[i].isspace():
            i -= 1
        if i < 0:
            return ""
        if self.code[i].isalnum() or self.code[i] == "_":
            j = i
            while j >= 0 and (self.code[j].isalnum() or self.code[j] == "_"):
                j -= 1
            return self.code[j + 1:i + 1]
        if i >= 1 and self.code[i - 1:i + 1] in ("==", "!=", "->", "::", "&&", "||", "<=", ">="):
            return self.code[i - 1:i + 1]
        return self.code[i]

    def next_text(self, pos):
        return self.code[pos:pos + 200].lstrip()

    def check_one(self, start, end, name):
        before = self.prev_token(start)
        after = self.next_text(end)
        if not hasattr(self, "accesses_cache"):
            self.accesses_cache = self.accesses()
        if re.match(r"\.\s*(" + "|".join(ALLOWED_MEMBER_CALLS) + r")\b", after):
            return
        if before == "sizeof":
            return
        if before == "(" and self.prev_token(self.code.rfind("(", 0, start)) == "sizeof" and after.startswith(")"):
            return
        line_text = self.code[self.code.rfind("\n", 0, start) + 1:self.code.find("\n", end)]
        callee = self.enclosing_call(start)
        if callee == "offsetof":
            if re.search(r"static_assert|_ASSERT\s*\(", line_text) or self.rel in RAW_ALLOWED:
                return
            self.say(start, f"offsetof of the text field {name} outside a static assertion (its bytes reached "
                            "through the record's address)")
            return
        if before in ("(", ",") and (after.startswith(",") or after.startswith(")")):
            if callee and callee not in DENIED_CALLS and callee != ">":
                # A variable made from its arguments (std::string s(field)) takes the field's bytes.
                paren = self.code.rfind(callee, 0, start)
                if self.prev_token(paren) in TYPE_WORDS:
                    callee = self.prev_token(paren)
            if callee in DENIED_CALLS or callee in ("", ">"):
                self.say(start, f"the text field {name} handed to {callee or 'a cast'}: read and write it "
                                "with FieldText / SetFieldText (korvrecords/textfield.h)")
            return
        # A whole field copied into another.
        if after.startswith("=") and not after.startswith("=="):
            at = self.code.index("=", end) + 1
            if any(s == at + (len(self.code[at:s]) - len(self.code[at:s].lstrip())) and self.code[at:s].strip() == ""
                   and self.next_text(e).startswith(";") for s, e, _ in self.accesses_cache):
                return
        if before == "=":
            eq = self.code.rfind("=", 0, start)
            if self.next_text(end).startswith(";") and any(
                    e <= eq and self.code[e:eq].strip() == "" and self.prev_token(s) in (";", "{", "}", ")", "")
                    for s, e, _ in self.accesses_cache):
                return
        # Every field of an array of fields.
        if before == ":" and after.startswith(")") and re.search(r"\bfor\s*\(", line_text):
            return
        self.say(start, f"the text field {name} used other than through the record library (a pointer, a "
                        "byte, a conversion, a comparison): read and write it with FieldText / SetFieldText")

    def check_bytes_around(self):
        handles = re.search(r"\b(?:" + "|".join(RECORD_TYPES) + r"|TextField)\b|korvrecords/|notifystacklib\.h",
                            self.code) is not None or bool(self.accesses_cache if hasattr(self, "accesses_cache")
                                                           else self.accesses())
        if handles:
            for m in re.finditer(r"\b(?:std\s*::\s*)?(addressof|__builtin_addressof|bit_cast)\b", self.code):
                self.say(m.start(), f"{m.group(1)} in a source that handles the request records: it reaches a "
                                    "text field's bytes around its type")
        field_alt = "|".join(sorted(self.fields, key=len, reverse=True))
        for m in re.finditer(r"\boffsetof\s*\(\s*(?:" + "|".join(RECORD_TYPES) + r")\s*,[^)]*?\b(" + field_alt +
                             r")\s*(?:\[[^\]]*\])?\s*\)", self.code):
            line_text = self.code[self.code.rfind("\n", 0, m.start()) + 1:self.code.find("\n", m.end())]
            if not re.search(r"static_assert|_ASSERT\s*\(", line_text) and self.rel not in RAW_ALLOWED:
                self.say(m.start(), f"offsetof of the text field {m.group(1)} outside a static assertion (its "
                                    "bytes reached through the record's address)")
        for m in re.finditer(r"\b(?:nrb_dest|mrb_dest)\s*\.\s*raw\b(\s*(?:\[|\+))?", self.code):
            if m.group(1):
                self.say(m.start(), "a destination's bytes reached through its raw member (its texts are fields "
                                    "of their own)")
        if self.rel not in RAW_ALLOWED and self.rel != TEXTFIELD:
            for m in re.finditer(r"\b(StoredFieldBytes|SetStoredFieldBytes)\s*\(", self.code):
                self.say(m.start(), f"{m.group(1)} outside the places that carry a record's fields unread "
                                    "(RAW_ALLOWED in cmake/recordtext.py)")


def scan(source):
    fields, found = declared_fields(source)
    if not fields:
        return [f"{source}: the record headers declare no text field"]
    found += field_type_findings(source)
    for rel, text in treescan.sources(source, set(RECORD_HEADERS) | {TEXTFIELD}):
        found += FileScan(rel, text, fields).check()
    return found


HEADERS = {
    "common/records/include/korvrecords/nrb.h":
        "typedef struct KorvNrb {\n  int32_t nrb_type;\n  KorNotifyContents nrb_contents;\n"
        "  KORV_TEXT_FIELD(nrb_hostname, 257);\n  union {\n    KorNotifyDirect direct;\n"
        "    KORV_TEXT_FIELD(path, 1028);\n    unsigned char raw[1028];\n  } nrb_dest;\n} KorvNrb;\n",
    "common/records/include/korvrecords/mrb.h":
        "typedef struct KorvMrb {\n  KorNotifyContents mrb_notifyinfo;\n  KORV_TEXT_FIELD(mrb_netid, 8);\n"
        "  union { KORV_TEXT_FIELD(text, 536); struct { KORV_TEXT_FIELD(caller, 21); } callin; } mrb_text;\n"
        "} KorvMrb;\n",
    "common/clib/notifystacklib/include/notifystacklib.h":
        "typedef struct KorNotifyContents {\n  KORV_TEXT_FIELD_LIMIT(BellMessage, 2052, 2048);\n"
        "  KORV_TEXT_FIELD(NotifyId, 5);\n  KORV_TEXT_FIELD(DesktopFrameFile[8], 521);\n} KorNotifyContents;\n"
        "typedef struct KorNotifyDirect {\n  int32_t Media;\n  union {\n    struct { KORV_TEXT_FIELD(Addr, 513); } Mail;\n"
        "    struct { KORV_TEXT_FIELD(Number, 257); } Tel;\n  } u;\n} KorNotifyDirect;\n"
        "typedef struct KorNotifyIndirect {\n  KORV_TEXT_FIELD(UserId, 21);\n} KorNotifyIndirect;\n",
    TEXTFIELD:
        "template <size_t N, size_t Limit = N - 1>\nclass TextField {\n public:\n"
        "  TextField* operator&() = delete;\n  const TextField* operator&() const = delete;\n"
        " private:\n  char bytes_[N];\n};\n",
}


def self_test():
    head = "#include \"korvrecords/nrb.h\"\n"
    planted = {
        "memcpy": "void f(KorvNrb& n, char* b) { std::memcpy(b, n.nrb_contents.BellMessage, 10); }\n",
        "strcpy": "void f(KorNotifyContents& c) { strcpy(c.NotifyId, \"0001\"); }\n",
        "strncpy": "void f(KorvMrb* m, const char* t) { std::strncpy(m->mrb_text.text, t, 535); }\n",
        "snprintf": "void f(KorvNrb& n) { std::snprintf(n.nrb_hostname, sizeof n.nrb_hostname, \"%s\", h); }\n",
        "string": "std::string f(const KorvNrb& n) { return std::string(n.nrb_hostname); }\n",
        "string from": "void f(const KorvMrb& m) { std::string s(m.mrb_text.callin.caller, 21); }\n",
        "string assigned": "void f(const KorNotifyContents& c) { std::string s = c.BellMessage; }\n",
        "string_view": "void f(const KorvNrb& n) { std::string_view v(n.nrb_dest.path); }\n",
        "pointer": "void f(KorvNrb& n) { const char* p = n.nrb_contents.NotifyId; }\n",
        "address": "void f(KorvNrb& n) { auto* p = &n.nrb_dest.direct.u.Mail.Addr; }\n",
        "addressof": "void f(KorvNrb& n) { auto* p = std::addressof(n.nrb_contents.NotifyId); }\n",
        "reinterpret_cast": "void f(KorvNrb& n) { auto& a = reinterpret_cast<char(&)[5]>(n.nrb_contents.NotifyId); }\n",
        "C cast": "void f(KorvNrb& n) { g((const char*)n.nrb_hostname); }\n",
        "bit_cast": "void f(const KorNotifyIndirect& i) { auto a = std::bit_cast<std::array<char, 21>>(i.UserId); }\n",
        "offsetof": "void f(KorvNrb& n) { char* p = reinterpret_cast<char*>(&n) + offsetof(KorvNrb, nrb_hostname); }\n",
        "raw": "void f(const KorvMrb& m) { g(reinterpret_cast<const char*>(m.mrb_dest.raw + 4)); }\n",
        "byte": "bool f(const KorNotifyContents& c) { return c.BellMessage[0] == 'x'; }\n",
        "alias": "void f(KorvMrb& m) { auto& n = m.mrb_netid; g(n); }\n",
        "variant alias": "void f(KorNotifyDirect& d) { auto& t = d.u.Tel; char* p = t.Number; }\n",
        "generic lambda": "auto f = [](auto& d) { return std::string(d.u.Mail.Addr); };\n",
        "frame": "void f(KorNotifyContents& c) { strcpy(c.DesktopFrameFile[2], \"x\"); }\n",
        "comparison": "bool f(const KorNotifyIndirect& i) { return i.UserId == \"u\"; }\n",
        "raw bytes read": "std::string_view f(const KorvNrb& n) { return korv::records::StoredFieldBytes(n.nrb_hostname); }\n",
        "QString": "QString f(const KorvNrb& n) { return QString::fromUtf8(n.nrb_hostname); }\n",
    }
    clean = (head +
             "void f(KorvNrb& n, KorvMrb& m, const KorGroupProperty& prop, char* b) {\n"
             "  std::string t = korv::records::FieldText(n.nrb_contents.BellMessage);\n"
             "  korv::records::SetFieldText(m.mrb_text.text, t);\n"
             "  if (!korv::records::SetFieldName(n.nrb_dest.direct.u.Mail.Addr, a)) return;\n"
             "  if (n.nrb_hostname.empty()) m.mrb_netid.clear();\n"
             "  size_t s = sizeof n.nrb_hostname + sizeof(m.mrb_text.callin.caller);\n"
             "  std::string u = Bounded(n.nrb_dest.indirect.UserId, sizeof n.nrb_dest.indirect.UserId);\n"
             "  m.mrb_notifyinfo.NotifyId = n.nrb_contents.NotifyId;\n"
             "  for (auto& frame : m.mrb_notifyinfo.DesktopFrameFile) CopyField(frame, log);\n"
             "  std::memcpy(b, prop.BellMessage, 10);  // not a record\n"
             "  std::memcpy(&m.mrb_notifyinfo, &n.nrb_contents, sizeof m.mrb_notifyinfo);\n"
             "  std::memset(m.mrb_dest.raw, 0, sizeof m.mrb_dest.raw);\n"
             "  // strcpy(n.nrb_hostname, x) in a comment\n"
             "}\n"
             "static_assert(offsetof(KorvNrb, nrb_hostname) == 20252, \"NRB layout\");\n")
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        for rel, text in HEADERS.items():
            path = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        files = {f"services/x/src/p{i}.cpp": head + body for i, body in enumerate(planted.values())}
        files["services/y/src/clean.cpp"] = clean
        files["services/y/tests/t.cpp"] = head + planted["memcpy"]
        for rel, text in files.items():
            path = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        found = scan(tmp)
        for i, what in enumerate(planted):
            rel = f"services/x/src/p{i}.cpp"
            if not any(x.startswith(rel + ":") for x in found):
                print(f"self-test: the planted form '{what}' ({rel}) was not found")
                ok = False
        hits = [x for x in found if x.startswith("services/y/")]
        if hits:
            print("self-test: clean code reported:\n  " + "\n  ".join(hits))
            ok = False
        # A plain char array among the fields, and the type opened up.
        with open(os.path.join(tmp, "common/records/include/korvrecords/nrb.h"), "w", encoding="utf-8") as f:
            f.write(HEADERS["common/records/include/korvrecords/nrb.h"].replace(
                "KORV_TEXT_FIELD(nrb_hostname, 257);", "char nrb_hostname[257];"))
        with open(os.path.join(tmp, TEXTFIELD), "w", encoding="utf-8") as f:
            f.write(HEADERS[TEXTFIELD].replace("  TextField* operator&() = delete;\n", "").replace(" private:\n", ""))
        found = scan(tmp)
        for want in ("KorvNrb.nrb_hostname is a plain char array", "operator& is no longer deleted",
                     "bytes are no longer private"):
            if not any(want in x for x in found):
                print(f"self-test: '{want}' was not reported")
                ok = False
    if ok:
        print(f"self-test: each of the {len(planted)} planted forms fails, clean code passes")
    return 0 if ok else 1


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
        print(f"{len(found)} use(s) of the request records' text fields around the record library")
        return 1
    print("every text field of the request records is read and written through the record library")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
