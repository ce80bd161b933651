#!/usr/bin/env python3
"""Checks that the notification block's keys are spelled once, in its table.

The keys of the block (KorvNotifyKeys() in common/classlib/src/KvNotify.cpp
and the runs of common/classlib/include/KvNotify.h it is made of) are read
from those two files. A production reader or writer that spells one of them
as a literal (in any case, as the INI readers compare keys; a numbered
entry such as "MailEntry%d" or "NetDtopFrame_3" too) goes around the table:
a key added to it is then neither read nor written there. Readers and
writers take the key through the table instead: KorvNotifyKeys() with
KorvReadNotifyBlock, KorvReadNotifyKeys and Of(member), the runs of
KvNotify.h, KorvNotifyKey(member).

The texts are read as the compiler folds them (cmake/clangscan.py: every
production unit of the build's compile database and every header of the
tree it includes, through libclang): literals joined, macros of any file
expanded and stringized, a text followed through +, +=, <<, append, arg and
printf formats (a number the source does not give counts as an entry's
number). Test code is exempt by its target.

A function whose text names a key of another record that shares the name is
listed in notifykeys-allow.txt with the reason; a listed function without
such a text fails too, so the list only shrinks.

  notifykeys.py BUILD_DIR SOURCE_DIR   report; exit 1 on a text outside the list
  notifykeys.py --self-test            shows that each planted spelling fails and the table's ways pass
"""
import os
import re
import sys
import tempfile

import clangscan
import treescan

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = ("common/classlib/src/KvNotify.cpp", "common/classlib/include/KvNotify.h")
_KEY_DEF = re.compile(r'(?:\{\s*\{\s*|[Qq]uiet\(\s*|\.Key\s*=\s*)"([A-Za-z][A-Za-z0-9_]*)"')
_NUMBERED = re.compile(r'Numbered\(\s*"([A-Za-z][A-Za-z0-9_]*)"|Num\(\s*"([A-Za-z][A-Za-z0-9_]*)"')
_LIST_NAMES = re.compile(r'names\[\]\s*=\s*\{([^}]*)\}')


def table_keys(source):
    """(keys, numbered prefixes) of the table, from its two files."""
    keys, numbered = set(), set()
    for rel in TABLE:
        path = os.path.join(source, rel)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = treescan.blank(f.read(), strings=False)
        keys.update(m.group(1) for m in _KEY_DEF.finditer(text))
        for m in _NUMBERED.finditer(text):
            numbered.add(m.group(1) or m.group(2))
        for m in _LIST_NAMES.finditer(text):
            keys.update(re.findall(r'"([A-Za-z][A-Za-z0-9_]*)"', m.group(1)))
    # A frame's key is its own prefix ("NetDtopFrame_" + n).
    numbered.update(k for k in keys if k.endswith("_"))
    return keys, numbered


def spelled(value, keys, numbered):
    """The key a literal's text spells, or None."""
    try:
        text = value.decode("utf-8")
    except UnicodeDecodeError:
        return None
    low = text.lower()
    for k in keys:
        if low == k.lower():
            return k
    for p in numbered:
        pl = p.lower()
        if low.startswith(pl) and re.fullmatch(r"(%d|%\d*d|\d+|\0)?", low[len(pl):]):
            return p + text[len(p):]
    return None


def findings(texts, keys, numbered):
    """(rel, line, key, function) of each text spelling a key, outside the table."""
    out = set()
    for rel, items in texts.items():
        if rel in TABLE:
            continue
        for line, value, fn, _call in items:
            k = spelled(value, keys, numbered)
            if k:
                out.add((rel, line, k.replace("\0", "<n>"), fn or f"(file-scope:{rel})"))
    return sorted(out)


def scan(build, source, keys=None, numbered=None):
    if keys is None:
        keys, numbered = table_keys(source)
    return findings(clangscan.texts(clangscan.facts(build, source)), keys, numbered)


def read_list(path):
    out = {}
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
                continue
            name, _, reason = line.partition(" ")
            if not reason.strip():
                raise SystemExit(f"notifykeys-allow.txt: {name} is listed without its reason")
            out[name] = (section, reason.strip())
    return out


