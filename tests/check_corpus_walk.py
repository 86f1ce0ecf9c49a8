#!/usr/bin/python3
"""The corpus walk's hang guard stops a walk on a file that keeps it past --budget and never a
walk that is only slow overall: each file is measured from the one before it."""
import os
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))

# Each case: per-file delays (s), budget (s), expected exit status, text the output must hold.
CASES = [
    # twelve files of 0.25 s each: three seconds, twice the budget, but no file near it
    ([0.25] * 12, 1.5, 0, "walked 12"),
    # one file of 3 s in the middle: cut short there, failing
    ([0.0, 0.0, 3.0, 0.0, 0.0], 1.5, 1, "FAIL: hang guard: 3 of the sample's 5 files done"),
]

PROGRAM = textwrap.dedent("""
    import sys, time
    sys.path.insert(0, %r)
    import corpus_walk
    delays, budget = %r, %r
    start = time.time()
    walked = 0
    for done in range(len(delays)):
        if corpus_walk.hang_guard(budget, start, done, len(delays)):
            break
        time.sleep(delays[done])
        walked += 1
    print("walked %%d" %% walked)
""")


def main():
    failures = 0
    for delays, budget, status, text in CASES:
        r = subprocess.run([sys.executable, "-c", PROGRAM % (HERE, delays, budget)],
                           capture_output=True, text=True, timeout=120)
        ok = r.returncode == status and text in r.stdout
        print("%s delays %s budget %g: status %d, %r" % ("ok  " if ok else "FAIL", delays, budget,
                                                         r.returncode, r.stdout.strip()))
        failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
