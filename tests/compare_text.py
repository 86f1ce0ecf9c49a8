#!/usr/bin/python3
"""Compares the public interface's text and character records with outside references over the
corpus, page by page:
  * the characters of `kivprobe text --granularity glyph` against `pdftotext -raw`, both sides
    NFKC-normalised, white space and control characters dropped, as multisets (twice the common
    count over the sum of both counts), over the pages where pdftotext finds text;
  * the origins of `kivprobe chars` against the character origins of `mutool draw -F stext`:
    a character of ours agrees when mutool reports the same character within 1 point of it.
A page kivprobe reports an error for counts as similarity 0; a crash or hang is a failure.

    compare_text.py KIVPROBE [CORPUS_DIR] [--max-pages N] [--budget SECONDS] [--step N]
                    [--jobs N] [--strict] [--min-mean X] [--min-origins X]
                    [--page-floor FILE] [--record-pages FILE] [-v]

A mean lets one page drop far while the others hold it up, so --page-floor names a file of the
pages ("file<TAB>page" lines, "#" comments) that read at least 0.98 when it was recorded: each of
them that this run compares must still reach 0.98. --record-pages writes such a file from this
run. A `kivprobe chars` error counts every character mutool reports on that page as compared and
none as agreeing, and counts as a kivprobe error.

The pdftotext side leaves out annotation and form-field appearances and shows optional content,
as compare_glyphs.py explains; the engine side takes the glyphs of the media box, as pdftotext
does. mutool's extra characters of annotations do not lower the origin figure: only characters
both sides report are compared.

Exits 0; with --strict 1 when a figure is below its floor, nothing was compared, or kivprobe
crashed or hung; 77 when the corpus or pdftotext is absent.
"""
import collections
import re
import shutil
import subprocess

import compare_glyphs
import corpus_walk
import probe_batch

PAGE_FLOOR = 0.98
STEXT_CHAR = re.compile(r'<char [^>]*?x="([-0-9.e]+)" y="([-0-9.e]+)"[^>]*? c="([^"]*)"')


def unescape(s):
    return (s.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')
            .replace("&apos;", "'").replace("&amp;", "&"))


def mutool_chars(path, n, pw):
    cmd = ["mutool", "draw", "-F", "stext", "-o", "-"] + (["-p", pw] if pw else []) + [path, str(n)]
    r = subprocess.run(cmd, capture_output=True, timeout=120)
    out = []
    for m in STEXT_CHAR.finditer(r.stdout.decode("utf-8", errors="replace")):
        c = unescape(m.group(3))
        if c.strip():
            out.append((c, float(m.group(1)), float(m.group(2))))
    return out


def kiv_chars(lines):
    out = []
    for line in lines:
        f = line.split()
        if len(f) < 8 or not f[0].startswith("U+"):
            continue
        c = chr(int(f[0][2:], 16))
        if c.strip():
            out.append((c, float(f[2]), float(f[3])))
    return out


def origin_agreement(ours, theirs):
    """(agreeing, compared): compared counts, per character value, the smaller number of
    occurrences of both sides; a character of ours agrees when an unused one of theirs with
    the same value lies within 1 point."""
    grid = collections.defaultdict(list)
    for i, (c, x, y) in enumerate(theirs):
        grid[(c, round(x), round(y))].append(i)
    used = set()
    agree = 0
    for c, x, y in ours:
        hit = None
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for i in grid.get((c, round(x) + dx, round(y) + dy), ()):
                    if i not in used and abs(theirs[i][1] - x) <= 1 and abs(theirs[i][2] - y) <= 1:
                        hit = i
                        break
                if hit is not None:
                    break
            if hit is not None:
                break
        if hit is not None:
            used.add(hit)
            agree += 1
    a = collections.Counter(c for c, _, _ in ours)
    b = collections.Counter(c for c, _, _ in theirs)
    return agree, sum((a & b).values())


def compare_file(a, have_mutool, name, path, pw):
    return [row + (page,) for row, page in compare_pages(a, have_mutool, name, path, pw)]


