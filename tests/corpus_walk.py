"""The corpus walk of the comparison scripts: their common arguments and the files of the
corpus's INDEX.tsv (file, origin, password), every --step'th in order.

The sample is fixed by --step (and --max-pages), never by time, so every machine compares the
same files and reaches the same counts. --budget is only a hang guard: the longest one file of
the walk may keep the next from starting, far above what any one file costs on a slow, busy
machine under the sanitizers, so that it stops a walk that hangs and never one that is merely
slow. A walk it cuts short fails, whatever the script's own verdict, because it compared less
than its sample. The cost of the whole sample is not a test's business (bench/ measures cost)."""
import argparse
import atexit
import concurrent.futures
import csv
import os
import shutil
import sys
import time

DEFAULT_CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared",
                              "corpus")


def parse_args(max_pages):
    return arg_parser(max_pages).parse_args()


def arg_parser(max_pages):
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("corpus", nargs="?", default=DEFAULT_CORPUS)
    ap.add_argument("--max-pages", type=int, default=max_pages)
    ap.add_argument("--budget", type=float, default=1800,
                    help="hang guard: seconds of wall clock one file may take before the next "
                    "starts; a walk cut short fails")
    ap.add_argument("--step", type=int, default=1, help="take every STEP'th file")
    ap.add_argument("-v", action="store_true")
    ap.add_argument("--strict", action="store_true",
                    help="exit 1 unless at least --min-pages pages were compared and the "
                    "agreement reaches --min-agreement; 77 when the corpus or tool is absent")
    ap.add_argument("--min-pages", type=int, default=20)
    ap.add_argument("--min-agreement", type=float, default=100.0)
    return ap


# Files the engine refuses on purpose, with the reason; their kivprobe errors are not counted as
# disagreements. Every other kivprobe error is one.
REFUSED = {
    "q-bad29.pdf": "a name holds a null byte (error 4376)",
    "j-issue18645.pdf": "a hexadecimal string in the content holds '>' out of place (error 6420)",
}


def refused(name):
    return name in REFUSED


def verdict(a, compared, agreed):
    """Exit status of a comparison: 77 when it could not run, 1 when it compared fewer than
    --min-pages or agreed on less than --min-agreement percent (errors count as disagreements),
    else 0. Without --strict the figures are only printed and the status is 0."""
    if not a.strict:
        return 0
    if not available(a, a.tool):
        return 77
    if compared < a.min_pages:
        print("FAIL: only %d compared, at least %d wanted" % (compared, a.min_pages))
        return 1
    rate = 100.0 * agreed / compared
    if rate < a.min_agreement:
        print("FAIL: agreement %.1f%% below %.1f%%" % (rate, a.min_agreement))
        return 1
    return 0


def available(a, tool):
    a.tool = tool
    return os.path.exists(os.path.join(a.corpus, "INDEX.tsv")) and shutil.which(tool) is not None


def _fail_after_guard():
    sys.stdout.flush()
    os._exit(1)


_previous = {}


def hang_guard(budget, start, done, total):
    """True, with the failure said and the exit status made 1, when the file before this one
    kept the walk more than `budget` seconds of wall clock (the walk started at `start`; `done`
    files of `total` are done)."""
    now = time.time()
    since = _previous.get(start, start)
    _previous[start] = now
    if now - since <= budget:
        return False
    print("FAIL: hang guard: %d of the sample's %d files done, the last one kept the walk %.0f s "
          "(--budget %g, far above what one file costs)" % (done, total, now - since, budget))
    atexit.register(_fail_after_guard)
    return True


def files(a, tool):
    """(name, path, password) of every --step'th corpus file; prints "skipped" and yields nothing
    when the corpus or the reference tool is absent."""
    if not available(a, tool):
        print("skipped: no corpus or no %s" % tool)
        return
    with open(os.path.join(a.corpus, "INDEX.tsv"), encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    sample = rows[::max(a.step, 1)]
    start = time.time()
    for done, row in enumerate(sample):
        if hang_guard(a.budget, start, done, len(sample)):
            return
        yield row["file"], os.path.join(a.corpus, row["file"]), row.get("password") or ""


def map_files(a, tool, fn, jobs):
    """fn(name, path, password) over the files of the walk on `jobs` threads, results in file
    order."""
    jobs = max(1, jobs)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        pending = []
        for name, path, password in files(a, tool):
            pending.append(pool.submit(fn, name, path, password))
            while len(pending) >= 2 * jobs:
                yield pending.pop(0).result()
        for f in pending:
            yield f.result()
