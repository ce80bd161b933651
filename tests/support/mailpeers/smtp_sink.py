"""An SMTP sink for the tests: stores every message under <dir>/spool;
recipients of the domain bounce.test are refused for good. Arguments:
<dir> <port> [refused address ...] [--host=ADDR] [--tls-cert=PEM --tls-key=PEM]
[--starttls] [--tempfail=ADDRESS:N ...] [--data-delay=SECONDS]
[--rcpt-delay=SECONDS] [--datacmd-delay=SECONDS] [--quit-delay=SECONDS]
[--max-rcpts=N] [--refuse-sender=ADDRESS ...] [--kill-after-data=PIDFILE]
[--kill-delay-ms=LOW-HIGH] [--kill-before-reply=PIDFILE] [--auth=USER:PASSWORD]
(--tls-*: SMTPS with that certificate, or with --starttls plain SMTP that
requires STARTTLS before MAIL; --tempfail: the first N RCPTs of
that address get 451, later ones are taken; --data-delay: each message is
stored at once and its 250 sent that many seconds later; --rcpt-delay:
each RCPT is answered that many seconds later, nothing stored meanwhile;
--datacmd-delay: the DATA command is answered (354) that many seconds
later, so the mail waits at DATA with nothing of it sent or stored;
--quit-delay: QUIT, which comes after the mail's 250, is answered that many
seconds later; --max-rcpts: a transaction takes N recipients, each further
RCPT gets 452; --refuse-sender: MAIL FROM that address gets 550;
--kill-after-data: once the 250 to a message's end is written, when PIDFILE
exists (holding a PID, and optionally after a blank a text the message must
hold) it is removed and the process it names is killed with SIGKILL after
a random wait of 0-10 ms (--kill-delay-ms: LOW-HIGH), the PID, the wait
drawn and the time the kill took written to PIDFILE.done (the sink then
runs at nice -10 where it may, as the service does); --kill-before-reply: the same once the message is
stored, before its 250 is written; --auth: AUTH PLAIN and LOGIN offered on
plain SMTP too, mail taken only after a login with that user and password,
each AUTH attempt written to <dir>/auth.log as "<mechanism> <ok|bad>"; --stats: beside each
message <n>.stat, one line of monotonic clock seconds (CLOCK_MONOTONIC, as a
program's steady clock): "end=<the mail's final dot arrived> reply=<its 250
written> data=<the DATA command came> alone=<1 when the final dot came in a
read of its own, after the rest of the mail> session=<the number of the
connection that carried it, 1 the first> body=<the read before the final
dot's came, or the dot's own when it came with the rest>" (reply=0 for a
final dot never answered), <dir>/sessions.max, the most
connections open at once, and <dir>/session-<n>.log, the command words of
connection n in the order they came, one a line, a refused final dot as
"DATA-REFUSED"); --refuse-data=TEXT: a mail holding TEXT gets 554 to its
final dot (nothing stored); --close-after=N: a connection is closed by the
sink once N mails went over it (after the N-th 250, as an idle server's
time-out closes it); --421-at-mail-after=N: on a connection that carried N
mails, the next MAIL gets 421 and the connection is closed (a server that
ends a connection as the client begins its next mail); --reset-dots=PERCENT:
that share of mails (drawn at random) is stored and its connection then
reset (RST) with no reply to the final dot; --hang-dots=PERCENT: that share
is stored and its final dot never answered, the connection left open until
the client ends it; --dot-seed=N: the draws start from N; --cut-once: a
mail whose Message-ID was cut before is answered (a relay that cut one
attempt takes the next); --hang-data=TEXT: a mail holding TEXT is stored
and its final dot never answered (a mail sent again as well); --smtputf8: EHLO
offers SMTPUTF8 (RFC 6531) and addresses beyond ASCII are taken (aiosmtpd's
controller offers it unless told otherwise); --no-smtputf8: it is not
offered."""
import asyncio
import os
import random
import signal
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult


def kill_named(kill_file, low_ms, high_ms, content):
    """Kills the process kill_file names (when it exists, and when the mail
    holds the text it names after the PID) after a random wait."""
    if not kill_file or not os.path.exists(kill_file):
        return
    with open(kill_file, "rb") as f:
        words = f.read().split(b" ", 1)
    if len(words) > 1 and words[1] not in (content or b""):
        return
    pid = int(words[0].strip() or b"0")
    os.unlink(kill_file)
    wait_ms = random.uniform(low_ms, high_ms)
    # The loop stands still meanwhile: the client hears nothing more first.
    start = time.monotonic()
    time.sleep(wait_ms / 1000.0)
    if pid > 0:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    took_ms = (time.monotonic() - start) * 1000.0
    with open(kill_file + ".done.tmp", "w") as f:
        f.write("%d %.3f %.3f\n" % (pid, wait_ms, took_ms))
    os.rename(kill_file + ".done.tmp", kill_file + ".done")