def compare_pages(a, have_mutool, name, path, pw):
    """[(similarity, error, failure, message, origins agreeing, origins compared, page)] for the
    pages of one file that have a reference."""
    out = []
    try:
        n_pages = compare_glyphs.page_count(path, pw)
    except (subprocess.TimeoutExpired, ValueError):
        return out
    wants = {}
    for n in range(1, min(n_pages, a.max_pages) + 1):
        want = compare_glyphs.reference(path, n, pw)
        if want is not None:
            wants[n] = want
    # the kivprobe commands of every page in one process; the part a batch hangs on answers -9
    # (probe_batch.TIMED_OUT), as its run would have been stopped
    commands = []
    for n in wants:
        # pdftotext takes the glyphs of the media box, the engine by default those of the crop box
        commands.append(["text", path, "--granularity", "glyph", "--pages", "%d-%d" % (n, n),
                         "--pageopt", "clippingarea mediabox"] + (["--password", pw] if pw else []))
        if have_mutool:
            commands.append(["chars", path, str(n)] + ([pw] if pw else []))
    answers = iter(probe_batch.run_many(a.kivprobe, commands, 120))
    for n, want in wants.items():
        rc, stdout, stderr = next(answers)
        c = next(answers) if have_mutool else None
        if (rc, stdout, stderr) == (-9, b"", b""):
            out.append(((None, 0, 1, "%s p%d: hang" % (name, n), 0, 0), n))
            continue
        text = stdout.decode("utf-8", errors="replace")
        if rc not in (0, 1):
            out.append(((None, 0, 1, "%s p%d: exit %d" % (name, n, rc), 0, 0), n))
            continue
        if rc == 1:
            err = stderr.decode("utf-8", errors="replace")
            out.append(((0.0, 1, 0, "%s p%d: %s" % (name, n, err.strip().splitlines()[-1:]), 0, 0), n))
            continue
        s = compare_glyphs.similarity(compare_glyphs.chars(text), want)
        msg = "%s p%d: similarity %.3f" % (name, n, s) if s < 0.98 else ""
        if not have_mutool:
            out.append(((s, 0, 0, msg, 0, 0), n))
            continue
        crc, cout, _ = c
        try:
            if (crc, cout) == (-9, b""):
                raise subprocess.TimeoutExpired("kivprobe chars", 120)
            theirs = mutool_chars(path, n, pw)
        except subprocess.TimeoutExpired:
            out.append(((s, 0, 0, msg, 0, 0), n))
            continue
        if crc not in (0, 1):
            out.append(((s, 0, 1, "%s p%d: chars exit %d" % (name, n, crc), 0, 0), n))
            continue
        if crc == 1:
            # an error: every character mutool reports on the page is one we miss
            msg = (msg + "; " if msg else "") + "%s p%d: chars %s" % (
                name, n, cout.decode("latin-1").strip().splitlines()[-1:])
            out.append(((s, 1, 0, msg, 0, len(theirs)), n))
            continue
        ok, total = origin_agreement(kiv_chars(cout.decode("latin-1").splitlines()), theirs)
        if total and ok < 0.98 * total:
            msg = (msg + "; " if msg else "") + "%s p%d: origins %d of %d" % (name, n, ok, total)
        out.append(((s, 0, 0, msg, min(ok, total), total), n))
    return out


def main():
    ap = corpus_walk.arg_parser(3)
    ap.add_argument("--min-mean", type=float, default=0.98)
    ap.add_argument("--min-origins", type=float, default=0.98)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--page-floor", help="file of the pages that must read at least %.2f" % PAGE_FLOOR)
    ap.add_argument("--record-pages", help="write the pages that read at least %.2f here" % PAGE_FLOOR)
    a = ap.parse_args()
    held = set()
    if a.page_floor:
        with open(a.page_floor, encoding="utf-8") as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    fname, page = line.rstrip("\n").split("\t")
                    held.add((fname, int(page)))
    if not corpus_walk.available(a, "pdftotext"):
        print("skipped: no corpus or no pdftotext")
        return 77 if a.strict else 0
    have_mutool = shutil.which("mutool") is not None
    sims = []
    errors = failures = agree = compared = 0
    good, dropped, floored = [], [], 0
    fn = lambda name, path, pw: (name, compare_file(a, have_mutool, name, path, pw))
    for name, rows in corpus_walk.map_files(a, "pdftotext", fn, a.jobs):
        for s, e, f, msg, ok, total, page in rows:
            if s is not None:
                sims.append(s)
                if s >= PAGE_FLOOR:
                    good.append((name, page))
            if (name, page) in held:
                floored += 1
                if s is None or s < PAGE_FLOOR:
                    dropped.append("%s p%d: %s" % (name, page, "failed" if s is None else
                                                   "similarity %.3f" % s))
            errors += e
            failures += f
            agree += ok
            compared += total
            if msg and (f or a.v):
                print(msg)
    mean = sum(sims) / len(sims) if sims else 0.0
    origins = agree / compared if compared else 0.0
    if a.record_pages:
        with open(a.record_pages, "w", encoding="utf-8") as f:
            f.write("# pages reading at least %.2f: compare_text.py --max-pages %d --step %d\n"
                    % (PAGE_FLOOR, a.max_pages, a.step))
            for name, page in sorted(good):
                f.write("%s\t%d\n" % (name, page))
    for d in dropped:
        print("BELOW PAGE FLOOR " + d)
    if a.page_floor:
        print("pages held to %.2f: %d compared, %d below" % (PAGE_FLOOR, floored, len(dropped)))
    print("pages %d, mean similarity %.4f, kivprobe errors %d, crashes or hangs %d; "
          "origins within 1 point %d of %d (%.4f)"
          % (len(sims), mean, errors, failures, agree, compared, origins))
    if a.strict and (not sims or mean < a.min_mean or failures or dropped or
                     (a.page_floor and not floored) or
                     (have_mutool and (not compared or origins < a.min_origins))):
        return 1
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
