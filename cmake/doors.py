#!/usr/bin/env python3
"""Checks that every listening port of the product comes in through the door
(outside/netrecvwire, netrecv/door.h), which bounds what one peer may hold.

Read from the tokens the compiler sees, in every production source:

tcp: a connection accepted or a socket listened on around the door: the C
  library's accept, accept4 and listen, called or taken as a function pointer
  or looked up by name (dlsym), or through syscall(SYS_accept4, ...); the IP
  library's accept entry; a server of a library the tree could link (Qt's
  QTcpServer, QSslServer, QWebSocketServer, boost.asio's acceptor,
  libmicrohttpd, libevent's listeners, GLib's socket services).
udp: a datagram socket bound to receive (bind in a file that makes a
  SOCK_DGRAM socket, the IP library's bound datagram socket, net-snmp's
  server transport, QUdpSocket) or a datagram server's receive (recvfrom,
  recvmsg, recvmmsg).

Member calls (QDialog::accept, x.accept()) and the names in comments and
texts people read are no finding. The door itself, the platform's local
sockets and the IP library's own entries are exempt; a local datagram socket
(AF_UNIX, checked by its peer's credentials) and a client that binds only to
hear its own answers are listed in ALLOWED with why; the UDP listeners that
are not behind the door yet are listed in KNOWN and go when they move there.
A listed file without a finding fails, so the lists only shrink.

  doors.py SOURCE_DIR   report; exit 1 on a finding outside the lists
  doors.py --self-test  shows that each planted form fails and clean code passes
"""
import re
import sys
import tempfile

import treescan

EXEMPT = ("outside/netrecvwire/", "outside/localsock/", "platform/src/pipe.cpp", "common/clib/iplib/src/iplib.cpp",
          "common/clib/iplib/include/iplib.h")

ACCEPTS = {"accept", "accept4", "listen", "KorvIP_SOCK_Accept_Socket"}
SERVERS = {"QTcpServer", "QSslServer", "QWebSocketServer", "MHD_start_daemon", "basic_socket_acceptor",
           "async_accept", "evconnlistener_new", "evconnlistener_new_bind", "g_socket_listener_new",
           "g_socket_service_new", "g_threaded_socket_service_new", "soup_server_new", "uv_listen",
           "SYS_accept", "SYS_accept4", "SYS_listen", "__NR_accept", "__NR_accept4", "__NR_listen",
           "SYS_socketcall", "__NR_socketcall"}
UDP_NAMES = {"KorvIP_SOCK_CreateNotListenSocket", "netsnmp_transport_open_server", "QUdpSocket",
             "SYS_recvfrom", "SYS_recvmsg", "SYS_recvmmsg", "__NR_recvfrom", "__NR_recvmsg", "__NR_recvmmsg"}
UDP_CALLS = {"recvfrom", "recvmsg", "recvmmsg"}

# Not behind the door, for a reason of their own.
ALLOWED = {
    "platform/src/actwin.cpp": "the platform's activation sockets of hidden windows: local datagram sockets under "
                               "the system root, each sender checked by its credentials",
    "common/clib/pinglib/src/pinglib.cpp": "ICMP echo: hears only the answers to its own requests",
    "mail/transfer/dns/src/dnsresolve.cpp": "the DNS client: hears only the answers to its own queries",
}
# Listeners still to move behind the door.
KNOWN = {
}

WANTED = re.compile("|".join(sorted(ACCEPTS | SERVERS | UDP_NAMES | UDP_CALLS | {"acceptor", "bind", "dlsym"})))


def _is_member(toks, i):
    prev = toks[i - 1].text if i > 0 else ""
    if prev in (".", "->"):
        return True
    return prev == "::" and i >= 2 and toks[i - 2].kind == "id"


