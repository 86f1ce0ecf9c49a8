#!/usr/bin/python3
"""`kivprobe batch` answers each command byte for byte as a run of its own does: status, standard
output and standard error, over the commands the corpus comparisons ask (on fixtures, and on a few
corpus files when the corpus is there), with failures among them (a missing file, a page past the
end, a wrong password, bad usage, an unknown command). tests/probe_batch.py gives the same answers
through a batch and, where the batch fails, through separate runs.

    check_probe_batch.py SOURCE_DIR KIVPROBE [CORPUS_DIR]

Exit 1 on any difference or when fewer parts than expected were compared."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_batch  # noqa: E402

# A command a run prints apart from the batch's: the names of kivml's temporary files.
STEM = b"/tmp/kivprobe-kivml-"


def normalised(b):
    at = b.find(STEM)
    while at >= 0:
        b = b[:at + len(STEM)] + b"XXXXXX" + b[at + len(STEM) + 6:]
        at = b.find(STEM, at + 1)
    return b


def commands_for(path, pw=""):
    pwl = [pw] if pw else []
    pwo = ["--password", pw] if pw else []
    return [
        ["pdf", path] + pwl,
        ["text", path, "--granularity", "word"] + pwo + ["--pages", "1-2"],
        ["text", path, "--granularity", "glyph", "--pages", "1-1", "--pageopt",
         "clippingarea mediabox"] + pwo,
        ["chars", path, "1"] + pwl,
        ["tree", path, "1"] + pwl + ["--pageopt", "granularity=word"],
        ["kivml", path, "--pageopt", "granularity=word kivml={glyphdetails={all}}",
         "--pages", "1-2", "--clock", "D:20260102030405Z"] + pwo,
        ["kivml", path, "--pages", "1-1", "--pageopt", "granularity=glyph topdown={output=true}",
         "--clock", "D:20260102030405Z"] + pwo,
        ["zolt", path, "pages[0]/width"] + pwl,
        ["stream", path, "4"] + pwl,
    ]


def stand_in(tmp, name, batch, alone):
    """A stand-in probe in tmp: `batch` is the shell code of its batch, `alone` of a run."""
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\nif [ \"$1\" = batch ]; then cat >/dev/null; %s\nfi\n%s\n" %
                (batch, alone))
    os.chmod(path, 0o755)
    return path


def stand_in_checks(tmp):
    """The hang guard of each part, and the statuses kivprobe never gives, with stand-in probes.
    The failures found."""
    failures = []
    part = "printf 'part 0 3 0\\nok\\n'"
    # the first part takes twice the guard, the batch less than the guard times its parts: that
    # part counts as hung, the others run on their own
    slow = stand_in(tmp, "slow", "sleep 6; %s; %s; %s; exit 0" % (part, part, part),
                    "echo \"alone $*\"; exit 0")
    got = probe_batch.run_many(slow, [["a"], ["b"], ["c"]], timeout=3, watch=False)
    if got != [(probe_batch.TIMED_OUT, b"", b""), (0, b"alone b\n", b""), (0, b"alone c\n", b"")]:
        failures.append("a part past the guard of one command is not taken for hung: %r" % (got,))
    # parts that each keep within the guard are all answered by the batch
    steady = stand_in(tmp, "steady", "for i in 1 2 3; do sleep 0.3; %s; done; exit 0" % part,
                      "echo alone; exit 0")
    got = probe_batch.run_many(steady, [["a"], ["b"], ["c"]], timeout=60, watch=False)
    if got != [(0, b"ok\n", b"")] * 3:
        failures.append("parts within the guard are not taken from the batch: %r" % (got,))
    # a probe that answers every command and then exits 23 (as a sanitizer's report at the end of
    # a run does): the batch falls back to separate runs, and the script fails on the status
    code = ("import sys; sys.path.insert(0, %r); import probe_batch\n"
            "print(probe_batch.run_many(sys.argv[1], [['a'], ['b']])[0][0])" %
            os.path.dirname(os.path.abspath(__file__)))
    for name, batch, alone in (
            ("exit23", "%s; %s; exit 23" % (part, part), "echo ok; exit 23"),
            # the batch's own status alone (its parts and the separate runs are clean)
            ("batch23", "%s; %s; exit 23" % (part, part), "echo ok; exit 0"),
            # a part's status
            ("part86", "printf 'part 86 0 0\\n'; %s; exit 0" % part, "echo ok; exit 0")):
        probe = stand_in(tmp, name, batch, alone)
        r = subprocess.run(["/usr/bin/python3", "-c", code, probe], capture_output=True,
                           timeout=120)
        out = r.stdout.decode("utf-8", "replace")
        if r.returncode != 1 or "FAIL: kivprobe " not in out:
            failures.append("%s: status %d, %r: a status other than 0 and 1 passes" %
                            (name, r.returncode, out[-300:]))
    return failures


def main():
    src, probe = sys.argv[1], sys.argv[2]
    corpus = sys.argv[3] if len(sys.argv) > 3 else ""
    fx = os.path.join(src, "tests", "fixtures")
    commands = []
    for rel in ("kivml/page/paragraphs.pdf", "kivml/page/rotated.pdf", "tables/lo_table.pdf"):
        commands += commands_for(os.path.join(fx, rel))
    # failures: locked and opened, missing, past the end, bad usage, unknown command
    locked = os.path.join(fx, "kivml", "encrypted.pdf")
    commands += [["kivml", locked], ["text", locked, "--password", "wrong"],
                 ["kivml", locked, "--password", "kivml-user", "--clock", "D:20260102030405Z"],
                 ["pdf", "/nonexistent.pdf"], ["chars", os.path.join(fx, "tables/lo_table.pdf"),
                                                "99"],
                 ["tree"], ["nosuchcommand", "x"], ["batch"], ["version"]]
    index = os.path.join(corpus, "INDEX.tsv") if corpus else ""
    if index and os.path.exists(index):
        rows = [line.rstrip("\n").split("\t") for line in open(index, encoding="utf-8")][1:]
        for row in rows[len(rows) // 2:len(rows) // 2 + 1]:
            commands += commands_for(os.path.join(corpus, row[0]), row[2] if len(row) > 2 else "")

    # the separate runs, the oracle (bad usage among them: not watched for faults)
    alone = [probe_batch.run_one(probe, c, 300, watch=False) for c in commands]
    # one batch, read by hand: it must not fall back
    lines = "".join("\t".join(c) + "\n" for c in commands).encode()
    r = subprocess.run([probe, "batch"], input=lines, capture_output=True, timeout=300 * 10)
    parts = probe_batch.parse(r.stdout, len(commands))
    failures = []
    if r.returncode != 0 or r.stderr or parts is None:
        failures.append("the batch failed: status %d, %r" % (r.returncode, r.stderr[-300:]))
        parts = []
    compared = failed_parts = with_errors = 0
    for c, want, got in zip(commands, alone, parts):
        want = (want[0], normalised(want[1]), normalised(want[2]))
        got = (got[0], normalised(got[1]), normalised(got[2]))
        compared += 1
        failed_parts += want[0] != 0
        with_errors += bool(want[2])
        if want != got:
            tail = lambda r: (r[0], r[1][-200:], r[2][-200:])
            failures.append("%s: alone %r, in the batch %r" % (" ".join(c), tail(want), tail(got)))
    # the script's helper: the same through a batch, and through separate runs when the batch
    # cannot carry an argument (a tab) or the probe's batch fails
    helper = probe_batch.run_many(probe, commands[:9])
    if [(s, normalised(o), normalised(e)) for s, o, e in helper] != \
            [(s, normalised(o), normalised(e)) for s, o, e in alone[:9]]:
        failures.append("probe_batch.run_many differs from the separate runs")
    tabbed = probe_batch.run_many(probe, [["pdf", "/no\tsuch.pdf"], ["version"]])
    if tabbed != [probe_batch.run_one(probe, ["pdf", "/no\tsuch.pdf"], 300, watch=False),
                  probe_batch.run_one(probe, ["version"], 300, watch=False)]:
        failures.append("an argument with a tab is not answered as a run of its own")
    with tempfile.TemporaryDirectory() as tmp:
        fake = os.path.join(tmp, "probe")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\n[ \"$1\" = batch ] && { echo 'part 0 1 0'; echo x; exit 3; }\n"
                    "echo \"alone $*\"; echo oops >&2; exit 1\n")
        os.chmod(fake, 0o755)
        got = probe_batch.run_many(fake, [["a"], ["b", "c"]], watch=False)
        if got != [(1, b"alone a\n", b"oops\n"), (1, b"alone b c\n", b"oops\n")]:
            failures.append("a failing batch is not replaced by separate runs: %r" % got)
        failures += stand_in_checks(tmp)
    for f in failures:
        print("DIFF " + f[:2000])
    print("batch: %d parts compared (%d failing, %d with messages), %d differences" %
          (compared, failed_parts, with_errors, len(failures)))
    wanted = len(commands)
    if compared < wanted or compared < 40 or failed_parts < 8 or with_errors < 8:
        print("FAIL: %d parts compared (%d failing, %d with messages), %d, 8 and 8 wanted" %
              (compared, failed_parts, with_errors, wanted))
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
