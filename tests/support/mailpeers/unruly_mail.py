"""A mail server that misbehaves where its plan says: SMTP or POP3 on
127.0.0.1 or the address given. Arguments: <dir> <port> smtp|pop3 [address]. Before each connection the
test may write <dir>/plan: entries "STEP WHAT" separated by ";".

SMTP steps: greeting ehlo helo mail rcpt data dot rset noop quit.
POP3 steps: greeting user pass stat uidl list retr top dele noop quit.
WHAT: "trickle" (SMTP: continuation lines of the reply, one each 50 ms,
never the last; POP3: the status line, or at uidl, list, retr and top the
answer's lines, a byte each 50 ms, never ending), "never" (no answer at all,
the connection kept), "close" (the connection closed), "reset" (closed with
a TCP reset); at the dot only "hold" (the mail stored, then the connection
closed with no reply). The entry "smtputf8 on" makes EHLO offer SMTPUTF8
(RFC 6531); the MAIL command of each stored mail is kept in <n>.mail.

Without a plan each step is answered as a server does. Stored mails go to
<dir>/spool/<n>.eml with <n>.env (MAIL FROM, then one RCPT a line); the
POP3 mailbox holds the files of <dir>/box (one mail each, CR LF lines).
Each connection is noted in <dir>/connections (one line each: its number
and the plan it met). The port is written to <dir>/ready when listening.
"""
import asyncio
import os
import socket
import struct
import sys


def read_plan(folder):
    try:
        with open(os.path.join(folder, "plan")) as f:
            text = f.read().strip()
    except FileNotFoundError:
        return {}
    plan = {}
    for entry in filter(None, (e.strip() for e in text.split(";"))):
        step, _, what = entry.partition(" ")
        plan[step.lower()] = what.strip()
    return plan


class Session:
    count = 0

    def __init__(self, folder, reader, writer):
        self.folder, self.reader, self.writer = folder, reader, writer
        self.plan = read_plan(folder)
        Session.count += 1
        with open(os.path.join(folder, "connections"), "a") as f:
            f.write("%d %s\n" % (Session.count, ";".join("%s %s" % kv for kv in self.plan.items())))

    async def send(self, text):
        self.writer.write(text.encode("utf-8", "surrogateescape") + b"\r\n")
        await self.writer.drain()

    def reset(self):
        sock = self.writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.writer.transport.abort()

    async def never(self):
        # The connection stays; what the client sends is read and dropped.
        while await self.reader.read(4096):
            pass

    async def misbehave(self, step, code):
        """True when the plan took this step (the session is over)."""
        what = self.plan.get(step)
        if not what:
            return False
        if what == "close":
            self.writer.close()
        elif what == "reset":
            self.reset()
        elif what == "never":
            await self.never()
        elif what == "trickle":
            await self.trickle(code)
        else:
            return False
        return True

    async def trickle(self, code):
        while not self.writer.is_closing():
            await self.send("%s-still talking" % code)
            await asyncio.sleep(0.05)

    async def line(self):
        data = await self.reader.readline()
        if not data:
            return None
        return data.rstrip(b"\r\n").decode("utf-8", "surrogateescape")


