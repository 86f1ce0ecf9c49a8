#!/usr/bin/python3
"""Runs kivprobe over the corpus and counts every named limit that refuses real input: the
document (pdf, with its XMP), each page's contents and transparency search, and each stream
object decoded. An error that names a limit ("limit 'NAME' exceeded") or a limit line in the log
counts as a refusal.

    corpus_limits.py KIVPROBE [CORPUS_DIR] [--max-pages N] [--max-streams N] [--budget SECONDS]
                     [--step N] [--jobs N] [--min-files N] [--min-pages N] [--min-streams N]
                     [-v]

Prints the figures and every refusal. Exits 0 when nothing was refused and enough was checked
(at least --min-files files, 20; --min-pages pages, 20, as kivprobe counts them; --min-streams
streams, 100), 1 otherwise, 77 when the corpus is absent.
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import threading

import corpus_walk
import probe_batch

LIMIT = re.compile(r"limit '?([A-Za-z_]+)'?[=( ]")
OBJ = re.compile(rb"(\d+)\s+\d+\s+obj\b")
TAIL = 4096


def run(argv, env, timeout=120):
    """(exit status, last bytes of the output as text); status None when it had to be killed."""
    tail = b""
    with subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env) as p:
        try:
            while True:
                chunk = p.stdout.read(1 << 20)
                if not chunk:
                    break
                tail = (tail + chunk)[-TAIL:]
            status = p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            status = None
    return status, tail.decode("latin-1")


def stream_objects(path, most):
    """Object numbers of the objects of the file that look like streams (a sample of most)."""
    with open(path, "rb") as f:
        data = f.read()
    heads = list(OBJ.finditer(data))
    found = []
    for i, m in enumerate(heads):
        end = heads[i + 1].start() if i + 1 < len(heads) else len(data)
        body = data[m.end():end]
        if b"endstream" in body and int(m.group(1)) not in found:
            found.append(int(m.group(1)))
    step = max(1, len(found) // most) if most > 0 else 1
    return found[::step][:most]


def check_file(a, name, path, password, logdir):
    """(pages, streams, refusals) of one file; each file logs to its own file."""
    log = os.path.join(logdir, "%s.log" % threading.get_ident())
    env = dict(os.environ)
    env["KIVLOGGING"] = "filename={%s} classes={rux=1 xmp=1 warning=1}" % log
    refused = []

    def check(what, argv):
        if os.path.exists(log):
            os.unlink(log)
        status, tail = run(argv, env)
        if status is not None:
            probe_batch.note(argv[1:], status, tail)
        hits = LIMIT.findall(tail)
        if os.path.exists(log):
            with open(log, encoding="latin-1") as f:
                hits += [m.group(1) for m in LIMIT.finditer(f.read())]
        if status is None:
            hits.append("killed after 120 s")
        for h in sorted(set(hits)):
            refused.append("%s: %s" % (what, h))
        return tail

    extra = [password] if password else []
    out = check("%s pdf" % name, [a.kivprobe, "pdf", path] + extra)
    m = re.search(r"^pages: (\d+)$", out, re.M)
    count = int(m.group(1)) if m else 0
    pages = min(count, a.max_pages)
    for n in range(1, pages + 1):
        for cmd in ("content", "transparency"):
            check("%s %s %d" % (name, cmd, n), [a.kivprobe, cmd, path, str(n)] + extra)
    nums = stream_objects(path, a.max_streams)
    for num in nums:
        check("%s stream %d" % (name, num), [a.kivprobe, "stream", path, str(num)] + extra)
    return pages, len(nums), refused


def main():
    ap = corpus_walk.arg_parser(4)
    ap.add_argument("--max-streams", type=int, default=50)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--min-files", type=int, default=20)
    ap.add_argument("--min-streams", type=int, default=100)
    a = ap.parse_args()
    if not corpus_walk.available(a, a.kivprobe):
        print("skipped: no corpus at %s" % a.corpus)
        return 77
    logdir = tempfile.mkdtemp(prefix="kiv-limits-")
    files = pages = streams = 0
    refused = []
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        pending = []
        # files are taken as workers free up, so the hang guard sees each file's time
        for name, path, password in corpus_walk.files(a, a.kivprobe):
            pending.append(pool.submit(check_file, a, name, path, password, logdir))
            while len(pending) >= 2 * max(1, a.jobs):
                results.append(pending.pop(0).result())
        results += [f.result() for f in pending]
    for p, s, r in results:
        files += 1
        pages += p
        streams += s
        refused += r
    print("files %d, pages %d, streams %d, refused by a limit %d" %
          (files, pages, streams, len(refused)))
    for r in refused:
        print("  " + r)
    # a run that looked at next to nothing proves nothing
    if files < a.min_files or pages < a.min_pages or streams < a.min_streams:
        print("too little checked")
        return 1
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
