#!/usr/bin/env python3
"""The operator's documents hold together: the README is a front page
(under 150 lines) from which every page of docs/ and NEWS.md is reached
(linked from it or from a page it reaches: docs/commands.md is the index
of the command pages), and every
relative link of those pages names a file or folder of the tree (and a
heading of it, for a #part).

    doclinks.py <source dir>     check the tree
    doclinks.py --self-test      check the checker
"""
import os
import re
import sys
import tempfile

MAX_README_LINES = 150
LINK = re.compile(r'(?<!!)\[([^\]]*)\]\(([^)\s]+)\)|!\[[^\]]*\]\(([^)\s]+)\)')


def prose(text):
    """The text without fenced or indented code and inline code spans."""
    out, fenced = [], False
    for line in text.split('\n'):
        if line.lstrip().startswith('```'):
            fenced = not fenced
            continue
        if fenced or line.startswith('    ') or line.startswith('\t'):
            out.append('')
            continue
        out.append(re.sub(r'`[^`]*`', '', line))
    return '\n'.join(out)


def slug(heading):
    s = heading.strip().lower()
    s = re.sub(r'[^\w\- ]', '', s)
    return s.replace(' ', '-')


def anchors(path):
    with open(path, encoding='utf-8') as f:
        text = prose(f.read())
    return {slug(m.group(1)) for m in re.finditer(r'^#+\s+(.*)$', text, re.M)}


def pages(top):
    top = os.path.abspath(top)
    found = [os.path.join(top, 'README.md')]
    if os.path.exists(os.path.join(top, 'NEWS.md')):
        found.append(os.path.join(top, 'NEWS.md'))
    for root, dirs, files in os.walk(os.path.join(top, 'docs')):
        dirs.sort()
        found += [os.path.join(root, f) for f in sorted(files) if f.endswith('.md')]
    return found


def check(top):
    top = os.path.abspath(top)
    faults = []
    readme = os.path.join(top, 'README.md')
    with open(readme, encoding='utf-8') as f:
        lines = f.read().count('\n')
    if lines >= MAX_README_LINES:
        faults.append(f'README.md: {lines} lines; the front page keeps under {MAX_README_LINES}')
    links = {}
    for page in pages(top):
        links[page] = set()
        rel = os.path.relpath(page, top)
        with open(page, encoding='utf-8') as f:
            text = prose(f.read())
        for n, line in enumerate(text.split('\n'), 1):
            for m in LINK.finditer(line):
                target = m.group(2) or m.group(3)
                if re.match(r'^[a-z][a-z0-9+.-]*:', target):
                    continue  # another site's address
                path, _, part = target.partition('#')
                where = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.exists(where):
                    faults.append(f'{rel}:{n}: the link {target} names nothing in the tree')
                    continue
                links[page].add(where)
                if part and where.endswith('.md') and part not in anchors(where):
                    faults.append(f'{rel}:{n}: the link {target}: no heading "{part}" in {os.path.relpath(where, top)}')
    reached, todo = {readme}, [readme]
    while todo:
        for where in links.get(todo.pop(), ()):
            if where not in reached:
                reached.add(where)
                todo.append(where)
    for page in pages(top):
        if page not in reached:
            faults.append(f'{os.path.relpath(page, top)}: not reached from README.md')
    return faults


def self_test():
    with tempfile.TemporaryDirectory() as top:
        os.makedirs(os.path.join(top, 'docs'))
        def write(name, text):
            with open(os.path.join(top, name), 'w', encoding='utf-8') as f:
                f.write(text)
        write('README.md', '# Front\n\n[logs](docs/logs.md) [x](docs/logs.md#the-journal)\n'
              '    [code](docs/none.md)\n`[span](docs/none.md)`\n[web](https://example.org/)\n')
        write('docs/logs.md', '# Logs\n\n## The journal\n\n[back](../README.md#front)\n')
        assert check(top) == [], check(top)
        write('docs/orphan.md', '# Orphan\n\n[gone](missing.md) [part](logs.md#nowhere)\n')
        faults = check(top)
        assert any('missing.md names nothing' in f for f in faults), faults
        assert any('no heading "nowhere"' in f for f in faults), faults
        assert any('orphan.md: not reached from README.md' in f for f in faults), faults
        # A page linked from a linked page is reached; one linked only from
        # an unreached page is not.
        os.makedirs(os.path.join(top, 'docs', 'commands'))
        write('docs/logs.md', '# Logs\n\n## The journal\n\n[back](../README.md#front) [x](commands/x.md)\n')
        write('docs/commands/x.md', '# x\n\n[logs](../logs.md)\n')
        write('docs/commands/y.md', '# y\n\n[o](../orphan.md)\n')
        faults = check(top)
        assert not any('x.md: not reached' in f for f in faults), faults
        assert any('y.md: not reached' in f for f in faults), faults
        write('README.md', '# Front\n' + 'line\n' * MAX_README_LINES + '[logs](docs/logs.md)\n')
        assert any('lines; the front page' in f for f in check(top)), check(top)
    print('doclinks self-test: ok')


if __name__ == '__main__':
    if sys.argv[1:] == ['--self-test']:
        self_test()
        sys.exit(0)
    faults = check(sys.argv[1])
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)
