#!/usr/bin/python3
"""A mail sink on loopback (aiosmtpd): stores every accepted message as
<dir>/<n>.eml with the envelope in <dir>/<n>.json, and refuses the
recipients named with --refuse (550 5.1.1)."""
import argparse
import asyncio
import json
import os
import signal

from aiosmtpd.controller import Controller

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--dir", required=True)
ap.add_argument("--refuse", action="append", default=[])
ap.add_argument("--ready", required=True)
args = ap.parse_args()
refused = {r.lower() for r in args.refuse}


class Handler:
    count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in refused:
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        base = os.path.join(args.dir, "%d" % Handler.count)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".json", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                       "helo": session.host_name, "peer": session.peer[0]}, f)
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 Message accepted for delivery"


ctl = Controller(Handler(), hostname="127.0.0.1", port=args.port, decode_data=False)
ctl.start()
open(args.ready, "w").write("ready\n")
signal.sigwait({signal.SIGTERM, signal.SIGINT})
ctl.stop()
