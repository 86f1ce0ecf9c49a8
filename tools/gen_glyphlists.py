#!/usr/bin/python3
"""Writes the eight built-in glyph lists to data/glyphlists/__NAME__builtin__.gl.

Each list is built from the public data closest to it; every file starts with a comment line
saying how it was made. Sources:
  afii1, afii2   the afii names of the Adobe Glyph List (python3-fonttools), split where the
                 byte order of the names passes "afii59"
  amstex         the TeX glyph names of pdfTeX's glyphtounicode.tex (texlive-base) that the
                 Adobe Glyph List does not have
  cyrillic       the Cyrillic glyph names of hyph-utf8's T2A conversion table (texlive-base),
                 with the capital of each letter named by upper-casing the letters after "cyr"
  wolfram        Latin letters with one accent and Greek letters named the Wolfram way
                 ("AAcute" for a with acute, "CapitalAAcute" for A with acute), from Python's
                 Unicode names
  arabicxt       Arabic letters named after their Unicode names, values written "x" and four
                 hexadecimal digits
  ibmgcgid, tex  no public source: only the rows the documentation of the lists gives
Rows every list must hold (the first and last rows its documentation shows) are always added.
Names the Adobe Glyph List defines are never given another value by a derived list.

Usage: /usr/bin/python3 tools/gen_glyphlists.py [--texmf DIR] [OUTDIR]
  DIR defaults to /usr/share/texlive/texmf-dist (texlive-base), OUTDIR to data/glyphlists.
"""

import argparse
import os
import re
import sys
import unicodedata

import fontTools
from fontTools.agl import LEGACY_AGL2UV

AGL = LEGACY_AGL2UV

# Rows the documentation of each list shows; each list holds them whatever its source gives.
DOCUMENTED = {
    "afii1": [("afii100", [0x0064]), ("afii58935", [0x09D7])],
    "afii2": [("afii59", [0x003B]), ("afii9982", [0x03E7])],
    "amstex": [("AA", [0x00C5]), ("zwspace", [0x200B])],
    "arabicxt": [("A", [0x0621])],
    "cyrillic": [("cyrAE", [0x04D4])],
    "ibmgcgid": [("00000000", [0x0000]), ("AA010000", [0x0627])],
    "tex": [("A0", [0x2013]), ("AB", [0x0066, 0x0066])],
    "wolfram": [("AAcute", [0x00E1])],
}

# How each list writes a value.
VALUE_FORMAT = {
    "amstex": "0x{:05X}",
    "wolfram": "0x{:05X}",
    "arabicxt": "x{:04X}",
}


def afii_lists():
    names = sorted((n for n in AGL if n.startswith("afii")), key=lambda n: n.encode())
    first = [(n, AGL[n]) for n in names if n.encode() < b"afii59"]
    second = [(n, AGL[n]) for n in names if n.encode() >= b"afii59"]
    return first, second


def from_utf16(units):
    """Code points of a UTF-16 unit sequence; None when a surrogate is unpaired."""
    out = []
    i = 0
    while i < len(units):
        u = units[i]
        if 0xD800 <= u <= 0xDBFF and i + 1 < len(units) and 0xDC00 <= units[i + 1] <= 0xDFFF:
            out.append(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00))
            i += 2
        elif 0xD800 <= u <= 0xDFFF:
            return None
        else:
            out.append(u)
            i += 1
    return out


def amstex_list(texmf):
    path = os.path.join(texmf, "tex/generic/pdftex/glyphtounicode.tex")
    text = open(path, encoding="ascii").read()
    rows = []
    for name, value in re.findall(r"\\pdfglyphtounicode\{([^}]*)\}\{([^}]*)\}", text):
        if name in AGL:
            continue
        cps = from_utf16([int(v, 16) for v in value.split()])
        if cps:
            rows.append((name, cps))
    return rows, path


def cyrillic_list(texmf):
    path = os.path.join(texmf, "tex/generic/hyph-utf8/conversions/conv-utf8-t2a.tex")
    text = open(path, encoding="utf-8").read()
    small = dict()
    for cp, name in re.findall(r"U\+([0-9A-F]{4,5}) - (cyr[a-z]+)", text):
        small[name] = int(cp, 16)
    rows = []
    for name, cp in small.items():
        rows.append((name, [cp]))
        cap = chr(cp).upper()
        if len(cap) == 1 and cap != chr(cp):
            rows.append(("cyr" + name[3:].upper(), [ord(cap)]))
    return rows, path


