#!/usr/bin/env python3
"""Writes a package's data archive again without the entries named (the top
folders the package does not make), every other member as it was.

    drop-top-dirs.py <data.tar.gz in> <data.tar.gz out> <entry>...
"""
import gzip
import sys
import tarfile


def main(argv):
    src, dst, drop = argv[1], argv[2], set(argv[3:])
    with tarfile.open(src, 'r:gz') as tin, open(dst, 'wb') as raw, \
            gzip.GzipFile(fileobj=raw, mode='wb', compresslevel=9, mtime=0) as gz, \
            tarfile.open(fileobj=gz, mode='w', format=tin.format) as tout:
        for m in tin:
            if m.name in drop or m.name.rstrip('/') in drop:
                continue
            tout.addfile(m, tin.extractfile(m) if m.isreg() else None)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
