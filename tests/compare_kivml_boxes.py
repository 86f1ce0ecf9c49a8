#!/usr/bin/python3
"""KIVML Word boxes against the word boxes of an outside reader (`mutool draw -F stext`, whose
character quads follow the text's own frame: lower left is where the glyph starts on its
baseline side, whatever the turn of the text or the page).

Words are matched in reading order, character by character (difflib), with mutool's
characters; a word the writer splits into several Boxes (a drop cap, dehyphenated parts) is left
out. Each matched pair is scored by the intersection over union of the two quadrilaterals, taken
with their corners in order (lower left, lower right, upper right, upper left): a box whose
corners are named the wrong way round runs the other way about and scores 0, and so does a box
without height. tests/compare_kivml_page.py --boxes uses it over the corpus; on its own it checks
files (word granularity, the first --max-pages pages):

    compare_kivml_boxes.py KIVPROBE PDF... [--max-pages N] [--min-iou X] [--min-words N]
                           [--min-matched X] [--min-agree X] [-v]

Exits 1 when a file has fewer than --min-words matched words, a share of matched words below
--min-matched or of agreeing boxes below --min-agree, or no KIVML or mutool output; 77 without
mutool.
"""
import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import unicodedata
import xml.etree.ElementTree as ET

NS = "{http://kiv.example.org/XML/KIV3/KIV-3.0}"


def _area(poly):
    s = 0.0
    for i, (x1, y1) in enumerate(poly):
        x2, y2 = poly[(i + 1) % len(poly)]
        s += x1 * y2 - x2 * y1
    return s / 2.0


def _clip(subject, clipper):
    """Sutherland-Hodgman: subject clipped by the convex, counter-clockwise clipper."""
    out = list(subject)
    for i, a in enumerate(clipper):
        b = clipper[(i + 1) % len(clipper)]
        if not out:
            break
        inp, out = out, []

        def inside(p):
            return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]) >= 0

        def cross(p, q):
            x1, y1, x2, y2 = p[0], p[1], q[0], q[1]
            dx, dy = b[0] - a[0], b[1] - a[1]
            den = (x2 - x1) * dy - (y2 - y1) * dx
            if den == 0:
                return q
            t = ((a[0] - x1) * dy - (a[1] - y1) * dx) / den
            return (x1 + t * (x2 - x1), y1 + t * (y2 - y1))

        for j, p in enumerate(inp):
            q = inp[(j + 1) % len(inp)]
            if inside(q):
                if not inside(p):
                    out.append(cross(p, q))
                out.append(q)
            elif inside(p):
                out.append(cross(p, q))
    return out


def iou(ours, theirs):
    """Intersection over union of two quadrilaterals given as (ll, lr, ur, ul); 0 when either
    has no area or they run in opposite directions (corners named the wrong way round)."""
    a, b = _area(ours), _area(theirs)
    if abs(a) < 1e-9 or abs(b) < 1e-9 or (a > 0) != (b > 0):
        return 0.0
    if a < 0:
        ours, theirs, a, b = ours[::-1], theirs[::-1], -a, -b
    part = _clip(ours, theirs)
    inter = abs(_area(part)) if len(part) >= 3 else 0.0
    union = a + b - inter
    return inter / union if union > 0 else 0.0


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


def mutool_chars(path, pw, last, sizes=None, timeout=300):
    """{page number: [(character, line number, quad)]} from mutool's structured text of pages
    1..last, blanks left out, in bottom-up page coordinates (the page as shown, turned by its
    /Rotate); sizes: {page number: height in points}, by which mutool's user units are turned
    back into points. None when mutool fails."""
    cmd = ["mutool", "draw", "-F", "stext", "-o", "-"] + (["-p", pw] if pw else []) + \
          [path, "1-%d" % last]
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode != 0:
        return None
    try:
        root = ET.fromstring(CHARREF.sub(_xml_char, r.stdout))
    except ET.ParseError:
        return None
    out = {}
    nline = 0
    for n, page in enumerate(root.iter("page"), 1):
        h = float(page.get("height", "0"))
        # mutool measures in user units (/UserUnit), the KIVML in points of user space
        k = h / sizes[n] if sizes and sizes.get(n, 0) > 0 and h > 0 else 1.0
        chars = out.setdefault(n, [])
        for line in page.iter("line"):
            nline += 1
            for ch in line.iter("char"):
                q = [float(v) for v in ch.get("quad", "").split()]
                if len(q) != 8:
                    continue
                # quad: upper left, upper right, lower left, lower right; y runs down
                ul, ur, ll, lr = ((q[0] / k, (h - q[1]) / k), (q[2] / k, (h - q[3]) / k),
                                  (q[4] / k, (h - q[5]) / k), (q[6] / k, (h - q[7]) / k))
                for c in norm(ch.get("c", "")):
                    chars.append((c, nline, (ll, lr, ur, ul)))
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


