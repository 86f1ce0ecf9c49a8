"""The corpus walk of the comparison scripts: their common arguments and the files of the
corpus's INDEX.tsv (file, origin, password) taken in order until the time budget runs out."""
import argparse
import csv
import os
import shutil
import time

DEFAULT_CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared",
                              "corpus")


def parse_args(max_pages):
    return arg_parser(max_pages).parse_args()


def arg_parser(max_pages):
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("corpus", nargs="?", default=DEFAULT_CORPUS)
    ap.add_argument("--max-pages", type=int, default=max_pages)
    ap.add_argument("--budget", type=float, default=600)
    ap.add_argument("--step", type=int, default=1, help="take every STEP'th file")
    ap.add_argument("-v", action="store_true")
    return ap


def available(a, tool):
    return os.path.exists(os.path.join(a.corpus, "INDEX.tsv")) and shutil.which(tool) is not None


def files(a, tool):
    """(name, path, password) of every corpus file while the budget lasts; prints "skipped" and
    yields nothing when the corpus or the reference tool is absent."""
    if not available(a, tool):
        print("skipped: no corpus or no %s" % tool)
        return
    with open(os.path.join(a.corpus, "INDEX.tsv"), encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    start = time.time()
    for row in rows[::max(a.step, 1)]:
        if time.time() - start > a.budget:
            print("time budget reached")
            return
        yield row["file"], os.path.join(a.corpus, row["file"]), row.get("password") or ""
