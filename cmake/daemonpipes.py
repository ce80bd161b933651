#!/usr/bin/env python3
"""Blocks and answers between the service and its line daemons (and the IP
telephone service) go through the channel layer (commiolib: KOR_SIM_WRITE,
KOR_SIM_WRITEOVLAP, KOR_SIM_READ on the channels of KORCreatePipe and
KOROpenPipe). Both sides write to each other; the layer holds a write back
while the other side's records wait for the writer, so the two never wait
on each other's full pipe for good.

Read as the compiler reads the tree (cmake/clangscan.py: every production
unit of the build's compile database through libclang, each use resolved to
its declaration, in every header it includes, macros expanded), a write on
those pipes around the layer fails this test, naming the file, line and
function: a channel of the daemons' pipes (CHANNELS, the fields that hold
them, through any alias, index or macro) handed to KORGetHandle, which gives
the raw descriptor, or to a write of the C library (send, write, ...); and
a connection or a server of the platform's pipes (PIPE_CALLS) made outside
the layer by a function that names a line daemon's pipe (a text it builds
holds one of PIPE_NAMES), or with such a name as the call's argument.

  daemonpipes.py BUILD_DIR SOURCE_DIR   check the tree
  daemonpipes.py --self-test            each planted raw write fails the check
"""
import sys
import tempfile

import clangscan
import treescan

LAYER = ("common/clib/commiolib/",)
# The fields that hold the channels of the daemons' pipes, on either side.
CHANNELS = {"korv::notify::DmState::dm_pipe_modem", "korv::notify::DmState::dm_pipe_iptel",
            "korv::linedaemon::LdState::dm_mifd"}
RAW = {"KORGetHandle"}
# The C library's writes on a descriptor.
LIBC_WRITES = {"send", "sendto", "sendmsg", "sendmmsg", "write", "writev", "pwrite", "pwritev", "pwrite64", "dprintf"}
PIPE_CALLS = {"korv::PipeConnect", "korv::PipeConnectAhead", "korv::PipeServer::Create"}
# The daemons' pipe names as the records' header gives them (the request
# pipe of each line daemon: a number follows; the IP telephone service's).
PIPE_NAMES = ("korvane_tel_modemd", "KorvanePipeSrvcMainToIppDmn")


def _callee(ctx_entry):
    return ctx_entry[4:].rsplit(":", 1)[0] if ctx_entry.startswith("arg:") else ""


def findings(uses, texts):
    """(file, line, function, text) of each write around the channel layer."""
    out = []
    builds = {}
    for f, items in texts.items():
        for line, value, caller, callee in items:
            v = value.decode("latin-1")
            if any(n in v for n in PIPE_NAMES):
                builds.setdefault(caller, []).append((f, line, callee))
    # A variable bound to a channel (an alias, a copy) holds it too.
    channels = set(CHANNELS)
    grew = True
    while grew:
        grew = False
        for u in uses:
            if u.kind in ("member", "value") and u.name in channels:
                for c in u.ctx:
                    if c.startswith("init:") and c[5:] not in channels:
                        channels.add(c[5:])
                        grew = True
                    if c.startswith(("arg:", "obj:", "init:")):
                        break
    for u in uses:
        if not u.file or u.file.startswith(LAYER):
            continue
        if u.kind in ("member", "value") and u.name in channels:
            for c in u.ctx:
                fn = _callee(c)
                if fn in RAW:
                    out.append((u, f"the channel {u.base} handed to {fn}: its raw descriptor written around the "
                                   "channel layer (KOR_SIM_WRITE, KOR_SIM_WRITEOVLAP)"))
                    break
                if fn.lstrip(":") in LIBC_WRITES:
                    out.append((u, f"the channel {u.base} written by {fn} around the channel layer (KOR_SIM_WRITE, "
                                   "KOR_SIM_WRITEOVLAP)"))
                    break
        elif u.kind == "call" and u.fname in PIPE_CALLS and u.where in builds:
            out.append((u, f"{u.fname} in a function that names a line daemon's pipe "
                           f"({builds[u.where][0][0]}:{builds[u.where][0][1]}): open it through the channel layer "
                           "(KOROpenPipe, KORCreatePipe)"))
    for caller, items in builds.items():
        for f, line, callee in items:
            if callee in {p.rsplit("::", 1)[-1] for p in PIPE_CALLS} and not f.startswith(LAYER):
                out.append((_At(f, line, caller), f"a line daemon's pipe named to {callee}: open it through the "
                                                  "channel layer (KOROpenPipe, KORCreatePipe)"))
    seen, unique = set(), []
    for u, text in out:
        key = (u.file, u.line, u.where, text)
        if key not in seen:
            seen.add(key)
            unique.append(key)
    return unique


