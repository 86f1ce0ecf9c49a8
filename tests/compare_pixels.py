#!/usr/bin/python3
"""The pixel fixtures (tests/fixtures/pixels/) written with every format and compression option
of `kivprobe writeimage`, each file read back by libtiff (through ctypes: the library reads
what it wrote, tag by tag and row by row) and by Pillow, its pixels compared with the page as an
outside renderer draws it: pdftoppm (RGB) or `mutool draw -c cmyk` (CMYK samples, where an RGB
rendering would compare colour conversions instead of samples). Every page draws one image one
pixel per point, so the renderer's pixel (x, y) is the image's.

A case is one page written with one option list; it agrees when every pixel agrees (within a
stated tolerance for 16-bit samples, JPEG data and Lab) and the file has the TIFF compression the index
names (fax data kept in its coding where a TIFF compression holds it). Each class needs a minimum of cases and all of
them agree: one wrong class fails the run. Errors (a write that fails, a file libtiff cannot
read) count as disagreements. Prints one line per failure and a table per class.

usage: compare_pixels.py KIVPROBE FIXTUREDIR OUTDIR"""
import ctypes
import ctypes.util
import io
import math
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

from PIL import Image

import probe_batch

# option lists: every format and compression the writer takes (no image here is JPX coded,
# and the DCT ones have an inverting /Decode that a JPEG file cannot hold, so every one becomes
# a TIFF file); the first page of each class is written with all of them, the others with the
# two compression settings
VARIANTS = ("", "compression=none", "format=tiff", "format=jpeg", "format=jpx", "format=raw",
            "format=tiff compression=none")
SHORT = 2
# minimum pages per class, so that a missing page fails too
MIN_PAGES = {"gray": 7, "rgb": 4, "cmyk": 3, "lab": 2, "separation": 2, "devicen": 2,
             "indexed": 5, "indexedcmyk": 2, "mask": 1, "decode": 16, "ccitt": 36, "merged": 14,
             "dct": 2}
LAB_MAX = 10  # Lab to sRGB: two colour conversions of the same values
DCT_MAX = 6  # JPEG data decoded by two decoders
LAB_MEAN = 2.5
ZOOM = 4

failures = []


def fail(what):
    failures.append(what)
    print("FAIL", what)


# ---- libtiff ---------------------------------------------------------------------------------

_lib = ctypes.CDLL(ctypes.util.find_library("tiff") or "libtiff.so.6")
_lib.TIFFOpen.restype = ctypes.c_void_p
_lib.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_lib.TIFFClose.argtypes = [ctypes.c_void_p]
_lib.TIFFScanlineSize.restype = ctypes.c_long
_lib.TIFFScanlineSize.argtypes = [ctypes.c_void_p]
_lib.TIFFReadScanline.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint16]
_lib.TIFFGetField.restype = ctypes.c_int
_lib.TIFFSetWarningHandler.argtypes = [ctypes.c_void_p]
_lib.TIFFSetWarningHandler(None)


def _field(t, tag, ctype):
    v = ctype()
    if _lib.TIFFGetField(ctypes.c_void_p(t), ctypes.c_uint32(tag), ctypes.byref(v)) != 1:
        return None
    return v.value


