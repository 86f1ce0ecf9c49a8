#!/usr/bin/python3
"""Times two kivprobe builds on the same corpus files, alternating file by file so that a load
that comes and goes on a shared machine falls on both alike, and prints pages per second of each.

    compare_speed.py BEFORE AFTER [CORPUS_DIR] [--files N] [--runs N] [--granularity G] [--largest]

Each run is `kivprobe text FILE --granularity G` (word by default) with its output counted and
thrown away; a page is a form feed of the output. Time is the processor time of the child (user
plus system), which other processes do not inflate. Pages per second = pages of the sample / the
median over runs of the sample's total time. The sample is every k-th file of INDEX.tsv without
a password, k chosen to give N files, or with --largest the N largest of them. Files whose outputs differ in page count are left out and
counted.
"""
import argparse
import os
import statistics
import subprocess
import sys


def child_time(cmd):
    before = os.times()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600)
    after = os.times()
    spent = (after.children_user - before.children_user) + (after.children_system -
                                                            before.children_system)
    return spent, r.stdout.count(b"\f")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("corpus", nargs="?", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "corpus"))
    ap.add_argument("--files", type=int, default=150)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--granularity", default="word")
    ap.add_argument("--largest", action="store_true",
                    help="the N largest files instead of every k-th")
    o = ap.parse_args()
    index = os.path.join(o.corpus, "INDEX.tsv")
    if not os.path.isfile(index):
        print("corpus absent: %s" % o.corpus)
        return 77
    rows = []
    with open(index, encoding="utf-8") as f:
        for line in f.read().splitlines()[1:]:
            cols = line.split("\t")
            if cols and cols[0] and (len(cols) < 3 or not cols[2]):
                rows.append(cols[0])
    paths = [os.path.join(o.corpus, r) for r in rows if os.path.isfile(os.path.join(o.corpus, r))]
    if o.largest:
        sample = sorted(paths, key=os.path.getsize, reverse=True)[:o.files]
    else:
        step = max(1, len(paths) // max(1, o.files))
        sample = paths[::step][:o.files]
    totals = {"before": [], "after": []}
    pages = {"before": 0, "after": 0}
    mismatched = 0
    for run in range(o.runs):
        t = {"before": 0.0, "after": 0.0}
        for path in sample:
            got = {}
            for name in ("before", "after") if run % 2 == 0 else ("after", "before"):
                probe = o.before if name == "before" else o.after
                spent, n = child_time([probe, "text", path, "--granularity", o.granularity])
                t[name] += spent
                got[name] = n
            if run == 0:
                if got["before"] != got["after"]:
                    mismatched += 1
                pages["before"] += got["before"]
                pages["after"] += got["after"]
        for name in t:
            totals[name].append(t[name])
    for name in ("before", "after"):
        med = statistics.median(totals[name])
        print("%-6s %d files, %d pages, %.2f s median of %d runs, %.1f pages/s" %
              (name, len(sample), pages[name], med, o.runs, pages[name] / med if med else 0))
    print("files with different page counts: %d" % mismatched)
    return 0 if pages["before"] > 0 and mismatched == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
