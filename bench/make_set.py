#!/usr/bin/python3
"""Builds the speed set described by bench/speedset.tsv under DIR (outside the repository).

    /usr/bin/python3 bench/make_set.py DIR [--check-manifest]

DIR/set/NAME.pdf: a link to each packaged file (the packages must be installed; bench/run.sh
does that) and each generated document, made once with pdflatex or LibreOffice from the text
named in the manifest. DIR/set2/NAME.pdf: the second set (bench/otherset.tsv), long documents
from other producers made here: groff's PDF output of manual pages and of an ms report, LuaTeX,
latex with dvipdfmx, and a PDF written by this script (standard fonts, kerned TJ). DIR/scale/scale-N.pdf: one page of the same content N times (100, 1,000
and 10,000 pages) for the scale check. Page counts are checked against the manifest; a differing
count (another package version) is reported and the file kept.

--check-manifest: only checks the manifests (at least 20 files from at least 4 producers, every
packaged file named once; the second set at least 4 files from 4 producers, all made here) and
exits.
"""
import gzip
import html
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST = os.path.join(HERE, "speedset.tsv")
# the second set: long documents from other producers, all made here
OTHER_MANIFEST = os.path.join(HERE, "otherset.tsv")
GENERATORS = ("pdflatex", "soffice", "groff-man", "groff-ms", "lualatex", "dvipdfmx", "python")
SCALE_PAGES = (100, 1000, 10000)


def read_manifest(path=MANIFEST):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            name, source, src_path, pages, producer = line.rstrip("\n").split("\t")
            rows.append({"name": name, "source": source, "path": src_path,
                         "pages": int(pages), "producer": producer})
    return rows


def check_other_manifest(rows):
    """The second set: at least 4 files from at least 4 producers, all made here."""
    problems = []
    if len({r["name"] for r in rows}) != len(rows):
        problems.append("duplicate names in the second set")
    if len(rows) < 4:
        problems.append("fewer than 4 files in the second set")
    if len({r["producer"].split()[0] for r in rows}) < 4:
        problems.append("fewer than 4 producers in the second set")
    for r in rows:
        kind, _, what = r["source"].partition(":")
        if kind != "gen" or what not in GENERATORS:
            problems.append("bad source in the second set " + r["source"])
    return problems


def check_manifest(rows):
    problems = []
    names = [r["name"] for r in rows]
    if len(set(names)) != len(names):
        problems.append("duplicate names")
    paths = [r["path"] for r in rows if r["source"].startswith("deb:")]
    if len(set(paths)) != len(paths):
        problems.append("a packaged file is named twice")
    if len(rows) < 20:
        problems.append("fewer than 20 files")
    if len({r["producer"].split()[0] for r in rows}) < 4:
        problems.append("fewer than 4 producers")
    for r in rows:
        kind, _, what = r["source"].partition(":")
        if kind not in ("deb", "gen") or not what:
            problems.append("bad source " + r["source"])
        if kind == "gen" and what not in GENERATORS:
            problems.append("unknown generator " + what)
        if kind == "deb" and r["pages"] <= 0:
            problems.append("no page count for " + r["name"])
    return problems


def page_count(pdf):
    out = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def paragraphs(text_path):
    with open(text_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    return [" ".join(p.split()) for p in text.split("\n\n") if p.strip()]


def tex_escape(s):
    out = []
    for ch in s:
        if ch in "&%$#_{}":
            out.append("\\" + ch)
        elif ch == "\\":
            out.append("\\textbackslash{}")
        elif ch == "~":
            out.append("\\textasciitilde{}")
        elif ch == "^":
            out.append("\\textasciicircum{}")
        elif ch in "<>|":
            out.append("\\textless{}" if ch == "<" else "\\textgreater{}" if ch == ">" else "\\textbar{}")
        else:
            out.append(ch)
    return "".join(out)


def run_pdflatex(tex, out_pdf, passes=2):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "doc.tex")
        with open(src, "w", encoding="utf-8") as f:
            f.write(tex)
        for _ in range(passes):  # a second pass fills the table of contents
            r = subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", "doc.tex"],
                               cwd=tmp, capture_output=True, text=True)
            if r.returncode != 0:
                log = os.path.join(tmp, "doc.log")
                tail = open(log, errors="replace").read()[-2000:] if os.path.exists(log) else ""
                raise RuntimeError("pdflatex failed for " + out_pdf + "\n" + tail)
        shutil.move(os.path.join(tmp, "doc.pdf"), out_pdf)


