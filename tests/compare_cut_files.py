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
                         [--floor SHAPE:KIND=R ...] [--min-files N] [--min-group-files N]
                         [--min-groups N] [-v]

Prints per shape and kind of file (table, stream) "files F failed E mutool words W recovered R
ratio Q", then the whole. Each shape of each kind is held on its own, so that a few files with
most of the words cannot hide the others: it must hold at least --min-group-files damaged copies
(default 1), and its ratio must reach its floor (--floor, as measured for the sample less a
margin; --min-ratio, default 0.9, for a group without one). A group where mutool gives fewer
than 100 words is compared with the words pdftotext gives from its copies instead; where
neither reader gives 100, the group says "not compared" and holds nothing: at least
--min-groups of the eight groups must be compared (default 8). A damaged copy that kivprobe
ends with an error while mutool reads it without one, or while either reader recovers words
from it (pdftotext reads the copies both fail), fails the check (named on a line of its own).
Exit status 0 when all of this holds, the whole ratio reaches --min-ratio over at least
--min-files files damaged (default 1) and mutool gave some words; 1 otherwise, or when kivprobe
ended with a status other than 0 and 1; 77 when the corpus, mutool or pdftotext is absent.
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


def reader_words(cmd):
    """(status, words) of a reader's text on standard output; a reader past TIMEOUT fails."""
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return -1, collections.Counter()
    return r.returncode, collections.Counter(r.stdout.decode("utf-8", "replace").split())


def mutool_words(path):
    return reader_words(["mutool", "draw", "-q", "-F", "txt", "-o", "-", path])


def kiv_words(probe, path):
    status, out, err = probe_batch.run_one(probe, ["text", path], TIMEOUT)
    if status != 0:
        said = err.decode("utf-8", "replace").strip().splitlines()
        return collections.Counter(), said[-1] if said else "status %d" % status
    return collections.Counter(out.decode("utf-8", "replace").split()), ""


def one(probe, corpus, tmp, name):
    """Rows [name, kind, shape, mutool status, mutool words, recovered of them, kivprobe's words,
    error] for one corpus file."""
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
        status, want = mutool_words(path)
        got, err = kiv_words(probe, path)
        os.unlink(path)
        rows.append([name, kind, shape, status, sum(want.values()), sum((want & got).values()),
                     got, err])
    return rows


def second_reader(corpus, tmp, row):
    """(pdftotext's words, recovered of them) for the damaged copy of a row."""
    name, _, shape = row[:3]
    with open(os.path.join(corpus, name), "rb") as f:
        data = shapes(f.read())[1][shape]
    path = os.path.join(tmp, "%s.%s.pdf" % (name, shape))
    with open(path, "wb") as f:
        f.write(data)
    _, want = reader_words(["pdftotext", "-q", "-enc", "UTF-8", path, "-"])
    os.unlink(path)
    return sum(want.values()), sum((want & row[6]).values())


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


def floors(given, default):
    """{(shape, kind): floor} from SHAPE:KIND=R arguments, default for the groups not named."""
    out = {(shape, kind): default for shape in SHAPES for kind in KINDS}
    for g in given:
        m = re.fullmatch(r"(\w+):(\w+)=([0-9.]+)", g)
        if m is None or (m[1], m[2]) not in out:
            raise SystemExit("--floor %s: not SHAPE:KIND=R with a shape of %s and a kind of %s"
                             % (g, ",".join(SHAPES), ",".join(KINDS)))
        out[(m[1], m[2])] = float(m[3])
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("corpus")
    ap.add_argument("--step", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--min-ratio", type=float, default=0.9)
    ap.add_argument("--floor", action="append", default=[])
    ap.add_argument("--min-files", type=int, default=1)
    ap.add_argument("--min-group-files", type=int, default=1)
    ap.add_argument("--min-groups", type=int, default=len(SHAPES) * len(KINDS))
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    floor = floors(a.floor, a.min_ratio)
    if (not os.path.isfile(os.path.join(a.corpus, "INDEX.tsv")) or shutil.which("mutool") is None
            or shutil.which("pdftotext") is None):
        print("no corpus at %s, or no mutool or pdftotext" % a.corpus)
        return 77
    names = corpus_files(a.corpus, a.step)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
            for r in ex.map(lambda n: one(a.kivprobe, a.corpus, tmp, n), names):
                rows.extend(r)
            # pdftotext reads the copies of the groups mutool gives few words in, and those
            # kivprobe and mutool both fail
            mutool = collections.Counter()
            for r in rows:
                mutool[(r[2], r[1])] += r[4]
            second = [r for r in rows
                      if mutool[(r[2], r[1])] < MIN_GROUP_WORDS or (r[7] and r[3] != 0)]
            read = dict(zip(map(id, second),
                            ex.map(lambda r: second_reader(a.corpus, tmp, r), second)))
    # files, failed, mutool words, recovered, pdftotext words, recovered
    totals = collections.defaultdict(lambda: [0] * 6)
    faults = 0
    for row in rows:
        name, kind, shape, status, want, got, _, err = row
        want2, got2 = read.get(id(row), (0, 0))
        if a.v and got < want:
            print("%s %s: %d of %d words%s" % (name, shape, got, want,
                                              " (" + err + ")" if err else ""))
        if err and (want > 0 or want2 > 0 or status == 0):
            print("FAIL: %s %s: kivprobe failed (%s) where mutool %s and recovers %d words, "
                  "pdftotext %d" % (name, shape, err, "reads it" if status == 0 else "fails",
                                    want, want2))
            faults += 1
        for key in ((shape, kind), (shape, "all"), ("all", "all")):
            t = totals[key]
            for k, v in enumerate((1, err != "", want, got, want2, got2)):
                t[k] += v
    for key in sorted(totals):
        n, failed, want, got = totals[key][:4]
        print("%-11s %-6s files %4d failed %4d mutool words %8d recovered %8d ratio %.3f" %
              (key[0], key[1], n, failed, want, got, got / want if want else 0.0))
    compared = 0
    for shape in SHAPES:
        for kind in KINDS:
            n, _, want, got, second, got2 = totals[(shape, kind)]
            if n < a.min_group_files:
                print("FAIL: %s %s: %d damaged files, fewer than %d" % (shape, kind, n,
                                                                      a.min_group_files))
                faults += 1
                continue
            reader = "mutool"
            if want < MIN_GROUP_WORDS:
                if second < MIN_GROUP_WORDS:
                    print("%s %s: not compared: fewer than %d words from mutool (%d) and from "
                          "pdftotext (%d)" % (shape, kind, MIN_GROUP_WORDS, want, second))
                    continue
                reader, want, got = "pdftotext", second, got2
            compared += 1
            ratio = got / want
            print("%s %s: ratio %.3f of %s's words, floor %.3f%s" %
                  (shape, kind, ratio, reader, floor[(shape, kind)],
                   "" if ratio >= floor[(shape, kind)] else ": FAIL"))
            if ratio < floor[(shape, kind)]:
                faults += 1
    if compared < a.min_groups:
        print("FAIL: %d groups compared, fewer than %d" % (compared, a.min_groups))
        faults += 1
    n, _, want, got, _, _ = totals[("all", "all")]
    files = n // len(SHAPES)
    ratio = got / want if want else 0.0
    ok = want > 0 and files >= a.min_files and ratio >= a.min_ratio and faults == 0
    print("files %d ratio %.3f (minimum %.3f over %d files)" % (files, ratio, a.min_ratio,
                                                               a.min_files))
    return 0 if ok and not probe_batch.faults else 1


if __name__ == "__main__":
    sys.exit(main())
