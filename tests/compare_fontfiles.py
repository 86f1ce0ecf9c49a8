#!/usr/bin/python3
"""Compares `kivprobe fontfile` and `kivprobe type1enc` with fontTools over the font files that
fonts-dejavu, fonts-liberation, fonts-noto-cjk and fonts-urw-base35 install:

  - the glyph count equals maxp's numGlyphs;
  - every Unicode value fontTools maps (its best cmap, glyph 0 left out) goes to the same glyph
    in kivprobe, in at least 99.5% of the values of each font; a value kivprobe does not map
    counts as a disagreement;
  - for CFF fonts, `--names` gives every glyph fontTools' glyph-order name;
  - for the Type 1 fonts of fonts-urw-base35, `type1enc` equals t1Lib's Encoding.

    compare_fontfiles.py KIVPROBE [--step N] [--budget SECONDS] [-v]

--step N checks every Nth font (collection members count one each). A probe error or a font
fontTools cannot read counts as a disagreement; a font that compares no value fails. Prints the
figures; exits 0 when everything agrees, 1 otherwise, 77 when no font folder is installed.
"""
import glob
import os
import subprocess
import sys
import time

from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.t1Lib import T1Font
from fontTools.ttLib import TTCollection, TTFont

import corpus_walk
import probe_batch

FOLDERS = [
    "/usr/share/fonts/truetype/dejavu",
    "/usr/share/fonts/truetype/liberation",
    "/usr/share/fonts/opentype/noto",
    "/usr/share/fonts/opentype/urw-base35",
]
TYPE1_FOLDER = "/usr/share/fonts/type1/urw-base35"
THRESHOLD = 0.995
NAMED = {"StandardEncoding": StandardEncoding}


def probe(kivprobe, args):
    r = subprocess.run([kivprobe] + args, capture_output=True, timeout=300)
    probe_batch.note(args, r.returncode, r.stderr)
    out = r.stdout.decode("latin-1")
    if r.returncode != 0:
        raise RuntimeError(out.strip() or "exit %d" % r.returncode)
    return out.splitlines()


def units():
    found = []
    for folder in FOLDERS:
        for path in sorted(glob.glob(os.path.join(folder, "*"))):
            ext = path.rsplit(".", 1)[-1].lower()
            if ext in ("ttf", "otf"):
                found.append((path, None))
            elif ext == "ttc":
                n = len(TTCollection(path, lazy=True).fonts)
                found.extend((path, i) for i in range(n))
    return found


def check_font(kivprobe, path, member, stats, verbose):
    spec = path if member is None else "%s:%d" % (path, member)
    tt = TTFont(path, fontNumber=member if member is not None else -1, lazy=True)
    order = tt.getGlyphOrder()
    gid_of = {n: i for i, n in enumerate(order)}
    lines = probe(kivprobe, ["fontfile", spec])
    head = dict(l.split(": ", 1) for l in lines[:3])
    problems = []
    if int(head["glyphs"]) != tt["maxp"].numGlyphs:
        problems.append("glyphs %s vs maxp %d" % (head["glyphs"], tt["maxp"].numGlyphs))
    ours = {}
    for l in lines[3:]:
        u, g = l.split()
        ours[int(u[2:], 16)] = int(g)
    best = tt.getBestCmap() or {}
    both = agree = missing = 0
    for u, name in best.items():
        g = gid_of.get(name, 0)
        if g == 0:
            continue
        both += 1
        if u not in ours:
            missing += 1
            if verbose > 1:
                print("  %s U+%04X: kiv none, fontTools %d" % (spec, u, g))
        elif ours[u] == g:
            agree += 1
        elif verbose > 1:
            print("  %s U+%04X: kiv %d, fontTools %d" % (spec, u, ours[u], g))
    stats["values"] += both
    stats["agree"] += agree
    stats["missing"] += missing
    if both == 0:
        problems.append("no value compared")
    elif agree < THRESHOLD * both:
        problems.append("cmap %d of %d agree (%d not mapped by kivprobe)" % (agree, both, missing))
    if "CFF " in tt:
        named = {}
        for l in probe(kivprobe, ["fontfile", "--names", spec])[3:]:
            g, n = l.split(" ", 1)
            named[int(g)] = n
        same = sum(1 for g, n in enumerate(order) if named.get(g) == n)
        stats["names"] += len(order)
        stats["names_agree"] += same
        if same < len(order):
            problems.append("names %d of %d agree" % (same, len(order)))
    return problems


def check_type1(kivprobe, path):
    f = T1Font(path)
    f.parse()
    theirs = f.font["Encoding"]
    lines = probe(kivprobe, ["type1enc", path])
    if isinstance(theirs, str):
        return [] if lines == [theirs] else ["encoding %r vs %r" % (lines[:1], theirs)]
    if len(lines) == 1:
        # a named encoding: t1Lib hands out its table
        named = NAMED.get(lines[0])
        return [] if named == theirs else ["encoding %r vs a custom array" % lines[0]]
    ours = [l.split(" ", 1)[1] for l in lines]
    diff = [c for c in range(256) if ours[c] != (theirs[c] or ".notdef")]
    return ["codes %s differ" % diff[:8]] if diff else []


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    kivprobe = args[0]
    step = int(args[args.index("--step") + 1]) if "--step" in args else 1
    budget = float(args[args.index("--budget") + 1]) if "--budget" in args else 1e9
    verbose = args.count("-v") + args.count("-vv") * 2
    if not any(os.path.isdir(f) for f in FOLDERS + [TYPE1_FOLDER]):
        print("skipped: no font folder installed")
        return 77
    start = time.time()
    stats = dict(fonts=0, failed=0, values=0, agree=0, missing=0, names=0, names_agree=0, type1=0,
                 type1_failed=0)
    fonts = units()[::step]
    type1 = sorted(glob.glob(os.path.join(TYPE1_FOLDER, "*.t1")))[::step]
    for done, (path, member) in enumerate(fonts):
        if corpus_walk.hang_guard(budget, start, done, len(fonts) + len(type1)):
            break
        try:
            problems = check_font(kivprobe, path, member, stats, verbose)
        except Exception as e:  # an error is a disagreement
            problems = ["error: %s" % e]
        stats["fonts"] += 1
        if problems:
            stats["failed"] += 1
            print("DIFF %s%s: %s" % (path, "" if member is None else ":%d" % member,
                                     "; ".join(problems)))
        elif verbose:
            print("ok   %s%s" % (path, "" if member is None else ":%d" % member))
    for done, path in enumerate(type1, len(fonts)):
        if corpus_walk.hang_guard(budget, start, done, len(fonts) + len(type1)):
            break
        try:
            problems = check_type1(kivprobe, path)
        except Exception as e:
            problems = ["error: %s" % e]
        stats["type1"] += 1
        if problems:
            stats["type1_failed"] += 1
            print("DIFF %s: %s" % (path, "; ".join(problems)))
        elif verbose:
            print("ok   %s" % path)
    print("fonts: %(fonts)d, failed: %(failed)d; cmap values compared: %(values)d, "
          "agree: %(agree)d, not mapped by kivprobe: %(missing)d; CFF glyph names: %(names)d, agree: %(names_agree)d; "
          "Type 1 encodings: %(type1)d, failed: %(type1_failed)d" % stats)
    if stats["fonts"] == 0 or stats["values"] == 0:
        return 1
    return 1 if stats["failed"] or stats["type1_failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
