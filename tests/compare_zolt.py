#!/usr/bin/python3
"""Compares `kivprobe zolt` with outside tools over the corpus:
  length:pages                      qpdf --show-npages
  /Info/Title, /Info/Author, /Info/Producer
                                    pdfinfo -enc UTF-8 (first line, white space collapsed)
  pages[n]/width, pages[n]/height   pdfinfo's page size, exchanged for pages turned 90 or 270
  length:bookmarks                  the outline items pypdf finds (open and closed)
  pages[n]/label                    pypdf's page labels, except where the label is a roman
                                    numeral that we write the document's own way (49 "IL")
  encrypt/length, encrypt/nocopy    qpdf --json's key length and extract capability

usage: compare_zolt.py KIVPROBE [CORPUS] [--step N] [--max-pages N] [--budget S] [--jobs N]
                       [--strict] [-v]
A kivprobe error where the outside tool answers counts as a disagreement; a question the
outside tool cannot answer is not asked. The (file, question) pairs of the ALLOWED list (known,
explained differences) are counted apart; an allowed pair of a file the walk takes whose
disagreement no longer occurs is stale and fails the run, so that an excuse cannot outlive its
reason; the files ALLOWED names are compared whatever the sample. Prints one summary line per
question. Exits 0; with --strict 1 when anything disagrees, an excuse is stale, or fewer than
--min values were compared, 77 when the corpus or a tool is absent.
"""
import csv
import json
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import corpus_walk
import probe_batch

ROMAN = re.compile(r"^[MDCLXVImdclxvi]+$")

# (file, question) pairs where a disagreement is known and explained; they are compared and
# counted apart. The questions: pages, info, size, bookmarks, labels, encrypt.
ALLOWED = {
    # the reader refuses the document or its page tree
    ("q-pages-is-page.pdf", "pages"): "the root of the page tree is a page",
    ("j-poppler-937-0-fuzzed.pdf", "size"): "a broken dictionary in the page tree",
    ("q-issue-99b.pdf", "bookmarks"): "the outline's object is not at its cross-reference offset",
    ("q-issue-202.pdf", "info"): "a malformed /Info dictionary raises where pdfinfo shows nothing",
    ("q-bad-encryption-length.pdf", "pages"): "an unsupported key length: opened in minimum mode",
    ("q-bad-encryption-length.pdf", "encrypt"): "an unsupported key length: opened in minimum mode",
    ("q-filter-on-write.pdf", "pages"): "the open sequence counts one page where /Count is 0",
    # pypdf differs from what qpdf shows of the same objects
    ("q-lin-delete-and-reuse.pdf", "bookmarks"): "pypdf reads the outline of an earlier revision",
    ("q-append-page-content.pdf", "bookmarks"): "pypdf reads the outline of an earlier revision",
    ("j-bug1851498.pdf", "bookmarks"): "pypdf misses the outline item qpdf shows",
    ("q-page-labels-num-tree-damaged.pdf", "labels"): "pypdf drops the damaged number tree",
}


def run(cmd, timeout=60):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, b""
    # a failure's message is on standard error
    return r.returncode, r.stdout if r.returncode == 0 else r.stdout + r.stderr


def zolt_args(path, password, question):
    return ["zolt", path, question] + ([password] if password else [])


def answer(rc, out):
    text = out.decode("utf-8", "replace")
    if text.endswith("\n"):
        text = text[:-1]
    if rc != 0:
        return ("error", text)
    kind, _, value = text.partition(" ")
    return (kind, value)


def as_number(value):
    """The number an answer holds; None for one that holds none (a disagreement, not a crash)."""
    try:
        return float(value)
    except ValueError:
        return None


def norm(text):
    # a zero byte ends our C strings; pdfinfo prints it
    return " ".join(text.split("\n")[0].split("\x00")[0].split())


