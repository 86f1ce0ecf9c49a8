#!/usr/bin/python3
"""Times KIV beside mutool and pdftotext on the speed set, in one run, and prints Markdown tables.

    /usr/bin/python3 bench/speed.py KIVPROBE DIR [--runs=N] [--per-file] [--no-scale]
                                    [--min-words=X]

DIR is what make_set.py built (DIR/set/*.pdf, the second set DIR/set2/*.pdf,
DIR/scale/scale-N.pdf); each set gets its own tables and a line saying whether KIV reaches the
goal against mutool there (1.5 times its pages per second by processor and by wall time, peak
memory at or below mutool's on every file). Each tool runs as one process per file with its text
written to a scratch file:

    kivprobe text FILE --granularity page > OUT
    mutool draw -F txt -o OUT FILE
    pdftotext FILE OUT

A fast tool that gives no text is no result: KIV's text of the first run of each file is kept
(DIR/kiv-text/NAME.txt) and its words (punctuation stripped from their ends) are compared
with pdftotext's of the same run as multisets (twice the common count over the sum of both counts); a file below --min-words
(default 0.9) fails the run, and so does a file where pdftotext finds words and KIV none. Every
later run of a tool on a file must give the text of its first run, or it counts as a failed run.
The files whose KIV text differs from the one the previous benchmark kept are counted and named.

The runs go round the files and, for each file, round the tools, so a load that comes and goes
on a shared machine falls on all three alike. Time is the processor time of the child (user plus
system, from wait4), which other processes on the machine do not inflate; wall time is shown
beside it. Pages per second = all pages of the set / the median over runs of the set's total
time. Peak memory is the child's maximum resident set, its largest value over the runs of a file;
the table gives its maximum and median over the files. A run that exits with an error is counted
and shown; its time still counts.

The scale check times KIV (and mutool, for reference) on DIR/scale/scale-N.pdf: time per page and
peak memory; the time per page should not grow with N and the memory should stay flat.
"""
import collections
import os
import statistics
import subprocess
import unicodedata
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_set import page_count  # noqa: E402

TOOLS = ("KIV", "mutool", "pdftotext")


def command(tool, kiv, pdf, out):
    """argv and whether the text comes on standard output."""
    if tool == "KIV":
        return [kiv, "text", pdf, "--granularity", "page"], True
    if tool == "mutool":
        return ["mutool", "draw", "-F", "txt", "-o", out, pdf], False
    return ["pdftotext", pdf, out], False


def run_tool(tool, kiv, pdf):
    """run_once of one tool on one file, and the text it wrote."""
    with tempfile.NamedTemporaryFile("rb", suffix=".txt") as out:
        argv, to_stdout = command(tool, kiv, pdf, out.name)
        result = run_once(argv, out.name if to_stdout else None)
        out.seek(0)
        return result, out.read().decode("utf-8", "replace")


