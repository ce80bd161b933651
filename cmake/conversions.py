#!/usr/bin/env python3
"""Checks that production code converts text only through the codec's forms by purpose.

Two rules, read from the tokens the compiler sees (comments gone, literals
decoded and joined, the file's macros expanded and pasted):

legacy: a conversion to or from a legacy code page by any library the tree
  links (the C++ library's codecvt, wstring_convert and the locale's
  multibyte functions; Qt's Latin-1 and local 8-bit forms, QTextCodec and
  QStringEncoder/Decoder; GLib's g_convert family; iconv by any name, taken
  as a function pointer or looked up by dlsym; the codec's former lenient
  forms) is refused in every production source: text goes through the
  codec (platform/src/codec.cpp), which marks or refuses, never guesses.
  A file still waiting for its conversion is listed in conversions-allow.txt
  with the reason.

marking: the conversions that write the mark (TextToCp932, TextTo,
  TextFromCp932, TextFrom, ReplaceForCp932, TruncateUtf8ForCp932,
  DecodeEncodedWords, the mark itself as kCp932Replacement or as a literal)
  belong to the writers of a medium that holds only CP932: a pager's text,
  the voice synthesizer, the desktop's CP932 form, a CP932 log line, a CP932
  peer's reply. Inside the system a text keeps every character. Each file
  that may call them is listed in markwriters.txt with why; the section
  "to be removed" holds the callers in the middle of a road that wait for
  their change.

A name counts wherever the compiler sees it: called, taken as a pointer,
named by a using declaration, or spelled as a literal for dlsym. Code under
a tests, testsupport, bench or fuzz folder is exempt, and so is the codec
itself. A listed file that no longer holds a finding fails too, so the lists
only shrink.

  conversions.py SOURCE_DIR   report every finding; exit 1 on one outside the lists
  conversions.py --self-test  shows that each planted form fails and clean code passes
"""
import os
import re
import sys
import tempfile

import treescan

HERE = os.path.dirname(os.path.abspath(__file__))

# The codec and the generator of its tables, which read iconv.
CODEC = {"platform/src/codec.cpp", "platform/tools/cp932gen.cpp", "platform/src/jis.cpp",
         "platform/include/korv/codec.h", "platform/include/korv/codecreplace.h", "platform/include/korv/jis.h"}

_CODEC_WHY = "convert through korv/codec.h (TextFileToUtf8, StoredText, ExactToCp932, ...)"
LEGACY = {}
for _n in ("wstring_convert", "wbuffer_convert", "codecvt", "codecvt_byname", "codecvt_utf8", "codecvt_utf16",
           "codecvt_utf8_utf16", "wcstombs", "mbstowcs", "wcsrtombs", "mbsrtowcs", "wcsnrtombs", "mbsnrtowcs",
           "wcrtomb", "mbrtowc", "wctomb", "mbtowc", "mbrlen", "mblen", "btowc", "wctob", "c8rtomb", "mbrtoc8",
           "c16rtomb", "mbrtoc16", "c32rtomb", "mbrtoc32"):
    LEGACY[_n] = "the C++ library's conversion follows the locale's code page: " + _CODEC_WHY
for _n in ("toLatin1", "fromLatin1", "toLocal8Bit", "fromLocal8Bit", "qPrintable", "QLatin1String",
           "QLatin1StringView", "QLatin1Char", "QLatin1Literal", "QTextCodec", "QTextEncoder", "QTextDecoder",
           "QStringEncoder", "QStringDecoder", "QStringConverter"):
    LEGACY[_n] = "Qt's legacy code page writes '?' or misreads the text: use toUtf8/fromUtf8 (or toStdString)"
for _n in ("g_convert", "g_convert_with_fallback", "g_convert_with_iconv", "g_locale_to_utf8",
           "g_locale_from_utf8", "g_filename_to_utf8", "g_filename_from_utf8", "g_iconv", "g_iconv_open",
           "g_iconv_close"):
    LEGACY[_n] = "GLib's conversion writes its fallback or fails silently: " + _CODEC_WHY
for _n in ("iconv", "iconv_open", "iconv_close", "iconv_t", "libiconv", "libiconv_open", "libiconv_close",
           "iconvctl"):
    LEGACY[_n] = "iconv outside the codec: " + _CODEC_WHY
