#!/usr/bin/python3
"""Image placements and files of corpus pages against pdfimages.

For each sampled page (merging and the small-image filter off): the placements kivprobe lists
against the images `pdfimages -list` lists, masks and soft masks left out (they are no
placements) and inline images left out (the engine lists image XObjects only). Where the counts
agree, each placement's image is written with kivprobe writeimage and decoded with Pillow:
its width and height must be pdfimages's; for gray, RGB and 1-bit images of 8 or 1 bits the
pixels must be those of `pdfimages -png` (exact for TIFF files, within JPEG_MAX / JPEG_MEAN for
JPEG files, whose decoders may round differently). JBIG2 images are refused by the writers and
JPEG 2000 files are stored bytes that Pillow may not read: both are counted apart. The
properties text the engine collects for each listed image (kivprobe images --props) must name
pdfimages's encoding, bits per component and colour space. Errors count as disagreements.

usage: compare_images_corpus.py KIVPROBE CORPUSDIR [--step N] [--max-pages N] [--budget S]
       [--min-pages N] [--min-agreement PCT] [--min-images N] [-v]
Exit 77 when the corpus is absent."""
import argparse
import glob
import os
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops

import corpus_walk
import probe_batch

NOMERGE = "imageanalysis={merge={disable} smallimages={disable}}"
JPEG_MAX = 40
JPEG_MEAN = 2.0


def passwords(corpus):
    out = {}
    path = os.path.join(corpus, "INDEX.tsv")
    if os.path.exists(path):
        for line in open(path, encoding="utf-8", errors="replace"):
            cols = line.rstrip("\n").split("\t")
            if len(cols) >= 3 and cols[0] != "file":
                out[cols[0]] = cols[2]
    return out


def run(cmd, timeout=60):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout)
        return r.returncode, r.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return -1, ""


def probe(cmd):
    """run() of a kivprobe command line, its exit status watched (tests/probe_batch.py)."""
    rc, out = run(cmd)
    if rc != -1:
        probe_batch.note(cmd[1:], rc)
    return rc, out


def page_count(pdf, pw):
    rc, out = run(["pdfinfo"] + (["-upw", pw] if pw else []) + [pdf])
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def pdfimages_list(pdf, page, pw):
    rc, out = run(["pdfimages", "-list", "-f", str(page), "-l", str(page)] +
                  (["-upw", pw] if pw else []) + [pdf])
    if rc != 0:
        return None
    rows = []
    for line in out.splitlines()[2:]:
        c = line.split()
        if len(c) < 9:
            continue
        rows.append({"num": int(c[1]), "type": c[2], "width": int(c[3]), "height": int(c[4]),
                     "color": c[5], "bpc": int(c[7]), "enc": c[8], "inline": "[inline]" in line})
    return rows


ENC = {"DCTDecode": "jpeg", "JPXDecode": "jpx", "JBIG2Decode": "jbig2", "CCITTFaxDecode": "ccitt"}
COLOUR = {"DeviceGray": "gray", "CalGray": "gray", "DeviceRGB": "rgb", "CalRGB": "rgb",
          "DeviceCMYK": "cmyk", "Lab": "lab", "ICCBased": "icc", "Indexed": "index",
          "Separation": "sep", "DeviceN": "devn"}


def image_properties(text):
    """The per-image pieces of a properties text, in list order (the inline images' pieces the
    content parser adds and the document's markers left out)."""
    words = text.split(" ")
    out = []
    for i, w in enumerate(words):
        if not w or w in ("\\image", "smallimg") or w.startswith("inline"):
            continue
        if w == "image" and i + 1 < len(words) and words[i + 1].startswith("inline"):
            continue
        out.append(w)
    return out