class Tiff:
    """What libtiff reads from a file: tags and the samples of every row, unpacked."""

    def __init__(self, path):
        t = _lib.TIFFOpen(path.encode(), b"r")
        if not t:
            raise ValueError("libtiff cannot open it")
        try:
            self.w = _field(t, 256, ctypes.c_uint32)
            self.h = _field(t, 257, ctypes.c_uint32)
            self.bps = _field(t, 258, ctypes.c_uint16) or 1
            self.compression = _field(t, 259, ctypes.c_uint16) or 1
            self.photometric = _field(t, 262, ctypes.c_uint16)
            self.spp = _field(t, 277, ctypes.c_uint16) or 1
            self.t4 = _field(t, 292, ctypes.c_uint32)
            self.map = None
            if self.photometric == 3:
                ptrs = [ctypes.POINTER(ctypes.c_uint16)() for _ in range(3)]
                if _lib.TIFFGetField(ctypes.c_void_p(t), ctypes.c_uint32(320),
                                     *[ctypes.byref(p) for p in ptrs]) != 1:
                    raise ValueError("palette without a colour map")
                n = 1 << self.bps
                self.map = [[p[i] for p in ptrs] for i in range(n)]
            size = _lib.TIFFScanlineSize(ctypes.c_void_p(t))
            buf = ctypes.create_string_buffer(size)
            self.rows = []
            for y in range(self.h):
                if _lib.TIFFReadScanline(ctypes.c_void_p(t), buf, y, 0) < 0:
                    raise ValueError("libtiff cannot read row %d" % y)
                self.rows.append(self._unpack(buf.raw[:size]))
        finally:
            _lib.TIFFClose(ctypes.c_void_p(t))

    def _unpack(self, raw):
        n = self.w * self.spp
        if self.bps == 16:  # the host's byte order, as libtiff hands it over
            return [raw[2 * i] | raw[2 * i + 1] << 8 for i in range(n)]
        if self.bps == 8:
            return list(raw[:n])
        out = []
        top = (1 << self.bps) - 1
        for i in range(n):
            bit = i * self.bps
            out.append((raw[bit >> 3] >> (8 - self.bps - (bit & 7))) & top)
        return out

    def pixel(self, x, y):
        return self.rows[y][x * self.spp:(x + 1) * self.spp]


# ---- colour ----------------------------------------------------------------------------------


def to8(v, bps):
    return v * 255 / ((1 << bps) - 1)


def lab_to_srgb(L, a, b):
    """CIE L*a*b* (D50) to sRGB (D65, Bradford), 0..255."""
    fy = (L + 16) / 116
    fx, fz = fy + a / 500, fy - b / 200

    def finv(f):
        return f ** 3 if f > 6 / 29 else 3 * (6 / 29) ** 2 * (f - 4 / 29)
    X, Y, Z = 0.9642 * finv(fx), finv(fy), 0.8249 * finv(fz)
    r = 3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z
    g = -0.9787684 * X + 1.9161415 * Y + 0.0334540 * Z
    bl = 0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z

    def gamma(c):
        c = min(max(c, 0.0), 1.0)
        return 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
    return tuple(255 * gamma(c) for c in (r, g, bl))


def as_rgb(t, px):
    """The RGB a viewer shows for one pixel of the file, 0..255 (floats)."""
    p = t.photometric
    if p in (0, 1) and t.spp == 1:
        v = to8(px[0], t.bps)
        v = 255 - v if p == 0 else v
        return (v, v, v)
    if p == 2 and t.spp == 3:
        return tuple(to8(v, t.bps) for v in px)
    if p == 3:
        return tuple(c / 256 for c in t.map[px[0]])
    if p == 9 and t.spp == 3:
        top = (1 << t.bps) - 1
        return lab_to_srgb(px[0] * 100 / top, px[1] * 255 / top - 128, px[2] * 255 / top - 128)
    raise ValueError("no RGB for photometric %s with %s samples" % (p, t.spp))


def as_ink(t, px):
    """The colorant amounts of one pixel, 0..255: separated samples as they are, a single
    component as ink (min-is-white: 0 is no ink), a palette entry by its colour map."""
    p = t.photometric
    if p == 5:
        return tuple(to8(v, t.bps) for v in px)
    if p in (0, 1) and t.spp == 1:
        v = to8(px[0], t.bps)
        return (v if p == 0 else 255 - v,)
    raise ValueError("no ink for photometric %s with %s samples" % (p, t.spp))


# ---- renderings ------------------------------------------------------------------------------


def read_pnm(path):
    """(width, height, depth, bytes) of a binary PPM/PGM or PAM file."""
    data = open(path, "rb").read()
    if data.startswith(b"P7"):
        head, body = data.split(b"ENDHDR\n", 1)
        fields = dict(line.split(None, 1) for line in head.decode().splitlines()[1:] if line)
        return int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"]), body
    # magic, width, height, maxval, then one whitespace byte: the samples may begin with bytes
    # that read as whitespace
    m = re.match(rb"(P[56])\s+(\d+)\s+(\d+)\s+\d+\s", data)
    depth = 3 if m.group(1) == b"P6" else 1
    return int(m.group(2)), int(m.group(3)), depth, data[m.end():]


