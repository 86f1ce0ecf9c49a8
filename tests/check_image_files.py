#!/usr/bin/python3
"""Image files that other readers must read as they are: every TIFF written for the fixtures of
tests/fixtures/imagefiles (and for the image files among the hostile fixtures) is read row by row
with libtiff's scanline reader (kiv_tiffread: no row refused, no message) and with Pillow, and
compared with pdfimages's image of the same stream (or with the stream's own samples). Also the
refusals of images that cannot be written, the merging's data-length log and the names image
files are created under. Prints one line per failure and a summary; exit 1 on any failure or
when fewer checks than expected ran.

usage: check_image_files.py KIVPROBE TIFFREAD FIXTUREDIR OUTDIR"""
import glob
import os
import subprocess
import sys

from PIL import Image, ImageChops

import probe_batch

MIN_CHECKS = 200

failures = []
checks = 0


def check(ok, what):
    global checks
    checks += 1
    if not ok:
        failures.append(what)
        print("FAIL", what)


class Tools:
    def __init__(self, kivprobe, tiffread, outdir):
        self.kivprobe, self.reader, self.outdir = kivprobe, tiffread, outdir

    def probe(self, *args, env=None, cwd=None):
        r = subprocess.run([self.kivprobe, *args], capture_output=True, text=True, timeout=300,
                           env=env, cwd=cwd, errors="replace")
        probe_batch.note(list(args), r.returncode, r.stderr)
        return r.returncode, r.stdout + r.stderr

    def write(self, pdf, imageid, base, imgopt="", pages=None, env=None, cwd=None):
        """(format, file name) of a written image, or (None, the probe's message)."""
        args = ["writeimage", pdf, str(imageid), base]
        if imgopt:
            args += ["--imgopt", imgopt]
        if pages:
            args += ["--pages", pages]
        rc, out = self.probe(*args, env=env, cwd=cwd)
        if rc != 0:
            return None, out.strip()
        fmt, name = out.split(None, 1)
        return int(fmt), name.strip()

    def stream(self, pdf, num):
        """The engine's decoding of stream object num."""
        r = subprocess.run([self.kivprobe, "stream", pdf, str(num)], capture_output=True,
                           timeout=60)
        probe_batch.note(["stream", pdf, str(num)], r.returncode, r.stderr)
        return r.stdout

    def tiffcp(self, tif):
        """libtiff's tiffcp copies the file (every strip decoded and coded again): its messages,
        empty when it read everything."""
        r = subprocess.run(["tiffcp", tif, tif + ".copy.tif"], capture_output=True, text=True,
                           timeout=60, errors="replace")
        return (r.stderr.strip() or "exit %d" % r.returncode) if r.returncode or r.stderr else ""

    def tiffread(self, tif):
        """libtiff's facts of the file as a dict, and its rows."""
        raw = tif + ".rows"
        r = subprocess.run([self.reader, tif, raw], capture_output=True, text=True, timeout=60)
        words = r.stdout.split()
        facts = dict(zip(words[0::2], (int(w) if w.isdigit() else w for w in words[1::2])))
        facts["stderr"] = r.stderr.strip()
        rows = open(raw, "rb").read() if os.path.exists(raw) else b""
        return facts, rows


def placement_ids(out):
    """The image ids of `kivprobe images` output; None when any line is not a placement (a
    sanitizer's report, an error)."""
    ids = []
    for line in out.splitlines():
        words = line.split()
        if not words:
            continue
        if not words[0].isdigit() or len(words) != 7:
            return None
        ids.append(int(words[0]))
    return ids


def pdfimages_image(pdf, outdir, kind="-png"):
    """pdfimages's first image of the file (-png: decoded; -j: JPEG data as stored; -tiff)."""
    root = os.path.join(outdir, "pdfimages_" + os.path.basename(pdf)[:-4] + kind)
    subprocess.run(["pdfimages", kind, "-f", "1", "-l", "1", pdf, root], capture_output=True,
                   timeout=60)
    found = sorted(glob.glob(root + "-000.*"))
    return Image.open(found[0]) if found else None


