#!/usr/bin/python3
"""The include check of libs/rux takes its knots as written and fails on a new cycle.

    check_include_graph_knots.py SOURCE_DIR

Runs tests/check_include_graph.py --knots on libs/rux and docs/rux-map.md (it must pass), then
on copies of libs/rux with one include added: a new cycle of two units below the knot, and a
unit below the knot that includes one of its units (the knot grows). Each must fail. Exits 0
when all three hold.
"""
import os
import shutil
import subprocess
import sys
import tempfile

SEEDS = [
    ("a new cycle", "pi_limits.h", '#include "pi_ccitt.h"\n'),
    ("a knot that grows", "pi_guard.h", '#include "pi_nav.h"\n'),
]


def run(src, lib):
    check = os.path.join(src, "tests", "check_include_graph.py")
    doc = os.path.join(src, "docs", "rux-map.md")
    return subprocess.run([sys.executable, check, src, lib, doc, "--knots"], capture_output=True,
                          text=True)


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    src = argv[0]
    lib = os.path.join(src, "libs", "rux")
    failures = 0
    r = run(src, lib)
    print(("ok   " if r.returncode == 0 else "FAIL ") + "libs/rux as it is: " + r.stdout.strip())
    failures += r.returncode != 0
    for what, header, line in SEEDS:
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, "rux")
            shutil.copytree(lib, copy, ignore=shutil.ignore_patterns("tests"))
            path = os.path.join(copy, header)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            at = text.index("#include")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text[:at] + line + text[at:])
            r = run(src, copy)
            ok = r.returncode != 0 and "FAIL" in r.stdout
            print(("ok   " if ok else "FAIL ") + "%s (%s in %s) fails the check: %s" %
                  (what, line.strip(), header, r.stdout.strip().splitlines()[0] if r.stdout else ""))
            failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
