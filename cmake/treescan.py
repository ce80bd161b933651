"""The production sources of the tree, as the tree tests read them.

Code under a tests, testsupport, bench or fuzz folder is exempt, and so are
the folders outside the product's tops and the hidden ones.

lex() reads a source as the compiler's first phases see it: lines spliced,
comments gone, each string literal decoded (escapes, raw strings, the
u8/u/L prefixes) and adjacent literals joined into one, an object-like macro
of the file replaced by its body. strings() goes one step further for the
texts a program sends: a literal joined with '+' to others, and a format
(printf's %s, std::format's {}) filled with the literal arguments after it.
"""
import bisect
import os
import re

TOP = ["platform", "outside", "common", "devices", "monitors", "mail", "services", "telephony",
       "gui", "webconsole", "cloud", "tools"]
EXEMPT_PARTS = {"tests", "testsupport", "bench", "fuzz"}
SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp")

TOKENS = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def blank(text, strings=True):
    """The comments blanked, and the string and character literals too unless
    strings is False, their lengths and lines kept: a word inside one is no code."""
    def repl(m):
        s = m.group(0)
        if not strings and s[0] in "\"'":
            return s
        return "".join("\n" if c == "\n" else " " for c in s)
    return TOKENS.sub(repl, text)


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


def read_reasons(path):
    """{file: reason} of a tree test's list: a file and why a line, '#' lines
    and blank ones left out; a file listed without its reason ends the run."""
    out = {}
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            name, _, reason = line.partition(" ")
            if not reason.strip():
                raise SystemExit(f"{os.path.basename(path)}: {name} is listed without its reason")
            out[name] = reason.strip()
    return out


def plant(root, files):
    """Writes {relative path: text} below root (the self-tests' trees)."""
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def planted_found(findings, planted, clean, what, via=None):
    """The self-tests' verdict on findings ("<rel>:..." lines): each planted
    file has one (or the file it includes that via names, where the
    compiler sees the planted form), no clean file has any. Says what fails;
    True when none."""
    ok = True
    via = via or {}
    for rel in planted:
        if rel in via.values():
            continue
        if not any(f.startswith(via.get(rel, rel) + ":") for f in findings):
            print(f"self-test: the planted {what} in {rel} was not found")
            ok = False
    for rel in clean:
        hits = [f for f in findings if f.startswith(rel + ":")]
        if hits:
            print(f"self-test: clean code reported: {hits}")
            ok = False
    return ok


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

_ESCAPES = {"n": b"\n", "r": b"\r", "t": b"\t", "v": b"\v", "a": b"\a", "b": b"\b", "f": b"\f",
            "\\": b"\\", "'": b"'", '"': b'"', "?": b"?", "e": b"\x1b"}
_ESCAPE = re.compile(r"\\(x[0-9A-Fa-f]+|[0-7]{1,3}|u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|.)", re.S)


def decode_literal(spelling):
    """The bytes a string literal's spelling gives the program (UTF-8 for the
    wide and unicode prefixes too: what matters is the text)."""
    s = spelling
    raw = False
    for p in ("u8R", "uR", "UR", "LR", "R"):
        if s.startswith(p + '"'):
            raw = True
            s = s[len(p):]
            break
    else:
        for p in ("u8", "u", "U", "L"):
            if s.startswith(p + '"'):
                s = s[len(p):]
                break
    if raw:
        m = re.match(r'"([^()\\ \t\n]{0,16})\((.*)\)\1"$', s, re.S)
        return (m.group(2) if m else s).encode("utf-8", "surrogateescape")
    body = s[1:-1] if len(s) >= 2 and s.endswith('"') else s[1:]
    out = bytearray()
    pos = 0
    for m in _ESCAPE.finditer(body):
        out += body[pos:m.start()].encode("utf-8", "surrogateescape")
        e = m.group(1)
        if e[0] == "x":
            out.append(int(e[1:], 16) & 0xFF)
        elif e[0] in "01234567":
            out.append(int(e, 8) & 0xFF)
        elif e[0] in "uU":
            try:
                out += chr(int(e[1:], 16)).encode("utf-8")
            except (ValueError, OverflowError):
                pass
        else:
            out += _ESCAPES.get(e, e.encode("utf-8", "surrogateescape"))
        pos = m.end()
    out += body[pos:].encode("utf-8", "surrogateescape")
    return bytes(out)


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


