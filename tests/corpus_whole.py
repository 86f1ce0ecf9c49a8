#!/usr/bin/python3
"""Every page of every corpus file, whole documents: `kivprobe text` at the default granularity
and `kivprobe kivml`, beside `kivprobe pdf` for the page count. A few files at a time share one
process (`kivprobe batch`: under the sanitizers starting and ending a process costs more than most
files); a batch that fails in any way (a crash, a sanitizer report at its end, no end within the
hang guard, output it does not frame) is run again one command a process, so that the fault shows
as its own run shows it; a batch that ends with a status other than 0 and 1 fails the pass even
when those runs pass.

A run fails the pass when it ends by a signal, with a status other than 0 (done) or 1 (an engine
error, said on standard error), with a sanitizer report on standard error, when it takes longer
than the hang guard (--timeout, seconds a command), or, for KIVML, when what it wrote is not well
formed XML (a document that could not be opened writes nothing and says why). A text or KIVML
run that ends with status 0 must hold every page: as many form feeds, or Page elements, as the
page count `kivprobe pdf` gives (a run that stops early with status 0 fails). Too few files or
pages read fails as well: a pass that reads nothing compares nothing.

usage: corpus_whole.py KIVPROBE CORPUS [--jobs N] [--timeout S] [--min-files N]
                       [--min-pages N] [--min-complete N] [--only NAME ...] [-v]

--min-complete: the least number of text and KIVML runs (together) that end with status 0 and
hold every page.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import time
import xml.parsers.expat

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_batch  # noqa: E402

SANITIZER_MARKS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:",
                   b"UndefinedBehaviorSanitizer", b"SUMMARY: AddressSanitizer")


def corpus_files(corpus, only):
    """(name, password) of each corpus PDF, in the order of INDEX.tsv (files it lacks follow)."""
    passwords, order = probe_batch.corpus_index(corpus)
    present = set(os.listdir(corpus))
    names = [n for n in order if n in present]
    names += sorted(n for n in present if n.lower().endswith(".pdf") and n not in passwords)
    if only:
        names = [n for n in names if n in only]
    return [(n, passwords.get(n, "")) for n in names]


def run_input(cmd, data, timeout):
    start = time.time()
    try:
        r = subprocess.run(cmd, input=data, capture_output=True, timeout=timeout)
        return r.returncode, r.stdout, r.stderr, time.time() - start
    except subprocess.TimeoutExpired:
        return None, b"", b"", time.time() - start


def run(cmd, timeout):
    return run_input(cmd, None, timeout)


def ended_badly(what, status, err, seconds, timeout):
    """Why a run fails the pass, or None."""
    if status is None:
        return "%s: no end after %.0f s (hang guard %g s)" % (what, seconds, timeout)
    if status < 0:
        return "%s: killed by signal %d" % (what, -status)
    for mark in SANITIZER_MARKS:
        if mark in err:
            line = err[err.find(mark):].split(b"\n", 1)[0]
            return "%s: sanitizer report: %s" % (what, line.decode("utf-8", "replace"))
    if status not in (0, 1):
        return "%s: exit status %d" % (what, status)
    if status == 1 and not err.strip():
        return "%s: exit status 1 with nothing on standard error" % what
    return None


def kivml_pages(data):
    """((Page elements of a KIVML document, those of the document itself), None), or (None, the
    parser's complaint): an attached PDF is a Document of its own inside an Attachment."""
    pages = [0, 0]
    attached = [0]

    def start(name, _attrs):
        if name == "Page":
            pages[0] += 1
            pages[1] += attached[0] == 0
        elif name == "Attachment":
            attached[0] += 1

    def end(name):
        if name == "Attachment":
            attached[0] -= 1

    p = xml.parsers.expat.ParserCreate()
    p.StartElementHandler = start
    p.EndElementHandler = end
    try:
        p.Parse(data, True)
    except xml.parsers.expat.ExpatError as e:
        return None, str(e)
    return tuple(pages), None


def commands_of(corpus, name, password):
    path = os.path.join(corpus, name)
    extra = ["--password", password] if password else []
    return [["text", path] + extra, ["kivml", path] + extra,
            ["pdf", path] + ([password] if password else [])]


COMMANDS = 3  # a file's commands: text, kivml, pdf


def page_count(pdf_run):
    """The page count of `kivprobe pdf`'s answer, or None."""
    status, out, _ = pdf_run
    if status != 0:
        return None
    for line in out.split(b"\n"):
        if line.startswith(b"pages: ") and line[7:].strip().isdigit():
            return int(line[7:])
    return None


def judge(text_run, kivml_run, seconds, timeout, pdf_run):
    """(text pages, KIVML pages, [failures], runs that held every page) of one file from its
    runs' (status, out, err)."""
    failures = []
    complete = 0
    bad = ended_badly("pdf", pdf_run[0], pdf_run[2], seconds, timeout)
    if bad:
        failures.append(bad)
    pages = page_count(pdf_run)
    status, out, err = text_run
    bad = ended_badly("text", status, err, seconds, timeout)
    text_pages = out.count(b"\f") if status in (0, 1) else 0
    if bad:
        failures.append(bad)
    status, out, err = kivml_run
    bad = ended_badly("kivml", status, err, seconds, timeout)
    kivml_count = own_pages = 0
    if bad:
        failures.append(bad)
    elif out:
        counts, complaint = kivml_pages(out)
        if complaint:
            failures.append("kivml: not well formed: %s" % complaint)
        else:
            kivml_count, own_pages = counts
    elif status == 0:
        failures.append("kivml: exit status 0 and nothing written")
    # a run that ends well has read every page
    for what, run_status, count in (("text", text_run[0], text_pages),
                                    ("kivml", status, own_pages)):
        if run_status != 0:
            continue
        if pages is None:
            failures.append("%s: exit status 0, and kivprobe pdf gives no page count" % what)
        elif count != pages:
            failures.append("%s: exit status 0 after %d of %d pages" % (what, count, pages))
        else:
            complete += 1
    return text_pages, kivml_count, failures, complete


def check_batch(probe, corpus, files, timeout):
    """[(name, text pages, KIVML pages, [failures], complete runs)] of a few files read in one
    process, or in one process a command when the batch fails."""
    commands = [c for name, pw in files for c in commands_of(corpus, name, pw)]
    lines = "".join("\t".join(c) + "\n" for c in commands)
    parts = None
    batch_failure = None
    if "\n" not in "".join(name for name, _ in files):
        status, out, err, _ = run_input([probe, "batch"], lines.encode("utf-8", "surrogateescape"),
                                        timeout)
        if status == 0 and not err:
            parts = probe_batch.parse(out, len(commands))
        # a status kivprobe never gives (a sanitizer's report at the batch's end) fails the pass
        # even when every command then passes on its own
        if status is not None and status not in (0, 1):
            batch_failure = "batch: exit status %d" % status
    results = []
    for i, (name, _) in enumerate(files):
        if parts is not None:
            runs, secs = parts[COMMANDS * i:COMMANDS * (i + 1)], 0.0
        else:
            runs, secs = [], 0.0
            for c in commands[COMMANDS * i:COMMANDS * (i + 1)]:
                status, out, err, took = run([probe] + c, timeout)
                runs.append((status, out, err))
                secs = max(secs, took)
        results.append((name,) + judge(runs[0], runs[1], secs, timeout, runs[2]))
    if batch_failure:
        results[0][3].append(batch_failure)
    return results


def batches(corpus, files, most_bytes=8 << 20, most_files=8):
    """The files in groups of a few, a large file alone."""
    group, size = [], 0
    for name, pw in files:
        try:
            n = os.path.getsize(os.path.join(corpus, name))
        except OSError:
            n = 0
        if group and (size + n > most_bytes or len(group) == most_files):
            yield group
            group, size = [], 0
        group.append((name, pw))
        size += n
    if group:
        yield group


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("corpus")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--min-files", type=int, default=1)
    ap.add_argument("--min-pages", type=int, default=1)
    ap.add_argument("--min-complete", type=int, default=1)
    ap.add_argument("--only", nargs="*", default=[])
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    if not os.path.isdir(a.corpus):
        return probe_batch.missing("no corpus at %s" % a.corpus)
    files = corpus_files(a.corpus, set(a.only))
    start = time.time()
    text_pages = kivml_pages_total = kivml_docs = complete = 0
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        jobs = [pool.submit(check_batch, a.probe, a.corpus, group, a.timeout)
                for group in batches(a.corpus, files)]
        for job in concurrent.futures.as_completed(jobs):
            for name, tp, kp, failures, done in job.result():
                text_pages += tp
                kivml_pages_total += kp
                complete += done
                kivml_docs += kp > 0
                for f in failures:
                    failed.append("FAIL %s: %s" % (name, f))
                    print(failed[-1], flush=True)
                if a.v and not failures:
                    print("ok   %s: %d pages, KIVML %d pages" % (name, tp, kp), flush=True)
    print("files %d, text pages %d, KIVML documents %d with %d pages, %d runs of status 0 with "
          "every page, %d failures, %.0f s" %
          (len(files), text_pages, kivml_docs, kivml_pages_total, complete, len(failed),
           time.time() - start))
    if len(files) < a.min_files or text_pages < a.min_pages or kivml_pages_total < a.min_pages:
        print("FAIL: fewer than %d files or %d pages read" % (a.min_files, a.min_pages))
        return 1
    if complete < a.min_complete:
        print("FAIL: fewer than %d runs of status 0 checked against the page count" %
              a.min_complete)
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
