#!/usr/bin/env python3
"""Checks that each mail protocol's client dialogue is written once, in its core.

Every production unit of the build's compile database, with every header of
the tree it includes, is read for the texts it builds as the compiler folds
them (cmake/clangscan.py, through libclang): each literal decoded and joined
to its neighbours, macros of any file expanded, a constant of any scope
(Verbs::kVerb) by its value, and a text followed through +, +=, <<, append,
QString::arg and a printf or std::format format (its precision, %c and
positional arguments) as far as the source gives it.
A text whose line begins with a client command of SMTP or POP3, in any case
(the protocols' verbs are case-insensitive), outside the protocol's core is
a second dialogue: its line reader, reply parser, deadlines and bounds would
drift from the core's. Test code is exempt by its target (clangscan). A file that uses the words for another purpose (a server reading
the commands, another protocol's client, a file format holding them) is
listed in its protocol's table with the reason; the table's "known" entries
are dialogues still on their way into the core. A listed file that no longer
holds a command fails too, so the lists only shrink.

  dialogues.py BUILD_DIR SOURCE_DIR   report every finding; exit 1 on one outside the lists
  dialogues.py --self-test            shows that each planted second dialogue fails and clean code passes
"""
import os
import re
import sys
import tempfile

import clangscan
import treescan

SMTP_CORE = "common/smtpcore/"
POP3_CORE = "common/pop3core/"
CORES = {"SMTP": SMTP_CORE, "POP3": POP3_CORE}

# (protocols, pattern, how) of a command that opens a line of a text: "any"
# matches in any case; "line" in any case when the text ends the line with
# CR LF (or LF), else as written in capitals. USER, PASS, TOP, LIST, STAT and
# QUIT are words of texts people read too, and FTP's commands.
_END = rb"(?:\r\n|\n)"
VERBS = [
    ({"SMTP"}, rb"MAIL FROM:", "any"),
    ({"SMTP"}, rb"RCPT TO:", "any"),
    ({"SMTP"}, rb"(?:EHLO|HELO)(?: |\0|" + _END + rb")", "any"),
    ({"SMTP"}, rb"DATA" + _END, "any"),
    ({"SMTP"}, rb"BDAT[ \0]", "any"),
    ({"SMTP"}, rb"STARTTLS" + _END, "any"),
    ({"SMTP"}, rb"AUTH (?:PLAIN|LOGIN|CRAM-MD5|DIGEST-MD5)", "any"),
    ({"SMTP", "POP3"}, rb"AUTH (?:XOAUTH2|OAUTHBEARER)", "any"),
    ({"SMTP"}, rb"(?:VRFY|EXPN) ", "any"),
    ({"SMTP", "POP3"}, rb"(?:RSET|NOOP)" + _END, "any"),
    ({"SMTP", "POP3"}, rb"QUIT" + _END, "any"),
    ({"POP3"}, rb"(?:APOP|RETR|DELE) ", "any"),
    ({"POP3"}, rb"(?:STLS|UIDL|CAPA)" + _END, "any"),
    ({"POP3"}, rb"(?:USER|PASS) ", "line"),
    ({"POP3"}, rb"TOP [0-9\0]", "line"),
    ({"POP3"}, rb"(?:STAT|LIST)(?:\r\n|\n| [0-9\0])", "line"),
]
_COMPILED = [(p, re.compile(pat, re.I), re.compile(pat), how) for p, pat, how in VERBS]

# A literal that is a bare verb is a command where it is handed to a call
# that sends (the sender adds the line end), not where it names a step in a
# log line or a folder: RSET, NOOP, EHLO, HELO, STLS, UIDL, CAPA, BDAT in any
# case, DATA, QUIT, STARTTLS, STAT and LIST as written in capitals.
BARE = [({"SMTP"}, re.compile(rb"(?i)EHLO|HELO|BDAT")), ({"SMTP", "POP3"}, re.compile(rb"(?i)RSET|NOOP")),
        ({"POP3"}, re.compile(rb"(?i)STLS|UIDL|CAPA")), ({"SMTP"}, re.compile(rb"DATA|STARTTLS")),
        ({"SMTP", "POP3"}, re.compile(rb"QUIT")), ({"POP3"}, re.compile(rb"STAT|LIST"))]
SENDERS = re.compile(r"(?i)^(?:send\w*|\w*command\w*|cmd\w*|ask\w*|exchange\w*|write\w*|put\w*|say\w*|"
                     r"tell\w*|request\w*|\w*prtcl\w*|emplace_back|push_back|append)$")

