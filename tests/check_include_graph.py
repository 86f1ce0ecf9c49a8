#!/usr/bin/python3
"""Keeps the engine's units layered and docs/include-graph.md true to them.

    check_include_graph.py SOURCE_DIR [LIB_DIR] [DOC] [--knots] [--calls ARCHIVE]

Runs scripts/include_graph.py on LIB_DIR (default SOURCE_DIR/libs/kiv): fails when its units
include each other in a circle (with --knots, when the circles are not the knots DOC lists: a
new one, or a knot that grew), or when it lists fewer than 2 units; with --calls, also when a
call of the library ARCHIVE built from LIB_DIR goes into a unit with a header of its own that
the caller does not reach through its includes. Then compares its listing with the first fenced
block of DOC (default SOURCE_DIR/docs/include-graph.md) line by line and fails on any
difference, naming the first; a document without the block fails too. Exits 0 when all hold.
"""
import os
import subprocess
import sys


def doc_block(path):
    lines, inside = [], False
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("```"):
                if inside:
                    return lines
                inside = True
                continue
            if inside:
                lines.append(line)
    return None


def main(argv):
    calls = []
    if "--calls" in argv:
        at = argv.index("--calls")
        if at + 1 >= len(argv):
            print(__doc__, file=sys.stderr)
            return 2
        calls = ["--calls", argv[at + 1]]
        argv = argv[:at] + argv[at + 2:]
    knots = ["--knots"] if "--knots" in argv else []
    argv = [a for a in argv if a != "--knots"]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    src = argv[0]
    lib = argv[1] if len(argv) > 1 else os.path.join(src, "libs", "kiv")
    doc = argv[2] if len(argv) > 2 else os.path.join(src, "docs", "include-graph.md")
    script = os.path.join(src, "scripts", "include_graph.py")
    r = subprocess.run([sys.executable, script, lib] + knots + calls, capture_output=True,
                       text=True)
    sys.stderr.write(r.stderr)
    if r.returncode != 0:
        print("FAIL: include_graph.py exited %d on %s" % (r.returncode, lib))
        return 1
    got = r.stdout.splitlines()
    units = [l for l in got if l.startswith("  ")]
    if len(units) < 2:
        print("FAIL: %d units listed" % len(units))
        return 1
    shown = doc_block(doc)
    if shown is None:
        print("FAIL: no fenced block in %s" % doc)
        return 1
    for i in range(max(len(got), len(shown))):
        a = got[i] if i < len(got) else "(nothing)"
        b = shown[i] if i < len(shown) else "(nothing)"
        if a != b:
            print("FAIL: %s line %d of the graph shows %r, include_graph.py gives %r" %
                  (doc, i + 1, b, a))
            print("regenerate the block with: python3 scripts/include_graph.py %s%s" %
                  (os.path.relpath(lib, src), " --knots" if knots else ""))
            return 1
    knotted = sum(1 for l in units if l.startswith("  knot: "))
    print("ok: %d units in %d layers, %s%s, %s up to date" %
          (len(units), len(got) - len(units),
           "%d knot(s) as written" % knotted if knots else "no cycle",
           ", calls follow the includes" if calls else "", os.path.basename(doc)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
