"""aiosmtpd answering as usual but at the steps a plan names. Arguments:
<dir> <port> <cert> <key> [--auth=USER:PASSWORD]
STARTTLS is offered with that certificate; AUTH PLAIN and LOGIN once inside
TLS. Before each connection the test writes <dir>/plan: entries "STEP WHAT"
separated by ";", STEP one of greeting ehlo helo starttls auth mail rcpt
data dot rset quit, WHAT a reply code (its text follows the code; "multi"
after it: a reply of two lines), "close" (the connection is dropped at that
step) or "long" (a line of 2 MiB that never ends). "rcpt CODE ADDRESS"
refuses only that address. Each stored message goes to <dir>/spool/<n>.eml
(and <n>.env: MAIL FROM, then a RCPT a line)."""
import os
import signal
import ssl
import sys

# the plan format is the tests' unruly mail server's
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support",
                                "mailpeers"))
import unruly_mail  # noqa: E402

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

TEXTS = {"4": "4.3.0 Try again later", "5": "5.7.1 Refused here"}


def reply(what):
    """The reply a plan entry names: its code, one line or two."""
    code = what[0]
    text = TEXTS.get(code[0], "2.0.0 Fine")
    if "multi" in what:
        return "%s-%s (first line)\r\n%s %s (last line)" % (code, text, code, text)
    return "%s %s" % (code, text)


def read_plan(folder):
    """STEP -> the words of WHAT, as the tests' unruly mail server reads its plan."""
    return {step: what.split() for step, what in unruly_mail.read_plan(folder).items()}


class StepSMTP(SMTP):
    folder = None

    def connection_made(self, transport):
        self.plan = read_plan(StepSMTP.folder)
        self.greeted = False
        super().connection_made(transport)

    def planned(self, step, arg=""):
        what = self.plan.get(step)
        if not what:
            return None
        address = next((x for x in what[1:] if "@" in x), None)
        if step == "rcpt" and address and address.lower() not in arg.lower():
            return None
        return what

    async def act(self, what):
        """True when the step was answered (or the connection dropped) here."""
        kind = what[0]
        if kind == "close":
            self.transport.abort()
            return True
        if kind == "long":
            self._writer.write(b"250-" + b"x" * (2 * 1024 * 1024))
            await self._writer.drain()
            return True
        await super().push(reply(what))
        return True

    async def push(self, status):
        if not self.greeted:
            self.greeted = True
            what = self.planned("greeting")
            if what and await self.act(what):
                return
        await super().push(status)

    async def step(self, name, arg, base):
        what = self.planned(name, arg or "")
        if what and await self.act(what):
            return
        await base(arg)

    async def smtp_EHLO(self, arg):
        await self.step("ehlo", arg, super().smtp_EHLO)

    async def smtp_HELO(self, arg):
        await self.step("helo", arg, super().smtp_HELO)

    async def smtp_STARTTLS(self, arg):
        await self.step("starttls", arg, super().smtp_STARTTLS)

    async def smtp_AUTH(self, arg):
        await self.step("auth", arg, super().smtp_AUTH)

    async def smtp_MAIL(self, arg):
        await self.step("mail", arg, super().smtp_MAIL)

    async def smtp_RCPT(self, arg):
        await self.step("rcpt", arg, super().smtp_RCPT)

    async def smtp_DATA(self, arg):
        await self.step("data", arg, super().smtp_DATA)

    async def smtp_RSET(self, arg):
        await self.step("rset", arg, super().smtp_RSET)

    async def smtp_QUIT(self, arg):
        await self.step("quit", arg, super().smtp_QUIT)


class Handler:
    def __init__(self, folder):
        self.spool = os.path.join(folder, "spool")
        os.makedirs(self.spool, exist_ok=True)
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        what = server.planned("dot")
        if what and what[0] == "close":
            server.transport.abort()
            return "250 never sent"
        if what and what[0] != "long":
            return reply(what)
        self.count += 1
        stem = os.path.join(self.spool, "%d" % self.count)
        with open(stem + ".env.tmp", "w") as f:
            f.write(envelope.mail_from + "\n")
            for r in envelope.rcpt_tos:
                f.write(r + "\n")
        with open(stem + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(stem + ".env.tmp", stem + ".env")
        os.rename(stem + ".eml.tmp", stem + ".eml")
        return "250 OK"


class StepController(Controller):
    def factory(self):
        return StepSMTP(self.handler, **self.SMTP_kwargs)


def main():
    folder, port, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    auth = next((a[7:] for a in sys.argv[5:] if a.startswith("--auth=")), "user:secret")
    user, _, password = auth.partition(":")
    StepSMTP.folder = folder
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(cert, key)

    def authenticator(server, session, envelope, mechanism, data):
        ok = isinstance(data, LoginPassword) and data.login.decode() == user and data.password.decode() == password
        return AuthResult(success=ok, handled=False)

    c = StepController(Handler(folder), hostname="127.0.0.1", port=port, tls_context=tls,
                       authenticator=authenticator, auth_require_tls=True)
    c.start()
    with open(os.path.join(folder, "ready"), "w") as f:
        f.write("%d\n" % port)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    c.stop()


if __name__ == "__main__":
    main()
