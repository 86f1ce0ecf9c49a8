#!/usr/bin/python3
"""Makes pages of one reading-order kind, their parameters drawn at random, each beside the
order a person reads it in (taken from its source).

    /usr/bin/python3 bench/reading/make_pages.py KIND OUTDIR [--count N] [--seed S]

Kinds:
  c  a table beside a paragraph (pdfTeX: a wraptable at either side, a minipage beside one
     holding the paragraph; a table in the flow of one column of a two-column page, its last page)
  e  a right column that ends high beside a longer left column (the last page of pdfTeX's
     twocolumn and multicols* and of groff's ms two-column text, justified or ragged, with
     headings and skips; an index's last page)
  f  a right-aligned line over a left-aligned one (a letter's date over its salutation, by
     pdfTeX and groff), and a running head and foot at the margins over and under two columns
     (pdfTeX's twocolumn and multicol, groff's ms two-column pages)

  a  a figure in a column of a two-column page (a plot with axis labels, a drawing with text,
     by pdfTeX: at the top, in the middle or at the foot of either column, or over both): the
     words outside the figure in reading order (the figure's labels and caption, in words of
     their own, are left out of the true order: their own order is free)
  g  a list's bullet or number before its item (Impress slides, Writer lists, pdfTeX itemize
     and enumerate: bullets, numbers, letters, dashes; hanging indents; nested lists; one and
     two columns)

Drawn per page: engine, font, size, the gap and widths, where the lines stand, the lengths and
words of the texts. Writes OUTDIR/NAME.pdf, OUTDIR/NAME.txt (the words in reading order) and
OUTDIR/cases.tsv (name, kind, shape, engine, page, parameters). Pages whose text ran past the
page the case reads, or that are not of the kind's shape, are drawn again; the last page of a
longer text holds the text's last words (checked against the page's words). Exits 1 when an
engine fails or no page was made.
"""
import argparse
import collections
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "groundtruth"))
import texts  # noqa: E402
from score import words  # noqa: E402

WORDS = sorted({w.strip(".,;:") for p in texts.ENGLISH + texts.FOOTNOTE_BODY for w in p.split()
                if w.strip(".,;:").isalpha()})
NAMES = ["Pike", "Frost", "Marsh", "Quill", "Reed", "Stone", "Ford", "Hale", "Lund", "Wren"]
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
          "October", "November", "December"]
STREETS = ["Willow Row", "Quay Street", "Mill Lane", "Harbour Road", "Station Hill"]
TOWNS = ["Harbourtown", "Millford", "Eastwick", "Northby", "Saltmarsh"]
TEX_FONTS = {"cm": "", "cm-t1": "\\usepackage[T1]{fontenc}",
             "cmss": "\\renewcommand\\familydefault{\\sfdefault}",
             "cmss-t1": "\\usepackage[T1]{fontenc}\\renewcommand\\familydefault{\\sfdefault}"}
GROFF_FONTS = {"times": "T", "helvetica": "H", "palatino": "P", "avantgarde": "A",
               "newcentury": "N"}


def sentence(rng, lo=6, hi=16):
    n = rng.randint(lo, hi)
    ws = [rng.choice(WORDS) for _ in range(n)]
    return " ".join(ws).capitalize() + "."


def paragraph(rng, lo, hi):
    return " ".join(sentence(rng) for _ in range(rng.randint(lo, hi)))


def tex_escape(s):
    return s.replace("&", "\\&").replace("%", "\\%").replace("#", "\\#")


def run(cmd, cwd, stdin=None, timeout=120):
    r = subprocess.run(cmd, cwd=cwd, input=stdin, capture_output=True, timeout=timeout)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (cmd[0], r.stderr.decode(errors="replace")[-400:]))
    return r.stdout


class Redraw(Exception):
    """The page drawn is not of its kind's shape: draw it again."""


def word_boxes(pdf, page):
    """The page's words as (x0, y0, x1, y1), y down, from pdftotext."""
    out = subprocess.run(["pdftotext", "-bbox", "-f", str(page), "-l", str(page), pdf, "-"],
                         capture_output=True, text=True).stdout
    boxes = []
    for m in re.finditer(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" '
                         r'yMax="([-\d.]+)"', out):
        boxes.append(tuple(float(v) for v in m.groups()))
    return boxes


def right_column_ends_high(pdf, page, lo=0.1, hi=0.8):
    """Redraws unless the page's words stand in two columns, the right one ending between lo and
    hi of the left one's height."""
    boxes = word_boxes(pdf, page)
    if not boxes:
        raise Redraw()
    x0 = min(b[0] for b in boxes)
    x1 = max(b[2] for b in boxes)
    mid = (x0 + x1) / 2
    left = [b for b in boxes if b[2] < mid]
    right = [b for b in boxes if b[0] > mid]
    if len(left) < 20 or len(right) < 5:
        raise Redraw()
    top = min(b[1] for b in boxes)
    left_h = max(b[3] for b in left) - top
    right_h = max(b[3] for b in right) - top
    if not lo * left_h <= right_h <= hi * left_h:
        raise Redraw()


def last_page_tail(pdf, truth):
    """The last page of pdf and the words of truth it holds (the text's last words, as many as
    the page shows); redraws unless they are the page's words."""
    page = pages_of(pdf)
    text = subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), pdf, "-"],
                          capture_output=True, text=True).stdout
    shown = words(text)
    tail = words(truth)[-len(shown):] if shown else []
    if not shown or collections.Counter(tail) != collections.Counter(shown):
        raise Redraw()
    return " ".join(tail), page


def pages_of(pdf):
    out = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def pdflatex(src, work):
    with open(os.path.join(work, "p.tex"), "w", encoding="utf-8") as f:
        f.write(src)
    run(["pdflatex", "-interaction=batchmode", "-halt-on-error", "p.tex"], work)
    return os.path.join(work, "p.pdf")


def groff(src, work, macros="-ms"):
    data = run(["groff", macros, "-Tpdf", "-P-pa4"], work, stdin=src.encode("utf-8"))
    path = os.path.join(work, "p.pdf")
    with open(path, "wb") as f:
        f.write(data)
    return path


# ---- kind f: a right-aligned line over a left-aligned one -------------------------------------

