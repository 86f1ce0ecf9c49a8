#!/usr/bin/python3
"""KIVML Word boxes against the glyph records of an outside reader, mutool.

A Box's lower edge is the baseline from the word's first glyph's origin to the end of its last
glyph's advance; its upper edge lies the last glyph's font size above, along the text's own
vertical axis (four fifths of it for a glyph of 35 points or more, the size of a drop cap).
Both are exact in mutool's records: `mutool draw -F stext` gives each character with its origin,
and `mutool trace` gives each glyph with its origin, its advance and the text rendering matrix
(whose vertical axis is the font size, the size mutool's character quads scale by the font's
ascent and descent). A Box agrees when each of its four corners lies within --tolerance points
of the corner the records give; the overlap of two boxes drawn differently tells nothing
exact.

Words are matched in reading order, character by character (difflib), with the characters of
mutool's structured text; a word the writer splits into several Boxes (a drop cap, dehyphenated
parts) is left out. The characters are joined with the glyphs of the trace at their origins.
tests/compare_kivml_page.py --boxes uses it over the corpus; on its own it checks files (word
granularity, the first --max-pages pages):

    compare_kivml_boxes.py KIVPROBE PDF... [--max-pages N] [--tolerance PT] [--min-words N]
                           [--min-matched X] [--min-agree X] [-v]

Exits 1 when a file has fewer than --min-words matched words, a share of matched words below
--min-matched or of agreeing boxes below --min-agree, no KIVML or no mutool output, or when
kivprobe exits with a status other than 0 and 1 (a sanitizer's report); 77 without mutool.
"""
import argparse
import difflib
import math
import os
import re
import shutil
import subprocess
import sys
import unicodedata
import xml.etree.ElementTree as ET

import probe_batch

NS = "{http://kiv.example.org/XML/KIV3/KIV-3.0}"

# the largest distance, in points, between a corner of a Box and the corner mutool's records
# give (the KIVML writes two decimals; mutool six digits)
TOLERANCE = 0.02
# glyphs of this font size or more are drop caps to the word finder: their box is four fifths
# of the size high
DROPCAP_SIZE = 35.0
DROPCAP_BOX = 0.8


def _add(a, b):
    return (a[0] + b[0], a[1] + b[1])


def _dist(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1])


def _meet(p, u, q, v):
    """Where the line p + s*u meets the line q + t*v; None when they run alike."""
    den = u[0] * v[1] - u[1] * v[0]
    if abs(den) < 1e-12:
        return None
    s = ((q[0] - p[0]) * v[1] - (q[1] - p[1]) * v[0]) / den
    return (p[0] + s * u[0], p[1] + s * u[1])


def box_off(ours, first, last, prev=None):
    """The largest distance between a corner of our box (ll, lr, ur, ul) and the box the glyph
    records give: first and last (and the glyph before the last, prev) are (origin, end, up,
    xdir) in points. The lower right corner is the end of the last glyph, or where its side
    meets the baseline of the first glyph or of the one before it (a superscript at the end of
    a word is moved onto the baseline of the glyph it follows)."""
    origin, up, xdir = first[0], last[2], first[3]
    if math.hypot(*up) >= DROPCAP_SIZE:
        up = (DROPCAP_BOX * up[0], DROPCAP_BOX * up[1])
    ll = origin
    ends = [last[1]]
    for base in (first,) + ((prev,) if prev is not None else ()):
        m = _meet(last[1], up, base[0], base[3])
        if m is not None:
            ends.append(m)
    best = None
    for lr in ends:
        want = [ll, lr, _add(lr, up), _add(ll, up)]
        off = max(_dist(a, b) for a, b in zip(ours, want))
        best = off if best is None else min(best, off)
    return best

def norm(text):
    return unicodedata.normalize("NFKC", "".join(text.split()))


