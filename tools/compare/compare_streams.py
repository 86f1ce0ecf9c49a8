#!/usr/bin/python3
"""Decoded stream data of kivprobe against qpdf over a sample of the corpus.

For each sampled file that `qpdf --check` accepts (and that is not encrypted), every stream that
qpdf decodes (its JSON dictionary loses /Filter) or that has no filter is read with
`kivprobe stream FILE N` and compared byte for byte with qpdf's data.

usage: compare_streams.py KIVPROBE CORPUS_DIR [--step N] [--streams N] [--min-agreement PCT]
Exit status 0 when the agreement reaches the minimum, 1 otherwise, 77 when nothing was compared.
"""
import argparse
import base64
import concurrent.futures
import json
import os
import subprocess
import sys


def qpdf_streams(path, limit):
    check = subprocess.run(["qpdf", "--check", path], capture_output=True)
    if check.returncode != 0 or b"File is not encrypted" not in check.stdout:
        return None
    js = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=inline",
                         "--decode-level=specialized", path], capture_output=True)
    if js.returncode != 0:
        return None
    objects = json.loads(js.stdout)["qpdf"][1]
    out = []
    for key, value in objects.items():
        if not key.startswith("obj:") or "stream" not in value:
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


def compare_file(kivprobe, path, limit):
    streams = qpdf_streams(path, limit)
    if streams is None:
        return None
    results = []
    for num, data in streams:
        k = subprocess.run([kivprobe, "stream", path, str(num)], capture_output=True)
        ok = k.returncode == 0 and k.stdout == data
        note = "" if ok else "kivprobe %d, %d bytes%s; qpdf %d bytes" % (
            k.returncode, len(k.stdout),
            (" (" + k.stdout[:80].decode("latin-1").strip() + ")") if k.returncode else "", len(data))
        results.append((num, ok, note))
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("corpus")
    ap.add_argument("--step", type=int, default=8)
    ap.add_argument("--streams", type=int, default=20)
    ap.add_argument("--max-size", type=int, default=4 << 20)
    ap.add_argument("--min-agreement", type=float, default=97.0)
    args = ap.parse_args()
    if not os.path.isdir(args.corpus):
        print("no corpus at", args.corpus)
        return 77
    files = sorted(f for f in os.listdir(args.corpus) if f.endswith(".pdf"))
    files = [os.path.join(args.corpus, f) for f in files[::args.step]]
    files = [f for f in files if os.path.getsize(f) <= args.max_size]
    compared = agreed = used = 0
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        jobs = {pool.submit(compare_file, args.kivprobe, f, args.streams): f for f in files}
        for job in concurrent.futures.as_completed(jobs):
            res = job.result()
            if res is None:
                continue
            used += 1
            for num, ok, note in res:
                compared += 1
                agreed += ok
                if not ok:
                    print("differs: %s %d: %s" % (os.path.basename(jobs[job]), num, note))
    if compared == 0:
        print("nothing compared")
        return 77
    rate = 100.0 * agreed / compared
    print("%d streams of %d files compared, %d agree (%.1f%%)" % (compared, used, agreed, rate))
    return 0 if rate >= args.min_agreement else 1


if __name__ == "__main__":
    sys.exit(main())
