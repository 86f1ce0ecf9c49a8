#!/usr/bin/python3
"""Makes the ground-truth set: PDFs from known texts (texts.py) by pdfTeX, groff and a PDF writer
of our own (Type 0 fonts with the metrics of DejaVu Sans or Noto Sans CJK and a ToUnicode map,
no embedded program), and beside each PDF its text in reading order.

    /usr/bin/python3 bench/groundtruth/make_groundtruth.py OUTDIR [--quick]

Writes OUTDIR/NAME.pdf, OUTDIR/NAME.txt and OUTDIR/cases.tsv (name, feature group, maker). A
maker that is not installed is left out with a note on standard error. --quick leaves out the
slower pdfTeX cases but one.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import texts  # noqa: E402

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
NOTO_CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"


# ---- our own writer --------------------------------------------------------------------------

class Metrics:
    """Advance widths in 1/1000 em by Unicode value."""

    def __init__(self, path):
        from fontTools.ttLib import TTCollection, TTFont
        font = TTCollection(path).fonts[0] if path.endswith(".ttc") else TTFont(path)
        self.cmap = font.getBestCmap()
        self.hmtx = font["hmtx"]
        self.upem = font["head"].unitsPerEm

    def width(self, ch):
        name = self.cmap.get(ord(ch))
        if name is None:
            return 500
        return round(self.hmtx[name][0] * 1000 / self.upem)


def text_width(m, s, size):
    return sum(m.width(c) for c in s) * size / 1000


def break_lines(m, paragraph, size, width, hyphen=None):
    """Greedy lines; with a hyphen character, a long word that does not fit is split."""
    lines, cur = [], ""
    for word in paragraph.split():
        cand = word if not cur else cur + " " + word
        if text_width(m, cand, size) <= width:
            cur = cand
            continue
        if hyphen and len(word) >= 6 and word.isalpha():
            # the longest head of at least three letters that still fits, three or more left
            prefix = cur + " " if cur else ""
            cut = 0
            for k in range(3, len(word) - 2):
                if text_width(m, prefix + word[:k] + hyphen, size) <= width:
                    cut = k
            if cut:
                lines.append(prefix + word[:cut] + hyphen)
                cur = word[cut:]
                continue
        if cur:
            lines.append(cur)
        cur = word
    if cur:
        lines.append(cur)
    return lines


def hexstr(s):
    return "<" + "".join("%04X" % ord(c) for c in s) + ">"


def write_pdf(path, content, chars, m, fontname, page_extra=""):
    """One page; the font's CIDs are the BMP code points of the characters."""
    cids = sorted(set(ord(c) for c in chars) | {0x20})
    w = " ".join("%d [%d]" % (c, m.width(chr(c))) for c in cids)
    cmap = ["/CIDInit /ProcSet findresource begin 12 dict begin begincmap",
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def",
            "/CMapName /GT-UCS def /CMapType 2 def",
            "1 begincodespacerange <0000> <FFFF> endcodespacerange"]
    for i in range(0, len(cids), 100):
        chunk = cids[i:i + 100]
        cmap.append("%d beginbfchar" % len(chunk))
        cmap += ["<%04X> <%04X>" % (c, c) for c in chunk]
        cmap.append("endbfchar")
    cmap += ["endcmap CMapName currentdict /CMap defineresource pop end end"]
    tounicode = "\n".join(cmap).encode()
    data = content.encode()
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> >> %s>>" % page_extra).encode(),
        4: b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream",
        5: ("<< /Type /Font /Subtype /Type0 /BaseFont /%s /Encoding /Identity-H "
            "/DescendantFonts [6 0 R] /ToUnicode 8 0 R >>" % fontname).encode(),
        6: ("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /%s /CIDSystemInfo << /Registry "
            "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 1000 "
            "/W [%s] /CIDToGIDMap /Identity >>" % (fontname, w)).encode(),
        7: ("<< /Type /FontDescriptor /FontName /%s /Flags 32 /FontBBox [-1000 -300 2000 1000] "
            "/ItalicAngle 0 /Ascent 900 /Descent -250 /CapHeight 700 /StemV 80 >>"
            % fontname).encode(),
        8: b"<< /Length %d >>\nstream\n" % len(tounicode) + tounicode + b"\nendstream",
    }
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for num in sorted(objs):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def own_case(outdir, name, paragraphs, font=DEJAVU, fontname="DejaVuSans", rtl=False,
             shuffle=False, rotate=False, hyphen=None, size=11, width=300):
    m = Metrics(font)
    leading, left, top = size * 1.3, 72, 720
    lines = []
    for p in paragraphs:
        lines += break_lines(m, p, size, width, hyphen)
        lines.append(None)  # paragraph gap
    placed = []
    y = top
    for line in lines:
        if line is None:
            y -= leading / 2
            continue
        placed.append((line, y))
        y -= leading
    order = list(range(len(placed)))
    if shuffle:
        random.Random(19).shuffle(order)
    ops = []
    for i in order:
        line, y = placed[i]
        if rtl:
            # drawn in visual order, right-aligned
            visual = line[::-1]
            x = left + width - text_width(m, visual, size)
        else:
            visual, x = line, left
        if rotate:
            # text running up the page, lines following to the right
            ops.append("BT /F1 %d Tf 0 1 -1 0 %.2f %.2f Tm %s Tj ET" % (size, 72 + (top - y), 100 + x - left, hexstr(visual)))
        else:
            ops.append("BT /F1 %d Tf 1 0 0 1 %.2f %.2f Tm %s Tj ET" % (size, x, y, hexstr(visual)))
    chars = "".join(l for l, _ in placed)
    write_pdf(os.path.join(outdir, name + ".pdf"), "\n".join(ops), chars, m, fontname)