def letter_parts(rng):
    sender = "%s %s Office" % (rng.choice(["Northwind", "Harbour", "Valley", "Coastal"]),
                               rng.choice(["Survey", "Records", "Planning", "Water"]))
    street = "%d %s" % (rng.randint(1, 99), rng.choice(STREETS))
    town = "%s %s%d %d%s" % (rng.choice(TOWNS), rng.choice("HMNE") + rng.choice("TKS"),
                             rng.randint(1, 9), rng.randint(1, 9), rng.choice(["QS", "LB", "AX"]))
    name = rng.choice(NAMES)
    address = ["%s %s %s" % (rng.choice(["Mr", "Ms", "Dr"]), rng.choice(["Jonathan", "Ann",
                                                                          "Peter", "Clara"]),
                             name),
               "%d %s" % (rng.randint(1, 99), rng.choice(STREETS)),
               "%s %s" % (rng.choice(TOWNS), rng.choice(["HT2 9LB", "MF4 1AA", "NB7 3QT"]))]
    date = "%d %s %d" % (rng.randint(1, 28), rng.choice(MONTHS), rng.randint(2019, 2027))
    if rng.random() < 0.4:
        date = "%s, %s" % (rng.choice(TOWNS), date)
    salutation = "Dear %s %s," % (address[0].split()[0], name)
    body = [paragraph(rng, 1, 4) for _ in range(rng.randint(1, 4))]
    closing = rng.choice(["Yours sincerely,", "With kind regards,", "Yours faithfully,"])
    signer = "%s %s" % (rng.choice(["Amelia", "Robert", "Hannah"]), rng.choice(NAMES))
    # what may stand right-aligned over the date: a reference line
    ref = "Our reference %s/%d" % (rng.choice(["NSO", "HRO", "VPW"]), rng.randint(100, 999)) \
        if rng.random() < 0.3 else None
    # a sidebar at the left beside the address, date and salutation (pdfTeX)
    sidebar = [(rng.choice(["Our office", "Your contact", "Reference", "Opening hours"]),
                sentence(rng, 3, 9)) for _ in range(rng.randint(1, 3))] \
        if rng.random() < 0.5 else None
    return dict(sender=sender, street=street, town=town, address=address, date=date,
                salutation=salutation, body=body, closing=closing, signer=signer, ref=ref,
                sidebar=sidebar)


def letter_truth(p, sidebar=False):
    out = [p["sender"], p["street"] + " " + p["town"]]
    if sidebar and p["sidebar"]:
        out += [h + " " + t for h, t in p["sidebar"]]
    out += p["address"]
    if p["ref"]:
        out.append(p["ref"])
    out += [p["date"], p["salutation"]] + p["body"] + [p["closing"], p["signer"]]
    return "\n".join(out)


def letter_tex(rng, work):
    p = letter_parts(rng)
    font = rng.choice(sorted(TEX_FONTS))
    size = rng.choice([10, 11, 12])
    margin = rng.choice([2.0, 2.5, 3.0])
    gap = rng.choice(["0pt", "\\smallskipamount", "\\medskipamount", "\\bigskipamount", "2em"])
    head = rng.choice(["right", "centre", "left"])
    env = {"right": "flushright", "centre": "center", "left": "flushleft"}[head]
    side = p["sidebar"]
    geometry = "margin=%.1fcm" % margin
    if side:
        geometry = "left=%.1fcm,right=%.1fcm,tmargin=%.1fcm,bmargin=%.1fcm,marginparwidth=%.1fcm," \
            "marginparsep=%.1fcm" % (rng.uniform(5.0, 6.0), margin, margin, margin,
                                     rng.uniform(3.2, 3.8), rng.uniform(0.5, 0.9))
    src = ["\\documentclass[%dpt]{article}" % size, TEX_FONTS[font],
           "\\usepackage[%s]{geometry}" % geometry, "\\pagestyle{empty}",
           "\\setlength\\parindent{0pt}", "\\setlength\\parskip{0.6\\baselineskip}",
           "\\hyphenpenalty=10000\\exhyphenpenalty=10000\\emergencystretch=3em",
           "\\begin{document}",
           "\\begin{%s}\\large %s\\\\ \\small %s $\\cdot$ %s\\end{%s}" % (
               env, p["sender"], p["street"], p["town"], env),
           "\\vspace{%.1fcm}" % rng.uniform(0.3, 1.5),
           ("\\reversemarginpar\\marginpar{\\raggedright\\small %s}" % "\\par\\medskip ".join(
               "\\textbf{%s}\\\\ %s" % (h, t) for h, t in side) if side else "") +
           "\\\\\n".join(p["address"]) + "\n", "\\vspace{%.1fcm}" % rng.uniform(0.2, 1.0)]
    right = ([p["ref"] + "\\\\"] if p["ref"] else []) + [p["date"]]
    src += ["\\begin{flushright}", "\n".join(right), "\\end{flushright}", "\\vspace{%s}" % gap,
            p["salutation"], ""]
    src += [tex_escape(b) + "\n" for b in p["body"]]
    src += [p["closing"] + "\\\\[%.1fcm]" % rng.uniform(0.3, 1.2), p["signer"], "\\end{document}"]
    params = dict(font=font, size=size, margin=margin, gap=gap, head=head, ref=bool(p["ref"]),
                  paragraphs=len(p["body"]), sidebar=len(side or []))
    return pdflatex("\n".join(src), work), letter_truth(p, True), 1, params


def letter_groff(rng, work):
    p = letter_parts(rng)
    font = rng.choice(sorted(GROFF_FONTS))
    size = rng.choice([10, 11, 12])
    gap = rng.choice([0, 1, 2])
    head = rng.choice(["R", "C", "L"])
    src = [".nr PS %d" % size, ".nr VS %d" % (size + 2), ".fam %s" % GROFF_FONTS[font],
           ".nr HY 0", ".hy 0", ".ds CH", ".nr PO %.1fc" % rng.uniform(2.0, 3.0), ".nr LL %.1fc" % rng.uniform(13, 16),
           ".DS %s" % head, p["sender"], p["street"] + " \\(md " + p["town"], ".DE",
           ".sp %d" % rng.randint(1, 3), ".LP"]
    src += [a + "\n.br" for a in p["address"]]
    src += [".sp %d" % rng.randint(1, 2), ".DS R"]
    if p["ref"]:
        src.append(p["ref"])
    src += [p["date"], ".DE"]
    if gap:
        src.append(".sp %d" % gap)
    src += [".LP", p["salutation"]]
    for b in p["body"]:
        src += [".PP" if rng.random() < 0.5 else ".LP", b]
    src += [".LP", p["closing"], ".sp", p["signer"]]
    params = dict(font=font, size=size, gap=gap, head=head, ref=bool(p["ref"]),
                  paragraphs=len(p["body"]))
    return groff("\n".join(src) + "\n", work), letter_truth(p), 1, params