for _n in ("Utf8ToCp932", "Cp932ToUtf8"):
    LEGACY[_n] = ("the lenient CP932 form writes '?': use TextToCp932/TextFromCp932 for texts people read, "
                  "ExactToCp932/ExactFromCp932 for names, StoredText/StoredTextToUtf8 for the installation's files")
LEGACY_QUALIFIED = {("codec", "ToUtf8"), ("codec", "FromUtf8")}
LEGACY_HEADERS = {"iconv.h", "gconv.h", "codecvt", "QTextCodec", "QStringConverter", "QStringEncoder",
                  "QStringDecoder", "QtCore5Compat/QTextCodec", "QtCore/QTextCodec", "QtCore/QStringConverter",
                  "QtCore/QStringEncoder", "QtCore/QStringDecoder"}

MARKING = {n: "the mark belongs to a medium that holds only CP932: keep the text whole (StoredText, "
              "MessageFileText, ExactToCp932) or list the medium writer in markwriters.txt"
           for n in ("TextToCp932", "TextTo", "TextFromCp932", "TextFrom", "ReplaceForCp932", "TruncateUtf8ForCp932",
                     "DecodeEncodedWords", "kCp932Replacement")}

# The medium writers' own conversion (common/clib/mediatext), which logs its count.
MARKING_QUALIFIED = {("mediatext", "ToCp932"), ("mediatext", "ForVoice")}


def holds_mark(value):
    """Whether a literal's bytes hold the mark: U+3013 in UTF-8, or 0x81AC as
    a character of CP932 bytes."""
    try:
        return "\u3013" in value.decode("utf-8")
    except UnicodeDecodeError:
        pass
    i = 0
    while i < len(value):
        b = value[i]
        if 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC:
            if value[i:i + 2] == b"\x81\xac":
                return True
            i += 2
        else:
            i += 1
    return False

WANTED = re.compile("|".join(sorted(LEGACY) + sorted(MARKING) + [r"ToUtf8", r"FromUtf8", "mediatext", "〓", r"\\[xX][eE]3",
                                                                   r"\\[xX]81", r"\\u3013", r"\\343", r"\\201"]))


def findings_in(rel, text):
    """(rule, line, what, why) of each conversion in the text."""
    out = []
    toks = treescan.lex(text)
    for i, t in enumerate(toks):
        if t.kind == "id":
            if t.text in LEGACY:
                out.append(("legacy", t.line, t.text, LEGACY[t.text]))
            elif t.text in MARKING:
                out.append(("marking", t.line, t.text, MARKING[t.text]))
            elif i >= 2 and toks[i - 1].text == "::" and (toks[i - 2].text, t.text) in MARKING_QUALIFIED:
                out.append(("marking", t.line, f"{toks[i - 2].text}::{t.text}", MARKING["TextToCp932"]))
            elif i >= 2 and toks[i - 1].text == "::" and (toks[i - 2].text, t.text) in LEGACY_QUALIFIED:
                out.append(("legacy", t.line, "codec::" + t.text,
                            "the lenient conversion writes '?': use TextTo/TextFrom (the mark) or TryToUtf8/TryFromUtf8"))
        elif t.kind == "hdr":
            name = t.text[1:-1].strip()
            if name in LEGACY_HEADERS:
                out.append(("legacy", t.line, f"#include <{name}>", "a legacy code page's converter: " + _CODEC_WHY))
        elif t.kind == "str":
            v = t.value
            name = v.decode("utf-8", "replace")
            if name in LEGACY:
                out.append(("legacy", t.line, f'"{name}"', "looked up by name: " + LEGACY[name]))
            elif name in MARKING:
                out.append(("marking", t.line, f'"{name}"', "looked up by name: " + MARKING[name]))
            elif not t.pp and holds_mark(v):
                out.append(("marking", t.line, "the mark 〓 in a literal", MARKING["kCp932Replacement"]))
    return out


def scan(source):
    """(rule, rel, line, what, why) of every finding in the tree."""
    found = []
    for rel, text in treescan.sources(source, CODEC, WANTED):
        for rule, line, what, why in findings_in(rel, text):
            found.append((rule, rel, line, what, why))
    return found


