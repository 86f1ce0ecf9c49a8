#!/usr/bin/python3
"""Image files the plug-in wrote for page 1 of a PDF, against what pdfimages extracts: each file
BASE_p1_img<K>_id<ID>.<ext> in OUTDIR is decoded with Pillow and must have the size and pixels of
the K-th image pdfimages lists for page 1. Prints one line per failure and "compared N"; exit 1
on any failure or when fewer than N files were compared.

usage: compare_plugin_images.py PDF OUTDIR BASE N"""
import glob
import os
import subprocess
import sys

from PIL import Image, ImageChops


def main():
    pdf, outdir, base, want = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    listing = subprocess.run(["pdfimages", "-list", "-f", "1", "-l", "1", pdf],
                             capture_output=True, text=True, check=True).stdout.splitlines()[2:]
    rows = [line.split() for line in listing if line.strip()]
    refdir = os.path.join(outdir, "pdfimages")
    os.makedirs(refdir, exist_ok=True)
    subprocess.run(["pdfimages", "-png", "-f", "1", "-l", "1", pdf, os.path.join(refdir, "r")],
                   check=True)
    refs = sorted(glob.glob(os.path.join(refdir, "r-*.png")))
    failures = 0
    compared = 0
    if len(rows) != want or len(refs) != want:
        print("FAIL pdfimages lists %d images (%d files), expected %d" % (len(rows), len(refs), want))
        failures += 1
    for k, (row, ref) in enumerate(zip(rows, refs)):
        pattern = glob.escape(os.path.join(outdir, base)) + "_p1_img%d_id*.*" % k
        files = glob.glob(pattern)
        if len(files) != 1:
            print("FAIL image %d: %d files match %s" % (k, len(files), pattern))
            failures += 1
            continue
        got = Image.open(files[0])
        got.load()
        expected = Image.open(ref)
        width, height = int(row[3]), int(row[4])
        if got.size != (width, height) or expected.size != (width, height):
            print("FAIL image %d: size %s, pdfimages %dx%d" % (k, got.size, width, height))
            failures += 1
            continue
        mode = "L" if row[5] == "gray" else "RGB"
        if ImageChops.difference(got.convert(mode), expected.convert(mode)).getbbox() is not None:
            print("FAIL image %d: pixels differ from pdfimages (%s)" % (k, files[0]))
            failures += 1
            continue
        compared += 1
    print("compared %d" % compared)
    sys.exit(1 if failures or compared < want else 0)


if __name__ == "__main__":
    main()