def kivml_words(root):
    """{page number: [(text, quad, turned)]} of the Word elements of the document's own pages
    that have exactly one Box; turned: the Box is written with all four corners."""
    out = {}
    doc = root.find(NS + "Document")
    pages = doc.find(NS + "Pages") if doc is not None else None
    for page in (pages.findall(NS + "Page") if pages is not None else []):
        words = out.setdefault(int(page.get("number", "0")), [])
        for word in page.iter(NS + "Word"):
            boxes = word.findall(NS + "Box")
            text = word.find(NS + "Text")
            if len(boxes) != 1 or text is None:
                continue
            b = boxes[0]
            try:
                ll = (float(b.get("llx")), float(b.get("lly")))
                ur = (float(b.get("urx")), float(b.get("ury")))
                ul = (float(b.get("ulx", b.get("llx"))), float(b.get("uly", b.get("ury"))))
                lr = (float(b.get("lrx", b.get("urx"))), float(b.get("lry", b.get("lly"))))
            except (TypeError, ValueError):
                ll = ur = ul = lr = (0.0, 0.0)
            words.append((norm(text.text or ""), [ll, lr, ur, ul], b.get("ulx") is not None))
    return out


# mutool writes characters XML 1.0 cannot hold as character references; the KIVML has U+FFFD
CHARREF = re.compile(rb"&#(x[0-9A-Fa-f]+|[0-9]+);")


def _xml_char(m):
    v = m.group(1)
    c = int(v[1:], 16) if v[:1] == b"x" else int(v)
    ok = c in (9, 10, 13) or 0x20 <= c <= 0xD7FF or 0xE000 <= c <= 0xFFFD or \
        0x10000 <= c <= 0x10FFFF
    return m.group(0) if ok else b"&#xFFFD;"


def page_heights(root):
    """{page number: height} of the document's own Page elements."""
    doc = root.find(NS + "Document")
    pages = doc.find(NS + "Pages") if doc is not None else None
    out = {}
    for page in (pages.findall(NS + "Page") if pages is not None else []):
        try:
            out[int(page.get("number", "0"))] = float(page.get("height", "0"))
        except ValueError:
            pass
    return out


def _mutool_xml(cmd, timeout):
    """The parsed XML mutool prints, None when it fails."""
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode != 0:
        return None
    try:
        return ET.fromstring(CHARREF.sub(_xml_char, r.stdout))
    except ET.ParseError:
        return None


def _numbers(text, count):
    try:
        v = [float(x) for x in (text or "").split()]
    except ValueError:
        return None
    return v if len(v) == count else None


def mutool_glyphs(path, pw, last, timeout=300):
    """{page number: {(x, y) rounded to 0.1: [(origin, end, up, xdir)]}} of every glyph of
    `mutool trace` on pages 1..last, in mutool's page space (y runs down): the origin, the end of
    the glyph's advance, the text's vertical axis scaled to the font size and the direction of
    the baseline. Vertical text (wmode 1) is left out. None when mutool fails."""
    root = _mutool_xml(["mutool", "trace"] + (["-p", pw] if pw else []) +
                       [path, "1-%d" % last], timeout)
    if root is None:
        return None
    out = {}
    for n, page in enumerate(root.iter("page"), 1):
        glyphs = out.setdefault(n, {})
        for el in page.iter():
            t = _numbers(el.get("transform"), 6)
            if t is None:
                continue
            for span in el.findall("span"):
                m = _numbers(span.get("trm"), 4)
                if m is None or span.get("wmode", "0") != "0":
                    continue
                # the span's matrix in page space: its axes through the transform
                ax = (t[0] * m[0] + t[2] * m[1], t[1] * m[0] + t[3] * m[1])
                up = (t[0] * m[2] + t[2] * m[3], t[1] * m[2] + t[3] * m[3])
                size = math.hypot(*ax)
                xdir = (ax[0] / size, ax[1] / size) if size > 0 else (1.0, 0.0)
                for g in span.findall("g"):
                    try:
                        x, y, adv = float(g.get("x")), float(g.get("y")), float(g.get("adv"))
                    except (TypeError, ValueError):
                        continue
                    o = (t[0] * x + t[2] * y + t[4], t[1] * x + t[3] * y + t[5])
                    end = (o[0] + adv * ax[0], o[1] + adv * ax[1])
                    key = (round(o[0], 1), round(o[1], 1))
                    glyphs.setdefault(key, []).append((o, end, up, xdir, adv))
    return out


