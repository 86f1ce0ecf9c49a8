#!/usr/bin/python3
"""Checks the word boxes of `kivprobe tree` goldens against `pdftotext -bbox`.

    compare_tree_bbox.py DIR [--tolerance PT] [--min-share X] [--min-words N] [-v]

For each DIR/NAME.tree beside DIR/NAME.pdf (page 1), every "word" line of the golden must have a
word of pdftotext's on that page with the same text whose box lies within the tolerance (default
2 points) along the line (x, or y for turned text) and whose middle across the line lies inside
the golden's box (pdftotext's boxes run from the font's descender to its ascender, the engine's
from the font size). pdftotext's coordinates run from the top of the page turned by its /Rotate;
they are turned upside down here. A golden regenerated from a wrong tree then fails although `kivprobe tree` agrees with
it. Exits 1 when a golden has less than --min-share (default 0.97) of its words matched, when
fewer than --min-words words were checked in all, or when a file cannot be read; 77 when
pdftotext is absent.
"""
import argparse
import glob
import html
import os
import re
import shutil
import subprocess
import sys

WORD = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">'
                  r'(.*?)</word>')
PAGE = re.compile(r'<page width="([\d.]+)" height="([\d.]+)">')


def pdftotext_words(pdf):
    r = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"],
                       capture_output=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("pdftotext exit %d" % r.returncode)
    text = r.stdout.decode("utf-8", "replace")
    m = PAGE.search(text)
    if not m:
        raise RuntimeError("pdftotext gave no page")
    height = float(m.group(2))
    # on a page turned by 90 or 270 degrees the words come in the turned page, the page line not
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, timeout=60).stdout.decode()
    rot = re.search(r"Page rot:\s+(\d+)", info)
    if rot and int(rot.group(1)) % 180 == 90:
        height = float(m.group(1))
    words = []
    for x0, y0, x1, y1, t in WORD.findall(text):
        words.append((html.unescape(t), float(x0), height - float(y1), float(x1),
                      height - float(y0)))
    return words


def golden_words(path):
    words = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split(None, 5)
            if len(fields) == 6 and fields[0] == "word":
                words.append((fields[5].rstrip("\n"),) + tuple(float(v) for v in fields[1:5]))
    return words


def matches(g, p, tol):
    """Same text; along the line both ends within the tolerance, across it pdftotext's middle
    inside the golden's box (the line runs along x, or along y for turned text)."""
    if g[0] != p[0]:
        return False
    for along, across in ((1, 2), (2, 1)):
        if abs(g[along] - p[along]) > tol or abs(g[along + 2] - p[along + 2]) > tol:
            continue
        mid = (p[across] + p[across + 2]) / 2
        if g[across] - tol <= mid <= g[across + 2] + tol:
            return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--tolerance", type=float, default=2.0)
    ap.add_argument("--min-share", type=float, default=0.97)
    ap.add_argument("--min-words", type=int, default=1)
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    if shutil.which("pdftotext") is None:
        print("skipped: no pdftotext")
        return 77
    failed = checked = matched_all = 0
    for tree in sorted(glob.glob(os.path.join(a.dir, "*.tree"))):
        name = os.path.basename(tree)[:-5]
        try:
            theirs = pdftotext_words(tree[:-5] + ".pdf")
        except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
            print("%s: %s" % (name, e))
            failed += 1
            continue
        ours = golden_words(tree)
        used = set()
        matched = 0
        for g in ours:
            hit = next((i for i, p in enumerate(theirs)
                        if i not in used and matches(g, p, a.tolerance)), None)
            if hit is None:
                if a.v:
                    print("  %s: no pdftotext word for %s %.2f %.2f %.2f %.2f" % ((name,) + g))
                continue
            used.add(hit)
            matched += 1
        checked += len(ours)
        matched_all += matched
        share = matched / len(ours) if ours else 0.0
        bad = share < a.min_share
        failed += bad
        print("%s%s: %d of %d words match pdftotext's boxes (%.3f)"
              % ("FAIL " if bad else "", name, matched, len(ours), share))
    print("goldens: words %d, matched %d, goldens failing %d" % (checked, matched_all, failed))
    if checked < a.min_words:
        print("FAIL: fewer than %d words checked" % a.min_words)
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
