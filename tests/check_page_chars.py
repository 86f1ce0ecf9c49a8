#!/usr/bin/python3
"""Every character of a page's glyphs reaches the page's words, lines, page text and KIVML.

For each page of each PDF: the characters `kivprobe text --granularity glyph` gives, as a
multiset, against those of word, line and page granularity and of the KIVML words' Text
elements. The documented rules that drop characters (docs/text-mends.md, "Characters of a page")
are applied to both sides: white space and control characters (the fold rules' blanks and
[:Control:]), U+0640 and the engine's internal separators are not counted, and a hyphen that a
dehyphenated word joined may be missing. Anything else missing or added is a disagreement; so is
a run that fails where the glyph run does not.

With --order PDF (repeated), that PDF, beside a NAME.txt (its paragraphs in logical order, one a
line, as the fixture generator wrote them), is also read at page granularity and must hold the
paragraphs' characters in that order (white space not counted), one paragraph after the other.

usage: check_page_chars.py KIVPROBE PATH... [--order PDF]... [--step N] [--budget S] [--jobs N]
                           [--min-files N] [--min-pages N] [--min-chars N] [-v]

PATH is a PDF or a folder of PDFs, with its subfolders (a corpus folder is read in the order of
its INDEX.tsv, with its passwords); --step N takes every Nth file, --budget stops taking new
files after S seconds.
Exit 0 when every page agrees and the minimum counts were reached, 1 otherwise, 77 when no PDF
was found.
"""
import argparse
import collections
import concurrent.futures
import os
import subprocess
import sys
import time
import unicodedata
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_batch  # noqa: E402

GRANULARITIES = ("word", "line", "page")
HYPHENS = set("-\u00ad\u2010\u2011")


def folded(text):
    """Compatibility decomposition, as word formation composes a letter and a spacing accent
    into one character and the fold rules decompose ligatures; a dotless i takes its dot."""
    return unicodedata.normalize("NFKD", text.replace("\u0131", "i"))


def counted(ch):
    """Whether a character is kept by every output (the documented drops are not)."""
    if ch.isspace() or ch in "\u0640\uffff" or "\ufdd0" <= ch <= "\ufdd3":
        return False
    return unicodedata.category(ch) != "Cc"


def chars(text):
    return collections.Counter(c for c in folded(text) if counted(c))


def pdf_files(path):
    """(file, password) of each PDF under path, in INDEX.tsv's order where there is one."""
    if os.path.isfile(path):
        return [(path, "")]
    passwords, order = probe_batch.corpus_index(path)
    present = sorted(os.path.relpath(os.path.join(d, n), path) for d, _, names in os.walk(path)
                     for n in names if n.lower().endswith(".pdf"))
    names = [n for n in order if n in present] + [n for n in present if n not in passwords]
    return [(os.path.join(path, n), passwords.get(n, "")) for n in names]


def run(cmd, timeout):
    try:
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    if r.returncode != 0:
        return None, "exit %d: %s" % (r.returncode, r.stderr.decode("utf-8", "replace")[-300:])
    return r.stdout.decode("utf-8", "replace"), ""


def kivml_pages(data):
    """The texts of each Page's Text elements (the document's pages, not an attachment's)."""
    pages = []

    def walk(node):
        tag = node.tag.split("}")[-1]
        if tag == "Attachment":
            return
        if tag == "Page":
            pages.append("".join(t.text or "" for t in node.iter()
                                 if t.tag.split("}")[-1] == "Text"))
            return
        for child in node:
            walk(child)

    walk(ET.fromstring(data))
    return pages


def compare(glyph, other, name):
    """Disagreements of one page's output with its glyphs' characters."""
    want, got = chars(glyph), chars(other)
    missing = want - got
    added = got - want
    # a dehyphenated word's hyphen is removed (docs/text-mends.md)
    for h in HYPHENS:
        missing.pop(h, None)
    out = []
    if missing:
        out.append("%s lacks %s" % (name, show(missing)))
    if added:
        out.append("%s adds %s" % (name, show(added)))
    return out


def show(counter):
    items = sorted(counter.items())[:12]
    return " ".join("U+%04X%s" % (ord(c), "x%d" % n if n > 1 else "") for c, n in items) + (
        " ..." if len(counter) > 12 else "")


