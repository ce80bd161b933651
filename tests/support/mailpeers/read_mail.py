"""Reads a mail with Python's email package and prints what it holds.

Several files: each one's lines follow a line "= <path>"."""
import sys
from email import policy
from email.parser import BytesParser


def read(path):
    with open(path, "rb") as f:
        msg = BytesParser(policy=policy.default).parse(f)
    out = []
    for name, value in msg.items():
        out.append("H %s: %s" % (name, str(value)))
    # The moment the Date: header names, in seconds since 1970.
    date = msg["Date"]
    if date is not None and getattr(date, "datetime", None) is not None:
        out.append("W %d" % date.datetime.timestamp())
    for name, value in msg.items():
        for d in getattr(value, "defects", ()):
            out.append("D %s: %s" % (name, type(d).__name__))
    for part in msg.walk():
        for d in part.defects:
            out.append("D %s" % type(d).__name__)
        if part.is_multipart():
            continue
        fn = part.get_filename()
        out.append("P %s %s" % (part.get_content_type(), fn or "-"))
        if fn:
            out.append("A %s %d" % (fn, len(part.get_payload(decode=True) or b"")))
            if part.get_content_maintype() == "text":
                out.append("T %s %s %s" % (fn, part.get_content_type(), part.get_content_charset()))
                for line in part.get_content().splitlines():
                    out.append("F " + line)
        elif part.get_content_maintype() == "text":
            for line in part.get_content().splitlines():
                out.append("B " + line)
    return out


paths = sys.argv[1:]
lines = []
for path in paths:
    if len(paths) > 1:
        lines.append("= " + path)
    lines += read(path)
sys.stdout.buffer.write(("\n".join(lines) + "\n").encode("utf-8"))
