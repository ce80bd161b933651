#!/usr/bin/env python3
"""Builds test mails with Python's email package (an independent encoder)."""
import os
import sys
from email.header import Header
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email import charset as cs

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/support/mailpeers"))
from japanese_mailer import jis  # noqa: E402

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
elif kind == "utf8-8bit":
    c = cs.Charset("utf-8"); c.body_encoding = None
    m = MIMEText("Réseau coupé à 20€ 😀\n障害①\n", "plain", c)
    m["Subject"] = Header("alarm café 20€ 😀", "utf-8").encode()
    m["From"] = Header("José", "utf-8").encode() + " <jose@example.jp>"
    write(m)
elif kind == "jis-ext":
    # As Japanese mailers write ISO-2022-JP (tests/support/mailpeers).
    import base64
    subject = "障害①㈱ 髙橋"
    body = "サーバー障害① Ⅲ号機 5㎝\n"
    word = "=?ISO-2022-JP?B?" + base64.b64encode(jis(subject)).decode() + "?="
    data = (b"From: a@example.jp\nSubject: " + word.encode() + b"\nMIME-Version: 1.0\n"
            b"Content-Type: text/plain; charset=ISO-2022-JP\nContent-Transfer-Encoding: 7bit\n\n"
            + jis(body.replace("\n", "")) + b"\n")
    write(data)
elif kind == "latin1-qp":
    c = cs.Charset("iso-8859-1"); c.body_encoding = cs.QP
    m = MIMEText("Réseau coupé\n", "plain", c)
    m["Subject"] = "latin"
    write(m)
elif kind == "utf8-attach":
    m = MIMEMultipart()
    m["Subject"] = Header("café", "utf-8").encode()
    c = cs.Charset("utf-8"); c.body_encoding = cs.BASE64
    m.attach(MIMEText("coupé\n", "plain", c))
    a = MIMEApplication(b"raw", Name="data.bin")
    del a["Content-Transfer-Encoding"]
    a["Content-Transfer-Encoding"] = "8bit"
    a.set_payload(b"\xff\xfe\x82 8bit bytes")
    m.attach(a)
    write(m)
else:
    sys.exit("unknown kind " + kind)
