#!/usr/bin/env python3
"""Checks that every listening port of the product comes in through the door
(outside/netrecvwire, netrecv/door.h), which bounds what one peer may hold.

Read as the compiler reads the tree (cmake/clangscan.py: every production
unit of the build's compile database through libclang, each use resolved to
the declaration it names, in the unit and every header it includes):

tcp: a connection accepted or a socket listened on: a function the system's
  headers declare as accept, accept4 or listen, or any function whose
  assembler label is one of them, called, taken as a value or a pointer;
  dlsym of such a name; syscall() with such a call's number as the compiler
  folds it; the IP library's accept entry; Qt's server classes (a type
  named, made, derived from or aliased).
udp: a datagram socket bound to receive: bind or recv on a socket the same
  source makes of the datagram type (socket()'s type as the compiler folds
  it, flags aside, a family other than AF_UNIX), a datagram server's
  receive (recvfrom, recvmsg, recvmmsg), the IP library's bound datagram
  socket, net-snmp's server transport, Qt's QUdpSocket.

Member functions of another class (QDialog::accept) are other
declarations and no finding. The allowed callers are listed per function
(ALLOWED: the door's own functions, a local datagram socket checked by its
peer's credentials, a client that hears only its own answers); the UDP
listeners not behind the door yet are in KNOWN. A listed function without a
finding fails, so the lists only shrink.

  doors.py BUILD_DIR SOURCE_DIR   report; exit 1 on a finding outside the lists
  doors.py --self-test            each planted form fails, clean code passes
"""
import os
import sys
import tempfile

import clangscan
import treescan

# x86_64's numbers, as syscall() receives them once SYS_accept4 and the
# like are folded.
SYSCALLS = {43: "accept", 288: "accept4", 50: "listen", 45: "recvfrom", 47: "recvmsg", 299: "recvmmsg"}
TCP_LIBC = {"accept", "accept4", "listen"}
UDP_LIBC = {"recvfrom", "recvmsg", "recvmmsg"}
DGRAM_LIBC = {"bind", "recv"}
LOOKUPS = {"dlsym", "dlvsym"}
QT_TCP = {"QTcpServer", "QSslServer", "QWebSocketServer"}
QT_UDP = {"QUdpSocket"}
OWN_TCP = {"KorvIP_SOCK_Accept_Socket"}
OWN_UDP = {"KorvIP_SOCK_CreateNotListenSocket", "netsnmp_transport_open_server"}
SOCK_DGRAM, AF_UNIX = 2, 1

# The functions allowed to listen, each with why.
_DOOR = "the door itself (outside/netrecvwire), which bounds what one peer may hold"
_PIPE = "the platform's message pipes: local sockets under the system root, each peer checked by its credentials"
ALLOWED = {
    "korv::netrecv::Door::Accept": _DOOR,
    "korv::netrecv::Listen": _DOOR,
    "korv::netrecv::BindDatagrams": _DOOR,
    "korv::netrecv::ReadSendErrors": _DOOR + ": the errors its datagram senders get back",
    "korv::netrecv::DatagramDoor::Drain": _DOOR,
    "korv::detail::BindNamedSocket": _PIPE,
    "korv::detail::RecvDatagram": _PIPE,
    "korv::PipeConnection::Recv": _PIPE,
    "korv::PipeServer::Accept": _PIPE,
    "korv::PipeServer::AcceptReady": _PIPE,
    "Korv_LSockSvr_Accept": "the local socket library: a Unix socket, each peer checked by its credentials",
    "(anonymous:common/clib/iplib/src/iplib.cpp)::CreateServerSockets":
        "the IP library's own listening entry: a use of it elsewhere is a finding",
    "KorvIP_SOCK_Accept_Socket": "the IP library's own accept entry: a use of it elsewhere is a finding",
    "(anonymous:common/clib/pinglib/src/pinglib.cpp)::OpenIcmpSocket": "ICMP echo: hears only the answers to its own requests",
    "(anonymous:common/clib/pinglib/src/pinglib.cpp)::RecvPings": "ICMP echo: hears only the answers to its own requests",
    "korv::mxfer::(anonymous:mail/transfer/dns/src/dnsresolve.cpp)::Exchange":
        "the DNS client: hears only the answers to its own queries",
    "korv::strcipher::(anonymous:outside/strcipher/src/keyhelper.cpp)::Helper::Ask":
        "korvkey's answers on the socket pair made with the child it started: no peer from outside",
}
# Functions with a UDP listener still to move behind the door.
KNOWN = {
}


