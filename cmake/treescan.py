"""Helpers the tree tests share (they read the tree through cmake/clangscan.py).

blank() hides a file's comments (and its literals) for the few checks that
read one declaration of a known file (a table, a record header); decode_literal()
gives the bytes a string literal's spelling holds; fill_braces() fills a
std::format format; plant() and planted_found() serve the self-tests;
read_reasons() reads a check's list of files and reasons.
"""
import os
import re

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


def check_main(argv, doc, self_test, run):
    """A tree check's command line: --self-test runs self_test(); BUILD_DIR
    SOURCE_DIR runs run(build, source), which returns the exit code."""
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 3:
        print(doc)
        return 2
    return run(argv[1], argv[2])


def report(shown, failures, what_fails, what_holds):
    """Prints what a check shows and what it found, then its verdict line:
    "<n> <what_fails>" and 1, or what_holds and 0."""
    for x in list(shown) + list(failures):
        print(x)
    if failures:
        print(f"{len(failures)} {what_fails}")
        return 1
    print(what_holds)
    return 0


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


_BRACES = re.compile(rb"\{\{|\}\}|\{[^{}]*\}")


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
