#!/usr/bin/env python3
"""Fails where production code reads a stored text around the codec's one
reader (korv::codec::ReadText, StoredTextToUtf8, TextFileToUtf8 of
platform/include/korv/codec.h): a file's bytes opened and decoded by a rule
of its own.

Read from the tokens the compiler sees (comments gone, literals decoded and
joined, the file's macros expanded and pasted), three forms are found:

mark: the UTF-8 byte-order mark handled by hand: the codec's names for it
  (IsUtf8Stored, kUtf8Bom), a literal that holds its bytes EF BB BF in any
  spelling (hex, octal, u8"\\uFEFF", a character literal, joined or pasted),
  the three byte values in a row (0xEF, 0xBB, 0xBF as numbers in any base),
  or its code point U+FEFF as a number;
pieces: the reader's own pieces and the decoders a layer that parses a file
  itself reads with (FormOf, PieceToUtf8, UnreadableIn, KeepsUtf8,
  ExactFromCp932, TryToUtf8, MailFileText), named, taken as a pointer or
  named by a using declaration;
asis: a choice that takes the bytes as they stand on one side and decodes
  them on the other (`utf8 ? raw : StoredTextToUtf8(raw)`, with IsValidUtf8
  or without): the reader decides the form, never its caller.

Each finding is judged by the function that holds it, not by its file: the
callers allowed for each name are listed in onereader.txt, one line each,
"<name> <file>:<function> <why>" (the function as its definition names it,
Class::Method, or "-" for the file's scope). A listed caller that no longer
holds the name fails too, so the list only shrinks. The codec itself is the
layer. Code under a tests, testsupport, bench or fuzz folder is exempt.

  onereader.py SOURCE_DIR   report every finding; exit 1 on one that is not listed
  onereader.py --self-test  shows that each planted form fails and clean code passes
"""
import os
import re
import sys
import tempfile

import tokenscan
import treescan

HERE = os.path.dirname(os.path.abspath(__file__))
LIST = os.path.join(HERE, "onereader.txt")

# The layer: the codec and its tables.
LAYER = {"platform/src/codec.cpp", "platform/include/korv/codec.h", "platform/tools/cp932gen.cpp"}

MARK_NAMES = {"IsUtf8Stored", "kUtf8Bom"}
PIECE_NAMES = {"FormOf", "PieceToUtf8", "UnreadableIn", "KeepsUtf8", "ExactFromCp932", "TryToUtf8", "MailFileText"}
# Calls that decode bytes: one side of an "asis" choice.
DECODERS = {"StoredTextToUtf8", "TextFileToUtf8", "ReadText", "PieceToUtf8", "TextFromCp932", "TextFrom",
            "ExactFromCp932", "TryToUtf8", "MailFileText", "TextFromDeclared", "TextFromMailJis"}
BOM = b"\xef\xbb\xbf"
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype", "noexcept",
            "static_assert", "requires", "co_return", "throw", "new", "delete", "alignas", "typeid", "else", "do",
            "try", "case", "default"}

WANTED = re.compile("|".join(sorted(MARK_NAMES | PIECE_NAMES | DECODERS)) +
                    r"|\\[xX][eE][fF]|\\357|[fF][eE][fF][fF]|65279|239|0[xX][eE][fF]|\\u[fF][eE][fF][fF]")


def _number(text):
    t = text.replace("'", "").rstrip("uUlL")
    try:
        if t.lower().startswith("0x"):
            return int(t, 16)
        if t.lower().startswith("0b"):
            return int(t[2:], 2)
        if len(t) > 1 and t.startswith("0") and t.isdigit():
            return int(t, 8)
        return int(t)
    except ValueError:
        return None


def _char_value(spelling):
    """The value of a character literal ('\\xEF', '\\357', 'a'), None when unknown."""
    m = re.match(r"(?:u8|u|U|L)?'(.*)'$", spelling, re.S)
    if not m:
        return None
    b = treescan.decode_literal('"' + m.group(1) + '"')
    return b[0] if len(b) == 1 else (0xFEFF if b == "\ufeff".encode() else None)


