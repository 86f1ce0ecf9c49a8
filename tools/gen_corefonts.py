#!/usr/bin/python3
"""Generates libs/font/ft_corefont_data.cpp: the per-glyph tables of the 14 standard fonts.

Sources (Debian packages):
  - fonts-urw-base35: the metric-compatible AFM files of the standard fonts; their advance
    widths are the published ones. Courier = NimbusMonoPS, Helvetica = NimbusSans,
    Times = NimbusRoman, Symbol = StandardSymbolsPS, ZapfDingbats = D050000L.
  - python3-fonttools: the Adobe Glyph List (full list, private-use entries included) and the
    ITC Zapf Dingbats list.

The Unicode values of the Courier and of the Helvetica/Times tables are fixed lists (below); each
value takes the width of the AFM glyph whose name maps to it. Symbol and ZapfDingbats list
".notdef" and then every glyph of the AFM in file order, with the glyph's code in the built-in
encoding.

Run with /usr/bin/python3 tools/gen_corefonts.py from the repository root.
"""

import os
import re
import sys

import fontTools
import fontTools.agl as agl

URW = "/usr/share/fonts/type1/urw-base35"
OUT = "libs/font/ft_corefont_data.cpp"

COURIER_VALUES = """
0000 0020-007E 00A0-00FF 0111 0126-0127 0131-0133 0138 013F-0142 0149-014B 0152-0153 0160-0161
0166-0167 0178 017D-017E 0192 02C6-02C7 02C9 02D8-02DD 0393 0398 03A6 03A9 03B1 03B4-03B5 03BC
03C0 03C3-03C4 03D5 2010 2013-2014 2017-201E 2020-2022 2026 2030 2039-203A 203C 203E 2044 207F
20A3 20A7 20AC 2113 2122 2126 212E 215B-215E 2190-2195 21A8 2202 2206 220F 2211-2212 2215
2219-221A 221E 2229 222B 2248 2260-2261 2264-2265 22C5 2302 2304 2310 2319 2320-2321 2500 2502
250C 2510 2514 2518 251C 2524 252C 2534 253C 2550-256C 2580 2584 2588 258C 2590-2593 25A0 25AC
25B2 25B6 25BC 25C0 25CA-25CB 25D8-25D9 263A-263C 2640 2642 2660 2662-2663 2665-2666 266A 266C
E000-E007 F638 FB01-FB02
"""

LATIN_VALUES = """
0000 0020-007E 00A0-0107 010C-0113 0116-011B 011E-011F 0122-0123 0128-012B 012E-0131 0136-013E
0141-0148 014A-014D 0150-015B 015E-016B 016E-0173 0178-017E 0192 0218-021B 02C6-02C7 02D8-02D9
02DB-02DD 2013-2015 2018-201A 201C-201E 2020-2022 2026 2030 2039-203A 20AC 2122 2202 2211-2212
221A 2260 2264-2265 25CA F6C3 FB01-FB02
"""

# Table name, AFM file, value list (None: every glyph of the AFM with its code).
FONTS = [
    ("courier", "NimbusMonoPS-Regular", COURIER_VALUES),
    ("helvetica", "NimbusSans-Regular", LATIN_VALUES),
    ("helvetica_bold", "NimbusSans-Bold", LATIN_VALUES),
    ("helvetica_oblique", "NimbusSans-Italic", LATIN_VALUES),
    ("helvetica_boldoblique", "NimbusSans-BoldItalic", LATIN_VALUES),
    ("symbol", "StandardSymbolsPS", None),
    ("times_roman", "NimbusRoman-Regular", LATIN_VALUES),
    ("times_bold", "NimbusRoman-Bold", LATIN_VALUES),
    ("times_italic", "NimbusRoman-Italic", LATIN_VALUES),
    ("times_bolditalic", "NimbusRoman-BoldItalic", LATIN_VALUES),
    ("zapfdingbats", "D050000L", None),
]

# ZapfDingbats' ".notdef" has the width the font's published metrics give it.
NOTDEF_WIDTH = {"zapfdingbats": 270}

# The URW fonts lack the spacing comma accent (U+F6C3, "commaaccent"); the published metrics of
# all eight Helvetica and Times fonts give it 250.
ABSENT_IN_URW = {0xF6C3: ("commaaccent", 250)}

# Codes of the PDF Symbol encoding where the URW font's built-in encoding differs.
SYMBOL_CODES = {"apple": 0xF0}

EXPECTED_COUNT = {"courier": 381, "symbol": 191, "zapfdingbats": 203}
LATIN_COUNT = 327


def parse_values(text):
    values = []
    for item in text.split():
        if "-" in item:
            a, b = item.split("-")
            values.extend(range(int(a, 16), int(b, 16) + 1))
        else:
            values.append(int(item, 16))
    return values


def read_agl():
    """Every value the full glyph list gives each name, in list order."""
    table = {}
    for line in agl._aglText.splitlines():
        if not line or line.startswith("#"):
            continue
        name, seq = line.split(";")
        parts = seq.split()
        if len(parts) == 1:
            table.setdefault(name, []).append(int(parts[0], 16))
    return table