def run_once(argv, stdout_path=None):
    """(processor seconds, wall seconds, peak RSS in KiB, exit status) of one child process.

    The tool starts under /usr/bin/time: a child forked from this script would count the
    script's own resident pages in its peak, so the peak comes from time's report on its child
    (forked from a small process); the processor time comes from wait4, which includes it."""
    with tempfile.NamedTemporaryFile("r") as report, open(os.devnull, "wb") as null, \
            open(stdout_path or os.devnull, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M %x", "-o", report.name] + argv,
                                stdout=out, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        last = (report.read().strip().splitlines() or ["0 1"])[-1].split()
    rss, code = int(last[0]), int(last[1])
    return usage.ru_utime + usage.ru_stime, wall, rss, code or proc.returncode


# the status of a run whose output differs from the tool's first run on the file
DIFFERS = 256


def measure(files, tools, kiv, runs):
    """results[tool][file] = list of (cpu, wall, rss, status), one per run, and
    texts[tool][file], the text of the first run. A later run whose text differs from the first
    run's counts as failed (status DIFFERS): what is timed must be the same work each time."""
    results = {t: {f: [] for f in files} for t in tools}
    texts = {t: {} for t in tools}
    for r in range(runs):
        for f in files:
            for t in tools:
                result, text = run_tool(t, kiv, f)
                if r == 0:
                    texts[t][f] = text
                elif text != texts[t][f] and result[3] == 0:
                    result = result[:3] + (DIFFERS,)
                results[t][f].append(result)
    return results, texts


def differing_runs(results):
    """Lines naming the runs whose output differs from the first run's."""
    out = []
    for t, per_file in results.items():
        bad = [os.path.basename(f) for f, runs in per_file.items() for x in runs
               if x[3] == DIFFERS]
        if bad:
            out.append("OUTPUT %s: %d runs differ from the first run's (%s)"
                       % (t, len(bad), ", ".join(sorted(set(bad))[:10])))
    return out


GOAL_RATIO = 1.5


def goal_line(files, rows, results):
    """Whether KIV reaches the goal against mutool on this set: GOAL_RATIO times its pages per
    second by processor and by wall time, and a peak at or below mutool's on every file."""
    if "KIV" not in rows or "mutool" not in rows:
        return "goal: not measured (KIV and mutool both needed)"
    cpu = rows["mutool"]["cpu"] / rows["KIV"]["cpu"]
    wall = rows["mutool"]["wall"] / rows["KIV"]["wall"]
    above = []
    for f in files:
        ours = max(x[2] for x in results["KIV"][f])
        theirs = max(x[2] for x in results["mutool"][f])
        if ours > theirs:
            above.append("%s +%.1f MB" % (os.path.basename(f)[:-4], (ours - theirs) / 1024.0))
    met = cpu >= GOAL_RATIO and wall >= GOAL_RATIO and not above
    return ("goal %s: KIV %.2f times mutool's pages/s by processor time, %.2f by wall time "
            "(goal %.1f); peak above mutool's on %d of %d files%s"
            % ("met" if met else "NOT met", cpu, wall, GOAL_RATIO, len(above), len(files),
               (" (" + ", ".join(above) + ")") if above else ""))


def words(text):
    """The words of a text: NFKC, split at white space, punctuation stripped from both ends (so
    that dot leaders, which the tools split differently, do not count)."""
    out = []
    for tok in unicodedata.normalize("NFKC", text).split():
        tok = tok.strip("".join(c for c in set(tok) if unicodedata.category(c).startswith("P")))
        if tok:
            out.append(tok)
    return out


def word_similarity(ours, theirs):
    a = collections.Counter(words(ours))
    b = collections.Counter(words(theirs))
    total = sum(a.values()) + sum(b.values())
    return 2.0 * sum((a & b).values()) / total if total else 1.0


def check_texts(files, texts, keep_dir, floor):
    """Lines reporting KIV's text against pdftotext's words and against the text kept by the
    previous run, and the number of files that fail the floor."""
    os.makedirs(keep_dir, exist_ok=True)
    lines, failed, changed = [], 0, []
    sims = []
    for f in files:
        ours, theirs = texts["KIV"][f], texts["pdftotext"][f]
        s = word_similarity(ours, theirs)
        sims.append(s)
        if s < floor or (words(theirs) and not words(ours)):
            failed += 1
            lines.append("TEXT %s: KIV's words agree %.3f with pdftotext's (%d words against %d)"
                         % (os.path.basename(f), s, len(words(ours)), len(words(theirs))))
        kept = os.path.join(keep_dir, os.path.basename(f)[:-4] + ".txt")
        if os.path.exists(kept):
            with open(kept, encoding="utf-8", errors="replace") as k:
                if k.read() != ours:
                    changed.append(os.path.basename(f))
        with open(kept, "w", encoding="utf-8") as k:
            k.write(ours)
    lines.append("KIV's words against pdftotext's: minimum %.3f, mean %.3f over %d files, "
                 "%d below %.2f; text changed since the last run: %d%s"
                 % (min(sims), sum(sims) / len(sims), len(sims), failed, floor, len(changed),
                    (" (" + ", ".join(changed[:10]) + ")") if changed else ""))
    return lines, failed


def kib_to_mb(k):
    return "%.1f" % (k / 1024.0)


def speed_table(files, pages, results, runs):
    total_pages = sum(pages[f] for f in files)
    rows = {}
    for t, per_file in results.items():
        cpu_runs = [sum(per_file[f][r][0] for f in files) for r in range(runs)]
        wall_runs = [sum(per_file[f][r][1] for f in files) for r in range(runs)]
        peaks = [max(x[2] for x in per_file[f]) for f in files]
        errors = sum(1 for f in files for x in per_file[f] if x[3] != 0)
        rows[t] = {"cpu": statistics.median(cpu_runs), "wall": statistics.median(wall_runs),
                   "peak_max": max(peaks), "peak_median": statistics.median(peaks),
                   "errors": errors}
    out = ["%d files, %d pages, %d runs; time = user + system processor time (median of runs)"
           % (len(files), total_pages, runs), "",
           "| tool | pages/s | KIV's ratio | pages/s (wall) | peak RSS max (MB) "
           "| peak RSS median (MB) | failed runs |",
           "|---|---:|---:|---:|---:|---:|---:|"]
    kiv_rate = total_pages / rows["KIV"]["cpu"] if "KIV" in rows else 0
    for t in results:
        r = rows[t]
        rate = total_pages / r["cpu"]
        ratio = "1.00" if t == "KIV" else "%.2f" % (kiv_rate / rate)
        out.append("| %s | %.0f | %s | %.0f | %s | %s | %d |" % (
            t, rate, ratio, total_pages / r["wall"], kib_to_mb(r["peak_max"]),
            kib_to_mb(r["peak_median"]), r["errors"]))
    return "\n".join(out), rows


def per_file_table(files, pages, results):
    tools = list(results)
    out = ["| file | pages | " + " | ".join("%s ms/page" % t for t in tools) +
           " | " + " | ".join("%s MB" % t for t in tools) + " |",
           "|---|---:|" + "---:|" * (2 * len(tools))]
    for f in files:
        cells = []
        for t in tools:
            cpu = statistics.median(x[0] for x in results[t][f])
            cells.append("%.2f" % (1000.0 * cpu / max(pages[f], 1)))
        for t in tools:
            cells.append(kib_to_mb(max(x[2] for x in results[t][f])))
        out.append("| %s | %d | %s |" % (os.path.basename(f)[:-4], pages[f], " | ".join(cells)))
    return "\n".join(out)


def scale_table(files, pages, results):
    out = ["| pages | KIV ms/page | KIV peak RSS (MB) | mutool ms/page | mutool peak RSS (MB) |",
           "|---:|---:|---:|---:|---:|"]
    for f in files:
        cells = []
        for t in ("KIV", "mutool"):
            cpu = statistics.median(x[0] for x in results[t][f])
            cells += ["%.3f" % (1000.0 * cpu / pages[f]), kib_to_mb(max(x[2] for x in results[t][f]))]
        out.append("| %d | %s |" % (pages[f], " | ".join(cells)))
    return "\n".join(out)


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    if len(args) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    kiv, top = os.path.abspath(args[0]), args[1]
    runs = 3
    floor = 0.9
    for a in argv:
        if a.startswith("--runs="):
            runs = int(a.split("=", 1)[1])
        if a.startswith("--min-words="):
            floor = float(a.split("=", 1)[1])
    # the first set (packaged manuals) and the second (other producers), each on its own
    sets = [(name, os.path.join(top, name)) for name in ("set", "set2")
            if os.path.isdir(os.path.join(top, name))]
    failed = False
    measured = 0
    for name, set_dir in sets:
        files = sorted(os.path.join(set_dir, n) for n in os.listdir(set_dir) if n.endswith(".pdf"))
        if not files:
            continue
        measured += 1
        pages = {f: page_count(f) for f in files}
        results, texts = measure(files, TOOLS, kiv, runs)
        text, rows = speed_table(files, pages, results, runs)
        print("Set %s" % name)
        print()
        print(text)
        print()
        print(goal_line(files, rows, results))
        keep = os.path.join(top, "kiv-text" if name == "set" else "kiv-text-" + name)
        lines, text_failed = check_texts(files, texts, keep, floor)
        print("\n".join(differing_runs(results) + lines))
        if "--per-file" in argv:
            print()
            print(per_file_table(files, pages, results))
        print()
        failed = failed or text_failed or any(r["errors"] for r in rows.values())
    if not measured:
        print("no PDF in %s/set or %s/set2" % (top, top), file=sys.stderr)
        return 1
    if "--no-scale" not in argv:
        scale_dir = os.path.join(top, "scale")
        sfiles = sorted((os.path.join(scale_dir, n) for n in os.listdir(scale_dir)
                         if n.startswith("scale-") and n.endswith(".pdf")),
                        key=lambda p: int(p.rsplit("-", 1)[1][:-4]))
        spages = {f: page_count(f) for f in sfiles}
        print()
        print("Scale check: one page of the same content repeated")
        print()
        print(scale_table(sfiles, spages, measure(sfiles, ("KIV", "mutool"), kiv, runs)[0]))
    # a tool that failed on a file or gave another text in a later run, or KIV's text below the
    # floor, makes the whole run fail, after the figures are out
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
