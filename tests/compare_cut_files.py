#!/usr/bin/python3
"""Reads corpus files cut short or padded, the commonest damage, and counts the words kivprobe
gets back against those mutool gets back from the same damaged file. Each corpus file (every
--step-th, not those that need a password) is damaged four ways in a temporary folder:

- cut_trailer: cut before its trailer (a classic table: at the last "trailer" keyword; a
  cross-reference stream: at the last "startxref", the stream staying whole);
- cut_xref: cut at its last section (the last "xref" keyword, or the last cross-reference
  stream's object);
- cut_90: cut at 90 % of its bytes, inside an object as a rule;
- padded: followed by 20 KB of zero bytes.

For each, the words of `kivprobe text FILE` and of `mutool draw -F txt FILE` are compared as
multisets: the words mutool gives that kivprobe gives too count as recovered (a kivprobe error
recovers none).

    compare_cut_files.py KIVPROBE CORPUS_DIR [--step N] [--jobs N] [--min-ratio R]
                         [--min-files N] [--min-group-files N] [-v]

Prints per shape and kind of file (table, stream) "files F failed E mutool words W recovered R
ratio Q", then the whole. Each shape of each kind is held on its own, so that a few files with
most of the words cannot hide the others: it must hold at least --min-group-files damaged copies
(default 1) and, where mutool gave at least 100 words in it, reach --min-ratio (default 0.9).
A damaged copy that kivprobe ends with an error while mutool recovers words from it fails the
check (named on a line of its own). Exit status 0 when all of this holds, the whole ratio
reaches --min-ratio over at least --min-files files damaged (default 1) and mutool gave some
words; 1 otherwise, or when kivprobe ended with a status other than 0 and 1; 77 when the corpus
or mutool is absent.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

import probe_batch

TIMEOUT = 120
SHAPES = ["cut_trailer", "cut_xref", "cut_90", "padded"]
KINDS = ["table", "stream"]
MIN_GROUP_WORDS = 100  # a shape of a kind with fewer mutool words is held by its errors alone


def last_xref_stream(data):
    """The offset of the header of the last object whose dictionary says /Type /XRef, or -1."""
    best = -1
    for m in re.finditer(rb"\d+\s+\d+\s+obj\s*<<", data):
        head = data[m.end():m.end() + 4096].split(b"stream", 1)[0]
        if re.search(rb"/Type\s*/XRef\b", head):
            best = m.start()
    return best


def shapes(data):
    """(kind, {shape: damaged bytes}), or None for a file without a last section to cut at."""
    sx = data.rfind(b"startxref")
    if sx < 0:
        return None
    xs = last_xref_stream(data)
    xr = -1
    for m in re.finditer(rb"(?<!start)xref\s", data):
        xr = m.start()
    out = {}
    if xs > xr:
        kind = "stream"
        out["cut_trailer"] = data[:sx]
        out["cut_xref"] = data[:xs]
    elif xr >= 0:
        kind = "table"
        tr = data.rfind(b"trailer", xr, sx)
        if tr < 0:
            return None
        out["cut_trailer"] = data[:tr]
        out["cut_xref"] = data[:xr]
    else:
        return None
    out["cut_90"] = data[:len(data) * 9 // 10]
    out["padded"] = data + b"\0" * 20480
    return kind, out


def mutool_words(path):
    try:
        r = subprocess.run(["mutool", "draw", "-q", "-F", "txt", "-o", "-", path],
                           capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return collections.Counter()
    return collections.Counter(r.stdout.decode("utf-8", "replace").split())


def kiv_words(probe, path):
    status, out, err = probe_batch.run_one(probe, ["text", path], TIMEOUT)
    if status != 0:
        said = err.decode("utf-8", "replace").strip().splitlines()
        return collections.Counter(), said[-1] if said else "status %d" % status
    return collections.Counter(out.decode("utf-8", "replace").split()), ""


def one(probe, corpus, tmp, name):
    """Rows (kind, shape, mutool words, recovered, error) for one corpus file."""
    with open(os.path.join(corpus, name), "rb") as f:
        found = shapes(f.read())
    if found is None:
        return []
    kind, damaged = found
    rows = []
    for shape in SHAPES:
        path = os.path.join(tmp, "%s.%s.pdf" % (name, shape))
        with open(path, "wb") as f:
            f.write(damaged[shape])
        want = mutool_words(path)
        got, err = kiv_words(probe, path)
        os.unlink(path)
        rows.append((name, kind, shape, sum(want.values()), sum((want & got).values()), err))
    return rows


def corpus_files(corpus, step):
    names = []
    with open(os.path.join(corpus, "INDEX.tsv"), encoding="utf-8") as f:
        next(f)
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if len(cols) >= 3 and cols[2]:
                continue  # needs a password
            names.append(cols[0])
    return names[::step]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("corpus")
    ap.add_argument("--step", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--min-ratio", type=float, default=0.9)
    ap.add_argument("--min-files", type=int, default=1)
    ap.add_argument("--min-group-files", type=int, default=1)
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    if not os.path.isfile(os.path.join(a.corpus, "INDEX.tsv")) or shutil.which("mutool") is None:
        print("no corpus at %s or no mutool" % a.corpus)
        return 77
    names = corpus_files(a.corpus, a.step)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
            for r in ex.map(lambda n: one(a.kivprobe, a.corpus, tmp, n), names):
                rows.extend(r)
    totals = collections.defaultdict(lambda: [0, 0, 0, 0])
    faults = 0
    for name, kind, shape, want, got, err in rows:
        if a.v and got < want:
            print("%s %s: %d of %d words%s" % (name, shape, got, want, " (" + err + ")" if err else ""))
        if err and want > 0:
            print("FAIL: %s %s: kivprobe failed (%s) where mutool recovers %d words"
                  % (name, shape, err, want))
            faults += 1
        for key in ((shape, kind), (shape, "all"), ("all", "all")):
            t = totals[key]
            t[0] += 1
            t[1] += err != ""
            t[2] += want
            t[3] += got
    for key in sorted(totals):
        n, failed, want, got = totals[key]
        print("%-11s %-6s files %4d failed %4d mutool words %8d recovered %8d ratio %.3f" %
              (key[0], key[1], n, failed, want, got, got / want if want else 0.0))
    for shape in SHAPES:
        for kind in KINDS:
            n, _, want, got = totals[(shape, kind)]
            if n < a.min_group_files:
                print("FAIL: %s %s: %d damaged files, fewer than %d" % (shape, kind, n,
                                                                      a.min_group_files))
                faults += 1
            elif want >= MIN_GROUP_WORDS and got < a.min_ratio * want:
                print("FAIL: %s %s: ratio %.3f below %.3f" % (shape, kind, got / want,
                                                            a.min_ratio))
                faults += 1
    n, _, want, got = totals[("all", "all")]
    files = n // len(SHAPES)
    ratio = got / want if want else 0.0
    ok = want > 0 and files >= a.min_files and ratio >= a.min_ratio and faults == 0
    print("files %d ratio %.3f (minimum %.3f over %d files)" % (files, ratio, a.min_ratio,
                                                               a.min_files))
    return 0 if ok and not probe_batch.faults else 1


if __name__ == "__main__":
    sys.exit(main())
