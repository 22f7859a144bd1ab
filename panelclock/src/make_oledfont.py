#!/usr/bin/env python3
"""Writes oledfont.h, the panel driver's font and glyph tables, from the drawings below and GNU Unifont.

    python3 make_oledfont.py [UNIFONT_HEX] > oledfont.h

UNIFONT_HEX defaults to /usr/share/unifont/unifont.hex (Debian's package unifont).

- F6x8: drawn here, 5 x 7 pixels in columns 1-5 of each 6-column cell (column 0 blank), codes 0x20-0x7A,
  then the two-line pattern of code 0x7B.
- F8X16: the ASCII glyphs of Unifont (8 x 16), codes 0x20-0x7D, except the digits and the colon, drawn
  here a row taller than Unifont's so that the clock's figures are as tall as the screen's zero.
- Hzk: eight 16 x 16 glyphs of Unifont: the year, month and day characters, then the five characters of
  the banner's name, "virtual development board".

Every table is laid out as the driver sends it: one byte per pixel column, bit 0 at the top; 16-high
glyphs as an upper page of columns followed by a lower one. The rows that the driver's users rely on are
checked against their known bytes before anything is written.
"""

import sys

# ---- 6 x 8: one line per character, seven rows of five pixels ----
SMALL = """\
..... ..... ..... ..... ..... ..... .....
..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..
.#.#. .#.#. .#.#. ..... ..... ..... .....
.#.#. .#.#. ##### .#.#. ##### .#.#. .#.#.
..#.. .#### #.#.. .###. ..#.# ####. ..#..
##... ##..# ...#. ..#.. .#... #..## ...##
.##.. #..#. #.#.. .#... #.#.# #..#. .##.#
..#.. ..#.. ..... ..... ..... ..... .....
...#. ..#.. .#... .#... .#... ..#.. ...#.
.#... ..#.. ...#. ...#. ...#. ..#.. .#...
..... ..#.. #.#.# .###. #.#.# ..#.. .....
..... ..#.. ..#.. ##### ..#.. ..#.. .....
..... ..... ..... ..... .##.. ..#.. .#...
..... ..... ..... ##### ..... ..... .....
..... ..... ..... ..... ..... .##.. .##..
..... ....# ...#. ..#.. .#... #.... .....
.###. #...# #..## #.#.# ##..# #...# .###.
..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.
.###. #...# ....# ...#. ..#.. .#... #####
##### ...#. ..#.. ...#. ....# #...# .###.
...#. ..##. .#.#. #..#. ##### ...#. ...#.
##### #.... ####. ....# ....# #...# .###.
..##. .#... #.... ####. #...# #...# .###.
##### ....# ...#. ..#.. .#... .#... .#...
.###. #...# #...# .###. #...# #...# .###.
.###. #...# #...# .#### ....# ...#. .##..
..... .##.. .##.. ..... .##.. .##.. .....
..... .##.. .##.. ..... .##.. ..#.. .#...
...#. ..#.. .#... #.... .#... ..#.. ...#.
..... ..... ##### ..... ##### ..... .....
.#... ..#.. ...#. ....# ...#. ..#.. .#...
.###. #...# ....# ...#. ..#.. ..... ..#..
.###. #...# ....# .##.# #.#.# #.#.# .###.
..#.. .#.#. #...# #...# ##### #...# #...#
####. #...# #...# ####. #...# #...# ####.
.###. #...# #.... #.... #.... #...# .###.
###.. #..#. #...# #...# #...# #..#. ###..
##### #.... #.... ####. #.... #.... #####
##### #.... #.... ####. #.... #.... #....
.###. #...# #.... #.### #...# #...# .####
#...# #...# #...# ##### #...# #...# #...#
.###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.
..### ...#. ...#. ...#. ...#. #..#. .##..
#...# #..#. #.#.. ##... #.#.. #..#. #...#
#.... #.... #.... #.... #.... #.... #####
#...# ##.## #.#.# #.#.# #...# #...# #...#
#...# #...# ##..# #.#.# #..## #...# #...#
.###. #...# #...# #...# #...# #...# .###.
####. #...# #...# ####. #.... #.... #....
.###. #...# #...# #...# #.#.# #..#. .##.#
####. #...# #...# ####. #.#.. #..#. #...#
.#### #.... #.... .###. ....# ....# ####.
##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..
#...# #...# #...# #...# #...# #...# .###.
#...# #...# #...# #...# #...# .#.#. ..#..
#...# #...# #...# #.#.# #.#.# #.#.# .#.#.
#...# #...# .#.#. ..#.. .#.#. #...# #...#
#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..
##### ....# ...#. ..#.. .#... #.... #####
.###. .#... .#... .#... .#... .#... .###.
..... #.... .#... ..#.. ...#. ....# .....
.###. ...#. ...#. ...#. ...#. ...#. .###.
..#.. .#.#. #...# ..... ..... ..... .....
..... ..... ..... ..... ..... ..... #####
.#... ..#.. ...#. ..... ..... ..... .....
..... ..... .###. ....# .#### #...# .####
#.... #.... #.##. ##..# #...# #...# ####.
..... ..... .###. #.... #.... #...# .###.
....# ....# .##.# #..## #...# #...# .####
..... ..... .###. #...# ##### #.... .###.
..##. .#..# .#... ###.. .#... .#... .#...
..... .#### #...# #...# .#### ....# .###.
#.... #.... #.##. ##..# #...# #...# #...#
..#.. ..... .##.. ..#.. ..#.. ..#.. .###.
...#. ..... ..##. ...#. ...#. #..#. .##..
#.... #.... #..#. #.#.. ##... #.#.. #..#.
.##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###.
..... ..... ##.#. #.#.# #.#.# #...# #...#
..... ..... #.##. ##..# #...# #...# #...#
..... ..... .###. #...# #...# #...# .###.
..... ..... ####. #...# ####. #.... #....
..... ..... .##.# #..## .#### ....# ....#
..... ..... #.##. ##..# #.... #.... #....
..... ..... .###. #.... .###. ....# ####.
.#... .#... ###.. .#... .#... .#..# ..##.
..... ..... #...# #...# #...# #..## .##.#
..... ..... #...# #...# #...# .#.#. ..#..
..... ..... #...# #...# #.#.# #.#.# .#.#.
..... ..... #...# .#.#. ..#.. .#.#. #...#
..... ..... #...# #...# .#### ....# .###.
..... ..... ##### ...#. ..#.. .#... #####
"""