def property_disagreements(pieces, ref):
    """What differs between each image's properties piece ("Filter.Bpc=N.Space...") and its
    `pdfimages -list` row: the encoding, the bits per component and (not for stencil masks) the
    colour space, the last two not for JPEG 2000 images. A list of texts, empty when all agree;
    a count mismatch is one."""
    if len(pieces) != len(ref):
        return ["%d properties pieces for %d images" % (len(pieces), len(ref))]
    bad = []
    for k, (p, r) in enumerate(zip(pieces, ref)):
        parts = p.split(".")
        enc = ENC.get(parts[0], "image")
        bpc = next((int(x[4:]) for x in parts if x.startswith("Bpc=")), None)
        space = next((COLOUR[x] for x in parts[1:] if x in COLOUR), None)
        why = []
        if enc != r["enc"]:
            why.append("enc %s" % enc)
        # pdfimages takes a JPEG 2000 image's bits and colours from its code stream
        if r["enc"] == "jpx":
            pass
        elif bpc != r["bpc"]:
            why.append("bpc %s" % bpc)
        if r["type"] != "stencil" and r["enc"] != "jpx" and space != r["color"]:
            why.append("colour %s" % space)
        if why:
            bad.append("image %d %s: %s (pdfimages %s %s %d)" %
                       (k, p, ", ".join(why), r["enc"], r["color"], r["bpc"]))
    return bad