def max_difference(a, b):
    if a.size != b.size:
        return 256
    mode = a.mode if a.mode in ("L", "RGB", "CMYK") else "RGB"
    d = ImageChops.difference(a.convert(mode), b.convert(mode))
    return max(v for px in d.getdata() for v in (px if isinstance(px, tuple) else (px,)))


def raw_stream(pdf, num, filtered):
    r = subprocess.run(["qpdf", "--show-object=%d" % num,
                        "--filtered-stream-data" if filtered else "--raw-stream-data", pdf],
                       capture_output=True, timeout=60)
    return r.stdout


def readable_tiff(t, tif, tag, compression=None):
    """libtiff reads every row without a message and Pillow decodes the file; the Pillow image."""
    facts, rows = t.tiffread(tif)
    check(facts.get("badrows") == 0 and facts.get("messages") == 0,
          "%s: libtiff's scanline reader: %s" % (tag, facts))
    if compression is not None:
        check(facts.get("compression") == compression,
              "%s: compression %s, expected %s" % (tag, facts.get("compression"), compression))
    try:
        img = Image.open(tif)
        img.load()
    except Exception as e:  # Pillow's refusal is a failure like any other
        check(False, "%s: Pillow cannot read it: %s" % (tag, e))
        return facts, rows, None
    check(True, tag)
    return facts, rows, img


# ---- the image-file fixtures ------------------------------------------------------------------

def runlength(t, fixdir):
    for name in ("runlength_gray_runs_cross_rows", "runlength_rgb_runs_cross_rows",
                 "runlength_1bit_runs_cross_rows", "runlength_gray_by_rows"):
        pdf = os.path.join(fixdir, "imagefiles", name + ".pdf")
        fmt, tif = t.write(pdf, 0, os.path.join(t.outdir, name), "format=tiff")
        check(fmt == 10, "%s: format %s (%s)" % (name, fmt, tif))
        if fmt != 10:
            continue
        facts, rows, img = readable_tiff(t, tif, name, compression=32773)
        if img is None:
            continue
        # the rows libtiff hands out are the rows Pillow decodes, and pdfimages's picture
        check(rows == img.tobytes(), "%s: libtiff's rows differ from Pillow's" % name)
        want = pdfimages_image(pdf, t.outdir)
        check(want is not None and max_difference(img, want) == 0,
              "%s: differs from pdfimages's image" % name)
        if name == "runlength_gray_by_rows":
            # data that comes row by row is kept as it is stored
            strip = open(tif, "rb").read()
            off, count = img.tag_v2[273][0], img.tag_v2[279][0]
            check(strip[off:off + count] == raw_stream(pdf, 5, False),
                  "%s: the stored run-length data was not kept" % name)


def jpeg(t, fixdir):
    for name, compression in (("dct_cmyk_subsampled_2x2", 8), ("dct_cmyk_full_sampling", 7)):
        pdf = os.path.join(fixdir, "imagefiles", name + ".pdf")
        fmt, tif = t.write(pdf, 0, os.path.join(t.outdir, name), "format=tiff")
        check(fmt == 10, "%s: format %s (%s)" % (name, fmt, tif))
        if fmt != 10:
            continue
        facts, rows, img = readable_tiff(t, tif, name, compression=compression)
        if img is None:
            continue
        check(facts.get("spp") == 4 and facts.get("photometric") == 5 and img.mode == "CMYK",
              "%s: not CMYK: %s %s" % (name, facts, img.mode))
        check(rows == img.tobytes(), "%s: libtiff's rows differ from Pillow's" % name)
        # pdfimages's TIFF holds the JPEG decoder's samples as they are
        want = pdfimages_image(pdf, t.outdir, "-tiff")
        check(want is not None and max_difference(img, want) == 0,
              "%s: differs from pdfimages's samples" % name)
    # a frame unlike /Width and /Height: the file has the frame's size, its JPEG data as stored
    name = "dct_frame_larger_than_dict"
    pdf = os.path.join(fixdir, "imagefiles", name + ".pdf")
    fmt, tif = t.write(pdf, 0, os.path.join(t.outdir, name), "format=tiff")
    check(fmt == 10, "%s: format %s (%s)" % (name, fmt, tif))
    if fmt == 10:
        facts, rows, img = readable_tiff(t, tif, name, compression=7)
        want = pdfimages_image(pdf, t.outdir, "-j")
        check(img is not None and want is not None and img.size == (64, 48) and
              max_difference(img, want) == 0,
              "%s: %s against the stored JPEG's %s" % (name, img and img.size,
                                                      want and want.size))
    fmt, tif = t.write(pdf, 0, os.path.join(t.outdir, name + "_none"),
                       "format=tiff compression=none")
    if fmt == 10:
        facts, rows, img = readable_tiff(t, tif, name + " none", compression=1)
        check(facts.get("width") == 64 and facts.get("height") == 48,
              "%s none: decoded at %s" % (name, facts))
    else:
        check(False, "%s none: %s" % (name, tif))


