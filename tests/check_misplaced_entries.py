#!/usr/bin/python3
"""A cross-reference entry that gives an object the offset of another object's header. A
document of a page (its font and content in the first section, an update that redefines the
content and adds a second font) is written once sound and then once for each entry in use of
each section pointed at each other object's header in the file, the older versions of updated
objects among them.

For each copy:
- `kivprobe text` exits 0 and prints the words of the sound file (the update's, the newest
  object of each number: the scan takes the last header of a number), which pdftotext also
  prints from the copy;
- its standard error says the misplaced entry once, naming the object ("the cross-reference table
  gives object N the offset ..."), and `kivprobe kivml` writes the same warning once as a
  comment; or, where the open found the table unreadable (an update's subsection whose one entry
  holds the header of the object before it reads as numbered one low), both say the table was
  rebuilt;
- with repair=none the copy is an error (exit 1, "error" on standard error), never other words
  printed in silence.
The sound file reads without that warning.

    check_misplaced_entries.py KIVPROBE [--min-copies N]

Prints "copies C agreed A disagreements D"; exit status 0 when there is no disagreement and at
least --min-copies copies were read, 1 otherwise (a run of kivprobe ending other than with 0 or 1
is a disagreement too); 77 when pdftotext is absent.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 120
WARNING = re.compile(r"the cross-reference table gives object (\d+) the offset ")
REBUILT = "the cross-reference table was rebuilt from a scan of the file"

FIRST = {
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] "
       b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
    4: b"BT /F1 12 Tf 20 150 Td (Older words) Tj ET",
    5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
}
UPDATE = {
    3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] "
       b"/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Contents 4 0 R >>",
    4: b"BT /F1 12 Tf 20 150 Td (Newest river) Tj /F2 12 Tf 0 -30 Td (gauge readings) Tj ET",
    6: b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
}
WANT = "Newest river gauge readings".split()


def body(num, data):
    if data.startswith(b"BT"):
        return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
    return data


def write_section(out, objs):
    """Appends objs to out; returns each one's header offset."""
    placed = {}
    for num in sorted(objs):
        placed[num] = len(out)
        out += b"%d 0 obj\n" % num + body(num, objs[num]) + b"\nendobj\n"
    return placed


def entries(placed, section, misplace):
    """The offsets section's table gives: where its objects stand, but for the misplaced one."""
    table = dict(placed)
    if misplace and misplace[0] == section:
        table[misplace[1]] = misplace[2]
    return table


def document(misplace=None):
    """The document's bytes; misplace = (section, num, offset) gives that entry another offset."""
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    first = write_section(out, FIRST)
    table1 = entries(first, 0, misplace)
    xref1 = len(out)
    out += b"xref\n0 6\n0000000000 65535 f \n"
    out += b"".join(b"%010d 00000 n \n" % table1[n] for n in range(1, 6))
    out += b"trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref1
    update = write_section(out, UPDATE)
    table2 = entries(update, 1, misplace)
    xref2 = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n3 2\n"
    out += b"".join(b"%010d 00000 n \n" % table2[n] for n in (3, 4))
    out += b"6 1\n%010d 00000 n \n" % table2[6]
    out += b"trailer\n<< /Size 7 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (xref1, xref2)
    return bytes(out), [first, update]


def copies():
    """(name, bytes, misplaced object) for every entry in use pointed at every other header."""
    _, sections = document()
    headers = [(num, pos) for sec in sections for num, pos in sec.items()]
    newest = {}
    for s, sec in enumerate(sections):
        for num in sec:
            newest[num] = s
    out = []
    for s, sec in enumerate(sections):
        for num in sorted(sec):
            if newest[num] != s:
                continue  # an older section's entry for an updated object is never read
            for other, pos in headers:
                if other == num:
                    continue
                data, _ = document((s, num, pos))
                out.append(("s%d_obj%d_at_obj%d_%d.pdf" % (s, num, other, pos), data, num))
    return out


def words(text):
    return text.decode("utf-8", "replace").split()


def run(cmd):
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return -1, b"", b"timeout"


def check(probe, path, num):
    faults = []
    ts, tout, terr = run([probe, "text", path])
    if ts not in (0, 1):
        return ["text exits %d" % ts]
    if ts != 0:
        faults.append("text exits %d: %s" % (ts, terr.decode("utf-8", "replace").strip()))
    if words(tout) != WANT:
        faults.append("text prints %s" % " ".join(words(tout)))
    _, pout, _ = run(["pdftotext", "-q", path, "-"])
    if words(pout) != WANT:
        faults.append("pdftotext prints %s" % " ".join(words(pout)))
    err = terr.decode("utf-8", "replace")
    rebuilt = err.count(REBUILT)
    said = WARNING.findall(err)
    if said != [str(num)] and not (rebuilt == 1 and not said):
        faults.append("text's standard error names %s, not object %d once" % (said, num))
    ks, kout, kerr = run([probe, "kivml", path])
    if ks not in (0, 1):
        return faults + ["kivml exits %d" % ks]
    comments = re.findall(r"<!-- warning: (.*?) -->", kout.decode("utf-8", "replace"))
    named = [WARNING.search(m).group(1) for m in comments if WARNING.search(m)]
    if rebuilt:
        if named or sum(REBUILT in m for m in comments) != 1:
            faults.append("KIVML's comments %s do not say the rebuild once" % comments)
    elif named != [str(num)]:
        faults.append("KIVML's comments name %s, not object %d once" % (named, num))
    ns, nout, nerr = run([probe, "text", path, "--docopt", "repair=none"])
    if ns not in (0, 1):
        faults.append("repair=none exits %d" % ns)
    elif ns == 0 and words(nout) != WANT:
        faults.append("repair=none prints %s in silence" % " ".join(words(nout)))
    elif ns == 1 and b"error" not in nerr:
        faults.append("repair=none exits 1 without an error")
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("--min-copies", type=int, default=1)
    args = ap.parse_args()
    if shutil.which("pdftotext") is None:
        print("pdftotext is not installed", file=sys.stderr)
        return 77
    tmp = tempfile.mkdtemp(prefix="kiv-misplaced-")
    try:
        sound = os.path.join(tmp, "sound.pdf")
        with open(sound, "wb") as f:
            f.write(document()[0])
        disagreements = 0
        st, sout, serr = run([args.kivprobe, "text", sound])
        if st != 0 or words(sout) != WANT or WARNING.search(serr.decode("utf-8", "replace")):
            print("sound file: exit %d, %s, %s" % (st, words(sout), serr.decode().strip()))
            disagreements += 1
        todo = copies()
        for name, data, _ in todo:
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(data)
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            results = list(pool.map(lambda c: (c[0], check(args.kivprobe, os.path.join(tmp, c[0]),
                                                           c[2])), todo))
        for name, faults in results:
            if faults:
                disagreements += 1
                print("%s: %s" % (name, "; ".join(faults)))
        agreed = len(results) - sum(1 for _, f in results if f)
        print("copies %d agreed %d disagreements %d" % (len(results), agreed, disagreements))
        return 0 if disagreements == 0 and len(results) >= args.min_copies else 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
