#!/usr/bin/env python3
"""Checks that production code converts text only through the codec's forms by purpose.

A conversion that can write '?' for a character (the codec's former lenient
forms Utf8ToCp932, Cp932ToUtf8, codec::ToUtf8 and codec::FromUtf8; iconv
called directly; Qt's toLatin1 and toLocal8Bit; the C library's wcstombs)
is refused in every production source of the tree: text goes through the
codec (platform/src/codec.cpp), which marks or refuses, never guesses.
Code under a tests, testsupport, bench or fuzz folder is exempt, and so are
the codec itself and the generator of its tables, which read iconv.

A file still waiting for its conversion is listed in conversions-allow.txt
(next to this script) with the reason; its findings are shown, not failed.
The list only shrinks.

  conversions.py SOURCE_DIR   report every finding; exit 1 when there is one
                              outside the listed files
  conversions.py --self-test  shows that a planted call fails and clean code passes
"""
import os
import re
import sys
import tempfile

import treescan

EXEMPT_FILES = {"platform/src/codec.cpp", "platform/tools/cp932gen.cpp"}

RULES = [
    (re.compile(r"(?<![A-Za-z0-9_])(Utf8ToCp932|Cp932ToUtf8)(?![A-Za-z0-9_])"),
     "the lenient CP932 form writes '?': use TextToCp932/TextFromCp932 for texts people read, "
     "ExactToCp932/ExactFromCp932 for names, StoredText/StoredTextToUtf8 for the installation's files"),
    (re.compile(r"\bcodec\s*::\s*(ToUtf8|FromUtf8)(?![A-Za-z0-9_])"),
     "the lenient conversion writes '?': use TextTo/TextFrom (the mark) or TryToUtf8/TryFromUtf8 (a refusal)"),
    (re.compile(r"(?<![A-Za-z0-9_])iconv(_open)?\s*\("),
     "iconv called outside the codec: convert through korv/codec.h"),
    (re.compile(r"#\s*include\s*<iconv\.h>"),
     "iconv included outside the codec: convert through korv/codec.h"),
    (re.compile(r"\.\s*(toLatin1|toLocal8Bit)\s*\("),
     "Qt's narrow conversion writes '?': use toUtf8 (or toStdString)"),
    (re.compile(r"(?<![A-Za-z0-9_])(wcstombs|wcrtomb)\s*\("),
     "the locale's conversion depends on the locale: use the codec"),
]


def findings_in(rel, text):
    out = []
    # Strings and comments are blanked first, so a word inside a message or a
    # comment is no call.
    code = treescan.blank(text)
    for rule, why in RULES:
        for m in rule.finditer(code):
            line = code.count("\n", 0, m.start()) + 1
            out.append(f"{rel}:{line}: {m.group(0).strip()}: {why}")
    return out


def scan(source):
    found = []
    for rel, text in treescan.sources(source, EXEMPT_FILES):
        found.extend(findings_in(rel, text))
    return found


def self_test():
    planted = {
        "common/x/src/a.cpp": 'std::string s = korv::codec::Utf8ToCp932(t);\n',
        "mail/x/src/b.cpp": '#include <iconv.h>\nvoid f() { iconv_t cd = iconv_open("CP932", "UTF-8"); }\n',
        "gui/x/src/c.cpp": 'auto b = name.toLatin1();\n',
        "tools/x/src/e.cpp": 'using korv::codec::Cp932ToUtf8;\n',
        "services/x/src/d.cpp": 'auto t = codec::FromUtf8(s, codec::Codepage::Cp932);\n',
    }
    clean = {
        "common/y/src/ok.cpp": ('// Utf8ToCp932( in a comment\n'
                                'const char* k = "iconvsjis"; auto m = "iconv(";\n'
                                'std::string s = korv::codec::TextToCp932(t);\n'
                                'struct D { void MakeUtf8(); };\n'),
        "common/y/tests/t.cpp": 'auto s = korv::codec::Utf8ToCp932(t);\n',
        "platform/src/codec.cpp": 'iconv_t cd = iconv_open("CP932", "UTF-8");\n',
    }
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        for rel, text in {**planted, **clean}.items():
            path = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        found = scan(tmp)
    for rel in planted:
        if not any(x.startswith(rel + ":") for x in found):
            print(f"self-test: the planted call in {rel} was not found")
            ok = False
    for rel in clean:
        hits = [x for x in found if x.startswith(rel + ":")]
        if hits:
            print(f"self-test: clean code reported: {hits}")
            ok = False
    if ok:
        print("self-test: planted calls fail, clean code passes")
        for x in found:
            print("  " + x)
    return 0 if ok else 1


def allowed_files():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "conversions-allow.txt")
    files = set()
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#"):
                    files.add(line.split()[0])
    return files


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    allow = allowed_files()
    found = []
    waiting = []
    for x in scan(argv[1]):
        (waiting if x.split(":", 1)[0] in allow else found).append(x)
    for x in waiting:
        print("waiting: " + x)
    for x in found:
        print(x)
    if found:
        print(f"{len(found)} conversion(s) that can write '?' in production code")
        return 1
    if waiting:
        print(f"no production conversion can write '?' outside the {len(allow)} waiting files")
    else:
        print("no production conversion can write '?'")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