def latex_book(text_path, twocol):
    paras = [tex_escape(p) for p in paragraphs(text_path)]
    if twocol:
        head = ("\\documentclass[10pt,twocolumn]{article}\n"
                "\\usepackage[margin=2cm]{geometry}\n\\begin{document}\n\\tableofcontents\n")
        sec, reps = "\\section", 40
    else:
        head = ("\\documentclass[11pt]{book}\n"
                "\\begin{document}\n\\tableofcontents\n")
        sec, reps = "\\chapter", 16
    body = []
    for i in range(reps):
        body.append("%s{Part %d of the licence}\n" % (sec, i + 1))
        for j, p in enumerate(paras):
            if j % 12 == 0:
                body.append("\\subsection*{Clause %d.%d}\n" % (i + 1, j // 12 + 1))
            body.append(p + "\n\n")
            if j % 25 == 7:
                # a small table and a formula now and then, as manuals have them
                body.append("\\begin{center}\\begin{tabular}{|l|r|r|}\\hline Item & Count & Share"
                            "\\\\\\hline Clauses & %d & %d\\%%\\\\ Words & %d & %.1f\\\\\\hline"
                            "\\end{tabular}\\end{center}\n" % (j, j % 100, len(p.split()), j / 7))
                body.append("\\[ \\sum_{k=1}^{%d} k^2 = \\frac{n(n+1)(2n+1)}{6} \\]\n" % (j + 3))
    return head + "".join(body) + "\\end{document}\n"


def scale_tex(pages):
    # One page of fixed text repeated by a TeX loop: the file stays small at 10,000 pages.
    text = paragraphs("/usr/share/common-licenses/GPL-3")
    page = tex_escape(" ".join(text[3:9]))
    return ("\\documentclass[11pt]{article}\n"
            "\\usepackage[margin=2.5cm]{geometry}\n\\pagestyle{empty}\n"
            "\\newcommand{\\pagetext}{\\noindent %s\\par}\n"
            "\\newcount\\n\n\\begin{document}\n"
            "\\loop\\pagetext\\clearpage\\advance\\n by 1\\relax\\ifnum\\n<%d\\repeat\n"
            "\\end{document}\n" % (page, pages))


def writer_html(text_path, tables):
    paras = paragraphs(text_path)
    out = ['<html><head><meta charset="utf-8"><title>Report</title></head><body>']
    reps = 30 if not tables else 14
    for i in range(reps):
        out.append("<h1>Chapter %d</h1>" % (i + 1))
        for j, p in enumerate(paras):
            if j % 10 == 0:
                out.append("<h2>Section %d.%d</h2>" % (i + 1, j // 10 + 1))
            out.append("<p>" + html.escape(p) + "</p>")
            if tables and j % 6 == 3:
                out.append('<table border="1"><tr><th>Clause</th><th>Words</th>'
                           "<th>Letters</th><th>First word</th></tr>")
                for k in range(6):
                    w = p.split()
                    out.append("<tr><td>%d.%d</td><td>%d</td><td>%d</td><td>%s</td></tr>"
                               % (j, k, len(w), len(p) + k, html.escape(w[k % len(w)])))
                out.append("</table>")
    out.append("</body></html>")
    return "\n".join(out)


def run_soffice(html_text, out_pdf):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "doc.html")
        with open(src, "w", encoding="utf-8") as f:
            f.write(html_text)
        profile = "file://" + os.path.join(tmp, "profile")
        r = subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless",
                            "--infilter=HTML (StarWriter)", "--convert-to",
                            "pdf:writer_pdf_Export", "--outdir", tmp, src],
                           capture_output=True, text=True, timeout=900)
        made = os.path.join(tmp, "doc.pdf")
        if r.returncode != 0 or not os.path.exists(made):
            raise RuntimeError("soffice failed for %s\n%s%s" % (out_pdf, r.stdout, r.stderr))
        shutil.move(made, out_pdf)


def run_tex(engine, tex, out_pdf, passes=2):
    """lualatex, or latex followed by dvipdfmx."""
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "doc.tex"), "w", encoding="utf-8") as f:
            f.write(tex)
        steps = [[engine, "-interaction=batchmode", "-halt-on-error", "doc.tex"]] * passes
        if engine == "latex":
            steps = steps + [["dvipdfmx", "-q", "doc.dvi"]]
        for argv in steps:
            r = subprocess.run(argv, cwd=tmp, capture_output=True, text=True)
            if r.returncode != 0:
                raise RuntimeError("%s failed for %s\n%s" % (argv[0], out_pdf, r.stdout[-2000:]))
        shutil.move(os.path.join(tmp, "doc.pdf"), out_pdf)


