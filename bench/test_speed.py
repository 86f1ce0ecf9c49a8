#!/usr/bin/python3
"""Checks of speed.py's verdicts on made-up measurements (run by smoke_test.sh):
    /usr/bin/python3 bench/test_speed.py"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import speed  # noqa: E402

F = ["/s/a.pdf", "/s/b.pdf"]


def results(kiv, mutool):
    """Per tool: per file one run (cpu, wall, rss KiB, status) from (cpu, wall, rss) per file."""
    return {"KIV": {f: [k + (0,)] for f, k in zip(F, kiv)},
            "mutool": {f: [m + (0,)] for f, m in zip(F, mutool)}}


# (name, KIV per file, mutool per file, verdict expected, text the line must hold)
CASES = [
    ("met", [(1, 2, 900), (1, 2, 1000)], [(1.5, 3, 900), (1.6, 3.2, 1100)], "goal met",
     "peak above mutool's on 0 of 2 files"),
    ("processor time short", [(1, 1, 900), (1, 1, 900)], [(1.4, 2, 1000), (1.5, 2, 1000)],
     "goal NOT met", "1.45 times"),
    ("wall time short", [(1, 2, 900), (1, 2, 900)], [(2, 2.9, 1000), (2, 3, 1000)],
     "goal NOT met", "1.48 by wall time"),
    ("one file above mutool's peak", [(1, 1, 900), (1, 1, 2048)], [(2, 2, 1000), (2, 2, 1024)],
     "goal NOT met", "on 1 of 2 files (b +1.0 MB)"),
]

failed = 0
for name, kiv, mutool, verdict, detail in CASES:
    res = results(kiv, mutool)
    _, rows = speed.speed_table(F, {f: 10 for f in F}, res, 1)
    line = speed.goal_line(F, rows, res)
    if not line.startswith(verdict + ":") or detail not in line:
        print("%s: %s" % (name, line))
        failed += 1

# a later run with another text is a failed run, named by tool and file
runs = {"KIV": {F[0]: [(1, 1, 1, 0), (1, 1, 1, speed.DIFFERS)], F[1]: [(1, 1, 1, 0)] * 2},
        "mutool": {F[0]: [(1, 1, 1, 0)] * 2, F[1]: [(1, 1, 1, 0)] * 2}}
lines = speed.differing_runs(runs)
if lines != ["OUTPUT KIV: 1 runs differ from the first run's (a.pdf)"]:
    print("differing runs: %r" % lines)
    failed += 1
_, rows = speed.speed_table(F, {f: 10 for f in F}, runs, 2)
if rows["KIV"]["errors"] != 1 or rows["mutool"]["errors"] != 0:
    print("a differing run is not counted as failed")
    failed += 1

print("%d of %d verdict checks failed" % (failed, len(CASES) + 2))
sys.exit(1 if failed else 0)
