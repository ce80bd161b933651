"""Hands every ISO-2022-JP text of a mail (encoded words of its headers and
text parts) to glibc's iconv; prints one line for each that iconv refuses."""
import base64
import re
import subprocess
import sys
from email import policy
from email.parser import BytesParser

WORD = re.compile(rb"=\?iso-2022-jp\?b\?([A-Za-z0-9+/=]*)\?=", re.I)


def refused(data):
    r = subprocess.run(["iconv", "-f", "ISO-2022-JP", "-t", "UTF-8"], input=data, capture_output=True)
    return r.returncode != 0


with open(sys.argv[1], "rb") as f:
    raw = f.read()
msg = BytesParser(policy=policy.compat32).parsebytes(raw)
out = []
for part in msg.walk():
    for name, value in part.items():
        for m in WORD.finditer(str(value).encode("ascii", "replace")):
            if refused(base64.b64decode(m.group(1) + b"===")):
                out.append("I %s: %s" % (name, m.group(0).decode()))
    if part.is_multipart() or part.get_content_maintype() != "text":
        continue
    if (part.get_content_charset() or "").lower() == "iso-2022-jp":
        if refused(part.get_payload(decode=True) or b""):
            out.append("I body of %s" % part.get_content_type())
sys.stdout.write("".join(l + "\n" for l in out))
