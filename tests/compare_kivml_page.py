#!/usr/bin/python3
"""Checks the page structure of `kivprobe kivml` over the corpus, file by file:
  * word granularity with glyph details: the output is well formed (Python's expat parser);
    the Word elements, in document order, hold the same words as
    `kivprobe text --granularity word` of the same pages; every Box corner lies within its page
    (a box outside is counted: text drawn off the page is legal);
  * the Cell elements hold the same words as the table cells of `kivprobe tree` (every page
    is asked, so a table the KIVML leaves out counts);
  * with --boxes, the Word boxes against mutool's glyph records (tests/compare_kivml_boxes.py):
    words matched in order by their text, each box's corners measured against the baseline
    from the first glyph's origin to the end of the last one's advance and the last glyph's
    font size above it;
  * glyph granularity with topdown output: the Glyph elements of each page agree with
    `kivprobe chars` of that page (same count, same characters, origins equal to 0.01).
A file kivprobe cannot open is counted apart; a file the reader opens whose KIVML is missing or
ill-formed counts against every figure.

    compare_kivml_page.py KIVPROBE [CORPUS_DIR] [--max-pages N] [--budget SECONDS] [--step N]
                          [--jobs N] [--strict] [--min-files N] [--min-words X]
                          [--min-glyphs X] [--min-cells N] [--min-cell-files N] [--schema XSD]
                          [--boxes [--box-tolerance PT] [--min-box-words N] [--min-box-matched X]
                           [--min-box-agree X] [--min-turned N]] [-v]

Exits 0; with --strict 1 when fewer than --min-files files were compared, a file is ill-formed,
the word or glyph agreement is below its floor, fewer than --min-cells table cells or fewer
than --min-cell-files files with cells were compared, or (with --boxes) fewer than
--min-box-words word boxes were matched, the share of words matched is below --min-box-matched
or the share of matched boxes whose corners all lie within --box-tolerance points of mutool's is
below --min-box-agree, of all boxes or of the turned ones (of which at least --min-turned must
be matched; a file mutool cannot read counts all its words unmatched), and whenever kivprobe
ends with a status other than 0 and 1 (tests/probe_batch.py); 77 when the corpus (or, with
--boxes, mutool) is absent.
"""
import os
import re
import shutil
import sys
import tempfile
import xml.etree.ElementTree as ET

import corpus_walk
import compare_kivml_boxes as kivml_boxes
import probe_batch
from compare_kivml import NS, clean, reader_pages, run

# a box corner this far outside the page counts as off the page (rounding of the output)
SLACK = 0.5


def parse(xml):
    try:
        return ET.fromstring(xml)
    except ET.ParseError:
        return None


def top_pages(root):
    """The Page elements of the document itself; an attached document's pages, nested in the
    trailer's Attachments, are not the file's."""
    doc = root.find(NS + "Document")
    pages = doc.find(NS + "Pages") if doc is not None else None
    return pages.findall(NS + "Page") if pages is not None else []


def boxes_off_page(root):
    """(boxes, boxes with a corner off their page)."""
    n = off = 0
    for page in top_pages(root):
        w, h = float(page.get("width", "0")), float(page.get("height", "0"))
        for box in page.iter(NS + "Box"):
            n += 1
            xs = [float(box.get(k)) for k in ("llx", "ulx", "urx", "lrx") if box.get(k)]
            ys = [float(box.get(k)) for k in ("lly", "uly", "ury", "lry") if box.get(k)]
            if (min(xs) < -SLACK or max(xs) > w + SLACK or min(ys) < -SLACK or
                    max(ys) > h + SLACK):
                off += 1
    return n, off


class Answers:
    """The kivprobe commands of one file, run together in one process (tests/probe_batch.py);
    a command not asked for beforehand runs on its own."""

    def __init__(self, probe, commands):
        self.probe = probe
        self.got = {tuple(c): (rc, out) for c, (rc, out, _) in
                    zip(commands, probe_batch.run_many(probe, commands))}

    def __call__(self, args):
        if tuple(args) in self.got:
            return self.got[tuple(args)]
        return probe_batch.run_one(self.probe, args, 300)[:2]


def chars_args(path, pw, n):
    return ["chars", path, str(n)] + ([pw] if pw else [])


def tree_args(path, pw, n):
    # the word finder's analysis depends on the granularity: the same as the KIVML run's
    return ["tree", path, str(n)] + ([pw] if pw else []) + ["--pageopt", "granularity=word"]


