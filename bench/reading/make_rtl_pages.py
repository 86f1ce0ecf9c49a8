#!/usr/bin/python3
"""Makes pages of right-to-left paragraphs, their parameters drawn at random, each beside its
text in logical order (taken from its source).

    /usr/bin/python3 bench/reading/make_rtl_pages.py OUTDIR [--count N] [--seed S]
                                                      [--engines writer,xetex]

Each page holds a heading and paragraphs of Hebrew or Arabic words (Writer: both; XeLaTeX with
polyglossia: Hebrew, as XeTeX's Arabic glyphs carry no Unicode value) with items at the start,
in the middle and at the end of their lines: numbers, numbers in groups, dates with dots,
slashes and hyphens, times, ranges of times and numbers (hyphen or en dash), percentages,
decimals, Latin words, Arabic-Indic digits (Arabic), each alone or with a neutral sign around it
(parentheses, comma, full stop, colon, quotes). Drawn per page: engine, fonts, size, text width,
paragraph count and lengths, the items and where they stand. Writer's right-to-left paragraphs
are style:writing-mode="rl-tb".

Writes OUTDIR/NAME.pdf, OUTDIR/NAME.txt (the page's paragraphs in logical order, one a line) and
OUTDIR/cases.tsv (name, engine, script, font, size, width). Needs soffice
(libreoffice-writer-nogui), xelatex (texlive-xetex, texlive-lang-other), pdfinfo and
fonts-dejavu, fonts-hosny-amiri. Exits 1 when an engine fails or no page was made.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_pages import pages_of  # noqa: E402

HEBREW = ("האגן הפנימי ייסגר לחפירה על הסירות להשתמש במעגנים החיצוניים משרד הנמל פתוח בימים "
          "שני עד חמישי הודעה לכל בעלי כלי השיט בנמל המזרחי והמערבי").split()
ARABIC = ("سيغلق الحوض الداخلي للتجريف يجب على القوارب استخدام الأرصفة الخارجية مكتب الميناء "
          "مفتوح من الاثنين إلى الخميس إعلان لجميع أصحاب السفن في الميناء الشرقي والغربي").split()
LATIN = ["Harbour", "office", "Marina", "Dock", "North Pier", "Quay", "ferry", "Port Authority"]
ARABIC_DIGITS = str.maketrans("0123456789", "٠١٢٣٤٥٦٧٨٩")

# the neutral signs set around an item: (before, after)
SIGNS = [("", ""), ("", ""), ("(", ")"), ("", ","), ("", "."), ("", ":"), ('"', '"')]
# fonts for the right-to-left script and the Latin text, per engine and script
WRITER_FONTS = {"hebrew": ["DejaVu Sans", "DejaVu Sans Condensed"],
                "arabic": ["DejaVu Sans", "Amiri"]}
WRITER_LATIN = ["DejaVu Sans", "DejaVu Serif", "DejaVu Sans Condensed"]
XETEX_FONTS = ["DejaVu Sans", "DejaVu Sans Condensed"]


def item(rng, script):
    """One item: a number, date, time, range, percentage or Latin word."""
    kind = rng.choice(["number", "groups", "date.", "date/", "date-", "time", "range-",
                       "rangedash", "percent", "decimal", "latin", "latin2", "numrange"])
    d = lambda lo, hi: str(rng.randint(lo, hi))  # noqa: E731
    if kind == "number":
        text = d(2, 99999)
    elif kind == "groups":
        text = "%04d %04d" % (rng.randint(0, 9999), rng.randint(0, 9999))
    elif kind == "date.":
        text = "%s.%s.%s" % (d(1, 28), d(1, 12), d(1990, 2030))
    elif kind == "date/":
        text = "%02d/%02d/%s" % (rng.randint(1, 28), rng.randint(1, 12), d(1990, 2030))
    elif kind == "date-":
        text = "%s-%02d-%02d" % (d(1990, 2030), rng.randint(1, 12), rng.randint(1, 28))
    elif kind == "time":
        text = "%d:%02d" % (rng.randint(0, 23), rng.choice([0, 15, 30, 45]))
    elif kind == "range-":
        text = "%d:00-%d:00" % (rng.randint(6, 11), rng.randint(12, 20))
    elif kind == "rangedash":
        text = "%d:00\u2013%d:00" % (rng.randint(6, 11), rng.randint(12, 20))
    elif kind == "numrange":
        text = "%d-%d" % (rng.randint(1, 50), rng.randint(51, 99))
    elif kind == "percent":
        text = d(1, 99) + "%"
    elif kind == "decimal":
        text = "%d.%d%%" % (rng.randint(0, 99), rng.randint(1, 9))
    elif kind == "latin":
        text = rng.choice([w for w in LATIN if " " not in w])
    else:
        text = rng.choice([w for w in LATIN if " " in w])
    if script == "arabic" and kind in ("number", "date/") and rng.random() < 0.3:
        text = text.translate(ARABIC_DIGITS)
    before, after = rng.choice(SIGNS)
    return before + text + after


def paragraph(rng, script, words):
    """A paragraph of sentences; items at the start, middle and end of its sentences."""
    out = []
    for _ in range(rng.randint(1, 4)):
        ws = [rng.choice(words) for _ in range(rng.randint(4, 12))]
        place = rng.choice(["start", "middle", "end", "none"])
        if place == "start":
            ws.insert(0, item(rng, script))
        elif place == "middle":
            ws.insert(len(ws) // 2, item(rng, script))
        elif place == "end":
            ws.append(item(rng, script))
        if rng.random() < 0.4:
            ws.insert(rng.randint(0, len(ws)), item(rng, script))
        sentence = " ".join(ws)
        if sentence[-1] not in ".,:)\"":
            sentence += "."
        out.append(sentence)
    return " ".join(out)


FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" \
xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" \
xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" \
xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" \
xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" \
office:mimetype="application/vnd.oasis.opendocument.text">
 <office:font-face-decls>
  <style:font-face style:name="W" svg:font-family="'{latin}'"/>
  <style:font-face style:name="C" svg:font-family="'{complex}'"/>
 </office:font-face-decls>
 <office:styles>
  <style:default-style style:family="paragraph"><style:text-properties \
style:font-name="W" fo:font-size="{size}pt" style:font-name-complex="C" \
style:font-size-complex="{size}pt"/></style:default-style>
 </office:styles>
 <office:automatic-styles>
  <style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" \
fo:page-height="29.7cm" fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="{left}cm" \
fo:margin-right="{right}cm"/></style:page-layout>
  <style:style style:name="H" style:family="paragraph"><style:paragraph-properties \
fo:margin-top="0.4cm" fo:margin-bottom="0.3cm" {hdir}/><style:text-properties \
fo:font-size="{hsize}pt" fo:font-weight="bold" style:font-size-complex="{hsize}pt" \
style:font-weight-complex="bold"/></style:style>
  <style:style style:name="RTL" style:family="paragraph"><style:paragraph-properties \
fo:text-align="{align}" style:writing-mode="rl-tb" fo:margin-bottom="{gap}cm"/></style:style>
 </office:automatic-styles>
 <office:master-styles><style:master-page style:name="Standard" \
style:page-layout-name="pm1"/></office:master-styles>
 <office:body><office:text>
{body}
 </office:text></office:body>
</office:document>
"""

