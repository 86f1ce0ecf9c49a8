#!/usr/bin/python3
"""Checks `kivprobe kivml` over the corpus against outside references, file by file:
  * the output is well formed (Python's expat parser) and, with --schema, valid against the
    version-3 schema (xmllint);
  * Document's pageCount is the reader's page count (`kivprobe pdf`);
  * the Text elements of the pages, in order, hold the same words as
    `kivprobe text --granularity word` of the same pages;
  * DocInfo's Title and Author are what pdfinfo prints for them.
A file kivprobe kivml cannot open (exit 1, no output) is counted apart; a file the reader opens
whose KIVML is missing, ill-formed, or crashed counts against every figure.

    compare_kivml.py KIVPROBE [CORPUS_DIR] [--max-pages N] [--budget SECONDS] [--step N]
                     [--jobs N] [--schema XSD] [--strict] [--min-files N] [--min-words X]
                     [--min-info X] [-v]

Exits 0; with --strict 1 when fewer than --min-files files were compared, a file is ill-formed or
invalid or has a wrong pageCount, or the word or DocInfo agreement is below its floor; 77 when
the corpus or pdfinfo is absent.
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import corpus_walk

NS = "{http://kiv.example.org/XML/KIV3/KIV-3.0}"


def run(cmd, timeout=300):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout)
        return r.returncode, r.stdout
    except subprocess.TimeoutExpired:
        return -9, b""


def reader_pages(probe, path, pw):
    rc, out = run([probe, "pdf", path] + ([pw] if pw else []))
    m = re.search(rb"^pages: (\d+)$", out, re.M)
    # access 0: the password is missing or wrong, the document does not open
    if rc != 0 or not m or re.search(rb"^access: 0$", out, re.M):
        return None
    return int(m.group(1))


def pdfinfo(path, pw):
    cmd = ["pdfinfo", "-enc", "UTF-8"] + (["-upw", pw] if pw else []) + [path]
    rc, out = run(cmd, 120)
    fields = {}
    for line in out.decode("utf-8", "replace").splitlines():
        m = re.match(r"^(Title|Author):\s?(.*)$", line)
        if m:
            fields[m.group(1)] = m.group(2).strip()
    return fields


def clean(s):
    # the writer turns characters XML cannot hold into U+FFFD; pdfinfo prints them raw, and a
    # NUL too, which ends the engine's string
    s = s.split("\0")[0]
    return "".join(c if c >= " " or c in "\t\n\r" else "\ufffd" for c in s).strip()


def check(a, name, path, pw):
    r = {"name": name, "opened": False}
    pages = reader_pages(a.kivprobe, path, pw)
    if pages is None:
        return r
    r["opened"] = True
    last = min(pages, a.max_pages)
    prange = ["--pages", "1-%d" % last] if last >= 1 else []
    rc, xml = run([a.kivprobe, "kivml", path] + (["--password", pw] if pw else []) + prange)
    r["rc"] = rc
    try:
        root = ET.fromstring(xml)
        r["wellformed"] = True
    except ET.ParseError as e:
        r["wellformed"] = False
        r["why"] = "ill-formed: %s" % e
        return r
    doc = root.find(NS + "Document")
    r["pagecount"] = doc is not None and doc.get("pageCount") == str(pages)
    if not r["pagecount"]:
        r["why"] = "pageCount %s, reader %d" % (doc.get("pageCount") if doc is not None else None,
                                                 pages)
    if a.schema:
        with tempfile.NamedTemporaryFile(suffix=".kivml") as f:
            f.write(xml)
            f.flush()
            vrc, _ = run(["xmllint", "--noout", "--schema", a.schema, f.name], 300)
        r["valid"] = vrc == 0
    words = []
    pages_el = doc.find(NS + "Pages") if doc is not None else None
    if pages_el is not None:
        for t in pages_el.iter(NS + "Text"):
            words.extend((t.text or "").split())
    if last >= 1:
        trc, text = run([a.kivprobe, "text", path, "--granularity", "word"] +
                        (["--password", pw] if pw else []) + prange)
        text = text.decode("utf-8", "replace")
        if trc != 0:
            # the engine's message after the text of the pages that could be read
            m = list(re.finditer(r"(^|[\n\f])error \d+: ", text))
            text = text[:m[-1].start()] if m else text
        theirs = text.split()
    else:
        theirs = []
    # the KIVML side holds the same characters as XML allows them
    r["words"] = [clean(w) for w in words] == [clean(w) for w in theirs]
    if not r["words"] and "why" not in r:
        r["why"] = "words differ: %d vs %d" % (len(words), len(theirs))
    info = pdfinfo(path, pw)
    docinfo = doc.find(NS + "DocInfo") if doc is not None else None
    for key in ("Title", "Author"):
        el = docinfo.find(NS + key) if docinfo is not None else None
        ours = clean(el.text or "") if el is not None else ""
        r[key] = ours == clean(info.get(key, ""))
    return r


def main():
    ap = corpus_walk.arg_parser(max_pages=3)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--schema")
    ap.add_argument("--min-files", type=int, default=10)
    ap.add_argument("--min-words", type=float, default=0.95)
    ap.add_argument("--min-info", type=float, default=0.95)
    a = ap.parse_args()
    if not corpus_walk.available(a, "pdfinfo"):
        print("skipped: no corpus or no pdfinfo")
        return 77 if a.strict else 0
    results = list(corpus_walk.map_files(a, "pdfinfo", lambda n, p, pw: check(a, n, p, pw),
                                         a.jobs))
    opened = [r for r in results if r["opened"]]
    n = len(opened)
    count = lambda k: sum(1 for r in opened if r.get(k))
    figures = {k: count(k) for k in ("wellformed", "pagecount", "words", "Title", "Author")}
    if a.schema:
        figures["valid"] = count("valid")
    print("files %d, opened by the reader %d" % (len(results), n))
    for k, v in figures.items():
        print("  %-10s %d of %d (%.1f%%)" % (k, v, n, 100.0 * v / n if n else 0))
    for r in opened:
        bad = [k for k in figures if not r.get(k)]
        if bad and (a.v or "wellformed" in bad or "pagecount" in bad or "valid" in bad):
            print("  %s: %s %s" % (r["name"], ",".join(bad), r.get("why", "")))
    if not a.strict:
        return 0
    ok = n >= a.min_files
    if not ok:
        print("FAIL: only %d files compared, at least %d wanted" % (n, a.min_files))
    for k in ("wellformed", "pagecount") + (("valid",) if a.schema else ()):
        if figures[k] != n:
            print("FAIL: %s on %d of %d files" % (k, figures[k], n))
            ok = False
    if n and figures["words"] < a.min_words * n:
        print("FAIL: words agree on %d of %d" % (figures["words"], n))
        ok = False
    for k in ("Title", "Author"):
        if n and figures[k] < a.min_info * n:
            print("FAIL: %s agrees on %d of %d" % (k, figures[k], n))
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
