"""Several kivprobe commands in one process (`kivprobe batch`), each answered as a run of its own
would answer it: the sanitizer build spends more time starting and ending a process than on a
one-page command.

Where the batch itself fails (it crashed, the leak check at its exit failed, an argument holds a
tab or a newline, its output is not what it frames), every command is run on its own, so that a
fault shows exactly as the separate runs show it. Each part of a batch has the hang guard of one
command: the clock starts again with every part the batch answers, so one slow command cannot
run longer in a batch than on its own. The part a batch hangs on counts as timed out; the other
parts run on their own.

kivprobe exits 0, or 1 after an engine error; any other status of a run or a part (a sanitizer's
report, which CI gives statuses of their own, a signal, bad usage) is a fault of the probe
whatever the comparison makes of its output: it is said on standard output and the script then
exits 1 (`faults`)."""
import atexit
import collections
import os
import re
import select
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

# a run killed by the hang guard: counted by the comparisons as they count a failed answer,
# never taken for a fault of the probe
TIMED_OUT = -9

faults = []
_lock = threading.Lock()


def _exit_failed():
    sys.stdout.flush()
    os._exit(1)


def note(args, status, err=b""):
    """Records a run of kivprobe ARGS that ended with status: any status but 0 and 1 is a fault
    (a kill by a signal too: the hang guard's kill is never handed here), said at once; the
    script's exit status becomes 1."""
    if status in (0, 1):
        return
    if isinstance(err, bytes):
        err = err.decode("utf-8", "replace")
    said = (err or "").strip().splitlines()
    with _lock:
        faults.append((args, status))
        print("FAIL: kivprobe %s ended with status %d%s" %
              (" ".join(args), status, (": " + said[-1][:200]) if said else ""))
        sys.stdout.flush()
        if len(faults) == 1:
            atexit.register(_exit_failed)


def missing(what):
    """The status of a script that lacks what (a reference tool, the corpus), said on standard
    output: 77, which ctest shows as not run, on a developer's machine; 1 where every test must
    run (`CI=true`, or `KIV_REQUIRE_CORPUS` as .ci/run sets it), so that CI cannot pass by
    skipping."""
    required = os.environ.get("CI") in ("true", "1") or \
        os.environ.get("KIV_REQUIRE_CORPUS", "0") not in ("", "0")
    print("%s%s" % ("missing where every test must run (CI): " if required else "", what))
    return 1 if required else 77


def corpus_index(folder):
    """(passwords, order) of the files INDEX.tsv in folder lists (its header line aside): each
    file's password ("" for none) and the files in the index's order; empty where it has none."""
    passwords, order = {}, []
    index = os.path.join(folder, "INDEX.tsv")
    if os.path.exists(index):
        with open(index, encoding="utf-8") as f:
            for n, line in enumerate(f):
                cols = line.rstrip("\n").split("\t")
                if n == 0 or not cols[0]:
                    continue
                passwords[cols[0]] = cols[2] if len(cols) > 2 else ""
                order.append(cols[0])
    return passwords, order


def sweep_case(label, faults, words, verbose):
    """Says one damaged copy of a sweep: its faults, or with verbose that it held; True when it
    failed."""
    if faults:
        print("FAIL: %s: %s" % (label, "; ".join(faults)))
    elif verbose:
        print("ok   %s: %d words" % (label, words))
    return bool(faults)


def sweep_status(made, failed, compared, min_copies, min_words):
    """A sweep's closing line and status: 1 unless no copy failed, enough copies were made and
    enough words compared, and no run of kivprobe faulted."""
    print("copies %d failed %d words %d" % (made, failed, compared))
    ok = failed == 0 and made >= min_copies and compared >= min_words
    return 0 if ok and not faults else 1


