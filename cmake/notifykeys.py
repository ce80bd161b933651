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

A file whose literal names a key of another record that shares the name is
listed in notifykeys-allow.txt with the reason; a listed file without such a literal fails too, so the list only
shrinks.

  notifykeys.py SOURCE_DIR   report; exit 1 on a literal outside the list
  notifykeys.py --self-test  shows that each planted spelling fails and the table's ways pass
"""
import os
import re
import sys
import tempfile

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
        if low.startswith(pl) and re.fullmatch(r"(%d|%\d*d|\d+)?", low[len(pl):]):
            return p + text[len(p):]
    return None


def findings_in(text, keys, numbered):
    out = []
    for line, value in treescan.strings(treescan.lex(text)):
        k = spelled(value, keys, numbered)
        if k:
            out.append((line, k))
    return sorted(set(out))


def scan(source, keys=None, numbered=None):
    if keys is None:
        keys, numbered = table_keys(source)
    # A file that names a key, or that could assemble one: adjacent
    # literals, escapes, macros.
    wanted = re.compile("(?i)" + "|".join(sorted(re.escape(k) for k in keys | numbered)) +
                        r'|"\s+"|\\[xX0-7]|#\s*define')
    found = []
    for rel, text in treescan.sources(source, TABLE, wanted):
        for line, k in findings_in(text, keys, numbered):
            found.append((rel, line, k))
    return found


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
    for rel, line, k in found:
        text = (f'{rel}:{line}: "{k}": a key of the notification block spelled outside its table '
                "(take it through KorvNotifyKeys(): Of, KorvReadNotifyKeys, KorvNotifyKey, the runs of KvNotify.h)")
        if rel in listed:
            shown.append(f"{listed[rel][0] or 'listed'}: {text}")
        else:
            failures.append(text)
    for rel in sorted(listed):
        if not any(f[0] == rel for f in found):
            failures.append(f"notifykeys-allow.txt [{listed[rel][0]}]: {rel} spells no key of the block any more: "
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
PLANTED = {
    "monitors/k/src/read.cpp": 'm_bUseMail = ini.GetBool(s, "UseMail", 0);\n',
    "monitors/k/src/case.cpp": 'auto on = ini.GetInt(s, "plampon", 1);\n',
    "monitors/k/src/numbered.cpp": 'auto e = ini.GetString(s, "MailEntry" + std::to_string(i), "");\n',
    "monitors/k/src/format.cpp": 'auto k = KorvNumberedKey("ExeCommand%d", i);\n',
    "common/k/src/frame.cpp": 'auto f = ini.ReadString(s, "NetDtopFrame_3", "");\n',
    "common/k/src/joined.cpp": 'ini.WriteString(s, "PLamp" "Pass", v);\n',
    "mail/k/src/macro.cpp": '#define KEY "UseNetSetting"\nbool b = ini.ReadBool(s, KEY, false);\n',
    "gui/k/src/table.cpp": 'static const TKorvFieldKey<G> k[] = {{"UseMail", &G::UseMail}};\n',
}
CLEAN = {
    "monitors/k/src/through.cpp": ('const auto& keys = KorvNotifyKeys();\n'
                                   'KorvReadNotifyKeys(in, b, {&keys.Of(&C::UseMail)});\n'
                                   's.Set(KorvNotifyKey(&C::PLampAddr), v); auto t = "UseMailbox"; auto u = "MailEntryList";\n'
                                   '// "UseMail" in a comment\n'),
    "monitors/k/tests/t.cpp": 'ini.WriteString(s, "UseMail", "1");\n',
}


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        treescan.plant(tmp, {**TABLE_FILES, **PLANTED, **CLEAN})
        keys, numbered = table_keys(tmp)
        want = {"UseNetSetting", "UseMail", "MailCount", "PLampOn", "PLampPass", "NetDtopFrame_"}
        if not want <= keys or not {"MailEntry", "ExeCommand", "NetDtopFrame_"} <= numbered:
            print(f"self-test: the table's keys were not read: {sorted(keys)} {sorted(numbered)}")
            ok = False
        found = scan(tmp, keys, numbered)
    failures, _ = judge(found, {})
    ok = treescan.planted_found(failures, PLANTED, list(CLEAN) + list(TABLE_FILES), "key") and ok
    stale, _ = judge([], {"gui/z/src/a.cpp": ("to be removed", "waits")})
    if len(stale) != 1:
        print(f"self-test: a listed file without a key was not reported: {stale}")
        ok = False
    if ok:
        print("self-test: each planted spelling of a key fails, the table's ways pass")
    return 0 if ok else 1


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    keys, _ = table_keys(argv[1])
    if len(keys) < 30:
        print(f"the notification block's table gave {len(keys)} keys: its files moved?")
        return 1
    failures, shown = judge(scan(argv[1]), read_list(os.path.join(HERE, "notifykeys-allow.txt")))
    for x in shown:
        print(x)
    for x in failures:
        print(x)
    if failures:
        print(f"{len(failures)} finding(s): a key of the notification block spelled outside its table")
        return 1
    print(f"the notification block's {len(keys)} keys are spelled in its table only, but in the listed files")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
