#!/usr/bin/env python3
"""The web console's stores judge a person's text by one rule, the key
tables': webcore's TextFault and ValueFault (controls, and the stored form's
bytes as KorvStoredSize counts them, a character CP932 lacks kept and
counted two). A program of webconsole/ that judges or shapes a text by a
conversion to a legacy code page instead (korv::codec's ExactToCp932,
TryFromUtf8, FitsCp932, Cp932Size, TextToCp932, TextTo, ReplaceForCp932,
TruncateUtf8ForCp932, CutCp932) refuses what the other stores keep: each use
of one (called, taken as a pointer, named through a using declaration, an
alias or a macro) fails this test, naming the file, line and function.

Read as the compiler reads the tree (cmake/clangscan.py: every production
unit of the build's compile database through libclang, each use resolved to
its declaration). A function whose conversion is not a store's rule is
listed in webtexts-allow.txt with the reason; a listed function without
such a use fails too, so the list only shrinks.

  webtexts.py BUILD_DIR SOURCE_DIR   report; exit 1 on a use outside the list
  webtexts.py --self-test            each planted form fails, the rule's own way passes
"""
import os
import sys
import tempfile

import clangscan
import treescan

HERE = os.path.dirname(os.path.abspath(__file__))
SCOPE = "webconsole/"
CONVERSIONS = {"korv::codec::" + n for n in ("ExactToCp932", "TryFromUtf8", "FitsCp932", "Cp932Size", "TextToCp932",
                                             "TextTo", "ReplaceForCp932", "TruncateUtf8ForCp932", "CutCp932")}
WHY = "a text judged by a code page conversion, not by the stores' one rule (korv::webcore::TextFault, ValueFault)"


def read_allowed(path):
    """{function: reason} of the list: the function (as the compiler
    qualifies it) and the reason a line."""
    out = {}
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            name, _, reason = line.partition("\t")
            if not reason.strip():
                raise SystemExit(f"{path}:{n}: a function, a tab and the reason")
            out[name.strip()] = reason.strip()
    return out


def findings(uses):
    """(file, line, function, name) of each conversion used in webconsole/."""
    out = set()
    for u in uses:
        if u.file and u.file.startswith(SCOPE) and u.name in CONVERSIONS:
            out.add((u.file, u.line, u.where, u.name))
    return sorted(out)


def judge(found, allowed):
    failures = [f"{rel}:{line}: {name} in {fn}: {WHY}" for rel, line, fn, name in found if fn not in allowed]
    for fn in sorted(allowed):
        if not any(f[2] == fn for f in found):
            failures.append(f"{fn}: listed in webtexts-allow.txt, uses no conversion: take its line out")
    return failures


CODEC_H = ("#pragma once\n#include <string>\n#include <string_view>\n"
           "namespace korv::codec {\n"
           "enum class Codepage { Cp932, Utf8 };\n"
           "bool ExactToCp932(std::string_view, std::string&);\n"
           "bool TryFromUtf8(std::string_view, Codepage, std::string&);\n"
           "bool FitsCp932(std::string_view);\n"
           "size_t Cp932Size(std::string_view);\n"
           "std::string TextTo(std::string_view, Codepage, size_t* = nullptr);\n"
           "std::string TextToCp932(std::string_view, size_t* = nullptr);\n"
           "std::string StoredText(std::string_view);\n}\n")
RULES_H = ("#pragma once\n#include <string>\n#include <string_view>\n"
           "namespace korv::webcore { std::string TextFault(std::string_view, size_t); }\n")
INC = '#include "korv/codec.h"\n'
PLANTED = {
    "webconsole/a/src/call.cpp": INC + 'bool F(std::string_view v) { std::string o; return korv::codec::ExactToCp932(v, o); }\n',
    "webconsole/b/src/using.cpp": INC + 'using korv::codec::Cp932Size;\nbool F(std::string_view v) { return Cp932Size(v) < 9; }\n',
    "webconsole/c/src/macro.cpp": INC + '#define FITS korv::codec::FitsCp932\nbool F(std::string_view v) { return FITS(v); }\n',
    "webconsole/d/src/pointer.cpp": INC + 'auto conv = &korv::codec::TryFromUtf8;\n',
    "webconsole/e/src/alias.cpp": INC + ('namespace cc = korv::codec;\n'
                                         'size_t F(std::string_view v) { return cc::TextTo(v, cc::Codepage::Cp932).size(); }\n'),
}
CLEAN = {
    "webconsole/fine/src/a.cpp": ('#include "webcore/rules.h"\n' + INC +
                                  'bool Ok(std::string_view v) { return korv::webcore::TextFault(v, 256).empty(); }\n'
                                  '// ExactToCp932(v, out) in a comment is no call\n'
                                  'const char* kWhy = "TryFromUtf8"; std::string S(std::string_view t) { return korv::codec::StoredText(t); }\n'),
    # Outside the scope: another layer's writer.
    "common/writer/src/w.cpp": INC + 'bool W(std::string_view v, std::string& o) { return korv::codec::ExactToCp932(v, o); }\n',
    # Test code is exempt.
    "webconsole/fine/tests/t.cpp": INC + 'bool T(std::string_view v) { return korv::codec::FitsCp932(v); }\n',
}
SUPPORT = {"platform/include/korv/codec.h": CODEC_H, "webconsole/core/include/webcore/rules.h": RULES_H}
UNITS = sorted(p for p in {**PLANTED, **CLEAN} if p.endswith(".cpp"))


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        build, src = clangscan.plant_build(tmp, {**PLANTED, **SUPPORT, **CLEAN}, UNITS,
                                           tests={"webconsole/fine/tests/t.cpp"})
        uses, _, _ = clangscan.merged(clangscan.facts(build, src, jobs=4, progress=False))
    found = findings(uses)
    failures = judge(found, {})
    ok = treescan.planted_found(failures, PLANTED, CLEAN, "conversion") and ok
    # A listed function passes; a listed one without a use fails.
    listed = [f[2] for f in found if f[0] == "webconsole/a/src/call.cpp"]
    if not listed or any(x.startswith("webconsole/a/src/call.cpp:") for x in judge(found, {listed[0]: "why"})):
        print(f"self-test: a listed function was reported: {listed}")
        ok = False
    if len(judge([], {"wcx::Gone": "why"})) != 1:
        print("self-test: a listed function without a use passed")
        ok = False
    print("self-test passed" if ok else "self-test failed")
    return 0 if ok else 1


def main(argv):
    # Its uses stand in the units of webconsole/ (and the headers they include).
    def run(build, source):
        source = os.path.abspath(source)
        in_scope = lambda f: os.path.relpath(os.path.abspath(f), source).startswith(SCOPE)
        uses, _, _ = clangscan.merged(clangscan.facts(build, source, only=in_scope))
        failures = judge(findings(uses), read_allowed(os.path.join(HERE, "webtexts-allow.txt")))
        return treescan.report([], failures, "finding(s): a web-console text converted around its store rules",
                               "every web-console text goes through its store rules")
    return treescan.check_main(argv, __doc__, self_test, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