def own_table_case(outdir, name, caption, rows, column_order=False, size=11):
    """A caption line and a table of cells, each cell drawn on its own; by rows, or column
    after column."""
    m = Metrics(DEJAVU)
    widths = [max(text_width(m, t, size) for r in rows for t in r[c].split("\n")) + 24
              for c in range(len(rows[0]))]
    ops = ["BT /F1 %d Tf 1 0 0 1 72 720 Tm %s Tj ET" % (size, hexstr(caption))]
    cells = [(r, c) for c in range(len(rows[0])) for r in range(len(rows))] if column_order \
        else [(r, c) for r in range(len(rows)) for c in range(len(rows[0]))]
    # a row is as tall as its tallest cell
    tops, y = [], 690
    for r in rows:
        tops.append(y)
        y -= size * 1.25 * max(len(t.split("\n")) for t in r) + size * 0.6
    for r, c in cells:
        x = 72 + sum(widths[:c])
        for k, part in enumerate(rows[r][c].split("\n")):
            ops.append("BT /F1 %d Tf 1 0 0 1 %.2f %.2f Tm %s Tj ET"
                       % (size, x, tops[r] - k * size * 1.25, hexstr(part)))
    chars = caption + "".join("".join(r) for r in rows).replace("\n", "")
    write_pdf(os.path.join(outdir, name + ".pdf"), "\n".join(ops), chars, m, "DejaVuSans")


def table_truth(caption, rows):
    return [caption] + [" ".join(r).replace("\n", " ") for r in rows]


def latex_table(caption, rows):
    spec = "l" * len(rows[0])
    body = " \\\\\n".join(" & ".join("\\shortstack[l]{%s}" % t.replace("\n", " \\\\ ")
                                      if "\n" in t else t for t in r) for r in rows)
    return "%s\n\n\\begin{tabular}{%s}\n%s\n\\end{tabular}" % (caption, spec, body)


# ---- pdfTeX and groff ------------------------------------------------------------------------

def latex_escape(s):
    return s.replace("&", "\\&").replace("%", "\\%")


def run_quiet(cmd, cwd, stdin=None):
    r = subprocess.run(cmd, cwd=cwd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120)
    return r.returncode == 0, r.stdout


def latex_case(outdir, name, body, twocolumn=False, narrow=False):
    doc = ["\\documentclass[11pt%s]{article}" % (",twocolumn" if twocolumn else ""),
           "\\usepackage[utf8]{inputenc}", "\\pagestyle{empty}", "\\begin{document}"]
    if narrow:
        doc.append("\\hsize=2.2in \\textwidth=2.2in \\linewidth=2.2in \\columnwidth=2.2in")
    doc += [body, "\\end{document}"]
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "d.tex"), "w", encoding="utf-8") as f:
            f.write("\n".join(doc))
        ok, _ = run_quiet(["pdflatex", "-interaction=batchmode", "-halt-on-error", "d.tex"], tmp)
        if not ok:
            print("groundtruth: pdflatex failed on %s" % name, file=sys.stderr)
            return False
        shutil.copy(os.path.join(tmp, "d.pdf"), os.path.join(outdir, name + ".pdf"))
    return True


