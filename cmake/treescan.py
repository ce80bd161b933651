"""The production sources of the tree, as the tree tests read them.

Code under a tests, testsupport, bench or fuzz folder is exempt, and so are
the folders outside the product's tops and the hidden ones.
"""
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


def sources(source, files=()):
    """(path relative to source, text) of each production source, in a fixed order;
    the files named are left out too."""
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
                    yield rel, f.read()
