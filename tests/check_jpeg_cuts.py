#!/usr/bin/python3
"""An image that cannot be read is not written as if it could: `kivprobe writeimage` of a JPEG
cut at every kind of place (tests/fixtures/imagefiles/jpeg_cuts.pdf, its table jpeg_cuts.tsv
from make_jpeg_cut_fixtures.py), as a JPEG file (format auto) and as a TIFF file.

- Every write either fails (exit 1, "error NNNN" on standard error, nothing on standard
  output, no file of the name nor a temporary one left in the folder) or makes a file that
  Pillow reads whole at the image's size (the rows a cut scan lacks filled, as readers fill
  them).
- A cut inside the headers (no whole scan header) written as a JPEG file fails with error 8456;
  as a TIFF file the data is decoded, and libjpeg's own refusal or its reading of what is there
  decides.
- A cut inside the scan, and the whole data, are written in both formats.

Every row of the table is checked with both formats; fewer than 40 header cuts or 3 scan cuts
fail the run.

usage: check_jpeg_cuts.py KIVPROBE FIXTURE_DIR"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageFile

ImageFile.LOAD_TRUNCATED_IMAGES = True


def rows(path):
    out = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            ident, kept, kind, segment = line.rstrip("\n").split("\t")
            out.append((int(ident), int(kept), kind, segment))
    return out


def check(probe, pdf, row, fmt, tmp):
    """The failures of one write, as text lines."""
    ident, kept, kind, segment = row
    folder = os.path.join(tmp, "%d-%s" % (ident, fmt))
    os.mkdir(folder)
    base = os.path.join(folder, "img")
    args = [probe, "writeimage", pdf, str(ident), base]
    if fmt == "tiff":
        args += ["--imgopt", "format=tiff"]
    r = subprocess.run(args, capture_output=True, timeout=300)
    what = "image %d (%d bytes, %s %s) as %s" % (ident, kept, kind, segment, fmt)
    out, err = r.stdout.decode(), r.stderr.decode("utf-8", "replace")
    left = sorted(os.listdir(folder))
    refused = kind == "headers" and fmt == "auto"
    if refused or (kind == "headers" and r.returncode != 0):
        fails = []
        if r.returncode != 1:
            fails.append("status %d, not 1" % r.returncode)
        if not err.startswith("error ") or (refused and not err.startswith("error 8456:")):
            fails.append("said %r" % err[:200])
        if out:
            fails.append("standard output %r" % out[:100])
        if left:
            fails.append("files left: %s" % left)
        return ["%s: %s" % (what, f) for f in fails]
    if r.returncode != 0:
        return ["%s: status %d: %s" % (what, r.returncode, err.strip()[:200])]
    fields = out.split()
    if len(fields) != 2 or not os.path.exists(fields[1]):
        return ["%s: output %r names no file" % (what, out)]
    try:
        with Image.open(fields[1]) as img:
            img.load()
            if img.size != (24, 16):
                return ["%s: size %s, not 24x16" % (what, img.size)]
    except Exception as e:  # noqa: BLE001 - any reader failure is the finding
        return ["%s: Pillow cannot read %s: %s" % (what, fields[1], e)]
    return []


def main():
    probe, fixtures = sys.argv[1], sys.argv[2]
    pdf = os.path.join(fixtures, "imagefiles", "jpeg_cuts.pdf")
    table = rows(os.path.join(fixtures, "imagefiles", "jpeg_cuts.tsv"))
    counts = {"headers": 0, "scan": 0, "whole": 0}
    for row in table:
        counts[row[2]] += 1
    failures = []
    checked = 0
    with tempfile.TemporaryDirectory() as tmp, \
            concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        jobs = [pool.submit(check, probe, pdf, row, fmt, tmp)
                for row in table for fmt in ("auto", "tiff")]
        for job in jobs:
            failures += job.result()
            checked += 1
    for f in failures:
        print("FAIL: " + f)
    print("writes %d: cuts in the headers %d, in the scan %d, whole %d; failures %d"
          % (checked, counts["headers"], counts["scan"], counts["whole"], len(failures)))
    if counts["headers"] < 40 or counts["scan"] < 3 or counts["whole"] < 1:
        print("FAIL: the table holds too few cuts")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
