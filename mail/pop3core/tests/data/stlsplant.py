"""A POP3 look-alike that plants a reply in the clear behind its STLS answer.

stlsplant.py <cert> <key> <port-file>
Greets, answers STLS with "+OK begin TLS" and, in the same write, a planted
"+OK planted"; then starts TLS and answers every command inside it with
"-ERR inside". A client that read the planted line as an answer inside TLS
would take it for the server's.
"""
import os
import socket
import ssl
import sys


def main():
    cert, key, portfile = sys.argv[1:4]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(s.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    c, _ = s.accept()
    c.sendall(b"+OK ready\r\n")
    c.recv(512)
    c.sendall(b"+OK begin TLS\r\n+OK planted\r\n")
    t = ctx.wrap_socket(c, server_side=True)
    while True:
        data = t.recv(512)
        if not data:
            break
        t.sendall(b"-ERR inside\r\n")


main()
