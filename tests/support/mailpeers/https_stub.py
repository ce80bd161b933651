"""Token endpoint and proxy stand-ins for the tests (no real peer exists).

https_stub.py server <dir> <port> <cert> <key>
    HTTPS: POST /ok returns a token; /401, /500, /null, /num, /notjson,
    /missing answer as their names say. Each request is logged to
    <dir>/requests.log as "<path> <body>".
https_stub.py proxy <dir> <port> <user:pass|-> [always407]
    An HTTP CONNECT proxy asking for Basic credentials (407); every
    CONNECT is logged to <dir>/proxy.log with its Proxy-Authorization.
https_stub.py introspect <dir> <port> <token> <user>
    Plain HTTP token introspection for dovecot's oauth2 passdb: a POST or
    GET naming the token answers {"active": true, "username": <user>},
    any other token {"active": false}; logged to <dir>/introspect.log.
"""
import base64
import json
import os
import select
import socket
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def log(folder, name, line):
    with open(os.path.join(folder, name), "a") as f:
        f.write(line + "\n")


def server(folder, port, cert, key):
    class H(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_POST(self):
            n = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(n).decode("latin-1")
            log(folder, "requests.log", "%s %s ua=%s" % (self.path, body, self.headers.get("User-Agent")))
            answers = {
                "/ok": (200, json.dumps({"access_token": "tok-SECRET-123", "token_type": "Bearer"})),
                "/401": (401, "{}"),
                "/500": (500, "{}"),
                "/null": (200, json.dumps({"access_token": None})),
                "/num": (200, json.dumps({"access_token": 5})),
                "/notjson": (200, "this is not json"),
                "/missing": (200, json.dumps({"error": "x"})),
            }
            code, text = answers.get(self.path.split("?")[0], (404, "{}"))
            data = text.encode()
            self.send_response(code)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    httpd = ThreadingHTTPServer(("127.0.0.1", port), H)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
    open(os.path.join(folder, "ready"), "w").close()
    httpd.serve_forever()


def introspect(folder, port, token, user):
    class H(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def answer(self, text):
            ok = token in text
            log(folder, "introspect.log", "%s active=%s" % (self.path, ok))
            data = json.dumps({"active": True, "username": user} if ok else {"active": False}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            n = int(self.headers.get("Content-Length", "0"))
            self.answer(self.rfile.read(n).decode("latin-1") + self.path + str(self.headers.get("Authorization")))

        def do_GET(self):
            self.answer(self.path + str(self.headers.get("Authorization")))

    httpd = ThreadingHTTPServer(("127.0.0.1", port), H)
    open(os.path.join(folder, "ready"), "w").close()
    httpd.serve_forever()


def proxy(folder, port, cred, always407):
    want = "Basic " + base64.b64encode(cred.encode()).decode() if cred != "-" else None
    lsock = socket.socket()
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", port))
    lsock.listen(16)
    open(os.path.join(folder, "ready"), "w").close()

    def handle(c):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = c.recv(4096)
            if not chunk:
                c.close()
                return
            data += chunk
        head = data.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
        target = head[0].split(" ")[1]
        auth = ""
        for h in head[1:]:
            if h.lower().startswith("proxy-authorization:"):
                auth = h.split(":", 1)[1].strip()
        log(folder, "proxy.log", "%s auth=%s" % (target, auth or "-"))
        if always407 or (want and auth != want):
            c.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"k\"\r\n"
                      b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            c.close()
            return
        host, p = target.rsplit(":", 1)
        u = socket.create_connection((host, int(p)))
        c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        socks = [c, u]
        while True:
            r, _, _ = select.select(socks, [], [], 30)
            if not r:
                break
            done = False
            for s in r:
                d = s.recv(65536)
                if not d:
                    done = True
                    break
                (u if s is c else c).sendall(d)
            if done:
                break
        c.close()
        u.close()

    while True:
        c, _ = lsock.accept()
        threading.Thread(target=handle, args=(c,), daemon=True).start()


if __name__ == "__main__":
    if sys.argv[1] == "server":
        server(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
    elif sys.argv[1] == "introspect":
        introspect(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
    else:
        proxy(sys.argv[2], int(sys.argv[3]), sys.argv[4], len(sys.argv) > 5 and sys.argv[5] == "always407")