def matching(tokens, i):
    """The index of the bracket closing the one at i (or len(tokens))."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    open_, close = tokens[i].text, pairs[tokens[i].text]
    depth = 0
    for j in range(i, len(tokens)):
        if tokens[j].text == open_:
            depth += 1
        elif tokens[j].text == close:
            depth -= 1
            if depth == 0:
                return j
    return len(tokens)


def arguments(tokens, i):
    """The arguments of the call whose '(' is at i: a list of token lists."""
    end = matching(tokens, i)
    args, cur, depth = [], [], 0
    for t in tokens[i + 1:end]:
        if t.text in "([{":
            depth += 1
        elif t.text in ")]}":
            depth -= 1
        if t.text == "," and depth == 0:
            args.append(cur)
            cur = []
            continue
        cur.append(t)
    if cur or args:
        args.append(cur)
    return args


# ---------------------------------------------------------------------------
# The texts a program assembles

UNKNOWN = b"\0"  # a part of an assembled text that is not known from the source
_WRAPS = {"string", "string_view", "QString", "QByteArray", "QStringLiteral", "QByteArrayLiteral", "u8string",
          "wstring", "basic_string", "literal", "ToString", "_T", "TEXT"}


def constants(tokens):
    """Names given one literal in the file (const char* kVerb = "MAIL";
    constexpr std::string_view v{"RETR"}; char k[] = "..."): name -> bytes."""
    out = {}
    for i, t in enumerate(tokens):
        if t.kind != "id" or i + 2 >= len(tokens):
            continue
        j = i + 1
        if tokens[j].text == "[":
            j = matching(tokens, j) + 1
        if j + 1 < len(tokens) and tokens[j].text in ("=", "{", "(") and tokens[j + 1].kind == "str":
            k = j + 2
            if k < len(tokens) and tokens[k].text in (";", ",", "}", ")"):
                out.setdefault(t.text, tokens[j + 1].value)
    return out


def _operand(tokens, i, consts):
    """(bytes or None, index after) of the operand starting at i."""
    if i >= len(tokens):
        return None, i
    t = tokens[i]
    if t.kind == "str":
        return t.value, i + 1
    # std::string("MAIL"), QStringLiteral("...")
    j = i
    while j + 1 < len(tokens) and tokens[j].kind == "id" and tokens[j + 1].text == "::":
        j += 2
    if j < len(tokens) and tokens[j].kind == "id" and tokens[j].text in _WRAPS:
        k = j + 1
        if k < len(tokens) and tokens[k].text == "<":
            while k < len(tokens) and tokens[k].text != ">":
                k += 1
            k += 1
        if k + 2 < len(tokens) and tokens[k].text in ("(", "{") and tokens[k + 1].kind == "str" and \
                tokens[k + 2].text in (")", "}", ","):
            return tokens[k + 1].value, matching(tokens, k) + 1
    if t.kind == "id" and t.text in consts and (i + 1 >= len(tokens) or tokens[i + 1].text not in ("(", "[", ".", "->", "::")):
        return consts[t.text], i + 1
    return None, i


def _skip_operand(tokens, i):
    """The index after an operand that is no literal (a name, a call, a member chain)."""
    n = len(tokens)
    if i < n and tokens[i].text in ("(", "[", "{"):
        i = matching(tokens, i) + 1
    elif i < n:
        i += 1
    while i < n:
        t = tokens[i].text
        if t in ("(", "["):
            i = matching(tokens, i) + 1
        elif t in (".", "->", "::") and i + 1 < n:
            i += 2
        else:
            break
    return i


_PRINTF = re.compile(rb"%(?:%|[-+ #0]*(?:\*|\d+)?(?:\.(?:\*|\d+))?(?:hh|h|ll|l|L|j|z|t|q|I64|I32)?[diouxXeEfFgGaAcspn])")
_BRACES = re.compile(rb"\{\{|\}\}|\{[^{}]*\}")


def _fill(fmt, args):
    """The format filled: each conversion takes the next argument, a
    literal's text or UNKNOWN."""
    if _PRINTF.search(fmt):
        it = iter(args)

        def sub(m):
            if m.group(0) == b"%%":
                return b"%"
            v = next(it, None)
            return v if v is not None and m.group(0).endswith(b"s") else UNKNOWN
        return _PRINTF.sub(sub, fmt)
    if _BRACES.search(fmt):
        return fill_braces(fmt, args, UNKNOWN)
    return None