# ---- kind f: a running head and foot over and under two columns ------------------------------

def running_parts(rng):
    journal = "%s %s" % (rng.choice(["Harbour", "Valley", "Coastal", "River"]),
                         rng.choice(["Notes", "Review", "Quarterly", "Letters"]))
    vol = "Vol. %d, No. %d" % (rng.randint(1, 40), rng.randint(1, 4))
    title = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 5))).title()
    foot = rng.choice(["page", "text", "both"])
    foot_text = "%s %d" % (rng.choice(["Printed in", "Issued"]), rng.randint(2001, 2026))
    body = [paragraph(rng, 2, 5) for _ in range(rng.randint(5, 11))]
    return dict(journal=journal, vol=vol, title=title, foot=foot, foot_text=foot_text, body=body)


def head_parts(p, head):
    """The running head's left, centre and right parts for its place."""
    both = p["journal"] + " " + p["vol"]
    return {"left-right": (p["journal"], "", p["vol"]), "centre": ("", both, ""),
            "left": (both, "", ""), "right": ("", "", both)}[head]


def running_tex(rng, work):
    p = running_parts(rng)
    font = rng.choice(sorted(TEX_FONTS))
    size = rng.choice([10, 11, 12])
    multicol = rng.random() < 0.4
    sep = rng.choice([0.5, 0.8, 1.2])
    head = rng.choice(["left-right", "centre", "left", "right"])
    page = 2
    lhead, chead, rhead = head_parts(p, head)
    cfoot = {"page": "\\thepage", "text": p["foot_text"],
             "both": p["foot_text"] + " \\quad \\thepage"}[p["foot"]]
    src = ["\\documentclass[%dpt%s]{article}" % (size, "" if multicol else ",twocolumn"),
           TEX_FONTS[font], "\\usepackage[margin=%.1fcm,headsep=%.1fcm]{geometry}" % (
               rng.choice([1.8, 2.2, 2.6]), rng.uniform(0.4, 1.0)),
           "\\usepackage{fancyhdr}", "\\usepackage{multicol}",
           "\\setlength\\columnsep{%.1fcm}" % sep,
           "\\hyphenpenalty=10000\\exhyphenpenalty=10000\\emergencystretch=3em", "\\pagestyle{fancy}", "\\fancyhf{}",
           "\\renewcommand\\headrulewidth{%s}" % rng.choice(["0pt", "0.4pt"]),
           "\\lhead{%s}\\chead{%s}\\rhead{%s}\\cfoot{%s}" % (lhead, chead, rhead, cfoot),
           "\\begin{document}", "\\thispagestyle{empty}Cover.\\clearpage"]
    if multicol:
        src.append("\\begin{multicols}{2}")
    src.append("\\section*{%s}" % p["title"])
    src += [tex_escape(b) + "\n" for b in p["body"]]
    if multicol:
        src.append("\\end{multicols}")
    src.append("\\end{document}")
    heads = [x for x in (lhead, chead, rhead) if x]
    foot = {"page": "2", "text": p["foot_text"], "both": p["foot_text"] + " 2"}[p["foot"]]
    truth = "\n".join(heads + [p["title"]] + p["body"] + [foot])
    params = dict(font=font, size=size, multicol=multicol, sep=sep, head=head, foot=p["foot"],
                  paragraphs=len(p["body"]))
    return pdflatex("\n".join(src), work), truth, page, params


def running_groff(rng, work):
    p = running_parts(rng)
    font = rng.choice(sorted(GROFF_FONTS))
    size = rng.choice([9, 10, 11])
    head = rng.choice(["left-right", "centre", "left", "right"])
    lh, ch, rh = head_parts(p, head)
    cf = {"page": "\\\\n%", "text": p["foot_text"], "both": p["foot_text"] + " \\\\n%"}[p["foot"]]
    src = [".nr PS %d" % size, ".nr VS %d" % (size + 2), ".fam %s" % GROFF_FONTS[font],
           ".nr HY 0", ".hy 0", ".ds LH %s" % lh, ".ds CH %s" % ch, ".ds RH %s" % rh, ".ds CF %s" % cf,
           ".nr GW %.1fn" % rng.uniform(2, 5), ".LP", "Cover.", ".bp", ".2C",
           ".SH", p["title"]]
    for b in p["body"]:
        src += [".PP" if rng.random() < 0.5 else ".LP", b]
    heads = [x for x in (lh, ch, rh) if x]
    foot = {"page": "2", "text": p["foot_text"], "both": p["foot_text"] + " 2"}[p["foot"]]
    truth = "\n".join(heads + [p["title"]] + p["body"] + [foot])
    params = dict(font=font, size=size, head=head, foot=p["foot"], paragraphs=len(p["body"]))
    return groff("\n".join(src) + "\n", work), truth, 2, params


# ---- kind g: a list's bullet or number before its item -----------------------------------

PROFILE = []  # the office profile of this run, made on first use


def soffice(src, work, ext):
    path = os.path.join(work, "p." + ext)
    with open(path, "w", encoding="utf-8") as f:
        f.write(src)
    # a profile of this run's own (parallel runs must not share one), made once: making it
    # takes most of a conversion's time
    if not PROFILE:
        PROFILE.append(tempfile.mkdtemp(prefix="officeprofile"))
    run(["soffice", "-env:UserInstallation=file://" + PROFILE[0], "--headless", "--convert-to",
         "pdf", "--outdir", work, path], work, timeout=600)
    return os.path.join(work, "p.pdf")


def list_items(rng, count, lo, hi, nest):
    """Items (text, children) for a list: children a list of texts, or none."""
    items = []
    for _ in range(count):
        n = rng.randint(lo, hi)
        text = " ".join(rng.choice(WORDS) for _ in range(n)).capitalize()
        kids = []
        if nest and rng.random() < 0.3:
            kids = [" ".join(rng.choice(WORDS) for _ in range(rng.randint(lo, hi))).capitalize()
                    for _ in range(rng.randint(1, 3))]
        items.append((text, kids))
    return items


def roman(n):
    out = ""
    for v, s in ((10, "x"), (9, "ix"), (5, "v"), (4, "iv"), (1, "i")):
        while n >= v:
            out += s
            n -= v
    return out


