#!/usr/bin/env python3
"""Blocks and answers between the service and its line daemons (and the IP
telephone service) go through the channel layer (commiolib: KOR_SIM_WRITE,
KOR_SIM_WRITEOVLAP, KOR_SIM_READ on the channels of KORCreatePipe and
KOROpenPipe). Both sides write to each other; the layer holds a write back
while the other side's records wait for the writer, so the two never wait
on each other's full pipe for good. A write on those pipes around the layer
(a send or write on the descriptor of such a channel, or a connection of the
platform's pipes made to a line daemon's pipe name) fails this test, naming
the file and line.

  daemonpipes.py <source tree>      check the tree
  daemonpipes.py --self-test        a planted raw send fails the check
"""
import os
import re
import sys
import tempfile

SCOPE = ["services", "common", "telephony", "tools"]
SKIP = re.compile(r"/(tests|bench|testsupport)/|/commiolib/")
# The channels of the line daemons' pipes, on either side.
CHANNEL = r"(?:dm_pipe_modem|dm_mifd|dm_pipe_iptel)"
AROUND = [
    re.compile(r"KORGetHandle\s*\([^;]*" + CHANNEL),
    re.compile(r"(?<![\w:])(?:::)?(?:send|sendmsg|write|writev)\s*\([^;]*" + CHANNEL),
    re.compile(r"\b(?:PipeConnect|PipeServer::Create)\s*\([^;]*KORV_MRB_PIPE"),
]
COMMENT = re.compile(r"//.*$")


def around(path):
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            code = COMMENT.sub("", line)
            if any(p.search(code) for p in AROUND):
                found.append((n, line.strip()))
    return found


def check(tree):
    errors = []
    for top in SCOPE:
        for root, _dirs, files in os.walk(os.path.join(tree, top)):
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(root, name)
                rel = os.path.relpath(path, tree)
                if SKIP.search("/" + rel):
                    continue
                for n, text in around(path):
                    errors.append("%s:%d: a line daemon's pipe written around the channel layer "
                                  "(KOR_SIM_WRITE, KOR_SIM_WRITEOVLAP): %s" % (rel, n, text))
    return errors


def self_test():
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "services", "probe", "src")
        os.makedirs(src)
        probe = os.path.join(src, "send.cpp")
        with open(probe, "w") as f:
            f.write("int Send(DmState& st) { return KOR_SIM_WRITE(st.dm_pipe_modem[1], &m, sizeof m); }\n"
                    "// ::send(KORGetHandle(st.dm_pipe_modem[1]), ...) in a comment is no call\n")
        if check(d):
            print("self-test: a write through the layer was refused")
            return 1
        with open(probe, "a") as f:
            f.write("int Raw(DmState& st) { return ::send(KORGetHandle(st.dm_pipe_modem[1]), &m, n, 0); }\n")
        errors = check(d)
        if not errors or "services/probe/src/send.cpp:3" not in errors[0]:
            print("self-test: a planted raw send passed: %s" % errors)
            return 1
    print("self-test passed")
    return 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    errors = check(sys.argv[1])
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