# ---- 8 x 16 figures: rows 3 to 13 of the cell ----
FIGURES = {
    "0": ["...##...", "..#..#..", ".#....#.", ".#....#.", ".#....#.", ".#....#.", ".#....#.", ".#....#.",
          ".#....#.", "..#..#..", "...##..."],
    "1": ["....#...", "...##...", "..#.#...", "....#...", "....#...", "....#...", "....#...", "....#...",
          "....#...", "....#...", "..#####."],
    "2": ["..####..", ".#....#.", ".#....#.", "......#.", "......#.", ".....#..", "....#...", "...#....",
          "..#.....", ".#......", ".######."],
    "3": ["..####..", ".#....#.", "......#.", "......#.", "...###..", "......#.", "......#.", "......#.",
          ".#....#.", ".#....#.", "..####.."],
    "4": [".....#..", "....##..", "...#.#..", "..#..#..", ".#...#..", ".#...#..", ".######.", ".....#..",
          ".....#..", ".....#..", ".....#.."],
    "5": [".######.", ".#......", ".#......", ".#......", ".#####..", "......#.", "......#.", "......#.",
          ".#....#.", ".#....#.", "..####.."],
    "6": ["...###..", "..#.....", ".#......", ".#......", ".#####..", ".#....#.", ".#....#.", ".#....#.",
          ".#....#.", ".#....#.", "..####.."],
    "7": [".######.", "......#.", "......#.", ".....#..", ".....#..", "....#...", "....#...", "...#....",
          "...#....", "...#....", "...#...."],
    "8": ["..####..", ".#....#.", ".#....#.", ".#....#.", "..####..", ".#....#.", ".#....#.", ".#....#.",
          ".#....#.", ".#....#.", "..####.."],
    "9": ["..####..", ".#....#.", ".#....#.", ".#....#.", ".#....#.", ".#....#.", "..#####.", "......#.",
          "......#.", ".....#..", "..###..."],
    ":": ["........", "........", "........", "...##...", "...##...", "........", "........", "........",
          "........", "...##...", "...##..."],
}
FIGURE_TOP = 3

# The year, month and day characters, then the banner's name.
GLYPHS = "年月日虚拟开发板"

# Rows whose bytes are known and relied on.
KNOWN_SMALL = {0x30: "00 3E 51 49 45 3E", 0x41: "00 7C 12 11 12 7C", 0x3A: "00 00 36 36 00 00",
               0x7B: "14 14 14 14 14 14"}
KNOWN_LARGE = {0x30: "00 E0 10 08 08 10 E0 00 00 0F 10 20 20 10 0F 00",
               0x3A: "00 00 00 C0 C0 00 00 00 00 00 00 30 30 00 00 00"}
KNOWN_GLYPH = {2: "00 00 00 FE 82 82 82 82 82 82 82 FE 00 00 00 00 00 00 00 FF 40 40 40 40 40 40 40 FF 00 00 00 00"}


def columns(rows, width, top=0, height=None):
    """Pixel rows ('#' lit) to column bytes, bit 0 at row `top`."""
    height = height if height is not None else len(rows)
    out = []
    for x in range(width):
        byte = 0
        for y in range(height):
            if y < len(rows) and rows[y][x] == "#":
                byte |= 1 << (y - top)
        out.append(byte)
    return out


