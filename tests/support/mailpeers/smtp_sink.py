"""An SMTP sink for the tests: stores every message under <dir>/spool."""
import asyncio
import os
import sys
import time

from aiosmtpd.controller import Controller


class Handler:
    def __init__(self, spool):
        self.spool = spool
        self.n = 0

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
        return "250 OK stored"


def main():
    folder, port = sys.argv[1], int(sys.argv[2])
    spool = os.path.join(folder, "spool")
    os.makedirs(spool, exist_ok=True)
    c = Controller(Handler(spool), hostname="127.0.0.1", port=port)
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