def findings_in(text):
    """(kind, line, what) of each listener in the text."""
    toks = treescan.code(treescan.lex(text))
    names = {t.text for t in toks if t.kind == "id"}
    datagram = "SOCK_DGRAM" in names
    # A variable of the file named like a socket call (bool accept = ...):
    # its uses as a value are the variable's.
    _NOT_TYPES = {"return", "case", "else", "co_return", "throw", "new", "delete", "sizeof", "goto"}
    variables = {t.text for i, t in enumerate(toks)
                 if t.kind == "id" and t.text in ACCEPTS | UDP_CALLS and 0 < i < len(toks) - 1 and
                 (toks[i - 1].kind == "id" and toks[i - 1].text not in _NOT_TYPES or
                  toks[i - 1].text in ("*", "&") and i >= 2 and (toks[i - 2].kind == "id" or toks[i - 2].text == ">")) and
                 toks[i + 1].text in ("=", ";", "{", ",", ")", ":")}
    out = []
    for i, t in enumerate(toks):
        nxt = toks[i + 1].text if i + 1 < len(toks) else ""
        if t.kind == "str":
            v = t.value.decode("utf-8", "replace")
            if v in ACCEPTS | UDP_CALLS and treescan.callee(toks, i) in ("dlsym", "dlvsym"):
                out.append(("udp" if v in UDP_CALLS else "tcp", t.line, f'dlsym "{v}"'))
            continue
        if t.kind != "id":
            continue
        if t.text in SERVERS or (t.text == "acceptor" and i > 0 and toks[i - 1].text == "::"):
            out.append(("tcp", t.line, t.text))
        elif t.text in UDP_NAMES:
            out.append(("udp", t.line, t.text))
        elif t.text in ACCEPTS or t.text in UDP_CALLS or (t.text == "bind" and datagram):
            if _is_member(toks, i):
                continue
            if nxt == "(" and i + 2 < len(toks) and toks[i + 2].text == ")":
                continue  # no arguments: a dialog's or event's accept()
            if nxt == "(" and i > 0 and toks[i - 1].text in ("void", "bool", "int") and t.text != "listen":
                continue  # a member function of that name declared
            if nxt != "(" and t.text in variables and not (i > 0 and toks[i - 1].text == "::"):
                continue
            kind = "udp" if t.text in UDP_CALLS or t.text == "bind" else "tcp"
            out.append((kind, t.line, t.text + ("(" if nxt == "(" else " as a value")))
    return out


def scan(source):
    found = []
    scanned = 0
    for rel, text in treescan.sources(source, (), WANTED):
        scanned += 1
        if any(rel == e or rel.startswith(e) for e in EXEMPT if e.endswith("/")) or rel in EXEMPT:
            continue
        for kind, line, what in findings_in(text):
            found.append((kind, rel, line, what))
    return found


def judge(found, allowed=None, known=None):
    allowed = ALLOWED if allowed is None else allowed
    known = KNOWN if known is None else known
    failures, listed = [], []
    for kind, rel, line, what in found:
        text = f"{rel}:{line}: {what}: a {'TCP' if kind == 'tcp' else 'UDP'} listener around the door (netrecv/door.h)"
        if rel in allowed:
            listed.append(f"listed ({allowed[rel]}): {text}")
        elif rel in known and kind == "udp":
            listed.append(f"known, to be removed ({known[rel]}): {text}")
        else:
            failures.append(text)
    for table in (allowed, known):
        for rel in sorted(table):
            if not any(f[1] == rel for f in found):
                failures.append(f"{rel}: listed but holds no listener: take it off the list")
    return failures, listed


