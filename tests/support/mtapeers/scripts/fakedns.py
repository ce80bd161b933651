#!/usr/bin/python3
"""A name server that answers what no real one would: a referral whose glue
lies outside the referred zone, or a reply preceded by one with a wrong ID.

  fakedns.py ADDR READYFILE LOGFILE referral ZONE NSHOST GLUEADDR
  fakedns.py ADDR READYFILE LOGFILE answer MXHOST ADDRESS [--badid-first] [--no-glue]
(--no-glue: the MX answer alone, as recursive resolvers with minimal answers
give it; the address comes only to a question of its own)
"""
import socket
import struct
import sys

addr, ready, logfile, mode = sys.argv[1:5]
args = sys.argv[5:]
badid = "--badid-first" in args
noglue = "--no-glue" in args
args = [a for a in args if a not in ("--badid-first", "--no-glue")]


def name(n):
    out = b""
    for label in n.strip(".").split("."):
        if label:
            out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def rr(owner, rtype, rdata, ttl=300):
    return name(owner) + struct.pack(">HHIH", rtype, 1, ttl, len(rdata)) + rdata


def a(ip):
    return socket.inet_aton(ip)


s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((addr, 53))
open(ready, "w").write("ok\n")
while True:
    data, peer = s.recvfrom(2048)
    if len(data) < 12:
        continue
    qid, flags, qd = struct.unpack(">HHH", data[:6])
    pos, labels = 12, []
    while data[pos]:
        labels.append(data[pos + 1:pos + 1 + data[pos]].decode())
        pos += 1 + data[pos]
    qname = ".".join(labels) + "."
    qtype, qclass = struct.unpack(">HH", data[pos + 1:pos + 5])
    question = data[12:pos + 5]
    with open(logfile, "a") as f:
        f.write("%s %d\n" % (qname, qtype))
    an, ns, ar = [], [], []
    if mode == "referral":
        zone, nshost, glue = args
        ns.append(rr(zone, 2, name(nshost)))
        ar.append(rr(nshost, 1, a(glue)))
    else:
        mxhost, ip = args
        if qtype == 15:
            an.append(rr(qname, 15, struct.pack(">H", 10) + name(mxhost)))
            if not noglue:
                ar.append(rr(mxhost, 1, a(ip)))
        else:
            an.append(rr(qname, 1, a(ip)))
    body = question + b"".join(an) + b"".join(ns) + b"".join(ar)
    hdr = struct.pack(">HHHHHH", qid, 0x8400 if mode == "answer" else 0x8000, 1, len(an), len(ns), len(ar))
    if badid:
        s.sendto(struct.pack(">H", (qid + 1) & 0xFFFF) + hdr[2:] + body, peer)
    s.sendto(hdr + body, peer)