class SinkSMTP(SMTP):
    datacmd_delay = 0.0
    kill_file = None
    kill_low_ms = 0.0
    kill_high_ms = 10.0
    stats_dir = None
    sessions = 0
    sessions_max = 0
    sessions_made = 0
    close_after = 0
    fail_mail_after = 0

    def note(self, word):
        """Appends a command word to the connection's log (with --stats)."""
        if SinkSMTP.stats_dir:
            with open(os.path.join(SinkSMTP.stats_dir, "session-%d.log" % self.session_no), "a") as f:
                f.write(word + "\n")

    async def smtp_MAIL(self, arg):
        self.note("MAIL")
        if SinkSMTP.fail_mail_after and self.mails_carried >= SinkSMTP.fail_mail_after:
            await self.push("421 4.4.2 closing this connection")
            self.transport.close()
            return
        await super().smtp_MAIL(arg)

    def connection_made(self, transport):
        SinkSMTP.sessions_made += 1
        self.session_no = SinkSMTP.sessions_made
        self.mails_carried = 0
        if SinkSMTP.stats_dir:
            SinkSMTP.sessions += 1
            if SinkSMTP.sessions > SinkSMTP.sessions_max:
                SinkSMTP.sessions_max = SinkSMTP.sessions
                with open(os.path.join(SinkSMTP.stats_dir, "sessions.max.tmp"), "w") as f:
                    f.write("%d\n" % SinkSMTP.sessions_max)
                os.rename(os.path.join(SinkSMTP.stats_dir, "sessions.max.tmp"),
                          os.path.join(SinkSMTP.stats_dir, "sessions.max"))
        super().connection_made(transport)

    def connection_lost(self, exc):
        if SinkSMTP.stats_dir:
            SinkSMTP.sessions -= 1
        super().connection_lost(exc)

    def data_received(self, data):
        if SinkSMTP.stats_dir:
            now = time.monotonic()
            if data.endswith(b"\r\n.\r\n") or data == b".\r\n":
                # The end of a mail's data: when it came, whether alone, and
                # when the rest of the mail came before it.
                self.end_time = now
                self.end_alone = data == b".\r\n"
                self.body_time = getattr(self, "last_read", now) if self.end_alone else now
            self.last_read = now
        super().data_received(data)

    async def smtp_DATA(self, arg):
        self.note("DATA")
        if self.datacmd_delay > 0 and self.envelope.rcpt_tos:
            await asyncio.sleep(self.datacmd_delay)
        self.data_time = time.monotonic()
        self.refused_end = False
        await super().smtp_DATA(arg)
        if self.refused_end:
            self.note("DATA-REFUSED")
            return
        self.mails_carried += 1
        # The 250 is written (and drained): the client is killed a moment after it.
        kill_named(self.kill_file, self.kill_low_ms, self.kill_high_ms, getattr(self, "last_content", None))
        if SinkSMTP.close_after and self.mails_carried >= SinkSMTP.close_after:
            self.transport.close()


def noted(verb):
    """The command as aiosmtpd answers it, its word noted first."""
    async def command(self, arg):
        self.note(verb)
        await getattr(SMTP, "smtp_" + verb)(self, arg)
    return command


for _verb in ("EHLO", "HELO", "RCPT", "RSET", "NOOP", "QUIT"):
    setattr(SinkSMTP, "smtp_" + _verb, noted(_verb))


class SinkController(Controller):
    def factory(self):
        return SinkSMTP(self.handler, **self.SMTP_kwargs)


def write_stat(server, base, reply):
    """With --stats: what the sink saw of the stored mail base (reply 0:
    never answered)."""
    if not SinkSMTP.stats_dir:
        return
    with open(base + ".stat.tmp", "w") as f:
        f.write("end=%.6f reply=%.6f data=%.6f alone=%d session=%d body=%.6f\n" %
                (getattr(server, "end_time", 0.0), reply, getattr(server, "data_time", 0.0),
                 1 if getattr(server, "end_alone", False) else 0, server.session_no,
                 getattr(server, "body_time", 0.0)))
    os.rename(base + ".stat.tmp", base + ".stat")