def small_table():
    lines = SMALL.splitlines()
    assert len(lines) == 0x7B - 0x20, len(lines)
    table = []
    for line in lines:
        rows = line.split()
        assert len(rows) == 7 and all(len(r) == 5 for r in rows), line
        table.append([0] + columns(rows, 5))
    table.append([0x14] * 6)
    return table


def read_unifont(path):
    glyphs = {}
    with open(path) as f:
        for line in f:
            code, bits = line.strip().split(":")
            glyphs[int(code, 16)] = bits
    return glyphs


def unifont_rows(bits):
    width = len(bits) * 4 // 16
    step = width // 4
    return [format(int(bits[i * step:(i + 1) * step], 16), f"0{width}b").replace("0", ".").replace("1", "#")
            for i in range(16)]


def pages(rows, width):
    """A 16-row glyph as its upper page's columns, then its lower page's."""
    return columns(rows[:8], width) + columns(rows[8:], width)


def large_table(unifont):
    table = []
    for code in range(0x20, 0x7E):
        ch = chr(code)
        if ch in FIGURES:
            rows = ["........"] * FIGURE_TOP + FIGURES[ch]
            rows += ["........"] * (16 - len(rows))
        else:
            rows = unifont_rows(unifont[code])
            assert len(rows[0]) == 8, ch
        table.extend(pages(rows, 8))
    return table


def glyph_table(unifont):
    table = []
    for ch in GLYPHS:
        rows = unifont_rows(unifont[ord(ch)])
        assert len(rows[0]) == 16, ch
        table.append(columns(rows[:8], 16) + [0] * 16)
        table.append(columns(rows[8:], 16) + [0] * 16)
    return table


def parse(known):
    return [int(b, 16) for b in known.split()]


def check(small, large, glyphs):
    for code, known in KNOWN_SMALL.items():
        assert small[code - 0x20] == parse(known), (hex(code), small[code - 0x20])
    for code, known in KNOWN_LARGE.items():
        g = code - 0x20
        assert large[16 * g:16 * g + 16] == parse(known), (hex(code), large[16 * g:16 * g + 16])
    for n, known in KNOWN_GLYPH.items():
        assert glyphs[2 * n][:16] + glyphs[2 * n + 1][:16] == parse(known), n


def hex_bytes(values):
    return ",".join(f"0x{v:02X}" for v in values)


def main():
    unifont = read_unifont(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unifont/unifont.hex")
    small, large, glyphs = small_table(), large_table(unifont), glyph_table(unifont)
    check(small, large, glyphs)
    out = ["/* Font and glyph tables of the panel driver, written by make_oledfont.py: do not edit by hand.",
           " * Each byte is one pixel column, bit 0 at the top. The 8x16 ASCII glyphs and the 16x16 glyphs",
           " * come from GNU Unifont (GPL 2+ with the font embedding exception). */",
           "#ifndef OLEDFONT_H_", "#define OLEDFONT_H_", "",
           "/* 6x8 ASCII: row r is code 0x20 + r (space to 'z', then 0x7B, two lines). */",
           f"const unsigned char F6x8[{len(small)}][6] =", "{"]
    for r, row in enumerate(small):
        label = "'\\''" if r + 0x20 == 0x27 else ("'\\\\'" if r + 0x20 == 0x5C else f"'{chr(r + 0x20)}'")
        out.append(f"    {{{hex_bytes(row)}}}, /* {label} */".replace("/* '*' */", "/* asterisk */"))
    out += ["};", "",
            "/* 8x16 ASCII: glyph g is code 0x20 + g, 16 bytes from 16 * g: the upper page's eight columns,",
            " * then the lower page's. */",
            f"const unsigned char F8X16[{len(large)}] =", "{"]
    for g in range(len(large) // 16):
        code = g + 0x20
        name = {0x27: "'\\''", 0x5C: "'\\\\'", 0x2A: "asterisk", 0x2F: "slash"}.get(code, f"'{chr(code)}'")
        out.append(f"    {hex_bytes(large[16 * g:16 * g + 16])}, /* {name} */")
    out += ["};", "",
            "/* 16x16 glyphs: glyph n is row 2n (upper page) and row 2n + 1 (lower page); of each row only",
            " * bytes 0-15 are drawn. 0-2: year, month, day; 3-7: the banner's name. */",
            f"const unsigned char Hzk[{len(glyphs)}][32] =", "{"]
    for r, row in enumerate(glyphs):
        out.append(f"    {{{hex_bytes(row)}}}, /* glyph {r // 2}, {'upper' if r % 2 == 0 else 'lower'} page */")
    out += ["};", "", "#endif /* OLEDFONT_H_ */", ""]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