def glyph_kivml_args(path, pw, last):
    return (["kivml", path, "--pages", "1-%d" % last, "--pageopt",
             "granularity=glyph topdown={output=true}"] + (["--password", pw] if pw else []))


def word_kivml_args(path, pw, last):
    return (["kivml", path, "--pageopt", "granularity=word kivml={glyphdetails={all}}"] +
            (["--password", pw] if pw else []) + ["--pages", "1-%d" % last])


def text_args(path, pw, last):
    return (["text", path, "--granularity", "word"] + (["--password", pw] if pw else []) +
            ["--pages", "1-%d" % last])


def chars_of(ask, path, pw, n):
    rc, out = ask(chars_args(path, pw, n))
    # one glyph per record, with the records of type 10 (the rest of a composite) joined to it
    glyphs = []
    for line in out.decode("utf-8", "replace").splitlines():
        f = line.split()
        if len(f) != 8 or not f[0].startswith("U+"):
            continue
        c = chr(int(f[0][2:], 16)) if int(f[0][2:], 16) < 0x110000 else "\ufffd"
        if f[1] == "10" and glyphs:
            glyphs[-1][0] += c
        else:
            glyphs.append([c, float(f[2]), float(f[3])])
    return rc, glyphs


def glyphs_agree(ask, path, pw, last):
    """None when the glyphs of every page agree, else why not."""
    rc, xml = ask(glyph_kivml_args(path, pw, last))
    root = parse(xml)
    if root is None:
        return "glyph kivml ill-formed"
    pages = {int(p.get("number")): p for p in top_pages(root)}
    for n in range(1, last + 1):
        crc, theirs = chars_of(ask, path, pw, n)
        page = pages.get(n)
        if page is None:
            return "page %d missing" % n
        ours = [[g.text or "", float(g.get("x", "nan")), float(g.get("y", "nan"))]
                for g in page.iter(NS + "Glyph")]
        if crc != 0 and not theirs:
            if ours:
                return "page %d: chars failed, kivml has %d" % (n, len(ours))
            continue
        if len(ours) != len(theirs):
            return "page %d: %d glyphs vs %d" % (n, len(ours), len(theirs))
        for (t1, x1, y1), (t2, x2, y2) in zip(ours, theirs):
            # XML cannot hold every character: those are written as U+FFFD
            if clean(t1) != clean(t2) and "\ufffd" not in t1:
                return "page %d: %r vs %r" % (n, t1, t2)
            if abs(x1 - x2) > 0.011 or abs(y1 - y2) > 0.011:
                return "page %d: origin (%.2f %.2f) vs (%.2f %.2f)" % (n, x1, y1, x2, y2)
    return None


def kivml_cells(page):
    """The words of each Cell of a Page element, in document order, a nested cell's words with
    that cell only."""
    cells = []

    def walk(el, cell):
        for child in el:
            tag = child.tag[len(NS):] if child.tag.startswith(NS) else child.tag
            if tag == "Cell":
                cells.append([])
                walk(child, len(cells) - 1)
            elif tag == "Word":
                t = child.find(NS + "Text")
                if cell is not None and t is not None:
                    cells[cell].append(t.text or "")
            else:
                walk(child, cell)

    walk(page, None)
    return ["".join("".join(w.split()) for w in c) for c in cells]


def tree_cells(ask, path, pw, n):
    """The words of each cell (table or layout grid) of `kivprobe tree` at word granularity, by
    indentation."""
    rc, out = ask(tree_args(path, pw, n))
    cells, stack = [], []  # stack: (indent, cell index)
    for line in out.decode("utf-8", "replace").splitlines():
        indent = len(line) - len(line.lstrip(" "))
        f = line.split(None, 5)
        if not f:
            continue
        while stack and stack[-1][0] >= indent:
            stack.pop()
        if f[0] in ("tablecell", "cell"):
            cells.append("")
            stack.append((indent, len(cells) - 1))
        elif f[0] == "word" and len(f) == 6 and stack:
            cells[stack[-1][1]] += "".join(f[5].split())
    return rc, cells


