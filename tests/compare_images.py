#!/usr/bin/python3
"""The image fixtures (tests/fixtures/images/INDEX.tsv) through kivprobe: placement counts, and
every file written decoded with Pillow and compared with the picture it came from (exact for
lossless files; JPEG data passed through decodes exactly as the stored JPEG, JPEG data in TIFF
within a stated tolerance); the properties text of each image names the encoding, bits and colour
space `pdfimages -list` gives. Prints one line per failure and a summary; exit 1 on any failure
or when fewer checks than expected ran.

usage: compare_images.py KIVPROBE FIXTUREDIR OUTDIR"""
import io
import os
import struct
import subprocess
import sys

from PIL import Image, ImageChops

from compare_images_corpus import image_properties, pdfimages_list, property_disagreements
import probe_batch

# JPEG data kept in a TIFF file decodes through another path (colour conversion and chroma
# upsampling of the TIFF reader): per-sample difference allowed against the JPEG's own decode
JPEG_TIFF_MAX = 12
JPEG_TIFF_MEAN = 2.0
# and a JPEG file against the picture it was made from (quality 90)
JPEG_PICTURE_MEAN = 16.0
NOMERGE = "imageanalysis={merge={disable} smallimages={disable}}"
MIN_CHECKS = 60

failures = []
checks = 0


def check(ok, what):
    global checks
    checks += 1
    if not ok:
        failures.append(what)
        print("FAIL", what)


def probe(kivprobe, *args):
    r = subprocess.run([kivprobe, *args], capture_output=True, text=True, timeout=120)
    probe_batch.note(list(args), r.returncode, r.stderr)
    # a failure's message is on standard error
    return r.returncode, r.stdout if r.returncode == 0 else r.stdout + r.stderr


def placements(kivprobe, pdf, page, pageopt=None):
    args = ["images", pdf, str(page)] + (["--pageopt", pageopt] if pageopt else [])
    rc, out = probe(kivprobe, *args)
    if rc != 0:
        return None
    return [line.split() for line in out.splitlines() if line.strip()]


def write(kivprobe, pdf, imageid, base, imgopt="", pages=None, pageopt=None):
    args = ["writeimage", pdf, str(imageid), base]
    if imgopt:
        args += ["--imgopt", imgopt]
    if pages:
        args += ["--pages", pages]
    if pageopt:
        args += ["--pageopt", pageopt]
    rc, out = probe(kivprobe, *args)
    if rc != 0:
        return None, out.strip()
    fmt, name = out.split(None, 1)
    return int(fmt), name.strip()


def same_pixels(a, b):
    if a.size != b.size:
        return False
    return list(a.getdata()) == list(b.getdata())


def diff_stats(a, b):
    d = ImageChops.difference(a.convert("RGB"), b.convert("RGB"))
    data = list(d.getdata())
    flat = [v for px in data for v in px]
    return max(flat), sum(flat) / len(flat)


def markers(data):
    """(marker, payload) of a JPEG file up to its first scan."""
    out = []
    i = 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        m = data[i + 1]
        n = struct.unpack(">H", data[i + 2:i + 4])[0]
        out.append((m, data[i + 4:i + 2 + n]))
        if m == 0xDA:
            break
        i += 2 + n
    return out


