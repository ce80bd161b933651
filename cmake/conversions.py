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

Read as the compiler reads the tree (cmake/clangscan.py: every production
unit of the build's compile database through libclang, each use resolved to
the declaration it names, in the unit and every header it includes, macros
expanded): a declaration counts wherever it is used (called, taken as a
pointer or a member pointer, a type named, made, aliased or derived from),
a library's by the header that declares it, the codec's by its qualified
name; a name looked up by dlsym as the compiler folds its text; the mark
in a text as the program holds it. Test targets are exempt by the build's
own list, and so are the codec's own files. The marking conversions are
allowed per function: each function that may call them is listed in
markwriters.txt with why. A listed function that no longer holds a finding
fails too, so the lists only shrink.

  conversions.py BUILD_DIR SOURCE_DIR   report every finding; exit 1 on one outside the lists
  conversions.py --self-test            shows that each planted form fails and clean code passes
"""
import os
import re
import sys
import tempfile

import clangscan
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
LEGACY_QUALIFIED = {"korv::codec::ToUtf8", "korv::codec::FromUtf8"}
LENIENT = {"korv::codec::Utf8ToCp932", "korv::codec::Cp932ToUtf8"}
LEGACY_HEADERS = {"iconv.h", "gconv.h", "codecvt", "QTextCodec", "QStringConverter", "QStringEncoder",
                  "QStringDecoder", "QtCore5Compat/QTextCodec", "QtCore/QTextCodec", "QtCore/QStringConverter",
                  "QtCore/QStringEncoder", "QtCore/QStringDecoder"}

MARKING = {n: "the mark belongs to a medium that holds only CP932: keep the text whole (StoredText, "
              "MessageFileText, ExactToCp932) or list the medium writer's function in markwriters.txt"
           for n in ("korv::codec::TextToCp932", "korv::codec::TextTo", "korv::codec::TextFromCp932",
                     "korv::codec::TextFrom", "korv::codec::ReplaceForCp932", "korv::codec::TruncateUtf8ForCp932",
                     "korv::codec::DecodeEncodedWords", "korv::codec::kCp932Replacement",
                     # The medium writers' own conversion (common/clib/mediatext), which logs its count.
                     "korv::mediatext::ToCp932", "korv::mediatext::ForVoice")}
MARK_WHY = MARKING["korv::codec::TextToCp932"]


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

def _legacy(u):
    """Why a use is of a legacy code page's converter, or None: a library's
    (the system's headers declare it, or no namespace of ours holds it) or
    the codec's lenient form."""
    if u.name in LEGACY_QUALIFIED:
        return "the lenient conversion writes '?': use TextTo/TextFrom (the mark) or TryToUtf8/TryFromUtf8"
    if u.name in LENIENT:
        return LEGACY[u.base]
    if u.asm in LEGACY:
        return LEGACY[u.asm]
    base = u.base
    if base not in LEGACY:
        return None
    # A library's: declared in the system's headers, in std, by Qt (its
    # classes' names begin with Q) or as a C function.
    first = u.name.split("::")[0]
    if u.decl_file.startswith("/") or first == "std" or "::" not in u.name or first.startswith("Q"):
        return LEGACY[base]
    return None


def findings(uses, macros_, includes, literals):
    """(rule, file, line, function, what, why) of each conversion."""
    out = []
    for u in uses:
        if not u.file or u.file in CODEC:
            continue
        if u.kind == "call" and u.decl_kind == "FUNCTION_DECL":
            if u.base in ("dlsym", "dlvsym") and len(u.args or []) >= 2 and isinstance(u.args[1], str):
                name = u.args[1][2:]
                if name in LEGACY:
                    out.append(("legacy", u.file, u.line, u.where, f'dlsym "{name}"', "looked up by name: " + LEGACY[name]))
                elif any(m.endswith("::" + name) for m in MARKING):
                    out.append(("marking", u.file, u.line, u.where, f'dlsym "{name}"', "looked up by name: " + MARK_WHY))
            continue  # the callee's use says the rest
        why = _legacy(u)
        if why:
            out.append(("legacy", u.file, u.line, u.where, u.name, why))
        elif u.name in MARKING:
            out.append(("marking", u.file, u.line, u.where, u.name, MARKING[u.name]))
    for rel, line, spelling, resolved in includes:
        if rel in CODEC:
            continue
        name = spelling.strip()
        if name in LEGACY_HEADERS or any(resolved.endswith("/" + h) for h in LEGACY_HEADERS if "/" in h or "." in h):
            out.append(("legacy", rel, line, f"(file-scope:{rel})", f"#include <{name}>", "a legacy code page's converter: " + _CODEC_WHY))
    for rel, line, value, caller in literals:
        if rel in CODEC:
            continue
        if holds_mark(value.encode("latin-1")):
            out.append(("marking", rel, line, caller or f"(file-scope:{rel})", "the mark 〓 in a text", MARK_WHY))
    # One line per place and name.
    seen, unique = set(), []
    for f in out:
        if f[:5] not in seen:
            seen.add(f[:5])
            unique.append(f)
    return unique


def scan(build, source):
    """(rule, file, line, function, what, why) of every finding in the tree."""
    all_facts = clangscan.facts(build, source)
    uses, macros_, includes = clangscan.merged(all_facts)
    return findings(uses, macros_, includes, clangscan.literals(all_facts))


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
    """(failures, shown) of the findings against the lists: legacy by file
    (waiting for its change), marking by function."""
    marking_allowed = {}
    for section, names in marking_lists.items():
        for name in names:
            marking_allowed[name] = section
    failures, shown = [], []
    for rule, rel, line, fn, what, why in found:
        where = fn
        text = f"{rel}:{line}: {what} in {where}: {why}"
        if rule == "legacy":
            (shown if rel in legacy_allowed else failures).append("waiting: " + text if rel in legacy_allowed else text)
        else:
            section = marking_allowed.get(fn)
            if section is None:
                failures.append(text)
            else:
                shown.append(f"{section or 'listed'}: {rel}:{line}: {what} in {where}")
    for name in sorted(legacy_allowed):
        if not any(f[0] == "legacy" and f[1] == name for f in found):
            failures.append(f"conversions-allow.txt: {name} converts no more: take it off the list")
    for name, section in sorted(marking_allowed.items()):
        if not any(f[0] == "marking" and f[3] == name for f in found):
            failures.append(f"markwriters.txt [{section}]: {name} writes no mark any more: take it off the list")
    return failures, shown


# Each form a program could convert by, planted in a small build of its own:
# the system's headers are the real ones; the codec, the medium writers and
# Qt are stood in by headers of their names.
CODEC_H = ("#pragma once\n#include <string>\n#include <string_view>\nnamespace korv::codec {\n"
           "enum class Codepage { Cp932, EucJp };\n"
           'inline constexpr std::string_view kCp932Replacement = "\xE3\x80\x93";\n'
           "std::string TextToCp932(std::string_view, size_t* = nullptr);\n"
           "std::string TextTo(std::string_view, Codepage, size_t* = nullptr);\n"
           "std::string TextFrom(std::string_view, Codepage, size_t* = nullptr);\n"
           "std::string ReplaceForCp932(std::string_view, size_t* = nullptr);\n"
           "std::string TruncateUtf8ForCp932(std::string_view, size_t);\n"
           "std::string DecodeEncodedWords(std::string_view, bool* = nullptr);\n"
           "std::string Utf8ToCp932(std::string_view);\nstd::string Cp932ToUtf8(std::string_view);\n"
           "std::string FromUtf8(std::string_view, Codepage);\n"
           "std::string StoredText(std::string_view);\nstd::string TextFileToUtf8(std::string_view);\n}\n")
MEDIA_H = ("#pragma once\n#include <string>\n#include <string_view>\nnamespace korv::mediatext {\n"
           "std::string ToCp932(std::string_view, int, std::string_view, size_t* = nullptr);\n}\n")
QT_H = ("#pragma once\nclass QByteArray { public: const char* constData() const; };\n"
        "class QString { public: QByteArray toLatin1() const; QByteArray toLocal8Bit() const; QByteArray toUtf8() const;\n"
        "  static QString fromUtf8(const QByteArray&); static QString fromLatin1(const char*); };\n"
        "class QTextCodec { public: static QTextCodec* codecForName(const char*); QByteArray fromUnicode(const QString&); };\n"
        "class QStringConverter { public: enum Encoding { Utf8, Latin1, System }; };\n"
        "class QStringEncoder : public QStringConverter { public: QStringEncoder(const char*); QByteArray operator()(const QString&); };\n"
        "class QStringDecoder : public QStringConverter { public: QStringDecoder(Encoding); QString operator()(const QByteArray&); };\n"
        "namespace QtPrivate { inline const QString& asString(const QString& s) { return s; } }\n"
        "#define qPrintable(string) QtPrivate::asString(string).toLocal8Bit().constData()\n")
GLIB_H = "#pragma once\nextern \"C\" char* g_convert_with_fallback(const char*, long, const char*, const char*, const char*, unsigned long*, unsigned long*, void**);\n"
CODEC_INC = '#include "korv/codec.h"\n'
PLANTED = {
    "common/p/src/codecvt_out.cpp": ('#include <locale>\n#include <codecvt>\n#include <string>\n'
                                     'std::string f(const std::wstring& w) {\n'
                                     '  std::wstring_convert<std::codecvt_utf8<wchar_t>> c; return c.to_bytes(w);\n}\n'),
    "common/p/src/facet.cpp": ('#include <locale>\n#include <cwchar>\n'
                               'void f(std::locale loc) {\n'
                               '  auto& cv = std::use_facet<std::codecvt<wchar_t, char, std::mbstate_t>>(loc); (void)cv;\n}\n'),
    "common/p/src/wcsr.cpp": '#include <cwchar>\nsize_t f(char* b, const wchar_t** s, std::mbstate_t* st) { return std::wcsrtombs(b, s, 9, st); }\n',
    "common/p/src/mbs.cpp": '#include <wchar.h>\nsize_t f(wchar_t* b, const char** s, mbstate_t* st) { return ::mbsrtowcs(b, s, 9, st); }\n',
    "gui/p/src/encoder.cpp": '#include "qt/QString"\nQByteArray f(const QString& t) { auto enc = QStringEncoder("Shift_JIS"); return enc(t); }\n',
    "gui/p/src/decoder.cpp": '#include "qt/QString"\nQString f(const QByteArray& b) { QStringDecoder dec(QStringConverter::Latin1); return dec(b); }\n',
    "gui/p/src/latin1.cpp": '#include "qt/QString"\nstruct Name : QString { QByteArray Bytes() const { return toLatin1(); } };\n',
    "gui/p/src/latin1dot.cpp": '#include "qt/QString"\nQByteArray f(const QString& name) { return name.toLatin1(); }\n',
    "gui/p/src/memberptr.cpp": '#include "qt/QString"\nauto conv = &QString::toLocal8Bit;\n',
    "gui/p/src/printable.cpp": '#include "qt/QString"\nconst char* f(const QString& name) { return qPrintable(name); }\n',
    "gui/p/src/codec.cpp": '#include "qt/QString"\nQTextCodec* f() { return QTextCodec::codecForName("Shift-JIS"); }\n',
    "gui/p/src/alias.cpp": '#include "qt/QString"\nusing Codec = QTextCodec;\nCodec* f() { return nullptr; }\n',
    "mail/p/src/iconvptr.cpp": ('#include <iconv.h>\nstatic auto conv = &::iconv;\n'
                                'size_t Run(iconv_t cd, char** in, size_t* l, char** out, size_t* r) { return conv(cd, in, l, out, r); }\n'),
    "mail/p/src/asmlabel.cpp": ('#include <cstddef>\nextern "C" size_t convert(void*, char**, size_t*, char**, size_t*) __asm__("iconv");\n'
                                'size_t Run(void* cd, char** i, size_t* l, char** o, size_t* r) { return convert(cd, i, l, o, r); }\n'),
    "mail/p/src/dlsym.cpp": '#include <dlfcn.h>\nvoid* f(void* h) { return dlsym(h, "ic" "onv"); }\n',
    "mail/p/src/paste.cpp": '#include <iconv.h>\n#define CONV(x) ic##onv_open(x, "UTF-8")\niconv_t f() { return CONV("CP932"); }\n',
    "monitors/p/src/glib.cpp": '#include "glib/glib.h"\nchar* f(const char* t) { return g_convert_with_fallback(t, -1, "CP932", "UTF-8", "?", nullptr, nullptr, nullptr); }\n',
    "services/p/src/lenient.cpp": CODEC_INC + 'std::string f(std::string_view t) { using korv::codec::Cp932ToUtf8; return korv::codec::Utf8ToCp932(t) + Cp932ToUtf8(t); }\n',
    "services/p/src/codecns.cpp": CODEC_INC + 'namespace codec = korv::codec;\nstd::string f(std::string_view s) { return codec::FromUtf8(s, codec::Codepage::Cp932); }\n',
    "tools/p/src/header.cpp": '#include <codecvt>\n',
    # In a header of another folder, through a macro of another file, in a
    # bench folder of production code, in an .inl file.
    "common/h/include/h/conv.h": '#include <iconv.h>\ninline iconv_t Open() { return iconv_open("CP932", "UTF-8"); }\n',
    "services/p/src/viaheader.cpp": '#include "h/conv.h"\niconv_t f() { return Open(); }\n',
    "services/p/src/viamacro.cpp": '#include "h/convmacro.h"\nstd::string f(std::string_view t) { return TO_SJIS(t); }\n',
    "platform/bench/bench_conv.cpp": CODEC_INC + 'std::string f(std::string_view t) { return korv::codec::Utf8ToCp932(t); }\n',
    "services/p/src/conv.inl": '#include <cstdlib>\ninline int Len(const char* s) { return std::mblen(s, 4); }\n',
    "services/p/src/viainl.cpp": '#include "conv.inl"\nsize_t f(const char* s) { return Len(s); }\n',
}
PLANTED_MARKING = {
    "services/m/src/call.cpp": CODEC_INC + 'std::string f(std::string_view t) { return korv::codec::TextToCp932(t); }\n',
    "services/m/src/using.cpp": CODEC_INC + ('using korv::codec::TextFrom;\n'
                                             'std::string f(std::string_view b) { return TextFrom(b, korv::codec::Codepage::EucJp); }\n'),
    "mail/m/src/ptr.cpp": CODEC_INC + 'auto mark = &korv::codec::ReplaceForCp932;\n',
    "monitors/m/src/cut.cpp": CODEC_INC + 'std::string f(std::string_view t) { return korv::codec::TruncateUtf8ForCp932(t, 64); }\n',
    "common/m/src/mark.cpp": CODEC_INC + 'void f(std::string& out) { out += korv::codec::kCp932Replacement; }\n',
    "gui/m/src/literal.cpp": '#include <string>\nvoid f(std::string& out) { out += "\\xE3\\x80\\x93"; }\n',
    "tools/m/src/sjis.cpp": '#include <string>\nvoid f(std::string& out) { out.append("\\x81" "\\xac"); }\n',
    "webconsole/m/src/words.cpp": CODEC_INC + 'std::string f(std::string_view s) { return korv::codec::DecodeEncodedWords(s); }\n',
    "mail/m/src/medium.cpp": '#include "mediatext/mediatext.h"\nstd::string f(std::string_view t) { return korv::mediatext::ToCp932(t, 1, "Subject"); }\n',
    "services/m/src/helper.cpp": CODEC_INC + ('namespace pager { std::string Write(std::string_view t) { return korv::codec::TextToCp932(t); }\n'
                                              'std::string Helper(std::string_view t) { return korv::codec::TextToCp932(t); } }\n'),
}
SUPPORT = {
    "platform/include/korv/codec.h": CODEC_H,
    "common/mt/include/mediatext/mediatext.h": MEDIA_H,
    "gui/q/include/qt/QString": QT_H,
    "monitors/g/include/glib/glib.h": GLIB_H,
    "common/h/include/h/convmacro.h": CODEC_INC + "#define TO_SJIS(t) korv::codec::Utf8ToCp932(t)\n",
}
# The planted units whose finding stands in the file they include.
VIA = {"services/p/src/viaheader.cpp": "common/h/include/h/conv.h", "services/p/src/viainl.cpp": "services/p/src/conv.inl"}
CLEAN = {
    "common/y/src/ok.cpp": (CODEC_INC + '#include "qt/QString"\n'
                            '// Utf8ToCp932( and TextToCp932 in a comment\n'
                            'const char* k = "iconvsjis"; const char* m = "iconv("; const char* q = "TextToCp932 is a name";\n'
                            'struct D { void MakeUtf8(); void ToUtf8Lower(); void toLatin1(); };\n'
                            'std::string f(std::string_view t, const QString& name, D& d) {\n'
                            '  d.toLatin1(); QByteArray b = name.toUtf8(); QString w = QString::fromUtf8(b);\n'
                            '  return korv::codec::StoredText(t) + korv::codec::TextFileToUtf8(t); }\n'
                            # ぬ's UTF-8 (E3 81 AC) holds the CP932 mark's bytes, but no mark.
                            'const char* e = "予期せぬエラー"; const char* c = "\\x82\\xCA";\n'),
    "common/y/tests/t.cpp": CODEC_INC + 'std::string f(std::string_view t) { return korv::codec::Utf8ToCp932(t) + korv::codec::TextToCp932(t); }\n',
    "platform/src/codec.cpp": ('#include <iconv.h>\n' + CODEC_INC +
                               'namespace korv::codec { std::string TextToCp932(std::string_view u, size_t*) {\n'
                               '  iconv_t cd = iconv_open("CP932", "UTF-8"); (void)cd; return TextTo(u, Codepage::Cp932); } }\n'),
    "services/pager/src/bell.cpp": CODEC_INC + 'namespace pager { std::string Bell(std::string_view t) { return korv::codec::TextToCp932(t); } }\n',
}
UNITS = sorted(p for p in {**PLANTED, **PLANTED_MARKING, **CLEAN} if p.endswith(".cpp"))


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        build, src = clangscan.plant_build(tmp, {**PLANTED, **PLANTED_MARKING, **SUPPORT, **CLEAN}, UNITS,
                                           tests={"common/y/tests/t.cpp"})
        all_facts = clangscan.facts(build, src, jobs=4, progress=False)
        uses, macros_, includes = clangscan.merged(all_facts)
        found = findings(uses, macros_, includes, clangscan.literals(all_facts))
    # The medium writer's own function is listed; a helper beside it is not.
    lists = {"medium": {"pager::Bell": "a pager's text", "pager::Write": "a pager's text"}}
    failures, shown = judge(found, {}, lists)
    for table, rule in ((PLANTED, "legacy"), (PLANTED_MARKING, "marking")):
        for rel in table:
            if rel in VIA.values():
                continue
            want = VIA.get(rel, rel)
            if not any(f[1] == want and f[0] == rule for f in found):
                print(f"self-test: the planted {'conversion' if rule == 'legacy' else 'marking call'} in {rel} was not found")
                ok = False
    if not any(x.startswith("services/m/src/helper.cpp:") and "pager::Helper" in x for x in failures):
        print("self-test: a helper beside a listed medium writer passed")
        ok = False
    for rel in CLEAN:
        hits = [x for x in failures if x.startswith(rel + ":")]
        if hits:
            print(f"self-test: clean code reported: {hits}")
            ok = False
    # A listed file or function that no longer converts is reported.
    stale, _ = judge([], {"gui/x/src/a.cpp": "waiting"}, {"to be removed": {"mail::x::B": "mid-road"}})
    if len(stale) != 2:
        print(f"self-test: listed entries without a finding were not reported: {stale}")
        ok = False
    if ok:
        print("self-test: each planted conversion and marking call fails, clean code passes")
        for f in failures:
            print("  " + f)
    return 0 if ok else 1


def main(argv):
    def run(build, source):
        legacy = read_list(os.path.join(HERE, "conversions-allow.txt")).get("", {})
        marking = read_list(os.path.join(HERE, "markwriters.txt"))
        marking.pop("", None)
        failures, shown = judge(scan(build, source), legacy, marking)
        return treescan.report(shown, failures,
                               "finding(s): a conversion around the codec, or the mark outside a medium's writer",
                               "no production conversion goes around the codec; the mark is written by the listed medium writers only")
    return treescan.check_main(argv, __doc__, self_test, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
