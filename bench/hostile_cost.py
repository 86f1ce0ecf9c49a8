#!/usr/bin/env python3
"""The exact cost limits of the hostile fixtures: every kivprobe command that reads a file, run on
every crafted file of tests/fixtures/hostile (the commands tests/test_hostile_files.cpp runs, and
the CMap chain, whole-document and cross-reference trace runs beside them), must end within 2 s of
processor time (user and system) and 150 MB of peak resident memory in the release build.

usage: hostile_cost.py KIVPROBE [--jobs N] [--only TEXT] [--max-files N] [--no-limits]
                       [--markdown FILE]

Prints one row per run (file, command, seconds, MB, how it ended) with the worst runs first, then
a summary. Exits 1 when a run is over a limit, ends by a signal or with an exit status other than
0 (result) or 1 (engine error), or when a file command of `kivprobe --help` is not run; 2 on bad
usage. --only keeps the files whose name holds TEXT, --max-files the first N files (the ctest
smoke run); --no-limits reports without checking the limits (a sanitizer build); --markdown
writes the table as Markdown as well (docs/costly-files.md holds one).

The figures are the machine's: run it on an idle machine (bench/hostile_cost.sh builds the release
probe first). ctest checks the same runs only to an order of magnitude (tests/cost.h)."""
import argparse
import concurrent.futures
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTILE = os.path.join(HERE, "..", "tests", "fixtures", "hostile")
CPU_LIMIT = 2.0    # seconds of processor time
RSS_LIMIT = 150    # MB of peak resident memory
KILL_AFTER = 120   # seconds of wall clock: a hang guard