def fill_braces(fmt, args, unknown):
    """A std::format format filled: each {} or {N} with its argument where
    it is a known text (bytes or str, as fmt is), else unknown."""
    text = isinstance(fmt, str)
    pattern = _BRACES if not text else re.compile(_BRACES.pattern.decode())
    pos = [0]

    def sub(m):
        s = m.group(0)
        if s in ((b"{{", b"}}") if not text else ("{{", "}}")):
            return s[:1]
        inner = s[1:-1].split(b":" if not text else ":", 1)[0].strip()
        if inner.isdigit():
            k = int(inner)
        else:
            k = pos[0]
            pos[0] += 1
        v = args[k] if k < len(args) else None
        return v if isinstance(v, type(fmt)) else unknown
    return pattern.sub(sub, fmt)


def callee(tokens, i):
    """The name of the call whose argument list holds token i directly (None
    when it stands in no call's parentheses, within a bounded look back)."""
    depth = 0
    for j in range(i - 1, max(-1, i - 400), -1):
        t = tokens[j].text
        if t in (")", "]", "}"):
            depth += 1
        elif t in ("(", "[", "{"):
            if depth == 0:
                if t == "(" and j > 0 and tokens[j - 1].kind == "id":
                    return tokens[j - 1].text
                return None
            depth -= 1
        elif t == ";" and depth == 0:
            return None
    return None


def strings(tokens, calls=False):
    """(line, bytes) of each text the code assembles: every literal, a run of
    operands joined by '+' (a part that is no literal as UNKNOWN), and each
    call's format filled with the literals after it. With calls, a third
    field: for a literal, the call it is an argument of (else None)."""
    toks = code(tokens)
    consts = constants(toks)
    out = []
    n = len(toks)
    for i, t in enumerate(toks):
        if t.kind == "str":
            out.append((t.line, t.value, callee(toks, i)) if calls else (t.line, t.value))
    # '+' runs, started at each literal operand not itself preceded by '+'.
    i = 0
    while i < n:
        value, j = _operand(toks, i, consts)
        if value is None:
            i += 1
            continue
        if i > 0 and toks[i - 1].text == "+":
            i = j
            continue
        parts, k = [value], j
        while k < n and toks[k].text == "+":
            v, k2 = _operand(toks, k + 1, consts)
            if v is None:
                k2 = _skip_operand(toks, k + 1)
                v = UNKNOWN
            parts.append(v)
            k = k2
        if len(parts) > 1:
            out.append((toks[i].line, b"".join(parts), None) if calls else (toks[i].line, b"".join(parts)))
        i = max(j, i + 1)
    # Formats.
    for i, t in enumerate(toks):
        if t.text != "(" or i == 0 or toks[i - 1].kind != "id":
            continue
        args = arguments(toks, i)
        vals = []
        for a in args:
            v, end = _operand(a, 0, consts)
            vals.append(v if v is not None and end == len(a) else None)
        for k, v in enumerate(vals):
            if v is None:
                continue
            filled = _fill(v, vals[k + 1:])
            if filled is not None and filled != v:
                out.append((toks[i].line, filled, None) if calls else (toks[i].line, filled))
            break
    return out