def read_list(path):
    """{section: {file: reason}} of a list file; lines before a [section] are in ""."""
    out = {"": {}}
    section = ""
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1]
                out.setdefault(section, {})
                continue
            name, _, reason = line.partition(" ")
            if not reason.strip():
                raise SystemExit(f"{os.path.basename(path)}: {name} is listed without its reason")
            out.setdefault(section, {})[name] = reason.strip()
    return out


def judge(found, legacy_allowed, marking_lists):
    """(failures, shown) of the findings against the lists."""
    marking_allowed = {}
    for section, files in marking_lists.items():
        for name in files:
            marking_allowed[name] = section
    failures, shown = [], []
    for rule, rel, line, what, why in found:
        text = f"{rel}:{line}: {what}: {why}"
        if rule == "legacy":
            (shown if rel in legacy_allowed else failures).append("waiting: " + text if rel in legacy_allowed else text)
        else:
            section = marking_allowed.get(rel)
            if section is None:
                failures.append(text)
            else:
                shown.append(f"{section or 'listed'}: {rel}:{line}: {what}")
    for name in sorted(legacy_allowed):
        if not any(f[0] == "legacy" and f[1] == name for f in found):
            failures.append(f"conversions-allow.txt: {name} converts no more: take it off the list")
    for name, section in sorted(marking_allowed.items()):
        if not any(f[0] == "marking" and f[1] == name for f in found):
            failures.append(f"markwriters.txt [{section}]: {name} writes no mark any more: take it off the list")
    return failures, shown


