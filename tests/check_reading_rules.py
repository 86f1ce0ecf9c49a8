#!/usr/bin/python3
"""The reading rules' check fails on each fault it is there to catch.

    check_reading_rules.py SOURCE_DIR

Copies what scripts/reading_rules.py reads (libs/kiv's sources, the test sources, the stage
note; the fixtures linked) into a scratch folder, runs the check on the copy as it is (it must
pass), then on copies seeded with one fault each: a rule's function renamed, two entries out of
run order, a rule listed under a stage that does not run it, a fixture that is no PDF, a fixture
no test reads, a number skipped, a test named that does not exist, a comment giving a rule
another number, a table cell edited. Each must fail, naming the fault. Exits 0 when all hold.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

LIST = "libs/kiv/kiv_wf_zone_order.cpp"
DOC = "docs/word-finder-stages.md"


def copy_tree(src, dst):
    for pattern in ("libs/kiv/*.cpp", "tests/*.cpp", "tests/*.py", "libs/*/tests/*.cpp",
                    "scripts/reading_rules.py", "CMakeLists.txt", "tests/fixtures/reading/*/*",
                    DOC):
        for path in glob.glob(os.path.join(src, pattern)):
            rel = os.path.relpath(path, src)
            os.makedirs(os.path.dirname(os.path.join(dst, rel)), exist_ok=True)
            shutil.copy(path, os.path.join(dst, rel))
    os.makedirs(os.path.join(dst, "tests/fixtures/tables"), exist_ok=True)
    for path in glob.glob(os.path.join(src, "tests/fixtures/tables/*.pdf")):
        os.symlink(path, os.path.join(dst, "tests/fixtures/tables", os.path.basename(path)))


def edit(root, rel, old, new, count=1):
    path = os.path.join(root, rel)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        raise SystemExit("FAIL: the seed '%s' is not in %s" % (old.strip()[:60], rel))
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, count))


def run(root):
    r = subprocess.run([sys.executable, os.path.join(root, "scripts/reading_rules.py"), root,
                        "--check"], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def swap_entries(root):
    # entries 5 and 6 change places, numbers kept
    path = os.path.join(root, LIST)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("//  5. "))
    mid = next(i for i, l in enumerate(lines) if l.startswith("//  6. "))
    end = next(i for i, l in enumerate(lines) if l.startswith("//  7. "))
    five, six = lines[start:mid], lines[mid:end]
    five[0], six[0] = five[0].replace(" 5. ", " 6. ", 1), six[0].replace(" 6. ", " 5. ", 1)
    lines[start:end] = six + five
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def unread(root, stem):
    for pattern in ("tests/*.cpp", "tests/*.py", "libs/*/tests/*.cpp"):
        for path in glob.glob(os.path.join(root, pattern)):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if stem in text:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text.replace(stem, stem.upper()))


SEEDS = [
    ("a rule's function renamed",
     lambda r: edit(r, "libs/kiv/kiv_wf_zones.cpp", "bool heading_over_table_row(",
                    "bool heading_over_a_table_row("),
     "heading_over_table_row is no function defined in kiv_wf_zones.cpp"),
    ("two entries out of run order", swap_entries, "runs before the rule listed above it"),
    ("a rule under a stage that does not run it",
     lambda r: edit(r, LIST, "heading_over_table_row | zone building |",
                    "heading_over_table_row | word order |"),
     "no call from the stage word order reaches heading_over_table_row"),
    ("a fixture that is no PDF",
     lambda r: edit(r, LIST, "fixtures: tex_run_in_heading", "fixtures: tex_run_in_headings"),
     "fixture tex_run_in_headings matches no PDF"),
    ("a fixture no test reads", lambda r: unread(r, "tex_stretched_lines"),
     "fixture tex_stretched_lines is read by no test"),
    ("a number skipped",
     lambda r: edit(r, LIST, "// 18. line_goes_on_after_raised", "// 19. line_goes_on_after_raised"),
     "entry 18 is numbered 19"),
    ("a test that does not exist",
     lambda r: edit(r, LIST, "HyphenChainContinuationMovesBehindItsWord",
                    "HyphenChainContinuationMovesBeforeItsWord"),
     "has no test HyphenChainContinuationMovesBeforeItsWord"),
    ("a comment giving a rule another number",
     lambda r: edit(r, LIST, "// Rule 10, side_order", "// Rule 11, side_order"),
     "'Rule 11, side_order' is not entry 11"),
    ("a table cell edited",
     lambda r: edit(r, DOC, "| 9 | `stretched_lines` | zone combination",
                    "| 9 | `stretched_lines` | zone order"),
     "the table differs from the list"),
]


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    src = argv[0]
    faults = 0
    with tempfile.TemporaryDirectory() as tmp:
        clean = os.path.join(tmp, "clean")
        copy_tree(src, clean)
        rc, out = run(clean)
        if rc != 0:
            print("FAIL: the check fails on the unseeded copy:\n" + out)
            return 1
        for k, (what, seed, said) in enumerate(SEEDS):
            root = os.path.join(tmp, "seed%d" % k)
            copy_tree(src, root)
            seed(root)
            rc, out = run(root)
            if rc != 1 or said not in out:
                print("FAIL: %s: exit %d, expected exit 1 saying '%s':\n%s" % (what, rc, said, out))
                faults += 1
            else:
                print("ok: %s" % what)
    if faults == 0:
        print("%d seeded faults caught" % len(SEEDS))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
