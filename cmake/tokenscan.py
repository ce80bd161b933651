"""The production sources as text, read as the compiler's first phases see
them, for the one tree check that judges spellings rather than calls
(onereader.py: the byte-order mark in any spelling, a choice that takes bytes
as they stand). The checks of calls read the tree through clangscan.py.

Code under a tests, testsupport, bench or fuzz folder is exempt, and so are
the folders outside the product's tops and the hidden ones.

lex() reads a source: lines spliced, comments gone, each string literal
decoded (escapes, raw strings, the u8/u/L prefixes) and adjacent literals
joined into one, an object-like macro of the file replaced by its body.
"""
import bisect
import os
import re

from treescan import decode_literal

TOP = ["platform", "outside", "common", "devices", "monitors", "mail", "services", "telephony",
       "gui", "webconsole", "cloud", "tools"]
EXEMPT_PARTS = {"tests", "testsupport", "bench", "fuzz"}
SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp")

def exempt(rel, files=()):
    parts = rel.split("/")
    if not parts or parts[0] not in TOP:
        return True
    if any(p in EXEMPT_PARTS for p in parts[:-1]):
        return True
    return rel in files


def sources(source, files=(), wanted=None):
    """(path relative to source, text) of each production source, in a fixed order;
    the files named are left out too. With wanted (a pattern), only the files
    whose text it finds somewhere, or that paste tokens (##), which can make
    any name: a name the compiler sees is spelled in the file or pasted."""
    for top in TOP:
        root = os.path.join(source, top)
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = sorted(d for d in dirnames if d not in EXEMPT_PARTS and not d.startswith("."))
            for name in sorted(filenames):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, source).replace(os.sep, "/")
                if exempt(rel, files):
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                if wanted is not None and not wanted.search(text) and "##" not in text:
                    continue
                yield rel, text



# ---------------------------------------------------------------------------
# Tokens

class Token:
    __slots__ = ("kind", "text", "value", "line", "pp", "depth", "gap")

    def __init__(self, kind, text, line, value=None, pp=False):
        self.kind = kind    # "id", "num", "str", "chr", "punct", "hdr" (an include's <name>), "hash"
        self.text = text    # as written (for "str": the first literal's spelling)
        self.value = value  # "str": the bytes the program holds, the literals joined
        self.line = line
        self.pp = pp        # inside a preprocessor directive
        self.depth = 0      # braces open before it (set by lex)
        self.gap = False    # a blank or a comment before it

    def __repr__(self):
        return f"{self.kind}:{self.text!r}@{self.line}"


_LEX = re.compile(r"""
    (?P<skip>\s+|//[^\n]*|/\*.*?(?:\*/|\Z))
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\ \t\n]{0,16})\(.*?(?:\)(?P=delim)"|\Z))
  | (?P<str>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"?)
  | (?P<chr>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*'?)
  | (?P<num>\.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*)
  | (?P<id>[^\W\d]\w*)
  | (?P<punct>::|->\*?|\#\#|\.\.\.|<=>|<<=|>>=|<<|>>|<=|>=|==|!=|&&|\|\||\+\+|--|[-+*/%&|^!=]=|.)
""", re.S | re.X)
_DIRECTIVE = re.compile(r"^[ \t]*#", re.M)


def _splice(text):
    """The text with each backslash-newline taken out, and the offsets of the
    splices, so a token's line is the line it stands on in the file."""
    if "\\\n" not in text and "\\\r\n" not in text:
        return text, []
    parts, cuts, pos, removed = [], [], 0, 0
    for m in re.finditer(r"\\\r?\n", text):
        parts.append(text[pos:m.start()])
        removed += m.start() - pos
        cuts.append(removed)
        pos = m.end()
    parts.append(text[pos:])
    return "".join(parts), cuts


_INCLUDE = re.compile(r"[ \t]*include(?:_next)?[ \t]*(<[^>\n]*>)")