def _system(u):
    return u.decl_file.startswith("/usr/")


def _libc(u, names):
    """A use of the C library's function of one of the names: declared so in
    a system header, or any function carrying its assembler label."""
    if u.kind == "type" or u.decl_kind not in ("FUNCTION_DECL",):
        return None
    if u.asm in names:
        return u.asm
    if _system(u) and u.name in names:
        return u.name
    return None


def findings(uses):
    """(kind, use, what) of each listener among the uses."""
    out = []
    datagram_files = set()
    for u in uses:
        if u.kind == "call" and _libc(u, {"socket"}) and u.args and len(u.args) >= 2:
            fam, typ = u.args[0], u.args[1]
            if isinstance(typ, int) and typ & 0xF == SOCK_DGRAM and fam != AF_UNIX:
                datagram_files.add(u.file)
    for u in uses:
        if u.kind == "call" and u.decl_kind == "FUNCTION_DECL":
            continue  # the call's callee use says it (call facts carry the arguments)
        n = _libc(u, TCP_LIBC)
        if n:
            out.append(("tcp", u, f"{n}{'(' if u.kind == 'callee' else ' as a value'}"))
            continue
        n = _libc(u, UDP_LIBC)
        if n:
            out.append(("udp", u, f"{n}{'(' if u.kind == 'callee' else ' as a value'}"))
            continue
        if u.file in datagram_files:
            n = _libc(u, DGRAM_LIBC)
            if n:
                out.append(("udp", u, f"{n} on a datagram socket"))
                continue
        base = u.base
        if u.decl_kind in ("CLASS_DECL", "STRUCT_DECL", "CONSTRUCTOR", "CLASS_TEMPLATE") and \
                u.name.split("::")[0] in QT_TCP | QT_UDP:
            out.append(("tcp" if u.name.split("::")[0] in QT_TCP else "udp", u, u.name.split("::")[0]))
        elif u.decl_kind == "FUNCTION_DECL" and u.name in OWN_TCP:
            out.append(("tcp", u, u.name))
        elif u.decl_kind == "FUNCTION_DECL" and u.name in OWN_UDP:
            out.append(("udp", u, u.name))
        del base
    for u in uses:
        if u.kind != "call" or not u.args:
            continue
        if _libc(u, LOOKUPS) and len(u.args) >= 2 and isinstance(u.args[1], str):
            name = u.args[1][2:]
            if name in TCP_LIBC | UDP_LIBC:
                out.append(("udp" if name in UDP_LIBC else "tcp", u, f'{u.name} "{name}"'))
        elif _libc(u, {"syscall"}) and isinstance(u.args[0], int) and u.args[0] in SYSCALLS:
            name = SYSCALLS[u.args[0]]
            out.append(("udp" if name in UDP_LIBC else "tcp", u, f"syscall of {name}"))
    return out


def judge(found, allowed=None, known=None):
    allowed = ALLOWED if allowed is None else allowed
    known = KNOWN if known is None else known
    failures, listed = [], []
    for kind, u, what in found:
        where = u.where
        text = (f"{u.file}:{u.line}: {what} in {where}: a {'TCP' if kind == 'tcp' else 'UDP'} listener around "
                f"the door (netrecv/door.h)")
        if where in allowed:
            listed.append(f"listed ({allowed[where]}): {text}")
        elif where in known and kind == "udp":
            listed.append(f"known, to be removed ({known[where]}): {text}")
        else:
            failures.append(text)
    for table in (allowed, known):
        for fn in sorted(table):
            if not any(f[1].where == fn for f in found):
                failures.append(f"{fn}: listed but holds no listener: take it off the list")
    return failures, listed


def scan(build, source):
    uses, _, _ = clangscan.merged(clangscan.facts(build, source))
    return findings([u for u in uses if u.file])