# Each form a program could convert by, planted in a tree of its own.
PLANTED = {
    "common/p/src/codecvt_out.cpp": ('#include <locale>\n'
                                     'void f(const std::wstring& w) {\n'
                                     '  std::wstring_convert<std::codecvt_utf8<wchar_t>> c; auto s = c.to_bytes(w);\n'
                                     '}\n'),
    "common/p/src/facet.cpp": ('void f(std::locale loc) {\n'
                               '  auto& cv = std::use_facet<std::codecvt<wchar_t, char, std::mbstate_t>>(loc);\n'
                               '  cv.out(st, from, end, next, to, to_end, to_next);\n}\n'),
    "common/p/src/wcsr.cpp": 'size_t n = std::wcsrtombs(buf, &src, len, &st);\n',
    "common/p/src/mbs.cpp": 'size_t n = ::mbsrtowcs(buf, &src, len, &st);\n',
    "gui/p/src/encoder.cpp": 'auto enc = QStringEncoder("Shift_JIS"); QByteArray b = enc(text);\n',
    "gui/p/src/decoder.cpp": 'QStringDecoder dec(QStringConverter::Latin1); QString s = dec(bytes);\n',
    "gui/p/src/latin1.cpp": 'QByteArray Name::Bytes() const { return toLatin1(); }\n',
    "gui/p/src/latin1dot.cpp": 'auto b = name.toLatin1();\n',
    "gui/p/src/local8.cpp": 'auto b = name.toLocal8Bit();\n',
    "gui/p/src/printable.cpp": 'qDebug("%s", qPrintable(name));\n',
    "gui/p/src/codec.cpp": 'QTextCodec* c = QTextCodec::codecForName("Shift-JIS");\n',
    "mail/p/src/iconvptr.cpp": ('#include <iconv.h>\n'
                                'static auto conv = &::iconv;\n'
                                'size_t Run(void* cd, char** in, size_t* l, char** out, size_t* r) '
                                '{ return conv(cd, in, l, out, r); }\n'),
    "mail/p/src/dlsym.cpp": 'auto f = reinterpret_cast<size_t (*)(void*, char**, size_t*, char**, size_t*)>(dlsym(h, "iconv"));\n',
    "mail/p/src/paste.cpp": '#define CONV(x) ic##onv_open(x, "UTF-8")\nvoid* cd = CONV("CP932");\n',
    "monitors/p/src/glib.cpp": 'gchar* s = g_convert_with_fallback(text, -1, "CP932", "UTF-8", "?", nullptr, nullptr, &e);\n',
    "services/p/src/lenient.cpp": 'std::string s = korv::codec::Utf8ToCp932(t);\nusing korv::codec::Cp932ToUtf8;\n',
    "services/p/src/codecns.cpp": 'auto t = codec::FromUtf8(s, codec::Codepage::Cp932);\n',
    "tools/p/src/header.cpp": '#include <codecvt>\n',
}
PLANTED_MARKING = {
    "services/m/src/call.cpp": 'std::string b = korv::codec::TextToCp932(text);\n',
    "services/m/src/using.cpp": 'using korv::codec::TextFrom;\nauto s = TextFrom(b, korv::codec::Codepage::EucJp);\n',
    "mail/m/src/ptr.cpp": 'auto mark = &korv::codec::ReplaceForCp932;\n',
    "monitors/m/src/cut.cpp": 'auto c = korv::codec::TruncateUtf8ForCp932(t, 64);\n',
    "common/m/src/mark.cpp": 'out += korv::codec::kCp932Replacement;\n',
    "gui/m/src/literal.cpp": 'out += "\\xE3\\x80\\x93";\n',
    "tools/m/src/sjis.cpp": 'out.append("\\x81" "\\xac");\n',
    "webconsole/m/src/words.cpp": 'std::string s = korv::jis::DecodeEncodedWords(subject);\n',
    "mail/m/src/medium.cpp": 'auto b = korv::mediatext::ToCp932(text, number, "Subject");\n',
}
CLEAN = {
    "common/y/src/ok.cpp": ('// Utf8ToCp932( and TextToCp932 in a comment\n'
                            'const char* k = "iconvsjis"; auto m = "iconv("; auto q = "TextToCp932 is a name";\n'
                            'std::string s = korv::codec::StoredText(t); auto u = korv::codec::TextFileToUtf8(b);\n'
                            'struct D { void MakeUtf8(); void ToUtf8Lower(); }; QByteArray b = name.toUtf8();\n'
                            '/* toLatin1() */ auto w = QString::fromUtf8(b);\n'
                            # ぬ's UTF-8 (E3 81 AC) holds the CP932 mark's bytes, but no mark.
                            'const char* e = "予期せぬエラー"; auto c = "\\x82\\xCA";\n'),
    "common/y/tests/t.cpp": 'auto s = korv::codec::Utf8ToCp932(t); auto m = korv::codec::TextToCp932(t);\n',
    "platform/src/codec.cpp": 'iconv_t cd = iconv_open("CP932", "UTF-8"); return TextTo(u, Codepage::Cp932);\n',
    "services/pager/src/bell.cpp": 'std::string b = korv::codec::TextToCp932(text, &marked);\n',
}


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        treescan.plant(tmp, {**PLANTED, **PLANTED_MARKING, **CLEAN})
        found = scan(tmp)
    lists = {"medium": {"services/pager/src/bell.cpp": "a pager's text"}}
    failures, _ = judge(found, {}, lists)
    for rel in PLANTED:
        if not any(f[1] == rel and f[0] == "legacy" for f in found):
            print(f"self-test: the planted conversion in {rel} was not found")
            ok = False
    for rel in PLANTED_MARKING:
        if not any(f[1] == rel and f[0] == "marking" for f in found):
            print(f"self-test: the planted marking call in {rel} was not found")
            ok = False
    for rel in CLEAN:
        hits = [x for x in failures if x.startswith(rel + ":")]
        if hits:
            print(f"self-test: clean code reported: {hits}")
            ok = False
    # A listed file that no longer marks is reported.
    stale, _ = judge([], {"gui/x/src/a.cpp": "waiting"}, {"to be removed": {"mail/x/src/b.cpp": "mid-road"}})
    if len(stale) != 2:
        print(f"self-test: listed files without a finding were not reported: {stale}")
        ok = False
    if ok:
        print("self-test: each planted conversion and marking call fails, clean code passes")
        for f in failures:
            print("  " + f)
    return 0 if ok else 1


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    legacy = read_list(os.path.join(HERE, "conversions-allow.txt")).get("", {})
    marking = read_list(os.path.join(HERE, "markwriters.txt"))
    marking.pop("", None)
    failures, shown = judge(scan(argv[1]), legacy, marking)
    for x in shown:
        print(x)
    for x in failures:
        print(x)
    if failures:
        print(f"{len(failures)} finding(s): a conversion around the codec, or the mark outside a medium's writer")
        return 1
    print("no production conversion goes around the codec; the mark is written by the listed medium writers only")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