def pdfinfo(path, password, pages):
    cmd = ["pdfinfo", "-enc", "UTF-8", "-f", "1", "-l", str(pages)]
    if password:
        cmd += ["-upw", password]
    rc, out = run(cmd + [path])
    if rc != 0:
        return None
    info, sizes, rots = {}, {}, {}
    for line in out.decode("utf-8", "replace").split("\n"):
        m = re.match(r"Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+) pts", line)
        if m:
            sizes[int(m.group(1))] = (float(m.group(2)), float(m.group(3)))
            continue
        m = re.match(r"Page\s+(\d+) rot:\s+(-?\d+)", line)
        if m:
            rots[int(m.group(1))] = int(m.group(2)) % 360
            continue
        key, sep, value = line.partition(":")
        if sep and key in ("Title", "Author", "Producer"):
            info[key] = value.strip()
    return info, sizes, rots


def qpdf_pages(path, password):
    rc, out = run(["qpdf", "--password=" + password, "--show-npages", path])
    if rc not in (0, 3):
        return None
    try:
        return int(out.split()[0])
    except (ValueError, IndexError):
        return None


def qpdf_encrypt(path, password):
    rc, out = run(["qpdf", "--password=" + password, "--json=2", "--json-key=encrypt", path])
    if rc not in (0, 3):
        return None
    try:
        e = json.loads(out)["encrypt"]
    except (ValueError, KeyError):
        return None
    if not e.get("encrypted"):
        return 0, 0
    return e["parameters"]["bits"], 0 if e["capabilities"]["extract"] else 1


def pypdf_facts(path, password, pages):
    """Outline items and the first page labels, each None when pypdf cannot tell."""
    script = r"""
import json, sys, warnings
warnings.simplefilter("ignore")
import logging
logging.disable(logging.CRITICAL)
from pypdf import PdfReader
r = PdfReader(sys.argv[1], strict=False)
if r.is_encrypted:
    r.decrypt(sys.argv[2])
out = {}
def count(items):
    n = 0
    for it in items:
        n += count(it) if isinstance(it, list) else 1
    return n
try:
    out["bookmarks"] = count(r.outline)
except Exception:
    pass
try:
    out["labels"] = list(r.page_labels[: int(sys.argv[3])])
except Exception:
    pass
print(json.dumps(out))
"""
    rc, out = run(["/usr/bin/python3", "-c", script, path, password, str(pages)])
    if rc != 0:
        return {}
    try:
        return json.loads(out)
    except ValueError:
        return {}


class Tally:
    def __init__(self):
        self.compared = {}
        self.agree = {}
        self.notes = []  # (question, text) of each disagreement

    def add(self, what, ok, note):
        self.compared[what] = self.compared.get(what, 0) + 1
        self.agree[what] = self.agree.get(what, 0) + (1 if ok else 0)
        if not ok:
            self.notes.append((what, note))


def compare_file(a, name, path, password):
    """The file's questions are gathered first (they follow from the peers' facts alone) and
    asked in one kivprobe process (tests/probe_batch.py), then the answers are tallied."""
    want_pages = qpdf_pages(path, password)
    n = min(want_pages or 0, a.max_pages)
    facts = (want_pages, pdfinfo(path, password, max(n, 1)), pypdf_facts(path, password, n),
             qpdf_encrypt(path, password))
    asked = []
    tally(a, name, facts, lambda q: asked.append(q) or ("error", ""))
    got = {}
    for q, (rc, out, err) in zip(asked, probe_batch.run_many(
            a.kivprobe, [zolt_args(path, password, q) for q in asked], 60)):
        got[q] = answer(rc, out if rc == 0 else out + err)
    return tally(a, name, facts, lambda q: got[q])