PLANTED = {
    "services/d/src/listen.cpp": "int Serve(int lfd) {\n  ::listen(lfd, 16);\n}\n",
    "services/d/src/accept4.cpp": "int c = accept4(lfd, nullptr, nullptr, 0);\n",
    "services/d/src/accept.cpp": "int d = ::accept(lfd, &a, &len);\n",
    "services/d/src/iplib.cpp": "KorvIP_SOCK_Accept_Socket(&s, svr, peer, &t);\n",
    "services/d/src/qt.cpp": "QTcpServer server; server.listen(QHostAddress::Any, 8080);\n",
    "services/d/src/asio.cpp": ("boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::tcp::v4(), 8080});\n"
                                "a.async_accept([](auto, auto) {});\n"),
    "services/d/src/asioalias.cpp": "using tcp = boost::asio::ip::tcp;\ntcp::acceptor a(io);\n",
    "services/d/src/syscall.cpp": "int c = syscall(SYS_accept4, lfd, nullptr, nullptr, SOCK_CLOEXEC);\n",
    "services/d/src/pointer.cpp": ("static int (*const take)(int, sockaddr*, socklen_t*) = ::accept;\n"
                                   "int c = take(lfd, nullptr, nullptr);\n"),
    "services/d/src/addr.cpp": "auto take = &accept; int c = take(lfd, nullptr, nullptr);\n",
    "services/d/src/dlsym.cpp": 'auto take = reinterpret_cast<int (*)(int, sockaddr*, socklen_t*)>(dlsym(RTLD_NEXT, "accept"));\n',
    "services/d/src/mhd.cpp": "auto* d = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD, 8080, nullptr, nullptr, h, nullptr);\n",
    "monitors/u/src/bind.cpp": ("int fd = ::socket(AF_INET, SOCK_DGRAM, 0);\n"
                                "::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);\n"),
    "monitors/u/src/recvfrom.cpp": "ssize_t n = recvfrom(fd, buf, sizeof buf, 0, &from, &len);\n",
    "monitors/u/src/recvmsg.cpp": "ssize_t n = ::recvmsg(fd, &msg, 0);\n",
    "monitors/u/src/snmp.cpp": 'auto* t = netsnmp_transport_open_server("snmptrap", "udp:162");\n',
    "monitors/u/src/iplib.cpp": "KorvIP_SOCK_CreateNotListenSocket(rec, &quiet);\n",
    "monitors/u/src/qudp.cpp": "QUdpSocket s; s.bind(QHostAddress::Any, 514);\n",
}
CLEAN = {
    "gui/c/src/dialog.cpp": ("void Dlg::Ok() { accept(); e->accept(); QDialog::accept(); door.Accept(lfd); obj.listen(x); }\n"
                             "// a comment naming accept(fd) and ::listen(fd, 5)\n"
                             'Log("accept failed"); auto f = std::bind(&Dlg::accept, this);\n'
                             "connect(b, &QPushButton::clicked, this, &QDialog::accept);\n"),
    "gui/c/src/variable.cpp": ("bool accept = ready || timeout;\nif (accept) Take();\n"
                               "auto listen = [&] { Open(); }; QObject::connect(b, &B::clicked, listen);\n"),
    "gui/c/src/tcpbind.cpp": "int fd = ::socket(AF_INET, SOCK_STREAM, 0); ::bind(fd, a, l); ::connect(fd, b, l);\n",
    "outside/netrecvwire/src/door.cpp": "int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC); ::listen(lfd, 64);\n",
    "services/d/tests/t.cpp": "int c = ::accept(lfd, nullptr, nullptr);\n",
}


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        treescan.plant(tmp, {**PLANTED, **CLEAN})
        found = scan(tmp)
    failures, _ = judge(found, {}, {})
    ok = treescan.planted_found(failures, PLANTED, CLEAN, "listener") and ok
    stale, _ = judge([], {"platform/src/x.cpp": "local"}, {"monitors/y/src/z.cpp": "moving"})
    if len(stale) != 2:
        print(f"self-test: listed files without a listener were not reported: {stale}")
        ok = False
    # A known UDP listener that starts a TCP one fails.
    tcp, _ = judge([("tcp", "monitors/y/src/z.cpp", 3, "accept(")], {}, {"monitors/y/src/z.cpp": "moving"})
    if not tcp:
        print("self-test: a TCP listener in a file known for UDP passed")
        ok = False
    if ok:
        print("self-test: each planted listener fails, clean code passes")
        for x in failures:
            print("  " + x)
    return 0 if ok else 1


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    failures, listed = judge(scan(argv[1]))
    for x in listed:
        print(x)
    for x in failures:
        print(x)
    if failures:
        print(f"{len(failures)} finding(s): a listener around the door")
        return 1
    print("every production listener comes in through the door, but the listed ones")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