def groff_escape(s):
    s = s.replace("\\", "\\e")
    return ("\\&" + s) if s[:1] in ".'" else s


def groff_ms(text_path, reps=30):
    """A report in the ms macros, two columns from the second part on."""
    paras = [groff_escape(p) for p in paragraphs(text_path)]
    out = [".TL", "Licence collection", ".AU", "Bench", ".NH", "Preface"]
    for i in range(reps):
        out += [".NH 1", "Part %d of the licence" % (i + 1)]
        if i == 1:
            out.append(".2C")
        for j, p in enumerate(paras):
            if j % 12 == 0:
                out += [".NH 2", "Clause %d.%d" % (i + 1, j // 12 + 1)]
            out += [".PP", p]
            if j % 25 == 7:
                out += [".IP \\(bu 3", "Clauses: %d; words: %d" % (j, len(p.split())),
                        ".IP \\(bu 3", "Share: %.1f" % (j / 7)]
    return "\n".join(out) + "\n"


def run_groff(argv, stdin_bytes, out_pdf):
    r = subprocess.run(["groff", "-Tpdf"] + argv, input=stdin_bytes, capture_output=True)
    if r.returncode != 0 or not r.stdout.startswith(b"%PDF"):
        raise RuntimeError("groff failed for %s\n%s" % (out_pdf, r.stderr[-2000:].decode()))
    with open(out_pdf, "wb") as f:
        f.write(r.stdout)


def man_pages(paths):
    """The manual pages named (colon-separated, gzipped or not) as one groff input."""
    data = b""
    for p in paths.split(":"):
        opener = gzip.open if p.endswith(".gz") else open
        with opener(p, "rb") as f:
            data += f.read() + b"\n"
    return data


def pdf_string(s):
    return "(" + s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def python_pdf(text_path, out_pdf, reps=40):
    """A PDF written here: standard fonts in WinAnsi, compressed page contents with a text
    object per line, some lines kerned with TJ, running heads and page numbers."""
    words = " ".join(paragraphs(text_path)).encode("cp1252", "replace").decode("cp1252").split()
    lines, cur = [], ""
    for w in words * reps:
        if cur and len(cur) + 1 + len(w) > 92:
            lines.append(cur)
            cur = w
        else:
            cur = (cur + " " + w) if cur else w
    lines.append(cur)
    per_page = 60
    pages = [lines[i:i + per_page] for i in range(0, len(lines), per_page)]
    objs = [None, "<< /Type /Catalog /Pages 2 0 R >>", None,
            "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"]
    kids = []
    for n, page in enumerate(pages):
        ops = ["BT /F2 9 Tf 56 800 Td %s Tj ET" % pdf_string("Licence collection, page %d" % (n + 1))]
        for k, line in enumerate(page):
            y = 770 - 12 * k
            if k % 3 == 1:
                # kerned between words, as many writers do
                parts = " -250 ".join(pdf_string(w) for w in line.split(" "))
                ops.append("BT /F1 10 Tf 1 0 0 1 56 %d Tm [%s] TJ ET" % (y, parts))
            else:
                ops.append("BT /F1 10 Tf 56 %d Td %s Tj ET" % (y, pdf_string(line)))
        ops.append("BT /F2 9 Tf 290 30 Td (%d) Tj ET" % (n + 1))
        content = zlib.compress("\n".join(ops).encode("cp1252"))
        objs.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content +
                    b"\nendstream")
        objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R "
                    "/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>" % (len(objs) - 1))
        kids.append("%d 0 R" % (len(objs) - 1))
    objs[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), len(kids))
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, o in enumerate(objs[1:], 1):
        offsets.append(len(out))
        body = o if isinstance(o, bytes) else o.encode("latin-1")
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs))
    out += b"".join(b"%010d 00000 n \n" % off for off in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info << /Producer (KIV bench writer) >> >>\n" % len(objs)
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    with open(out_pdf, "wb") as f:
        f.write(bytes(out))


def make_generated(row, out_pdf):
    kind = row["source"].split(":", 1)[1]
    if kind == "pdflatex":
        run_pdflatex(latex_book(row["path"], "twocol" in row["name"]), out_pdf)
    elif kind == "soffice":
        run_soffice(writer_html(row["path"], "tables" in row["name"]), out_pdf)
    elif kind in ("lualatex", "dvipdfmx"):
        run_tex("lualatex" if kind == "lualatex" else "latex",
                latex_book(row["path"], "twocol" in row["name"]), out_pdf)
    elif kind == "groff-man":
        run_groff(["-man"], man_pages(row["path"]), out_pdf)
    elif kind == "groff-ms":
        run_groff(["-ms"], groff_ms(row["path"]).encode("latin-1", "replace"), out_pdf)
    else:
        python_pdf(row["path"], out_pdf)


def make_first_set(rows, set_dir):
    """Links the packaged files and makes the generated ones into SET_DIR; a file that cannot be
    had (package missing, its generator not installed) is reported and the rest are made.
    Returns how many could not be had."""
    failed = 0
    for row in rows:
        out = os.path.join(set_dir, row["name"] + ".pdf")
        if row["source"].startswith("deb:"):
            if not os.path.isfile(row["path"]):
                print("missing %s (package %s)" % (row["path"], row["source"][4:]), file=sys.stderr)
                failed += 1
                continue
            if os.path.lexists(out):
                os.remove(out)
            os.symlink(row["path"], out)
        elif not make_if_missing(row, out):
            failed += 1
            continue
        note_pages(row, out)
    return failed


def make_if_missing(row, out):
    """Makes a generated file unless it is there; False (and said) when it cannot be made."""
    if os.path.exists(out):
        return True
    print("making " + out, file=sys.stderr)
    try:
        make_generated(row, out)
    except (OSError, RuntimeError) as e:
        print("cannot make %s: %s" % (out, e), file=sys.stderr)
        return False
    return True


def note_pages(row, out):
    pages = page_count(out)
    if row["pages"] and pages != row["pages"]:
        print("note: %s has %d pages, the manifest says %d" % (row["name"], pages, row["pages"]),
              file=sys.stderr)


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    rows = read_manifest()
    other = read_manifest(OTHER_MANIFEST)
    problems = check_manifest(rows) + check_other_manifest(other)
    if "--check-manifest" in argv:
        for p in problems:
            print("manifest: " + p)
        print("manifest: %d files, %d listed pages" % (len(rows), sum(r["pages"] for r in rows)))
        print("second set: %d files, %d listed pages" % (len(other),
                                                         sum(r["pages"] for r in other)))
        return 1 if problems else 0
    if problems or len(args) != 1:
        print("\n".join(problems) or __doc__.strip(), file=sys.stderr)
        return 2
    top = args[0]
    set_dir = os.path.join(top, "set")
    scale_dir = os.path.join(top, "scale")
    os.makedirs(set_dir, exist_ok=True)
    os.makedirs(scale_dir, exist_ok=True)
    failed = make_first_set(rows, set_dir)
    set2_dir = os.path.join(top, "set2")
    os.makedirs(set2_dir, exist_ok=True)
    for row in other:
        out = os.path.join(set2_dir, row["name"] + ".pdf")
        if not make_if_missing(row, out):
            failed += 1
            continue
        note_pages(row, out)
    for n in SCALE_PAGES:
        out = os.path.join(scale_dir, "scale-%d.pdf" % n)
        if not os.path.exists(out):
            print("making " + out, file=sys.stderr)
            run_pdflatex(scale_tex(n), out, passes=1)
        if page_count(out) != n:
            print("%s does not have %d pages" % (out, n), file=sys.stderr)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
