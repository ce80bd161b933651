#!/usr/bin/env python3
"""Checks that each mail protocol's client dialogue is written once, in its core.

Every production source of the tree is read for string literals that begin
with a client command of a protocol (the literal's text as written in the
source, escapes included). Such a command outside the protocol's core is a
second dialogue: its line reader, reply parser and bounds would drift from
the core's. Code under a tests, testsupport, bench or fuzz folder is
exempt; comments are no code. A file that uses the words for another
purpose (a server reading the commands, a file format holding them) is
listed in its protocol's table with the reason; a listed file that no
longer holds a command fails too, so the list only shrinks.

  dialogues.py SOURCE_DIR   report every finding; exit 1 when there is one
  dialogues.py --self-test  shows that a planted second dialogue fails and clean code passes
"""
import os
import re
import sys
import tempfile

import treescan


# A protocol's table: its name, the folder of its core, the patterns of its
# client commands (matched at the start of a literal), the listed files with
# their reasons, and for the self-test a planted second dialogue per file
# and code that must pass.
PROTOCOLS = [
    {
        "name": "POP3",
        "core": "common/pop3core/",
        # USER, PASS, RETR and DELE are FTP's words too, STAT and LIST many
        # protocols': those count with their arguments or line end only.
        "commands": [r"(USER|PASS|APOP|RETR|DELE|TOP) ", r"(STLS|UIDL)(\\r\\n|$)", r"(STAT|LIST)\\r\\n",
                     r"AUTH XOAUTH2"],
        "allowed": {
            "tools/ftplib/src/ftplib.cpp": "FTP's client: USER, PASS, RETR and DELE are FTP commands",
        },
        "planted": {
            "mail/x/src/p.cpp": 'SendPrtcl("USER " + user + "\\r\\n");\n',
            "monitors/x/src/q.cpp": 'Exchange("STLS\\r\\n");\n',
            "gui/x/src/r.cpp": 'Send("APOP " + user + " " + digest);\n',
            "services/x/src/s.cpp": 'c.SendCommand("RETR " + std::to_string(n));\n',
            "tools/x/src/t.cpp": 'Ask("AUTH XOAUTH2\\r\\n"); Ask("UIDL");\n',
        },
        "clean": {
            "common/pop3core/src/d.cpp": 'Command("USER " + user); Command("STLS"); Command("RETR " + n);\n',
            "mail/z/src/ok.cpp": ('// Send "USER alice" in a comment\n'
                                  'const char* k = "STATUS"; auto l = "LIST"; auto u = "USERS";\n'
                                  'dlg.UserPass(password); Log("PASS"); Ask("LISTING\\r\\n");\n'),
            "mail/z/tests/t.cpp": 'Send("USER alice\\r\\n");\n',
        },
    },
    {
        "name": "SMTP",
        "core": "common/smtpcore/",
        # A bare "DATA" or "STARTTLS" is also a log text or a keyword of EHLO's
        # reply; a dialogue of its own cannot do without MAIL, RCPT and EHLO.
        "commands": [r"MAIL FROM:", r"RCPT TO:", r"(EHLO|HELO)( |\\r\\n|$)", r"DATA\\r\\n",
                     r"STARTTLS\\r\\n", r"AUTH (PLAIN|LOGIN|CRAM-MD5)"],
        "allowed": {
            "mail/transfer/recv/src/dialogue.cpp": "the receiving server: it reads MAIL and RCPT, sends none",
            "mail/transfer/common/include/mailxfer/boxfile.h":
                "the box file's envelope lines, which the receiver writes and the relay reads",
        },
        "planted": {
            "services/x/src/a.cpp": 'Send(s, "MAIL FROM:<" + from + ">\\r\\n");\n',
            "mail/x/src/b.cpp": 'c.SendCommand("EHLO " + host);\n',
            "monitors/x/src/c.cpp": 'write(fd, "DATA\\r\\n", 6);\n',
            "telephony/x/src/d.cpp": 'auto cmd = std::string("RCPT TO: <") + a + ">";\n',
            "tools/x/src/e.cpp": 'Send(fd, "STARTTLS\\r\\n");\n',
            "gui/x/src/f.cpp": 'Ask("AUTH PLAIN " + token);\n',
        },
        "clean": {
            "common/smtpcore/src/core.cpp": 'Ask(w, "MAIL FROM:<a>"); Ask(w, "EHLO x"); Ask(w, "DATA\\r\\n");\n',
            "mail/y/src/ok.cpp": ('// Send "MAIL FROM:<a>" in a comment\n'
                                  '/* "EHLO x" */ const char* d = "DATA\\\\Template";\n'
                                  'const char* k = "HELOISE"; smtpcore::MailFrom(w, path, r);\n'
                                  'broke("DATA"); Offers(caps, "STARTTLS");\n'),
            "mail/y/tests/t.cpp": 'Send("MAIL FROM:<a>\\r\\n");\n',
        },
    },
]

LITERAL = re.compile(r'"((?:\\.|[^"\\\n])*)"')


def findings_in(rel, text):
    """(protocol name, finding) for each command literal outside its core."""
    out = []
    code = treescan.blank(text, strings=False)
    for proto in PROTOCOLS:
        if rel.startswith(proto["core"]):
            continue
        rules = [re.compile(p) for p in proto["commands"]]
        for m in LITERAL.finditer(code):
            body = m.group(1)
            if any(r.match(body) for r in rules):
                line = code.count("\n", 0, m.start()) + 1
                out.append((proto["name"], rel, f'{rel}:{line}: "{body}": a {proto["name"]} command outside '
                                                f'{proto["core"]}: speak through the {proto["name"]} core'))
    return out


def scan(source):
    found = []
    for rel, text in treescan.sources(source):
        found.extend(findings_in(rel, text))
    return found


def judge(found):
    """The failures: findings in files not listed, and listed files without one."""
    failures, listed = [], []
    for proto in PROTOCOLS:
        allowed = proto["allowed"]
        hits = [f for f in found if f[0] == proto["name"]]
        for _, rel, text in hits:
            (listed if rel in allowed else failures).append(text)
        for rel in sorted(allowed):
            if not any(f[1] == rel for f in hits):
                failures.append(f"{rel}: listed for {proto['name']} but holds no command: take it off the list")
    return failures, listed


def self_test():
    planted, clean = {}, {}
    for proto in PROTOCOLS:
        planted.update(proto["planted"])
        clean.update(proto["clean"])
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        for rel, text in {**planted, **clean}.items():
            path = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        found = scan(tmp)
    texts = [f[2] for f in found]
    for rel in planted:
        if not any(x.startswith(rel + ":") for x in texts):
            print(f"self-test: the planted command in {rel} was not found")
            ok = False
    for rel in clean:
        hits = [x for x in texts if x.startswith(rel + ":")]
        if hits:
            print(f"self-test: clean code reported: {hits}")
            ok = False
    # A listed file that no longer holds a command is reported.
    failures, _ = judge([])
    if not all(any(rel in f for f in failures) for p in PROTOCOLS for rel in p["allowed"]):
        print("self-test: a listed file without a command was not reported")
        ok = False
    if ok:
        print("self-test: planted dialogues fail, clean code passes")
        for x in texts:
            print("  " + x)
    return 0 if ok else 1


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    failures, listed = judge(scan(argv[1]))
    for x in listed:
        print("listed: " + x)
    for x in failures:
        print(x)
    if failures:
        print(f"{len(failures)} finding(s): a protocol's dialogue outside its core")
        return 1
    print("each protocol's client dialogue is in its core: " + ", ".join(p["name"] for p in PROTOCOLS))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
