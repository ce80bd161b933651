#!/usr/bin/env python3
"""Fails when two members of one family of the monitor-settings code share
a run of more than 12 identical lines (blank lines and lone braces left out,
each line compared without its indentation), naming both files and lines.

  copies.py <source dir>     check the tree
  copies.py --self-test      check the checker
"""
import os
import sys
import tempfile

LONGEST = 12

# Pieces written once, each family's members read side by side.
FAMILIES = {
    "list windows": [
        "gui/common/mondlg/src/grouplist.cpp",
        "gui/svclist/src/srvmon.cpp",
        "gui/traplist/src/snmpmon.cpp",
        "gui/weblist/src/pktmon.cpp",
        "gui/disklist/src/Kvdskmon.cpp",
        "gui/powerlist/src/pwrmon.cpp",
        "gui/filegrplist/src/Monmain.cpp",
        "gui/common/drvproclist/src/holdlist.cpp",
    ],
    "editors": [
        "gui/drvgrped/src/drvmongrp.cpp",
        "gui/procgrped/src/prcmongrp.cpp",
        "gui/svcgrped/src/srvmongrp.cpp",
        "gui/trapgrped/src/snmpprop.cpp",
        "gui/webgrped/src/pktmongrp.cpp",
        "gui/common/grppages/src/editorframe.cpp",
        "gui/common/mondlg/src/groupopen.cpp",
    ],
    "editor forms": [
        "gui/common/grppages/include/korv/grppages/editorframe.h",
        "gui/drvgrped/include/korv/drvgrped/drvmongrp.h",
        "gui/procgrped/include/korv/procgrped/prcmongrp.h",
        "gui/svcgrped/include/korv/svcgrped/srvmongrp.h",
        "gui/trapgrped/include/korv/trapgrped/snmpprop.h",
        "gui/webgrped/include/korv/webgrped/pktmongrp.h",
    ],
    "notification pages": [
        "gui/common/grppages/src/grppages.cpp",
        "gui/common/grppages/src/notifypages.cpp",
        "gui/common/mondlg/src/mailprop.cpp",
    ],
    "notification page forms": [
        "gui/common/grppages/include/korv/grppages/grppages.h",
        "gui/common/grppages/include/korv/grppages/notifypages.h",
    ],
    "data list wrappers": [
        "common/svcmondat/src/SrvMonDat.cpp",
        "common/trapmondat/src/SnmpMonDat.cpp",
        "common/webmondat/src/WebSrvMonDat.cpp",
        "common/classlib/include/mongrplist.h",
    ],
}

LONE = {"{", "}", "};", "});", "})", "},", "{}", "()", ");"}


def significant(path):
    """(text, line number) of each line that counts, in order."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text or text in LONE:
                continue
            out.append((text, number))
    return out


def shared_runs(a, b, longest=LONGEST):
    """Runs of more than longest identical lines of a and b, as
    (start in a, start in b, length) over the significant lines."""
    width = longest + 1
    if len(a) < width or len(b) < width:
        return []
    where = {}
    for i in range(len(a) - width + 1):
        where.setdefault(tuple(t for t, _ in a[i:i + width]), []).append(i)
    runs, seen = [], set()
    for j in range(len(b) - width + 1):
        for i in where.get(tuple(t for t, _ in b[j:j + width]), []):
            if (i, j) in seen:
                continue
            n = width
            while i + n < len(a) and j + n < len(b) and a[i + n][0] == b[j + n][0]:
                n += 1
            for k in range(n - width + 1):
                seen.add((i + k, j + k))
            runs.append((i, j, n))
    return runs


def check(root, families=FAMILIES, out=sys.stdout):
    failures = 0
    for family, members in families.items():
        files = []
        for m in members:
            if not os.path.exists(os.path.join(root, m)):
                # A moved member would leave the family unchecked.
                failures += 1
                print(f"{family}: {m} is not there; name it where it went", file=out)
                continue
            files.append((m, significant(os.path.join(root, m))))
        for x in range(len(files)):
            for y in range(x + 1, len(files)):
                (pa, a), (pb, b) = files[x], files[y]
                for i, j, n in shared_runs(a, b):
                    failures += 1
                    print(f"{family}: {pa}:{a[i][1]}-{a[i + n - 1][1]} and {pb}:{b[j][1]}-{b[j + n - 1][1]} "
                          f"share {n} identical lines (at most {LONGEST})", file=out)
    return failures


def self_test():
    body = [f"  call{i}(x);" for i in range(20)]
    cases = [
        # (second file's lines, runs expected)
        (body[:12], 0),  # twelve lines may repeat
        (body[:13], 1),
        (["", "}"] + [l if k % 3 else l + "\n" for k, l in enumerate(body[:13])], 1),
        (["\t" + l.strip() for l in body[:13]], 1),  # indentation is no difference
        (body[:6] + ["  other();"] + body[6:13], 0),
    ]
    bad = 0
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "a.cpp"), "w") as f:
            f.write("\n".join(["{"] + body[:7] + ["", "  }"] + body[7:] + ["}"]) + "\n")
        for k, (lines, want) in enumerate(cases):
            with open(os.path.join(d, "b.cpp"), "w") as f:
                f.write("\n".join(lines) + "\n")
            sink = open(os.devnull, "w")
            got = check(d, {"family": ["a.cpp", "b.cpp"]}, sink)
            if got != want:
                print(f"case {k}: {got} runs, expected {want}")
                bad += 1
        # A member that is not there fails the check.
        if check(d, {"family": ["a.cpp", "gone.cpp"]}, open(os.devnull, "w")) != 1:
            print("a missing member passed")
            bad += 1
        # The message names both files and the lines of the run.
        with open(os.path.join(d, "b.cpp"), "w") as f:
            f.write("\n".join(body[:13]) + "\n")
        import io
        msg = io.StringIO()
        check(d, {"family": ["a.cpp", "b.cpp"]}, msg)
        if "a.cpp:2-16 and b.cpp:1-13 share 13" not in msg.getvalue():
            print("message: " + msg.getvalue())
            bad += 1
    return bad


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if check(sys.argv[1]) else 0


if __name__ == "__main__":
    sys.exit(main())
