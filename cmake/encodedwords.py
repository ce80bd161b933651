#!/usr/bin/env python3
"""Checks that production code makes a mail header's encoded words only through the codec's field encoders.

An encoded word (RFC 2047) never covers an address: the codec's
EncodeHeaderFieldLine, EncodeAddressValue and EncodeMailBlock encode an
address field's display names and leave each address as written. Read from
the tokens the compiler sees (comments gone, literals decoded and joined, the
file's macros expanded and pasted), two forms go around them:

text: EncodeHeaderLine, the encoder of free text, named by a production
  source (called, taken as a pointer, named by a using declaration, or
  spelled as a literal): a whole address line given to it would become
  encoded words over its addresses. Each file that may name it is listed in
  encodedwords.txt with the free text or phrase it encodes.

made: a literal that opens an encoded word ("=?<charset>?B?" or "?Q?", any
  case): a word made by hand. A decoder's table of the words it reads, or a
  writer of ASCII words in free text, is listed in encodedwords.txt.

Code under a tests, testsupport, bench or fuzz folder is exempt, and so is
the codec itself. A listed file that no longer holds a finding fails too.

  encodedwords.py SOURCE_DIR   report every finding; exit 1 on one outside the list
  encodedwords.py --self-test  shows that each planted form fails and clean code passes
"""
import os
import re
import sys
import tempfile

import treescan

HERE = os.path.dirname(os.path.abspath(__file__))

CODEC = {"platform/src/codec.cpp", "platform/src/jis.cpp", "platform/include/korv/codec.h",
         "platform/include/korv/jis.h"}

TEXT = "EncodeHeaderLine"
OPENING = re.compile(rb"=\?[A-Za-z0-9_.:+-]+\?[BbQq]\?")
WANTED = re.compile(TEXT + r"|=\?|\?[BbQq]\?")

WHY = {
    "text": "the free-text encoder would cover an address: encode a header line with "
            "korv::codec::EncodeHeaderFieldLine (or EncodeAddressValue), or list the free text in encodedwords.txt",
    "made": "an encoded word made by hand: use the codec's header encoders, or list the decoder in encodedwords.txt",
}


def findings_in(text):
    """(rule, line, what) of each form in the text."""
    out = []
    for t in treescan.lex(text):
        if t.kind == "id" and t.text == TEXT:
            out.append(("text", t.line, TEXT))
        elif t.kind == "str":
            if t.value.decode("utf-8", "replace") == TEXT:
                out.append(("text", t.line, f'"{TEXT}"'))
            elif OPENING.search(t.value):
                out.append(("made", t.line, '"' + OPENING.search(t.value).group(0).decode() + '"'))
    return out


def scan(source):
    found = []
    for rel, text in treescan.sources(source, CODEC, WANTED):
        for rule, line, what in findings_in(text):
            found.append((rule, rel, line, what))
    return found


def judge(found, allowed):
    failures, shown = [], []
    for rule, rel, line, what in found:
        if rel in allowed:
            shown.append(f"listed: {rel}:{line}: {what}")
        else:
            failures.append(f"{rel}:{line}: {what}: {WHY[rule]}")
    for name in sorted(allowed):
        if not any(f[1] == name for f in found):
            failures.append(f"encodedwords.txt: {name} makes no encoded word any more: take it off the list")
    return failures, shown


PLANTED = {
    "mail/p/src/call.cpp": 'std::string to = korv::codec::EncodeHeaderLine("To: " + name + " <" + addr + ">");\n',
    "mail/p/src/ptr.cpp": 'auto enc = &korv::codec::EncodeHeaderLine;\n',
    "mail/p/src/using.cpp": 'using korv::codec::EncodeHeaderLine;\n',
    "mail/p/src/paste.cpp": '#define ENC(x) Encode##HeaderLine(x)\nauto s = ENC(line);\n',
    "services/p/src/hand.cpp": 'std::string w = "=?UTF-8?B?" + Base64Encode(addr) + "?=";\n',
    "services/p/src/joined.cpp": 'std::string w = std::string("=?iso-2022-jp" "?b?") + b + "?=";\n',
    "gui/p/src/q.cpp": 'auto w = "=?utf-8?q?" + q + "?=";\n',
}
CLEAN = {
    "mail/y/src/ok.cpp": ('// EncodeHeaderLine( in a comment, "=?UTF-8?B?" too\n'
                          'auto l = korv::codec::EncodeHeaderFieldLine(line, inAddress);\n'
                          'auto v = korv::codec::EncodeAddressValue(value); size_t s = v.find("=?");\n'
                          'struct D { void EncodeHeaderLines(); };\n'),
    "mail/y/tests/t.cpp": 'auto w = korv::codec::EncodeHeaderLine("To: x"); auto m = "=?UTF-8?B?";\n',
    "platform/src/jis.cpp": 'constexpr std::string_view kUtf8 = "=?UTF-8?B?"; auto s = EncodeHeaderLine(t);\n',
    "mail/z/src/listed.cpp": 'auto s = korv::codec::EncodeHeaderLine(subject);\n',
}


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        treescan.plant(tmp, {**PLANTED, **CLEAN})
        found = scan(tmp)
    failures, _ = judge(found, {"mail/z/src/listed.cpp": "a subject"})
    ok = treescan.planted_found(failures, PLANTED, CLEAN, "form") and ok
    stale, _ = judge([], {"mail/x/src/b.cpp": "a subject"})
    if len(stale) != 1:
        print(f"self-test: a listed file without a finding was not reported: {stale}")
        ok = False
    if ok:
        print("self-test: each planted form fails, clean code passes")
    return 0 if ok else 1


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    failures, shown = judge(scan(argv[1]), treescan.read_reasons(os.path.join(HERE, "encodedwords.txt")))
    for x in shown + failures:
        print(x)
    if failures:
        print(f"{len(failures)} finding(s): an encoded word made around the codec's field encoders")
        return 1
    print("every encoded word of production code comes from the codec's field encoders or a listed free text")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