# Each form planted in a small build of its own. The system's headers are
# the real ones; Qt's classes are stood in by a header of that name.
QT = ("#pragma once\nclass QObject {};\nclass QTcpServer : public QObject { public: bool listen(int = 0); };\n"
      "class QUdpSocket : public QObject { public: bool bind(int); };\n"
      "class QDialog : public QObject { public: void accept(); };\n")
IPLIB = ("#pragma once\nextern \"C\" int KorvIP_SOCK_Accept_Socket(void*, void*, void*, void*);\n"
         "extern \"C\" int KorvIP_SOCK_CreateNotListenSocket(void*, int*);\n")
NET = "#include <sys/socket.h>\n#include <netinet/in.h>\n#include <sys/syscall.h>\n#include <unistd.h>\n#include <dlfcn.h>\n"
PLANTED = {
    "services/d/src/listen.cpp": NET + "int Serve(int lfd) { return ::listen(lfd, 16); }\n",
    "services/d/src/accept4.cpp": NET + "int Take(int lfd) { return accept4(lfd, nullptr, nullptr, 0); }\n",
    "services/d/src/returnaccept.cpp": NET + "int Take(int l, sockaddr* a, socklen_t* n) { return ::accept(l, a, n); }\n",
    "services/d/src/asmlabel.cpp": ("extern \"C\" int take_one(int, void*, void*) __asm__(\"accept\");\n"
                                   "int Take(int l) { return take_one(l, nullptr, nullptr); }\n"),
    "services/d/src/iplib.cpp": '#include "iplib/iplib.h"\nint Take(void* s) { return KorvIP_SOCK_Accept_Socket(s, s, s, s); }\n',
    "services/d/src/qt.cpp": '#include "qt/QTcpServer"\nvoid Serve() { QTcpServer server; server.listen(8080); }\n',
    "services/d/src/qtalias.cpp": '#include "qt/QTcpServer"\nusing Server = QTcpServer;\nvoid Serve() { Server s; }\n',
    "services/d/src/qtderived.cpp": '#include "qt/QTcpServer"\nclass Mine : public QTcpServer {};\nvoid Serve() { Mine m; }\n',
    "services/d/src/syscall.cpp": NET + "long Take(int l) { return syscall(SYS_accept4, l, nullptr, nullptr, 0); }\n",
    "services/d/src/pointer.cpp": NET + ("static int (*const take)(int, sockaddr*, socklen_t*) = ::accept;\n"
                                         "int Take(int l) { return take(l, nullptr, nullptr); }\n"),
    "services/d/src/addr.cpp": NET + "int Take(int l) { auto take = &accept; return take(l, nullptr, nullptr); }\n",
    "services/d/src/dlsym.cpp": NET + ('void* Take() { return dlsym(RTLD_NEXT, "acc" "ept"); }\n'),
    # In a header of another folder, through a macro of another file, in a
    # bench folder of production code, in an .inl file.
    "common/h/include/h/serve.h": NET + "inline int Serve(int l) { return ::listen(l, 5); }\n",
    "services/d/src/header.cpp": '#include "h/serve.h"\nint Run(int l) { return Serve(l); }\n',
    "services/d/src/macro.cpp": NET + '#include "h/take.h"\nint Run(int l) { return TAKE(l); }\n',
    "platform/bench/bench_serve.cpp": NET + "int Bench(int l) { return ::listen(l, 1); }\n",
    "services/d/src/serve.inl": "inline int Take(int l) { return ::accept(l, nullptr, nullptr); }\n",
    "services/d/src/inl.cpp": NET + '#include "serve.inl"\nint Run(int l) { return Take(l); }\n',
    # UDP
    "monitors/u/src/bind.cpp": NET + ("int Open(sockaddr_in sa) { int fd = ::socket(AF_INET, SOCK_DGRAM, 0);\n"
                                      "  return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa); }\n"),
    "monitors/u/src/bindnumber.cpp": NET + ("int Open(sockaddr* sa, char* b) { int fd = socket(AF_INET, 2, 0);\n"
                                            "  ::bind(fd, sa, 16); return (int)recv(fd, b, 9, 0); }\n"),
    "monitors/u/src/recvfrom.cpp": NET + ("long Get(int fd, char* b, sockaddr* f, socklen_t* l) "
                                          "{ return recvfrom(fd, b, 9, 0, f, l); }\n"),
    "monitors/u/src/recvmsg.cpp": NET + "long Get(int fd, msghdr* m) { return ::recvmsg(fd, m, 0); }\n",
    "monitors/u/src/iplib.cpp": '#include "iplib/iplib.h"\nint Open(void* r) { return KorvIP_SOCK_CreateNotListenSocket(r, nullptr); }\n',
    "monitors/u/src/qudp.cpp": '#include "qt/QTcpServer"\nvoid Open() { QUdpSocket s; s.bind(514); }\n',
}
SUPPORT = {
    "common/q/include/qt/QTcpServer": QT,
    "common/i/include/iplib/iplib.h": IPLIB,
    "common/h/include/h/take.h": "#define TAKE(l) ::accept((l), nullptr, nullptr)\n",
}
# The planted units whose finding stands in the file they include.
VIA = {"services/d/src/header.cpp": "common/h/include/h/serve.h", "services/d/src/inl.cpp": "services/d/src/serve.inl"}
CLEAN = {
    "gui/c/src/dialog.cpp": ('#include "qt/QTcpServer"\n'
                             "struct Door { int Accept(int); };\n"
                             "struct Dlg : QDialog { void Ok(Door& door) { accept(); QDialog::accept(); door.Accept(1); } };\n"
                             "// a comment naming accept(fd) and ::listen(fd, 5)\n"
                             'const char* kText = "accept failed";\n'),
    "gui/c/src/variable.cpp": "bool Run(bool ready) { bool accept = ready; auto listen = [&] { return accept; }; return listen(); }\n",
    "gui/c/src/tcpbind.cpp": NET + ("int Open(sockaddr* a) { int fd = ::socket(AF_INET, SOCK_STREAM, 0);\n"
                                    "  ::bind(fd, a, 16); return ::connect(fd, a, 16); }\n"),
    "gui/c/src/local.cpp": NET + ("int Open(sockaddr* a) { int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);\n"
                                  "  return ::bind(fd, a, 16); }\n"),
    "outside/netrecvwire/src/door.cpp": NET + ("namespace korv::netrecv { int Door(int l) {\n"
                                               "  ::listen(l, 64); return ::accept4(l, nullptr, nullptr, 0); } }\n"),
    "services/d/tests/t.cpp": NET + "int Take(int l) { return ::accept(l, nullptr, nullptr); }\n",
}
UNITS = sorted([p for p in PLANTED if p.endswith(".cpp")] + [p for p in CLEAN if p.endswith(".cpp")])


