#!/usr/bin/env python3
"""Builds test mails with Python's email package (an independent encoder)."""
import sys
from email.header import Header
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email import charset as cs

kind, out = sys.argv[1], sys.argv[2]
JP = "障害通知: サーバー停止"
BODY = "本文の一行目です。\n二行目 ｶﾀｶﾅ と ①\n"

def write(msg):
    data = msg.as_bytes() if hasattr(msg, "as_bytes") else msg
    data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    open(out, "wb").write(data)

if kind == "subject-jis":
    m = MIMEText("body\n", "plain", "us-ascii")
    m["Subject"] = Header(JP, "iso-2022-jp").encode()
    m["From"] = "a@example.jp"
    write(m)
elif kind == "subject-utf8q":
    m = MIMEText("body\n", "plain", "us-ascii")
    m["Subject"] = "=?utf-8?Q?a_b?= =?utf-8?Q?=E9=9A=9C=E5=AE=B3?="
    write(m)
elif kind == "body-utf8-base64":
    c = cs.Charset("utf-8"); c.body_encoding = cs.BASE64
    m = MIMEText(BODY.replace("①", ""), "plain", c)
    m["Subject"] = "plain"
    write(m)
elif kind == "body-utf8-qp":
    c = cs.Charset("utf-8"); c.body_encoding = cs.QP
    m = MIMEText(BODY.replace("①", "") * 3, "plain", c)
    write(m)
elif kind == "multipart":
    m = MIMEMultipart()
    m["Subject"] = Header(JP, "iso-2022-jp").encode()
    m.attach(MIMEText(BODY.replace("ｶﾀｶﾅ", "カタカナ").replace("①", ""), "plain", "iso-2022-jp"))
    a = MIMEApplication(bytes(range(256)) * 4, Name="data.bin")
    a["Content-Disposition"] = 'attachment; filename="data.bin"'
    m.attach(a)
    write(m)
else:
    sys.exit("unknown kind " + kind)