def compare(ours, theirs, floor):
    """ours: [(text, quad, turned)]; theirs: [(character, line, quad)]. The characters of both are
    aligned in order (difflib), again over what is left until nothing more matches (a block
    the two readers order differently is found on a later pass); a matched word's reference
    quad runs from its first character's lower left to its last one's upper right. Returns
    (our words, matched, matched with IoU >= floor, [(text, iou)] of the first misses, matched
    turned boxes, of them with IoU >= floor)."""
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
    good = turned = turned_good = 0
    worst = []
    for w in sorted(pairs):
        js = pairs[w]
        first, last = theirs[js[0]][2], theirs[js[-1]][2]
        v = iou(ours[w][1], [first[0], last[1], last[2], first[3]])
        turned += ours[w][2]
        if v >= floor:
            good += 1
            turned_good += ours[w][2]
        elif len(worst) < 5:
            worst.append((ours[w][0], round(v, 3)))
    return len(ours), len(pairs), good, worst, turned, turned_good


def compare_file(root, path, pw, last, floor):
    """Totals over pages 1..last: (our words, matched, good, notes, matched turned boxes, of
    them good); None when mutool fails."""
    ours = kivml_words(root)
    ref = mutool_chars(path, pw, last, page_heights(root))
    if ref is None:
        return None
    total = [0, 0, 0, 0, 0]
    notes = []
    for n in range(1, last + 1):
        w, m, g, worst, t, tg = compare(ours.get(n, []), ref.get(n, []), floor)
        for i, v in enumerate((w, m, g, t, tg)):
            total[i] += v
        if worst:
            notes.append("page %d: %s" % (n, worst))
    return total[0], total[1], total[2], notes, total[3], total[4]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("kivprobe")
    ap.add_argument("pdf", nargs="+")
    ap.add_argument("--max-pages", type=int, default=50)
    ap.add_argument("--min-iou", type=float, default=0.5)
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
        r = subprocess.run([a.kivprobe, "pdf", path], capture_output=True, timeout=300)
        m = re.search(rb"^pages: (\d+)$", r.stdout, re.M)
        last = min(int(m.group(1)), a.max_pages) if r.returncode == 0 and m else 0
        r = subprocess.run([a.kivprobe, "kivml", path, "--pages", "1-%d" % max(last, 1),
                            "--pageopt", "granularity=word"], capture_output=True, timeout=300)
        try:
            root = ET.fromstring(r.stdout)
        except ET.ParseError:
            root = None
        got = compare_file(root, path, "", last, a.min_iou) if root is not None and last else None
        if got is None:
            print("FAIL: %s: no KIVML, no pages or no mutool output" % path)
            ok = False
            continue
        words, matched, good, notes, turned, turned_good = got
        print("%s: %d words with one Box, %d matched with mutool's (%.1f%%), %d overlap %.2f or "
              "more (%.1f%%); turned boxes %d of %d" %
              (os.path.basename(path), words, matched, 100.0 * matched / words if words else 0,
               good, a.min_iou, 100.0 * good / matched if matched else 0, turned_good, turned))
        for note in notes if a.v or good < a.min_agree * matched else []:
            print("  " + note)
        if matched < a.min_words or matched < a.min_matched * words or \
                good < a.min_agree * matched:
            print("FAIL: %s below its floors" % path)
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
