#!/usr/bin/env python3
"""A command page of docs/commands/ as a man page (man(7) roff).

    md2man.py <page.md> <out.1> <version>   write one page
    md2man.py --self-test                   check the converter

The pages keep to a small part of Markdown: a title "# name", a first
paragraph that says what the program does (the NAME line), "## " sections,
paragraphs, "- " lists, indented or fenced code, tables, and inline code,
bold and links. Anything else is written as a plain paragraph.
"""
import os
import re
import sys
import tempfile
import unicodedata

SECTION = '1'


def glyphs(text):
    """Characters beyond ASCII as roff's Unicode glyphs (\\[u00E9]): the page
    reads the same whatever the reader's locale, and troff takes no raw bytes.
    A line may break after a wide character, as Japanese text breaks."""
    out = []
    for c in text:
        if ord(c) < 0x80:
            out.append(c)
        else:
            out.append('\\[u%04X]' % ord(c) + ('\\:' if unicodedata.east_asian_width(c) in 'WF' else ''))
    return ''.join(out)


def escape(text):
    """Roff-safe text: backslashes doubled, a leading dot or quote kept."""
    text = glyphs(text.replace('\\', '\\e').replace('-', '\\-'))
    if text.startswith('.') or text.startswith("'"):
        text = '\\&' + text
    return text


def inline(text):
    """Inline Markdown to roff fonts: code and bold bold, links as their text."""
    out = []
    pos = 0
    for m in re.finditer(r'`([^`]*)`|\*\*([^*]+)\*\*|\[([^\]]*)\]\(([^)\s]+)\)', text):
        out.append(escape_mid(text[pos:m.start()]))
        if m.group(1) is not None:
            out.append('\\fB' + escape_mid(m.group(1)) + '\\fR')
        elif m.group(2) is not None:
            out.append('\\fB' + escape_mid(m.group(2)) + '\\fR')
        else:
            label, target = m.group(3), m.group(4)
            out.append(escape_mid(label))
            page = re.match(r'^(?:\.\./commands/|commands/)?([A-Za-z0-9_]+)\.md$', target)
            if page and page.group(1) != label.strip('`'):
                out.append(' (' + escape_mid(page.group(1)) + '(' + SECTION + '))')
        pos = m.end()
    out.append(escape_mid(text[pos:]))
    line = ''.join(out)
    if line.startswith('.') or line.startswith("'"):
        line = '\\&' + line
    return line


def escape_mid(text):
    return glyphs(text.replace('\\', '\\e').replace('-', '\\-'))


def lowered(line):
    """The NAME line starts lower case, unless it starts with a name ("SMTP")."""
    if len(line) > 1 and line[1].isupper():
        return line
    return line[:1].lower() + line[1:]


def code_lines(lines):
    out = ['.PP', '.RS 4', '.nf']
    for l in lines:
        out.append(escape(l) if l else '')
    out += ['.fi', '.RE']
    return out


def table(rows):
    cells = [[c.strip() for c in r.strip().strip('|').split('|')] for r in rows]
    cells = [c for c in cells if not all(re.fullmatch(r':?-+:?', x) for x in c)]
    if not cells:
        return []
    width = max(len(c) for c in cells)
    out = ['.TS', 'tab(\t);', ' '.join(['l'] * (width - 1) + ['lx']) + '.']
    for i, c in enumerate(cells):
        c = c + [''] * (width - len(c))
        line = '\t'.join('T{\n' + inline(x) + '\nT}' for x in c)
        if i == 0:
            line = '\t'.join('T{\n\\fB' + inline(x) + '\\fR\nT}' for x in c)
        out.append(line)
    out.append('.TE')
    return out


