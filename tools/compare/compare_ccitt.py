#!/usr/bin/python3
"""Decoded CCITTFaxDecode streams of kivprobe against MuPDF's decoder (mutool show -b).

Corpus: every PDF whose bytes name the filter (CCITTFaxDecode or CCF) is listed by qpdf's JSON;
each stream object whose /Filter holds the fax filter is read with
`kivprobe stream FILE N [PASSWORD]` and with `mutool show -b [-p PASSWORD] FILE N`, and the
bytes must be equal. Passwords come from the third column of the corpus's INDEX.tsv.
Fixtures: every image of ccitt/table.pdf is compared the same way; table.txt says where MuPDF
is expected to read the data otherwise (rows past the data, fill bits that end each EOL on a
byte boundary), and those differences are listed without failing.

usage: compare_ccitt.py KIVPROBE CORPUS_DIR FIXTURE_DIR [--max-size BYTES]
Exit status 0 when every compared stream that should agree does, 1 otherwise, 77 when mutool
or qpdf is missing.
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import probe_batch  # noqa: E402


def passwords(corpus):
    out = {}
    try:
        with open(os.path.join(corpus, "INDEX.tsv"), encoding="utf-8") as f:
            for line in f.read().splitlines()[1:]:
                cols = line.split("\t")
                if len(cols) >= 3 and cols[2]:
                    out[cols[0]] = cols[2]
    except OSError:
        pass
    return out


def fax_streams(path, password):
    """Object numbers of the streams whose /Filter holds the fax filter."""
    args = ["qpdf", "--json=2", "--json-key=qpdf"]
    if password:
        args.append("--password=" + password)
    js = subprocess.run(args + [path], capture_output=True)
    if js.returncode not in (0, 3):
        return []
    try:
        objects = json.loads(js.stdout.decode("utf-8", "surrogateescape"))["qpdf"][1]
    except (ValueError, KeyError, IndexError):
        return []
    out = []
    for key, value in objects.items():
        if not key.startswith("obj:") or "stream" not in value:
            continue
        num, gen = key[4:].split()[:2]
        filt = value["stream"]["dict"].get("/Filter")
        names = filt if isinstance(filt, list) else [filt]
        if gen == "0" and any(n in ("/CCITTFaxDecode", "/CCF") for n in names):
            out.append(int(num))
    return sorted(out)


def compare(kivprobe, path, num, password):
    """(agrees, note)"""
    k = subprocess.run([kivprobe, "stream", path, str(num)] + ([password] if password else []),
                       capture_output=True)
    probe_batch.note(["stream", path, str(num)], k.returncode, k.stderr)
    m = subprocess.run(["mutool", "show"] + (["-p", password] if password else []) +
                       ["-b", path, str(num)], capture_output=True)
    same = k.returncode == 0 and m.returncode == 0 and k.stdout == m.stdout
    note = "kivprobe %d, %d bytes%s; mutool %d, %d bytes" % (
        k.returncode, len(k.stdout),
        (" (" + k.stderr[:80].decode("latin-1").strip() + ")") if k.returncode else "",
        m.returncode, len(m.stdout))
    return same, note


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("corpus")
    ap.add_argument("fixtures")
    ap.add_argument("--max-size", type=int, default=32 << 20)
    args = ap.parse_args()
    if shutil.which("mutool") is None or shutil.which("qpdf") is None:
        print("mutool or qpdf not installed")
        return 77
    failed = 0

    pool = concurrent.futures.ThreadPoolExecutor(4)
    compared = agreed = files = 0
    if os.path.isdir(args.corpus):
        pw = passwords(args.corpus)
        jobs = []
        for name in sorted(os.listdir(args.corpus)):
            path = os.path.join(args.corpus, name)
            if not name.endswith(".pdf") or os.path.getsize(path) > args.max_size:
                continue
            with open(path, "rb") as f:
                data = f.read()
            if b"CCITTFaxDecode" not in data and b"/CCF" not in data:
                continue
            nums = fax_streams(path, pw.get(name))
            files += bool(nums)
            jobs += [(name, num, pool.submit(compare, args.kivprobe, path, num, pw.get(name)))
                     for num in nums]
        for name, num, job in jobs:
            same, note = job.result()
            compared += 1
            agreed += same
            if not same:
                print("differs: %s %d: %s" % (name, num, note))
        print("corpus: %d fax streams of %d files compared, %d agree" % (compared, files, agreed))
        failed += compared - agreed
    else:
        print("no corpus at", args.corpus)

    fx_compared = fx_agreed = expected_diffs = 0
    table = os.path.join(args.fixtures, "ccitt", "table.pdf")
    with open(os.path.join(args.fixtures, "ccitt", "table.txt"), encoding="ascii") as f:
        rows = [line.split() for line in f if line.strip()]
    jobs = [(cols, pool.submit(compare, args.kivprobe, table, int(cols[0]), None))
            for cols in rows]
    for cols, job in jobs:
        same, note = job.result()
        if cols[-1] == "1":
            fx_compared += 1
            fx_agreed += same
            if not same:
                print("differs: table.pdf %s: %s" % (cols[0], note))
        elif not same:
            expected_diffs += 1
            print("expected difference: table.pdf %s (%s): %s" % (cols[0], cols[1], note))
    print("fixtures: %d fax streams compared, %d agree; %d known differences" % (
        fx_compared, fx_agreed, expected_diffs))
    failed += fx_compared - fx_agreed
    if fx_compared == 0:
        print("nothing compared")
        return 1
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
