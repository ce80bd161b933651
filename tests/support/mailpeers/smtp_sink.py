"""An SMTP sink for the tests: stores every message under <dir>/spool;
recipients of the domain bounce.test are refused for good. Arguments:
<dir> <port> [refused address ...] [--host=ADDR] [--tls-cert=PEM --tls-key=PEM]
[--starttls] [--tempfail=ADDRESS:N ...] [--data-delay=SECONDS]
[--rcpt-delay=SECONDS] [--datacmd-delay=SECONDS] [--quit-delay=SECONDS]
(--tls-*: SMTPS with that certificate, or with --starttls plain SMTP that
requires STARTTLS before MAIL; --tempfail: the first N RCPTs of
that address get 451, later ones are taken; --data-delay: each message is
stored at once and its 250 sent that many seconds later; --rcpt-delay:
each RCPT is answered that many seconds later, nothing stored meanwhile;
--datacmd-delay: the DATA command is answered (354) that many seconds
later, so the mail waits at DATA with nothing of it sent or stored;
--quit-delay: QUIT, which comes after the mail's 250, is answered that many
seconds later)."""
import asyncio
import os
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP


class SinkSMTP(SMTP):
    datacmd_delay = 0.0

    async def smtp_DATA(self, arg):
        if self.datacmd_delay > 0 and self.envelope.rcpt_tos:
            await asyncio.sleep(self.datacmd_delay)
        await super().smtp_DATA(arg)


class SinkController(Controller):
    def factory(self):
        return SinkSMTP(self.handler, **self.SMTP_kwargs)


class Handler:
    def __init__(self, spool, refuse=(), tempfail=None, data_delay=0.0, rcpt_delay=0.0, quit_delay=0.0):
        self.spool = spool
        self.quit_delay = quit_delay
        self.data_delay = data_delay
        self.rcpt_delay = rcpt_delay
        self.n = 0
        self.refuse = {r.lower() for r in refuse}
        self.tempfail = dict(tempfail or {})

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.rcpt_delay > 0:
            await asyncio.sleep(self.rcpt_delay)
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
        self.n += 1
        base = os.path.join(self.spool, "%06d" % self.n)
        with open(base + ".env.tmp", "w") as f:
            f.write(envelope.mail_from + "\n")
            for r in envelope.rcpt_tos:
                f.write(r + "\n")
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".env.tmp", base + ".env")
        os.rename(base + ".eml.tmp", base + ".eml")
        if self.data_delay > 0:
            await asyncio.sleep(self.data_delay)
        return "250 OK stored"


def main():
    folder, port, rest = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    host = next((a[7:] for a in rest if a.startswith("--host=")), "127.0.0.1")
    cert = next((a[11:] for a in rest if a.startswith("--tls-cert=")), None)
    key = next((a[10:] for a in rest if a.startswith("--tls-key=")), None)
    refuse = [a for a in rest if not a.startswith("--")]
    data_delay = float(next((a[13:] for a in rest if a.startswith("--data-delay=")), "0"))
    rcpt_delay = float(next((a[13:] for a in rest if a.startswith("--rcpt-delay=")), "0"))
    SinkSMTP.datacmd_delay = float(next((a[16:] for a in rest if a.startswith("--datacmd-delay=")), "0"))
    quit_delay = float(next((a[13:] for a in rest if a.startswith("--quit-delay=")), "0"))
    tempfail = {}
    for a in rest:
        if a.startswith("--tempfail="):
            address, count = a[11:].rsplit(":", 1)
            tempfail[address.lower()] = int(count)
    spool = os.path.join(folder, "spool")
    os.makedirs(spool, exist_ok=True)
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
    c = SinkController(Handler(spool, refuse, tempfail, data_delay, rcpt_delay, quit_delay), hostname=host, port=port,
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
