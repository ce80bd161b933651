"""A POP3 look-alike that never ends a line, for the login test's limits.

badpop3.py flood <port-file>    greets with "+OK " and 1 MiB without CR LF
badpop3.py trickle <port-file>  sends "+OK" one byte every 200 ms, never CR LF
The port it listens on (127.0.0.1) is written to <port-file>.
"""
import socket
import sys
import time


def main():
    mode, portfile = sys.argv[1], sys.argv[2]
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(s.getsockname()[1]))
    import os
    os.rename(portfile + ".tmp", portfile)
    while True:
        c, _ = s.accept()
        try:
            if mode == "flood":
                c.sendall(b"+OK " + b"a" * (1 << 20))
                time.sleep(30)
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