def _glyph_at(glyphs, x, y):
    """The glyph record at origin (x, y) (within 0.01), the one of the longest advance where
    several are (the parts of a ligature share its origin); None when there is none."""
    found = None
    for dx in (-0.1, 0.0, 0.1):
        for dy in (-0.1, 0.0, 0.1):
            for g in glyphs.get((round(x + dx, 1), round(y + dy, 1)), ()):
                if _dist(g[0], (x, y)) <= 0.01 and (found is None or g[4] > found[4]):
                    found = g
    return found


def mutool_chars(path, pw, last, sizes=None, timeout=300):
    """{page number: [(character, line number, glyph)]} from mutool's structured text of pages
    1..last, blanks left out; glyph: (origin, end, up, xdir) of the character's glyph in the
    trace, in bottom-up points of the page as shown (turned by its /Rotate), or None when the
    trace has no glyph at its origin. sizes: {page number: height in points}, by which mutool's
    user units are turned back into points. None when mutool fails."""
    root = _mutool_xml(["mutool", "draw", "-F", "stext", "-o", "-"] + (["-p", pw] if pw else []) +
                       [path, "1-%d" % last], timeout)
    traced = mutool_glyphs(path, pw, last, timeout) if root is not None else None
    if traced is None:
        return None
    out = {}
    nline = 0
    for n, page in enumerate(root.iter("page"), 1):
        h = float(page.get("height", "0"))
        # mutool measures in user units (/UserUnit), the KIVML in points of user space
        k = h / sizes[n] if sizes and sizes.get(n, 0) > 0 and h > 0 else 1.0
        point = lambda p: (p[0] / k, (h - p[1]) / k)
        vector = lambda v: (v[0] / k, -v[1] / k)
        direction = lambda v: (v[0], -v[1])
        glyphs = traced.get(n, {})
        chars = out.setdefault(n, [])
        for line in page.iter("line"):
            nline += 1
            for ch in line.iter("char"):
                try:
                    x, y = float(ch.get("x")), float(ch.get("y"))
                except (TypeError, ValueError):
                    continue
                g = _glyph_at(glyphs, x, y)
                geom = None if g is None else (point(g[0]), point(g[1]), vector(g[2]),
                                               direction(g[3]))
                for c in norm(ch.get("c", "")):
                    chars.append((c, nline, geom))
    return out


def _align(ours, theirs, words, chars):
    """One in-order pass over the words and characters not matched yet: {word: [character]}
    for each word that falls on consecutive characters of one line of mutool's, in a common
    run that goes on into a neighbour on that line (or making up the whole line), so that a
    short word is not paired with a lookalike elsewhere."""
    a = "".join(ours[w][0] for w in words)
    b = "".join(theirs[c][0] for c in chars)
    to = {}
    for blk in difflib.SequenceMatcher(None, a, b, autojunk=False).get_matching_blocks():
        for k in range(blk.size):
            to[blk.a + k] = chars[blk.b + k]
    per_line = {}
    for c in theirs:
        per_line[c[1]] = per_line.get(c[1], 0) + 1
    found = {}
    at = 0
    for w in words:
        t = ours[w][0]
        start = at
        js = [to.get(i) for i in range(at, at + len(t))]
        at += len(t)
        if not t or None in js or js != list(range(js[0], js[0] + len(t))):
            continue
        line = theirs[js[0]][1]
        if any(theirs[j][1] != line for j in js):
            continue
        # the run goes on into a neighbour on the same line, or the word is the whole line
        before = to.get(start - 1) == js[0] - 1 and js[0] > 0 and theirs[js[0] - 1][1] == line
        after = to.get(at) == js[-1] + 1 and js[-1] + 1 < len(theirs) and \
            theirs[js[-1] + 1][1] == line
        if before or after or per_line[line] == len(t):
            found[w] = js
    return found


