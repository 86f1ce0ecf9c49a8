#!/usr/bin/python3
"""One bad entry costs one entry: a page whose dictionaries (the page, its /Resources and the
resource categories inside it, the document's /Info) are given, one entry at a time, a name
holding "#00" in the entry's key and in its value (a name value gets the "#00" inside it, an array
or dictionary one more element holding it, any other value is replaced by such a name); and the
page and /Info given a stray token in a key's place, and a literal string of 65,534, 65,535,
65,536 and 200,000 bytes (a /Title, the private data of a /PieceInfo). The file is written here with computed offsets.

For each copy, with repair on (the default): `kivprobe text` and `kivprobe kivml` (also with
version=2) exit 0; every word both pdftotext and mutool print is in the text and in KIVML's words;
KIVML keeps every DocInfo entry of the sound file but the damaged one (a /Title over the limit
holds its first 65,534 bytes); kivml says the damage on standard error ("holds #00", "over the
limit"), and a string within the limit is not said.

    compare_bad_entries.py KIVPROBE [--min-copies N] [--min-words N] [-v]

Prints a line per failing copy, then "copies C failed F words W"; exits 1 when a copy fails, fewer
than N copies were made or fewer than N words compared; 77 when pdftotext or mutool is absent.
"""
import argparse
import collections
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile

import probe_batch

TIMEOUT = 120
LIMIT = 65534
# Copies whose page may fail with the error named: a page left without /Resources, whose content
# names a resource that is not there at all (docs/text-mends.md: that stays error 6350; pdftotext
# prints no word of it either).
# A page entry of the wrong kind (a /Type, /Rotate or /MediaBox holding a name) still fails the
# page: left for later (docs/text-mends.md).
PAGE_ERRORS = {"object 3 /Resources key": b"error 6350: ", "object 3 /Type value": b"error 4302: ",
               "object 3 /Rotate value": b"error 4364: ", "object 3 /MediaBox value": b"error 4352: "}

PAGE, RESOURCES, INFO = 3, 4, 10
# each dictionary as its entries, so that one entry at a time can be damaged; a category of the
# resources is a dictionary inside object 4 and is damaged there
DICTS = {
    PAGE: [(b"Type", b"/Page"), (b"Parent", b"2 0 R"), (b"Resources", b"4 0 R"),
           (b"Contents", b"9 0 R"), (b"MediaBox", b"[0 0 612 792]"),
           (b"CropBox", b"[0 0 612 792]"), (b"Rotate", b"0"),
           (b"Group", b"<< /S /Transparency /CS /DeviceRGB >>"),
           (b"PieceInfo", b"<< /App << /Private (private data) /LastModified (D:2024) >> >>"),
           (b"LastModified", b"(D:20240101000000Z)"), (b"StructParents", b"0"),
           (b"Tabs", b"/S"), (b"UserUnit", b"1.0")],
    RESOURCES: [(b"Font", None), (b"ExtGState", None), (b"XObject", None),
                (b"ColorSpace", None), (b"ProcSet", b"[/PDF /Text]")],
    INFO: [(b"Title", b"(Sound Title)"), (b"Author", b"(An Author)"),
           (b"Subject", b"(A Subject)"), (b"Keywords", b"(key words)"),
           (b"Creator", b"(A Creator)"), (b"Producer", b"(A Producer)"),
           (b"CreationDate", b"(D:20240102030405Z)"), (b"ModDate", b"(D:20250102030405Z)"),
           (b"Trapped", b"/False"), (b"Custom1", b"(custom value)")],
}
CATEGORIES = {
    b"Font": [(b"F1", b"5 0 R"), (b"F2", b"6 0 R")],
    b"ExtGState": [(b"G1", b"7 0 R")],
    b"XObject": [(b"Unused", b"8 0 R")],
    b"ColorSpace": [(b"CS1", b"/DeviceRGB")],
}
OTHERS = {
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    6: b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman "
       b"/Encoding << /Type /Encoding /Differences [65 /A /B] >> >>",
    7: b"<< /Type /ExtGState /CA 1 /ca 1 >>",
}
FORM = b"0 0 m 1 1 l S"
CONTENT = (b"/G1 gs BT /F1 12 Tf 72 700 Td (alpha apple) Tj ET "
           b"BT /F2 12 Tf 72 680 Td (bravo banana) Tj ET")


def bad_name(name):
    """name with "#00" inside it, after its first byte."""
    return b"/" + name[:1] + b"#00" + name[1:]


