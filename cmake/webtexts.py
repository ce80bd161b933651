#!/usr/bin/env python3
"""The web console's stores judge a person's text by one rule, the key
tables': webcore's TextFault and ValueFault (controls, and the stored form's
bytes as KorvStoredSize counts them, a character CP932 lacks kept and
counted two). A program of webconsole/ that judges or shapes a text by a
conversion to a legacy code page instead (korv::codec's ExactToCp932,
TryFromUtf8, FitsCp932, Cp932Size, TextToCp932, TextTo, ReplaceForCp932,
TruncateUtf8ForCp932, CutCp932; iconv) refuses what the other stores keep:
each mention of one, in any spelling the compiler resolves (a using
declaration, an alias, a macro, a pointer to it), fails this test, naming
the file and line.

A file whose conversion is not a store's rule is listed in
webtexts-allow.txt with the reason and the number of its mentions; a listed
file with another number fails too, so the list only shrinks.

  webtexts.py SOURCE_DIR     report; exit 1 on a mention outside the list
  webtexts.py --self-test    each planted spelling fails, the rule's own way passes
"""
import os
import sys
import tempfile

import treescan

HERE = os.path.dirname(os.path.abspath(__file__))
SCOPE = "webconsole/"
NAMES = {"ExactToCp932", "TryFromUtf8", "FitsCp932", "Cp932Size", "TextToCp932", "TextTo", "ReplaceForCp932",
         "TruncateUtf8ForCp932", "CutCp932", "iconv", "iconv_open"}


def read_allowed(path):
    """{file: (count, reason)} of the list: file, count and reason a line."""
    out = {}
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 2)
            if len(parts) < 3 or not parts[1].isdigit():
                raise SystemExit(f"{path}:{n}: a file, the number of its mentions and the reason")
            out[parts[0]] = (int(parts[1]), parts[2])
    return out


def mentions(text):
    """(line, name) of each mention of a conversion, after the preprocessor."""
    found = []
    for t in treescan.code(treescan.lex(text)):
        if t.kind == "id" and t.text in NAMES:
            found.append((t.line, t.text))
    return found


def check(source, allowed):
    errors = []
    counts = {}
    for rel, text in treescan.sources(source):
        if not rel.startswith(SCOPE):
            continue
        found = mentions(text)
        if not found:
            continue
        counts[rel] = len(found)
        if rel in allowed and allowed[rel][0] == len(found):
            continue
        for line, name in found:
            errors.append(f"{rel}:{line}: {name}: a text judged by a code page conversion, not by the stores' "
                          f"one rule (korv::webcore::TextFault, ValueFault)")
    for rel, (count, _) in allowed.items():
        if counts.get(rel, 0) != count:
            errors.append(f"{rel}: listed with {count} conversions in webtexts-allow.txt, has "
                          f"{counts.get(rel, 0)}: take its line out or mend the count")
    return errors


def self_test():
    clean = {
        "webconsole/fine/src/a.cpp": 'bool Ok(std::string_view v) { return korv::webcore::TextFault(v, 256).empty(); }\n'
                                     '// ExactToCp932(v, out) in a comment is no call\n'
                                     'const char* kWhy = "TryFromUtf8";\n',
        # Outside the scope: another layer's writer.
        "common/writer/src/w.cpp": 'bool W(std::string_view v, std::string& o) { return korv::codec::ExactToCp932(v, o); }\n',
    }
    planted = {
        "webconsole/a/src/call.cpp": 'bool F(std::string_view v) { std::string o; return korv::codec::ExactToCp932(v, o); }\n',
        "webconsole/b/src/using.cpp": 'using korv::codec::Cp932Size;\nbool F(std::string_view v) { return Cp932Size(v) < 9; }\n',
        "webconsole/c/src/macro.cpp": '#define FITS korv::codec::FitsCp932\nbool F(std::string_view v) { return FITS(v); }\n',
        "webconsole/d/src/pointer.cpp": 'auto* conv = &korv::codec::TryFromUtf8;\n',
        "webconsole/e/src/paste.cpp": '#define CP(x) x##Cp932\nsize_t F(std::string_view v) { return korv::codec::CP(TextTo)(v).size(); }\n',
        "webconsole/f/src/iconv.cpp": 'void F() { iconv_t cd = iconv_open("CP932", "UTF-8"); }\n',
    }
    with tempfile.TemporaryDirectory() as d:
        treescan.plant(d, {**clean, **planted})
        findings = check(d, {})
        ok = treescan.planted_found(findings, planted, clean, "conversion")
        # A listed file with its count passes; a wrong count fails.
        rel = "webconsole/a/src/call.cpp"
        if any(f.startswith(rel + ":") for f in check(d, {rel: (1, "reason")})):
            print("self-test: a listed file with its count was reported")
            ok = False
        if not any(f.startswith(rel + ":") for f in check(d, {rel: (2, "reason")})):
            print("self-test: a listed file with another count passed")
            ok = False
    print("self-test passed" if ok else "self-test failed")
    return 0 if ok else 1


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    errors = check(sys.argv[1], read_allowed(os.path.join(HERE, "webtexts-allow.txt")))
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