def tally(a, name, facts, probe):
    t = Tally()
    want_pages, info, facts, enc = facts
    if want_pages is not None:
        got = probe("length:pages")
        t.add("pages", got == ("number", str(want_pages)),
              "%s: length:pages %s, qpdf %d" % (name, got, want_pages))
    n = min(want_pages or 0, a.max_pages)
    if info is not None:
        fields, sizes, rots = info
        for key in ("Title", "Author", "Producer"):
            got = probe("/Info/" + key)
            if key not in fields:
                ok = got[0] == "error" and got[1].startswith("error 4506")
                if not ok and got[0] in ("string", "name") and norm(got[1]) == "":
                    ok = True
                t.add("info", ok, "%s: /Info/%s %s, pdfinfo none" % (name, key, got))
                continue
            ok = got[0] in ("string", "name") and norm(got[1]) == norm(fields[key])
            t.add("info", ok, "%s: /Info/%s %r, pdfinfo %r" % (name, key, got, fields[key]))
        for page in range(1, n + 1):
            if page not in sizes:
                continue
            w, h = sizes[page]
            if rots.get(page, 0) in (90, 270):
                w, h = h, w
            for q, want in (("width", w), ("height", h)):
                got = probe("pages[%d]/%s" % (page - 1, q))
                ok = (got[0] == "number" and as_number(got[1]) is not None and
                      abs(as_number(got[1]) - want) < 0.01)
                t.add("size", ok, "%s p%d: %s %s, pdfinfo %g" % (name, page, q, got, want))
    if "bookmarks" in facts:
        got = probe("length:bookmarks")
        t.add("bookmarks", got == ("number", str(facts["bookmarks"])),
              "%s: length:bookmarks %s, pypdf %d" % (name, got, facts["bookmarks"]))
    for i, label in enumerate(facts.get("labels", [])):
        got = probe("pages[%d]/label" % i)
        if got[0] == "string" and got[1] != label and ROMAN.match(label) and ROMAN.match(got[1]):
            continue  # a roman numeral written as the documents' own scheme writes it
        t.add("labels", got == ("string", label),
              "%s p%d: label %s, pypdf %r" % (name, i + 1, got, label))
    if enc is not None:
        for q, want in (("encrypt/length", enc[0]), ("encrypt/nocopy", enc[1])):
            got = probe(q)
            ok = got[0] in ("number", "boolean") and as_number(got[1]) == want
            t.add("encrypt", ok, "%s: %s %s, qpdf %s" % (name, q, got, want))
    return t


def excused_files(a, taken):
    """The corpus files ALLOWED names that the sample left out: they are always compared, so that
    an excuse whose disagreement is gone shows as stale."""
    wanted = {name for name, _ in ALLOWED} - taken
    out = []
    with open(os.path.join(a.corpus, "INDEX.tsv"), encoding="utf-8") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            if row["file"] in wanted:
                out.append((row["file"], os.path.join(a.corpus, row["file"]),
                            row.get("password") or ""))
    return out


def main():
    ap = corpus_walk.arg_parser(2)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--min", type=int, default=100, help="fewest values compared with --strict")
    a = ap.parse_args()
    if not (corpus_walk.available(a, "qpdf") and corpus_walk.available(a, "pdfinfo")):
        print("skipped: no corpus, qpdf or pdfinfo")
        return 77 if a.strict else 0
    total = Tally()
    with ThreadPoolExecutor(max_workers=max(a.jobs, 1)) as pool:
        files = list(corpus_walk.files(a, "qpdf"))
        files += excused_files(a, {name for name, _, _ in files})
        futures = [pool.submit(compare_file, a, name, path, pw) for name, path, pw in files]
        allowed = 0
        stale = []
        for (name, _, _), f in zip(files, futures):
            t = f.result()
            excused = {q for (n, q) in ALLOWED if n == name}
            for q in sorted(excused):
                if not any(what == q for what, _ in t.notes):
                    stale.append("%s %s (%s)" % (name, q, ALLOWED[(name, q)]))
            for what, note in t.notes:
                if what in excused:
                    allowed += 1
                    if a.v:
                        print("allowed (%s): %s" % (ALLOWED[(name, what)], note))
                else:
                    total.notes.append((what, note))
            for k in t.compared:
                if k in excused:
                    continue
                total.compared[k] = total.compared.get(k, 0) + t.compared[k]
                total.agree[k] = total.agree.get(k, 0) + t.agree[k]
    if a.v:
        for _, note in total.notes:
            print(note)
    for item in stale:
        print("stale excuse, the disagreement no longer occurs: " + item)
    compared = sum(total.compared.values())
    for k in sorted(total.compared):
        c, g = total.compared[k], total.agree[k]
        print("%-9s compared %5d, agree %5d (%.1f%%)" % (k, c, g, 100.0 * g / c))
    print("all       compared %5d, disagree %d, allowed disagreements %d, stale excuses %d"
          % (compared, len(total.notes), allowed, len(stale)))
    if a.strict and (total.notes or stale or compared < a.min):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