def self_test():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        build, src = clangscan.plant_build(tmp, {**PLANTED, **SUPPORT, **CLEAN}, UNITS, tests={"services/d/tests/t.cpp"})
        found = findings([u for u in clangscan.merged(clangscan.facts(build, src, jobs=4, progress=False))[0]
                          if u.file])
    failures, listed = judge(found, {"korv::netrecv::Door": "the door itself"}, {})
    ok = treescan.planted_found(failures, PLANTED, CLEAN, "listener", VIA) and ok
    if not any("korv::netrecv::Door" in x for x in listed):
        print("self-test: the door's own function was not taken as listed")
        ok = False
    # A function listed without a listener fails; so does a TCP listener in a
    # function known for UDP.
    stale, _ = judge([], {"korv::x::Local": "local"}, {"korv::y::Moving": "moving"})
    if len(stale) != 2:
        print(f"self-test: listed functions without a listener were not reported: {stale}")
        ok = False
    if ok:
        print("self-test: each planted listener fails, clean code passes")
        for x in failures:
            print("  " + x)
    return 0 if ok else 1


def main(argv):
    def run(build, source):
        failures, listed = judge(scan(build, source))
        return treescan.report(listed, failures, "finding(s): a listener around the door",
                               "every production listener comes in through the door, but the listed functions'")
    return treescan.check_main(argv, __doc__, self_test, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