def lengths(t, fixdir):
    for name in ("length_too_short", "length_zero_two_filters", "length_zero_flate"):
        pdf = os.path.join(fixdir, "imagefiles", name + ".pdf")
        for opt in ("format=tiff", "format=tiff compression=none"):
            base = os.path.join(t.outdir, name + ("_none" if "none" in opt else ""))
            fmt, tif = t.write(pdf, 0, base, opt)
            check(fmt == 10, "%s %s: format %s (%s)" % (name, opt, fmt, tif))
            if fmt != 10:
                continue
            facts, rows, img = readable_tiff(t, tif, "%s %s" % (name, opt))
            want = pdfimages_image(pdf, t.outdir)
            check(img is not None and want is not None and max_difference(img, want) == 0,
                  "%s %s: differs from pdfimages's image" % (name, opt))


def short_data(t, fixdir):
    name = "data_short_of_rows"
    pdf = os.path.join(fixdir, "imagefiles", name + ".pdf")
    fmt, tif = t.write(pdf, 0, os.path.join(t.outdir, name), "compression=none")
    check(fmt == 10, "%s: format %s (%s)" % (name, fmt, tif))
    if fmt == 10:
        facts, rows, img = readable_tiff(t, tif, name, compression=1)
        data = raw_stream(pdf, 5, True)
        check(len(data) == 64 * 40 and rows == data + bytes(64 * 24),
              "%s: the 40 rows held and 24 rows of zeros expected" % name)


def merging(t, fixdir):
    log = os.path.join(t.outdir, "merge.log")
    env = dict(os.environ, KIVLOGGING="filename={%s} classes={image=1}" % log)
    cases = (
        ("merge_1bit_strip_short", None,
         ["\tImage 1 contains corrupt data.\n\tLength of image data from zolt is:15\n"
          "\tshorter than the real length:20\n"]),
        ("merge_indexed_3bit", "error 8412: Illegal value 3 for BitsPerComponent", []),
        ("merge_indexed_number_palette",
         "error 8414: Palette for Indexed colorspace has illegal object type number", []),
    )
    for name, error, lines in cases:
        pdf = os.path.join(fixdir, "imagefiles", name + ".pdf")
        rc, out = t.probe("images", pdf, "1")
        ids = placement_ids(out)
        check(rc == 0 and ids == [2], "%s: placements %s (one artificial image 2)" % (name, ids))
        if os.path.exists(log):
            os.remove(log)
        fmt, res = t.write(pdf, 2, os.path.join(t.outdir, name), pages="1-1", env=env)
        if error:
            check(fmt is None and error in res, "%s: %s %s" % (name, fmt, res))
        else:
            check(fmt == 10, "%s: %s %s" % (name, fmt, res))
            if fmt == 10:
                readable_tiff(t, res, name)
        text = open(log).read() if os.path.exists(log) else ""
        for line in lines:
            check(line in text, "%s: log lacks %r" % (name, line))