def bad_value(value):
    if value.startswith(b"/"):
        return bad_name(value[1:])
    if value.startswith(b"<<"):
        return value[:-2] + b" /Ex#00tra 1 >>"
    if value.startswith(b"["):
        return value[:-1] + b" /Ex#00tra]"
    return b"/Val#00ue"


def dictionary(entries):
    return b"<< " + b" ".join(v if k is None else b"/" + k + b" " + v
                              for k, v in entries) + b" >>"


def resolved(entries, categories):
    return [(k, v if v is not None else dictionary(categories[k])) for k, v in entries]


def write_pdf(dicts, categories):
    objs = dict(OTHERS)
    objs[PAGE] = dictionary(dicts[PAGE])
    objs[RESOURCES] = dictionary(resolved(dicts[RESOURCES], categories))
    objs[INFO] = dictionary(dicts[INFO])
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    for num, data, head in ((8, FORM, b"/Type /XObject /Subtype /Form /BBox [0 0 1 1] "),
                            (9, CONTENT, b"")):
        offsets[num] = len(out)
        out += (b"%d 0 obj\n<< %s/Length %d >>\nstream\n" % (num, head, len(data)) + data +
                b"\nendstream\nendobj\n")
    xref = len(out)
    out += b"xref\n0 11\n0000000000 65535 f \n"
    for n in range(1, 11):
        out += b"%010d 00000 n \n" % offsets[n]
    out += (b"trailer\n<< /Size 11 /Root 1 0 R /Info 10 0 R >>\nstartxref\n%d\n%%%%EOF\n" %
            xref)
    return bytes(out)


def replaced(entries, i, entry):
    return entries[:i] + [entry] + entries[i + 1:]


def copies():
    """(label, bytes, info key damaged or None, what kivml must say, title bytes or None)."""
    for num, entries in DICTS.items():
        for i, (key, value) in enumerate(entries):
            for where in ("key", "value"):
                dicts = dict(DICTS)
                cats = dict(CATEGORIES)
                if value is None:
                    # a category: its key, or each of its own entries' keys and values
                    if where == "key":
                        dicts[num] = replaced(entries, i, (bad_name(key)[1:], None))
                        cats[bad_name(key)[1:]] = CATEGORIES[key]
                        yield ("object %d /%s key" % (num, key.decode()),
                               write_pdf(dicts, cats), None, "holds #00", None)
                        continue
                    for j, (k, v) in enumerate(CATEGORIES[key]):
                        for part in ("key", "value"):
                            cats = dict(CATEGORIES)
                            cats[key] = replaced(CATEGORIES[key], j, (
                                bad_name(k)[1:], v) if part == "key" else (k, bad_value(v)))
                            yield ("object %d /%s /%s %s" % (num, key.decode(), k.decode(), part),
                                   write_pdf(dicts, cats), None, "holds #00", None)
                    continue
                entry = (bad_name(key)[1:], value) if where == "key" else (key, bad_value(value))
                dicts[num] = replaced(entries, i, entry)
                yield ("object %d /%s %s" % (num, key.decode(), where), write_pdf(dicts, cats),
                       key if num == INFO else None, "holds #00", None)
    # a stray token in a key's place is passed over, the entries after it read
    for num in (PAGE, INFO):
        for stray in (b"5", b">", b"(stray)", b"]", b"[1 2]"):
            dicts = dict(DICTS)
            dicts[num] = DICTS[num][:1] + [(None, stray)] + DICTS[num][1:]
            yield ("object %d with a stray %s" % (num, stray.decode()),
                   write_pdf(dicts, CATEGORIES), None, None, None)
    for size in (LIMIT, LIMIT + 1, LIMIT + 2, 200000):
        said = "over the limit" if size > LIMIT else None
        title = b"t" * size
        dicts = dict(DICTS)
        dicts[INFO] = replaced(DICTS[INFO], 0, (b"Title", b"(" + title + b")"))
        yield ("a /Title of %d bytes" % size, write_pdf(dicts, CATEGORIES), None, said, title)
        dicts = dict(DICTS)
        dicts[PAGE] = replaced(DICTS[PAGE], 8, (
            b"PieceInfo", b"<< /App << /Private (" + b"p" * size + b") >> >>"))
        yield ("a /PieceInfo string of %d bytes" % size, write_pdf(dicts, CATEGORIES), None,
               said, None)


def words(data):
    return collections.Counter(data.decode("utf-8", "replace").split())


def kivml_words(xml):
    text = xml.decode("utf-8", "replace")
    return collections.Counter(w for t in re.findall(r"<Text>(.*?)</Text>", text)
                               for w in html.unescape(t).split())