class Functions:
    """The function each token stands in: the name its definition gives
    (Class::Method for one defined in its class), "-" outside any."""

    def __init__(self, toks):
        self.names = ["-"] * len(toks)
        stack = []  # (kind, name) of each open brace: "ns", "class", "fn", "block"
        start = 0   # where the current declaration at the open scope began
        for i, t in enumerate(toks):
            inside = next((n for k, n in reversed(stack) if k == "fn"), "-")
            self.names[i] = inside
            if t.text == "{":
                if inside != "-":
                    stack.append(("block", None))
                else:
                    kind, name = self._opened(toks, start, i, stack)
                    stack.append((kind, name))
                    if kind == "fn" and name != "-":
                        # The declaration's own tokens (a constructor's
                        # member initializers) belong to it too.
                        for k in range(start, i + 1):
                            self.names[k] = name
                start = i + 1
            elif t.text == "}":
                if stack:
                    stack.pop()
                start = i + 1
            elif t.text == ";" and inside == "-":
                start = i + 1
            elif t.text == ":" and inside == "-" and i > 0 and toks[i - 1].text in ("public", "private", "protected"):
                start = i + 1

    @staticmethod
    def _opened(toks, start, brace, stack):
        seg = toks[start:brace]
        words = [t.text for t in seg if t.kind == "id"]
        if words[:1] == ["namespace"] or (words[:1] == ["extern"] and any(t.kind == "str" for t in seg[:2])):
            return "ns", None
        if any(w in ("class", "struct", "union") for w in words[:3]) and not any(t.text == "(" for t in seg):
            name = next((t.text for k, t in enumerate(seg) if k > 0 and seg[k - 1].text in ("class", "struct", "union")
                         and t.kind == "id"), "")
            return "class", name
        if words[:1] == ["enum"]:
            return "block", None
        depth = 0
        for k, t in enumerate(seg):
            if t.text in ("(", "[", "<") and depth == 0 and t.text == "(" and k > 0 and seg[k - 1].kind == "id" \
                    and seg[k - 1].text not in KEYWORDS and seg[k - 1].text != "operator":
                j = k - 1
                parts = [seg[j].text]
                while j >= 2 and seg[j - 1].text == "::" and seg[j - 2].kind == "id":
                    parts.insert(0, seg[j - 2].text)
                    j -= 2
                if j >= 1 and seg[j - 1].text == "~":
                    parts[-1] = "~" + parts[-1]
                if len(parts) == 1:
                    owner = [n for kd, n in stack if kd == "class" and n]
                    if owner:
                        parts.insert(0, owner[-1])
                return "fn", "::".join(parts)
            if t.text == "(":
                depth += 1
            elif t.text == ")":
                depth -= 1
        # An initializer or a lambda at namespace scope: its code counts as the file's.
        return "fn" if any(t.text == "=" for t in seg) else "block", "-"


def findings_in(text):
    """(rule, line, function, name) of each finding in a source's text."""
    toks = tokenscan.code(tokenscan.lex(text))
    fns = Functions(toks)
    out = []
    for i, t in enumerate(toks):
        where = fns.names[i]
        if t.kind == "id" and (t.text in MARK_NAMES or t.text in PIECE_NAMES):
            # A member of another class spelled alike is no codec name.
            if i > 0 and toks[i - 1].text in (".", "->"):
                continue
            out.append(("mark" if t.text in MARK_NAMES else "pieces", t.line, where, t.text))
        elif t.kind == "str" and t.value and BOM in t.value:
            out.append(("mark", t.line, where, "the byte-order mark in a literal"))
        elif t.kind == "num" and _number(t.text) == 0xFEFF:
            out.append(("mark", t.line, where, "the byte-order mark's code point"))
        elif t.kind == "chr" and _char_value(t.text) == 0xFEFF:
            out.append(("mark", t.line, where, "the byte-order mark's code point"))
        elif t.kind in ("num", "chr"):
            v = _number(t.text) if t.kind == "num" else _char_value(t.text)
            if v != 0xEF:
                continue
            # The mark's three bytes in a row (casts, commas and the like between).
            want = [0xBB, 0xBF]
            for u in toks[i + 1:i + 40]:
                if u.text == ";":
                    break
                w = _number(u.text) if u.kind == "num" else _char_value(u.text) if u.kind == "chr" else None
                if w is not None and want and w == want[0]:
                    want.pop(0)
                    if not want:
                        out.append(("mark", t.line, where, "the byte-order mark's bytes"))
                        break
    out.extend(_asis(toks, fns))
    return out


