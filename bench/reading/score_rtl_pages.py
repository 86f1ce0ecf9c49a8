#!/usr/bin/python3
"""Scores the logical order of right-to-left pages made by make_rtl_pages.py against their source.

    /usr/bin/python3 bench/reading/score_rtl_pages.py KIVPROBE DIR [--no-peers] [--check]
        [--min-pages N] [--min-words N] [--order-floor F] [--exact-floor F]

Reads every page of each case (cases.tsv) with KIV ("kivprobe text"), mutool (draw -F txt) and
pdftotext, and compares each text with NAME.txt two ways:
  order  the words as bench/groundtruth/score.py compares them (NFKC, punctuation stripped from
         a word's ends): their longest common subsequence over the source's words (a word not
         read, or read with its letters in visual order, counts as out of place);
  exact  the tokens between blanks as they stand (NFKC, signs kept: a "%" or "." on the wrong side
         of a number, or digit groups swapped, count): the longest common subsequence over the
         source's tokens.
Prints each page's figures per tool, then per engine and script and over all pages the mean and
the lowest of each.

--check exits 1 unless KIV read every case, at least --min-pages pages and --min-words words were
scored, and KIV's means reach --order-floor and --exact-floor. A run that fails counts as 0.
"""
import argparse
import collections
import os
import subprocess
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "groundtruth"))
from score import lcs, words  # noqa: E402
from score_pages import read  # noqa: E402


def tokens(text):
    return unicodedata.normalize("NFKC", text).split()


def scores(truth, text):
    """(order, exact, words matched) of text against the source's text; order counts a word
    not read as out of order (matched words in order over the source's words)."""
    if text is None:
        return 0.0, 0.0, 0
    tw, gw = words(truth), words(text)
    m = sum((collections.Counter(tw) & collections.Counter(gw)).values())
    order = lcs(tw, gw) / len(tw) if tw else 0.0
    tt = tokens(truth)
    exact = lcs(tt, tokens(text)) / len(tt) if tt else 0.0
    return order, exact, m


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("folder")
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--min-pages", type=int, default=4)
    ap.add_argument("--min-words", type=int, default=300)
    ap.add_argument("--order-floor", type=float, default=0.0)
    ap.add_argument("--exact-floor", type=float, default=0.0)
    a = ap.parse_args()
    cases = []
    index = os.path.join(a.folder, "cases.tsv")
    if os.path.exists(index):
        with open(index, encoding="utf-8") as f:
            cases = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    tools = [("kiv", lambda pdf: [a.probe, "text", pdf])]
    if not a.no_peers:
        tools += [("mutool", lambda pdf: ["mutool", "draw", "-q", "-F", "txt", "-o", "-", pdf]),
                  ("pdftotext", lambda pdf: ["pdftotext", "-enc", "UTF-8", pdf, "-"])]
    problems = []
    groups = collections.OrderedDict()
    pages = kivwords = 0
    for row in cases:
        name, engine, script = row[0], row[1], row[2]
        pdf = os.path.join(a.folder, name + ".pdf")
        with open(os.path.join(a.folder, name + ".txt"), encoding="utf-8") as f:
            truth = f.read()
        got = {}
        for tool, cmd in tools:
            text = read(cmd(pdf))
            if text is None and tool == "kiv":
                problems.append("%s: kivprobe failed" % name)
            got[tool] = scores(truth, text)
        pages += int(row[6]) if len(row) > 6 and row[6].isdigit() else 1
        kivwords += got["kiv"][2]
        for key in ("all", engine, "%s %s" % (engine, script)):
            groups.setdefault(key, []).append(got)
        print("%-18s " % name + "  ".join("%s %.3f %.3f" % (t, got[t][0], got[t][1])
                                          for t, _ in tools))
    print()
    print("%-16s %5s  %s" % ("group", "cases", "  ".join(
        "%-9s order (low)  exact (low)" % t for t, _ in tools)))
    for key, rows in groups.items():
        print("%-16s %5d  " % (key, len(rows)) + "  ".join(
            "%-9s %.3f (%.3f)  %.3f (%.3f)" % (
                t, sum(r[t][0] for r in rows) / len(rows), min(r[t][0] for r in rows),
                sum(r[t][1] for r in rows) / len(rows), min(r[t][1] for r in rows))
            for t, _ in tools))
    rows = groups.get("all", [])
    if pages < a.min_pages:
        problems.append("%d pages scored, fewer than %d" % (pages, a.min_pages))
    if kivwords < a.min_words:
        problems.append("%d words matched, fewer than %d" % (kivwords, a.min_words))
    if rows:
        order = sum(r["kiv"][0] for r in rows) / len(rows)
        exact = sum(r["kiv"][1] for r in rows) / len(rows)
        if order < a.order_floor:
            problems.append("KIV's mean order %.3f under %.3f" % (order, a.order_floor))
        if exact < a.exact_floor:
            problems.append("KIV's mean exact order %.3f under %.3f" % (exact, a.exact_floor))
    for p in problems:
        print("problem: " + p, file=sys.stderr)
    return 1 if a.check and problems else 0


if __name__ == "__main__":
    sys.exit(main())