# Files that hold the words for another purpose, by protocol, with why.
ALLOWED = {
    "tools/ftplib/src/ftplib.cpp": ({"POP3", "SMTP"}, "FTP's client: USER, PASS, RETR, DELE, LIST, NOOP and QUIT are "
                                                      "FTP commands"),
    "mail/transfer/recv/src/dialogue.cpp": ({"SMTP"}, "the receiving server: it reads the commands, sends none"),
    "mail/transfer/common/include/mailxfer/boxfile.h": (
        {"SMTP"}, "the box file's envelope lines, which the receiver writes and the relay reads"),
}
# Dialogues on their way into the core: listed until they have moved.
KNOWN = {}

WANTED = re.compile(r"(?i)mail|rcpt|ehlo|helo|data|bdat|starttls|auth|vrfy|expn|rset|noop|quit|apop|retr|dele|stls|"
                    r"uidl|user|pass|top|stat|list|\\x|\\[0-7]|\\u|##")


def _line_starts(value):
    yield 0
    for m in re.finditer(rb"\n", value):
        if m.end() < len(value):
            yield m.end()


def commands(value, call=None):
    """(protocols, command) of each line of the text that begins with a client
    command; a bare verb counts when call (the call it is handed to) sends."""
    out = []
    if call and SENDERS.match(call):
        for protos, bare in BARE:
            if bare.fullmatch(value):
                return [(protos, value.decode("utf-8", "replace"))]
    for start in _line_starts(value):
        rest = value[start:]
        line_end = rest.find(b"\n")
        crlf = line_end >= 0
        for protos, any_case, caps, how in _COMPILED:
            m = (any_case if how == "any" or crlf else caps).match(rest)
            if m:
                shown = rest[:line_end if crlf else len(rest)].replace(b"\0", b"...").replace(b"\r", b"")
                out.append((protos, shown.decode("utf-8", "replace")))
                break
    return out


def findings(texts):
    """(protocols, rel, line, text) of each command outside its cores, one a line."""
    out = []
    seen = set()
    for rel, items in sorted(texts.items()):
        for line, value, _fn, call in items:
            for protos, shown in commands(value, call):
                if any(rel.startswith(CORES[p]) for p in protos):
                    continue
                key = (rel, line, frozenset(protos))
                if key in seen:
                    continue
                seen.add(key)
                out.append((frozenset(protos), rel, line, shown))
    return out


def scan(build, source):
    return findings(clangscan.texts(clangscan.facts(build, source)))


def judge(found, allowed=None, known=None):
    """(failures, listed) of the findings against the tables."""
    allowed = ALLOWED if allowed is None else allowed
    known = KNOWN if known is None else known
    failures, listed = [], []
    for protos, rel, line, shown in found:
        names = "/".join(sorted(protos))
        cores = " or ".join(CORES[p] for p in sorted(protos))
        text = f'{rel}:{line}: "{shown}": a {names} command outside {cores}: speak through the {names} core'
        for table, tag in ((allowed, "listed"), (known, "known, to be removed")):
            if rel in table and protos & table[rel][0]:
                listed.append(f"{tag}: {text}")
                break
        else:
            failures.append(text)
    for table in (allowed, known):
        for rel in sorted(table):
            if not any(f[1] == rel for f in found):
                failures.append(f"{rel}: listed for {'/'.join(sorted(table[rel][0]))} but holds no command: "
                                "take it off the list")
    return failures, listed


# Each form of a second dialogue, planted in a small build of its own.
P = ("#include <string>\n#include <vector>\n#include <sstream>\n#include <cstdio>\n#include <unistd.h>\n"
     "void Send(int, const std::string&); void Send(const std::string&); bool Ask(const std::string&);\n"
     "bool Ask(int, const std::string&); void Exchange(const std::string&); void SendPrtcl(const std::string&);\n"
     "void Log(const char*, ...); void Log(const std::string&); void Command(const std::string&); void Dbg(const char*, ...);\n"
     "bool broke(const char*); bool Offers(const std::string&, const char*); void Show(const char*); void at(std::vector<std::string>);\n"
     "struct Conn { void SendCommand(const std::string&); };\n"
     "namespace fmt { template <class... A> std::string format(const char*, A...); }\n"
     "namespace stdx { template <class... A> std::string format(const char*, A...); }\n")
