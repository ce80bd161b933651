"""Reads a mail with Python's email package and prints what it holds."""
import sys
from email import policy
from email.parser import BytesParser

with open(sys.argv[1], "rb") as f:
    msg = BytesParser(policy=policy.default).parse(f)
out = []
for name, value in msg.items():
    out.append("H %s: %s" % (name, str(value)))
for part in msg.walk():
    if part.is_multipart():
        continue
    fn = part.get_filename()
    if fn:
        out.append("A %s %d" % (fn, len(part.get_payload(decode=True) or b"")))
    elif part.get_content_maintype() == "text":
        for line in part.get_content().splitlines():
            out.append("B " + line)
sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))
