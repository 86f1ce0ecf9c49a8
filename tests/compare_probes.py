#!/usr/bin/python3
"""Runs two kivprobe builds over the corpus and says whether they give the same bytes: the text
of the first pages at page, word, zone and glyph granularity, and for each of those pages the
result hierarchy (`tree`), the character records (`chars`) and the content-order glyphs
(`glyphs`). Standard output and exit status are compared; a run that hangs or is killed by a
signal counts as different.

    compare_probes.py BEFORE AFTER [CORPUS_DIR] [--pages N] [--jobs N] [--only K[,K...]]
                      [--limit FILES] [--min-runs N] [--pageopt LIST] [-v]

--pageopt passes a page option list to the text and tree runs (for instance
'layoutanalysis={forcelayoutanalysis=2}' to compare the layout analysis on every page).

Prints "identical I different D" and exits 1 when anything differs or fewer than --min-runs
(default 1) comparisons were made, 77 when the corpus is absent.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

KINDS = ["page", "word", "zone", "glyph", "tree", "chars", "glyphs"]


def corpus_files(corpus):
    index = os.path.join(corpus, "INDEX.tsv")
    rows = []
    with open(index, encoding="utf-8") as f:
        for line in f.read().splitlines()[1:]:
            cols = line.split("\t")
            if cols and cols[0]:
                rows.append((cols[0], cols[2] if len(cols) > 2 else ""))
    return rows


def commands(path, pw, kind, pages, pageopt=""):
    if kind in ("page", "word", "zone", "glyph"):
        cmd = ["text", path, "--pages", "1-%d" % pages, "--granularity", kind]
        if pw:
            cmd += ["--password", pw]
        if pageopt:
            cmd += ["--pageopt", pageopt]
        return [cmd]
    out = []
    for n in range(1, pages + 1):
        cmd = [kind, path, str(n)]
        if pw:
            cmd.append(pw)
        if pageopt and kind == "tree":
            cmd += ["--pageopt", pageopt]
        out.append(cmd)
    return out


def run(probe, args):
    try:
        r = subprocess.run([probe] + args, capture_output=True, timeout=300)
        return r.returncode, r.stdout
    except subprocess.TimeoutExpired:
        return "timeout", b""


def compare(before, after, args):
    a = run(before, args)
    b = run(after, args)
    same = a == b and a[0] != "timeout" and (not isinstance(a[0], int) or a[0] >= 0)
    return same, args


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("corpus", nargs="?", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "corpus"))
    ap.add_argument("--pages", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--only", default=",".join(KINDS))
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--min-runs", type=int, default=1)
    ap.add_argument("--pageopt", default="")
    ap.add_argument("-v", action="store_true")
    o = ap.parse_args()
    if not os.path.isfile(os.path.join(o.corpus, "INDEX.tsv")):
        print("corpus absent: %s" % o.corpus)
        return 77
    kinds = [k for k in o.only.split(",") if k]
    for k in kinds:
        if k not in KINDS:
            ap.error("unknown kind %s" % k)
    files = corpus_files(o.corpus)
    if o.limit > 0:
        files = files[:o.limit]
    jobs = []
    for name, pw in files:
        path = os.path.join(o.corpus, name)
        if not os.path.isfile(path):
            continue
        for kind in kinds:
            jobs.extend(commands(path, pw, kind, o.pages, o.pageopt))
    same = differ = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=o.jobs) as ex:
        for ok, args in ex.map(lambda a: compare(o.before, o.after, a), jobs):
            if ok:
                same += 1
            else:
                differ += 1
                print("different: kivprobe %s" % " ".join(args))
            if o.v and (same + differ) % 500 == 0:
                print("... %d compared" % (same + differ), file=sys.stderr)
    print("identical %d different %d" % (same, differ))
    return 0 if differ == 0 and same >= o.min_runs else 1


if __name__ == "__main__":
    sys.exit(main())