class Handler:
    def __init__(self, spool, refuse=(), tempfail=None, data_delay=0.0, rcpt_delay=0.0, quit_delay=0.0,
                 max_rcpts=0, refuse_senders=(), kill_before_reply=None, refuse_data=None, reset_dots=0.0,
                 hang_dots=0.0, dot_seed=None, cut_once=False, hang_data=None):
        self.spool = spool
        self.cut_once = cut_once
        self.cut_ids = set()
        self.hang_data = hang_data
        self.reset_dots = reset_dots
        self.hang_dots = hang_dots
        self.draw = random.Random(dot_seed)
        self.refuse_data = refuse_data
        self.kill_before_reply = kill_before_reply
        self.max_rcpts = max_rcpts
        self.refuse_senders = {r.lower() for r in refuse_senders}
        self.quit_delay = quit_delay
        self.data_delay = data_delay
        self.rcpt_delay = rcpt_delay
        self.n = 0
        self.refuse = {r.lower() for r in refuse}
        self.tempfail = dict(tempfail or {})

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if address.lower() in self.refuse_senders:
            return "550 5.7.1 <%s>: Sender address rejected: not allowed here" % address
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.rcpt_delay > 0:
            await asyncio.sleep(self.rcpt_delay)
        if self.max_rcpts and len(envelope.rcpt_tos) >= self.max_rcpts:
            return "452 4.5.3 Too many recipients"
        # The domain "bounce.test" has no mailboxes: a permanent refusal.
        if address.lower().endswith("@bounce.test"):
            return "550 5.1.1 mailbox unavailable"
        if address.lower() in self.refuse:
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        if self.tempfail.get(address.lower(), 0) > 0:
            self.tempfail[address.lower()] -= 1
            return "451 4.7.1 <%s>: Recipient address rejected: Try again later" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        if self.quit_delay > 0:
            await asyncio.sleep(self.quit_delay)
        return "221 Bye"

    async def handle_DATA(self, server, session, envelope):
        if self.refuse_data and self.refuse_data in (envelope.original_content or b""):
            server.refused_end = True
            return "554 5.6.0 message refused"
        self.n += 1
        base = os.path.join(self.spool, "%06d" % self.n)
        with open(base + ".env.tmp", "w", encoding="utf-8") as f:
            f.write(envelope.mail_from + "\n")
            for r in envelope.rcpt_tos:
                f.write(r + "\n")
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".env.tmp", base + ".env")
        os.rename(base + ".eml.tmp", base + ".eml")
        server.last_content = envelope.original_content
        kill_named(self.kill_before_reply, SinkSMTP.kill_low_ms, SinkSMTP.kill_high_ms, envelope.original_content)
        if self.hang_data and self.hang_data in (envelope.original_content or b""):
            with open(base + ".cut", "w") as f:
                f.write("hang\n")
            write_stat(server, base, 0.0)
            await asyncio.sleep(3600)
        msg_id = None
        for line in (envelope.original_content or b"").split(b"\r\n"):
            if not line:
                break
            if line.lower().startswith(b"message-id:"):
                msg_id = line[11:].strip()
        if (self.reset_dots or self.hang_dots) and not (self.cut_once and msg_id in self.cut_ids):
            drawn = self.draw.uniform(0, 100)
            if drawn < self.reset_dots + self.hang_dots:
                self.cut_ids.add(msg_id)
            if drawn < self.reset_dots:
                # Stored, then the connection reset before any reply.
                with open(base + ".cut", "w") as f:
                    f.write("reset\n")
                write_stat(server, base, 0.0)
                sock = server.transport.get_extra_info("socket")
                if sock is not None:
                    import socket
                    import struct
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                server.transport.abort()
                await asyncio.sleep(3600)
            elif drawn < self.reset_dots + self.hang_dots:
                with open(base + ".cut", "w") as f:
                    f.write("hang\n")
                write_stat(server, base, 0.0)
                # No reply ever: the client's close ends the connection.
                await asyncio.sleep(3600)
        if self.data_delay > 0:
            await asyncio.sleep(self.data_delay)
        write_stat(server, base, time.monotonic())
        return "250 OK stored"


