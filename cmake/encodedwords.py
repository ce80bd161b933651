#!/usr/bin/env python3
"""Checks that production code makes a mail header's encoded words only through the codec's field encoders.

An encoded word (RFC 2047) never covers an address: the codec's
EncodeHeaderFieldLine, EncodeAddressValue and EncodeMailBlock encode an
address field's display names and leave each address as written. Read as
the compiler reads the tree (cmake/clangscan.py: every production unit of
the build's compile database and every header of the tree it includes,
through libclang), two forms go around them:

text: a free-text encoder used by production code (called, taken as a
  pointer or a value, named by a using declaration, looked up by dlsym):
  EncodeHeaderLine, and SjisToJis in its header mode (its second argument
  true as the compiler folds it), which makes encoded words of every word
  it cannot hold: a whole address line given to one would become encoded
  words over its addresses. Each function that may use one is listed in
  encodedwords.txt with the free text or phrase it encodes.

made: a text that opens an encoded word ("=?<charset>?B?" or "?Q?", any
  case, the charset known or not), as the compiler folds it through +, +=,
  <<, append, arg and printf formats: a word made by hand. A decoder's table
  of the words it reads, or a writer of ASCII words in free text, is listed
  in encodedwords.txt by its function.

Test code is exempt by its target, and so is the codec itself. A listed
function that no longer holds a finding fails too.

  encodedwords.py BUILD_DIR SOURCE_DIR   report every finding; exit 1 on one outside the list
  encodedwords.py --self-test            shows that each planted form fails and clean code passes
"""
import os
import re
import sys
import tempfile

import clangscan
import treescan

HERE = os.path.dirname(os.path.abspath(__file__))

CODEC = {"platform/src/codec.cpp", "platform/src/jis.cpp", "platform/include/korv/codec.h",
         "platform/include/korv/jis.h"}

TEXT = {"korv::codec::EncodeHeaderLine"}
HEADER_MODE = {"korv::codec::SjisToJis"}
OPENING = re.compile(rb"=\?(?:[A-Za-z0-9_.:+-]|\0)+\?[BbQq]\?")


WHY = {
    "text": "the free-text encoder would cover an address: encode a header line with "
            "korv::codec::EncodeHeaderFieldLine (or EncodeAddressValue), or list the free text in encodedwords.txt",
    "made": "an encoded word made by hand: use the codec's header encoders, or list the decoder in encodedwords.txt",
}


def findings(uses, texts):
    """(rule, rel, line, function, what) of each form."""
    out = []
    for u in uses:
        if not u.file or u.file in CODEC:
            continue
        if u.name in TEXT and not (u.kind == "call" and u.decl_kind == "FUNCTION_DECL"):
            out.append(("text", u.file, u.line, u.where, u.base))
        elif u.name in HEADER_MODE and u.kind == "call" and (u.args or [None, None])[1:2] != [0]:
            out.append(("text", u.file, u.line, u.where, u.base + " in its header mode"))
        elif u.kind == "call" and u.base in ("dlsym", "dlvsym") and len(u.args or []) >= 2 and \
                isinstance(u.args[1], str) and any(t.endswith("::" + u.args[1][2:]) for t in TEXT | HEADER_MODE):
            out.append(("text", u.file, u.line, u.where, f'dlsym "{u.args[1][2:]}"'))
    for rel, items in texts.items():
        if rel in CODEC:
            continue
        for line, value, fn, _call in items:
            m = OPENING.search(value)
            if m:
                out.append(("made", rel, line, fn or f"(file-scope:{rel})",
                            '"' + m.group(0).replace(b"\0", b"...").decode("utf-8", "replace") + '"'))
    seen, unique = set(), []
    for f in out:
        if f[:4] not in seen:
            seen.add(f[:4])
            unique.append(f)
    return unique


def scan(build, source):
    all_facts = clangscan.facts(build, source)
    return findings(clangscan.merged(all_facts)[0], clangscan.texts(all_facts))


def judge(found, allowed):
    failures, shown = [], []
    for rule, rel, line, fn, what in found:
        if fn in allowed:
            shown.append(f"listed: {rel}:{line}: {what} in {fn}")
        else:
            failures.append(f"{rel}:{line}: {what} in {fn}: {WHY[rule]}")
    for name in sorted(allowed):
        if not any(f[3] == name for f in found):
            failures.append(f"encodedwords.txt: {name} makes no encoded word any more: take it off the list")
    return failures, shown


# Each form planted in a small build of its own; the codec stood in by a
# header of its names.
JIS = ("#pragma once\n#include <string>\n#include <string_view>\nnamespace korv::codec {\n"
       "std::string EncodeHeaderLine(std::string_view);\nstd::string EncodeHeaderFieldLine(std::string_view, bool&);\n"
       "std::string EncodeAddressValue(std::string_view);\nstd::string SjisToJis(std::string_view, bool header);\n}\n"
       "namespace korv::mail { using korv::codec::SjisToJis; }\n"
       "std::string Base64Encode(const std::string&);\n#include <cstdio>\n#include <dlfcn.h>\n")
