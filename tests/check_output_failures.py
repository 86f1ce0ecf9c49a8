#!/usr/bin/python3
"""A failed output is a failure: every output kivprobe and the engine write, run into a file
that cannot hold it (a file-size limit, SIGXFSZ ignored, so that the write fails as on a full
disk) and into a folder that cannot be written (a path under a regular file: the tests run as
root, whom permissions do not stop). Each such run exits 1 with a message on standard error and
leaves no file of its own behind, cut or whole.

- kivml (the engine's KIVML file, kivprobe's temporary one): the size limit at every place of
  the document (the first bytes, the stdio buffer's edges, spread over the rest, the last
  byte), in both dialects and at glyph granularity: error 1055 or 1057 and kivprobe's word on
  its temporary file, nothing on standard output, the temporary folder empty; with room for the
  document, the output of an unlimited run. A temporary folder under a regular file: its
  message.
- kivml --docopt naming the writer's own filename (in kivml={...} or bare, in any case): bad
  usage (2), said, nothing written anywhere.
- writeimage, one image of each file kind (TIFF, JPEG, JPEG 2000): the size limit spread over
  the file, error 1055 or 1057, no file of the name and no temporary one left; an output name
  under a regular file: an error, nothing made.
- standard output that cannot hold a command's output (text, kivml, writeimage's line): 1 and
  "writing standard output failed".

usage: check_output_failures.py KIVPROBE FIXTURE_DIR"""
import concurrent.futures
import os
import resource
import signal
import subprocess
import sys
import tempfile
import threading

TIMEOUT = 300
failures = []
checked = 0
lock = threading.Lock()


def limited(limit):
    def setup():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return setup


def run(args, limit=None, env=None, stdout=subprocess.PIPE):
    return subprocess.run(args, stdout=stdout, stderr=subprocess.PIPE, timeout=TIMEOUT,
                          preexec_fn=limited(limit), env=env)


def expect(ok, what):
    global checked
    with lock:
        checked += 1
        if not ok:
            failures.append(what)
            print("FAIL: " + what)


