"""A POP3 look-alike that breaks the rules a client must hold it to.

badpop3.py flood <port-file>    greets with "+OK " and 1 MiB without CR LF
badpop3.py trickle <port-file>  sends "+OK" one byte every 200 ms, never CR LF
badpop3.py plant <port-file> <cert> <key>
                                greets, answers STLS with "+OK begin TLS" and,
                                in the same write, a planted "+OK planted" in
                                the clear; then starts TLS and answers every
                                command inside it with "-ERR inside"
The port it listens on (127.0.0.1) is written to <port-file>.
"""
import os
import socket
import sys
import time


def plant(c, cert, key):
    import ssl
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    c.sendall(b"+OK ready\r\n")
    c.recv(512)
    c.sendall(b"+OK begin TLS\r\n+OK planted\r\n")
    t = ctx.wrap_socket(c, server_side=True)
    while t.recv(512):
        t.sendall(b"-ERR inside\r\n")


def main():
    mode, portfile = sys.argv[1], sys.argv[2]
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(s.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    while True:
        c, _ = s.accept()
        try:
            if mode == "flood":
                c.sendall(b"+OK " + b"a" * (1 << 20))
                time.sleep(30)
            elif mode == "plant":
                plant(c, sys.argv[3], sys.argv[4])
            else:
                while True:
                    for b in b"+OK hello ":
                        c.sendall(bytes([b]))
                        time.sleep(0.2)
        except OSError:
            pass
        finally:
            c.close()


main()
