#!/usr/bin/env python3
"""Stand-in of the pager-mail network service for the line daemon tests.

It answers a data call (the modem simulator connects it for a dial that
gets CONNECT) with a login dialogue, takes one or more letters and ends
with BYE. Mail letters go on by SMTP to a real mail server; fax letters
are written to files. Texts on the line are CP932, lines end in CR LF.

Dialogue:
  service: banner, "ID:"             caller: user ID
  service: "Password:"               caller: password
  service: "LOGIN OK", "COMMAND>"    (wrong login: "LOGIN INCORRECT", hang-up)
  caller:  MAIL or FAX               service: "LETTER>"
  caller:  "TO:<dest>" then lines    service: "OK" for each line
                                     (over --max-lines: the line limit text)
  caller:  "."                       service: "送信完了 <n>", "COMMAND>"
  caller:  BYE                       service: "さようなら", hang-up

Every session is recorded in --record/session<n>.log (received lines, the
password as "<password ok>" or "<password bad>").
"""
import argparse
import os
import smtplib
import socket
import socketserver
import threading
from email.message import EmailMessage

LIMIT_TEXT = "行数を越えました"


class Service(socketserver.StreamRequestHandler):
    def out(self, text, end="\r\n"):
        self.wfile.write((text + end).encode("cp932"))
        self.wfile.flush()

    def line(self):
        data = b""
        while True:
            c = self.rfile.read(1)
            if not c:
                raise EOFError
            if c == b"\n":
                continue
            if c == b"\r":
                return data.decode("cp932", errors="replace")
            data += c

    def handle(self):
        opts = self.server.opts
        with self.server.lock:
            self.server.sessions += 1
            number = self.server.sessions
        log = open(os.path.join(opts.record, "session%d.log" % number), "w", encoding="utf-8")

        def rec(text):
            log.write(text + "\n")
            log.flush()

        try:
            if opts.refuse > 0 and number <= opts.refuse:
                rec("refused")
                return
            self.out("")
            self.out("PAGER-MAIL NETWORK")
            self.out("ID:", end="")
            uid = self.line()
            rec("ID " + uid)
            self.out("Password:", end="")
            pwd = self.line()
            good = uid == opts.user and pwd == opts.password
            rec("<password ok>" if good else "<password bad>")
            if not good:
                self.out("LOGIN INCORRECT")
                return
            self.out("LOGIN OK")
            self.out("COMMAND>")
            while True:
                cmd = self.line().strip()
                rec("CMD " + cmd)
                if cmd in ("MAIL", "FAX"):
                    self.letter(cmd, rec)
                    self.out("COMMAND>")
                elif cmd == "BYE":
                    if opts.drop_at_bye:
                        rec("dropped")
                        return
                    self.out("さようなら")
                    return
                elif cmd:
                    self.out("UNKNOWN COMMAND")
        except EOFError:
            rec("EOF")
        finally:
            log.close()

    def letter(self, kind, rec):
        opts = self.server.opts
        self.out("LETTER>")
        lines = []
        while True:
            text = self.line()
            if text == ".":
                break
            lines.append(text)
            rec("L " + text)
            if opts.max_lines and len(lines) > opts.max_lines:
                self.out(LIMIT_TEXT)
            else:
                self.out("OK")
        dest = lines[0][3:] if lines and lines[0].startswith("TO:") else ""
        body = lines[1:] if dest else lines
        with self.server.lock:
            self.server.letters += 1
            n = self.server.letters
        if kind == "MAIL":
            self.mail(dest, body, rec)
        else:
            # Whole or not at all under its name: the tests read it once it shows.
            name = os.path.join(opts.record, "fax%d.txt" % n)
            with open(name + ".tmp", "w", encoding="utf-8") as f:
                f.write("TO:" + dest + "\n" + "\n".join(body) + "\n")
            os.rename(name + ".tmp", name)
        self.out("送信完了 %d" % n)

    def mail(self, dest, body, rec):
        opts = self.server.opts
        to = [d[5:] for d in dest.split(",") if d.startswith("INET:")]
        subject = ""
        text = []
        for b in body:
            if b.startswith("SUB:") and not subject:
                subject = b[4:].strip()
            else:
                text.append(b)
        msg = EmailMessage()
        msg["From"] = "%s@pagermail.example.test" % opts.user
        msg["To"] = ", ".join(to)
        msg["Subject"] = subject
        msg.set_content("\n".join(text) + "\n")
        if not to:
            rec("no internet address")
            return
        with smtplib.SMTP("127.0.0.1", opts.smtp, timeout=30) as s:
            s.send_message(msg)
        rec("mailed to " + ",".join(to))


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--record", required=True)
    p.add_argument("--smtp", type=int, default=0)
    p.add_argument("--user", required=True)
    # The password comes in the environment: a command line is visible to
    # every process of the machine (and to the other tests' process lists).
    p.add_argument("--password-env", default="PMSERVICE_PASSWORD")
    p.add_argument("--max-lines", type=int, default=0)
    p.add_argument("--refuse", type=int, default=0, help="close the first N calls at once")
    p.add_argument("--drop-at-bye", action="store_true", help="hang up at BYE without the farewell")
    opts = p.parse_args()
    opts.password = os.environ[opts.password_env]
    os.makedirs(opts.record, exist_ok=True)
    srv = Server(("127.0.0.1", 0), Service)
    srv.opts = opts
    srv.lock = threading.Lock()
    srv.sessions = 0
    srv.letters = 0
    tmp = opts.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % srv.server_address[1])
    os.rename(tmp, opts.port_file)
    srv.serve_forever()


if __name__ == "__main__":
    main()