WOLFRAM_ACCENTS = {
    "ACUTE": "Acute",
    "GRAVE": "Grave",
    "CIRCUMFLEX": "Hat",
    "DIAERESIS": "DoubleDot",
    "TILDE": "Tilde",
    "RING ABOVE": "Ring",
    "CEDILLA": "Cedilla",
    "MACRON": "Bar",
    "BREVE": "Cup",
    "CARON": "Hacek",
    "DOUBLE ACUTE": "DoubleAcute",
    "STROKE": "Slash",
}


def camel(words):
    return "".join(w.capitalize() for w in words.replace("-", " ").split())


def wolfram_list():
    rows = []
    for cp in range(0x00C0, 0x0180):
        m = re.fullmatch(r"LATIN (SMALL|CAPITAL) LETTER ([A-Z]) WITH (.+)", unicodedata.name(chr(cp), ""))
        if not m or m.group(3) not in WOLFRAM_ACCENTS:
            continue
        name = m.group(2) + WOLFRAM_ACCENTS[m.group(3)]
        rows.append((("Capital" if m.group(1) == "CAPITAL" else "") + name, [cp]))
    for cp in list(range(0x0391, 0x03AA)) + list(range(0x03B1, 0x03CA)):
        m = re.fullmatch(r"GREEK (SMALL|CAPITAL) LETTER (.+)", unicodedata.name(chr(cp), ""))
        if not m:
            continue
        rows.append((("Capital" if m.group(1) == "CAPITAL" else "") + camel(m.group(2)), [cp]))
    return rows


def arabicxt_list():
    rows = []
    for cp in range(0x0621, 0x0653):
        n = unicodedata.name(chr(cp), "")
        for prefix in ("ARABIC LETTER ", "ARABIC "):
            if n.startswith(prefix):
                rows.append((camel(n[len(prefix):]), [cp]))
                break
    return rows


def build(name, derived):
    """Documented rows first, then the derived ones whose names are new and not the AGL's."""
    rows = list(DOCUMENTED[name])
    seen = {n for n, _ in rows}
    for n, cps in derived:
        if n in seen or (name not in ("afii1", "afii2") and n in AGL):
            continue
        seen.add(n)
        rows.append((n, list(cps)))
    return sorted(rows, key=lambda r: r[0].encode())


def utf16_len(cps):
    return sum(2 if cp > 0xFFFF else 1 for cp in cps)


def write(outdir, name, rows, how):
    fmt = VALUE_FORMAT.get(name, "0x{:04X}")
    lines = ["% " + how]
    for n, cps in rows:
        assert re.fullmatch(r"[!-~]+", n) and "%" not in n, n
        assert 1 <= utf16_len(cps) <= 8, n
        line = n + " " + " ".join(fmt.format(cp) for cp in cps)
        if name == "tex":
            line += " % " + " ".join(unicodedata.name(chr(cp), "U+%04X" % cp) for cp in cps)
        lines.append(line)
    path = os.path.join(outdir, "__%s__builtin__.gl" % name)
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    return len(rows)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--texmf", default="/usr/share/texlive/texmf-dist")
    ap.add_argument("outdir", nargs="?",
                    default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                                         "glyphlists"))
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)

    tool = "tools/gen_glyphlists.py"
    fonttools = "the Adobe Glyph List of python3-fonttools %s" % fontTools.version
    ucd = "the Unicode %s names of Python's unicodedata" % unicodedata.unidata_version
    afii1, afii2 = afii_lists()
    amstex, amspath = amstex_list(args.texmf)
    cyr, cyrpath = cyrillic_list(args.texmf)
    texlive = lambda p: "texlive-base's " + os.path.relpath(p, args.texmf)
    lists = {
        "afii1": (afii1, "afii names of %s below afii59" % fonttools),
        "afii2": (afii2, "afii names of %s from afii59 on" % fonttools),
        "amstex": (amstex, "TeX names of %s that the Adobe Glyph List lacks" % texlive(amspath)),
        "arabicxt": (arabicxt_list(), "Arabic letters named after %s" % ucd),
        "cyrillic": (cyr, "Cyrillic names of %s and their capitals" % texlive(cyrpath)),
        "ibmgcgid": ([], "no public source: the documented rows only"),
        "tex": ([], "no public source: the documented rows only"),
        "wolfram": (wolfram_list(), "Wolfram-style names of accented Latin and Greek letters "
                    "from %s" % ucd),
    }
    for name, (derived, how) in lists.items():
        n = write(args.outdir, name, build(name, derived), "Made by %s from %s." % (tool, how))
        print("%-9s %5d rows" % (name, n))
    return 0


if __name__ == "__main__":
    sys.exit(main())
