#!/usr/bin/env python3
"""Writes a command mail as mailers send it, built with Python's email
package: command_mails.py KIND FILE DEPOSIT PASSWORD

  utf8-8bit  file cipher headers naming files with é and 😀, an 8bit
             UTF-8 body
  jis        a file save header naming 保存/障害①.txt in ISO-2022-JP as
             Japanese mailers write it (CP932's pairs through the
             Shift_JIS arithmetic, row 13 included)
"""
import os
import sys
from email import charset as cs
from email.header import Header
from email.mime.text import MIMEText
from email.utils import formatdate, make_msgid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../../tests/support/mailpeers'))
from japanese_mailer import jis  # noqa: E402

kind, out, deposit, password = sys.argv[1:5]


def head(m, subject):
    m["From"] = "ops@example.test"
    m["To"] = "agent@korvane.test"
    m["Subject"] = subject
    m["Date"] = formatdate(localtime=True)
    m["Message-ID"] = make_msgid(domain="example.test")


if kind == "utf8-8bit":
    c = cs.Charset("utf-8")
    c.body_encoding = None
    body = (password + "\n"
            "_$Encode_File[" + deposit + "/données/é.txt " + deposit + "/out/out5😀.enc]\n"
            "_$Decode_File[" + deposit + "/out/out5😀.enc " + deposit + "/back/retour-é.txt]\n")
    m = MIMEText(body, "plain", c)
    head(m, Header("暗号化 café", "utf-8").encode())
    data = m.as_bytes()
elif kind == "jis":
    m = MIMEText("x", "plain", "us-ascii")
    head(m, "save")
    del m["Content-Type"]
    del m["Content-Transfer-Encoding"]
    m["Content-Type"] = "text/plain; charset=ISO-2022-JP"
    m["Content-Transfer-Encoding"] = "7bit"
    headers = m.as_bytes().split(b"\n\n", 1)[0]
    data = (headers + b"\n\n" + password.encode() + b"\n" +
            jis("_$SaveFile_Filename[" + deposit + "/保存/障害①.txt]") + b"\n")
else:
    sys.exit("unknown kind " + kind)
open(out, "wb").write(data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
