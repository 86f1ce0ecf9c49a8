#!/usr/bin/python3
"""Checks `kivprobe glyphs` on the real-font fixtures (tests/fixtures/realfonts, written by
make_realfont_fixtures.py) against their expected glyph tables, which mutool's character
records gave: the characters must agree as multisets (white space left out; a ligature's
characters count one each), and every glyph's first character must have a row of the same
character whose origin lies within 0.5 point and whose font size is within 5% (mutool takes
the size from the text matrix's determinant, the engine from the length of the text's y axis:
they differ for skewed text). A row of U+FFFD is a glyph mutool has no character for: it
stands for whatever character the engine finds at its place.

    check_glyph_tables.py KIVPROBE DIR

Exits 0 when every file agrees, 1 otherwise (also when a table is missing or holds fewer than
20 rows, or fewer than 3 files were checked).
"""
import collections
import csv
import os
import subprocess
import sys


def glyphs(kivprobe, pdf):
    """[(characters, x, y, size)] of page 1, or None on an error."""
    r = subprocess.run([kivprobe, "glyphs", pdf, "1"], capture_output=True, timeout=120)
    if r.returncode != 0:
        return None
    out = []
    for line in r.stdout.decode("latin-1").splitlines():
        f = line.split()
        if len(f) < 6 or not f[0].startswith("U+"):
            continue
        units = [int(v[2:], 16) for v in f[0].split(",")]
        text = b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le", "replace")
        text = "".join(c for c in text if not c.isspace())
        if text:
            out.append((text, float(f[1]), float(f[2]), float(f[4])))
    return out


def check(kivprobe, pdf, table):
    rows = []
    with open(table) as f:
        for line in f:
            u, x, y, size = line.split()
            rows.append((chr(int(u[2:], 16)), float(x), float(y), float(size)))
    ours = glyphs(kivprobe, pdf)
    if ours is None:
        return ["kivprobe failed"]
    if len(rows) < 20:
        return ["only %d rows in the table" % len(rows)]
    problems = []
    a = collections.Counter(c for text, _, _, _ in ours for c in text)
    b = collections.Counter(c for c, _, _, _ in rows)
    unknown = b.pop("\ufffd", 0)
    extra = a - b
    if sum(extra.values()) > unknown:
        for c, n in extra.items():
            problems.append("extra %r x%d" % (c, n))
    for c, n in (b - a).items():
        problems.append("missing %r x%d" % (c, n))
    used = set()
    for text, x, y, size in ours:
        hit = next((i for i, (c, tx, ty, ts) in enumerate(rows)
                    if i not in used and c in (text[0], "\ufffd") and abs(tx - x) <= 0.5 and
                    abs(ty - y) <= 0.5 and abs(ts - size) <= 0.05 * ts), None)
        if hit is None:
            problems.append("no row for %r at %.2f %.2f size %.2f" % (text, x, y, size))
        else:
            used.add(hit)
    return problems


def main():
    kivprobe, folder = sys.argv[1], sys.argv[2]
    with open(os.path.join(folder, "INDEX.tsv"), encoding="utf-8") as f:
        names = [row["file"] for row in csv.DictReader(f, delimiter="\t")]
    failed = checked = 0
    for name in names:
        pdf = os.path.join(folder, name)
        problems = check(kivprobe, pdf, os.path.splitext(pdf)[0] + ".glyphs")
        checked += 1
        print("%s: %s" % (name, "agrees" if not problems else "%d problems" % len(problems)))
        for p in problems[:20]:
            print("  " + p)
        failed += bool(problems)
    if checked < 3:
        print("only %d files checked" % checked)
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
