#!/usr/bin/python3
"""Scores KIV beside pdftotext on the ground-truth set made by make_groundtruth.py, in one run.

    /usr/bin/python3 bench/groundtruth/score.py KIVPROBE OUTDIR [--check]

Both tools read page 1 of every case (KIV: "kivprobe text FILE" at page granularity; pdftotext in
its default reading-order mode). Texts are compared as word sequences: NFKC-normalised, split at
white space, punctuation stripped from both ends of a word, every CJK ideograph a word of its
own. Word precision and recall come from the multiset of words; reading order is the longest
common subsequence of the two sequences divided by the number of matched words (1.0: every
matched word in its place). A tool that fails on a case scores nothing there. Per feature group
the figures are pooled over its cases.

--check: exits 1 unless every case was scored by both tools, every group compared at least 20
words, every group of REQUIRED is there, on every group KIV's word F1 and reading order reach
the group's absolute floor (FLOORS: what KIV reaches today against the ground truth; a group
without a floor fails), and KIV's word F1 and reading order are at least pdftotext's; reading
order is not held against the groups named by --order-pending=GROUP,GROUP (work that waits for
later stages). pdftotext is weak on turned pages and right-to-left text, so matching it alone
would let KIV fall as far there. The figures are printed either way.
"""
import collections
import os
import subprocess
import sys
import unicodedata


# Per group, the word F1 and reading order KIV must reach against the ground truth: today's
# figures (1.000 everywhere but the footnote group's F1, 0.986, where the footnote marker joins
# its word), less what one or two words of the larger groups take.
FLOORS = {
    "one column": (0.99, 0.99), "hyphenation": (0.99, 0.99), "drawing order": (0.99, 0.99),
    "rotated": (0.99, 0.99), "german": (0.99, 0.99), "greek": (0.99, 0.99),
    "cyrillic": (0.99, 0.99), "hebrew": (0.99, 0.99), "arabic": (0.99, 0.99),
    "chinese": (0.99, 0.99), "tables": (0.99, 0.99), "two columns": (0.99, 0.99),
    "ligatures": (0.99, 0.99), "footnotes": (0.98, 0.99),
}
# The groups the quick set makes as well (our own writer, groff, pdfTeX's one-column and table
# cases): --check fails when one of them is missing.
REQUIRED = ("one column", "hyphenation", "drawing order", "rotated", "german", "greek",
            "cyrillic", "hebrew", "arabic", "chinese", "tables", "two columns")


def is_cjk(ch):
    return unicodedata.category(ch) == "Lo" and 0x2E80 <= ord(ch) <= 0x9FFF


def words(text):
    out = []
    for tok in unicodedata.normalize("NFKC", text).split():
        tok = tok.strip("".join(c for c in set(tok) if unicodedata.category(c).startswith("P")))
        tok = tok.replace("\u00ad", "")
        if not tok:
            continue
        piece = ""
        for ch in tok:
            if is_cjk(ch):
                if piece:
                    out.append(piece)
                    piece = ""
                out.append(ch)
            elif unicodedata.category(ch).startswith("P") and any(is_cjk(c) for c in tok):
                if piece:
                    out.append(piece)
                    piece = ""
            else:
                piece += ch
        if piece:
            out.append(piece)
    return out


def lcs(a, b):
    prev = [0] * (len(b) + 1)
    for x in a:
        cur = [0]
        for j, y in enumerate(b):
            cur.append(prev[j] + 1 if x == y else max(prev[j + 1], cur[j]))
        prev = cur
    return prev[-1]


def run(cmd):
    try:
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if r.returncode != 0:
        return None
    return r.stdout.decode("utf-8", "replace")


