#!/usr/bin/python3
"""Compares the glyph widths kivprobe reads from Type 1 programs with fontTools' (t1Lib), and
the advances of text whose fonts have lost their /Widths with those of the sound file.

Programs compared (a table of cases, each over every glyph of its CharStrings):
  - every /FontFile stream of each PDF given (the clear text and the binary eexec part as pdfTeX
    embeds them);
  - the Type 1 files of fonts-urw-base35 named in URW (binary eexec part), when installed;
  - forms made here from the first program of the first PDF: the eexec part in hexadecimal, a
    PFB of three segments, the eexec keyword ended by CR LF.
For each: `kivprobe type1enc --widths` gives the same glyph names as t1Lib's CharStrings, and each
width equals t1Lib's (hsbw/sbw width times FontMatrix, 1000 units per em) within 0.01. A probe
error counts as a disagreement.

Then each PDF is copied with /Widths taken out of every simple font that has a /FontFile, and
`kivprobe glyphs FILE 1` of the copy gives, glyph by glyph, the advance of the sound file within
one unit per 1000 of the font size: the widths come from the program.

    compare_type1_widths.py KIVPROBE PDF... [--min-glyphs N] [--min-programs N] [-v]

Prints "programs P glyphs G advances A disagreements D"; exits 0 when there is no
disagreement and at least N glyphs of at least N programs and one advance were compared, 1
otherwise; when qpdf or fontTools is absent, 77, or 1 where every test must run (CI=true or
KIV_REQUIRE_CORPUS set).
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

try:
    from fontTools.misc.psCharStrings import T1OutlineExtractor
    from fontTools.pens.basePen import NullPen
    from fontTools.t1Lib import T1Font
except ImportError:
    T1Font = None

import probe_batch

URW_FOLDER = "/usr/share/fonts/type1/urw-base35"
URW = ["NimbusRoman-Regular.t1", "NimbusMonoPS-Bold.t1", "StandardSymbolsPS.t1",
       "Z003-MediumItalic.t1", "D050000L.t1"]
TOLERANCE = 0.01
# pdfTeX leaves out the 512 zeros and cleartomark t1Lib looks for at the end
TRAILER = b"\n" + (b"0" * 64 + b"\n") * 8 + b"cleartomark\n"


def run(kivprobe, args):
    r = subprocess.run([kivprobe] + args, capture_output=True, timeout=300)
    probe_batch.note(args, r.returncode, r.stderr)
    if r.returncode != 0:
        raise RuntimeError((r.stderr.decode("utf-8", "replace").strip() or
                            "exit %d" % r.returncode)[-300:])
    return r.stdout.decode("latin-1")


def fonttools_widths(path):
    """{glyph name: width in 1000 units per em} by t1Lib."""
    f = T1Font(path)
    f.parse()
    scale = f.font["FontMatrix"][0] * 1000
    out = {}
    for name, cs in f.font["CharStrings"].items():
        ext = T1OutlineExtractor(NullPen(), cs.subrs)
        ext.execute(cs)
        out[name] = ext.width * scale
    return out


def compare_program(kivprobe, label, ours_path, theirs_path, stats, verbose):
    try:
        lines = run(kivprobe, ["type1enc", "--widths", ours_path]).splitlines()
        ours = {}
        for l in lines:
            name, w = l.rsplit(" ", 1)
            ours[name] = float(w)
        theirs = fonttools_widths(theirs_path)
    except Exception as e:  # an error is a disagreement
        stats["disagreements"] += 1
        print("DIFF %s: error: %s" % (label, e))
        return
    problems = []
    if set(ours) != set(theirs):
        problems.append("glyphs only kivprobe reads: %s; only fontTools: %s" % (
            sorted(set(ours) - set(theirs))[:5], sorted(set(theirs) - set(ours))[:5]))
    bad = [n for n in theirs if n in ours and abs(ours[n] - theirs[n]) > TOLERANCE]
    if bad:
        problems.append("%d widths differ, %s" % (len(bad), ", ".join(
            "%s %g vs %g" % (n, ours[n], theirs[n]) for n in bad[:4])))
    stats["programs"] += 1
    stats["glyphs"] += sum(1 for n in theirs if n in ours)
    if problems:
        stats["disagreements"] += 1
        print("DIFF %s: %s" % (label, "; ".join(problems)))
    elif verbose:
        print("ok   %s: %d glyphs" % (label, len(theirs)))


def objects(pdf, tmp):
    """{num: text} of the file rewritten by qpdf without object streams (stream data kept)."""
    out = os.path.join(tmp, "plain-" + os.path.basename(pdf))
    subprocess.run(["qpdf", "--object-streams=disable", "--stream-data=preserve",
                    "--decode-level=none", pdf, out], check=True, capture_output=True)
    return out


def font_files(plain):
    """The object numbers of the /FontFile streams of a file."""
    data = open(plain, "rb").read()
    return sorted({int(n) for n in re.findall(rb"/FontFile (\d+) 0 R", data)})


def program(plain, num):
    return subprocess.run(["qpdf", "--show-object=%d" % num, "--filtered-stream-data", plain],
                          check=True, capture_output=True).stdout


def made_forms(raw):
    """{label: (ours bytes, theirs bytes, suffix)} of the program written in other forms."""
    at = raw.find(b"eexec") + 5
    clear = raw[:at]
    skip = 2 if raw[at:at + 2] == b"\r\n" else 1
    cipher = raw[at + skip:]
    hexed = b"\n".join(cipher[i:i + 32].hex().encode() for i in range(0, len(cipher), 32))
    pfb = (b"\x80\x01" + struct.pack("<I", len(clear) + 1) + clear + b"\n" +
           b"\x80\x02" + struct.pack("<I", len(cipher)) + cipher +
           b"\x80\x01" + struct.pack("<I", len(TRAILER)) + TRAILER + b"\x80\x03")
    return {
        "hexadecimal eexec part": (clear + b"\n" + hexed + b"\n", clear + b"\n" + hexed + TRAILER,
                                   ".pfa"),
        "PFB segments": (pfb, pfb, ".pfb"),
        # t1Lib takes one byte after eexec: it reads the program as written
        "eexec CR LF": (clear + b"\r\n" + cipher, raw + TRAILER, ".pfa"),
    }


def glyph_advances(kivprobe, path):
    out = []
    for l in run(kivprobe, ["glyphs", path, "1"]).splitlines():
        f = l.split()
        out.append((f[0], float(f[3]), float(f[4])))
    return out


def compare_advances(kivprobe, pdf, plain, tmp, stats):
    data = open(plain, "rb").read()
    # the font dictionaries whose descriptor holds a /FontFile lose /Widths
    descriptors = set()
    for m in re.finditer(rb"(?s)\n(\d+) 0 obj\n(.*?)\nendobj", data):
        if b"/FontFile " in m.group(2):
            descriptors.add(m.group(1))

    def strip(m):
        body = m.group(0)
        d = re.search(rb"/FontDescriptor (\d+) 0 R", body)
        if d and d.group(1) in descriptors and b"/Subtype /Type1" in body:
            stats["fonts_stripped"] += 1
            return re.sub(rb"/Widths (\d+ 0 R|\[[^\]]*\])", b"", body)
        return body

    copy = os.path.join(tmp, "nowidths-" + os.path.basename(pdf))
    stripped = re.sub(rb"(?s)<<[^<>]*/Type /Font[^<>]*>>", strip, data)
    # qpdf writes the table again with the offsets of the copy
    raw = copy + ".raw"
    open(raw, "wb").write(stripped)
    subprocess.run(["qpdf", raw, copy], capture_output=True)
    try:
        sound = glyph_advances(kivprobe, plain)
        cut = glyph_advances(kivprobe, copy)
    except Exception as e:
        stats["disagreements"] += 1
        print("DIFF %s without /Widths: error: %s" % (pdf, e))
        return
    if len(sound) != len(cut):
        stats["disagreements"] += 1
        print("DIFF %s without /Widths: %d glyphs vs %d" % (pdf, len(cut), len(sound)))
        return
    bad = [(i, s, c) for i, (s, c) in enumerate(zip(sound, cut))
           if s[0] != c[0] or abs(s[1] - c[1]) > s[2] * 0.001 + 0.011]
    stats["advances"] += len(sound)
    if bad:
        stats["disagreements"] += 1
        print("DIFF %s without /Widths: %d of %d advances differ, first glyph %d: %s vs %s" %
              (pdf, len(bad), len(sound), bad[0][0], bad[0][2][:2], bad[0][1][:2]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("pdfs", nargs="+")
    ap.add_argument("--min-glyphs", type=int, default=1)
    ap.add_argument("--min-programs", type=int, default=1)
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    if T1Font is None or shutil.which("qpdf") is None:
        return probe_batch.missing("fontTools or qpdf not installed")
    stats = dict(programs=0, glyphs=0, advances=0, disagreements=0, fonts_stripped=0)
    with tempfile.TemporaryDirectory() as tmp:
        first = None
        for pdf in a.pdfs:
            plain = objects(pdf, tmp)
            for num in font_files(plain):
                raw = program(plain, num)
                ours = os.path.join(tmp, "%s.%d.bin" % (os.path.basename(pdf), num))
                theirs = ours + ".pfa"
                open(ours, "wb").write(raw)
                open(theirs, "wb").write(raw + TRAILER)
                compare_program(a.kivprobe, "%s object %d" % (pdf, num), ours, theirs, stats, a.v)
                first = first or raw
            compare_advances(a.kivprobe, pdf, plain, tmp, stats)
        for name in URW:
            path = os.path.join(URW_FOLDER, name)
            if os.path.exists(path):
                compare_program(a.kivprobe, path, path, path, stats, a.v)
        if first is not None:
            for label, (ours, theirs, suffix) in made_forms(first).items():
                po = os.path.join(tmp, "made" + suffix)
                pt = os.path.join(tmp, "made-theirs" + suffix)
                open(po, "wb").write(ours)
                open(pt, "wb").write(theirs)
                compare_program(a.kivprobe, label, po, pt, stats, a.v)
    print("programs %(programs)d glyphs %(glyphs)d advances %(advances)d "
          "disagreements %(disagreements)d (fonts without /Widths %(fonts_stripped)d)" % stats)
    ok = (stats["disagreements"] == 0 and stats["glyphs"] >= a.min_glyphs and
          stats["programs"] >= a.min_programs and stats["advances"] > 0 and
          stats["fonts_stripped"] > 0)
    return 0 if ok and not probe_batch.faults else 1


if __name__ == "__main__":
    sys.exit(main())
