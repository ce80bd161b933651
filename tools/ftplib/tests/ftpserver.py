#!/usr/bin/env python3
"""Loopback FTP peers for the ftplib tests.

  ftpserver.py server PORTFILE ROOT USER PASSWORD
      a pyftpdlib server on 127.0.0.1, or on $FTP_TEST_HOST (free port
      written to PORTFILE)
  ftpserver.py proxy PORTFILE TRANSCRIPT FWUSER FWPASS
      a recording firewall: logs every client line to TRANSCRIPT, takes the
      firewall login, then relays to the server named by OPEN/SITE host:port
      or by USER user@host:port.
"""
import os
import socket
import sys
import threading


def write_port(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, path)


def server(portfile, root, user, password):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
    auth = DummyAuthorizer()
    auth.add_user(user, password, root, perm="elradfmwMT")
    FTPHandler.authorizer = auth
    FTPHandler.banner = "ready"
    srv = FTPServer((os.environ.get("FTP_TEST_HOST", "127.0.0.1"), 0), FTPHandler)
    write_port(portfile, srv.socket.getsockname()[1])
    srv.serve_forever()


def proxy_client(conn, transcript, fwuser, fwpass, lock):
    f = conn.makefile("rb")

    def record(line):
        with lock, open(transcript, "a") as t:
            t.write(line + "\n")

    def say(text):
        conn.sendall((text + "\r\n").encode())

    say("220 firewall")
    stage = "fwuser"
    upstream = None
    while True:
        raw = f.readline()
        if not raw:
            break
        line = raw.decode("latin-1").rstrip("\r\n")
        record(line)
        cmd, _, arg = line.partition(" ")
        cmd = cmd.upper()
        if upstream is not None:
            upstream.sendall(raw)
            continue
        if stage == "fwuser" and cmd == "USER":
            stage = "fwpass" if arg == fwuser else "fwuser"
            say("331 firewall password")
        elif stage == "fwpass" and cmd == "PASS":
            if arg == fwpass:
                stage = "in"
                say("230 firewall login ok")
            else:
                stage = "fwuser"
                say("530 firewall login refused")
        elif stage == "in" and cmd in ("OPEN", "SITE", "USER"):
            target = arg
            user = None
            if cmd == "USER":
                user, _, target = arg.rpartition("@")
            host, _, port = target.rpartition(":")
            upstream = socket.create_connection((host, int(port)))
            up = upstream.makefile("rb")
            up.readline()  # the server's greeting

            def pump():
                while True:
                    data = upstream.recv(65536)
                    if not data:
                        break
                    conn.sendall(data)
                conn.close()
            if user is not None:
                upstream.sendall(("USER %s\r\n" % user).encode())
            else:
                say("200 connected")
            threading.Thread(target=pump, daemon=True).start()
        elif cmd == "QUIT":
            say("221 bye")
            break
        else:
            say("530 log in to the firewall first")
    conn.close()


def proxy(portfile, transcript, fwuser, fwpass):
    lock = threading.Lock()
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    write_port(portfile, s.getsockname()[1])
    while True:
        c, _ = s.accept()
        threading.Thread(target=proxy_client, args=(c, transcript, fwuser, fwpass, lock), daemon=True).start()


if __name__ == "__main__":
    {"server": server, "proxy": proxy}[sys.argv[1]](*sys.argv[2:6])