def compare(ours, theirs, tolerance):
    """ours: [(text, quad, turned)]; theirs: [(character, line, glyph)]. The characters of both
    are aligned in order (difflib), again over what is left until nothing more matches (a block
    the two readers order differently is found on a later pass); a matched word's box is then
    measured against the one its first and last glyphs give (box_off). Returns (our words,
    matched, matched within the tolerance, [(text, distance)] of the first misses, matched
    turned boxes, of them within the tolerance, matched words without a glyph record)."""
    words = list(range(len(ours)))
    chars = list(range(len(theirs)))
    pairs = {}
    while words and chars:
        found = _align(ours, theirs, words, chars)
        if not found:
            break
        pairs.update(found)
        used = {j for js in found.values() for j in js}
        words = [w for w in words if w not in found]
        chars = [c for c in chars if c not in used]
    good = turned = turned_good = untraced = 0
    worst = []
    for w in sorted(pairs):
        js = pairs[w]
        first, last = theirs[js[0]][2], theirs[js[-1]][2]
        prev = theirs[js[-2]][2] if len(js) > 1 else None
        turned += ours[w][2]
        if first is None or last is None:
            untraced += 1
            off = math.inf
        else:
            off = box_off(ours[w][1], first, last, prev)
        if off <= tolerance:
            good += 1
            turned_good += ours[w][2]
        elif len(worst) < 5:
            worst.append((ours[w][0], round(off, 3)))
    return len(ours), len(pairs), good, worst, turned, turned_good, untraced


def compare_file(root, path, pw, last, tolerance=TOLERANCE):
    """Totals over pages 1..last: (our words, matched, good, notes, matched turned boxes, of
    them good, matched without a glyph record); None when mutool fails."""
    ours = kivml_words(root)
    ref = mutool_chars(path, pw, last, page_heights(root))
    if ref is None:
        return None
    total = [0] * 6
    notes = []
    for n in range(1, last + 1):
        w, m, g, worst, t, tg, u = compare(ours.get(n, []), ref.get(n, []), tolerance)
        for i, v in enumerate((w, m, g, t, tg, u)):
            total[i] += v
        if worst:
            notes.append("page %d: %s" % (n, worst))
    return total[0], total[1], total[2], notes, total[3], total[4], total[5]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("kivprobe")
    ap.add_argument("pdf", nargs="+")
    ap.add_argument("--max-pages", type=int, default=50)
    ap.add_argument("--tolerance", type=float, default=TOLERANCE,
                    help="points a corner may lie from the one mutool's records give")
    ap.add_argument("--min-words", type=int, default=1,
                    help="matched words per file, at least")
    ap.add_argument("--min-matched", type=float, default=0.9)
    ap.add_argument("--min-agree", type=float, default=1.0)
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    if not shutil.which("mutool"):
        print("skipped: no mutool")
        return 77
    ok = True
    for path in a.pdf:
        rc, out, _ = probe_batch.run_one(a.kivprobe, ["pdf", path], 300)
        m = re.search(rb"^pages: (\d+)$", out, re.M)
        last = min(int(m.group(1)), a.max_pages) if rc == 0 and m else 0
        rc, out, _ = probe_batch.run_one(a.kivprobe, ["kivml", path, "--pages",
                                                      "1-%d" % max(last, 1), "--pageopt",
                                                      "granularity=word"], 300)
        try:
            root = ET.fromstring(out)
        except ET.ParseError:
            root = None
        got = compare_file(root, path, "", last, a.tolerance) if root is not None and last \
            else None
        if got is None:
            print("FAIL: %s: no KIVML, no pages or no mutool output" % path)
            ok = False
            continue
        words, matched, good, notes, turned, turned_good, untraced = got
        print("%s: %d words with one Box, %d matched with mutool's (%.1f%%), %d within %.2f pt "
              "at every corner (%.1f%%; %d without a glyph in the trace); turned boxes %d of %d" %
              (os.path.basename(path), words, matched, 100.0 * matched / words if words else 0,
               good, a.tolerance, 100.0 * good / matched if matched else 0, untraced,
               turned_good, turned))
        for note in notes if a.v or good < a.min_agree * matched else []:
            print("  " + note)
        if matched < a.min_words or matched < a.min_matched * words or \
                good < a.min_agree * matched:
            print("FAIL: %s below its floors" % path)
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