PLANTED = {
    "services/x/src/a.cpp": P + 'void T(int s, const std::string& from) { Send(s, "MAIL FROM:<" + from + ">\\r\\n"); }\n',
    "services/x/src/fmt.cpp": P + 'void T(char* buf, const std::string& from) { snprintf(buf, 99, "%s FROM:<%s>\\r\\n", "MAIL", from.c_str()); }\n',
    "services/x/src/lower.cpp": P + 'void T(char* buf, const std::string& from) { snprintf(buf, 99, "mail from:<%s>\\r\\n", from.c_str()); }\n',
    "services/x/src/verbarg.cpp": P + 'void T(char* buf, const std::string& to) { snprintf(buf, 99, "%s:<%s>\\r\\n", "RCPT TO", to.c_str()); }\n',
    "services/x/src/precision.cpp": P + 'void T(char* o, const char* f) { snprintf(o, 99, "%.4s FROM:<%s>", "MAILBOX", f); }\n',
    "services/x/src/char.cpp": P + "void T(char* o, const char* f) { snprintf(o, 99, \"%cAIL FROM:<%s>\", 'M', f); }\n",
    "services/x/src/positional.cpp": P + 'void T(char* o, const char* t) { snprintf(o, 99, "%2$s TO:<%1$s>", t, "RCPT"); }\n',
    "services/x/src/stream.cpp": P + 'void T(std::ostringstream& os, const std::string& f) { os << "MAIL" << " FROM:<" << f << ">"; }\n',
    "services/x/src/plusequal.cpp": P + 'void T(int fd, const std::string& t) { std::string s = "RCPT"; s += " TO:<"; s += t; Send(fd, s); }\n',
    "services/x/src/append.cpp": P + 'void T(int fd) { std::string s; s.append("RET"); s.append("R 1\\r\\n"); Send(fd, s); }\n',
    "services/x/src/member.cpp": P + ('struct Verbs { static constexpr const char* kVerb = "MAIL"; };\n'
                                      'void T(int fd) { Send(fd, std::string(Verbs::kVerb) + " FROM:<a@example>"); }\n'),
    "mail/x/src/raw.cpp": P + 'void T(Conn& c) { c.SendCommand(R"(EHLO relay.example)"); }\n',
    "mail/x/src/adjacent.cpp": P + 'void T(int fd) { Send(fd, "MAIL " "FROM:<a@example>\\r\\n"); }\n',
    "mail/x/src/macro.cpp": P + '#define VERB "RCPT"\nvoid T(int fd, const std::string& to) { Send(fd, VERB " TO:<" + to + ">"); }\n',
    "mail/x/src/constant.cpp": P + 'constexpr const char* kHello = "EHLO";\nvoid H(int fd, const std::string& host) { Send(fd, kHello + std::string(" ") + host); }\n',
    "monitors/x/src/c.cpp": P + 'void T(int fd) { write(fd, "DATA\\r\\n", 6); }\n',
    "monitors/x/src/data.cpp": P + 'void T(int fd) { write(fd, "Data\\r\\n", 6); }\n',
    "monitors/x/src/bdat.cpp": P + 'std::string T(int size) { return stdx::format("BDAT {} LAST\\r\\n", size); }\n',
    "monitors/x/src/rset.cpp": P + 'void T(int fd) { Send(fd, "RSET\\r\\n"); }\n',
    "monitors/x/src/quit.cpp": P + 'void T(int fd) { Send(fd, "quit\\r\\n"); }\n',
    "monitors/x/src/noop.cpp": P + 'void T() { Ask("NOOP"); }\n',
    "monitors/x/src/group.cpp": P + 'void T() { std::vector<std::string> g; g.emplace_back("RSET"); g.emplace_back("DATA"); }\n',
    "telephony/x/src/d.cpp": P + 'std::string T(const std::string& a) { auto cmd = std::string("RCPT TO: <") + a + ">"; return cmd; }\n',
    "tools/x/src/e.cpp": P + 'void T(int fd) { Send(fd, "STARTTLS\\r\\n"); }\n',
    "gui/x/src/f.cpp": P + 'void T(const std::string& token) { Ask("AUTH PLAIN " + token); }\n',
    "mail/y/src/p.cpp": P + 'void T(const std::string& user) { SendPrtcl("USER " + user + "\\r\\n"); }\n',
    "monitors/y/src/q.cpp": P + 'void T() { Exchange("STLS\\r\\n"); }\n',
    "gui/y/src/r.cpp": P + 'void T(const std::string& u, const std::string& d) { Send("APOP " + u + " " + d); }\n',
    "services/y/src/s.cpp": P + 'void T(Conn& c, int n) { c.SendCommand("RETR " + std::to_string(n)); }\n',
    "services/y/src/fmt.cpp": P + 'std::string T(int n) { return stdx::format("{} {}\\r\\n", "RETR", n); }\n',
    "services/y/src/lower.cpp": P + 'std::string T(int n) { return fmt::format("retr {}\\r\\n", n); }\n',
    "services/y/src/escape.cpp": P + 'void T(int n) { Send("RETR\\x20" + std::to_string(n)); }\n',
    "services/y/src/octal.cpp": P + 'void T(int n) { Send("\\122ETR " + std::to_string(n)); }\n',
    "tools/y/src/t.cpp": P + 'void T() { Ask("AUTH XOAUTH2\\r\\n"); Ask("UIDL"); }\n',
    "tools/y/src/list.cpp": P + 'void T() { Ask("list\\r\\n"); }\n',
    # In a header of another folder, through a macro of another file, in a
    # bench folder of production code, in an .inl file.
    "common/h/include/h/hello.h": P + 'inline void Hello(int fd) { Send(fd, "EHLO me\\r\\n"); }\n',
    "services/z/src/viaheader.cpp": '#include "h/hello.h"\nvoid T(int fd) { Hello(fd); }\n',
    "services/z/src/viamacro.cpp": P + '#include "h/verbs.h"\nvoid T(int fd) { Send(fd, QUIT_LINE); }\n',
    "monitors/z/bench/bench_dialogue.cpp": P + 'void T(int fd) { Send(fd, "RSET\\r\\n"); }\n',
    "services/z/src/dele.inl": 'inline std::string Dele(int n) { return "DELE " + std::to_string(n); }\n',
    "services/z/src/viainl.cpp": P + '#include "dele.inl"\nvoid T(int n) { Send(Dele(n)); }\n',
}
SUPPORT = {"common/h/include/h/verbs.h": '#define QUIT_LINE "QU" "IT\\r\\n"\n'}
VIA = {"services/z/src/viaheader.cpp": "common/h/include/h/hello.h", "services/z/src/viainl.cpp": "services/z/src/dele.inl"}
CLEAN = {
    "common/smtpcore/src/core.cpp": P + 'void T(int w) { Ask(w, "MAIL FROM:<a>"); Ask(w, "EHLO x"); Ask(w, "DATA\\r\\n"); Ask(w, "QUIT"); }\n',
    "common/pop3core/src/d.cpp": P + ('void T(const std::string& user, const std::string& n) {\n'
                                      '  Command("USER " + user); Command("STLS"); Command("RETR " + n); Command("QUIT"); }\n'),
    "mail/y/src/ok.cpp": (P + 'void smtpMailFrom(int, const char*, int);\n'
                          'bool T(const std::string& caps, int n, const char* password) {\n'
                          '  // Send "MAIL FROM:<a>" in a comment\n'
                          '  /* "EHLO x" */ const char* d = "DATA\\\\Template"; (void)d;\n'
                          '  const char* k = "HELOISE"; (void)k;\n'
                          '  broke("DATA"); Offers(caps, "STARTTLS"); Log("Quit requested");\n'
                          '  const char* s = "STATUS"; auto l = "LIST"; auto u = "USERS"; Log("User %s not found", u); (void)s; (void)l;\n'
                          '  Log("PASS"); Ask("LISTING\\r\\n"); Show("Top of the list");\n'
                          '  Log(stdx::format("{} mails\\r\\n", n)); Log("Password: %s\\n", "****");\n'
                          '  Dbg("%s: no id", "Uidl"); at({"DATA", "SCRIPT"}); return broke("RSET"); }\n'),
    "mail/y/tests/t.cpp": P + 'void T() { Send("MAIL FROM:<a>\\r\\n"); Send("USER alice\\r\\n"); }\n',
}
UNITS = sorted(p for p in {**PLANTED, **CLEAN} if p.endswith(".cpp"))


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        build, src = clangscan.plant_build(tmp, {**PLANTED, **SUPPORT, **CLEAN}, UNITS, tests={"mail/y/tests/t.cpp"})
        found = findings(clangscan.texts(clangscan.facts(build, src, jobs=4, progress=False)))
    failures, _ = judge(found, {}, {})
    ok = treescan.planted_found(failures, PLANTED, CLEAN, "command", VIA) and ok
    # A listed file that no longer holds a command is reported.
    stale, _ = judge([], {"tools/z/src/a.cpp": ({"POP3"}, "FTP")}, {"mail/z/src/b.cpp": ({"SMTP"}, "moving")})
    if len(stale) != 2:
        print(f"self-test: listed files without a command were not reported: {stale}")
        ok = False
    if ok:
        print("self-test: each planted dialogue fails, clean code passes")
        for x in failures:
            print("  " + x)
    return 0 if ok else 1


def main(argv):
    def run(build, source):
        failures, listed = judge(scan(build, source))
        return treescan.report(listed, failures, "finding(s): a protocol's dialogue outside its core",
                               "each protocol's client dialogue is in its core: " + ", ".join(sorted(CORES)))
    return treescan.check_main(argv, __doc__, self_test, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
