#!/usr/bin/python3
"""Every output says what the open repaired, and says it alike. Each FILE is cut short at every
offset of its tail (the last TAIL bytes, where the cross-reference table, the trailer and the
last objects stand) and at every STRIDE-th offset before it; each cut copy is read by
`kivprobe text` and `kivprobe kivml`, and by `qpdf --check` as the outside judge of whether
the table had to be rebuilt.

For each copy:
- the document's warnings (standard error lines "warning: ..." that name no page, less the count
  of unknown glyphs) of text, those of kivml and the KIVML's comments "<!-- warning: ... -->"
  outside its pages are the same list, and no warning comes twice;
- when qpdf reconstructs the cross-reference table and text opens the copy (it gives pages),
  both outputs say that the table was rebuilt (a copy that cannot be opened says its error).
Of the copies with warnings, the first --log ones are read once more with the engine's log on:
it holds each warning as "[Document warning: ...]".

    check_repairs_said.py KIVPROBE FILE... [--stride N] [--min-copies N]
                          [--min-rebuilt N] [--log N]

Prints "copies C rebuilt R warned W disagreements D" (rebuilt: the copies qpdf rebuilds
that text opens); exit status 0 when there is no disagreement, at least
--min-copies copies were read and at least --min-rebuilt were rebuilt; 1 otherwise (a run of kivprobe ending other than with 0 or 1 is a disagreement too); 77
when qpdf is absent.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

import probe_batch

TIMEOUT = 120
UNKNOWN = re.compile(r"^warning: \d+ unknown glyphs? ")
COMMENT = re.compile(r"<!-- (warning: .*?) -->")


def document_warnings(err):
    """The warnings about the whole document on standard error, in order."""
    lines = err.decode("utf-8", "replace").splitlines()
    return [x for x in lines if x.startswith("warning: ") and not UNKNOWN.match(x)]


def kivml_comments(kivml):
    """The warning comments of a KIVML document outside its Page elements, in order."""
    found, depth = [], 0
    for line in kivml.decode("utf-8", "replace").splitlines():
        if "<Page " in line:
            depth += 1
        if depth == 0:
            found.extend("warning: " + m[len("warning: "):] for m in COMMENT.findall(line))
        if "</Page>" in line or ("<Page " in line and line.rstrip().endswith("/>")):
            depth -= 1
    return found


def qpdf_rebuilds(path):
    r = subprocess.run(["qpdf", "--check", path], capture_output=True, timeout=TIMEOUT)
    said = (r.stdout + r.stderr).decode("utf-8", "replace")
    return "reconstruct cross-reference table" in said


def cut_offsets(data, stride):
    """Every offset from the end of the last object but one on (a cross-reference stream is the
    last object), every stride-th before."""
    ends = [m.end() for m in re.finditer(rb"endobj", data)]
    start = ends[-2] if len(ends) >= 2 else 1
    return sorted(set(list(range(1, start, stride)) + list(range(start, len(data)))))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("files", nargs="+")
    ap.add_argument("--stride", type=int, default=29)
    ap.add_argument("--min-copies", type=int, default=1)
    ap.add_argument("--min-rebuilt", type=int, default=1)
    ap.add_argument("--log", type=int, default=10)
    a = ap.parse_args()
    if shutil.which("qpdf") is None:
        print("qpdf not installed")
        return 77
    tmp = tempfile.mkdtemp(prefix="kivrepairs-")
    try:
        copies = []
        for f in a.files:
            data = open(f, "rb").read()
            stem = os.path.splitext(os.path.basename(f))[0]
            for n in cut_offsets(data, a.stride):
                path = os.path.join(tmp, "%s_%d.pdf" % (stem, n))
                with open(path, "wb") as out:
                    out.write(data[:n])
                copies.append(path)
        commands = []
        for p in copies:
            commands.append(["text", p])
            commands.append(["kivml", p, "--clock", "D:20240101000000Z"])
        answers = probe_batch.run_many(a.probe, commands, TIMEOUT)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            rebuilds = list(pool.map(qpdf_rebuilds, copies))
        disagreements, rebuilt, warned, logged = 0, 0, 0, 0

        def disagree(path, what):
            nonlocal disagreements
            disagreements += 1
            print("DISAGREE %s: %s" % (os.path.basename(path), what))

        for i, path in enumerate(copies):
            text, kivml = answers[2 * i], answers[2 * i + 1]
            if text[0] not in (0, 1) or kivml[0] not in (0, 1):
                disagree(path, "kivprobe ended with status %d / %d" % (text[0], kivml[0]))
                continue
            said = document_warnings(text[2])
            if said != document_warnings(kivml[2]):
                disagree(path, "text says %r, kivml says %r" % (said, document_warnings(kivml[2])))
            if kivml[0] == 0 and said != kivml_comments(kivml[1]):
                disagree(path, "text says %r, the KIVML %r" % (said, kivml_comments(kivml[1])))
            if len(set(said)) != len(said):
                disagree(path, "a warning said twice: %r" % said)
            if rebuilds[i] and b"\f" in text[1]:
                rebuilt += 1
                if not any("rebuilt from a scan of the file" in s for s in said):
                    disagree(path, "qpdf rebuilds the table, kivprobe says %r" % said)
            if said:
                warned += 1
                if logged < a.log:
                    logged += 1
                    log = os.path.join(tmp, "engine.log")
                    env = dict(os.environ, KIVLOGGING="filename={%s}" % log)
                    subprocess.run([a.probe, "text", path], capture_output=True, env=env,
                                   timeout=TIMEOUT)
                    kept = open(log, "rb").read().decode("utf-8", "replace")
                    os.remove(log)
                    for s in said:
                        if "[Document warning: %s]" % s[len("warning: "):] not in kept:
                            disagree(path, "the engine log lacks %r" % s)
        print("copies %d rebuilt %d warned %d logged %d disagreements %d" %
              (len(copies), rebuilt, warned, logged, disagreements))
        ok = (disagreements == 0 and len(copies) >= a.min_copies and rebuilt >= a.min_rebuilt
              and logged >= min(a.log, 1) and not probe_batch.faults)
        return 0 if ok else 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