def label_of(style, k):
    """The label of item k (from 1) as the page prints it."""
    if style in ("1.", "1)"):
        return "%d%s" % (k, style[1])
    if style == "a)":
        return "%s)" % "abcdefghij"[k - 1]
    if style == "(a)":
        return "(%s)" % "abcdefghij"[k - 1]
    if style == "A.":
        return "%s." % "ABCDEFGHIJ"[k - 1]
    if style == "i.":
        return "%s." % roman(k)
    return style  # a bullet


def list_truth(items, style, kid_style):
    out = []
    for k, (text, kids) in enumerate(items, 1):
        out.append(label_of(style, k) + " " + text)
        for j, kid in enumerate(kids, 1):
            out.append(label_of(kid_style, j) + " " + kid)
    return out


ODF_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
          'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
          'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
          'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" '
          'office:version="1.2"')
ODF_FONTS = ["DejaVu Sans", "Liberation Sans", "Liberation Serif", "DejaVu Serif"]
BULLETS = ["\u2022", "\u2013", "\u25aa", "\u25e6", "\u25ba"]
NUMBERS = {"1.": ("1", "", "."), "1)": ("1", "", ")"), "a)": ("a", "", ")"),
           "(a)": ("a", "(", ")"), "A.": ("A", "", "."), "i.": ("i", "", ".")}


def odf_list_level(level, style, indent, label_width, rel):
    props = ('<style:list-level-properties text:space-before="%.2fcm" '
             'text:min-label-width="%.2fcm"/>' % (indent * (level - 1), label_width))
    if style in NUMBERS:
        fmt, pre, suf = NUMBERS[style]
        return ('<text:list-level-style-number text:level="%d" style:num-format="%s" '
                'style:num-prefix="%s" style:num-suffix="%s">%s</text:list-level-style-number>'
                % (level, fmt, pre, suf, props))
    return ('<text:list-level-style-bullet text:level="%d" text:bullet-char="%s" '
            'text:bullet-relative-size="%d%%">%s</text:list-level-style-bullet>'
            % (level, style, rel, props))


def odf_list(items, pstyle):
    out = ['<text:list text:style-name="L1">']
    for text, kids in items:
        out.append('<text:list-item><text:p text:style-name="%s">%s</text:p>' % (pstyle, text))
        if kids:
            out.append("<text:list>")
            out += ['<text:list-item><text:p text:style-name="%s">%s</text:p></text:list-item>'
                    % (pstyle, k) for k in kids]
            out.append("</text:list>")
        out.append("</text:list-item>")
    out.append("</text:list>")
    return "\n".join(out)


def list_styles(rng):
    style = rng.choice(BULLETS + sorted(NUMBERS)) if rng.random() < 0.5 else rng.choice(BULLETS)
    kid_style = rng.choice(BULLETS + ["a)", "i."])
    return style, kid_style


def slides_impress(rng, work):
    font = rng.choice(ODF_FONTS)
    size = rng.choice([18, 20, 24, 28, 32])
    cols = rng.choice([1, 1, 2])
    style, kid_style = list_styles(rng)
    rel = rng.choice([45, 60, 75, 100])
    label = rng.uniform(0.6, 1.4)
    title = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 5))).capitalize()
    per = [list_items(rng, rng.randint(2, 5 if cols == 1 else 3), 2, 12 if cols == 1 else 6,
                      size <= 24) for _ in range(cols)]
    heads = [" ".join(rng.choice(WORDS) for _ in range(2)).capitalize() for _ in range(cols)] \
        if cols == 2 else [None]
    levels = odf_list_level(1, style, label, label, rel) + \
        odf_list_level(2, kid_style, label, label, rel)
    src = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<office:document %s office:mimetype="application/vnd.oasis.opendocument.'
           'presentation"><office:automatic-styles>' % ODF_NS,
           '<style:page-layout style:name="PM1"><style:page-layout-properties fo:margin-top="0cm" '
           'fo:margin-bottom="0cm" fo:margin-left="0cm" fo:margin-right="0cm" '
           'fo:page-width="28cm" fo:page-height="15.75cm" style:print-orientation="landscape"/>'
           '</style:page-layout>',
           '<style:style style:name="dp1" style:family="drawing-page"/>',
           '<style:style style:name="gr" style:family="graphic"><style:graphic-properties '
           'draw:stroke="none" draw:fill="none" draw:auto-grow-height="false" '
           'draw:textarea-vertical-align="top"/></style:style>',
           '<style:style style:name="PT" style:family="paragraph"><style:text-properties '
           'style:font-name="%s" fo:font-family="\'%s\'" fo:font-size="%dpt" '
           'fo:font-weight="bold"/></style:style>' % (font, font, size + 8),
           '<style:style style:name="PB" style:family="paragraph"><style:paragraph-properties '
           'fo:margin-bottom="%.1fcm"/><style:text-properties style:font-name="%s" '
           'fo:font-family="\'%s\'" fo:font-size="%dpt"/></style:style>'
           % (rng.uniform(0, 0.4), font, font, size),
           '<text:list-style style:name="L1">%s</text:list-style>' % levels,
           '</office:automatic-styles><office:master-styles><style:master-page '
           'style:name="Default" style:page-layout-name="PM1" draw:style-name="dp1"/>'
           '</office:master-styles><office:body><office:presentation>',
           '<draw:page draw:name="s1" draw:master-page-name="Default" draw:style-name="dp1">',
           '<draw:frame draw:style-name="gr" svg:x="1.5cm" svg:y="0.8cm" svg:width="25cm" '
           'svg:height="2.2cm"><draw:text-box><text:p text:style-name="PT">%s</text:p>'
           '</draw:text-box></draw:frame>' % title]
    width = 25.0 if cols == 1 else 12.0
    truth = [title]
    for c in range(cols):
        x = 1.5 + c * 13.0
        body = ('<text:p text:style-name="PT">%s</text:p>' % heads[c]) if heads[c] else ""
        src.append('<draw:frame draw:style-name="gr" svg:x="%.1fcm" svg:y="3.4cm" '
                   'svg:width="%.1fcm" svg:height="11cm"><draw:text-box>%s%s</draw:text-box>'
                   '</draw:frame>' % (x, width, body, odf_list(per[c], "PB")))
        truth += ([heads[c]] if heads[c] else []) + list_truth(per[c], style, kid_style)
    src += ["</draw:page></office:presentation></office:body></office:document>"]
    params = dict(font=font, size=size, columns=cols, style=style, kids=kid_style, rel=rel,
                  label=round(label, 2), items=sum(len(p) for p in per))
    return soffice("\n".join(src), work, "fodp"), "\n".join(truth), 1, params


