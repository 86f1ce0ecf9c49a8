#!/usr/bin/python3
"""Runs two kivprobe builds over the corpus and says whether they give the same bytes: the text
of the first pages at page, word, zone and glyph granularity, and for each of those pages the
result hierarchy (`tree`), the character records (`chars`) and the content-order glyphs
(`glyphs`); the KIVML of those pages in both dialects with every glyph detail at word granularity
(`kivml`, `kivml2`) and at glyph granularity (`kivml-glyph`, `kivml2-glyph`), and in version 2
at line, zone and page granularity (`kivml2-line`, `kivml2-zone`, `kivml2-page`); the image placements with their properties text (`images --props`); the files
`writeimage` writes for the first images of the document, byte for byte (`writeimage`); and a
set of zolt questions about the document, its pages, fonts, images and colour spaces (`zolt`).
Standard output and exit status are compared (and the written file's bytes); a run that hangs
or is killed by a signal counts as different.

    compare_probes.py BEFORE AFTER [CORPUS_DIR] [--pages N] [--jobs N] [--only K[,K...]]
                      [--limit FILES] [--min-runs N] [--min-answers N] [--images N]
                      [--pageopt LIST] [--whole] [-v]

For instance, with the build before a change in build-before and the one after it in build-asan:
    /usr/bin/python3 tests/compare_probes.py build-before/kivprobe build-asan/kivprobe \\
        ../shared/corpus --limit 100 --only kivml,kivml2,images,writeimage,zolt

--pageopt passes a page option list to the text and tree runs (for instance
'layoutanalysis={forcelayoutanalysis=2}' to compare the layout analysis on every page).
--images N: writeimage takes the first N images of each document (default 3).
--whole: the text and KIVML runs take every page of the document instead of the first N.

Prints one line per kind ("KIND identical I different D answered A": A counts the runs that
exited 0 with some output), then "identical I different D". Exits 1 when anything differs,
fewer than --min-runs (default 1) comparisons were made, or a kind asked for got fewer than
--min-answers (default 1) answers: two builds that both answer nothing have compared nothing.
Exits 77 when the corpus is absent.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

KINDS = ["page", "word", "zone", "glyph", "tree", "chars", "glyphs", "kivml", "kivml2",
         "kivml-glyph", "kivml2-glyph", "kivml2-line", "kivml2-zone", "kivml2-page", "images", "writeimage", "zolt"]

# the document, its first page and the first entry of each resource list
ZOLT_PATHS = ["length:pages", "filesize", "pdfversionstring", "encrypt/algorithm", "/Info/Title",
              "/Info/Producer", "/Root/Pages/Count", "pages[0]/width", "pages[0]/height",
              "pages[0]/Rotate", "pages[0]/label", "pages[0]/isempty", "length:pages[0]/Annots",
              "length:pages[0]/images", "length:fonts", "fonts[0]/name", "fonts[0]/type",
              "fonts[0]/embedded", "length:images", "images[0]/Width", "images[0]/Height",
              "images[0]/bpc", "images[0]/colorspaceid", "images[0]/mergetype",
              "length:colorspaces", "colorspaces[0]/name", "colorspaces[0]/components",
              "length:names/EmbeddedFiles", "length:bookmarks"]
KIVML_OPTS = "granularity=word kivml={glyphdetails={all}}"
# glyph granularity writes a Glyph element per glyph, with every detail
KIVML_GLYPH_OPTS = "granularity=glyph kivml={glyphdetails={all}}"
CLOCK = ["--clock", "D:20260102030405Z"]
# the temporary file a KIVML run writes through is named in its output
TMPNAME = re.compile(rb"kivprobe-kivml-[A-Za-z0-9]{6}")


def corpus_files(corpus):
    index = os.path.join(corpus, "INDEX.tsv")
    rows = []
    with open(index, encoding="utf-8") as f:
        for line in f.read().splitlines()[1:]:
            cols = line.split("\t")
            if cols and cols[0]:
                rows.append((cols[0], cols[2] if len(cols) > 2 else ""))
    return rows


def commands(path, pw, kind, pages, pageopt="", whole=False):
    """The kivprobe argument lists of one kind for one file (writeimage's are made later, from
    the image count)."""
    if kind in ("page", "word", "zone", "glyph"):
        cmd = ["text", path] + ([] if whole else ["--pages", "1-%d" % pages])
        cmd += ["--granularity", kind]
        if pw:
            cmd += ["--password", pw]
        if pageopt:
            cmd += ["--pageopt", pageopt]
        return [cmd]
    if kind.startswith("kivml"):
        if kind in ("kivml", "kivml2"):
            opts = KIVML_OPTS
        elif kind.endswith("-glyph"):
            opts = KIVML_GLYPH_OPTS
        else:
            opts = "granularity=" + kind[7:]
        cmd = ["kivml", path] + ([] if whole else ["--pages", "1-%d" % pages])
        cmd += ["--pageopt", opts] + CLOCK
        if kind.startswith("kivml2"):
            cmd += ["--docopt", "version=2"]
        return [cmd + (["--password", pw] if pw else [])]
    if kind == "zolt":
        return [["zolt", path, p] + ([pw] if pw else []) for p in ZOLT_PATHS]
    if kind == "writeimage":
        return []
    out = []
    for n in range(1, pages + 1):
        if kind == "images":
            cmd = ["images", path, str(n), "--props"] + (["--password", pw] if pw else [])
        else:
            cmd = [kind, path, str(n)]
            if pw:
                cmd.append(pw)
            if pageopt and kind == "tree":
                cmd += ["--pageopt", pageopt]
        out.append(cmd)
    return out


def run(probe, args):
    try:
        r = subprocess.run([probe] + args, capture_output=True, timeout=300)
        return r.returncode, TMPNAME.sub(b"kivprobe-kivml-XXXXXX", r.stdout)
    except subprocess.TimeoutExpired:
        return "timeout", b""


def answered(result):
    return result[0] == 0 and result[1].strip() != b""


def compare(before, after, kind, args):
    """(kind, same, answered, args)."""
    a = run(before, args)
    b = run(after, args)
    same = a == b and a[0] != "timeout" and (not isinstance(a[0], int) or a[0] >= 0)
    return kind, same, answered(a) and answered(b), args


def compare_write(before, after, args):
    """writeimage of one image into two folders: the same status, the same line (the folder
    aside) and the same file bytes."""
    with tempfile.TemporaryDirectory(prefix="kiv-probes-") as tmp:
        res = []
        for probe, sub in ((before, "a"), (after, "b")):
            os.mkdir(os.path.join(tmp, sub))
            base = os.path.join(tmp, sub, "img")
            code, out = run(probe, args[:3] + [base] + args[3:])
            written = out.split()[-1].decode("utf-8", "replace") if code == 0 and out.split() \
                else ""
            data = None
            if written and os.path.isfile(written):
                with open(written, "rb") as f:
                    data = f.read()
            res.append((code, out.replace(os.path.join(tmp, sub).encode(), b"DIR"), data))
        (ca, oa, da), (cb, ob, db) = res
        same = (ca, oa, da) == (cb, ob, db) and ca != "timeout" and \
            (not isinstance(ca, int) or ca >= 0)
        got = ca == 0 and cb == 0 and bool(da) and bool(db)
    return "writeimage", same, got, args


def write_jobs(before, path, pw, pages, count):
    """writeimage argument lists (without the output base, which follows the image id) for the
    first `count` images."""
    code, out = run(before, ["zolt", path, "length:images"] + ([pw] if pw else []))
    m = re.match(rb"number (\d+)", out)
    n = min(int(m.group(1)), count) if code == 0 and m else 0
    opts = (["--password", pw] if pw else []) + ["--pages", "1-%d" % pages]
    return [["writeimage", path, str(i)] + opts for i in range(n)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("corpus", nargs="?", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "corpus"))
    ap.add_argument("--pages", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--only", default=",".join(KINDS))
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--min-runs", type=int, default=1)
    ap.add_argument("--min-answers", type=int, default=1)
    ap.add_argument("--images", type=int, default=3)
    ap.add_argument("--pageopt", default="")
    ap.add_argument("--whole", action="store_true")
    ap.add_argument("-v", action="store_true")
    o = ap.parse_args()
    if not os.path.isfile(os.path.join(o.corpus, "INDEX.tsv")):
        print("corpus absent: %s" % o.corpus)
        return 77
    kinds = [k for k in o.only.split(",") if k]
    for k in kinds:
        if k not in KINDS:
            ap.error("unknown kind %s" % k)
    files = corpus_files(o.corpus)
    if o.limit > 0:
        files = files[:o.limit]
    jobs = []
    for name, pw in files:
        path = os.path.join(o.corpus, name)
        if not os.path.isfile(path):
            continue
        for kind in kinds:
            jobs.extend((kind, c) for c in commands(path, pw, kind, o.pages, o.pageopt,
                                                             o.whole))
            if kind == "writeimage":
                jobs.extend(("writeimage", c)
                            for c in write_jobs(o.before, path, pw, o.pages, o.images))
    tally = {k: [0, 0, 0] for k in kinds}  # identical, different, answered
    same = differ = 0

    def one(job):
        kind, args = job
        if kind == "writeimage":
            return compare_write(o.before, o.after, args)
        return compare(o.before, o.after, kind, args)

    with concurrent.futures.ThreadPoolExecutor(max_workers=o.jobs) as ex:
        for kind, ok, got, args in ex.map(one, jobs):
            tally[kind][0 if ok else 1] += 1
            tally[kind][2] += got
            if ok:
                same += 1
            else:
                differ += 1
                print("different: kivprobe %s" % " ".join(args))
            if o.v and (same + differ) % 500 == 0:
                print("... %d compared" % (same + differ), file=sys.stderr)
    silent = []
    for k in kinds:
        print("%s identical %d different %d answered %d" % (k, *tally[k]))
        if tally[k][2] < o.min_answers:
            silent.append(k)
    for k in silent:
        print("FAIL: %s answered %d times, at least %d wanted" % (k, tally[k][2], o.min_answers))
    print("identical %d different %d" % (same, differ))
    return 0 if differ == 0 and same >= o.min_runs and not silent else 1


if __name__ == "__main__":
    sys.exit(main())
