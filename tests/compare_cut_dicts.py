#!/usr/bin/python3
"""Dictionaries cut at every place: a page whose dictionary objects (the page, its /Resources
with a /Font and an /ExtGState dictionary inside, a font) are each cut short at every byte
between their "<<" and their ">>", the object's "endobj" following the cut, as a cut download
or a damaged copy leaves it. The file is written here with computed offsets; each copy gets a
table whose entries are right.

For each copy, `kivprobe text` with repair on: exits 0; says the cut on standard error (a
warning naming the object) when a word of the sound file is lost (a cut that takes nothing the
page uses need not be met), and for every cut of the page's /Resources, which is read to its
end (a warning that another object is cut is not the cut said); and prints every word
pdftotext prints from the copy (multisets;
pdftotext reads a cut dictionary up to the cut, as kivprobe must). With repair=none: an error
(exit 1), or pdftotext's words.

    compare_cut_dicts.py KIVPROBE [--min-copies N] [--min-words N] [-v]

Prints a line per failing copy, then "copies C failed F words W"; exits 1 when a copy fails,
fewer than N copies were made or fewer than N words compared; when pdftotext is absent, 77, or
1 where every test must run (CI=true or KIV_REQUIRE_CORPUS set).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import probe_batch
from probe_batch import words

TIMEOUT = 60

# each font shows words of its own, so that the words tell which fonts were found
OBJECTS = {
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: b"<< /Type /Page /Parent 2 0 R /Resources 4 0 R /Contents 9 0 R "
       b"/MediaBox [0 0 612 792] >>",
    4: b"<< /Font << /F1 5 0 R /F2 6 0 R /F3 7 0 R >> /ExtGState << /G1 8 0 R >> "
       b"/ProcSet [/PDF /Text] >>",
    5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    6: b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /FirstChar 32 /LastChar 126 "
       b"/Encoding << /Type /Encoding /Differences [65 /A /B] >> >>",
    7: b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
    8: b"<< /Type /ExtGState /CA 1 /ca 1 >>",
}
CONTENT = (b"/G1 gs BT /F1 12 Tf 72 700 Td (alpha apple) Tj ET "
           b"BT /F2 12 Tf 72 680 Td (bravo banana) Tj ET "
           b"BT /F3 12 Tf 72 660 Td (charlie cherry) Tj ET")
CUT = [3, 4, 6]  # the page, its resources, a font with a dictionary inside


def write_pdf(objs):
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    offsets[9] = len(out)
    out += (b"9 0 obj\n<< /Length %d >>\nstream\n" % len(CONTENT) + CONTENT +
            b"\nendstream\nendobj\n")
    xref = len(out)
    out += b"xref\n0 10\n0000000000 65535 f \n"
    for n in range(1, 10):
        out += b"%010d 00000 n \n" % offsets[n]
    out += b"trailer\n<< /Size 10 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


RESOURCES = 4  # the page's /Resources object


def copies():
    """(label, number of the object cut, bytes) of every cut copy: object num cut after byte at
    of its dictionary."""
    for num in CUT:
        body = OBJECTS[num]
        for at in range(2, len(body) - 2):
            objs = dict(OBJECTS)
            objs[num] = body[:at]
            yield "object %d cut at %d (%r)" % (num, at, body[max(0, at - 12):at].decode()), \
                num, write_pdf(objs)


def says_cut(line, num):
    """Whether a line of standard error is a warning that object num is cut."""
    return re.search(r"\bwarning\b.*\bobject %d is cut\b" % num, line) is not None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("--min-copies", type=int, default=1)
    ap.add_argument("--min-words", type=int, default=1)
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    if shutil.which("pdftotext") is None:
        return probe_batch.missing("pdftotext not installed")
    made = failed = compared = 0
    with tempfile.TemporaryDirectory() as tmp:
        sound = os.path.join(tmp, "sound.pdf")
        with open(sound, "wb") as f:
            f.write(write_pdf(OBJECTS))
        status, out, err = probe_batch.run_one(a.kivprobe, ["text", sound], TIMEOUT)
        sound = words(out)
        if status != 0 or err or sum(sound.values()) != 6:
            print("FAIL: the sound file reads %r (status %d): %s" % (out, status, err[-200:]))
            return 1
        jobs = []
        for i, (label, num, data) in enumerate(copies()):
            path = os.path.join(tmp, "cut%d.pdf" % i)
            with open(path, "wb") as f:
                f.write(data)
            jobs.append((label, num, path))
        runs = probe_batch.run_many(a.kivprobe, [c for _, _, p in jobs for c in (
            ["text", p], ["text", p, "--docopt", "repair=none"])], TIMEOUT)
        for i, (label, num, path) in enumerate(jobs):
            made += 1
            (ts, tout, terr), (ns, nout, nerr) = runs[2 * i], runs[2 * i + 1]
            peer = words(subprocess.run(["pdftotext", "-raw", path, "-"], capture_output=True,
                                        timeout=TIMEOUT).stdout)
            faults = []
            lines = terr.decode("utf-8", "replace").splitlines()
            if ts != 0:
                faults.append("text exits %d: %s" % (ts, lines[-1] if lines else ""))
            # a cut that takes nothing the page uses may go unread, and unsaid; but the page's
            # /Resources is read to its end, so a cut there is said whatever it takes; the
            # warning names the object cut
            said = any(says_cut(l, num) for l in lines)
            if (sound - words(tout)) and not said:
                faults.append("words lost and the cut of object %d not said: %s" % (num, lines))
            elif num == RESOURCES and not said:
                faults.append("the /Resources cut not said: %s" % lines)
            if peer - words(tout):
                faults.append("text lacks %s" % " ".join(sorted(peer - words(tout))))
            if ns == 0 and peer - words(nout):
                faults.append("repair=none loses %s in silence" %
                              " ".join(sorted(peer - words(nout))))
            elif ns == 1 and b"error " not in nerr:
                faults.append("repair=none exits 1 without an error")
            elif ns not in (0, 1):
                faults.append("repair=none exits %d" % ns)
            compared += sum(peer.values())
            failed += probe_batch.sweep_case(label, faults, sum(peer.values()), a.v)
    return probe_batch.sweep_status(made, failed, compared, a.min_copies, a.min_words)


if __name__ == "__main__":
    sys.exit(main())