def main():
    folder, port, rest = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    host = next((a[7:] for a in rest if a.startswith("--host=")), "127.0.0.1")
    cert = next((a[11:] for a in rest if a.startswith("--tls-cert=")), None)
    key = next((a[10:] for a in rest if a.startswith("--tls-key=")), None)
    refuse = [a for a in rest if not a.startswith("--")]
    max_rcpts = int(next((a[12:] for a in rest if a.startswith("--max-rcpts=")), "0"))
    refuse_senders = [a[16:] for a in rest if a.startswith("--refuse-sender=")]
    SinkSMTP.kill_file = next((a[18:] for a in rest if a.startswith("--kill-after-data=")), None)
    kill_before_reply = next((a[20:] for a in rest if a.startswith("--kill-before-reply=")), None)
    delay = next((a[16:] for a in rest if a.startswith("--kill-delay-ms=")), None)
    if delay:
        low, high = delay.split("-", 1)
        SinkSMTP.kill_low_ms, SinkSMTP.kill_high_ms = float(low), float(high)
    data_delay = float(next((a[13:] for a in rest if a.startswith("--data-delay=")), "0"))
    rcpt_delay = float(next((a[13:] for a in rest if a.startswith("--rcpt-delay=")), "0"))
    SinkSMTP.datacmd_delay = float(next((a[16:] for a in rest if a.startswith("--datacmd-delay=")), "0"))
    quit_delay = float(next((a[13:] for a in rest if a.startswith("--quit-delay=")), "0"))
    refuse_data = next((a[14:].encode() for a in rest if a.startswith("--refuse-data=")), None)
    SinkSMTP.close_after = int(next((a[14:] for a in rest if a.startswith("--close-after=")), "0"))
    SinkSMTP.fail_mail_after = int(next((a[20:] for a in rest if a.startswith("--421-at-mail-after=")), "0"))
    reset_dots = float(next((a[13:] for a in rest if a.startswith("--reset-dots=")), "0"))
    hang_dots = float(next((a[12:] for a in rest if a.startswith("--hang-dots=")), "0"))
    seed = next((a[11:] for a in rest if a.startswith("--dot-seed=")), None)
    dot_seed = int(seed) if seed is not None else None
    hang_data = next((a[12:].encode() for a in rest if a.startswith("--hang-data=")), None)
    tempfail = {}
    for a in rest:
        if a.startswith("--tempfail="):
            address, count = a[11:].rsplit(":", 1)
            tempfail[address.lower()] = int(count)
    if SinkSMTP.kill_file or kill_before_reply:
        # As urgent as the service it kills (which runs at nice -10), so that
        # its wait is the wait it drew (as root; elsewhere as it is).
        try:
            os.setpriority(os.PRIO_PROCESS, 0, -10)
        except OSError:
            pass
    spool = os.path.join(folder, "spool")
    os.makedirs(spool, exist_ok=True)
    if "--stats" in rest:
        SinkSMTP.stats_dir = folder
    kwargs = {}
    if cert:
        # SMTP over TLS from the first byte (SMTPS)
        import ssl
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(cert, key)
        if "--starttls" in rest:
            kwargs["tls_context"] = ctx
            kwargs["require_starttls"] = True
        else:
            kwargs["ssl_context"] = ctx
    if "--smtputf8" in rest:
        kwargs["enable_SMTPUTF8"] = True
    if "--no-smtputf8" in rest:
        kwargs["enable_SMTPUTF8"] = False
    auth = next((a[7:] for a in rest if a.startswith("--auth=")), None)
    if auth:
        user, _, password = auth.partition(":")

        def authenticator(server, session, envelope, mechanism, data):
            ok = data is not None and data.login == user.encode() and data.password == password.encode()
            with open(os.path.join(folder, "auth.log"), "a") as f:
                f.write("%s %s\n" % (mechanism, "ok" if ok else "bad"))
            return AuthResult(success=ok)

        kwargs["authenticator"] = authenticator
        kwargs["auth_required"] = True
        kwargs["auth_require_tls"] = False
    c = SinkController(Handler(spool, refuse, tempfail, data_delay, rcpt_delay, quit_delay, max_rcpts,
                               refuse_senders, kill_before_reply, refuse_data, reset_dots, hang_dots, dot_seed,
                               "--cut-once" in rest, hang_data),
                       hostname=host, port=port,
                       **kwargs)
    c.start()
    with open(os.path.join(folder, "ready"), "w") as f:
        f.write("ok")
    # Runs until the test ends it (or for at most an hour).
    deadline = time.time() + 3600
    while time.time() < deadline:
        time.sleep(1)
    c.stop()


if __name__ == "__main__":
    main()