def limits(size):
    """Sizes at every kind of place a document of size bytes can be cut."""
    picks = {0, 1, 2, 100, 4095, 4096, 4097, 8191, 8192, size - 1}
    picks.update(size * k // 11 for k in range(1, 11))
    return sorted(p for p in picks if 0 <= p < size)


def each(job, items):
    """job(item) for every item, four at a time (each run waits on its process)."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for f in [pool.submit(job, i) for i in items]:
            f.result()


def kivml_cases(probe, fixtures, tmp):
    pdf = os.path.join(fixtures, "kivml", "docinfo.pdf")
    glyphs = os.path.join(fixtures, "tables", "lo_table.pdf")
    variants = [
        ("version 3", [pdf]),
        ("version 2", [pdf, "--docopt", "kivml={version=2}"]),
        ("glyph granularity", [glyphs, "--pageopt", "granularity=glyph"]),
    ]
    for name, args in variants:
        cmd = [probe, "kivml"] + args + ["--clock", "D:20260102030405Z"]
        whole = run(cmd)
        expect(whole.returncode == 0 and whole.stdout.endswith(b"</KIV>\n"),
               "kivml %s: the unlimited run (status %d)" % (name, whole.returncode))
        size = len(whole.stdout)

        def cut(limit):
            folder = tempfile.mkdtemp(dir=tmp)
            r = run(cmd, limit=limit, env=dict(os.environ, TMPDIR=folder))
            err = r.stderr.decode("utf-8", "replace")
            what = "kivml %s into %d of %d bytes" % (name, limit, size)
            expect(r.returncode == 1, "%s: status %d, not 1" % (what, r.returncode))
            expect(("error 1057:" in err or "error 1055:" in err) and
                   "could not take the KIVML" in err, "%s: said %r" % (what, err[-300:]))
            expect(r.stdout == b"", "%s: %d bytes on standard output" % (what, len(r.stdout)))
            expect(os.listdir(folder) == [], "%s: left %s" % (what, os.listdir(folder)))
        each(cut, limits(size))
        r = run(cmd, limit=size + 65536, env=dict(os.environ, TMPDIR=tempfile.mkdtemp(dir=tmp)))
        expect(r.returncode == 0 and r.stdout == whole.stdout,
               "kivml %s with room for it: status %d, output %s" %
               (name, r.returncode, "the same" if r.stdout == whole.stdout else "differs"))
    # a temporary folder that cannot be written
    blocker = os.path.join(tmp, "a-file")
    open(blocker, "w").close()
    r = run([probe, "kivml", pdf], env=dict(os.environ, TMPDIR=os.path.join(blocker, "sub")))
    expect(r.returncode == 1 and b"temporary file" in r.stderr and r.stdout == b"",
           "kivml with TMPDIR under a file: status %d, said %r" % (r.returncode, r.stderr[-200:]))


def docopt_filename_cases(probe, fixtures, tmp):
    pdf = os.path.join(fixtures, "kivml", "docinfo.pdf")
    for given in ["kivml={filename={%s}}", "kivml={version=2 filename=%s}", "filename=%s",
                  "kivml={FileName={%s}} repair=none"]:
        target = os.path.join(tmp, "moved.kivml")
        docopt = given % target
        r = run([probe, "kivml", pdf, "--docopt", docopt])
        err = r.stderr.decode("utf-8", "replace")
        what = "kivml --docopt '%s'" % docopt
        expect(r.returncode == 2, "%s: status %d, not 2" % (what, r.returncode))
        expect("filename is kivprobe's own" in err, "%s: said %r" % (what, err[:300]))
        expect(r.stdout == b"" and not os.path.exists(target),
               "%s: something was written" % what)


def image_ids(probe, pdf):
    """{format code: image id} of the first image of each kind the file holds."""
    kinds = {}

    def kind(ident):
        r = run([probe, "writeimage", pdf, str(ident), "x", "--imgopt", "typeonly=true"])
        fields = r.stdout.split()
        if r.returncode == 0 and fields and fields[0] in (b"10", b"20", b"30"):
            kinds[ident] = int(fields[0])
    each(kind, range(24))
    found = {}
    for ident in sorted(kinds):
        found.setdefault(kinds[ident], ident)
    return found


def writeimage_cases(probe, fixtures, tmp):
    pdf = os.path.join(fixtures, "images", "writers.pdf")
    ids = image_ids(probe, pdf)
    expect(sorted(ids) == [10, 20, 30], "writers.pdf: image kinds found %s" % sorted(ids))
    for code, ident in sorted(ids.items()):
        folder = tempfile.mkdtemp(dir=tmp)
        base = os.path.join(folder, "img")
        whole = run([probe, "writeimage", pdf, str(ident), base])
        written = whole.stdout.split()[1].decode() if whole.returncode == 0 else ""
        expect(whole.returncode == 0 and os.path.exists(written),
               "writeimage %d (kind %d): the unlimited run" % (ident, code))
        size = os.path.getsize(written) if os.path.exists(written) else 0
        if written:
            os.unlink(written)

        def cut(limit):
            folder = tempfile.mkdtemp(dir=tmp)
            base = os.path.join(folder, "img")
            r = run([probe, "writeimage", pdf, str(ident), base], limit=limit)
            err = r.stderr.decode("utf-8", "replace")
            what = "writeimage %d (kind %d) into %d of %d bytes" % (ident, code, limit, size)
            expect(r.returncode == 1, "%s: status %d, not 1" % (what, r.returncode))
            expect("error 1057:" in err or "error 1055:" in err, "%s: said %r" % (what, err))
            expect(os.listdir(folder) == [], "%s: left %s" % (what, os.listdir(folder)))
        each(cut, limits(size))
        blocker = os.path.join(tmp, "blocker-%d" % ident)
        open(blocker, "w").close()
        r = run([probe, "writeimage", pdf, str(ident), os.path.join(blocker, "img")])
        expect(r.returncode == 1 and b"error " in r.stderr and r.stdout == b"",
               "writeimage %d under a file: status %d, said %r" %
               (ident, r.returncode, r.stderr[-200:]))
        expect(os.path.getsize(blocker) == 0, "writeimage %d under a file: it changed" % ident)


def stdout_cases(probe, fixtures, tmp):
    pdf = os.path.join(fixtures, "kivml", "docinfo.pdf")
    writers = os.path.join(fixtures, "images", "writers.pdf")
    for args in (["text", pdf], ["kivml", pdf],
                 ["writeimage", writers, "8", os.path.join(tmp, "stdout-img")]):
        with open("/dev/full", "wb") as full:
            r = run([probe] + args, stdout=full)
        err = r.stderr.decode("utf-8", "replace")
        expect(r.returncode == 1 and "writing standard output failed" in err,
               "%s > /dev/full: status %d, said %r" % (args[0], r.returncode, err[-200:]))


def main():
    probe, fixtures = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        kivml_cases(probe, fixtures, tmp)
        docopt_filename_cases(probe, fixtures, tmp)
        writeimage_cases(probe, fixtures, tmp)
        stdout_cases(probe, fixtures, tmp)
    print("checks %d, failures %d" % (checked, len(failures)))
    if checked < 250:
        print("FAIL: fewer than 250 checks")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