class Rendering:
    def __init__(self, path, zoom=1):
        self.zoom = zoom
        w, h, self.depth, self.data = read_pnm(path)
        self.stride = w
        self.w, self.h = w // zoom, h // zoom

    def pixel(self, x, y):
        z = self.zoom
        i = ((y * z + z // 2) * self.stride + x * z + z // 2) * self.depth
        return tuple(self.data[i:i + self.depth])


def render_all(pdf, outdir, pages):
    rgb = os.path.join(outdir, "ppm")
    cmyk = os.path.join(outdir, "pam")
    # at 1:1 the renderer smooths the image; at 4:1 each image pixel is a block of 4 x 4
    subprocess.run(["pdftoppm", "-r", str(72 * ZOOM), pdf, rgb], check=True, timeout=300)
    subprocess.run(["mutool", "draw", "-q", "-c", "cmyk", "-r", "72", "-o", cmyk + "%d.pam", pdf],
                   check=True, timeout=300, capture_output=True)
    digits = len(str(pages))
    out = {}
    for p in range(1, pages + 1):
        out[p] = {"rgb": Rendering("%s-%0*d.ppm" % (rgb, digits, p), ZOOM),
                  "cmyk": Rendering("%s%d.pam" % (cmyk, p))}
    return out


# ---- comparison ------------------------------------------------------------------------------


def compare(t, ren, oracle, cls):
    """None when the file's pixels agree with the rendering, else why not."""
    if (t.w, t.h) != (ren.w, ren.h):
        return "size %dx%d, the page %dx%d" % (t.w, t.h, ren.w, ren.h)
    worst, total, bad = 0.0, 0.0, 0
    tol = 1.01 if t.bps == 16 else 0.51
    if cls == "lab" or t.photometric == 9:
        tol = LAB_MAX
    elif cls == "dct":
        tol = DCT_MAX
    n = 0
    for y in range(t.h):
        for x in range(t.w):
            px = t.pixel(x, y)
            want = ren.pixel(x, y)
            if oracle == "rgb":
                got = as_rgb(t, px)
            elif t.photometric == 3:
                # a palette over CMYK: its entries are (255 - c) x (255 - k) and so on
                c, m, yy, k = want
                want = tuple((255 - v) * (255 - k) / 256 for v in (c, m, yy))
                got = tuple(v / 256 for v in t.map[px[0]])
            else:
                got = as_ink(t, px)
                if len(got) == 1:
                    want = want[3:]  # a single colorant is drawn as black ink
                elif len(got) < 4:
                    if any(want[len(got):]):
                        return "pixel (%d,%d): no colorant beyond the %d samples, got %s" % (
                            x, y, len(got), want)
                    want = want[:len(got)]
            d = max(abs(g - w) for g, w in zip(got, want))
            n += 1
            total += d
            worst = max(worst, d)
            if d > tol:
                bad += 1
                if bad == 1:
                    first = "pixel (%d,%d): file %s, page %s" % (
                        x, y, tuple(round(v) for v in got), want)
    if bad:
        return "%d of %d pixels differ (max %.0f); first %s" % (bad, n, worst, first)
    if cls == "lab" and total / n > LAB_MEAN:
        return "mean difference %.2f above %.1f" % (total / n, LAB_MEAN)
    return None


def pillow_agrees(path, t):
    """Pillow's reading of a file it can read, against libtiff's."""
    if t.bps not in (1, 8) or t.photometric not in (0, 1, 2, 3):
        return None
    # from memory: Pillow's libtiff decoder closes the file descriptor it is given, and with
    # two workers a descriptor closed twice can be another worker's pipe by then
    with open(path, "rb") as f:
        img = Image.open(io.BytesIO(f.read())).convert("RGB")
    if img.size != (t.w, t.h):
        return "Pillow reads %dx%d" % img.size
    px = img.load()
    for y in range(t.h):
        for x in range(t.w):
            want = as_rgb(t, t.pixel(x, y))
            if max(abs(a - b) for a, b in zip(px[x, y], want)) > 1:
                return "Pillow reads pixel (%d,%d) as %s, libtiff %s" % (x, y, px[x, y], want)
    return None


def probe(kivprobe, *args):
    r = subprocess.run([kivprobe, *args], capture_output=True, text=True, timeout=120)
    probe_batch.note(list(args), r.returncode, r.stderr)
    return r.returncode, r.stdout + r.stderr


def write_case(kivprobe, pdf, outdir, job):
    """One page written with one option list: None when it agrees, else why not."""
    page, cls, oracle, comp, imageid, opt, ren = job
    args = ["writeimage", pdf, str(imageid), os.path.join(outdir, "p%d_%d" % (page, VARIANTS.index(opt)))]
    if opt:
        args += ["--imgopt", opt]
    if cls == "merged":
        args += ["--pages", "%d-%d" % (page, page)]
    rc, res = probe(kivprobe, *args)
    if rc != 0 or not res.startswith("10 "):
        return "write gave %d: %s" % (rc, res.strip())
    path = res.split(None, 1)[1].strip()
    try:
        t = Tiff(path)
        got = "%d:%d" % (t.compression, t.t4 or 0)
        want = "1:0" if "compression=none" in opt else comp
        if want != "-" and got != (want if ":" in want else want + ":0"):
            return "compression %s, expected %s" % (got, want)
        return compare(t, ren, oracle, cls) or pillow_agrees(path, t)
    except (ValueError, OSError, IndexError) as e:
        return "unreadable: %s" % e


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    kivprobe, fixdir, outdir = sys.argv[1:]
    os.makedirs(outdir, exist_ok=True)
    pdf = os.path.join(fixdir, "pixels.pdf")
    rows = [l.rstrip("\n").split("\t") for l in open(os.path.join(fixdir, "INDEX.tsv"))
            if not l.startswith("#")]
    renders = render_all(pdf, outdir, len(rows))
    # image ids follow the document's order: one image per page, two on a merged page; the
    # artificial image of a merged page is the first id after them, and `images` must show it
    # as the page's only placement
    jobs, tags, seen = [], [], set()
    total = sum(2 if r[1] == "merged" else 1 for r in rows)
    first = 0
    for page, cls, oracle, comp, case in rows:
        page = int(page)
        imageid = first
        first += 2 if cls == "merged" else 1
        if cls == "merged":
            rc, out = probe(kivprobe, "images", pdf, str(page))
            ids = [line.split()[0] for line in out.splitlines() if line.strip()] if rc == 0 else []
            if ids != [str(total)]:
                fail("page %d (%s): placements %s, expected the merged image %d" % (
                    page, case, ids, total))
            imageid = total
        opts = VARIANTS if cls not in seen else VARIANTS[:SHORT]
        seen.add(cls)
        for opt in opts:
            jobs.append((page, cls, oracle, comp, imageid, opt, renders[page][oracle]))
            tags.append("page %d (%s) [%s]" % (page, case, opt))
    with ThreadPoolExecutor(max_workers=2) as pool:
        results = list(pool.map(lambda j: write_case(kivprobe, pdf, outdir, j), jobs))
    stats = {}
    for job, tag, why in zip(jobs, tags, results):
        st = stats.setdefault(job[1], [0, 0, set()])
        st[1] += 1
        st[2].add(job[0])
        if why:
            fail("%s: %s" % (tag, why))
        else:
            st[0] += 1
    print("%-12s %6s %6s %6s" % ("class", "pages", "agree", "cases"))
    for cls in sorted(set(stats) | set(MIN_PAGES)):
        agree, cases, pages = stats.get(cls, [0, 0, set()])
        need = MIN_PAGES.get(cls, 1)
        print("%-12s %6d %6d %6d%s" % (cls, len(pages), agree, cases,
                                       "" if len(pages) >= need else "  (fewer than %d pages)" % need))
        if len(pages) < need or agree < cases:
            failures.append(cls)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