def docinfo(xml):
    """{key: line} of the DocInfo entries of a KIVML document."""
    text = xml.decode("utf-8", "replace")
    m = re.search(r"<DocInfo>\n(.*?)</DocInfo>", text, re.S)
    if not m:
        return {}
    entries = {}
    for line in m.group(1).splitlines():
        k = re.match(r'\s*<(?:Custom|CustomBinary) key="([^"]*)"|\s*<(\w+)>', line)
        if k:
            entries[k.group(1) or k.group(2)] = line.strip()
    return entries


def peer_words(path):
    a = words(subprocess.run(["pdftotext", "-raw", path, "-"], capture_output=True,
                             timeout=TIMEOUT).stdout)
    b = words(subprocess.run(["mutool", "draw", "-q", "-F", "txt", "-o", "-", path],
                             capture_output=True, timeout=TIMEOUT).stdout)
    return a & b


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("--min-copies", type=int, default=1)
    ap.add_argument("--min-words", type=int, default=1)
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    if shutil.which("pdftotext") is None or shutil.which("mutool") is None:
        return probe_batch.missing("pdftotext or mutool not installed")
    made = failed = compared = 0
    with tempfile.TemporaryDirectory() as tmp:
        sound = os.path.join(tmp, "sound.pdf")
        with open(sound, "wb") as f:
            f.write(write_pdf(DICTS, CATEGORIES))
        runs = probe_batch.run_many(a.kivprobe, [["text", sound], ["kivml", sound]], TIMEOUT)
        (ts, tout, terr), (ks, kout, kerr) = runs
        sound_info = docinfo(kout)
        if (ts != 0 or terr or sum(words(tout).values()) != 4 or ks != 0 or kerr or
                len(sound_info) != 9):
            print("FAIL: the sound file reads %r, DocInfo %r (status %d %d): %s %s" %
                  (tout, sorted(sound_info), ts, ks, terr[-200:], kerr[-200:]))
            return 1
        jobs = []
        for i, (label, data, key, said, title) in enumerate(copies()):
            path = os.path.join(tmp, "copy%d.pdf" % i)
            with open(path, "wb") as f:
                f.write(data)
            jobs.append((label, path, key, said, title))
        runs = probe_batch.run_many(a.kivprobe, [c for _, p, _, _, _ in jobs for c in (
            ["text", p], ["kivml", p], ["kivml", p, "--docopt", "kivml={version=2}"])], TIMEOUT)
        for i, (label, path, key, said, title) in enumerate(jobs):
            made += 1
            (ts, tout, terr), (ks, kout, kerr), (vs, vout, verr) = runs[3 * i:3 * i + 3]
            peer = peer_words(path)
            faults = []
            for name, status, err in (("text", ts, terr), ("kivml", ks, kerr),
                                      ("kivml version=2", vs, verr)):
                if status == 1 and label in PAGE_ERRORS and PAGE_ERRORS[label] in err:
                    continue
                if status != 0:
                    lines = err.decode("utf-8", "replace").splitlines()
                    faults.append("%s exits %d: %s" % (name, status, lines[-1] if lines else ""))
            if label in PAGE_ERRORS:
                peer = collections.Counter()
            if peer - words(tout):
                faults.append("text lacks %s" % " ".join(sorted(peer - words(tout))))
            if peer - kivml_words(kout):
                faults.append("KIVML lacks %s" % " ".join(sorted(peer - kivml_words(kout))))
            for name, xml in (("KIVML", kout), ("KIVML version=2", vout)):
                got = docinfo(xml)
                for k, line in sound_info.items():
                    if k == (key.decode() if key else None) or (title and k == "Title"):
                        continue
                    if got.get(k) != line:
                        faults.append("%s DocInfo lacks %s (has %r)" % (name, line, got.get(k)))
                if title:
                    want = "<Title>%s</Title>" % title[:LIMIT].decode()
                    if got.get("Title") != want:
                        faults.append("%s Title is %r..., not the first %d bytes" % (
                            name, (got.get("Title") or "")[:20], LIMIT))
            err = kerr.decode("utf-8", "replace")
            if said and said not in err:
                faults.append("kivml does not say '%s': %s" % (said, err[-300:]))
            if not said and "warning" in err:
                faults.append("kivml warns of nothing wrong: %s" % err[-300:])
            compared += sum(peer.values())
            failed += probe_batch.sweep_case(label, faults, sum(peer.values()), a.v)
    return probe_batch.sweep_status(made, failed, compared, a.min_copies, a.min_words)


if __name__ == "__main__":
    sys.exit(main())
