"""Slack Web API and Twilio Studio stand-ins for the cloud command tests (no
real peer exists). Every request is checked as the service expects it; what
fails goes to <dir>/bad.log, and each request is written to <dir>/requests.log
as one JSON line {"method", "path", "query", "body" (decoded)}.

cloud_stub.py slack <dir> <port> <cert> <key> <token>
    The Web API at /api/<method>. The workspace is fixed below. A Bearer
    token other than <token> is refused with invalid_auth, except "get429"
    (every GET answers 429 with a JSON body). Channel names choose replies of
    chat.postMessage: okfalse (ok false, channel_not_found), r429 (429 with
    {"ok":false,...}), r502 (502 "{}"), stall (no answer for 60 s).
    conversations.replies requests in flight are counted; the most seen is
    in <dir>/replies.max.
cloud_stub.py twilio <dir> <port> <cert> <key> <sid> <token>
    POST /v2/Flows/<flow>/Executions with basic authentication; the flow
    chooses the reply: FWok 201 with a text status, FW401 401 with a numeric
    status, FWnomsg 400 with a numeric status and no message, FWhugecode the
    same with a code no integer holds, FW500 500 "{}",
    FW500e 500 empty, FW201e 201 empty, FWstall no answer.
"""
import base64
import json
import os
import re
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support", "mailpeers"))
from https_stub import JsonReplyHandler, log  # noqa: E402

CHANNEL_PAGES = [
    [{"id": "C001", "name": "general"}, {"id": "C002", "name": "random"}],
    [{"id": "C003", "name": "Alerts"}, {"id": "C004", "name": "alerts"}, {"id": "C100", "name": "hist"}],
    [{"id": "C005", "name": "alerts"}, {"id": "C006", "name": "private-ops"}, {"id": "C200", "name": "big"},
     {"id": "C300", "name": "bigslow"}, {"id": "C400", "name": "noreply-ts"}, {"id": "C500", "name": "badts"}],
]
MEMBER_PAGES = [
    [{"id": "U1", "name": "taro", "real_name": "Taro Yamada", "is_admin": True, "is_owner": True, "tz": "Asia/Tokyo",
      "locale": "ja-JP", "profile": {"x": 1}},
     {"id": "U2", "name": "hanako", "real_name": "Hanako <Sato> & Co", "tz": "Asia/Tokyo"},
     {"id": "U3", "name": "nobody", "real_name": ""}],
    [{"id": "U4", "name": "spaced", "real_name": " Spaced", "is_app_user": True},
     {"id": "U5", "name": "bot", "real_name": "Taro Yamada", "is_bot": True, "tz": "UTC"}],
]

HIST = {
    "C100": [
        [{"type": "message", "user": "U1", "text": "first <b> & more", "ts": "1700000000.5",
          "reactions": [{"name": "thumbsup", "users": ["U2", "UX"], "count": 2}]},
         {"type": "message", "user": "UX", "text": "from a stranger", "ts": "1700000100.123"}],
        [{"type": "message", "user": "U2", "text": "third", "ts": "1700000200.000216", "reactions": []},
         {"type": "message", "user": "U3", "text": "line1\nline2", "ts": "1700000300.123456789"}],
    ],
    "D-U1-U2": [[{"type": "message", "user": "U2", "text": "direct", "ts": "1700000400.000001"}]],
}
REPLIES = {
    ("C100", "1700000000.5"): [
        [{"type": "message", "user": "U1", "text": "first <b> & more", "ts": "1700000000.5"},
         {"type": "message", "user": "U2", "text": "reply one", "ts": "1700000010.000001"}],
        [{"type": "message", "user": "U9", "text": "reply two", "ts": "1700000020.000002"}],
    ],
    ("C100", "1700000200.000216"): [
        [{"type": "message", "user": "U2", "text": "third", "ts": "1700000200.000216"},
         {"type": "message", "user": "U1", "text": "reply three", "ts": "1700000201.5"}],
    ],
}
for n in range(200):
    ts = "1710000000.%06d" % n
    page = n // 100
    HIST.setdefault("C200", [[], []])[page].append({"type": "message", "user": "U1", "text": "m%d" % n, "ts": ts})
    REPLIES[("C200", ts)] = [[{"type": "message", "user": "U1", "text": "m%d" % n, "ts": ts},
                              {"type": "message", "user": "U2", "text": "r%d" % n, "ts": "1710000500.%06d" % n}]]
HIST["C300"] = [[{"type": "message", "user": "U1", "text": "s%d" % n, "ts": "1720000000.%06d" % n} for n in range(20)]]
HIST["C400"] = [[{"type": "message", "user": "U1", "text": "no ts"}]]
# Timestamps that are no time: seconds past 2262, junk around the digits.
HIST["C500"] = [[{"type": "message", "user": "U1", "text": "far future", "ts": "9300000000.1"},
                 {"type": "message", "user": "U2", "text": "junk", "ts": "12x1700000000.5"}]]
REPLIES[("C500", "9300000000.1")] = [[{"type": "message", "user": "U1", "text": "far future", "ts": "9300000000.1"},
                                      {"type": "message", "user": "U2", "text": "fine reply", "ts": "1700000500.25"}]]