TEX = r"""\documentclass[%(size)dpt]{article}
\usepackage[paperwidth=21cm,paperheight=29.7cm,top=2cm,bottom=2cm,left=%(left).1fcm,right=%(right).1fcm]{geometry}
\usepackage{fontspec}
\usepackage{polyglossia}
\setmainlanguage{hebrew}
\setotherlanguages{english}
\setmainfont{%(font)s}
\newfontfamily\hebrewfont{%(font)s}[Script=Hebrew]
\pagestyle{empty}
\parindent=0pt
\parskip=%(gap).1fcm
\begin{document}
%(body)s
\end{document}
"""


def run(cmd, cwd):
    r = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=300)
    if r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (cmd[0], r.stderr.decode(errors="replace")[-400:]))


def writer_page(rng, work):
    """Writes work/p.fodt; Writer converts every page's file in one run (convert_all)."""
    script = rng.choice(["hebrew", "arabic"])
    words = HEBREW if script == "hebrew" else ARABIC
    p = {"latin": rng.choice(WRITER_LATIN), "complex": rng.choice(WRITER_FONTS[script]),
         "size": rng.choice([9, 10, 11, 12, 14]), "left": rng.choice([1.5, 2.0, 3.0, 5.0]),
         "right": rng.choice([1.5, 2.0, 3.0, 5.0]), "gap": rng.choice([0.0, 0.2, 0.4]),
         "align": rng.choice(["end", "justify", "start"])}
    heading = rng.choice(["Harbour notice", "Notice to mariners", "Port timetable"])
    rtl_heading = rng.random() < 0.5
    paras = [paragraph(rng, script, words) for _ in range(rng.randint(2, 6))]
    body = ['  <text:p text:style-name="H">%s</text:p>' % escape(heading)]
    body += ['  <text:p text:style-name="RTL">%s</text:p>' % escape(t) for t in paras]
    doc = FODT
    for k, v in dict(p, hsize=p["size"] + 4, body="\n".join(body),
                     hdir='style:writing-mode="rl-tb"' if rtl_heading else "").items():
        doc = doc.replace("{%s}" % k, str(v))
    with open(os.path.join(work, "p.fodt"), "w", encoding="utf-8") as f:
        f.write(doc)
    info = (script, p["complex"] + "/" + p["latin"], p["size"], 21 - p["left"] - p["right"])
    return os.path.join(work, "p.pdf"), [heading] + paras, info


