#!/usr/bin/python3
"""Decoded stream data and page counts of kivprobe against qpdf over the corpus.

Passwords come from the third column of the corpus's INDEX.tsv. For every --step'th file
that `qpdf --check` accepts (warnings included, so repaired files take part), `kivprobe pdf FILE [PASSWORD]` must give the page count of
`qpdf --show-npages`, and every stream that qpdf
decodes (its JSON dictionary loses /Filter) or that has no filter is read with
`kivprobe stream FILE N [PASSWORD]` and compared byte for byte with qpdf's data. Encrypted files
take part: both tools decrypt.

usage: compare_streams.py KIVPROBE CORPUS_DIR [--step N] [--streams N] [--min-agreement PCT]
                          [--min-page-agreement PCT]
Exit status 0 when both agreements reach their minimum over at least --min-streams streams and
--min-files page counts, 1 otherwise (also when nothing was compared), 77 when there is no corpus
or no qpdf.
"""
import argparse
import base64
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import probe_batch  # noqa: E402


def passwords(corpus):
    """File name -> password from INDEX.tsv (file, origin, password)."""
    out = {}
    try:
        with open(os.path.join(corpus, "INDEX.tsv"), encoding="utf-8") as f:
            for line in f.read().splitlines()[1:]:
                cols = line.split("\t")
                if len(cols) >= 3 and cols[2]:
                    out[cols[0]] = cols[2]
    except OSError:
        pass
    return out


def qpdf_args(password):
    return ["--password=" + password] if password else []


def qpdf_accepts(path, password):
    return subprocess.run(["qpdf", *qpdf_args(password), "--check", path],
                          capture_output=True).returncode in (0, 3)


def qpdf_streams(path, password, limit):
    js = subprocess.run(["qpdf", *qpdf_args(password), "--json=2", "--json-key=qpdf",
                         "--json-stream-data=inline", "--decode-level=specialized", path],
                        capture_output=True)
    if js.returncode not in (0, 3):
        return None
    try:
        objects = json.loads(js.stdout.decode("utf-8", "surrogateescape"))["qpdf"][1]
    except ValueError:
        return None
    # a number that an update reused with a new generation: only the newest is read by number
    gens = {}
    for key in objects:
        if key.startswith("obj:"):
            gens.setdefault(key[4:].split()[0], []).append(key)
    out = []
    for key, value in objects.items():
        if not key.startswith("obj:") or "stream" not in value:
            continue
        if len(gens[key[4:].split()[0]]) > 1:
            continue
        stream = value["stream"]
        if "/Filter" in stream["dict"] or "data" not in stream:
            continue  # qpdf did not decode it
        num, gen = key[4:].split()[:2]
        if gen != "0":
            continue
        out.append((int(num), base64.b64decode(stream["data"])))
        if len(out) >= limit:
            break
    return out


def kiv_args(password):
    return [password] if password else []


def compare_pages(k, path, password):
    """(agrees, note) or None when qpdf gives no count; k: kivprobe pdf's (status, output,
    error)."""
    q = subprocess.run(["qpdf", *qpdf_args(password), "--show-npages", path],
                       capture_output=True)
    if q.returncode not in (0, 3):
        return None
    want = q.stdout.decode().strip()
    rc, out, err = k
    got = ""
    for line in out.decode("latin-1").splitlines():
        if line.startswith("pages: "):
            got = line[7:]
    if rc != 0:
        got = err.decode("latin-1").strip()[:100]
    return got == want, "kivprobe %s; qpdf %s" % (got, want)


def compare_file(kivprobe, path, password, limit):
    if not qpdf_accepts(path, password):
        return None
    streams = qpdf_streams(path, password, limit) or []
    # the file's kivprobe commands in one process
    answers = probe_batch.run_many(kivprobe, [["pdf", path, *kiv_args(password)]] +
                                   [["stream", path, str(num), *kiv_args(password)]
                                    for num, _ in streams])
    pages = compare_pages(answers[0], path, password)
    results = []
    for (num, data), (rc, out, err) in zip(streams, answers[1:]):
        ok = rc == 0 and out == data
        note = "" if ok else "kivprobe %d, %d bytes%s; qpdf %d bytes" % (
            rc, len(out), (" (" + err[:80].decode("latin-1").strip() + ")") if rc else "",
            len(data))
        results.append((num, ok, note))
    return pages, results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("corpus")
    ap.add_argument("--step", type=int, default=8)
    ap.add_argument("--streams", type=int, default=20)
    ap.add_argument("--max-size", type=int, default=4 << 20)
    ap.add_argument("--min-agreement", type=float, default=97.0)
    ap.add_argument("--min-page-agreement", type=float, default=97.0)
    ap.add_argument("--min-streams", type=int, default=50)
    ap.add_argument("--min-files", type=int, default=10)
    args = ap.parse_args()
    if not os.path.isdir(args.corpus):
        print("no corpus at", args.corpus)
        return 77
    if shutil.which("qpdf") is None:
        print("no qpdf")
        return 77
    pw = passwords(args.corpus)
    names = sorted(f for f in os.listdir(args.corpus) if f.endswith(".pdf"))
    names = [f for f in names if os.path.getsize(os.path.join(args.corpus, f)) <= args.max_size]
    names = names[::args.step]
    compared = agreed = used = 0
    pages_compared = pages_agreed = 0
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        jobs = {pool.submit(compare_file, args.kivprobe, os.path.join(args.corpus, f), pw.get(f),
                            args.streams): f for f in names}
        for job in concurrent.futures.as_completed(jobs):
            res = job.result()
            name = jobs[job]
            if res is None:
                continue
            pages, streams = res
            if pages is not None:
                pages_compared += 1
                pages_agreed += pages[0]
                if not pages[0]:
                    print("pages differ: %s: %s" % (name, pages[1]))
            used += 1
            for num, ok, note in streams:
                compared += 1
                agreed += ok
                if not ok:
                    print("differs: %s %d: %s" % (name, num, note))
    rate = 100.0 * agreed / compared if compared else 0.0
    page_rate = 100.0 * pages_agreed / pages_compared if pages_compared else 0.0
    print("%d page counts compared, %d agree (%.1f%%)" % (pages_compared, pages_agreed, page_rate))
    print("%d streams of %d files compared, %d agree (%.1f%%)" % (compared, used, agreed, rate))
    if compared < args.min_streams or pages_compared < args.min_files:
        print("FAIL: too little compared (at least %d streams and %d files wanted)"
              % (args.min_streams, args.min_files))
        return 1
    return 0 if rate >= args.min_agreement and page_rate >= args.min_page_agreement else 1


if __name__ == "__main__":
    sys.exit(main())