class Score:
    def __init__(self):
        self.gt = self.got = self.matched = self.ordered = 0
        self.failed = 0

    def add(self, truth, got):
        if got is None:
            self.failed += 1
            self.gt += len(truth)
            return
        m = sum((collections.Counter(truth) & collections.Counter(got)).values())
        self.gt += len(truth)
        self.got += len(got)
        self.matched += m
        self.ordered += lcs(truth, got)

    def figures(self):
        p = self.matched / self.got if self.got else 0.0
        r = self.matched / self.gt if self.gt else 0.0
        f = 2 * p * r / (p + r) if p + r else 0.0
        o = self.ordered / self.matched if self.matched else 0.0
        return p, r, f, o


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    check = "--check" in sys.argv[1:]
    pending = set()
    for a in sys.argv[1:]:
        if a.startswith("--order-pending="):
            pending |= set(a.split("=", 1)[1].split(","))
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    probe, outdir = args
    cases = []
    with open(os.path.join(outdir, "cases.tsv"), encoding="utf-8") as f:
        for line in f:
            name, group, maker = line.rstrip("\n").split("\t")
            cases.append((name, group, maker))
    groups = collections.OrderedDict()
    problems = []
    for name, group, maker in cases:
        pdf = os.path.join(outdir, name + ".pdf")
        with open(os.path.join(outdir, name + ".txt"), encoding="utf-8") as f:
            truth = words(f.read())
        kiv = run([probe, "text", pdf, "--pages", "1-1"])
        ptt = run(["pdftotext", "-f", "1", "-l", "1", "-enc", "UTF-8", pdf, "-"])
        kw = words(kiv) if kiv is not None else None
        pw = words(ptt) if ptt is not None else None
        if kw is None or pw is None:
            problems.append("%s: %s failed" % (name, "kivprobe" if kw is None else "pdftotext"))
        g = groups.setdefault(group, (Score(), Score(), []))
        g[0].add(truth, kw)
        g[1].add(truth, pw)
        g[2].append(name)
        per = (Score(), Score())
        per[0].add(truth, kw)
        per[1].add(truth, pw)
        print("%-20s %-14s KIV F1 %.3f order %.3f | pdftotext F1 %.3f order %.3f"
              % (name, group, per[0].figures()[2], per[0].figures()[3],
                 per[1].figures()[2], per[1].figures()[3]))
    print()
    print("%-14s %5s | %-27s | %-27s" % ("group", "words", "KIV   P     R     F1    ord",
                                          "pdftotext P R     F1    ord"))
    for group, (k, p, names) in groups.items():
        kf, pf = k.figures(), p.figures()
        print("%-14s %5d | %.3f %.3f %.3f %.3f | %.3f %.3f %.3f %.3f"
              % (group, k.gt, kf[0], kf[1], kf[2], kf[3], pf[0], pf[1], pf[2], pf[3]))
        if k.gt < 20:
            problems.append("%s: only %d words" % (group, k.gt))
        if group not in FLOORS:
            problems.append("%s: no floor" % group)
        else:
            if kf[2] + 1e-9 < FLOORS[group][0]:
                problems.append("%s: KIV F1 %.3f below the floor %.3f"
                                % (group, kf[2], FLOORS[group][0]))
            if kf[3] + 1e-9 < FLOORS[group][1]:
                problems.append("%s: KIV order %.3f below the floor %.3f"
                                % (group, kf[3], FLOORS[group][1]))
        if kf[2] + 1e-9 < pf[2]:
            problems.append("%s: KIV F1 %.3f below pdftotext's %.3f" % (group, kf[2], pf[2]))
        if kf[3] + 1e-9 < pf[3] and group not in pending:
            problems.append("%s: KIV order %.3f below pdftotext's %.3f" % (group, kf[3], pf[3]))
    if not cases:
        problems.append("no cases")
    for group in REQUIRED:
        if group not in groups:
            problems.append("%s: no case of this group" % group)
    for p in problems:
        print("problem: " + p, file=sys.stderr)
    return 1 if check and problems else 0


if __name__ == "__main__":
    sys.exit(main())