def run(kivprobe, fixdir, outdir):
    os.makedirs(outdir, exist_ok=True)
    rows = [l.rstrip("\n").split("\t") for l in open(os.path.join(fixdir, "INDEX.tsv"))
            if not l.startswith("#")]
    for name, page, kind, count, expect in rows:
        pdf = os.path.join(fixdir, name)
        page = int(page)
        count = int(count)
        ref = os.path.join(fixdir, expect) if expect != "-" else None
        base = os.path.join(outdir, "%s_p%d" % (name[:-4], page))
        tag = "%s p%d %s" % (name, page, kind)
        writer = kind in ("tiff", "tiff16", "tiffpal", "jpeg", "jpegtiff", "jpegmarkers",
                          "badjpeg", "jpx", "jbig2")
        pl = placements(kivprobe, pdf, page, NOMERGE if writer else None)
        check(pl is not None and len(pl) == count,
              "%s: %s placements, expected %d" % (tag, None if pl is None else len(pl), count))
        if not pl:
            continue
        if kind in ("merged", "onebit"):
            art = max(int(p[0]) for p in pl)
            fmt, out = write(kivprobe, pdf, art, base, pages="%d-%d" % (page, page))
            check(fmt == 10, "%s: format %s (%s)" % (tag, fmt, out))
            if fmt == 10:
                got = Image.open(out)
                want = Image.open(ref)
                mode = "L" if kind == "onebit" else "RGB"
                check(same_pixels(got.convert(mode), want.convert(mode)),
                      "%s: merged image differs from %s" % (tag, expect))
        elif kind == "stubs":
            for p in pl:
                fmt, out = write(kivprobe, pdf, int(p[0]), base + "_" + p[0])
                if fmt == 30:
                    check(open(out, "rb").read().startswith(b"\x00\x01\x02\x03not decodedjpx"),
                          "%s: JPX file is not the stored data" % tag)
                else:
                    check(fmt is None and "error 8458" in out and "JBIG2Decode" in out,
                          "%s: JBIG2 image gave %s %s" % (tag, fmt, out))
        elif kind in ("tiff", "tiff16", "tiffpal"):
            fmt, out = write(kivprobe, pdf, pl[0][0], base)
            check(fmt == 10, "%s: format %s (%s)" % (tag, fmt, out))
            if fmt != 10:
                continue
            got = Image.open(out)
            want = Image.open(ref)
            if kind == "tiff16":
                ok = got.mode.startswith("I") and same_pixels(got.convert("I"), want.convert("I"))
            else:
                mode = "L" if want.mode in ("1", "L") else "RGB"
                ok = same_pixels(got.convert(mode), want.convert(mode))
                if kind == "tiffpal":
                    ok = ok and got.mode == "P"
            check(ok, "%s: %s (%s) differs from %s" % (tag, out, got.mode, expect))
            # uncompressed on request, the same pixels
            fmt2, out2 = write(kivprobe, pdf, pl[0][0], base + "_none", "compression=none")
            if fmt2 == 10:
                g2 = Image.open(out2)
                check(g2.info.get("compression") == "raw" and
                      same_pixels(g2.convert("RGB"), got.convert("RGB")),
                      "%s: compression=none gave %s" % (tag, g2.info.get("compression")))
            else:
                check(False, "%s: compression=none failed: %s" % (tag, out2))
        elif kind in ("jpeg", "jpegmarkers"):
            fmt, out = write(kivprobe, pdf, pl[0][0], base)
            check(fmt == 20, "%s: format %s (%s)" % (tag, fmt, out))
            if fmt != 20:
                continue
            got = Image.open(out)
            got.load()
            want = Image.open(ref)
            check(same_pixels(got.convert("RGB"), want.convert("RGB")),
                  "%s: JPEG file decodes unlike the stored JPEG" % tag)
            src = Image.open(os.path.join(fixdir, "picture.png"))
            mx, mean = diff_stats(got, src.convert(got.mode))
            # chroma subsampling of this many-coloured picture costs about 13 on average
            check(mean < JPEG_PICTURE_MEAN, "%s: JPEG far from the picture (mean %.2f)" % (tag, mean))
            if kind == "jpegmarkers":
                data = open(out, "rb").read()
                ms = markers(data)
                kinds = [m for m, _ in ms]
                check(0xE0 not in kinds and 0xED not in kinds and 0xFE not in kinds,
                      "%s: dropped segments kept: %s" % (tag, [hex(k) for k in kinds]))
                check(any(m == 0xE1 and p.startswith(b"Exif") for m, p in ms),
                      "%s: Exif segment lost" % tag)
                icc = [p for m, p in ms if m == 0xE2]
                check(len(icc) == 2 and all(p.startswith(b"ICC_PROFILE\x00") for p in icc) and
                      [(p[12], p[13]) for p in icc] == [(1, 2), (2, 2)] and
                      sum(len(p) - 14 for p in icc) == 65520 and len(icc[0]) - 14 == 65519,
                      "%s: ICC segments %s" % (tag, [(len(p), p[12:14]) for p in icc]))
                xmp = [i for i, (m, p) in enumerate(ms)
                       if m == 0xE1 and p.startswith(b"http://ns.adobe.com/xap/1.0/\x00")]
                first_sof = min(i for i, (m, _) in enumerate(ms) if m in (0xC0, 0xC2, 0xDB, 0xDA))
                last_icc = max(i for i, (m, _) in enumerate(ms) if m == 0xE2)
                check(len(xmp) == 1 and last_icc < xmp[0] < first_sof,
                      "%s: XMP segment at %s (ICC up to %d, first table %d)" %
                      (tag, xmp, last_icc, first_sof))
                check(got.info.get("icc_profile") is not None and
                      len(got.info["icc_profile"]) == 65520,
                      "%s: reader does not see the profile" % tag)
                # keepxmp=false: no XMP segment
                fmt3, out3 = write(kivprobe, pdf, pl[0][0], base + "_noxmp", "keepxmp=false")
                ms3 = markers(open(out3, "rb").read()) if fmt3 == 20 else []
                check(fmt3 == 20 and not any(p.startswith(b"http://ns.adobe.com/xap") for _, p in ms3),
                      "%s: keepxmp=false kept XMP" % tag)
        elif kind == "jpegtiff":
            fmt, out = write(kivprobe, pdf, pl[0][0], base, "format=tiff")
            check(fmt == 10, "%s: format %s (%s)" % (tag, fmt, out))
            if fmt != 10:
                continue
            got = Image.open(out)
            got.load()
            want = Image.open(ref)
            check(got.size == want.size, "%s: size %s" % (tag, got.size))
            mx, mean = diff_stats(got, want)
            check(mx <= JPEG_TIFF_MAX and mean <= JPEG_TIFF_MEAN,
                  "%s: TIFF with JPEG data decodes %d/%.2f away from the JPEG" % (tag, mx, mean))
            # typeonly decides without writing
            fmt4, out4 = write(kivprobe, pdf, pl[0][0], base + "_typeonly",
                               "typeonly=true format=jpx")
            check(fmt4 == 10 and not os.path.exists(base + "_typeonly.tif"),
                  "%s: typeonly gave %s" % (tag, fmt4))
        elif kind == "badjpeg":
            keep = base + ".jpg"
            with open(keep, "wb") as f:
                f.write(b"an existing file")
            fmt, out = write(kivprobe, pdf, pl[0][0], base)
            check(fmt is None and "error 8456" in out, "%s: gave %s %s" % (tag, fmt, out))
            check(open(keep, "rb").read() == b"an existing file",
                  "%s: the existing file was touched" % tag)
            check(not [f for f in os.listdir(outdir) if f.startswith(os.path.basename(keep) + ".")],
                  "%s: a temporary file was left" % tag)
        elif kind == "jpx":
            fmt, out = write(kivprobe, pdf, pl[0][0], base)
            check(fmt == 30 and open(out, "rb").read() == b"\x00\x00\x00\x0cjP  stored",
                  "%s: JPX gave %s" % (tag, fmt))
        elif kind == "properties":
            rc, out = probe(kivprobe, "images", pdf, str(page), "--pageopt", NOMERGE, "--props")
            text = [l[len("properties: "):] for l in out.splitlines() if l.startswith("properties:")]
            ref = [r for r in pdfimages_list(pdf, page, "") or [] if not r["inline"] and
                   r["type"] in ("image", "stencil")]
            why = property_disagreements(image_properties(text[0]) if text else [], ref)
            check(rc == 0 and len(ref) == count and not why, "%s: properties %s" % (tag, why))
        elif kind == "jbig2":
            fmt, out = write(kivprobe, pdf, pl[0][0], base)
            check(fmt is None and out.startswith("error 8458") and "JBIG2Decode" in out,
                  "%s: JBIG2 gave %s %s" % (tag, fmt, out))
            fmt, out = write(kivprobe, pdf, pl[0][0], base, "typeonly=true")
            check(fmt is None and out.startswith("error 8458"),
                  "%s: JBIG2 typeonly gave %s %s" % (tag, fmt, out))
    # a name that is too long with its extension is refused before anything is written
    longbase = os.path.join(outdir, "n" * (1022 - len(outdir) - 1))
    fmt, out = write(kivprobe, os.path.join(fixdir, "writers.pdf"), 0, longbase)
    check(fmt is None and "error 1068" in out, "long name: %s %s" % (fmt, out))
    # an image id that does not exist
    fmt, out = write(kivprobe, os.path.join(fixdir, "writers.pdf"), -1, os.path.join(outdir, "x"))
    check(fmt is None and "error 1106" in out and "imageid" in out, "id -1: %s" % out)
    print("image fixtures: %d checks, %d failures" % (checks, len(failures)))
    return 0 if not failures and checks >= MIN_CHECKS else 1


if __name__ == "__main__":
    sys.exit(run(*sys.argv[1:4]))
