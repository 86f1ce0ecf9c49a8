#!/usr/bin/python3
"""Does kivprobe open what the peers open? For every file that qpdf and pdfinfo both read:

- `kivprobe pdf FILE [PASSWORD]` opens it and gives qpdf's page count (`qpdf --show-npages`;
  where that is 0, as for a /Pages that is a page, the pages of qpdf's own walk of the tree);
- `kivprobe page FILE 1 [PASSWORD]` gives page 1's five boxes and rotation as `pdfinfo -box`
  prints them (two decimals);
- every stream qpdf decodes (up to --streams per file) is read by `kivprobe stream` byte for byte.

A file agrees when all three hold; a kivprobe error counts as a disagreement. Files come from the
folders given (a corpus folder with INDEX.tsv: file, origin, password; or any folder of PDFs).

usage: compare_open.py KIVPROBE DIR... [--step N] [--streams N] [--min-agreement PCT]
                       [--min-files N] [-v]
Prints each file that differs and why, the files the peers do not both read (left out of the
comparison, named so that a fixture the peers stop reading does not drop out unseen), then
"files N, agree M (P%)". Exit status 0 when the agreement reaches its minimum over at least
--min-files files, 1 otherwise, 77 when no folder or peer tool is there.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys

import compare_streams

BOXES = ["MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"]
TIMEOUT = 60


def run(cmd):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    return r


def qpdf_pages(path, password):
    r = run(["qpdf", *compare_streams.qpdf_args(password), "--show-npages", path])
    if r is None or r.returncode not in (0, 3):
        return None
    try:
        count = int(r.stdout.decode().strip())
    except ValueError:
        return None
    if count > 0:
        return count
    # --show-npages gives 0 where it cannot read the root's /Count (a /Pages that is a page);
    # qpdf's own walk of the page tree, which mends such a root, then says how many pages it reads
    r = run(["qpdf", *compare_streams.qpdf_args(password), "--json=2", "--json-key=pages", path])
    if r is None or r.returncode not in (0, 3):
        return None
    try:
        return len(json.loads(r.stdout.decode("utf-8", "surrogateescape"))["pages"])
    except (ValueError, KeyError, TypeError):
        return None


def pdfinfo_page1(path, password):
    """(page count, {box or "rot": values of page 1}) or None when pdfinfo does not read it."""
    for opt in (["-upw", password], ["-opw", password]) if password else ([],):
        r = run(["pdfinfo", "-box", "-f", "1", "-l", "1", *opt, path])
        if r is None or r.returncode != 0:
            continue
        out = r.stdout.decode("latin-1")
        m = re.search(r"^Pages:\s+(\d+)", out, re.M)
        if not m:
            return None
        page = {key: rest.split() for key, rest in re.findall(
            r"^Page\s+1\s+(MediaBox|CropBox|BleedBox|TrimBox|ArtBox|rot):\s*(.*)$", out, re.M)}
        return int(m.group(1)), page
    return None


def kiv(kivprobe, *args):
    r = run([kivprobe, *args])
    if r is None:
        return None, "timeout"
    compare_streams.probe_batch.note(list(args), r.returncode, r.stderr)
    if r.returncode != 0:
        lines = r.stderr.decode("latin-1").strip().splitlines()
        return None, lines[-1][:120] if lines else "exit %d" % r.returncode
    return r.stdout, None


def compare_file(kivprobe, path, password, streams):
    """None when the peers do not both read the file, else a list of differences."""
    pages = qpdf_pages(path, password)
    info = pdfinfo_page1(path, password)
    if pages is None or info is None:
        return None
    pw = [password] if password else []
    out, err = kiv(kivprobe, "pdf", path, *pw)
    if err:
        return ["open: " + err]
    got = re.search(rb"^pages: (\d+)$", out, re.M)
    diffs = []
    if got is None or int(got.group(1)) != pages:
        diffs.append("pages %s; qpdf %d" % (got.group(1).decode() if got else "?", pages))
    want = info[1]
    if pages >= 1 and "MediaBox" in want:
        out, err = kiv(kivprobe, "page", path, "1", *pw)
        if err:
            diffs.append("page 1: " + err)
        else:
            ours = dict(line.partition(": ")[::2] for line in out.decode("latin-1").splitlines())
            for b in BOXES:
                a = [float(x) for x in ours.get(b, "").split()]
                t = [float(x) for x in want.get(b, [])]
                if len(a) != 4 or len(t) != 4 or any(abs(x - y) > 0.00501 for x, y in zip(a, t)):
                    diffs.append("%s %s; pdfinfo %s" % (b, ours.get(b), " ".join(want.get(b, []))))
            rot = ours.get("rotate", "").split()
            if not rot or int(rot[0]) % 360 != int(want["rot"][0]) % 360:
                diffs.append("rotate %s; pdfinfo %s" % (ours.get("rotate"), want["rot"][0]))
    for num, data in compare_streams.qpdf_streams(path, password, streams) or []:
        r = run([kivprobe, "stream", path, str(num), *pw])
        if r is not None:
            compare_streams.probe_batch.note(["stream", path, str(num)], r.returncode, r.stderr)
        if r is None or r.returncode != 0 or r.stdout != data:
            diffs.append("stream %d: kivprobe %s, %d bytes; qpdf %d bytes" % (
                num, "timeout" if r is None else r.returncode, 0 if r is None else len(r.stdout),
                len(data)))
            break
    return diffs


def folder_files(folder, step):
    """(name, path, password) of the folder's PDFs: INDEX.tsv's order when there is one."""
    pw = compare_streams.passwords(folder)
    if os.path.exists(os.path.join(folder, "INDEX.tsv")):
        with open(os.path.join(folder, "INDEX.tsv"), encoding="utf-8") as f:
            names = [line.split("\t")[0] for line in f.read().splitlines()[1:] if line]
    else:
        names = sorted(f for f in os.listdir(folder) if f.lower().endswith(".pdf"))
    return [(n, os.path.join(folder, n), pw.get(n, "")) for n in names[::max(step, 1)]]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("folders", nargs="+")
    ap.add_argument("--step", type=int, default=1, help="take every STEP'th file of a folder")
    ap.add_argument("--streams", type=int, default=20)
    ap.add_argument("--max-size", type=int, default=16 << 20)
    ap.add_argument("--min-agreement", type=float, default=99.5)
    ap.add_argument("--min-files", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("-v", action="store_true")
    args = ap.parse_args()
    if shutil.which("qpdf") is None or shutil.which("pdfinfo") is None:
        print("skipped: qpdf or pdfinfo missing")
        return 77
    files = []
    for folder in args.folders:
        if os.path.isdir(folder):
            files += folder_files(folder, args.step)
    files = [f for f in files if os.path.isfile(f[1]) and os.path.getsize(f[1]) <= args.max_size]
    if not files:
        print("skipped: no files in", " ".join(args.folders))
        return 77
    read = agree = 0
    unread = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {pool.submit(compare_file, args.kivprobe, path, pw, args.streams): name
                for name, path, pw in files}
        # printed as they come, so that a long run shows its progress
        for job in concurrent.futures.as_completed(jobs):
            name, diffs = jobs[job], job.result()
            if diffs is None:
                unread.append(name)
                continue
            read += 1
            if diffs:
                print("differs: %s: %s" % (name, "; ".join(diffs)), flush=True)
            else:
                agree += 1
    rate = 100.0 * agree / read if read else 0.0
    if unread:
        shown = sorted(unread) if args.v or len(unread) <= 20 else sorted(unread)[:20] + ["..."]
        print("not read by both peers, left out (%d): %s" % (len(unread), " ".join(shown)))
    print("files %d (%d read by qpdf and pdfinfo), agree %d (%.2f%%)" % (len(files), read, agree,
                                                                         rate))
    return 0 if read >= args.min_files and rate >= args.min_agreement else 1


if __name__ == "__main__":
    sys.exit(main())
