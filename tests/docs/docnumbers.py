#!/usr/bin/env python3
"""Every message number the operator's documents quote is the number of the
line they quote.

    docnumbers.py <source folder>     check README.md and docs/
    docnumbers.py --self-test         the checker on planted documents

A document quotes a message in three ways:
  "<text>" (N)        a Message.log line of the service: N must be the entry
                      of the service's message table (outside/msglib) whose
                      text the quote gives;
  "N-X <text>"        a numbered line with its class (a monitor's, a
                      tool's): some production string that starts with
                      "N-X" must read as the quote;
  N-X                 the number and class named bare (in a list): some
                      production string starts with "N-X";
  KORVANE_MESSAGE_NUMBER=N: N is an entry of the service's table, and some
                      page quotes its line ("<text>" (N)).
A quote reads as a text when the two can stand for one line: <...>, N, ...
and … of the quote stand for any text, a printf field (%s, %d, %1) of the
code for any text without a sentence end or a bracket.
"""
import functools
import os
import re
import sys

MESSAGE_TABLE = "outside/msglib/src/msglib.cpp"
SKIP_DIRS = {".git", "tests", "bench", "var", "docs"}

ANY = "\x00"        # a quote's wildcard
FIELD = "\x01"      # a code field


def c_strings(text):
    """The string literals of a C++ source, adjacent ones joined, with the
    offset where each begins."""
    out = []
    i, n = 0, len(text)
    cur, start = None, 0
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        if c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if c == '"' and not (i > 0 and text[i - 1] == "R"):
            j, s = i + 1, []
            while j < n and text[j] != '"':
                if text[j] == "\\" and j + 1 < n:
                    e = text[j + 1]
                    s.append({"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\"}.get(e, "\\" + e))
                    j += 2
                else:
                    s.append(text[j])
                    j += 1
            lit = "".join(s)
            if cur is not None:
                cur += lit
            else:
                cur, start = lit, i
            i = j + 1
            # Only blanks between two literals join them.
            k = i
            while k < n and text[k] in " \t\r\n":
                k += 1
            if k < n and text[k] == '"':
                i = k
                continue
            out.append((start, cur))
            cur = None
            continue
        i += 1
    return out


def code_pattern(text):
    text = text.replace("%%", "\x02")
    text = re.sub(r"%(?:\d+|[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t|L)?[diouxXcspfeEgG])", FIELD, text)
    return text.replace("\x02", "%")


def quote_pattern(text):
    text = re.sub(r"<[^<>]*>", ANY, text)
    text = text.replace("…", ANY).replace("...", ANY)
    text = re.sub(r"\[N\]|=N\b", lambda m: m.group(0).replace("N", ANY), text)
    return text


FIELD_STOPS = set("。[]")


def can_meet(quote, code):
    """Whether one line can read as both (see the module's text)."""
    @functools.lru_cache(maxsize=None)
    def go(i, j):
        if i == len(quote) and j == len(code):
            return True
        if i < len(quote) and quote[i] == ANY:
            if go(i + 1, j):
                return True
            if j < len(code) and go(i, j + 1):
                return True
            return False
        if j < len(code) and code[j] == FIELD:
            if go(i, j + 1):
                return True
            if i < len(quote) and quote[i] not in FIELD_STOPS and go(i + 1, j):
                return True
            return False
        return i < len(quote) and j < len(code) and quote[i] == code[j] and go(i + 1, j + 1)

    sys.setrecursionlimit(max(10000, 4 * (len(quote) + len(code)) + 100))
    return go(0, 0)


def service_table(src):
    with open(os.path.join(src, MESSAGE_TABLE), encoding="utf-8") as f:
        text = f.read()
    table = {}
    for m in re.finditer(r"\{\s*(\d+)\s*,\s*(\"(?:[^\"\\]|\\.)*\"(?:\s*\"(?:[^\"\\]|\\.)*\")*)\s*\}", text):
        lits = [s for _, s in c_strings(m.group(2))]
        table.setdefault(int(m.group(1)), []).append("".join(lits))
    return table


def production_strings(src):
    """Every string literal of the production sources that starts with a
    numbered line's head ("N-X")."""
    found = {}
    for root, dirs, files in os.walk(src):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
        for name in sorted(files):
            if not name.endswith((".cpp", ".h", ".cc")):
                continue
            path = os.path.join(root, name)
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                continue
            for _, s in c_strings(text):
                m = re.match(r"(\d{2,5})-([EWI])\b", s)
                if m:
                    found.setdefault((int(m.group(1)), m.group(2)), []).append(s)
    return found


def doc_files(src):
    out = [os.path.join(src, "README.md")]
    for root, dirs, files in os.walk(os.path.join(src, "docs")):
        dirs.sort()
        out += [os.path.join(root, f) for f in sorted(files) if f.endswith(".md")]
    return out


QUOTED_NUMBER = re.compile(r'"([^"\n]+)"\s*\((\d{3,5})\)')
QUOTED_HEAD = re.compile(r'"(\d{2,5})-([EWI]) ([^"\n]*)"')
CODE_HEAD = re.compile(r"^\s{4,}(\d{2,5})-([EWI]) (.*)$")
BARE_HEAD = re.compile(r"(?<![\w\"-])(\d{2,5})-([EWI])(?=[\s,:;)]|$)")
FIELD_NUMBER = re.compile(r"KORVANE_MESSAGE_NUMBER=(\d+)")


def check(src, docs, table, heads):
    faults = []
    quoted = set()  # the service's numbers some page quotes with their text
    fields = []
    for path in docs:
        rel = os.path.relpath(path, src)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        # A quote may run over one line end of the page's text.
        for no, line in enumerate(lines, 1):
            joined = line + (" " + lines[no].strip() if no < len(lines) else "")
            for m in QUOTED_NUMBER.finditer(joined):
                if m.start() >= len(line):
                    continue
                quote, n = m.group(1), int(m.group(2))
                quoted.add(n)
                texts = table.get(n)
                if not texts:
                    faults.append(f"{rel}:{no}: message {n} is no entry of {MESSAGE_TABLE}")
                elif not any(can_meet(quote_pattern(quote), code_pattern(t)) for t in texts):
                    better = [k for k, v in sorted(table.items())
                              if any(can_meet(quote_pattern(quote), code_pattern(t)) for t in v)]
                    faults.append(f'{rel}:{no}: "{quote}" is not message {n} ("{texts[0]}")'
                                  + (f"; it reads as {', '.join(map(str, better))}" if better else ""))
            spans = []
            for m in list(QUOTED_HEAD.finditer(line)) + list(CODE_HEAD.finditer(line)):
                spans.append(m.span())
                n, cls, quote = int(m.group(1)), m.group(2), m.group(3)
                texts = heads.get((n, cls))
                if not texts:
                    faults.append(f"{rel}:{no}: no line of the code starts with {n}-{cls}")
                    continue
                whole = quote_pattern(f"{n}-{cls} {quote}")
                if not any(can_meet(whole, code_pattern(t)) for t in texts):
                    faults.append(f'{rel}:{no}: "{n}-{cls} {quote}" is not the line the code writes ("{texts[0]}")')
            for m in BARE_HEAD.finditer(line):
                if any(a <= m.start() < b for a, b in spans):
                    continue
                n, cls = int(m.group(1)), m.group(2)
                if (n, cls) not in heads:
                    other = sorted(c for (k, c) in heads if k == n)
                    faults.append(f"{rel}:{no}: no line of the code starts with {n}-{cls}"
                                  + (f" (the code's is {n}-{'/'.join(other)})" if other else ""))
            for m in FIELD_NUMBER.finditer(line):
                if int(m.group(1)) not in table:
                    faults.append(f"{rel}:{no}: KORVANE_MESSAGE_NUMBER={m.group(1)} is no entry of {MESSAGE_TABLE}")
                else:
                    fields.append((rel, no, int(m.group(1))))
    # A number to look for is one whose line a page gives.
    for rel, no, n in fields:
        if n not in quoted:
            faults.append(f'{rel}:{no}: KORVANE_MESSAGE_NUMBER={n}: no page quotes the line of message {n} ("<text>" ({n}))')
    return faults


def self_test():
    import tempfile
    ok = True
    with tempfile.TemporaryDirectory() as src:
        os.makedirs(os.path.join(src, "outside/msglib/src"))
        os.makedirs(os.path.join(src, "monitors/disk/src"))
        os.makedirs(os.path.join(src, "docs"))
        with open(os.path.join(src, MESSAGE_TABLE), "w", encoding="utf-8") as f:
            f.write('{527, "通知番号[%d] [%s]への%sによる通知が失敗しました。%s"},\n'
                    '{534, "通知番号[%d] %s メール[%s]への通知が失敗しました。%s"},\n'
                    '{535, "通知番号[%d] %s "\n       "メール[%s]を送りました。"},\n')
        with open(os.path.join(src, "monitors/disk/src/group.cpp"), "w", encoding="utf-8") as f:
            f.write('Pub("1402-I [%s] %sドライブで%s(%ld%s)の%s。");\n// "1999-E a comment"\n'
                    'Pub("1415-E [%s] %sドライブは存在しませんので監視を中断します。");\n')
        cases = [
            # (document line, faults expected)
            ('"通知番号[N] <group>,<net>,<id> メール[<user>]への通知が失敗しました。<cause>" (534)', 0),
            ('"通知番号[N] [<target>]への<medium>による通知が失敗しました。<cause>" (527)', 0),
            ('"通知番号[N] <group>,<net>,<id> メール[<user>]への通知が失敗しました。<cause>" (527)', 1),
            ('"通知番号[N] [<target>]への<medium>による通知が失敗しました。" (534)', 1),
            ('"通知番号[N] 001,0001,**** メール[yamada]を送りました。" (535)', 0),
            ('"some text" (999)', 1),
            ("    1402-I [firstday] …ドライブでしきい値(1%)の監視値に到達しました。", 0),
            ('"1402-W [<group>] ..."', 1),
            ('"1415-E [<group>] <path>ドライブは存在しませんので監視を中断しました。"', 1),
            ("- 1415-E, 1402-I (`x.log`): text", 0),
            ("- 1415-I: text", 1),
            ("- 1999-E: only a comment holds it", 1),
            ('"通知番号[N] <g> メール[<u>]への通知が失敗しました。<c>" (534)\n    journalctl KORVANE_MESSAGE_NUMBER=534', 0),
            ("    journalctl KORVANE_MESSAGE_NUMBER=534", 1),
            ("    journalctl KORVANE_MESSAGE_NUMBER=1", 1),
        ]
        table = service_table(src)
        heads = production_strings(src)
        for text, want in cases:
            doc = os.path.join(src, "docs", "page.md")
            with open(doc, "w", encoding="utf-8") as f:
                f.write(text + "\n")
            got = check(src, [doc], table, heads)
            if len(got) != want:
                ok = False
                print(f"self-test: {text!r}: {len(got)} faults, expected {want}: {got}")
    print("docnumbers self-test: " + ("ok" if ok else "FAILED"))
    return 0 if ok else 1


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    src = argv[1]
    table = service_table(src)
    heads = production_strings(src)
    docs = doc_files(src)
    faults = check(src, docs, table, heads)
    for f in faults:
        print(f)
    print(f"docnumbers: {len(docs)} pages, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
