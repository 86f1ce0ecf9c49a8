#!/usr/bin/python3
"""Compares `kivprobe page` with `pdfinfo -box` over the corpus: the five boxes (after the
two-decimal rounding pdfinfo prints) and the rotation of every page pdfinfo reads.

    compare_page_boxes.py KIVPROBE [CORPUS_DIR] [--max-pages N] [--budget SECONDS] [-v]

Prints the agreement; a page kivprobe reports an error for is a disagreement (unless its file
is in corpus_walk.REFUSED). Exits 0, with "skipped" when the corpus or pdfinfo is absent; with
--strict see corpus_walk.verdict.
"""
import corpus_walk
import re
import subprocess

import probe_batch

BOXES = ["MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"]


def pdfinfo_pages(path, password, last):
    cmd = ["pdfinfo", "-box", "-f", "1", "-l", str(last)]
    if password:
        cmd += ["-upw", password]
    try:
        out = subprocess.run(cmd + [path], capture_output=True, timeout=20).stdout.decode("latin-1")
    except subprocess.TimeoutExpired:
        return None, {}
    m = re.search(r"^Pages:\s+(\d+)", out, re.M)
    if not m:
        return None, {}
    pages = {}
    for num, key, rest in re.findall(r"^Page\s+(\d+)\s+(MediaBox|CropBox|BleedBox|TrimBox|ArtBox|rot):\s*(.*)$", out, re.M):
        p = pages.setdefault(int(num), {})
        p[key] = rest.split()
    return int(m.group(1)), pages


def probe_page(kivprobe, path, n, password):
    cmd = [kivprobe, "page", path, str(n)] + ([password] if password else [])
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        return None, "timeout"
    probe_batch.note(cmd[1:], r.returncode, r.stderr)
    out = r.stdout.decode("latin-1")
    if r.returncode != 0:
        said = r.stderr.decode("latin-1").strip()
        return None, said.splitlines()[-1] if said else "exit %d" % r.returncode
    vals = {}
    for line in out.splitlines():
        k, _, v = line.partition(": ")
        vals[k] = v.split()
    return vals, None


def agree(ours, theirs):
    for b in BOXES:
        if b not in ours or len(ours[b]) != len(theirs[b]):  # a box we do not give disagrees
            return "%s missing or short" % b
        a = [float(x) for x in ours[b]]
        t = [float(x) for x in theirs[b]]
        if any(abs(x - y) > 0.00501 for x, y in zip(a, t)):
            return "%s %s vs %s" % (b, ours[b], theirs[b])
    if not ours.get("rotate") or int(ours["rotate"][0]) % 360 != int(theirs["rot"][0]) % 360:
        return "rotate %s vs %s" % (ours.get("rotate"), theirs["rot"][0])
    return None


def main():
    a = corpus_walk.parse_args(20)
    pages = same = files = 0
    errors = {}
    for name, path, pw in corpus_walk.files(a, "pdfinfo"):
        total, info = pdfinfo_pages(path, pw, a.max_pages)
        if total is None:
            continue
        files += 1
        for n in range(1, min(total, a.max_pages) + 1):
            if n not in info or "MediaBox" not in info[n]:
                continue
            pages += 1
            ours, err = probe_page(a.kivprobe, path, n, pw)
            if err and corpus_walk.refused(name):
                pages -= 1
                continue
            if err:
                key = re.sub(r"'.*?'|0x[0-9A-F]+|\d+", "#", err)[:60]
                errors[key] = errors.get(key, 0) + 1
                if a.v:
                    print("%s p%d: %s" % (name, n, err))
                continue
            diff = agree(ours, info[n])
            if diff is None:
                same += 1
            elif a.v:
                print("%s p%d: %s" % (name, n, diff))
    print("files %d, pages %d, agree %d (%.1f%%), kivprobe errors %d"
          % (files, pages, same, 100.0 * same / max(pages, 1), sum(errors.values())))
    for k, v in sorted(errors.items(), key=lambda kv: -kv[1])[:10]:
        print("  %5d  %s" % (v, k))
    return corpus_walk.verdict(a, pages, same)


if __name__ == "__main__":
    raise SystemExit(main())
