#!/usr/bin/env python3
"""Writes a received mail as mailers send it, built with Python's email
package (an independent encoder): received_mails.py KIND FILE

  utf8-base64  a UTF-8 subject word and a Base64 UTF-8 body
  utf8-8bit    a UTF-8 subject word and an 8bit UTF-8 body
  jis          ISO-2022-JP as Japanese mailers write it: CP932's pairs
               through the Shift_JIS arithmetic, row 13 (①) and the
               NEC-selected IBM rows (髙) included
"""
import base64
import os
import sys
from email import charset as cs
from email.header import Header
from email.mime.text import MIMEText
from email.utils import formatdate, make_msgid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../../../tests/support/mailpeers'))
from japanese_mailer import jis  # noqa: E402

kind, out = sys.argv[1], sys.argv[2]


def head(m, subject_word):
    m["From"] = "Sender <sender@example.test>"
    m["To"] = "watch@korvane.test"
    m["Subject"] = subject_word
    m["Date"] = formatdate(localtime=True)
    m["Message-ID"] = make_msgid(domain="example.test")


if kind == "utf8-base64":
    c = cs.Charset("utf-8")
    c.body_encoding = cs.BASE64
    m = MIMEText("Réseau coupé à 20€ 😀\n", "plain", c)
    head(m, Header("alarm café 20€ 😀", "utf-8").encode())
    data = m.as_bytes()
elif kind == "utf8-8bit":
    c = cs.Charset("utf-8")
    c.body_encoding = None
    m = MIMEText("障害① サーバー停止 é 😀\n", "plain", c)
    head(m, Header("障害① disk é", "utf-8").encode())
    data = m.as_bytes()
elif kind == "jis":
    m = MIMEText("x", "plain", "us-ascii")
    head(m, "=?ISO-2022-JP?B?" + base64.b64encode(jis("障害① ㈱髙橋")).decode() + "?=")
    del m["Content-Type"]
    del m["Content-Transfer-Encoding"]
    m["Content-Type"] = "text/plain; charset=ISO-2022-JP"
    m["Content-Transfer-Encoding"] = "7bit"
    headers = m.as_bytes().split(b"\n\n", 1)[0]
    data = headers + b"\n\n" + jis("サーバー障害① Ⅲ号機 5㎝") + b"\n"
else:
    sys.exit("unknown kind " + kind)
open(out, "wb").write(data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