def xetex_page(rng, work):
    words = HEBREW
    p = {"font": rng.choice(XETEX_FONTS), "size": rng.choice([10, 11, 12]),
         "left": rng.choice([1.5, 2.0, 3.0, 5.0]), "right": rng.choice([1.5, 2.0, 3.0, 5.0]),
         "gap": rng.choice([0.0, 0.2, 0.4])}
    heading = rng.choice(["Harbour notice", "Notice to mariners", "Port timetable"])
    paras = [paragraph(rng, "hebrew", words) for _ in range(rng.randint(2, 6))]

    def tex(t):
        # Latin words marked as English, as an author writes them
        for w in sorted(LATIN, key=len, reverse=True):
            t = t.replace(w, "\x00%s\x01" % w.replace(" ", "\x02"))
        t = t.replace("%", r"\%").replace("\x00", r"\textenglish{").replace("\x01", "}")
        return t.replace("\x02", " ")

    body = [r"\begin{english}\textbf{\Large %s}\end{english}" % heading, ""]
    body += [tex(t) + "\n" for t in paras]
    p["body"] = "\n".join(body)
    with open(os.path.join(work, "p.tex"), "w", encoding="utf-8") as f:
        f.write(TEX % p)
    run(["xelatex", "-interaction=batchmode", "-halt-on-error", "p.tex"], work)
    info = ("hebrew", p["font"], p["size"], 21 - p["left"] - p["right"])
    return os.path.join(work, "p.pdf"), [heading] + paras, info


def convert_all(fodts, profile, work):
    if fodts:
        run(["soffice", "-env:UserInstallation=file://" + profile, "--headless",
             "--convert-to", "pdf", "--outdir", os.path.join(work, "out")] + fodts, work)
        for f in fodts:
            shutil.move(os.path.join(work, "out", os.path.basename(f)[:-5] + ".pdf"),
                        os.path.join(os.path.dirname(f), "p.pdf"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--count", type=int, default=12)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--engines", default="writer,xetex")
    a = ap.parse_args()
    engines = a.engines.split(",")
    need = {"writer": "soffice", "xetex": "xelatex"}
    for e in engines:
        if e not in need or not shutil.which(need[e]):
            sys.exit("engine %s needs %s" % (e, need.get(e, "?")))
    os.makedirs(a.outdir, exist_ok=True)
    rng = random.Random(a.seed)
    work = tempfile.mkdtemp()
    rows, made, fodts = [], [], []
    try:
        for n in range(a.count):
            engine = engines[n % len(engines)]
            sub = os.path.join(work, str(n))
            os.makedirs(sub)
            if engine == "writer":
                pdf, paras, info = writer_page(rng, sub)
                # Writer's files are named apart for the one conversion run
                os.rename(os.path.join(sub, "p.fodt"), os.path.join(sub, "w%d.fodt" % n))
                fodts.append(os.path.join(sub, "w%d.fodt" % n))
            else:
                pdf, paras, info = xetex_page(rng, sub)
            made.append(("rtl_%s_%02d" % (engine, n), engine, pdf, paras, info))
        convert_all(fodts, os.path.join(work, "profile"), work)
        for name, engine, pdf, paras, info in made:
            shutil.copy(pdf, os.path.join(a.outdir, name + ".pdf"))
            with open(os.path.join(a.outdir, name + ".txt"), "w", encoding="utf-8") as f:
                f.write("\n".join(paras) + "\n")
            rows.append([name, engine] + [str(x) for x in info] +
                        [str(pages_of(os.path.join(a.outdir, name + ".pdf")))])
    except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
        print(e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open(os.path.join(a.outdir, "cases.tsv"), "w", encoding="utf-8") as f:
        for r in rows:
            f.write("\t".join(r) + "\n")
    return 0 if rows else 1


if __name__ == "__main__":
    sys.exit(main())