def list_writer(rng, work):
    font = rng.choice(ODF_FONTS)
    size = rng.choice([10, 11, 12, 14])
    cols = rng.choice([1, 1, 2])
    style, kid_style = list_styles(rng)
    label = rng.uniform(0.5, 1.2)
    indent = rng.uniform(0.0, 1.0)
    blocks = []
    for _ in range(rng.randint(1, 3 if cols == 1 else 4)):
        blocks.append(("p", paragraph(rng, 1, 3)))
        blocks.append(("l", list_items(rng, rng.randint(2, 6), 3, 30, True)))
    levels = odf_list_level(1, style, label, label, 100) + \
        odf_list_level(2, kid_style, label, label, 100)
    colprops = ('<style:columns fo:column-count="2" fo:column-gap="%.1fcm"/>'
                % rng.uniform(0.5, 1.2)) if cols == 2 else ""
    src = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<office:document %s office:mimetype="application/vnd.oasis.opendocument.text">'
           % ODF_NS,
           '<office:font-face-decls><style:font-face style:name="%s" svg:font-family="\'%s\'"/>'
           '</office:font-face-decls>' % (font, font),
           '<office:styles><style:default-style style:family="paragraph"><style:text-properties '
           'style:font-name="%s" fo:font-size="%dpt" fo:hyphenate="false"/></style:default-style>'
           '</office:styles><office:automatic-styles>' % (font, size),
           '<style:page-layout style:name="pm1"><style:page-layout-properties '
           'fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="2cm" '
           'fo:margin-bottom="2cm" fo:margin-left="%.1fcm" fo:margin-right="2cm">%s'
           '</style:page-layout-properties></style:page-layout>' % (rng.uniform(2.0, 3.0),
                                                                    colprops),
           '<style:style style:name="P1" style:family="paragraph"><style:paragraph-properties '
           'fo:text-align="%s" fo:margin-bottom="0.2cm"/></style:style>'
           % rng.choice(["start", "justify"]),
           '<style:style style:name="LP" style:family="paragraph"><style:paragraph-properties '
           'fo:margin-left="%.2fcm" fo:margin-bottom="%.2fcm"/></style:style>'
           % (indent, rng.uniform(0, 0.2)),
           '<text:list-style style:name="L1">%s</text:list-style>' % levels,
           '</office:automatic-styles><office:master-styles><style:master-page '
           'style:name="Standard" style:page-layout-name="pm1"/></office:master-styles>',
           '<office:body><office:text>']
    truth = []
    for kind, b in blocks:
        if kind == "p":
            src.append('<text:p text:style-name="P1">%s</text:p>' % b)
            truth.append(b)
        else:
            src.append(odf_list(b, "LP"))
            truth += list_truth(b, style, kid_style)
    src.append("</office:text></office:body></office:document>")
    params = dict(font=font, size=size, columns=cols, style=style, kids=kid_style,
                  label=round(label, 2), indent=round(indent, 2), blocks=len(blocks))
    return soffice("\n".join(src), work, "fodt"), "\n".join(truth), 1, params


TEX_LABELS = {"\u2022": "\\textbullet", "\u2013": "--", "1.": "\\arabic*.", "1)": "\\arabic*)",
              "a)": "\\alph*)", "(a)": "(\\alph*)", "A.": "\\Alph*.", "i.": "\\roman*."}


def list_tex(rng, work):
    font = rng.choice(sorted(TEX_FONTS))
    size = rng.choice([10, 11, 12])
    cols = rng.choice([1, 2])
    style = rng.choice(sorted(TEX_LABELS))
    kid_style = rng.choice(["\u2013", "\u2022", "a)", "i."])
    hang = rng.random() < 0.4
    blocks = []
    for _ in range(rng.randint(1, 3 if cols == 1 else 5)):
        blocks.append(("p", paragraph(rng, 1, 3)))
        blocks.append(("l", list_items(rng, rng.randint(2, 6), 3, 30, True)))

    def env(items, lab, level):
        opts = "label=%s" % TEX_LABELS[lab]
        if hang:
            opts += ",leftmargin=*,labelsep=%.1fem,itemsep=%.1fex" % (rng.uniform(0.3, 1.5),
                                                                      rng.uniform(0, 1.5))
        else:
            opts += ",leftmargin=%.1fem" % rng.uniform(1.5, 4.0)
        name = "itemize" if lab in BULLETS else "enumerate"
        out = ["\\begin{%s}[%s]" % (name, opts)]
        for text, kids in items:
            out.append("\\item " + text)
            if kids and level == 1:
                out.append(env([(k, []) for k in kids], kid_style, 2))
        out.append("\\end{%s}" % name)
        return "\n".join(out)

    src = ["\\documentclass[%dpt%s]{article}" % (size, ",twocolumn" if cols == 2 else ""),
           TEX_FONTS[font], "\\usepackage[margin=%.1fcm]{geometry}" % rng.choice([2.0, 2.5, 3.0]),
           "\\usepackage{enumitem}", "\\pagestyle{empty}",
           "\\hyphenpenalty=10000\\exhyphenpenalty=10000\\emergencystretch=3em",
           "\\begin{document}"]
    truth = []
    for kind, b in blocks:
        if kind == "p":
            src.append(tex_escape(b) + "\n")
            truth.append(b)
        else:
            src.append(env(b, style, 1))
            truth += list_truth(b, style, kid_style)
    src.append("\\end{document}")
    params = dict(font=font, size=size, columns=cols, style=style, kids=kid_style, hang=hang,
                  blocks=len(blocks))
    return pdflatex("\n".join(src), work), "\n".join(truth), 1, params


# ---- kind a: a figure in a column ------------------------------------------------------------

# The figure's words: none of the body's, so that the body's order is scored alone.
FIGURE_WORDS = [w for w in ["salinity", "turbidity", "discharge", "velocity", "gauge", "density",
                            "profile", "station", "sampler", "transect", "fortnight", "tonnage",
                            "upstream", "ebb", "flood", "probe", "reading", "sensor"]
                if w not in WORDS and w.capitalize() not in WORDS]


def figure_words(rng, lo, hi):
    return " ".join(rng.choice(FIGURE_WORDS) for _ in range(rng.randint(lo, hi)))