def convert(text, version):
    lines = text.split('\n')
    title = None
    i = 0
    while i < len(lines) and not lines[i].startswith('# '):
        i += 1
    if i == len(lines):
        raise ValueError('no "# name" title')
    title = lines[i][2:].strip().strip('`')
    i += 1
    # The first paragraph is the NAME line.
    while i < len(lines) and not lines[i].strip():
        i += 1
    summary = []
    while i < len(lines) and lines[i].strip() and not lines[i].startswith('#'):
        summary.append(lines[i].strip())
        i += 1
    if not summary:
        raise ValueError('no summary paragraph after the title')
    name_line = re.sub(r'`([^`]*)`', r'\1', ' '.join(summary))
    name_line = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', name_line)
    # The NAME line is the first sentence, without its exit codes.
    name_line = re.split(r'\. |; exit code', name_line)[0].rstrip('.')
    out = ['.\\" Made from docs/commands/%s.md; edit that page.' % title,
           '.TH "%s" "%s" "" "Korvane %s" "Korvane commands"' % (title.upper(), SECTION, version),
           '.SH NAME', escape_mid(title) + ' \\- ' + escape_mid(lowered(name_line))]
    para = []

    def flush():
        if para:
            out.append('.PP')
            out.append(inline(' '.join(para)))
            para.clear()

    while i < len(lines):
        l = lines[i]
        if l.startswith('```'):
            flush()
            block = []
            i += 1
            while i < len(lines) and not lines[i].startswith('```'):
                block.append(lines[i])
                i += 1
            out += code_lines(block)
            i += 1
            continue
        if l.startswith('    ') and not para:
            block = []
            while i < len(lines) and (lines[i].startswith('    ') or not lines[i].strip()):
                block.append(lines[i][4:])
                i += 1
            while block and not block[-1]:
                block.pop()
            out += code_lines(block)
            continue
        if l.startswith('#'):
            flush()
            head = l.lstrip('#').strip()
            if l.startswith('## '):
                out.append('.SH "' + inline(head).upper().replace('"', '') + '"')
            else:
                out.append('.SS "' + inline(head).replace('"', '') + '"')
            i += 1
            continue
        if l.startswith('|'):
            flush()
            rows = []
            while i < len(lines) and lines[i].startswith('|'):
                rows.append(lines[i])
                i += 1
            out += table(rows)
            continue
        if re.match(r'^\s*[-*] ', l):
            flush()
            item = [re.sub(r'^\s*[-*] ', '', l).strip()]
            i += 1
            while i < len(lines) and lines[i].startswith('  ') and lines[i].strip() and \
                    not re.match(r'^\s*[-*] ', lines[i]):
                item.append(lines[i].strip())
                i += 1
            out += ['.IP \\(bu 2', inline(' '.join(item))]
            continue
        if not l.strip():
            flush()
            i += 1
            continue
        para.append(l.strip())
        i += 1
    flush()
    return title, '\n'.join(out) + '\n'


def self_test():
    page = ('# `demo`\n\nSends a demo.\n\n## Synopsis\n\n    demo [-x] FILE\n\n'
            '## Options\n\n- `-x`: the\n  other way.\n\n## Exit codes\n\n| Code | Meaning |\n| --- | --- |\n'
            '| 0 | done |\n| 2 | a wrong option |\n\nSee [dialcmd](dialcmd.md) and [the log](../logs.md).\n'
            '.dot at the start\nKeeps café, 障害① and 😀 whole.\n')
    title, man = convert(page, '1.0')
    assert title == 'demo', title
    assert 'caf\\[u00E9], \\[u969C]\\:\\[u5BB3]\\:\\[u2460] and \\[u1F600]\\:' in man, man
    assert '.TH "DEMO" "1"' in man, man
    assert 'demo \\- sends a demo\n' in man, man
    _, man2 = convert('# x\n\nSends it; exit code 0 when sent. More.\n', '1.0')
    assert 'x \\- sends it\n' in man2, man2
    assert '.SH "SYNOPSIS"' in man and 'demo [\\-x] FILE' in man, man
    assert '.IP \\(bu 2\n\\fB\\-x\\fR: the other way.' in man, man
    assert '.TS' in man and 'a wrong option' in man, man
    assert 'dialcmd' in man and 'the log' in man and '../logs.md' not in man, man
    assert '\n.dot' not in man, man
    try:
        convert('no title\n', '1.0')
        raise AssertionError('a page without a title was taken')
    except ValueError:
        pass
    # groff reads what we write without a warning.
    if os.path.exists('/usr/bin/groff'):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'demo.1')
            with open(path, 'w', encoding='utf-8') as f:
                f.write(man)
            rc = os.system(f'groff -t -man -Tutf8 -ww -z "{path}" 2>"{path}.err"')
            err = open(path + '.err', encoding='utf-8').read()
            assert rc == 0 and err == '', err
    print('md2man self-test: ok')


def main(argv):
    if argv[1:] == ['--self-test']:
        self_test()
        return 0
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding='utf-8') as f:
        text = f.read()
    try:
        _, man = convert(text, argv[3])
    except ValueError as e:
        print(f'md2man: {argv[1]}: {e}', file=sys.stderr)
        return 1
    with open(argv[2], 'w', encoding='utf-8') as f:
        f.write(man)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