def _stop(toks, start, stops):
    """The index of the first token from start, at the depth start opens in,
    that closes it or is one of stops: (index, its text); (len, None) at the end."""
    depth = 0
    for j in range(start, len(toks)):
        x = toks[j].text
        if x in ("(", "[", "{"):
            depth += 1
        elif x in (")", "]", "}"):
            if depth == 0:
                return j, x
            depth -= 1
        elif x in stops and depth == 0:
            return j, x
    return len(toks), None


def _asis(toks, fns):
    """A ternary whose one side decodes and whose other takes the value as it stands."""
    out = []
    for i, t in enumerate(toks):
        if t.text != "?":
            continue
        colon, x = _stop(toks, i + 1, ("?", ":", ";"))
        if x != ":":
            continue
        end, _ = _stop(toks, colon + 1, (";", ",", "?"))

        def decodes(a, b):
            return any(toks[k].kind == "id" and toks[k].text in DECODERS and k + 1 < b and toks[k + 1].text == "("
                       for k in range(a, b))

        def plain(a, b):
            # The value as it stands: a name, a member, or one made from it.
            ids = [toks[k] for k in range(a, b) if toks[k].kind == "id"]
            calls = [toks[k] for k in range(a, b - 1) if toks[k].kind == "id" and toks[k + 1].text == "("
                     and toks[k].text not in ("string", "string_view", "substr", "QString", "QByteArray", "fromUtf8",
                                              "fromStdString", "data", "c_str", "move")]
            return bool(ids) and not calls

        left, right = (i + 1, colon), (colon + 1, end)
        if (decodes(*left) and plain(*right)) or (decodes(*right) and plain(*left)):
            out.append(("asis", t.line, fns.names[i], "the bytes taken as they stand on one side of a choice"))
    # The same choice as a statement: `if (!IsValidUtf8(s)) s = TextFromCp932(s);`
    # keeps the bytes as they stand when they are UTF-8.
    for i, t in enumerate(toks):
        if t.text != "if" or i + 1 >= len(toks) or toks[i + 1].text != "(":
            continue
        close, x = _stop(toks, i + 2, ())
        if x != ")" or not any(toks[k].text == "IsValidUtf8" for k in range(i + 2, close)):
            continue
        body = close + 1
        if body < len(toks) and toks[body].text == "{":
            body += 1
        end, _ = _stop(toks, body, (";",))
        if any(toks[k].text == "=" for k in range(body, end)) and \
                any(toks[k].text in DECODERS and k + 1 < end and toks[k + 1].text == "(" for k in range(body, end)):
            out.append(("asis", t.line, fns.names[i], "the bytes kept as they stand when they are UTF-8, decoded else"))
    return out


def scan(source):
    """(rule, rel, line, function, name) of every finding in the tree."""
    found = []
    for rel, text in tokenscan.sources(source, LAYER, WANTED):
        for rule, line, fn, name in findings_in(text):
            found.append((rule, rel, line, fn, name))
    return found


def read_list(path):
    """{(name, file, function): why}; a line without its reason ends the run."""
    out = {}
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 2)
            if len(parts) < 3 or ":" not in parts[1]:
                raise SystemExit(f"onereader.txt:{n}: '<name> <file>:<function> <why>' expected: {line}")
            rel, _, fn = parts[1].partition(":")
            out[(parts[0], rel, fn)] = parts[2]
    return out