def figure_tex(rng, shape):
    """A figure's picture: a plot with axis labels, a drawing with text, or a picture."""
    if shape == "plot":
        pts = " ".join("(%d,%.1f)" % (x, rng.uniform(0, 9)) for x in range(rng.randint(4, 9)))
        return ("\\begin{tikzpicture}\\begin{axis}[width=%.2f\\linewidth,height=%.1fcm,"
                "xlabel={%s},ylabel={%s}%s]\\addplot coordinates {%s};\\end{axis}"
                "\\end{tikzpicture}" % (rng.uniform(0.75, 0.95), rng.uniform(3.5, 6.0),
                                        figure_words(rng, 1, 2), figure_words(rng, 1, 2),
                                        ",title={%s}" % figure_words(rng, 1, 3)
                                        if rng.random() < 0.3 else "", pts))
    if shape == "drawing":
        nodes = []
        for i in range(rng.randint(2, 5)):
            nodes.append("\\node[draw,rounded corners] (n%d) at (%.1f,%.1f) {%s};" % (
                i, rng.uniform(0, 4.5), rng.uniform(0, 3), figure_words(rng, 1, 2)))
        edges = ["\\draw[->] (n%d) -- (n%d);" % (i, i + 1) for i in range(len(nodes) - 1)]
        return "\\begin{tikzpicture}[font=\\small]%s%s\\end{tikzpicture}" % (
            "".join(nodes), "".join(edges))
    # the picture environment: axes, a curve of dots, labels at the ends
    w, h = rng.randint(120, 200), rng.randint(60, 120)
    dots = "".join("\\put(%d,%d){\\circle*{2}}" % (x, rng.randint(5, h - 5))
                   for x in range(10, w, rng.randint(12, 25)))
    return ("\\setlength\\unitlength{1pt}\\begin{picture}(%d,%d)\\put(0,0){\\vector(1,0){%d}}"
            "\\put(0,0){\\vector(0,1){%d}}%s\\put(%d,-12){\\makebox(0,0)[r]{%s}}"
            "\\put(-4,%d){\\makebox(0,0)[r]{%s}}\\end{picture}" % (
                w, h, w, h, dots, w, figure_words(rng, 1, 2), h, figure_words(rng, 1, 1)))


def figure_column_tex(rng, work):
    font = rng.choice(sorted(TEX_FONTS))
    size = rng.choice([10, 11, 12])
    shape = rng.choice(["plot", "drawing", "picture"])
    place = rng.choice(["t", "t", "h", "b", "wide"])
    title = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 7))).title()
    body = []
    for _ in range(rng.randint(4, 9)):
        if rng.random() < 0.4:
            body.append(("h", " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3)))
                         .capitalize()))
        body.append(("p", paragraph(rng, 2, 5)))
    at = rng.randint(0, len(body) - 1)  # the paragraph the float follows in the source
    caption = figure_words(rng, 4, 14).capitalize() + "."
    picture = figure_tex(rng, shape)
    src = ["\\documentclass[%dpt,twocolumn]{article}" % size, TEX_FONTS[font],
           "\\usepackage[margin=%.1fcm]{geometry}" % rng.choice([1.5, 2.0, 2.5]),
           "\\usepackage{tikz}\\usepackage{pgfplots}\\pgfplotsset{compat=1.16}",
           "\\usepackage{caption}", "\\pagestyle{empty}",
           "\\setlength\\columnsep{%.1fcm}" % rng.choice([0.4, 0.6, 0.8, 1.0]),
           "\\hyphenpenalty=10000\\exhyphenpenalty=10000\\emergencystretch=3em",
           "\\begin{document}"]
    if place == "wide":
        src.append("\\twocolumn[{\\centering\\section*{%s}%s\\captionof{figure}{%s}\\bigskip}]"
                   % (title, picture, caption))
    else:
        src.append("\\section*{%s}" % title)
    for i, (kind, text) in enumerate(body):
        src.append("\\section*{%s}" % text if kind == "h" else tex_escape(text) + "\n")
        if i == at and place != "wide":
            src += ["\\begin{figure}[%s]\\centering" % place, picture,
                    "\\caption{%s}\\end{figure}" % caption]
    src.append("\\end{document}")
    truth = [title] + [text for _, text in body]
    params = dict(font=font, size=size, shape=shape, place=place, at=at, parts=len(body))
    return pdflatex("\n".join(src), work), "\n".join(truth), 1, params


# ---- kind e: a right column that ends high beside a longer left column -----------------------

def heading(rng):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4))).title()


def column_blocks(rng, lo, hi):
    """Paragraphs, some under a heading of their own: [(heading or None, text)]."""
    return [(heading(rng) if rng.random() < 0.35 else None, paragraph(rng, 1, 4))
            for _ in range(rng.randint(lo, hi))]


def blocks_truth(blocks):
    out = []
    for h, t in blocks:
        if h:
            out.append(h)
        out.append(t)
    return out


def short_column_tex(rng, work):
    """Two columns (twocolumn or multicols*), the text running past the left column into a part
    of the right one; headings and skips of random sizes between the paragraphs."""
    font = rng.choice(sorted(TEX_FONTS))
    size = rng.choice([9, 10, 11, 12])
    multicol = rng.random() < 0.5
    sep = rng.choice([0.4, 0.6, 0.8, 1.2])
    skip = rng.choice(["0pt", "\\smallskipamount", "\\medskipamount", "\\bigskipamount"])
    title = heading(rng) if rng.random() < 0.5 else None
    blocks = column_blocks(rng, 10, 50)
    ragged = rng.random() < 0.5
    src = ["\\documentclass[%dpt%s]{article}" % (min(size, 12) if size > 9 else 10,
                                                  "" if multicol else ",twocolumn"),
           TEX_FONTS[font], "\\usepackage[margin=%.1fcm]{geometry}" % rng.choice([1.5, 2.0, 2.5]),
           "\\usepackage{multicol}", "\\setlength\\columnsep{%.1fcm}" % sep,
           "\\setlength\\parskip{%s}" % skip, "\\pagestyle{empty}",
           "\\hyphenpenalty=10000\\exhyphenpenalty=10000\\emergencystretch=3em",
           "\\begin{document}"]
    if size == 9:
        src.append("\\small")
    if ragged:
        src.append("\\raggedright")
    if multicol:
        src.append("\\begin{multicols*}{2}")
    if title:
        src.append("\\section*{%s}" % title)
    for h, t in blocks:
        if h:
            src.append("\\subsection*{%s}" % h)
        src.append(tex_escape(t) + "\n")
    if multicol:
        src.append("\\end{multicols*}")
    src.append("\\end{document}")
    truth = "\n".join(([title] if title else []) + blocks_truth(blocks))
    params = dict(font=font, size=size, multicol=multicol, sep=sep, skip=skip, ragged=ragged,
                  paragraphs=len(blocks), headings=sum(1 for h, _ in blocks if h))
    pdf = pdflatex("\n".join(src), work)
    tail, page = last_page_tail(pdf, truth)
    right_column_ends_high(pdf, page)
    return pdf, tail, page, params