def colour_space(kivprobe, pdf, imageid, pw):
    """The name of an image's colour space, as zolt gives it ("" when none)."""
    pwarg = [pw] if pw else []
    rc, out = probe([kivprobe, "zolt", pdf, "images[%s]/colorspaceid" % imageid] + pwarg)
    words = out.split()
    if rc != 0 or len(words) != 2 or words[0] != "number" or float(words[1]) < 0:
        return ""
    rc, out = probe([kivprobe, "zolt", pdf, "colorspaces[%d]/name" % int(float(words[1]))] + pwarg)
    words = out.split()
    return words[1] if rc == 0 and len(words) == 2 else ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("corpus")
    ap.add_argument("--step", type=int, default=1)
    ap.add_argument("--max-pages", type=int, default=3)
    ap.add_argument("--budget", type=float, default=1e9,
                    help="hang guard in seconds of wall clock: a walk cut short fails")
    ap.add_argument("--min-pages", type=int, default=0)
    ap.add_argument("--min-agreement", type=float, default=0)
    ap.add_argument("--min-images", type=int, default=0)
    ap.add_argument("--merge-stats", action="store_true",
                    help="also count, with merging on (small-image filter off), the placements "
                    "merged away and the artificial images made of them")
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    if not os.path.isdir(a.corpus):
        print("no corpus")
        return 77
    pw = passwords(a.corpus)
    files = sorted(glob.glob(os.path.join(a.corpus, "*.pdf")))[::a.step]
    start = time.time()
    pages = agree = 0
    merged_pages = strips = artificial = 0
    calibrated = 0
    sized = sized_ok = pixels = pixels_ok = jbig2 = jpx = 0
    props_pages = props_ok = 0
    tmp = tempfile.mkdtemp(prefix="kivimg")
    for done, pdf in enumerate(files):
        if corpus_walk.hang_guard(a.budget, start, done, len(files)):
            break
        name = os.path.basename(pdf)
        p = pw.get(name, "")
        n = page_count(pdf, p)
        for page in range(1, min(n, a.max_pages) + 1):
            ref = pdfimages_list(pdf, page, p)
            if ref is None:
                continue
            ref = [r for r in ref if r["type"] in ("image", "stencil") and not r["inline"]]
            args = ["images", pdf, str(page), "--pageopt", NOMERGE, "--props"] + \
                (["--password", p] if p else [])
            rc, out = probe([a.kivprobe] + args)
            ours = [l.split() for l in out.splitlines()
                    if l and not l.startswith("error") and not l.startswith("properties:")]
            props = [l[len("properties: "):] for l in out.splitlines() if l.startswith("properties:")]
            if a.merge_stats and ours:
                margs = ["images", pdf, str(page), "--pageopt", "imageanalysis={smallimages={disable}}"] + \
                    (["--password", p] if p else [])
                mrc, mout = probe([a.kivprobe] + margs)
                merged = [l.split()[0] for l in mout.splitlines() if l and not l.startswith("error")]
                plain = [o[0] for o in ours]
                if mrc == 0 and len(merged) < len(plain):
                    merged_pages += 1
                    strips += sum(1 for i in plain if i not in merged)
                    artificial += sum(1 for i in merged if i not in plain)
            if not ref and not ours and rc == 0:
                continue
            pages += 1
            ok = rc == 0 and len(ours) == len(ref)
            agree += ok
            if a.v and not ok:
                print("DIFF %s p%d: kivprobe %s (rc %d), pdfimages %d" % (name, page, len(ours), rc, len(ref)))
            if not ok:
                continue
            if ours:
                why = property_disagreements(image_properties(props[0]) if props else [], ref)
                props_pages += 1
                props_ok += not why
                if a.v and why:
                    print("PROPS %s p%d: %s" % (name, page, "; ".join(why[:3])))
            pngs = None
            for k, (mine, r) in enumerate(zip(ours, ref)):
                if r["enc"] == "jbig2":
                    jbig2 += 1
                    continue
                if r["enc"] == "jpx":
                    jpx += 1
                    continue
                base = os.path.join(tmp, "i%d" % k)
                wargs = ["writeimage", pdf, mine[0], base] + (["--password", p] if p else [])
                rc, out = probe([a.kivprobe] + wargs)
                sized += 1
                if rc != 0:
                    if a.v:
                        print("WRITE %s p%d id %s: %s" % (name, page, mine[0], out.strip()))
                    continue
                fmt, fname = out.split(None, 1)
                fname = fname.strip()
                try:
                    got = Image.open(fname)
                    got.load()
                except Exception as e:
                    if a.v:
                        print("DECODE %s p%d id %s: %s" % (name, page, mine[0], e))
                    continue
                if got.size != (r["width"], r["height"]):
                    if a.v:
                        print("SIZE %s p%d id %s: %s vs %dx%d" % (name, page, mine[0], got.size, r["width"], r["height"]))
                    continue
                sized_ok += 1
                if r["type"] != "image" or r["color"] not in ("gray", "rgb") or r["bpc"] not in (1, 8):
                    continue
                # pdfimages converts calibrated and ICC-based colours; device colours it keeps
                if colour_space(a.kivprobe, pdf, mine[0], p) not in ("DeviceGray", "DeviceRGB"):
                    calibrated += 1
                    continue
                if pngs is None:
                    prefix = os.path.join(tmp, "ref")
                    for old in glob.glob(prefix + "*"):
                        os.remove(old)
                    run(["pdfimages", "-png", "-f", str(page), "-l", str(page)] +
                        (["-upw", p] if p else []) + [pdf, prefix])
                    pngs = prefix
                refpng = "%s-%03d.png" % (pngs, r["num"])
                if not os.path.exists(refpng):
                    continue
                pixels += 1
                mode = "RGB" if r["color"] == "rgb" else "L"
                want = Image.open(refpng).convert(mode)
                have = got.convert(mode)
                d = ImageChops.difference(want, have)
                ext = d.getextrema()
                mx = max(e[1] for e in ext) if mode == "RGB" else ext[1]
                hist = d.histogram()
                total = sum(i % 256 * c for i, c in enumerate(hist))
                mean = total / (want.size[0] * want.size[1] * len(mode))
                good = mx == 0 if fmt == "10" else (mx <= JPEG_MAX and mean <= JPEG_MEAN)
                pixels_ok += good
                if a.v and not good:
                    print("PIXELS %s p%d id %s fmt %s: max %d mean %.2f" % (name, page, mine[0], fmt, mx, mean))
                for f in glob.glob(base + ".*"):
                    os.remove(f)
    if a.merge_stats:
        print("merging (defaults): %d pages, %d placements merged into %d artificial images" %
              (merged_pages, strips, artificial))
    pct = 100.0 * agree / pages if pages else 0.0
    print("pages with images: %d, placement counts agree: %d (%.1f%%)" % (pages, agree, pct))
    print("images written: %d, width and height as pdfimages: %d; pixels compared: %d, equal: %d; "
          "JBIG2 skipped: %d, JPX skipped: %d, not in device colours: %d" %
          (sized, sized_ok, pixels, pixels_ok, jbig2, jpx, calibrated))
    print("properties text of agreeing pages: %d, encoding, bits and colour space as pdfimages: %d"
          % (props_pages, props_ok))
    bad = pages < a.min_pages or pct < a.min_agreement or sized < a.min_images or \
        (sized and 100.0 * sized_ok / sized < a.min_agreement) or \
        (pixels and 100.0 * pixels_ok / pixels < a.min_agreement) or \
        (props_pages and 100.0 * props_ok / props_pages < a.min_agreement)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