AGL = read_agl()


def name_values(name):
    vals = list(AGL.get(name, []))
    m = re.fullmatch(r"uni([0-9A-F]{4})", name)
    if m:
        vals.append(int(m.group(1), 16))
    m = re.fullmatch(r"u([0-9A-F]{4,6})", name)
    if m:
        vals.append(int(m.group(1), 16))
    return vals


def read_afm(stem):
    glyphs = []
    with open(os.path.join(URW, stem + ".afm"), encoding="latin-1") as f:
        for line in f:
            m = re.match(r"C (-?\d+) ; WX (\d+) ; N (\S+) ;", line)
            if m:
                glyphs.append((int(m.group(1)), int(m.group(2)), m.group(3)))
    return glyphs


def symbol_value(name):
    """Symbol glyphs are Greek letters first: of a double mapping take the Greek value."""
    vals = name_values(name)
    if not vals:
        return 0
    for v in vals:
        if 0x0370 <= v <= 0x03FF:
            return v
    return vals[0]


def latin_table(key, stem, values):
    glyphs = read_afm(stem)
    width_of = {n: w for _, w, n in glyphs}
    by_value = {}
    # A name's first value wins over other names' further values.
    for rank in range(3):
        for _, _, n in glyphs:
            vals = name_values(n)
            if len(vals) > rank and vals[rank] not in by_value:
                by_value[vals[rank]] = n
    rows = []
    missing = []
    for v in values:
        if v == 0:
            rows.append((0, width_of[".notdef"], ".notdef", 0))
            continue
        n = by_value.get(v)
        if n is None and v in ABSENT_IN_URW and key != "courier":
            rows.append((v, ABSENT_IN_URW[v][1], ABSENT_IN_URW[v][0], 0))
            continue
        if n is None:
            missing.append(v)
            n = agl.UV2AGL.get(v, "uni%04X" % v)
            w = width_of[".notdef"]
        else:
            w = width_of[n]
        rows.append((v, w, n, 0))
    if missing:
        # Only Courier's box-drawing and private-use extras are absent, all 600 wide.
        if key != "courier":
            sys.exit("%s: no glyph for %s" % (stem, " ".join("%04X" % v for v in missing)))
    return rows


def encoded_table(key, stem):
    glyphs = read_afm(stem)
    rows = []
    notdef = [g for g in glyphs if g[2] == ".notdef"][0]
    rows.append((0, NOTDEF_WIDTH.get(key, notdef[1]), ".notdef", 0))
    for code, w, n in glyphs:
        if n == ".notdef":
            continue
        if key == "zapfdingbats":
            v = 0x20 if n == "space" else ord(agl._zapfDingbatsToUnicode(n) or "\0")
        else:
            v = symbol_value(n)
            code = SYMBOL_CODES.get(n, code)
        rows.append((v, w, n, code if 0 < code < 256 else 0))
    return rows


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\0", "\\0") + '"'


def emit(out, key, rows, with_codes):
    n = len(rows)
    out.append("const int fnt_%s_unicodes[%d] = {" % (key, n))
    out.extend(wrap(["0x%04X" % r[0] for r in rows]))
    out.append("};")
    out.append("const uint16_t fnt_%s_widths[%d] = {" % (key, n))
    out.extend(wrap([str(r[1]) for r in rows]))
    out.append("};")
    # names as offsets into one string of the font's names: no pointers, no load-time relocation
    at, pool = [], 0
    for r in rows:
        at.append(pool)
        pool += len(r[2]) + 1
    assert pool < 1 << 16
    out.append("const uint16_t fnt_%s_names[%d] = {" % (key, n))
    out.extend(wrap([str(a) for a in at]))
    out.append("};")
    out.append("const char fnt_%s_name_pool[] =" % key)
    out.extend(wrap([cstr(r[2] + "\0") for r in rows], sep=""))
    out.append("    ;")
    if with_codes:
        out.append("const uint8_t fnt_%s_codes[%d] = {" % (key, n))
        out.extend(wrap(["0x%02X" % r[3] for r in rows]))
        out.append("};")
    out.append("")


def wrap(items, width=96, sep=","):
    lines, cur = [], "   "
    for it in items:
        if len(cur) + len(it) + 2 > width:
            lines.append(cur)
            cur = "   "
        cur += " " + it + sep
    if cur.strip():
        lines.append(cur)
    return lines


def main():
    out = [
        "// Generated by tools/gen_corefonts.py (/usr/bin/python3) from fonts-urw-base35 AFM "
        "metrics and fontTools %s glyph lists; do not edit." % fontTools.version,
        "// clang-format off",
        '#include "ft_corefont_tables.h"',
        "",
        "#include <cstdint>",
        "",
    ]
    for key, stem, values in FONTS:
        if values is None:
            rows = encoded_table(key, stem)
        else:
            rows = latin_table(key, stem, parse_values(values))
        want = EXPECTED_COUNT.get(key, LATIN_COUNT)
        if len(rows) != want:
            sys.exit("%s: %d glyphs, expected %d" % (key, len(rows), want))
        emit(out, key, rows, values is None)
    with open(OUT, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