def index_entries(rng):
    """An index: groups by initial, each of entries with pages and sub-entries."""
    groups = []
    for letter in sorted(rng.sample("ABCDEFGHIKLMNPRSTW", rng.randint(6, 18))):
        entries = []
        for _ in range(rng.randint(2, 10)):
            word = letter + rng.choice(WORDS)[1:] if rng.random() < 0.5 else letter.lower() + \
                rng.choice(WORDS)
            pages = ", ".join(str(x) for x in sorted(rng.sample(range(1, 400),
                                                                rng.randint(1, 4))))
            subs = [("%s %s" % (rng.choice(WORDS), rng.choice(WORDS)), str(rng.randint(1, 400)))
                    for _ in range(rng.randint(0, 3) if rng.random() < 0.4 else 0)]
            entries.append((word, pages, subs))
        groups.append((letter, entries))
    return groups


def index_tex(rng, work):
    """An index's last page (theindex: two columns, the right one ending high)."""
    font = rng.choice(sorted(TEX_FONTS))
    size = rng.choice([10, 11, 12])
    groups = index_entries(rng)
    heads = rng.random() < 0.5
    src = ["\\documentclass[%dpt]{article}" % size, TEX_FONTS[font],
           "\\usepackage[margin=%.1fcm]{geometry}" % rng.choice([1.5, 2.0, 2.5]),
           "\\setlength\\columnsep{%.1fcm}" % rng.choice([0.5, 0.8, 1.2]),
           "\\pagestyle{empty}", "\\begin{document}", "\\begin{theindex}\\thispagestyle{empty}"]
    truth = ["Index"]
    for letter, entries in groups:
        if heads:
            src.append("\\item \\textbf{%s}" % letter)
            truth.append(letter)
        for word, pages, subs in entries:
            src.append("\\item %s, %s" % (word, pages))
            truth.append("%s %s" % (word, pages))
            for s, pg in subs:
                src.append("\\subitem %s, %s" % (s, pg))
                truth.append("%s %s" % (s, pg))
        src.append("\\indexspace")
    src += ["\\end{theindex}", "\\end{document}"]
    params = dict(font=font, size=size, groups=len(groups), heads=heads,
                  entries=sum(len(e) for _, e in groups))
    pdf = pdflatex("\n".join(src), work)
    tail, page = last_page_tail(pdf, "\n".join(truth))
    right_column_ends_high(pdf, page)
    return pdf, tail, page, params


def short_column_groff(rng, work):
    """groff's ms two columns, the text running past the left column into part of the right."""
    font = rng.choice(sorted(GROFF_FONTS))
    size = rng.choice([9, 10, 11])
    blocks = column_blocks(rng, 10, 50)
    title = heading(rng) if rng.random() < 0.5 else None
    ragged = rng.random() < 0.5
    src = [".nr PS %d" % size, ".nr VS %d" % (size + 2), ".fam %s" % GROFF_FONTS[font],
           ".nr HY 0", ".hy 0", ".ds CH", ".nr PD %.1fv" % rng.choice([0.0, 0.3, 0.5, 1.0]),
           ".nr GW %.1fn" % rng.uniform(2, 5), ".2C"] + ([".ad l"] if ragged else [])
    if title:
        src += [".SH", title]
    for h, t in blocks:
        if h:
            src += [".SH", h]
        src += [".PP" if rng.random() < 0.5 else ".LP", t]
    truth = "\n".join(([title] if title else []) + blocks_truth(blocks))
    params = dict(font=font, size=size, ragged=ragged, paragraphs=len(blocks),
                  headings=sum(1 for h, _ in blocks if h))
    pdf = groff("\n".join(src) + "\n", work)
    tail, page = last_page_tail(pdf, truth)
    right_column_ends_high(pdf, page)
    return pdf, tail, page, params


# ---- kind c: a table beside a paragraph ------------------------------------------------------

