#!/usr/bin/python3
"""What Copy Contents of all Pages costs in kivhost beside the engine's own pass over the same file.

    /usr/bin/python3 bench/copy_cost.py BUILD [--pages=400,1600] [--runs=3] [PDF ...]
                                        [--max-ratio=X] [--max-growth=X] [--host=KIVHOST]

BUILD is a build folder with tools/kivprobe, host/kivhost and plugins/ (a release build for
figures: -DCMAKE_BUILD_TYPE=Release). For each page count a long document is generated (every page
shares one content stream of 50 lines, about 1,000 glyphs), then each PDF named is measured too.
Each file is timed three ways, by turns, one process each:

    kivprobe text FILE                                   the engine's own pass
    kivhost --script (open FILE, quit)                   the viewer and the plug-in starting
    kivhost --script (open FILE, Copy Contents of all Pages, quit)

Time is the child's processor time (user + system, from wait4), the median over the runs; the
copy's cost is the third minus the second. Memory is the child's peak resident set; the copy's
memory is the third's peak minus the second's. kivhost needs a display: without DISPLAY the
script runs itself again under `xvfb-run -a`.

--max-ratio fails the run (exit 1) when a copy costs more than X times the engine's pass;
--max-growth when the copy's memory on the longest generated document is more than X times the
one on the shortest. A run whose copy gives no text, or whose tools fail, fails too.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "fixtures"))
from make_copy_fixtures import long_shared  # noqa: E402
from pdfwriter import write_pdf  # noqa: E402


def long_document(path, pages):
    write_pdf(path, long_shared(pages))


def measure(argv, out_path):
    """(cpu seconds, peak RSS in MB, exit status) of one child, its output to out_path."""
    with open(out_path, "wb") as out:
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(
        status)


def median(values):
    v = sorted(values)
    return v[len(v) // 2]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    opts = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--") and "=" in a)
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY"):
        if shutil.which("xvfb-run") is None:
            print("copy_cost: no display and no xvfb-run", file=sys.stderr)
            return 77
        return subprocess.call(["xvfb-run", "-a", sys.executable] + sys.argv)
    build = args[0]
    probe = os.path.join(build, "tools", "kivprobe")
    host = opts.get("host", os.path.join(build, "host", "kivhost"))
    plugins = os.path.join(build, "plugins")
    runs = int(opts.get("runs", "3"))
    counts = [int(n) for n in opts.get("pages", "400,1600").split(",") if n]
    work = tempfile.mkdtemp(prefix="kiv-copycost-")
    failures = []
    rows = []
    try:
        files = []
        for n in counts:
            path = os.path.join(work, "long-%d.pdf" % n)
            long_document(path, n)
            files.append(("generated, %d pages" % n, path))
        files += [(os.path.basename(p), os.path.abspath(p)) for p in args[1:]]
        for label, path in files:
            scripts = {}
            for kind, body in (("start", "open %s\nquit\n"),
                               ("copy", "open %s\nmenu Zrvk:KIV_SelectAllDoc_Content\nclipboard\n"
                                        "quit\n")):
                scripts[kind] = os.path.join(work, kind + ".txt")
                with open(scripts[kind], "w") as f:
                    f.write(body % path)
            got = {"probe": [], "start": [], "copy": []}
            out = os.path.join(work, "out")
            for _ in range(runs):
                for kind in got:
                    argv = ([probe, "text", path] if kind == "probe" else
                            [host, "--lang", "ENU", "--plugins", plugins, "--script",
                             scripts[kind]])
                    cpu, rss, status = measure(argv, out)
                    if status != 0:
                        failures.append("%s: %s exited %d" % (label, kind, status))
                    if kind != "start" and os.path.getsize(out) == 0:
                        failures.append("%s: %s gave no text" % (label, kind))
                    got[kind].append((cpu, rss))
            cpu = {k: median([c for c, _ in v]) for k, v in got.items()}
            rss = {k: max(r for _, r in v) for k, v in got.items()}
            copy_cpu = max(cpu["copy"] - cpu["start"], 0.0)
            copy_mem = max(rss["copy"] - rss["start"], 0.0)
            ratio = copy_cpu / cpu["probe"] if cpu["probe"] > 0 else float("inf")
            rows.append((label, cpu["probe"], rss["probe"], cpu["start"], copy_cpu, ratio,
                         copy_mem))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("| file | kivprobe text (s) | its peak (MB) | kivhost start (s) | copy of all pages (s)"
          " | copy / kivprobe | copy's memory (MB) |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print("| %s | %.2f | %.1f | %.2f | %.2f | %.2f | %.1f |" % r)
    if "max-ratio" in opts:
        for r in rows:
            if r[5] > float(opts["max-ratio"]):
                failures.append("%s: the copy costs %.1f times the engine's pass" % (r[0], r[5]))
    if "max-growth" in opts and len(counts) > 1:
        first, last = rows[0][6], rows[len(counts) - 1][6]
        # a few MB are noise of the allocator: the growth counts from 8 MB on
        if last > float(opts["max-growth"]) * max(first, 8.0):
            failures.append("the copy's memory grows with the page count: %.1f MB at %d pages, "
                            "%.1f MB at %d" % (first, counts[0], last, counts[-1]))
    for f in failures:
        print("copy_cost: " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