def _raw_tokens(text):
    text, cuts = _splice(text)
    newlines = [m.start() for m in re.finditer("\n", text)]
    # The directives' spans: from a '#' that opens a line to the line's end.
    spans = []
    for m in _DIRECTIVE.finditer(text):
        e = text.find("\n", m.end())
        spans.append((m.end() - 1, len(text) if e < 0 else e))
    out = []
    gap = False
    span = 0
    line_of = bisect.bisect_right
    skip_to = -1
    for m in _LEX.finditer(text):
        kind = m.lastgroup
        if kind == "skip":
            gap = True
            continue
        pos = m.start()
        if pos < skip_to:
            continue
        while span < len(spans) and spans[span][1] <= pos:
            span += 1
        pp = span < len(spans) and spans[span][0] <= pos
        line = line_of(newlines, pos - 1) + 1 + (line_of(cuts, pos) if cuts else 0)
        s = m.group(0)
        if pp and pos == spans[span][0]:
            t = Token("hash", s, line, pp=True)
            t.gap = gap
            out.append(t)
            gap = False
            h = _INCLUDE.match(text, m.end())
            if h:
                out.append(Token("id", "include", line, pp=True))
                out.append(Token("hdr", h.group(1), line, pp=True))
                skip_to = h.end()
            continue
        if kind == "str" or kind == "raw":
            t = Token("str", s, line, decode_literal(s), pp)
        else:
            t = Token(kind, s, line, pp=pp)
        t.gap = gap
        out.append(t)
        gap = False
    return out


def _macros(tokens):
    """The file's object-like macros: name -> body tokens (## pasting done)."""
    out = {}
    i = 0
    while i < len(tokens):
        t = tokens[i]
        if t.kind == "hash" and i + 2 < len(tokens) and tokens[i + 1].text == "define" and tokens[i + 2].kind == "id":
            name = tokens[i + 2]
            j = i + 3
            function_like = j < len(tokens) and tokens[j].text == "(" and tokens[j].pp and not tokens[j].gap
            body = []
            while j < len(tokens) and tokens[j].pp and tokens[j].kind != "hash":
                body.append(tokens[j])
                j += 1
            if not function_like:
                out[name.text] = body
            i = j
            continue
        i += 1
    return out


def _paste(body):
    """Each a ## b of a directive made one token."""
    out = []
    i = 0
    while i < len(body):
        if body[i].text == "##" and body[i].pp and out and out[-1].pp and i + 1 < len(body) and body[i + 1].pp:
            a, b = out.pop(), body[i + 1]
            out.append(Token("id" if a.kind == "id" else a.kind, a.text + b.text, a.line, pp=a.pp))
            i += 2
            continue
        out.append(body[i])
        i += 1
    return out


def _expand(tokens, macros):
    out = []

    def put(t, seen):
        if t.kind == "id" and not t.pp and t.text in macros and t.text not in seen and len(seen) < 16:
            for b in macros[t.text]:
                c = Token(b.kind, b.text, t.line, b.value)
                put(c, seen | {t.text})
            return
        out.append(t)
    for t in tokens:
        put(t, frozenset())
    return out


def _join_strings(tokens):
    out = []
    for t in tokens:
        if t.kind == "str" and out and out[-1].kind == "str" and out[-1].pp == t.pp:
            prev = out[-1]
            out[-1] = Token("str", prev.text, prev.line, prev.value + t.value, prev.pp)
            continue
        out.append(t)
    return out


def lex(text):
    """The file's tokens as the compiler sees them after its first phases;
    directive tokens carry pp=True, each token its brace depth."""
    tokens = _raw_tokens(text)
    if any(t.text == "##" for t in tokens):
        tokens = _paste(tokens)
    macros = _macros(tokens)
    if macros:
        tokens = _expand(tokens, macros)
    tokens = _join_strings(tokens)
    depth = 0
    for t in tokens:
        if t.pp:
            t.depth = depth
            continue
        if t.text == "}":
            depth = max(0, depth - 1)
        t.depth = depth
        if t.text == "{":
            depth += 1
    return tokens


def code(tokens):
    """The tokens outside the preprocessor's directives."""
    return [t for t in tokens if not t.pp]