def check(a, name, path, pw):
    r = {"name": name, "opened": False}
    pages = reader_pages(a.kivprobe, path, pw)
    if pages is None:
        return r
    r["opened"] = True
    last = min(pages, a.max_pages)
    if last < 1:
        r.update(wellformed=True, words=True, glyphs=True, tables=True, boxes=0, off=0)
        return r
    # every kivprobe command of the file in one process
    ask = Answers(a.kivprobe, [word_kivml_args(path, pw, last), text_args(path, pw, last),
                               glyph_kivml_args(path, pw, last)] +
                  [tree_args(path, pw, n) for n in range(1, last + 1)] +
                  [chars_args(path, pw, n) for n in range(1, last + 1)])
    rc, xml = ask(word_kivml_args(path, pw, last))
    root = parse(xml)
    r["wellformed"] = root is not None
    if root is None:
        r["why"] = "ill-formed"
        return r
    if a.schema:
        with tempfile.NamedTemporaryFile(suffix=".kivml") as f:
            f.write(xml)
            f.flush()
            vrc, _ = run(["xmllint", "--noout", "--schema", a.schema, f.name], 300)
        r["valid"] = vrc == 0
        if not r["valid"]:
            r.setdefault("why", "not valid against the schema")
    r["placements"] = sum(1 for page in top_pages(root) for _ in page.iter(NS + "PlacedImage"))
    r["paras"] = sum(1 for page in top_pages(root) for _ in page.iter(NS + "Para"))
    r["nwords"] = sum(1 for page in top_pages(root) for _ in page.iter(NS + "Word"))
    r["nglyphs"] = sum(1 for page in top_pages(root) for _ in page.iter(NS + "Glyph"))
    words = []
    for page in top_pages(root):
        for word in page.iter(NS + "Word"):
            t = word.find(NS + "Text")
            words.extend(((t.text if t is not None else "") or "").split())
    trc, text = ask(text_args(path, pw, last))
    text = text.decode("utf-8", "replace")
    if trc != 0:
        m = list(re.finditer(r"(^|[\n\f])error \d+: ", text))
        text = text[:m[-1].start()] if m else text
    theirs = text.split()
    r["words"] = [clean(w) for w in words] == [clean(w) for w in theirs]
    if not r["words"]:
        r["why"] = "words differ: %d vs %d" % (len(words), len(theirs))
    r["boxes"], r["off"] = boxes_off_page(root)
    # the tables the word finder found, cell by cell as the tree shows them; every page is
    # asked, so that cells the KIVML leaves out are found too
    r["cells"] = 0
    r["tables"] = True
    for page in top_pages(root):
        n = int(page.get("number", "0"))
        ours = kivml_cells(page)
        crc, theirs = tree_cells(ask, path, pw, n)
        if not ours and not theirs:
            continue
        r["cells"] += len(ours)
        if [clean(c) for c in ours] != [clean(c) for c in theirs]:
            r["tables"] = False
            r.setdefault("why", "page %d: %d cells vs %d in the tree" % (n, len(ours),
                                                                        len(theirs)))
    if a.boxes:
        got = kivml_boxes.compare_file(root, path, pw, last, a.box_tolerance)
        if got is None:
            # the reference failed: every word counts as unmatched
            r["bwords"], r["bmatched"], r["bgood"] = r["nwords"], 0, 0
            r["bnotes"] = ["mutool failed"]
        else:
            (r["bwords"], r["bmatched"], r["bgood"], r["bnotes"], r["bturned"],
             r["bturned_good"], r["buntraced"]) = got
    why = glyphs_agree(ask, path, pw, last)
    r["glyphs"] = why is None
    if why:
        r.setdefault("why", why)
    return r