def short_and_fax(t, fixdir):
    """Data that does not fill its image, and fax data declared otherwise than a TIFF file holds
    fax data: the file holds the samples the data gives (qpdf's decoding; the engine's for fax
    data), then zero rows, coded again (Deflate; Group 4 for fax data of one bit a sample), and
    pdfimages's picture in the rows the data fills."""
    cases = (
        ("data_short_of_rows", 8, True),
        ("flate_one_row_short", 8, True),
        ("flate_cut_scan", 8, True),
        ("fax_declared_gray_8bit", 8, False),
        ("fax_declared_rgb_8bit", 8, False),
        ("fax_group3_declared_k_minus1", 4, False),
    )
    for name, compression, by_qpdf in cases:
        pdf = os.path.join(fixdir, "imagefiles", name + ".pdf")
        fmt, tif = t.write(pdf, 0, os.path.join(t.outdir, "filled_" + name), "format=tiff")
        check(fmt == 10, "%s: format %s (%s)" % (name, fmt, tif))
        if fmt != 10:
            continue
        facts, rows, img = readable_tiff(t, tif, name, compression=compression)
        data = raw_stream(pdf, 5, True) if by_qpdf else t.stream(pdf, 5)
        check(len(data) > 0 and len(rows) >= len(data) and
              rows == (data + bytes(len(rows)))[:len(rows)],
              "%s: %d bytes of rows, not the %d bytes of data and zeros" %
              (name, len(rows), len(data)))
        want = pdfimages_image(pdf, t.outdir)
        if img is None or want is None or name.startswith("fax_group3"):
            continue  # pdfimages refuses Group 3 rows read as Group 4
        row = len(rows) // img.size[1]
        full = len(data) // row
        box = (0, 0, img.size[0], full)
        check(full > 0 and max_difference(img.crop(box), want.crop(box)) == 0,
              "%s: the %d rows the data fills differ from pdfimages's" % (name, full))


# Options every image is written with in the table below.
OPTIONS = ("", "format=tiff", "compression=none", "format=tiff compression=none", "format=jpeg")


def every_file_read(t, fixdir):
    """Every file writeimage writes for the image-file fixtures, with each option (merged images
    too), is read whole by libtiff (tiffcp: no message) and by Pillow. Refusals are checked
    where their cases are."""
    with open(os.path.join(fixdir, "imagefiles", "INDEX.tsv"), encoding="utf-8") as f:
        names = [line.split("\t")[0] for line in f if line.strip() and not line.startswith("#")]
    written = 0
    for name in names:
        pdf = os.path.join(fixdir, "imagefiles", name)
        for imageid in ([0, 2] if name.startswith("merge_") else [0]):
            for k, opt in enumerate(OPTIONS):
                base = os.path.join(t.outdir, "every_%s_%d_%d" % (name[:-4], imageid, k))
                fmt, res = t.write(pdf, imageid, base, opt, pages="1-1" if imageid else None)
                if fmt is None:
                    continue
                written += 1
                tag = "%s image %d [%s]" % (name, imageid, opt)
                if fmt == 10:
                    said = t.tiffcp(res)
                    check(said == "", "%s: tiffcp: %s" % (tag, said[:200]))
                try:
                    with Image.open(res) as img:
                        img.load()
                    check(True, tag)
                except Exception as e:
                    check(False, "%s: Pillow cannot read it: %s" % (tag, e))
    # two fixtures are refused whatever is asked (8412, 8414): checked where their cases are
    check(len(names) >= 19 and written >= 4 * len(names),
          "%d files written for %d fixtures" % (written, len(names)))


# ---- crafted files among the hostile fixtures -------------------------------------------------