def judge(found, listed):
    failures, shown = [], []
    for rel, line, k, fn in found:
        text = (f'{rel}:{line}: "{k}" in {fn}: a key of the notification block spelled outside its table '
                "(take it through KorvNotifyKeys(): Of, KorvReadNotifyKeys, KorvNotifyKey, the runs of KvNotify.h)")
        if fn in listed:
            shown.append(f"{listed[fn][0] or 'listed'}: {text}")
        else:
            failures.append(text)
    for fn in sorted(listed):
        if not any(f[3] == fn for f in found):
            failures.append(f"notifykeys-allow.txt [{listed[fn][0]}]: {fn} spells no key of the block any more: "
                            "take it off the list")
    return failures, shown


TABLE_FILES = {
    "common/classlib/src/KvNotify.cpp": ('TKorvRecordKeys<C>& KorvNotifyKeys() {\n'
                                         '  static TKorvRecordKeys<C> keys("x", {{quiet("UseNetSetting", K::Flag), &C::UseNetSetting},\n'
                                         '    {{"UseMail", K::Flag}, &C::UseMail}, {quiet("MailCount", K::Number), mails}});\n'
                                         '  in.Str(d, Num("MailEntry", i), text);\n}\n'),
    "common/classlib/include/KvNotify.h": ('return {{{"PLampOn", K::Number}, &R::PLampOn},\n'
                                           '  {{.Key = "PLampPass", .Kind = K::Text, .Secret = true}, &R::PLampPass},\n'
                                           '  {quiet("NetDtopFrame_", K::Text), frames}};\n'
                                           'in.Str(d, Numbered("ExeCommand", i), text);\n'),
}
INI = ("#pragma once\n#include <string>\n#include <cstdio>\nstruct Ini { bool GetBool(const char*, const char*, int);\n"
       "  int GetInt(const char*, const char*, int); std::string GetString(const char*, const std::string&, const char*);\n"
       "  std::string ReadString(const char*, const char*, const char*); void WriteString(const char*, const std::string&, const std::string&);\n"
       "  bool ReadBool(const char*, const char*, bool); };\nstd::string KorvNumberedKey(const char*, int);\n"
       "template <class G> struct TKorvFieldKey { const char* key; int G::*m; };\n")