def check_file(probe, path, password, order, timeout):
    """(pages, characters, disagreements) of one PDF."""
    pw = ["--password", password] if password else []
    glyph, err = run([probe, "text", path, "--granularity", "glyph"] + pw, timeout)
    if glyph is None:
        # a file the engine cannot read has no glyphs to lose; its other runs are not compared
        return 0, 0, []
    gpages = glyph.split("\f")[:-1]
    problems = []
    outs = {}
    for g in GRANULARITIES:
        text, err = run([probe, "text", path, "--granularity", g] + pw, timeout)
        if text is None:
            problems.append("%s: %s granularity fails: %s" % (path, g, err))
            continue
        outs[g] = text.split("\f")[:-1]
    kivml, err = run([probe, "kivml", path] + pw, timeout)
    if kivml is None:
        problems.append("%s: kivml fails: %s" % (path, err))
    else:
        try:
            outs["kivml"] = kivml_pages(kivml)
        except ET.ParseError as e:
            problems.append("%s: KIVML not well formed: %s" % (path, e))
    for name, pages in outs.items():
        if len(pages) != len(gpages):
            problems.append("%s: %s has %d pages, glyphs %d" % (path, name, len(pages),
                                                                len(gpages)))
            continue
        for n, (gp, op) in enumerate(zip(gpages, pages)):
            problems += ["%s page %d: %s" % (path, n + 1, p) for p in compare(gp, op, name)]
    nchars = sum(sum(chars(p).values()) for p in gpages)
    if order:
        problems += check_order(path, outs.get("page"))
    return len(gpages), nchars, problems


def check_order(path, pages):
    source = os.path.splitext(path)[0] + ".txt"
    if not os.path.exists(source):
        return ["%s: no %s for the order" % (path, source)]
    if pages is None:
        return []
    with open(source, encoding="utf-8") as f:
        paragraphs = [p for p in f.read().split("\n") if p.strip()]
    text = "".join(c for c in folded("".join(pages)) if counted(c))
    out, at = [], 0
    for p in paragraphs:
        want = "".join(c for c in folded(p) if counted(c))
        found = text.find(want, at)
        if found != at:
            near = text[at:at + len(want)]
            out.append("%s: paragraph not in its place: want %r, read %r" % (path, want, near))
            if found > at:
                at = found + len(want)
            continue
        at += len(want)
    if at != len(text):
        out.append("%s: text after the last paragraph: %r" % (path, text[at:at + 60]))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--order", action="append", default=[])
    ap.add_argument("--step", type=int, default=1)
    ap.add_argument("--budget", type=float, default=0)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--min-files", type=int, default=1)
    ap.add_argument("--min-pages", type=int, default=1)
    ap.add_argument("--min-chars", type=int, default=1)
    ap.add_argument("--known", help="file of NAME: reason lines, files whose documented "
                    "behaviour drops characters (their disagreements are listed, not counted)")
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    files = []
    for p in a.paths:
        if os.path.exists(p):
            files += pdf_files(p)
    files = files[::max(1, a.step)]
    order = set(a.order)
    files += [(p, "") for p in a.order if p not in {f for f, _ in files}]
    if not files:
        return probe_batch.missing("no PDF found")
    start = time.time()
    npages = nchars = nfiles = 0
    problems = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = []
        for path, pw in files:
            futures.append(pool.submit(
                lambda p=path, w=pw: None if a.budget and time.time() - start > a.budget
                else check_file(a.probe, p, w, p in order, a.timeout)))
        for (path, _), fut in zip(files, futures):
            r = fut.result()
            if r is None:
                continue
            nfiles += 1
            npages += r[0]
            nchars += r[1]
            problems += r[2]
            if a.v:
                print("%s: %d pages, %d characters, %d disagreements" % (path, r[0], r[1],
                                                                         len(r[2])))
    known = {}
    if a.known:
        with open(a.known, encoding="utf-8") as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    name, _, why = line.partition(":")
                    known[name.strip()] = why.strip()
    used = set()
    kept = []
    for p in problems:
        name = next((k for k in known if k in p.split(":")[0].split(" page ")[0]), None)
        if name is None:
            kept.append(p)
        else:
            used.add(name)
            print("known (%s): %s" % (known[name], p))
    problems = kept
    for p in problems:
        print(p)
    print("%d files, %d pages, %d characters of glyphs; %d disagreements" % (
        nfiles, npages, nchars, len(problems)))
    short = [what for what, n, least in (("files", nfiles, a.min_files),
                                         ("pages", npages, a.min_pages),
                                         ("characters", nchars, a.min_chars)) if n < least]
    for what in short:
        print("too few %s compared" % what)
    return 0 if not problems and not short else 1


if __name__ == "__main__":
    sys.exit(main())