def sorted_compact(text):
    try:
        v = json.loads(text)
    except ValueError:
        return False
    want = json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return want.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026") == text


def serve(handler, port, cert, key, folder):
    httpd = ThreadingHTTPServer(("127.0.0.1", port), handler)
    httpd.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
    open(os.path.join(folder, "ready"), "w").close()
    httpd.serve_forever()


def parse_multipart(body, ctype):
    m = re.match(r'^multipart/form-data; boundary=([0-9A-Za-z\'()+_,./:=?-]{1,70})$', ctype)
    if not m:
        return None, "multipart content type " + ctype
    b = m.group(1).encode()
    if not body.endswith(b"--" + b + b"--\r\n"):
        return None, "closing boundary"
    parts = body.split(b"--" + b + b"\r\n")
    if parts[0] != b"":
        return None, "preamble"
    parts[-1] = parts[-1][: -len(b"--" + b + b"--\r\n")]
    out = []
    for p in parts[1:]:
        head, _, content = p.partition(b"\r\n\r\n")
        if not content.endswith(b"\r\n"):
            return None, "part end"
        out.append((head.decode("utf-8").split("\r\n"), content[:-2]))
    return out, None


def slack(folder, port, cert, key, token):
    lock = threading.Lock()
    flight = [0, 0]

    def bad(why):
        log(folder, "bad.log", why)

    class H(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def reply(self, code, obj):
            data = (obj if isinstance(obj, str) else json.dumps(obj)).encode()
            self.send_response(code)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def record(self, method, query, body):
            log(folder, "requests.log", json.dumps({"method": method, "path": self.path.split("?")[0], "query": query,
                                                    "body": body}, ensure_ascii=False, sort_keys=True))

        def auth(self):
            a = self.headers.get("Authorization", "")
            if not a.startswith("Bearer"):
                bad("authorization scheme")
            return a[len("Bearer"):].strip()

        def do_GET(self):
            u = urllib.parse.urlsplit(self.path)
            pairs = urllib.parse.parse_qsl(u.query, keep_blank_values=True)
            q = dict(pairs)
            self.record("GET", pairs, None)
            if [k for k, _ in pairs] != sorted(k for k, _ in pairs):
                bad("query not sorted " + u.query)
            if self.headers.get("Content-Type") != "application/x-www-form-urlencoded":
                bad("get content type")
            tok = self.auth()
            if tok == "get429":
                return self.reply(429, {"ok": False, "error": "ratelimited"})
            if tok != token:
                return self.reply(200, {"ok": False, "error": "invalid_auth"})
            method = u.path[len("/api/"):]
            if method == "conversations.list":
                if q.get("types") != "public_channel,private_channel" or "limit" in q or "exclude_archived" in q:
                    bad("conversations.list parameters %r" % pairs)
                return self.page(CHANNEL_PAGES, q, "channels", cursor_meta=True)
            if method == "users.list":
                if q.get("include_locale") != "true":
                    bad("users.list parameters %r" % pairs)
                return self.page(MEMBER_PAGES, q, "members", cursor_meta=True)
            if method == "conversations.history":
                if q.get("inclusive") != "true" or "limit" in q:
                    bad("history parameters %r" % pairs)
                pages = HIST.get(q.get("channel"))
                if pages is None:
                    return self.reply(200, {"ok": False, "error": "channel_not_found"})
                lo = float(q["oldest"]) if "oldest" in q else None
                hi = float(q["latest"]) if "latest" in q else None
                if lo is not None or hi is not None:
                    msgs = [m for p in pages for m in p
                            if (lo is None or float(m["ts"]) >= lo) and (hi is None or float(m["ts"]) <= hi)]
                    pages = [msgs]
                return self.page(pages, q, "messages", cursor_meta=False)
            if method == "conversations.replies":
                key = (q.get("channel"), q.get("ts"))
                with lock:
                    flight[0] += 1
                    flight[1] = max(flight[1], flight[0])
                    open(os.path.join(folder, "replies.max"), "w").write(str(flight[1]))
                try:
                    time.sleep(30 if key[0] == "C300" else 0.02)
                    pages = REPLIES.get(key, [[{"type": "message", "user": "U1", "text": "p", "ts": key[1]}]])
                    return self.page(pages, q, "messages", cursor_meta=False)
                finally:
                    with lock:
                        flight[0] -= 1
            return self.reply(404, {"ok": False, "error": "unknown_method"})

        def page(self, pages, q, member, cursor_meta):
            n = 0
            if "cursor" in q:
                m = re.match(r"^page(\d+)$", q["cursor"])
                if not m:
                    bad("cursor " + q["cursor"])
                    return self.reply(200, {"ok": False, "error": "invalid_cursor"})
                n = int(m.group(1))
            more = n + 1 < len(pages)
            ans = {"ok": True, member: pages[n] if pages else [],
                   "response_metadata": {"next_cursor": "page%d" % (n + 1) if more else ""}}
            if not cursor_meta:
                ans["has_more"] = more
            return self.reply(200, ans)

        def do_POST(self):
            n = int(self.headers.get("Content-Length", "0"))
            raw = self.rfile.read(n)
            method = self.path[len("/api/"):]
            tok = self.auth()
            ctype = self.headers.get("Content-Type", "")
            if method == "files.upload":
                parts, why = parse_multipart(raw, ctype)
                if why:
                    bad(why)
                    return self.reply(400, {"ok": False, "error": "invalid_form_data"})
                fields = {}
                for head, content in parts:
                    disp = [h for h in head if h.lower().startswith("content-disposition:")]
                    types = [h for h in head if h.lower().startswith("content-type:")]
                    fields.setdefault("_parts", []).append({"disposition": disp[0] if disp else "",
                                                            "type": types[0] if types else ""})
                    m = re.match(r'^Content-Disposition: form-data; name="([^"]*)"(?:; filename="((?:[^"\\]|\\.)*)")?$',
                                 disp[0] if disp else "")
                    if not m:
                        bad("disposition %r" % disp)
                        continue
                    if m.group(1) == "file":
                        fields["file"] = content.decode("utf-8", "replace")
                        fields["_filename_param"] = m.group(2)
                        if types != ["Content-Type: application/octet-stream"]:
                            bad("file part type %r" % types)
                    else:
                        if types:
                            bad("field with a type %r" % types)
                        fields[m.group(1)] = content.decode("utf-8")
                self.record("POST", None, fields)
                if tok != token:
                    return self.reply(200, {"ok": False, "error": "invalid_auth"})
                return self.reply(200, {"ok": True, "file": {"id": "F1"}})
            body = raw.decode("utf-8", "replace")
            if ctype != "application/json":
                bad("post content type " + ctype)
            if not sorted_compact(body):
                bad("json not sorted compact: " + body)
            if "<" in body or ">" in body or "&" in body:
                bad("json not escaped: " + body)
            self.record("POST", None, json.loads(body) if body else None)
            if tok != token:
                return self.reply(200, {"ok": False, "error": "invalid_auth"})
            p = json.loads(body)
            if method == "conversations.open":
                return self.reply(200, {"ok": True, "channel": {"id": "D-" + p["users"].replace(",", "-")}})
            if method == "conversations.close":
                return self.reply(200, {"ok": True})
            if method == "chat.postMessage":
                ch = p.get("channel", "")
                if ch == "okfalse":
                    return self.reply(200, {"ok": False, "error": "channel_not_found"})
                if ch == "r429":
                    return self.reply(429, {"ok": False, "error": "ratelimited"})
                if ch == "r502":
                    return self.reply(502, "{}")
                if ch == "stall":
                    time.sleep(60)
                    return
                ids = {c["name"]: c["id"] for pg in reversed(CHANNEL_PAGES) for c in pg}
                return self.reply(200, {"ok": True, "channel": ids.get(ch, ch), "ts": "1730000000.000100",
                                        "message": {"text": p.get("text")}})
            return self.reply(404, {"ok": False, "error": "unknown_method"})

    serve(H, port, cert, key, folder)


def twilio(folder, port, cert, key, sid, token):
    def bad(why):
        log(folder, "bad.log", why)

    class H(JsonReplyHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            n = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(n).decode("ascii", "replace")
            want = "Basic " + base64.b64encode(("%s:%s" % (sid, token)).encode()).decode()
            if self.headers.get("Authorization") != want:
                bad("basic authentication")
            if self.headers.get("Content-Type") != "application/x-www-form-urlencoded":
                bad("content type")
            pairs = urllib.parse.parse_qsl(body, keep_blank_values=True)
            if [k for k, _ in pairs] != ["From", "Parameters", "To"]:
                bad("form fields %r" % [k for k, _ in pairs])
            form = dict(pairs)
            params = form.get("Parameters", "")
            if not sorted_compact(params) or "<" in params or ">" in params or "&" in params:
                bad("parameters " + params)
            log(folder, "requests.log", json.dumps({"path": self.path, "form": form}, ensure_ascii=False, sort_keys=True))
            m = re.match(r"^/v2/Flows/(FW\w+)/Executions$", self.path)
            flow = m.group(1) if m else ""
            if flow == "FWstall":
                time.sleep(60)
                return
            answers = {
                "FWok": (201, json.dumps({"sid": "FN1", "account_sid": sid, "status": "active", "code": None,
                                     "url": "https://studio.twilio.com/v2/Flows/FWok/Executions/FN1?a=" + sid})),
                "FW401": (401, json.dumps({"code": 20003, "message": "Authenticate", "status": 401})),
                "FWnomsg": (400, json.dumps({"code": 21211, "status": 400})),
                "FWhugecode": (400, '{"code":2.5e23,"status":400}'),
                "FW500": (500, "{}"),
                "FW500e": (500, ""),
                "FW201e": (201, ""),
            }
            code, text = answers.get(flow, (404, json.dumps({"code": 20404, "message": "not found", "status": 404})))
            return self.reply(code, text)

    serve(H, port, cert, key, folder)


if __name__ == "__main__":
    if sys.argv[1] == "slack":
        slack(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6])
    else:
        twilio(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7])