I = '#include "ini/ini.h"\n'
PLANTED = {
    "monitors/k/src/read.cpp": I + 'bool T(Ini& ini, const char* s) { return ini.GetBool(s, "UseMail", 0); }\n',
    "monitors/k/src/case.cpp": I + 'int T(Ini& ini, const char* s) { return ini.GetInt(s, "plampon", 1); }\n',
    "monitors/k/src/numbered.cpp": I + 'std::string T(Ini& ini, const char* s, int i) { return ini.GetString(s, "MailEntry" + std::to_string(i), ""); }\n',
    "monitors/k/src/format.cpp": I + 'std::string T(int i) { return KorvNumberedKey("ExeCommand%d", i); }\n',
    "monitors/k/src/snprintf.cpp": I + 'void T(char* k, int i) { snprintf(k, 32, "%s%d", "MailEntry", i); }\n',
    "common/k/src/frame.cpp": I + 'std::string T(Ini& ini, const char* s) { return ini.ReadString(s, "NetDtopFrame_3", ""); }\n',
    "common/k/src/joined.cpp": I + 'void T(Ini& ini, const char* s, const std::string& v) { ini.WriteString(s, "PLamp" "Pass", v); }\n',
    "common/k/src/plusequal.cpp": I + 'void T(Ini& ini, const char* s) { std::string k = "Use"; k += "Mail"; ini.WriteString(s, k, "1"); }\n',
    "common/k/src/stringize.cpp": I + '#define K(x) #x\nbool T(Ini& ini, const char* s) { return ini.GetBool(s, K(UseMail), 0); }\n',
    "mail/k/src/macro.cpp": I + '#define KEY "UseNetSetting"\nbool T(Ini& ini, const char* s) { return ini.ReadBool(s, KEY, false); }\n',
    "gui/k/src/table.cpp": I + 'struct G { int UseMail; };\nstatic const TKorvFieldKey<G> k[] = {{"UseMail", &G::UseMail}};\n',
    # In a header of another folder, through a macro of another file, in a
    # bench folder of production code, in an .inl file.
    "common/h/include/h/keys.h": I + 'inline bool UseMail(Ini& ini) { return ini.GetBool("Notify", "UseMail", 0); }\n',
    "services/z/src/viaheader.cpp": '#include "h/keys.h"\nbool T(Ini& ini) { return UseMail(ini); }\n',
    "services/z/src/viamacro.cpp": I + '#include "h/keymacro.h"\nint T(Ini& ini) { return ini.GetInt("Notify", LAMP_KEY, 0); }\n',
    "monitors/z/bench/bench_keys.cpp": I + 'int T(Ini& ini) { return ini.GetInt("Notify", "MailCount", 0); }\n',
    "services/z/src/keys.inl": I + 'inline int Count(Ini& ini) { return ini.GetInt("Notify", "MailCount", 0); }\n',
    "services/z/src/viainl.cpp": '#include "keys.inl"\nint T(Ini& ini) { return Count(ini); }\n',
}
SUPPORT = {"common/i/include/ini/ini.h": INI, "common/h/include/h/keymacro.h": '#define LAMP_KEY "PLamp" "On"\n'}
VIA = {"services/z/src/viaheader.cpp": "common/h/include/h/keys.h", "services/z/src/viainl.cpp": "services/z/src/keys.inl"}
CLEAN = {
    "monitors/k/src/through.cpp": (I + 'struct C { int UseMail; };\nint Of(int C::*);\n'
                                   'int T() { auto t = "UseMailbox"; auto u = "MailEntryList"; (void)t; (void)u;\n'
                                   '  // "UseMail" in a comment\n  return Of(&C::UseMail); }\n'),
    "monitors/k/tests/t.cpp": I + 'void T(Ini& ini, const char* s) { ini.WriteString(s, "UseMail", "1"); }\n',
}
UNITS = sorted(p for p in {**PLANTED, **CLEAN} if p.endswith(".cpp"))


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        treescan.plant(os.path.join(tmp, "src"), TABLE_FILES)
        build, src = clangscan.plant_build(tmp, {**PLANTED, **SUPPORT, **CLEAN}, UNITS, tests={"monitors/k/tests/t.cpp"})
        keys, numbered = table_keys(src)
        want = {"UseNetSetting", "UseMail", "MailCount", "PLampOn", "PLampPass", "NetDtopFrame_"}
        if not want <= keys or not {"MailEntry", "ExeCommand", "NetDtopFrame_"} <= numbered:
            print(f"self-test: the table's keys were not read: {sorted(keys)} {sorted(numbered)}")
            ok = False
        found = findings(clangscan.texts(clangscan.facts(build, src, jobs=4, progress=False)), keys, numbered)
    failures, _ = judge(found, {})
    ok = treescan.planted_found(failures, PLANTED, CLEAN, "key", VIA) and ok
    stale, _ = judge([], {"gui::z::A": ("to be removed", "waits")})
    if len(stale) != 1:
        print(f"self-test: a listed function without a key was not reported: {stale}")
        ok = False
    if ok:
        print("self-test: each planted spelling of a key fails, the table's ways pass")
    return 0 if ok else 1


def main(argv):
    def run(build, source):
        keys, _ = table_keys(source)
        if len(keys) < 30:
            print(f"the notification block's table gave {len(keys)} keys: its files moved?")
            return 1
        failures, shown = judge(scan(build, source), read_list(os.path.join(HERE, "notifykeys-allow.txt")))
        return treescan.report(shown, failures, "finding(s): a key of the notification block spelled outside its table",
                               f"the notification block's {len(keys)} keys are spelled in its table only, but in the listed files")
    return treescan.check_main(argv, __doc__, self_test, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
