#!/usr/bin/env python3
"""The road page names only what the tree holds: each backticked path of
docs/development/road.md is a file of the tree, and each backticked name
after it (up to the next path) is found in the file named last before it
or in one named after it on the same bullet.

    roadnames.py <source dir>    check the page
    roadnames.py --self-test     check the checker
"""
import os
import re
import sys
import tempfile

PAGE = os.path.join('docs', 'development', 'road.md')
TICK = re.compile(r'`([^`]+)`')
PATH = re.compile(r'^[\w.-]+(/[\w.-]+)+\.\w+$')
NAME = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')


def bullets(text):
    """The page's bullets, each as one text."""
    out, cur = [], None
    for line in text.split('\n'):
        if line.startswith('- '):
            if cur is not None:
                out.append(cur)
            cur = line[2:]
        elif cur is not None and line.startswith('  '):
            cur += ' ' + line.strip()
        else:
            if cur is not None:
                out.append(cur)
            cur = None
    if cur is not None:
        out.append(cur)
    return out


def check(top):
    with open(os.path.join(top, PAGE), encoding='utf-8') as f:
        text = f.read()
    faults, cited = [], 0
    for b in bullets(text):
        ticks = TICK.findall(b)
        paths = [t for t in ticks if PATH.match(t)]
        for p in paths:
            if not os.path.isfile(os.path.join(top, p)):
                faults.append(f'{PAGE}: {p} is no file of the tree')
        files = {}
        for p in paths:
            try:
                with open(os.path.join(top, p), encoding='utf-8', errors='replace') as f:
                    files[p] = f.read()
            except OSError:
                pass
        for t in ticks:
            if PATH.match(t) or not NAME.match(t) or t.isupper() and '_' not in t:
                continue
            cited += 1
            if not any(re.search(r'\b' + re.escape(t) + r'\b', body) for body in files.values()):
                faults.append(f'{PAGE}: {t} is named in none of {", ".join(paths) or "(no file on its bullet)"}')
    if cited == 0:
        faults.append(f'{PAGE}: names nothing')
    return faults


def self_test():
    with tempfile.TemporaryDirectory() as top:
        os.makedirs(os.path.join(top, 'docs', 'development'))
        os.makedirs(os.path.join(top, 'src'))
        with open(os.path.join(top, 'src', 'a.cpp'), 'w') as f:
            f.write('int Send(int x) { return Build(x); }\n')
        def page(text):
            with open(os.path.join(top, PAGE), 'w') as f:
                f.write(text)
        page('# Road\n\n- `src/a.cpp` `Send`: calls\n  `Build`.\n')
        assert check(top) == [], check(top)
        page('# Road\n\n- `src/a.cpp` `Gone`\n- `src/b.cpp` `Send`\n')
        faults = check(top)
        assert any('Gone is named in none of src/a.cpp' in f for f in faults), faults
        assert any('src/b.cpp is no file' in f for f in faults), faults
    print('roadnames self-test: ok')


if __name__ == '__main__':
    if sys.argv[1:] == ['--self-test']:
        self_test()
        sys.exit(0)
    faults = check(sys.argv[1])
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)