class Smtp(Session):
    async def run(self):
        if await self.misbehave("greeting", "220"):
            return
        await self.send("220 unruly.test ESMTP")
        sender, rcpts = None, []
        while True:
            cmd = await self.line()
            if cmd is None:
                return
            verb = cmd.split(" ", 1)[0].upper().split(":", 1)[0]
            step = {"EHLO": "ehlo", "HELO": "helo", "MAIL": "mail", "RCPT": "rcpt", "DATA": "data",
                    "RSET": "rset", "NOOP": "noop", "QUIT": "quit"}.get(verb)
            if step and await self.misbehave(step, "250" if step != "data" else "354"):
                return
            if verb == "EHLO":
                utf8 = "250-SMTPUTF8\r\n" if self.plan.get("smtputf8") == "on" else ""
                await self.send("250-unruly.test\r\n250-PIPELINING\r\n" + utf8 + "250 8BITMIME")
            elif verb == "MAIL":
                sender, rcpts = cmd[cmd.find("<") + 1:cmd.rfind(">")], []
                self.mail_cmd = cmd
                await self.send("250 2.1.0 Ok")
            elif verb == "RCPT":
                rcpts.append(cmd[cmd.find("<") + 1:cmd.rfind(">")])
                await self.send("250 2.1.5 Ok")
            elif verb == "DATA":
                await self.send("354 End data with <CR><LF>.<CR><LF>")
                body = bytearray()
                while True:
                    data = await self.reader.readline()
                    if not data:
                        return
                    if data in (b".\r\n", b".\n"):
                        break
                    body += data[1:] if data.startswith(b"..") else data
                what = self.plan.get("dot")
                if what == "hold":
                    self.store(sender, rcpts, body)
                    self.writer.close()
                    return
                if await self.misbehave("dot", "250"):
                    return
                self.store(sender, rcpts, body)
                await self.send("250 2.0.0 Ok: queued")
            elif verb == "QUIT":
                await self.send("221 2.0.0 Bye")
                self.writer.close()
                return
            elif verb in ("HELO", "RSET", "NOOP"):
                await self.send("250 2.0.0 Ok")
            else:
                await self.send("502 5.5.2 Error: command not recognized")

    def store(self, sender, rcpts, body):
        spool = os.path.join(self.folder, "spool")
        os.makedirs(spool, exist_ok=True)
        n = len([f for f in os.listdir(spool) if f.endswith(".eml")]) + 1
        stem = os.path.join(spool, "%06d" % n)
        with open(stem + ".env.tmp", "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("%s\n" % sender)
            for r in rcpts:
                f.write(r + "\n")
        with open(stem + ".eml.tmp", "wb") as f:
            f.write(bytes(body))
        with open(stem + ".mail", "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(getattr(self, "mail_cmd", "") + "\n")
        os.rename(stem + ".env.tmp", stem + ".env")
        os.rename(stem + ".eml.tmp", stem + ".eml")


class Pop3(Session):
    def mails(self):
        box = os.path.join(self.folder, "box")
        names = sorted(os.listdir(box)) if os.path.isdir(box) else []
        out = []
        for n in names:
            with open(os.path.join(box, n), "rb") as f:
                out.append((n, f.read()))
        return out

    async def trickle_bytes(self, text):
        for b in text:
            if self.writer.is_closing():
                return
            self.writer.write(bytes([b]))
            await self.writer.drain()
            await asyncio.sleep(0.05)
        await self.never()

    async def answer(self, step, status, lines=None):
        """The status line, and the lines of a multi-line answer."""
        what = self.plan.get(step)
        if what == "trickle":
            if lines is None:
                await self.trickle_bytes((status + " and on and on " * 100).encode())
            else:
                await self.send(status)
                await self.trickle_bytes(b"".join(l + b"\r\n" for l in lines) * 100)
            return False
        if what and await self.misbehave(step, ""):
            return False
        await self.send(status)
        if lines is not None:
            for l in lines:
                self.writer.write((b"." + l if l.startswith(b".") else l) + b"\r\n")
            self.writer.write(b".\r\n")
            await self.writer.drain()
        return True

    async def run(self):
        if not await self.answer("greeting", "+OK unruly POP3 ready"):
            return
        mails = self.mails()
        while True:
            cmd = await self.line()
            if cmd is None:
                return
            words = cmd.split()
            verb = words[0].upper() if words else ""
            arg = int(words[1]) if len(words) > 1 and words[1].isdigit() else 0
            mail = mails[arg - 1][1] if 0 < arg <= len(mails) else None
            if verb in ("USER", "PASS", "NOOP", "DELE", "RSET"):
                ok = await self.answer(verb.lower(), "+OK")
            elif verb == "STAT":
                ok = await self.answer("stat", "+OK %d %d" % (len(mails), sum(len(m) for _, m in mails)))
            elif verb == "UIDL":
                ok = await self.answer("uidl", "+OK", [b"%d %s" % (i + 1, n.encode()) for i, (n, _) in enumerate(mails)])
            elif verb == "LIST":
                ok = await self.answer("list", "+OK", [b"%d %d" % (i + 1, len(m)) for i, (_, m) in enumerate(mails)])
            elif verb in ("RETR", "TOP") and mail is not None:
                text = mail.split(b"\r\n\r\n", 1)[0] + b"\r\n" if verb == "TOP" else mail
                ok = await self.answer(verb.lower(), "+OK", text.rstrip(b"\r\n").split(b"\r\n"))
            elif verb == "QUIT":
                await self.answer("quit", "+OK bye")
                self.writer.close()
                return
            else:
                ok = await self.answer("", "-ERR unknown command")
            if not ok:
                return


def main():
    folder, port, proto = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    host = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.1"
    kind = Smtp if proto == "smtp" else Pop3

    async def serve(reader, writer):
        try:
            await kind(folder, reader, writer).run()
        except (ConnectionError, OSError):
            pass
        finally:
            if not writer.is_closing():
                writer.close()

    async def start():
        server = await asyncio.start_server(serve, host, port, reuse_address=True)
        with open(os.path.join(folder, "ready.tmp"), "w") as f:
            f.write("%d\n" % port)
        os.rename(os.path.join(folder, "ready.tmp"), os.path.join(folder, "ready"))
        async with server:
            await server.serve_forever()

    asyncio.run(start())


if __name__ == "__main__":
    main()