def key_of(rule, name):
    """The list's name for a finding: the codec's name, or its rule."""
    return name if rule != "asis" and (name in MARK_NAMES or name in PIECE_NAMES) else rule


def judge(found, allowed):
    failures, shown = [], []
    used = set()
    for rule, rel, line, fn, name in found:
        k = (key_of(rule, name), rel, fn)
        if k in allowed:
            used.add(k)
            shown.append(f"allowed: {rel}:{line}: {fn}: {name}")
        else:
            failures.append(f"{rel}:{line}: {fn}: {name} ({rule}): read the text through korv::codec::ReadText "
                            f"(StoredTextToUtf8, TextFileToUtf8), or list '{k[0]} {rel}:{fn} <why>' in onereader.txt")
    for k in sorted(set(allowed) - used):
        failures.append(f"onereader.txt: {k[0]} {k[1]}:{k[2]} no longer holds it: take the line out")
    return failures, shown


PLANTED = {
    "common/p/src/mark.cpp": 'std::string T(std::string_view b) {\n'
                             '  if (korv::codec::IsUtf8Stored(b)) return std::string(b.substr(3));\n'
                             '  return korv::codec::StoredTextToUtf8(b);\n}\n',
    "mail/p/src/bom.cpp": 'bool U(std::string_view b) { return b.substr(0, 3) == korv::codec::kUtf8Bom; }\n',
    "gui/p/src/hex.cpp": 'void F(std::string& s) { if (s.rfind("\\xEF\\xBB\\xBF", 0) == 0) s.erase(0, 3); }\n',
    "gui/p/src/octal.cpp": 'void F(QByteArray& s) { if (s.startsWith("\\357\\273\\277")) s.remove(0, 3); }\n',
    "tools/p/src/joined.cpp": 'const char* kMark = "\\xEF" "\\xBB" "\\xBF";\nbool F(const char* p) { return std::strncmp(p, kMark, 3) == 0; }\n',
    "tools/p/src/pasted.cpp": '#define M(a) "\\xEF\\xBB" #a\n#define BOM "\\xEF\\xBB\\xBF"\nbool F(std::string s) { return s.find(BOM) == 0; }\n',
    "services/p/src/u8.cpp": 'bool F(std::string s) { return s.starts_with(u8"\\uFEFF"); }\n',
    "cloud/p/src/bytes.cpp": 'bool F(const unsigned char* p) {\n'
                             '  return p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;\n}\n',
    "cloud/p/src/chars.cpp": "bool F(std::string_view s) { return s.size() > 2 && s[0] == '\\xef' && s[1] == '\\xbb' && s[2] == '\\xbf'; }\n",
    "monitors/p/src/decimal.cpp": 'constexpr unsigned char kHead[] = {239, 187, 191};\n',
    "gui/p/src/qchar.cpp": 'void F(QString& s) { if (!s.isEmpty() && s[0] == QChar(0xFEFF)) s.remove(0, 1); }\n',
    "devices/p/src/piece.cpp": 'std::string F(std::string_view b, bool u8) { return korv::codec::PieceToUtf8(b, u8); }\n',
    "devices/p/src/exact.cpp": 'std::string F(std::string b) { std::string o; korv::codec::ExactFromCp932(b, o); return o; }\n',
    "telephony/p/src/try.cpp": 'bool F(std::string b, std::string& o) { return korv::codec::TryToUtf8(b, korv::codec::Codepage::Cp932, o); }\n',
    "telephony/p/src/ptr.cpp": 'auto f = &korv::codec::FormOf;\nusing korv::codec::KeepsUtf8;\n',
    "webconsole/p/src/asis.cpp": 'std::string F(const std::string& raw, bool utf8) {\n'
                                 '  return utf8 ? raw : korv::codec::StoredTextToUtf8(raw);\n}\n',
    "webconsole/p/src/valid.cpp": 'std::string F(std::string_view raw) {\n'
                                  '  return korv::codec::IsValidUtf8(raw) ? std::string(raw) : korv::codec::TextFromCp932(raw);\n}\n',
    "tools/p/src/ifvalid.cpp": 'void F(std::string& s) {\n'
                               '  if (!korv::codec::IsValidUtf8(s)) s = korv::codec::TextFromCp932(s);\n}\n',
    "outside/p/src/member.cpp": 'struct R {\n  std::string Line(std::string_view raw) const {\n'
                                '    return utf8_ ? std::string(raw) : korv::codec::StoredTextToUtf8(raw);\n  }\n'
                                '  bool utf8_;\n};\n',
}
CLEAN = {
    "common/y/src/ok.cpp": ('// IsUtf8Stored and "\\xEF\\xBB\\xBF" in a comment\n'
                           'std::string F(std::string_view b) { return korv::codec::StoredTextToUtf8(b); }\n'
                           'std::string G(std::string_view b) { return korv::codec::ReadText(b, korv::codec::Origin::HandedIn, "f"); }\n'
                           'const char* k = "IsUtf8Stored is a name"; int n = 0xEF + 0xBB; auto e = "\\xEF\\xBC\\x81";\n'
                           'std::string H(bool a, std::string x) { return a ? x : std::string("none"); }\n'
                           'std::string J(bool a, std::string_view x) { return a ? korv::codec::StoredTextToUtf8(x) : korv::codec::TextFileToUtf8(x); }\n'
                           'bool K(const S& s) { return s.IsUtf8Stored() || s->kUtf8Bom; }\n'
                           'void L(std::string& s) { if (korv::codec::IsValidUtf8(s)) n = s.size(); }\n'),
    "common/y/tests/t.cpp": 'bool F(std::string_view b) { return korv::codec::IsUtf8Stored(b); }\n',
    "platform/src/codec.cpp": 'bool IsUtf8Stored(std::string_view b) { return b.substr(0, 3) == kUtf8Bom; }\n',
    "platform/src/profile.cpp": 'Content::Content(std::string b) : utf8(codec::IsUtf8Stored(b)) {}\n',
}
# The allowed caller of the self-test's own list.
SELF_ALLOWED = {("IsUtf8Stored", "platform/src/profile.cpp", "Content::Content"): "the INI layer"}


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        treescan.plant(tmp, {**PLANTED, **CLEAN})
        found = scan(tmp)
    failures, _ = judge(found, SELF_ALLOWED)
    ok = treescan.planted_found(failures, PLANTED, CLEAN, "read around the reader")
    # Each finding names the function that holds it.
    fn = {(f[1], f[4]): f[3] for f in found}
    for (rel, name), want in {("common/p/src/mark.cpp", "IsUtf8Stored"): "T",
                              ("outside/p/src/member.cpp", "the bytes taken as they stand on one side of a choice"): "R::Line",
                              ("monitors/p/src/decimal.cpp", "the byte-order mark's bytes"): "-"}.items():
        if fn.get((rel, name)) != want:
            print(f"self-test: {rel}: {name} was found in {fn.get((rel, name))!r}, not {want!r}")
            ok = False
    # A listed caller that holds nothing fails; one in another function is not allowed.
    stale, _ = judge([], {("kUtf8Bom", "mail/x/src/a.cpp", "F"): "gone"})
    moved, _ = judge([("mark", "platform/src/profile.cpp", 3, "Other", "IsUtf8Stored")], SELF_ALLOWED)
    if len(stale) != 1 or len(moved) != 2:
        print(f"self-test: the list is not judged per function: {stale} {moved}")
        ok = False
    if ok:
        print("self-test: each planted read around the reader fails, clean code passes")
    return 0 if ok else 1


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    failures, shown = judge(scan(argv[1]), read_list(LIST))
    for x in shown:
        print(x)
    for x in failures:
        print(x)
    if failures:
        print(f"{len(failures)} finding(s): a stored text read around the codec's one reader")
        return 1
    print("every production read of a stored text goes through the codec's one reader or a listed caller")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