def groff_case(outdir, name, paragraphs, twocolumn=False, narrow=False):
    src = [".nr PO 1i", ".nr LL %s" % ("2.2i" if narrow else "5i"), ".ds CH", ".hy 1"]
    if twocolumn:
        src += [".nr LL 6i", ".2C"]
    for p in paragraphs:
        src += [".PP", p]
    ok, pdf = run_quiet(["groff", "-ms", "-Tpdf"], None, "\n".join(src).encode())
    if not ok or not pdf.startswith(b"%PDF"):
        print("groundtruth: groff failed on %s" % name, file=sys.stderr)
        return False
    with open(os.path.join(outdir, name + ".pdf"), "wb") as f:
        f.write(pdf)
    return True


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    outdir = sys.argv[1]
    quick = "--quick" in sys.argv[2:]
    os.makedirs(outdir, exist_ok=True)
    cases = []

    def add(name, group, maker, paragraphs, made=True):
        if not made:
            return
        with open(os.path.join(outdir, name + ".txt"), "w", encoding="utf-8") as f:
            f.write("\n\n".join(paragraphs) + "\n")
        cases.append((name, group, maker))

    # our own writer: scripts, rotation, drawing order, hyphens of both styles
    own = [
        ("own_one_column", "one column", texts.ENGLISH, {}),
        ("own_hyphen_minus", "hyphenation", texts.ENGLISH, {"hyphen": "-", "width": 200}),
        ("own_hyphen_soft", "hyphenation", texts.ENGLISH, {"hyphen": "\u00ad", "width": 200}),
        ("own_out_of_order", "drawing order", texts.ENGLISH, {"shuffle": True}),
        ("own_rotated", "rotated", texts.ENGLISH, {"rotate": True}),
        ("own_german", "german", texts.GERMAN, {}),
        ("own_greek", "greek", texts.GREEK, {}),
        ("own_cyrillic", "cyrillic", texts.CYRILLIC, {}),
        ("own_hebrew", "hebrew", texts.HEBREW, {"rtl": True}),
        ("own_arabic", "arabic", texts.ARABIC, {"rtl": True}),
        ("own_chinese", "chinese", texts.CHINESE,
         {"font": NOTO_CJK, "fontname": "NotoSansCJK"}),
    ]
    for name, group, paras, kw in own:
        font = kw.get("font", DEJAVU)
        if not os.path.exists(font):
            print("groundtruth: %s missing, %s left out" % (font, name), file=sys.stderr)
            continue
        own_case(outdir, name, paras, **kw)
        add(name, group, "own", paras)

    if os.path.exists(DEJAVU):
        truth = table_truth(texts.TABLE_CAPTION, texts.TABLE)
        own_table_case(outdir, "own_table", texts.TABLE_CAPTION, texts.TABLE)
        add("own_table", "tables", "own", truth)
        own_table_case(outdir, "own_table_by_columns", texts.TABLE_CAPTION, texts.TABLE,
                       column_order=True)
        add("own_table_by_columns", "tables", "own", truth)

    if shutil.which("pdflatex"):
        body = "\n\n".join(latex_escape(p) for p in texts.ENGLISH)
        add("tex_one_column", "one column", "pdftex", texts.ENGLISH,
            latex_case(outdir, "tex_one_column", body))
        add("tex_table", "tables", "pdftex", table_truth(texts.TABLE_CAPTION, texts.TABLE),
            latex_case(outdir, "tex_table", latex_table(texts.TABLE_CAPTION, texts.TABLE)))
        if not quick:
            add("tex_two_columns", "two columns", "pdftex", texts.ENGLISH * 2,
                latex_case(outdir, "tex_two_columns", "\n\n".join([body, body]), twocolumn=True))
            add("tex_hyphenation", "hyphenation", "pdftex", texts.ENGLISH,
                latex_case(outdir, "tex_hyphenation", body, narrow=True))
            add("tex_ligatures", "ligatures", "pdftex", texts.LIGATURES,
                latex_case(outdir, "tex_ligatures", texts.LIGATURES[0]))
            fn = (texts.FOOTNOTE_BODY[0] + "\\footnote{" + texts.FOOTNOTE + "}\n\n"
                  + texts.FOOTNOTE_BODY[1])
            add("tex_footnote", "footnotes", "pdftex",
                texts.FOOTNOTE_BODY + [texts.FOOTNOTE], latex_case(outdir, "tex_footnote", fn))
            add("tex_german", "german", "pdftex", texts.GERMAN,
                latex_case(outdir, "tex_german", "\n\n".join(texts.GERMAN)))
    else:
        print("groundtruth: pdflatex not installed, its cases left out", file=sys.stderr)

    if shutil.which("groff"):
        add("groff_one_column", "one column", "groff", texts.ENGLISH,
            groff_case(outdir, "groff_one_column", texts.ENGLISH))
        add("groff_hyphenation", "hyphenation", "groff", texts.ENGLISH,
            groff_case(outdir, "groff_hyphenation", texts.ENGLISH, narrow=True))
        add("groff_two_columns", "two columns", "groff", texts.ENGLISH * 2,
            groff_case(outdir, "groff_two_columns", texts.ENGLISH * 2, twocolumn=True))
    else:
        print("groundtruth: groff not installed, its cases left out", file=sys.stderr)

    with open(os.path.join(outdir, "cases.tsv"), "w", encoding="utf-8") as f:
        for row in cases:
            f.write("\t".join(row) + "\n")
    print("groundtruth: %d cases in %s" % (len(cases), outdir), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