def manifest():
    rows = []
    with open(os.path.join(HOSTILE, "manifest.tsv"), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, streams, _defect = (line.split("\t") + ["", ""])[:3]
            rows.append((name, streams.split()))
    return rows


def commands(streams, out):
    """The arguments after FILE of each command, as tests/test_hostile_files.cpp runs them."""
    cmds = [
        ["md5"], ["pdf"], ["page", "1"], ["page", "2"], ["content", "1"], ["content", "2"],
        ["transparency", "1"], ["glyphs", "1"], ["zolt", "length:pages"], ["zolt", "length:fonts"],
        ["type1enc"], ["text", "--pages", "1-2"],
        ["text", "--pages", "1-2", "--granularity", "glyph"],
        ["text", "--pages", "1-2", "--granularity", "page"],
        ["chars", "1"], ["tree", "1"], ["zoltlist", "pages[0]/fonts", "fullname"],
        ["zoltlist", "objects", "Type"], ["images", "1", "--props"],
        ["writeimage", "0", os.path.join(out, "image"), "--pages", "1-1"],
        ["writeimage", "0", os.path.join(out, "image"), "--imgopt", "format=tiff compression=none"],
        ["kivml", "--pages", "1-2"],
        ["kivml", "--pages", "1-2", "--docopt", "version=2", "--pageopt", "granularity=glyph"],
    ]
    for s in streams:
        cmds += [["stream", s], ["stream", s, "--raw"]]
    return cmds


def file_commands(kivprobe):
    """The commands of the probe's usage listing whose synopsis starts with FILE."""
    r = subprocess.run([kivprobe, "--help"], capture_output=True, text=True, timeout=60)
    names = set()
    for line in r.stdout.splitlines():
        words = line.split()
        if len(words) >= 2 and words[1] == "FILE":
            names.add(words[0])
    return names


def measure(argv, env=None):
    """(seconds of processor time, MB of peak memory, how it ended) of one run."""
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(argv, stdout=null, stderr=null, stdin=subprocess.DEVNULL,
                             env=env)
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid != 0:
                break
            if time.monotonic() - start > KILL_AFTER:
                p.kill()
                pid, status, usage = os.wait4(p.pid, 0)
                p.returncode = -9
                return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, "killed (hang)"
            time.sleep(0.005)
        p.returncode = 0  # reaped here; keeps Popen from waiting again
    if os.WIFSIGNALED(status):
        ended = "signal %d" % os.WTERMSIG(status)
    else:
        code = os.WEXITSTATUS(status)
        ended = {0: "result", 1: "error"}.get(code, "exit %d" % code)
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, ended


def runs(kivprobe, files, out):
    """(file, command text, argv, env) of every run."""
    todo = []
    for name, streams in files:
        path = os.path.join(HOSTILE, name)
        for args in commands(streams, out):
            todo.append((name, " ".join(a if a.find(" ") < 0 else "'%s'" % a
                                        for a in [args[0]] + [x.replace(out, "OUT")
                                                              for x in args[1:]]),
                         [kivprobe, args[0], path] + args[1:], None))
    return todo


def extra_runs(kivprobe, out, only):
    """The CMap chain (eight CMaps each using the next), whole documents of page trees that claim
    more pages than they hold, and the cross-reference trace."""
    todo = []
    if only is None or "cmap" in only or "HostileChain" in only:
        upr = os.path.join(out, "hostile_cmap.upr")
        with open(upr, "w", encoding="ascii") as f:
            f.write("PS-Resources-1.0\n.\nSearchPath\n%s\n.\n" % os.path.join(HOSTILE, "cmap"))
        env = dict(os.environ, KIVRESOURCEFILE=upr)
        todo.append(("cmap/HostileChain0", "cmap HostileChain0 0001000200030004",
                     [kivprobe, "cmap", "HostileChain0", "0001000200030004"], env))
    # trees whose claims stay below the table's /Size or its entries: the whole document, as a
    # user reads it, and a range past the one page they hold
    for name, _streams in manifest():
        whole = "size_33m" in name or "compressed_entries" in name
        if not whole or (only is not None and only not in name):
            continue
        for cmd in (["text"], ["kivml"], ["kivml", "--pages", "1-3"]):
            todo.append((name, " ".join(cmd) + ("" if cmd[1:] else " (whole document)"),
                         [kivprobe, cmd[0], os.path.join(HOSTILE, name)] + cmd[1:], None))
    name = "xref_index_huge_object_number.pdf"
    if only is None or only in name:
        log = os.path.join(out, "xref_trace.log")
        env = dict(os.environ, KIVLOGGING="filename={%s} classes={rux=5}" % log)
        todo.append((name, "pdf (cross-reference trace)",
                     [kivprobe, "pdf", os.path.join(HOSTILE, name)], env))
    return todo


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("kivprobe")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--only")
    ap.add_argument("--max-files", type=int, default=0)
    ap.add_argument("--no-limits", action="store_true")
    ap.add_argument("--markdown")
    a = ap.parse_args()
    if not os.access(a.kivprobe, os.X_OK):
        print("no probe at %s" % a.kivprobe, file=sys.stderr)
        return 2

    files = [f for f in manifest() if a.only is None or a.only in f[0]]
    if a.max_files:
        files = files[:a.max_files]
    problems = []
    run_names = {args[0] for args in commands(["1"], "")}
    missing = sorted(file_commands(a.kivprobe) - run_names)
    if not file_commands(a.kivprobe):
        problems.append("kivprobe --help lists no file commands")
    for m in missing:
        problems.append("kivprobe %s is not run on the hostile files" % m)

    out = tempfile.mkdtemp(prefix="kiv-hostile-cost-")
    todo = runs(a.kivprobe, files, out) + extra_runs(a.kivprobe, out, a.only)
    if not todo:
        problems.append("nothing to run")
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        results = list(pool.map(lambda t: (t[0], t[1]) + measure(t[2], t[3]), todo))
    wall = time.monotonic() - started
    subprocess.run(["rm", "-rf", out])

    rows = []
    for name, cmd, cpu, mb, ended in results:
        over = []
        if ended not in ("result", "error"):
            over.append(ended)
        if not a.no_limits and cpu > CPU_LIMIT:
            over.append("time")
        if not a.no_limits and mb > RSS_LIMIT:
            over.append("memory")
        rows.append((name, cmd, cpu, mb, ended, over))
        for o in over:
            problems.append("%s: kivprobe %s: %s (%.2f s, %.0f MB)" % (name, cmd, o, cpu, mb))
    rows.sort(key=lambda r: (-r[2], -r[3]))

    header = "| file | command | processor s | peak MB | ended | verdict |"
    table = [header, "|---|---|---:|---:|---|---|"]
    for name, cmd, cpu, mb, ended, over in rows:
        table.append("| %s | %s | %.2f | %.0f | %s | %s |" % (
            name, cmd.replace("|", "\\|"), cpu, mb, ended, "OVER: " + ", ".join(over) if over
            else "ok"))
    print("\n".join(table))
    worst_cpu = max(rows, key=lambda r: r[2]) if rows else None
    worst_mb = max(rows, key=lambda r: r[3]) if rows else None
    summary = ["%d runs over %d files in %.0f s of wall clock (%d jobs); limits %.1f s and %d MB%s"
               % (len(rows), len(files), wall, a.jobs, CPU_LIMIT, RSS_LIMIT,
                  " (not checked)" if a.no_limits else "")]
    if worst_cpu:
        summary.append("most processor time: %.2f s, %s: kivprobe %s"
                       % (worst_cpu[2], worst_cpu[0], worst_cpu[1]))
        summary.append("most memory: %.0f MB, %s: kivprobe %s"
                       % (worst_mb[3], worst_mb[0], worst_mb[1]))
    print("\n".join(summary))
    if a.markdown:
        # per file its costliest run in time and in memory, then the twenty costliest runs
        per_file = ["| file | most processor s | command | most MB | command |",
                    "|---|---:|---|---:|---|"]
        for name in sorted({r[0] for r in rows}):
            mine = [r for r in rows if r[0] == name]
            t = max(mine, key=lambda r: r[2])
            m = max(mine, key=lambda r: r[3])
            per_file.append("| %s | %.2f | %s | %.0f | %s |" % (name, t[2], t[1], m[3], m[1]))
        with open(a.markdown, "w", encoding="utf-8") as f:
            f.write("\n".join(summary) + "\n\n" + "\n".join(per_file) + "\n\nThe twenty "
                    "costliest runs in processor time:\n\n" + "\n".join(table[:22]) + "\n")
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("every run within the limits")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
