#!/usr/bin/python3
"""Scores the reading order of pages made by make_pages.py against the order they were written in.

    /usr/bin/python3 bench/reading/score_pages.py KIVPROBE DIR [--check] [--no-mutool]

Reads the page each case names (cases.tsv) with KIV's default, with KIV and the page option
layoutanalysis={layoutcolumnhint=none} (the zones in the order the page drew them), and with
mutool (mutool draw -F txt); each text against NAME.txt as bench/groundtruth/score.py compares
texts (words NFKC-normalised, punctuation stripped; order: the longest common subsequence over
the matched words), a list's bullet or dash standing alone counted as a word. Prints each
page's three orders, then per kind and shape the mean and the lowest of each.

--check exits 1 unless every page was read by KIV both ways, at least MIN_PAGES pages and
MIN_WORDS words were scored, KIV's default order averages at least 0.99 over the pages, no page
reads under 0.95, and KIV's default averages no lower than with layoutcolumnhint=none (the pages
are drawn in reading order). A run that fails counts as order 0.
"""
import collections
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "groundtruth"))
from score import lcs, words  # noqa: E402

MIN_PAGES = 4
MIN_WORDS = 400
MEAN_FLOOR = 0.99
PAGE_FLOOR = 0.95
NONE_OPTION = "layoutanalysis={layoutcolumnhint=none}"


def read(cmd):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=300)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if r.returncode != 0:
        return None
    return r.stdout.decode("utf-8", "replace")


# A list's bullets and dashes, which the word comparison strips as punctuation, stand for one
# word of their own (MARK) when they stand alone: where they are read beside their items counts.
MARKS = set("\u2022\u2023\u2043\u25e6\u25aa\u25ab\u25a0\u25a1\u25cf\u25cb\u25ba\u25b8"
            "\u27a2\u2013\u2014\u2212\u2219\u00b7-*")


def marked(text):
    return " ".join("MARK" if tok and set(tok) <= MARKS else tok for tok in text.split())


def order(truth, text):
    """The word order of text against truth (0 for a failed run), and the words matched."""
    if text is None:
        return 0.0, 0
    got = words(marked(text))
    m = sum((collections.Counter(truth) & collections.Counter(got)).values())
    return (lcs(truth, got) / m if m else 0.0), m


def main(argv):
    check = "--check" in argv
    mutool = "--no-mutool" not in argv
    args = [a for a in argv if not a.startswith("--")]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    probe, folder = args
    cases = []
    with open(os.path.join(folder, "cases.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.strip():
                cols = line.rstrip("\n").split("\t")
                cases.append((cols[0], cols[1], cols[2], cols[3], int(cols[4])))
    tools = [("kiv", lambda pdf, p: [probe, "text", pdf, "--pages", "%d-%d" % (p, p)]),
             ("none", lambda pdf, p: [probe, "text", pdf, "--pages", "%d-%d" % (p, p),
                                      "--pageopt", NONE_OPTION])]
    if mutool:
        tools.append(("mutool", lambda pdf, p: ["mutool", "draw", "-q", "-F", "txt", "-o", "-",
                                                pdf, str(p)]))
    problems = []
    groups = collections.OrderedDict()
    scored_words = 0
    for name, kind, shape, engine, page in cases:
        pdf = os.path.join(folder, name + ".pdf")
        with open(os.path.join(folder, name + ".txt"), encoding="utf-8") as f:
            truth = words(marked(f.read()))
        row = {}
        for tool, cmd in tools:
            text = read(cmd(pdf, page))
            if text is None and tool != "mutool":
                problems.append("%s: kivprobe (%s) failed" % (name, tool))
            row[tool], m = order(truth, text)
            if tool == "kiv":
                scored_words += m
        for key in ("%s all" % kind, "%s %s" % (kind, shape), "%s %s %s" % (kind, shape, engine)):
            groups.setdefault(key, []).append(row)
        print("%-26s " % name + "  ".join("%s %.3f" % (t, row[t]) for t, _ in tools))
        if row["kiv"] < PAGE_FLOOR:
            problems.append("%s: KIV's order %.3f under %.2f" % (name, row["kiv"], PAGE_FLOOR))
    print()
    print("%-28s %5s  %s" % ("group", "pages", "  ".join("%-6s mean  low " % t for t, _ in tools)))
    for key, rows in groups.items():
        print("%-28s %5d  " % (key, len(rows)) + "  ".join(
            "%-6s %.3f %.3f" % (t, sum(r[t] for r in rows) / len(rows), min(r[t] for r in rows))
            for t, _ in tools))
    allrows = [r for k, rows in groups.items() if k.endswith(" all") for r in rows]
    if len(allrows) < MIN_PAGES:
        problems.append("%d pages scored, fewer than %d" % (len(allrows), MIN_PAGES))
    if scored_words < MIN_WORDS:
        problems.append("%d words matched, fewer than %d" % (scored_words, MIN_WORDS))
    if allrows:
        mean = sum(r["kiv"] for r in allrows) / len(allrows)
        mean_none = sum(r["none"] for r in allrows) / len(allrows)
        if mean < MEAN_FLOOR:
            problems.append("KIV's mean order %.3f under %.2f" % (mean, MEAN_FLOOR))
        if mean + 1e-9 < mean_none:
            problems.append("KIV's mean order %.3f under layoutcolumnhint=none's %.3f"
                            % (mean, mean_none))
    for p in problems:
        print("problem: " + p, file=sys.stderr)
    return 1 if check and problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
