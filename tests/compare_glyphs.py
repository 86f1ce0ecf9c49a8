#!/usr/bin/python3
"""Compares the characters of `kivprobe glyphs` with those of `pdftotext -raw`, page by page, over
the corpus: both sides NFKC-normalised, white space, control characters and bidi controls
dropped, compared as multisets (twice the common count over the sum of both counts), kivprobe's
glyphs taken only inside the media box as pdftotext takes them (pdftotext does not clip to the
crop box). Only pages where pdftotext finds text count; a page kivprobe reports an error for
counts as similarity 0, a crash or a hang as a failure.

pdftotext also prints the text of annotation and form-field appearances, which are no page
content and which the engine does not extract, and it leaves out optional content that is off,
which the engine extracts. For a page with /Annots, or of a document with /OCProperties, the
reference is therefore taken from a temporary one-page copy without either (strip_annots.py,
written by pypdf); when pypdf cannot read the file, the reference comes from the file itself.

    compare_glyphs.py KIVPROBE [CORPUS_DIR] [--max-pages N] [--budget SECONDS] [--step N]
                      [--jobs N] [--strict] [--min-mean X] [-v]

Prints the number of pages compared, the mean similarity, and the pages below 0.98 with -v.
Exits 0; with --strict 1 when the mean is below --min-mean (0.98), when no page was compared,
or when kivprobe crashed or hung; 77 when the corpus or pdftotext is absent.
"""
import collections
import concurrent.futures
import os
import subprocess
import tempfile
import unicodedata

import corpus_walk
import probe_batch

# Marks pdftotext puts around right-to-left runs; they are no characters of the page.
BIDI_CONTROLS = set("\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069")


def chars(text):
    """The characters compared: no white space, no control characters (pdftotext prints the
    codes of glyphs it has no character for as such, and so may a font of the page), no
    replacement characters, no bidi controls."""
    text = unicodedata.normalize("NFKC", text)
    return collections.Counter(c for c in text
                               if not c.isspace() and c != "\ufffd" and c not in BIDI_CONTROLS
                               and unicodedata.category(c) != "Cc")


STRIP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "strip_annots.py")


def page_without_annots(path, n, pw, folder):
    """A one-page copy of page n without its /Annots and optional-content properties, written
    into folder; None when there are none or pypdf cannot read the file in time."""
    out = os.path.join(folder, "page.pdf")
    try:
        r = subprocess.run(["/usr/bin/python3", STRIP, path, str(n), pw or "", out],
                           capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None
    return out if r.returncode == 0 else None


def reference(path, n, pw):
    """pdftotext's characters of page n (annotations left out, optional content shown), or None
    when pdftotext fails, finds no text or hangs."""
    with tempfile.TemporaryDirectory(prefix="kiv-cmp-") as folder:
        copy = page_without_annots(path, n, pw, folder)
        if copy is not None:
            cmd = ["pdftotext", "-raw", "-enc", "UTF-8", copy, "-"]
        else:
            cmd = (["pdftotext", "-raw", "-enc", "UTF-8", "-f", str(n), "-l", str(n)] +
                   (["-upw", pw] if pw else []) + [path, "-"])
        try:
            ref = subprocess.run(cmd, capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            return None
    want = chars(ref.stdout.decode("utf-8", errors="replace"))
    if ref.returncode != 0 or not want:
        return None
    return want


def media_box(kivprobe, path, n, pw):
    """The page's media box from kivprobe page, or None."""
    r = subprocess.run([kivprobe, "page", path, str(n)] + ([pw] if pw else []),
                       capture_output=True, timeout=60)
    probe_batch.note(["page", path, str(n)], r.returncode, r.stderr)
    for line in r.stdout.decode("latin-1").splitlines():
        if line.startswith("MediaBox:"):
            return [float(v) for v in line.split()[1:5]]
    return None


def glyph_text(lines, box):
    """The glyphs' text; with a box, only glyphs whose origin lies in it (pdftotext leaves out
    what lies outside the media box)."""
    units = []
    for line in lines:
        fields = line.split()
        if len(fields) < 3:
            continue
        if box is not None:
            x, y = float(fields[1]), float(fields[2])
            if not (box[0] - 1 <= x <= box[2] + 1 and box[1] - 1 <= y <= box[3] + 1):
                continue
        for v in fields[0].split(","):
            if v.startswith("U+"):
                units.append(int(v[2:], 16))
    data = b"".join(u.to_bytes(2, "little") for u in units)
    return data.decode("utf-16-le", errors="replace")


def similarity(a, b):
    total = sum(a.values()) + sum(b.values())
    if total == 0:
        return 1.0
    return 2.0 * sum((a & b).values()) / total


def page_count(path, pw):
    cmd = ["pdfinfo"] + (["-upw", pw] if pw else []) + [path]
    r = subprocess.run(cmd, capture_output=True, timeout=30)
    for line in r.stdout.decode("latin-1").splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def compare_file(a, name, path, pw):
    """[(similarity, error, failure, message)] for the pages of one file that have a reference."""
    out = []
    try:
        n_pages = page_count(path, pw)
    except (subprocess.TimeoutExpired, ValueError):
        return out
    for n in range(1, min(n_pages, a.max_pages) + 1):
        want = reference(path, n, pw)
        if want is None:
            continue
        try:
            r = subprocess.run([a.kivprobe, "glyphs", path, str(n)] + ([pw] if pw else []),
                               capture_output=True, timeout=120)
            probe_batch.note(["glyphs", path, str(n)], r.returncode, r.stderr)
        except subprocess.TimeoutExpired:
            out.append((None, 0, 1, "%s p%d: hang" % (name, n)))
            continue
        lines = r.stdout.decode("latin-1").splitlines()
        if r.returncode not in (0, 1):
            out.append((None, 0, 1, "%s p%d: exit %d" % (name, n, r.returncode)))
            continue
        if r.returncode == 1:
            said = r.stderr.decode("latin-1").splitlines()
            out.append((0.0, 1, 0, "%s p%d: %s" % (name, n, said[-1] if said else "error")))
            continue
        try:
            box = media_box(a.kivprobe, path, n, pw)
        except subprocess.TimeoutExpired:
            box = None
        s = similarity(chars(glyph_text(lines, box)), want)
        out.append((s, 0, 0, "%s p%d: similarity %.3f" % (name, n, s) if s < 0.98 else ""))
    return out


def main():
    ap = corpus_walk.arg_parser(3)
    ap.add_argument("--min-mean", type=float, default=0.98)
    ap.add_argument("--jobs", type=int, default=1)
    a = ap.parse_args()
    if not corpus_walk.available(a, "pdftotext"):
        print("skipped: no corpus or no pdftotext")
        return 77 if a.strict else 0
    sims = []
    errors = failures = 0
    fn = lambda name, path, pw: compare_file(a, name, path, pw)
    for rows in corpus_walk.map_files(a, "pdftotext", fn, a.jobs):
        for s, e, f, msg in rows:
            if s is not None:
                sims.append(s)
            errors += e
            failures += f
            if msg and (f or a.v):
                print(msg)
    mean = sum(sims) / len(sims) if sims else 0.0
    print("pages %d, mean similarity %.4f, kivprobe errors %d, crashes or hangs %d"
          % (len(sims), mean, errors, failures))
    if a.strict and (not sims or mean < a.min_mean or failures):
        return 1
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