def run_one(probe, args, timeout, watch=True):
    """(status, stdout, stderr) of `probe ARGS...`; TIMED_OUT when it ran past timeout. With
    watch, a status other than 0 and 1 is noted as a fault."""
    try:
        r = subprocess.run([probe] + args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return TIMED_OUT, b"", b""
    if watch:
        note(args, r.returncode, r.stderr)
    return r.returncode, r.stdout, r.stderr


def _frame(out, at):
    """(status, stdout, stderr, end) of the part framed at offset at; None when it is not all
    there yet; False when what is there is no frame."""
    nl = out.find(b"\n", at)
    if nl < 0:
        return None if len(out) - at < 64 else False
    head = bytes(out[at:nl]).split(b" ")
    if len(head) != 4 or head[0] != b"part":
        return False
    try:
        status, nout, nerr = int(head[1]), int(head[2]), int(head[3])
    except ValueError:
        return False
    body = nl + 1
    if nout < 0 or nerr < 0:
        return False
    if body + nout + nerr > len(out):
        return None
    return (status, bytes(out[body:body + nout]), bytes(out[body + nout:body + nout + nerr]),
            body + nout + nerr)


def parse(out, count):
    """The (status, stdout, stderr) of each part of a batch's output, or None when it does not
    frame exactly count parts."""
    parts, at = [], 0
    while at < len(out):
        f = _frame(out, at)
        if not f:
            return None
        parts.append(f[:3])
        at = f[3]
    return parts if len(parts) == count else None


def _batch(probe, lines, count, timeout):
    """Runs `probe batch` on lines: (status, parts framed, stderr, index of the part it hung on
    or None). Each part has `timeout` seconds from the end of the one before (the first from
    the start)."""
    p = subprocess.Popen([probe, "batch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    # the batch reads all its commands before it answers the first
    try:
        p.stdin.write(lines)
        p.stdin.close()
    except BrokenPipeError:
        pass
    out, err = bytearray(), bytearray()
    streams = {p.stdout.fileno(): out, p.stderr.fileno(): err}
    parts, at = [], 0
    deadline = time.monotonic() + timeout
    while streams:
        left = deadline - time.monotonic()
        if left <= 0:
            p.kill()
            p.wait()
            p.stdout.close()
            p.stderr.close()
            return None, parts, bytes(err), len(parts)
        ready, _, _ = select.select(list(streams), [], [], left)
        for fd in ready:
            chunk = os.read(fd, 1 << 16)
            if chunk:
                streams[fd] += chunk
            else:
                del streams[fd]
        while True:
            f = _frame(out, at)
            if not f:
                break
            parts.append(f[:3])
            at = f[3]
            deadline = time.monotonic() + timeout
    status = p.wait()
    p.stdout.close()
    p.stderr.close()
    if at != len(out):
        parts.append(None)  # output that is no frame
    return status, parts, bytes(err), None


def run_many(probe, commands, timeout=300, watch=True):
    """[(status, stdout, stderr)] of `probe ARGS...` for each argument list in commands; timeout
    is the hang guard of one command, in a batch as on its own (a part that hangs answers
    TIMED_OUT). With watch, a status other than 0 and 1, of a part, a run or the batch itself,
    is noted as a fault."""
    if not commands:
        return []
    hung = None
    if not any(any(c in x for c in "\t\n" for x in args) for args in commands):
        lines = "".join("\t".join(args) + "\n" for args in commands).encode("utf-8",
                                                                            "surrogateescape")
        status, parts, err, hung = _batch(probe, lines, len(commands), timeout)
        if status == 0 and not err and len(parts) == len(commands) and None not in parts:
            for args, part in zip(commands, parts):
                if watch:
                    note(args, part[0], part[2])
            return parts
        if watch and status not in (0, None):
            note(["batch"], status, err)
    return [(TIMED_OUT, b"", b"") if i == hung else run_one(probe, args, timeout, watch)
            for i, args in enumerate(commands)]


# ---- the words of an answer, and of the two peers ----------------------------------------------

def words(data):
    """The blank-separated words of a command's output (a multiset)."""
    return collections.Counter(data.decode("utf-8", "replace").split())


def peer_words(path, timeout):
    """The words pdftotext and mutool both print from the file (multisets)."""
    p = subprocess.run(["pdftotext", "-raw", path, "-"], capture_output=True, timeout=timeout)
    m = subprocess.run(["mutool", "draw", "-q", "-F", "txt", "-o", "-", path],
                       capture_output=True, timeout=timeout)
    return words(p.stdout) & words(m.stdout)


def kivml_words(xml):
    """The words of the KIVML's Text elements, its Exceptions' numbers and the count of its
    warning comments, or None when it is not well-formed."""
    try:
        ET.fromstring(xml)
    except ET.ParseError:
        return None
    text = xml.decode("utf-8", "replace")
    found = re.findall(r"<Text>([^<]*)</Text>", text)
    got = collections.Counter(" ".join(found).replace("&amp;", "&").replace("&lt;", "<")
                              .replace("&gt;", ">").replace("&quot;", '"')
                              .replace("&apos;", "'").split())
    # a page's warnings ("<!-- warning NNNN: ...") and the document's ("<!-- warning: ...")
    return (got, re.findall(r'<Exception errnum="(\d+)"', text),
            len(re.findall(r"<!-- warning[ :]", text)))


def kivml_faults(xml, status, want, warnings, failed_as_said=False, exceptions_said=()):
    """What is wrong with a KIVML answer: its exit status (but for a failure said on standard
    error, failed_as_said), not well-formed, a word of want missing, an Exception other than
    exceptions_said, and a count of warning comments other than that of the warnings said."""
    faults = []
    if status != 0 and not failed_as_said:
        faults.append("kivml exits %d" % status)
    k = kivml_words(xml)
    if k is None:
        return faults + ["KIVML not well-formed"]
    got, exceptions, comments = k
    if want - got:
        faults.append("KIVML lacks %s" % " ".join(sorted(want - got)[:8]))
    if exceptions and list(exceptions) != list(exceptions_said):
        faults.append("KIVML Exceptions %s" % exceptions)
    if comments != warnings:
        faults.append("KIVML has %d warning comments for %d warnings" % (comments, warnings))
    return faults