class _At:
    def __init__(self, file, line, where):
        self.file, self.line, self.where = file, line, where or f"(file-scope:{file})"


def check(all_facts):
    found, seen = [], set()
    for data in all_facts.values():
        table = data["table"]
        uses = [clangscan.Use(table, row) for row in data["uses"]]
        texts = {}
        for f, line, value, caller, callee in data.get("texts", []):
            texts.setdefault(f, []).append((line, value.encode("latin-1"), caller, callee))
        for f in findings(uses, texts):
            if f not in seen:
                seen.add(f)
                found.append(f)
    return [f"{f}:{line}: {where}: {text}" for f, line, where, text in sorted(found)]


STATE = {
    "services/notify/core/include/korvnotify/state.h": (
        "#pragma once\n#include <array>\nnamespace korv::notify { struct DmState {\n"
        "  int dm_pipe_iptel = -1;\n  std::array<int, 9> dm_pipe_modem;\n  int dm_ev_getreq_end = -1; }; }\n"),
    "services/linedaemon/include/linedaemon/state.h": (
        "#pragma once\nnamespace korv::linedaemon { struct LdState { int dm_mifd = -1; }; }\n"),
    "common/clib/commiolib/include/commiolib.h": (
        "#pragma once\nextern \"C\" { int KORGetHandle(int channel); int KOR_SIM_WRITE(int channel, const void* d, int n);\n"
        "int KOROpenPipe(const char* name, int size, int oneShot, const char** step); }\n"),
    "common/records/include/korvrecords/mrb.h": (
        "#pragma once\n#define KORV_MRB_PIPE_FORMAT \"korvane_tel_modemd%d_in\"\n"
        "#define KORV_MRB_IPTEL_PIPE_NAME \"KorvanePipeSrvcMainToIppDmn\"\n"),
    "platform/include/korv/pipe.h": (
        "#pragma once\n#include <memory>\n#include <string_view>\n#include <cstdint>\nnamespace korv {\n"
        "class PipeConnection { public: bool Write(const void* d, int n); };\n"
        "class PipeServer { public: static std::unique_ptr<PipeServer> Create(std::string_view name, uint32_t size); };\n"
        "std::unique_ptr<PipeConnection> PipeConnect(std::string_view name, uint32_t timeoutMs); }\n"),
    "common/h/include/h/raw.h": ("#pragma once\n#include <sys/socket.h>\n#include \"commiolib.h\"\n"
                                 "#include \"korvnotify/state.h\"\n"
                                 "inline long RawSend(korv::notify::DmState& st, const void* m, int n) {\n"
                                 "  return ::send(KORGetHandle(st.dm_pipe_modem[1]), m, n, 0); }\n"),
    "common/h/include/h/rawmacro.h": "#pragma once\n#define RAW_OF(st, n) KORGetHandle((st).dm_pipe_modem[n])\n",
}
H = ('#include <sys/socket.h>\n#include <unistd.h>\n#include <cstdio>\n#include <string>\n#include "commiolib.h"\n'
     '#include "korvnotify/state.h"\n#include "linedaemon/state.h"\n#include "korvrecords/mrb.h"\n#include "korv/pipe.h"\n')