def crafted(t, fixdir):
    hostile = os.path.join(fixdir, "hostile")

    def pdf(name):
        return os.path.join(hostile, name + ".pdf")

    # 32 colorants: 32 samples a pixel, the stream's own samples
    fmt, tif = t.write(pdf("devicen_32_colorants"), 0, os.path.join(t.outdir, "devicen32"))
    check(fmt == 10, "devicen_32_colorants: %s %s" % (fmt, tif))
    if fmt == 10:
        facts, rows = t.tiffread(tif)
        check(facts.get("spp") == 32 and facts.get("badrows") == 0 and facts.get("messages") == 0,
              "devicen_32_colorants: %s" % facts)
        check(rows == raw_stream(pdf("devicen_32_colorants"), 4, True),
              "devicen_32_colorants: samples differ from the stream's")
    # refused by name, whatever is asked
    for name, args, wanted in (
            ("iccbased_n_100", {}, "error 8416: Illegal ICCBased colorspace with 100 channels"),
            ("iccbased_n_100", {"imgopt": "format=tiff compression=none"}, "error 8416"),
            ("image_declared_30000_square", {"imgopt": "format=tiff compression=none"},
             "limit 'image_work' exceeded"),
            # coded data is passed through only when it fills the image, which is more than
            # its 100 bytes may make
            ("image_declared_30000_square", {"imgopt": "format=tiff", "pages": "1-1"},
             "limit 'image_work' exceeded"),
            ("image_strips_merge_to_1_9gb", {"pages": "1-1"}, "limit 'image_work' exceeded"),
    ):
        imageid = 2 if name == "image_strips_merge_to_1_9gb" else 0
        fmt, res = t.write(pdf(name), imageid, os.path.join(t.outdir, name), **args)
        if wanted is None:
            check(fmt == 10, "%s %s: %s %s" % (name, args, fmt, res))
        else:
            check(fmt is None and wanted in res, "%s %s: %s %s" % (name, args, fmt, res))
    # strips whose merged size would overflow stay apart
    for name in ("image_row_width_overflows_int", "image_stack_height_overflows_int"):
        rc, out = t.probe("images", pdf(name), "1")
        ids = placement_ids(out)
        check(rc == 0 and ids is not None and sorted(ids) == [0, 1],
              "%s: placements %s\n%s" % (name, ids, out[:300]))
    # the frame's 65,500 lines, coded or decoded
    for opt, compression in (("format=tiff", 7), ("format=tiff compression=none", 1)):
        fmt, tif = t.write(pdf("dct_frame_65500_lines"), 0,
                           os.path.join(t.outdir, "frame65500_%d" % compression), opt)
        check(fmt == 10, "dct_frame_65500_lines %s: %s %s" % (opt, fmt, tif))
        if fmt == 10:
            facts, rows = t.tiffread(tif)
            check(facts.get("width") == 8 and facts.get("height") == 65500 and
                  facts.get("compression") == compression and facts.get("badrows") == 0 and
                  facts.get("messages") == 0, "dct_frame_65500_lines %s: %s" % (opt, facts))


# ---- names -------------------------------------------------------------------------------------

def names(t, fixdir):
    pdf = os.path.join(fixdir, "imagefiles", "runlength_gray_by_rows.pdf")
    folder = os.path.join(t.outdir, "names")
    os.makedirs(os.path.join(folder, "sub"), exist_ok=True)
    bom = "\ufeffmarked"
    cases = (
        (bom, bom + ".tif"),                     # the mark is part of the name
        ("sub/relative", "sub/relative.tif"),    # relative to the working folder
        ("n" * 250, "n" * 250 + ".tif"),         # 254 bytes with the extension
    )
    for base, want in cases:
        fmt, res = t.write(pdf, 0, base, "format=tiff", cwd=folder)
        check(fmt == 10 and res == want and os.path.isfile(os.path.join(folder, want)),
              "name %r: %s %s" % (base[:20], fmt, res[:80]))
    left = sorted(os.listdir(folder))
    check(left == sorted([bom + ".tif", "n" * 250 + ".tif", "sub"]) and
          os.listdir(os.path.join(folder, "sub")) == ["relative.tif"],
          "names: files made %s" % [n[:20] for n in left])
    # past the system's limit of a component: refused with the system's word, nothing left
    fmt, res = t.write(pdf, 0, "n" * 252, "format=tiff", cwd=folder)
    check(fmt is None and "error " in res and len(os.listdir(folder)) == 3,
          "name of 256 bytes: %s %s" % (fmt, res[:80]))


def run(kivprobe, tiffread, fixdir, outdir):
    kivprobe, tiffread, fixdir, outdir = map(os.path.abspath, (kivprobe, tiffread, fixdir, outdir))
    os.makedirs(outdir, exist_ok=True)
    t = Tools(kivprobe, tiffread, outdir)
    for part in (runlength, jpeg, lengths, short_data, short_and_fax, every_file_read, merging,
                 crafted, names):
        part(t, fixdir)
    print("image files: %d checks, %d failures" % (checks, len(failures)))
    return 0 if not failures and checks >= MIN_CHECKS else 1


if __name__ == "__main__":
    sys.exit(run(*sys.argv[1:5]))