def table_rows(rng):
    """A table's rows, a header first: cells of a word or two and numbers."""
    ncol = rng.randint(2, 4)
    head = [rng.choice(WORDS).capitalize() for _ in range(ncol)]
    rows = [head]
    for _ in range(rng.randint(3, 9)):
        row = [" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 2)))]
        for _ in range(ncol - 1):
            row.append(str(rng.randint(1, 999)) if rng.random() < 0.7 else rng.choice(WORDS))
        rows.append(row)
    return rows


def tex_tabular(rng, rows, rules):
    spec = "l" + "r" * (len(rows[0]) - 1)
    out = ["\\begin{tabular}{%s}" % (("|" + "|".join(spec) + "|") if rules == "grid" else spec)]
    if rules != "none":
        out.append("\\hline")
    for i, row in enumerate(rows):
        out.append(" & ".join(row) + " \\\\" + (" \\hline" if rules == "grid" or
                                                   (rules == "head" and i == 0) else ""))
    if rules == "head":
        out.append("\\hline")
    out.append("\\end{tabular}")
    return "\n".join(out)


def rows_truth(rows):
    return [" ".join(r) for r in rows]


def table_beside_tex(rng, work):
    """A table beside a paragraph: in a wraptable at either side, or in a minipage beside one
    holding the paragraph, with paragraphs over and under; the page in one column or in one
    column of two."""
    font = rng.choice(sorted(TEX_FONTS))
    size = rng.choice([10, 11, 12])
    how = rng.choice(["wrap", "minipage"])
    side = rng.choice(["left", "right"])
    two = rng.random() < 0.3
    rules = rng.choice(["none", "head", "grid"])
    rows = table_rows(rng)
    caption = sentence(rng, 2, 6) if rng.random() < 0.4 else None
    before = [paragraph(rng, 1, 3) for _ in range(rng.randint(0, 2))]
    para = paragraph(rng, 2, 6)
    after = [paragraph(rng, 1, 3) for _ in range(rng.randint(0, 2))]
    src = ["\\documentclass[%dpt%s]{article}" % (size, ",twocolumn" if two else ""),
           TEX_FONTS[font], "\\usepackage[margin=%.1fcm]{geometry}" % rng.choice([1.5, 2.0, 2.5]),
           "\\usepackage{wrapfig}", "\\pagestyle{empty}", "\\setlength\\parindent{0pt}",
           "\\setlength\\parskip{%s}" % rng.choice(["0pt", "\\smallskipamount",
                                                     "\\medskipamount"]),
           "\\hyphenpenalty=10000\\exhyphenpenalty=10000\\emergencystretch=3em",
           "\\begin{document}"]
    src += [tex_escape(b) + "\n" for b in before]
    table = tex_tabular(rng, rows, rules)
    cap = "\\par\\smallskip\\small %s" % caption if caption else ""
    tbl_truth = rows_truth(rows) + ([caption] if caption else [])
    if how == "wrap":
        src += ["\\begin{wraptable}{%s}{0pt}" % side[0], "\\centering", table + cap,
                "\\end{wraptable}", tex_escape(para), ""]
        truth = tbl_truth + [para]
    else:
        width = rng.uniform(0.4, 0.6)
        ptext = "\\begin{minipage}[t]{%.2f\\linewidth}%s\\end{minipage}" % (width,
                                                                             tex_escape(para))
        ttext = "\\begin{minipage}[t]{%.2f\\linewidth}\\vspace{0pt}\\centering %s%s" \
                "\\end{minipage}" % (0.95 - width, table, cap)
        ptext = ptext.replace("[t]{", "[t]{", 1).replace("}%s" % tex_escape(para),
                                                         "}\\vspace{0pt}%s" % tex_escape(para), 1)
        if side == "right":
            src += ["\\noindent" + ptext + "\\hfill" + ttext, ""]
            truth = [para] + tbl_truth
        else:
            src += ["\\noindent" + ttext + "\\hfill" + ptext, ""]
            truth = tbl_truth + [para]
    src += [tex_escape(b) + "\n" for b in after]
    src.append("\\end{document}")
    params = dict(font=font, size=size, how=how, side=side, twocolumn=two, rules=rules,
                  rows=len(rows), cols=len(rows[0]), caption=bool(caption))
    pdf = pdflatex("\n".join(src), work)
    with open(os.path.join(work, "p.log"), encoding="latin-1") as f:
        if "Overfull \\hbox" in f.read():
            raise Redraw()  # the table reaches into the paragraph
    return pdf, "\n".join(before + truth + after), 1, params


def table_in_column_tex(rng, work):
    """A table in one column of a two-column page (in the text's flow), the paragraphs of the
    other column beside it; the page read is the last."""
    font = rng.choice(sorted(TEX_FONTS))
    size = rng.choice([10, 11, 12])
    rules = rng.choice(["none", "head", "grid"])
    blocks = []
    for _ in range(rng.randint(8, 30)):
        blocks.append(("p", paragraph(rng, 1, 4)))
    ntables = rng.randint(1, 3)
    for _ in range(ntables):
        blocks.insert(rng.randint(1, len(blocks)), ("t", table_rows(rng)))
    src = ["\\documentclass[%dpt,twocolumn]{article}" % size, TEX_FONTS[font],
           "\\usepackage[margin=%.1fcm]{geometry}" % rng.choice([1.5, 2.0, 2.5]),
           "\\setlength\\columnsep{%.1fcm}" % rng.choice([0.5, 0.8, 1.2]), "\\pagestyle{empty}",
           "\\hyphenpenalty=10000\\exhyphenpenalty=10000\\emergencystretch=3em",
           "\\begin{document}"]
    truth = []
    for what, b in blocks:
        if what == "p":
            src.append(tex_escape(b) + "\n")
            truth.append(b)
        else:
            src += ["\\begin{center}", tex_tabular(rng, b, rules), "\\end{center}"]
            truth += rows_truth(b)
    src.append("\\end{document}")
    params = dict(font=font, size=size, rules=rules, tables=ntables, paragraphs=len(blocks))
    pdf = pdflatex("\n".join(src), work)
    tail, page = last_page_tail(pdf, "\n".join(truth))
    right_column_ends_high(pdf, page, 0.1, 1.05)
    return pdf, tail, page, params


DRAWS = 40
KINDS = {
    "a": [("figure", "pdftex", figure_column_tex)],
    "c": [("beside", "pdftex", table_beside_tex), ("column", "pdftex", table_in_column_tex)],
    "e": [("columns", "pdftex", short_column_tex), ("index", "pdftex", index_tex),
          ("columns", "groff", short_column_groff)],
    "f": [("letter", "pdftex", letter_tex), ("letter", "groff", letter_groff),
          ("running", "pdftex", running_tex), ("running", "groff", running_groff)],
    "g": [("slides", "impress", slides_impress), ("list", "writer", list_writer),
          ("list", "pdftex", list_tex)],
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("kind", choices=sorted(KINDS))
    ap.add_argument("outdir")
    ap.add_argument("--count", type=int, default=40)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random("%s-%d" % (a.kind, a.seed))
    os.makedirs(a.outdir, exist_ok=True)
    rows = []
    makers = KINDS[a.kind]
    for i in range(a.count):
        shape, engine, make = makers[i % len(makers)]
        name = "%s%03d_%s_%s" % (a.kind, i, shape, engine)
        for attempt in range(DRAWS):
            with tempfile.TemporaryDirectory() as work:
                try:
                    pdf, truth, page, params = make(rng, work)
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    print("%s: %s" % (name, e), file=sys.stderr)
                    return 1
                except Redraw:
                    continue
                if pages_of(pdf) != page:
                    continue  # the text ran past the page read
                shutil.copy(pdf, os.path.join(a.outdir, name + ".pdf"))
            with open(os.path.join(a.outdir, name + ".txt"), "w", encoding="utf-8") as f:
                f.write(truth + "\n")
            rows.append("\t".join([name, a.kind, shape, engine, str(page),
                                   json.dumps(params, sort_keys=True)]))
            break
        else:
            print("%s: no page fitted in %d draws" % (name, DRAWS), file=sys.stderr)
            return 1
    with open(os.path.join(a.outdir, "cases.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")
    for profile in PROFILE:
        shutil.rmtree(profile, ignore_errors=True)
    print("%d pages of kind %s in %s" % (len(rows), a.kind, a.outdir))
    return 0 if rows else 1


if __name__ == "__main__":
    sys.exit(main())
