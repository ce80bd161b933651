"""ISO-2022-JP as Japanese mailers write it: each character's CP932 pair
(Python's cp932 codec) through the Shift_JIS arithmetic, so CP932's row 13
(①, ㈱, Ⅰ, ㎝) and NEC-selected IBM rows (髙, 﨑) land in the cells JIS X 0208
leaves free. A strict reader (Python's iso2022_jp, glibc's ISO-2022-JP)
refuses those cells; this is what such mailers send anyway."""


def jis(text):
    out, kanji = b"", False
    for ch in text:
        b = ch.encode("cp932")
        if len(b) == 1:
            if kanji:
                out += b"\x1b(B"
                kanji = False
            out += b
            continue
        if not kanji:
            out += b"\x1b$B"
            kanji = True
        hi, lo = b[0], b[1]
        if hi >= 0xE0:
            hi -= 0x40
        row = (hi - 0x81) * 2 + 0x21
        if lo >= 0x9F:
            row += 1
            cell = lo - 0x7E
        else:
            cell = lo - 0x1F - (1 if lo > 0x7F else 0)
        out += bytes([row, cell])
    return out + (b"\x1b(B" if kanji else b"")
