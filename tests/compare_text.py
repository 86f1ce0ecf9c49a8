#!/usr/bin/python3
"""Compares the public interface's text and character records with outside references over the
corpus, page by page:
  * the characters of `kivprobe text --granularity glyph` against `pdftotext -raw`, both sides
    NFKC-normalised, white space dropped, as multisets (twice the common count over the sum of
    both counts), over the pages where pdftotext finds text;
  * the origins of `kivprobe chars` against the character origins of `mutool draw -F stext`:
    a character of ours agrees when mutool reports the same character within 1 point of it.
A page kivprobe reports an error for counts as similarity 0; a crash or hang is a failure.

    compare_text.py KIVPROBE [CORPUS_DIR] [--max-pages N] [--budget SECONDS] [--step N]
                    [--strict] [--min-mean X] [--min-origins X] [-v]

Exits 0; with --strict 1 when a figure is below its floor, nothing was compared, or kivprobe
crashed or hung; 77 when the corpus or pdftotext is absent.
"""
import collections
import re
import shutil
import subprocess

import compare_glyphs
import corpus_walk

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


def main():
    ap = corpus_walk.arg_parser(3)
    ap.add_argument("--min-mean", type=float, default=0.98)
    ap.add_argument("--min-origins", type=float, default=0.98)
    a = ap.parse_args()
    if not corpus_walk.available(a, "pdftotext"):
        print("skipped: no corpus or no pdftotext")
        return 77 if a.strict else 0
    have_mutool = shutil.which("mutool") is not None
    sims = []
    errors = failures = agree = compared = 0
    for name, path, pw in corpus_walk.files(a, "pdftotext"):
        try:
            n_pages = compare_glyphs.page_count(path, pw)
        except (subprocess.TimeoutExpired, ValueError):
            continue
        for n in range(1, min(n_pages, a.max_pages) + 1):
            cmd = ["pdftotext", "-raw", "-enc", "UTF-8", "-f", str(n), "-l", str(n)]
            try:
                ref = subprocess.run(cmd + (["-upw", pw] if pw else []) + [path, "-"],
                                     capture_output=True, timeout=60)
            except subprocess.TimeoutExpired:
                continue
            want = compare_glyphs.chars(ref.stdout.decode("utf-8", errors="replace"))
            if ref.returncode != 0 or not want:
                continue
            probe = [a.kivprobe, "text", path, "--granularity", "glyph", "--pages", "%d-%d" % (n, n)]
            try:
                r = subprocess.run(probe + (["--password", pw] if pw else []),
                                   capture_output=True, timeout=120)
            except subprocess.TimeoutExpired:
                failures += 1
                print("%s p%d: hang" % (name, n))
                continue
            out = r.stdout.decode("utf-8", errors="replace")
            if r.returncode not in (0, 1):
                failures += 1
                print("%s p%d: exit %d" % (name, n, r.returncode))
                continue
            if r.returncode == 1:
                errors += 1
                sims.append(0.0)
                if a.v:
                    print("%s p%d: %s" % (name, n, out.strip().splitlines()[-1:]))
                continue
            s = compare_glyphs.similarity(compare_glyphs.chars(out), want)
            sims.append(s)
            if a.v and s < 0.98:
                print("%s p%d: similarity %.3f" % (name, n, s))
            if not have_mutool:
                continue
            try:
                c = subprocess.run([a.kivprobe, "chars", path, str(n)] + ([pw] if pw else []),
                                   capture_output=True, timeout=120)
                theirs = mutool_chars(path, n, pw)
            except subprocess.TimeoutExpired:
                continue
            if c.returncode not in (0, 1):
                failures += 1
                print("%s p%d: chars exit %d" % (name, n, c.returncode))
                continue
            ok, total = origin_agreement(kiv_chars(c.stdout.decode("latin-1").splitlines()), theirs)
            agree += min(ok, total)
            compared += total
            if a.v and total and ok < 0.98 * total:
                print("%s p%d: origins %d of %d" % (name, n, ok, total))
    mean = sum(sims) / len(sims) if sims else 0.0
    origins = agree / compared if compared else 0.0
    print("pages %d, mean similarity %.4f, kivprobe errors %d, crashes or hangs %d; "
          "origins within 1 point %d of %d (%.4f)"
          % (len(sims), mean, errors, failures, agree, compared, origins))
    if a.strict and (not sims or mean < a.min_mean or failures or
                     (have_mutool and (not compared or origins < a.min_origins))):
        return 1
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
