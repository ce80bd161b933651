"""Token endpoint and proxy stand-ins for the tests (no real peer exists).

https_stub.py server <dir> <port> <cert> <key>
    HTTPS: POST /ok returns a token; /401, /500, /null, /num, /notjson,
    /missing answer as their names say. Each request is logged to
    <dir>/requests.log as "<path> <body>".
https_stub.py proxy <dir> <port> <user:pass|-> [always407]
    An HTTP CONNECT proxy asking for Basic credentials (407); every
    CONNECT is logged to <dir>/proxy.log with its Proxy-Authorization.
https_stub.py lineworks <dir> <port> <cert> <key> <pubkey> <consumerkey>
    The LINE WORKS token endpoint, talk-room creation and message push.
    Each request is checked as the service expects it (form fields in order,
    grant type, JWT verified by openssl against <pubkey>, Consumerkey and
    Bearer headers, sorted compact JSON); what fails goes to <dir>/bad.log.
    The reply is chosen by the bot number of the path: 1 success, 2 400 with
    "message", 3 502 "{}", 4 500 empty, 5 stalls; the API id "tokerr" makes
    the token endpoint refuse. Requests go to <dir>/lineworks.log.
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


class JsonReplyHandler(BaseHTTPRequestHandler):
    """A quiet handler whose replies are JSON text with their length."""

    def log_message(self, *a):
        pass

    def reply(self, code, text):
        data = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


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


def lineworks(folder, port, cert, key, pubkey, consumer):
    import re
    import subprocess
    import tempfile
    import time
    import urllib.parse
    rooms = [0]
    lock = threading.Lock()

    def b64d(t):
        return base64.urlsafe_b64decode(t + "=" * (-len(t) % 4))

    def bad(why):
        log(folder, "bad.log", why)

    def sorted_compact(text):
        try:
            v = json.loads(text)
        except ValueError:
            return False
        return json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False) == text

    class H(JsonReplyHandler):
        def do_POST(self):
            n = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(n).decode("utf-8", "replace")
            path = self.path
            log(folder, "lineworks.log", "%s %s" % (path, body if "/token" not in path else "(form)"))
            m = re.match(r"^/b/([^/]+)/server/token$", path)
            if m:
                pairs = urllib.parse.parse_qsl(body, keep_blank_values=True)
                if [k for k, _ in pairs] != ["assertion", "grant_type"]:
                    bad("form fields %r" % [k for k, _ in pairs])
                form = dict(pairs)
                if form.get("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer":
                    bad("grant type")
                if not self.headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded"):
                    bad("token content type")
                parts = form.get("assertion", "").split(".")
                if len(parts) != 3 or any("=" in p for p in parts):
                    bad("jwt shape")
                else:
                    head, claims = b64d(parts[0]).decode(), b64d(parts[1]).decode()
                    if head != '{"alg":"RS256","typ":"JWT"}':
                        bad("jwt header " + head)
                    c = json.loads(claims)
                    if list(c.keys()) != ["exp", "iat", "iss"] or c["exp"] != c["iat"] + 3600:
                        bad("jwt claims " + claims)
                    with tempfile.TemporaryDirectory() as t:
                        open(os.path.join(t, "d"), "w").write(parts[0] + "." + parts[1])
                        open(os.path.join(t, "s"), "wb").write(b64d(parts[2]))
                        r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", pubkey, "-signature",
                                            os.path.join(t, "s"), os.path.join(t, "d")], capture_output=True)
                        if r.returncode != 0:
                            bad("jwt signature")
                if m.group(1) == "tokerr":
                    return self.reply(400, json.dumps({"message": "invalid", "detail": "expired"}))
                return self.reply(200, json.dumps({"access_token": "srv-token-1"}))
            m = re.match(r"^/r/([^/]+)/message/v1/bot/(-?\d+)/(room|message/push)$", path)
            if not m:
                return self.reply(404, "")
            if self.headers.get("Consumerkey") != consumer:
                bad("consumer key header")
            if self.headers.get("Authorization") != "Bearer srv-token-1":
                bad("bearer")
            if self.headers.get("Content-Type") != "application/json; charset=UTF-8":
                bad("content type")
            if not sorted_compact(body):
                bad("json not sorted compact: " + body)
            bot = int(m.group(2))
            if bot == 5:
                time.sleep(60)
                return
            if bot == 2:
                return self.reply(400, json.dumps({"code": "E400", "message": "bad request"}))
            if bot == 3:
                return self.reply(502, "{}")
            if bot == 4:
                return self.reply(500, "")
            if m.group(3) == "room":
                with lock:
                    rooms[0] += 1
                    rid = "R%d" % rooms[0]
                return self.reply(200, json.dumps({"roomId": rid}))
            return self.reply(200, "{}")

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
    elif sys.argv[1] == "lineworks":
        lineworks(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7])
    elif sys.argv[1] == "introspect":
        introspect(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
    else:
        proxy(sys.argv[2], int(sys.argv[3]), sys.argv[4], len(sys.argv) > 5 and sys.argv[5] == "always407")