def main():
    ap = corpus_walk.arg_parser(max_pages=2)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--min-files", type=int, default=10)
    ap.add_argument("--min-words", type=float, default=0.95)
    ap.add_argument("--min-glyphs", type=float, default=0.95)
    ap.add_argument("--schema", help="validate the word-granularity output with xmllint")
    ap.add_argument("--min-cells", type=int, default=0,
                    help="table cells compared over all files, at least")
    ap.add_argument("--min-cell-files", type=int, default=0,
                    help="files with table cells compared, at least")
    ap.add_argument("--boxes", action="store_true",
                    help="compare the Word boxes with mutool's glyph records")
    ap.add_argument("--box-tolerance", type=float, default=kivml_boxes.TOLERANCE,
                    help="a matched word's box agrees when each corner lies this close (points) "
                    "to the one mutool's glyph records give")
    ap.add_argument("--min-box-words", type=int, default=1,
                    help="matched words over all files, at least")
    ap.add_argument("--min-box-matched", type=float, default=0.9,
                    help="share of the words with one Box that match a word of mutool's")
    ap.add_argument("--min-box-agree", type=float, default=0.95,
                    help="share of the matched words whose boxes agree, of all and of the "
                    "turned ones")
    ap.add_argument("--min-turned", type=int, default=0,
                    help="matched turned boxes (written with four corners), at least")
    a = ap.parse_args()
    if not corpus_walk.available(a, "python3") or (a.boxes and not shutil.which("mutool")):
        print("skipped: no corpus" + (" or no mutool" if a.boxes else ""))
        return 77 if a.strict else 0
    results = list(corpus_walk.map_files(a, "python3", lambda n, p, pw: check(a, n, p, pw),
                                         a.jobs))
    opened = [r for r in results if r["opened"]]
    n = len(opened)
    count = lambda k: sum(1 for r in opened if r.get(k))
    figures = {k: count(k) for k in ("wellformed", "words", "glyphs", "tables") +
               (("valid",) if a.schema else ())}
    print("files %d, opened by the reader %d" % (len(results), n))
    for k, v in figures.items():
        print("  %-10s %d of %d (%.1f%%)" % (k, v, n, 100.0 * v / n if n else 0))
    boxes = sum(r.get("boxes", 0) for r in opened)
    off = sum(r.get("off", 0) for r in opened)
    offfiles = sum(1 for r in opened if r.get("off"))
    print("  boxes      %d, %d off the page in %d files" % (boxes, off, offfiles))
    cells = sum(r.get("cells", 0) for r in opened)
    cell_files = sum(1 for r in opened if r.get("cells"))
    print("  cells      %d in %d files (at most %d in one)" %
          (cells, cell_files, max([r.get("cells", 0) for r in opened] + [0])))
    bwords, bmatched, bgood, bturned, bturned_good, buntraced = (
        sum(r.get(k, 0) for r in opened)
        for k in ("bwords", "bmatched", "bgood", "bturned", "bturned_good", "buntraced"))
    if a.boxes:
        print("  word boxes %d with one Box, %d matched with mutool's words (%.1f%%), %d of "
              "them within %.2f pt at every corner (%.1f%%; %d without a glyph in the trace); "
              "turned boxes: %d of %d" %
              (bwords, bmatched, 100.0 * bmatched / bwords if bwords else 0, bgood,
               a.box_tolerance, 100.0 * bgood / bmatched if bmatched else 0, buntraced,
               bturned_good, bturned))
    totals = tuple(sum(r.get(k, 0) for r in opened)
                   for k in ("paras", "nwords", "nglyphs", "placements"))
    print("  elements   %d Para, %d Word, %d Glyph, %d PlacedImage (in %d files)" %
          (totals + (sum(1 for r in opened if r.get("placements")),)))
    for r in opened:
        bad = [k for k in figures if not r.get(k)]
        if bad and (a.v or "wellformed" in bad):
            print("  %s: %s %s" % (r["name"], ",".join(bad), r.get("why", "")))
        if a.v and r.get("bnotes"):
            print("  %s: boxes %s" % (r["name"], "; ".join(r["bnotes"])[:300]))
    if not a.strict:
        return 0
    ok = n >= a.min_files and boxes > 0
    if not ok:
        print("FAIL: only %d files (%d boxes) compared, at least %d files wanted" %
              (n, boxes, a.min_files))
    for k in ("wellformed",) + (("valid",) if a.schema else ()):
        if figures[k] != n:
            print("FAIL: %s on %d of %d files" % (k, figures[k], n))
            ok = False
    for k, floor in (("words", a.min_words), ("glyphs", a.min_glyphs),
                     ("tables", a.min_words)):
        if n and figures[k] < floor * n:
            print("FAIL: %s agree on %d of %d" % (k, figures[k], n))
            ok = False
    if cells < a.min_cells:
        print("FAIL: %d table cells compared, at least %d wanted" % (cells, a.min_cells))
        ok = False
    if cell_files < a.min_cell_files:
        print("FAIL: table cells compared in %d files, at least %d wanted" %
              (cell_files, a.min_cell_files))
        ok = False
    if a.boxes:
        if bmatched < a.min_box_words:
            print("FAIL: %d word boxes matched, at least %d wanted" % (bmatched, a.min_box_words))
            ok = False
        if bmatched < a.min_box_matched * bwords:
            print("FAIL: %d of %d words matched with mutool's" % (bmatched, bwords))
            ok = False
        if bgood < a.min_box_agree * bmatched:
            print("FAIL: %d of %d matched word boxes within %.2f pt" %
                  (bgood, bmatched, a.box_tolerance))
            ok = False
        # turned boxes are few among the upright ones: they have a floor of their own
        if bturned < a.min_turned or bturned_good < a.min_box_agree * bturned:
            print("FAIL: %d of %d matched turned boxes within %.2f pt, at least %d "
                  "turned wanted" % (bturned_good, bturned, a.box_tolerance, a.min_turned))
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