J = '#include "korv/jis.h"\n'
PLANTED = {
    "mail/p/src/call.cpp": J + ('std::string T(const std::string& name, const std::string& addr) {\n'
                                '  return korv::codec::EncodeHeaderLine("To: " + name + " <" + addr + ">"); }\n'),
    "mail/p/src/ptr.cpp": J + 'auto enc = &korv::codec::EncodeHeaderLine;\n',
    "mail/p/src/using.cpp": J + 'using korv::codec::EncodeHeaderLine;\nstd::string T(const std::string& l) { return EncodeHeaderLine(l); }\n',
    "mail/p/src/paste.cpp": J + '#define ENC(x) korv::codec::Encode##HeaderLine(x)\nstd::string T(const std::string& l) { return ENC(l); }\n',
    "mail/p/src/sjis.cpp": J + 'std::string T(const std::string& line) { return korv::mail::SjisToJis(line, true); }\n',
    "mail/p/src/dlsym.cpp": J + 'void* T(void* h) { return dlsym(h, "EncodeHeaderLine"); }\n',
    "services/p/src/hand.cpp": J + 'std::string T(const std::string& addr) { std::string w = "=?UTF-8?B?" + Base64Encode(addr) + "?="; return w; }\n',
    "services/p/src/joined.cpp": J + 'std::string T(const std::string& b) { return std::string("=?iso-2022-jp" "?b?") + b + "?="; }\n',
    "services/p/src/charset.cpp": J + 'std::string T(const std::string& cs, const std::string& b) { return "=?" + cs + "?B?" + b + "?="; }\n',
    "services/p/src/plusequal.cpp": J + 'std::string T(const std::string& cs) { std::string w = "=?"; w += cs; w += "?Q?"; return w; }\n',
    "services/p/src/printf.cpp": J + 'void T(char* o, const char* cs, const char* b) { snprintf(o, 99, "=?%s?B?%s?=", cs, b); }\n',
    "gui/p/src/q.cpp": J + 'std::string T(const std::string& q) { auto w = "=?utf-8?q?" + q + "?="; return w; }\n',
    # In a header of another folder, through a macro of another file, in a
    # bench folder of production code, in an .inl file.
    "common/h/include/h/word.h": J + 'inline std::string Word(const std::string& b) { return "=?UTF-8?B?" + b + "?="; }\n',
    "services/z/src/viaheader.cpp": '#include "h/word.h"\nstd::string T(const std::string& b) { return Word(b); }\n',
    "services/z/src/viamacro.cpp": J + '#include "h/wordmacro.h"\nstd::string T(const std::string& l) { return ENCODE_LINE(l); }\n',
    "monitors/z/bench/bench_words.cpp": J + 'std::string T(const std::string& l) { return korv::codec::EncodeHeaderLine(l); }\n',
    "services/z/src/word.inl": J + 'inline std::string Word2(const std::string& b) { return "=?UTF-8?Q?" + b; }\n',
    "services/z/src/viainl.cpp": '#include "word.inl"\nstd::string T(const std::string& b) { return Word2(b); }\n',
    # A helper beside a listed function is not listed by it.
    "mail/z/src/helper.cpp": J + ('namespace m { std::string Subject(const std::string& s) { return korv::codec::EncodeHeaderLine(s); }\n'
                                  'std::string To(const std::string& s) { return korv::codec::EncodeHeaderLine(s); } }\n'),
}
SUPPORT = {"platform/include/korv/jis.h": JIS, "common/h/include/h/wordmacro.h": "#define ENCODE_LINE(l) korv::codec::EncodeHeaderLine(l)\n"}
VIA = {"services/z/src/viaheader.cpp": "common/h/include/h/word.h", "services/z/src/viainl.cpp": "services/z/src/word.inl"}
CLEAN = {
    "mail/y/src/ok.cpp": (J + '// EncodeHeaderLine( in a comment, "=?UTF-8?B?" too\n'
                          'struct D { void EncodeHeaderLines(); };\n'
                          'size_t T(const std::string& line, bool& inAddress, const std::string& value) {\n'
                          '  auto l = korv::codec::EncodeHeaderFieldLine(line, inAddress);\n'
                          '  auto v = korv::codec::EncodeAddressValue(value); auto b = korv::mail::SjisToJis(line, false);\n'
                          '  return v.find("=?") + l.size() + b.size(); }\n'),
    "mail/y/tests/t.cpp": J + 'std::string T() { auto m = "=?UTF-8?B?"; return korv::codec::EncodeHeaderLine("To: x") + m; }\n',
    "platform/src/jis.cpp": J + ('namespace korv::codec { constexpr std::string_view kUtf8 = "=?UTF-8?B?";\n'
                                 'std::string Enc(std::string_view t) { return EncodeHeaderLine(t) + std::string(kUtf8); } }\n'),
}
UNITS = sorted(p for p in {**PLANTED, **CLEAN} if p.endswith(".cpp"))


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        build, src = clangscan.plant_build(tmp, {**PLANTED, **SUPPORT, **CLEAN}, UNITS, tests={"mail/y/tests/t.cpp"})
        all_facts = clangscan.facts(build, src, jobs=4, progress=False)
        found = findings(clangscan.merged(all_facts)[0], clangscan.texts(all_facts))
    failures, _ = judge(found, {"m::Subject": "a subject"})
    ok = treescan.planted_found(failures, PLANTED, CLEAN, "form", VIA) and ok
    if not any(f.startswith("mail/z/src/helper.cpp:") and " in m::To:" in f for f in failures) or \
            any(" in m::Subject:" in f for f in failures):
        print("self-test: the listed function and the helper beside it were not told apart")
        ok = False
    stale, _ = judge([], {"mail::x::B": "a subject"})
    if len(stale) != 1:
        print(f"self-test: a listed function without a finding was not reported: {stale}")
        ok = False
    if ok:
        print("self-test: each planted form fails, clean code passes")
    return 0 if ok else 1


def main(argv):
    def run(build, source):
        failures, shown = judge(scan(build, source), treescan.read_reasons(os.path.join(HERE, "encodedwords.txt")))
        return treescan.report(shown, failures, "finding(s): an encoded word made around the codec's field encoders",
                               "every encoded word of production code comes from the codec's field encoders or a listed free text")
    return treescan.check_main(argv, __doc__, self_test, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