PLANTED = {
    "services/probe/src/send.cpp": H + ("long Raw(korv::notify::DmState& st, const void* m, int n) {\n"
                                        "  return ::send(KORGetHandle(st.dm_pipe_modem[1]), m, n, 0); }\n"),
    "services/probe/src/alias.cpp": H + ("long Raw(korv::notify::DmState& st, const void* m, int n) {\n"
                                         "  const auto& chans = st.dm_pipe_modem;\n  int fd = KORGetHandle(chans[2]);\n"
                                         "  return ::write(fd, m, n); }\n"),
    "services/linedaemon/src/raw.cpp": H + ("long Raw(korv::linedaemon::LdState& d, const void* m, int n) {\n"
                                            "  return ::write(d.dm_mifd, m, n); }\n"),
    "services/probe/src/iptel.cpp": H + "int Raw(korv::notify::DmState& st) { return KORGetHandle(st.dm_pipe_iptel); }\n",
    "services/probe/src/connect.cpp": H + ("bool C(int n) {\n  char name[64];\n"
                                           "  std::snprintf(name, sizeof name, KORV_MRB_PIPE_FORMAT, n);\n"
                                           "  auto c = korv::PipeConnect(name, 1000);\n  return c && c->Write(name, 1); }\n"),
    "telephony/probe/src/server.cpp": H + ("bool S() { return korv::PipeServer::Create(KORV_MRB_IPTEL_PIPE_NAME, 4) != nullptr; }\n"),
    "services/probe/src/viaheader.cpp": '#include "h/raw.h"\nlong F(korv::notify::DmState& st) { return RawSend(st, "x", 1); }\n',
    "services/probe/src/viamacro.cpp": H + '#include "h/rawmacro.h"\nint F(korv::notify::DmState& st) { return RAW_OF(st, 3); }\n',
    "services/probe/bench/bench_raw.cpp": H + "int F(korv::notify::DmState& st) { return KORGetHandle(st.dm_pipe_modem[1]); }\n",
}
VIA = {"services/probe/src/viaheader.cpp": "common/h/include/h/raw.h"}
CLEAN = {
    "services/clean/src/send.cpp": H + (
        "int Send(korv::notify::DmState& st, const void* m, int n) { return KOR_SIM_WRITE(st.dm_pipe_modem[1], m, n); }\n"
        "// ::send(KORGetHandle(st.dm_pipe_modem[1]), ...) in a comment is no call\n"
        "int End(korv::notify::DmState& st) { return KORGetHandle(st.dm_ev_getreq_end); }\n"
        "int Open(int n) { char name[64]; std::snprintf(name, sizeof name, KORV_MRB_PIPE_FORMAT, n);\n"
        "  return KOROpenPipe(name, 4, 0, nullptr); }\n"
        "bool Other() { return korv::PipeConnect(\"korvane_other\", 10) != nullptr; }\n"),
    "common/clib/commiolib/src/pipe.cpp": H + (
        "int Open(const char* name) { auto c = korv::PipeConnect(name, 10); return KORGetHandle(3); }\n"),
    "services/probe/tests/t.cpp": H + "int F(korv::notify::DmState& st) { return KORGetHandle(st.dm_pipe_modem[1]); }\n",
}


def self_test():
    ok = True
    units = sorted(p for p in {**PLANTED, **CLEAN} if p.endswith(".cpp"))
    with tempfile.TemporaryDirectory() as tmp:
        build, src = clangscan.plant_build(tmp, {**STATE, **PLANTED, **CLEAN}, units,
                                           tests={"services/probe/tests/t.cpp"})
        all_facts = clangscan.facts(build, src, jobs=4, progress=False)
        for f, d in all_facts.items():
            if d.get("errors"):
                print(f"self-test: a planted unit the compiler refuses: {f}: {d['errors'][:1]}")
                ok = False
        errors = check(all_facts)
    ok = treescan.planted_found(errors, PLANTED, CLEAN, "write around the channel layer", VIA) and ok
    if not ok:
        print(*errors, sep="\n  ")
        return 1
    print("self-test: each planted write around the channel layer fails, the layer's own calls pass")
    for e in errors:
        print("  " + e)
    return 0


def main(argv):
    def run(build, source):
        return treescan.report([], check(clangscan.facts(build, source)),
                               "write(s) on a line daemon's pipe around the channel layer",
                               "every write on the line daemons' pipes goes through the channel layer")
    return treescan.check_main(argv, __doc__, self_test, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
