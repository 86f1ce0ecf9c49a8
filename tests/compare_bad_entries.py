#!/usr/bin/python3
"""One bad entry costs one entry: a page whose dictionaries (the page, its /Resources and the
resource categories inside it, the document's /Info) are given, one entry at a time, a name
holding "#00" in the entry's key and in its value (a name value gets the "#00" inside it, an array
or dictionary one more element holding it, any other value is replaced by such a name); and the
page and /Info given a stray token in a key's place, and a literal string of 65,534, 65,535,
65,536 and 200,000 bytes (a /Title, the private data of a /PieceInfo); the page's /Type, /Rotate,
/MediaBox, /CropBox, /Resources and /Contents each given a value of every wrong kind; and a
stray token in every place of the form fields (/Fields, a field's dictionary and /Kids) and of
the page labels' number tree (/Kids, /Nums). The file is written here with computed offsets.

For each copy, with repair on (the default): `kivprobe text` and `kivprobe kivml` (also with
version=2) exit 0; every word both pdftotext and mutool print is in the text and in KIVML's words;
KIVML keeps every DocInfo entry of the sound file but the damaged one (a /Title over the limit
holds its first 65,534 bytes); kivml says the damage on standard error ("holds #00", "over the
limit", "the entry passed over"), and a string within the limit is not said; the form fields'
full names and the page's label (zolt) are the sound file's.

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
import sys
import tempfile

import probe_batch
from probe_batch import words

TIMEOUT = 120
LIMIT = 65534
# Copies whose page may fail with the error named: a page left without /Resources, whose content
# names a resource that is not there at all (docs/text-mends.md: that stays error 6350; pdftotext
# prints no word of it either).
PAGE_ERRORS = {"object 3 /Resources key": b"error 6350: ",
               "object 3 /Resources null": b"error 6350: "}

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
    1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields %s >> /PageLabels 15 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    6: b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman "
       b"/Encoding << /Type /Encoding /Differences [65 /A /B] >> >>",
    7: b"<< /Type /ExtGState /CA 1 /ca 1 >>",
    # form fields: a parent with two kids, and one alone
    11: b"<< /T (parent) %s /FT /Tx /Kids %s >>",
    12: b"<< /T (alpha) /V (one) /Parent 11 0 R >>",
    13: b"<< /T (bravo) /V (two) /Parent 11 0 R >>",
    14: b"<< /T (charlie) /FT /Btn >>",
    # page labels: a root with one kid
    15: b"<< /Kids %s >>",
    16: b"<< /Nums %s >>",
}
# where form fields and page labels may hold a stray token: the entries of the objects above
# (%s in each, in order), an array's place given by its elements around the stray
STRAY_PLACES = {
    "/Fields": (1, b"[11 0 R %s 14 0 R]"),
    "a field's key": (11, b"%s"),
    "a field's /Kids": (11, b"[12 0 R %s 13 0 R]"),
    "the labels' /Kids": (15, b"[%s 16 0 R]"),
    "/Nums": (16, b"[%s 0 << /S /r /P (p-) >>]"),
}
# what stands in a key's or element's place (no integer among numbers or references)
STRAYS = [b"(stray)", b">", b"[1 2]", b"5.5", b"true", b"<< /A 1 >>"]
# each page entry given a value of every wrong kind
WRONG_KINDS = {"number": b"5", "string": b"(x)", "name": b"/Wrong", "array": b"[1 (x)]",
               "dict": b"<< /A 1 >>", "null": b"null", "bool": b"true"}
WRONG_ENTRIES = {
    b"Type": dict(WRONG_KINDS, name=b"/Pagex"),
    b"Rotate": {k: v for k, v in dict(WRONG_KINDS, array=b"[90]").items() if k != "number"},
    b"MediaBox": dict(WRONG_KINDS, array=b"[0 0 612]", five=b"[0 0 612 792 5]",
                      named=b"[0 0 /a 792]"),
    b"CropBox": dict(WRONG_KINDS, array=b"[0 0 612]", five=b"[0 0 612 792 5]"),
    b"Resources": WRONG_KINDS,
    b"Contents": WRONG_KINDS,
}
# the kinds of a wrong value that are said: the others read as nothing there (a number or a
# string where the contents or resources are)
SAID_KINDS = {b"Type": set(WRONG_KINDS), b"Rotate": set(WRONG_KINDS),
              b"MediaBox": set(WRONG_ENTRIES[b"MediaBox"]), b"CropBox": set(WRONG_ENTRIES[b"CropBox"]),
              b"Contents": {"array", "dict"}}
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


def filled(stray=None):
    """The objects of OTHERS with their places filled: each empty, or the stray at place."""
    fill = {num: [] for num in OTHERS}
    for name, (num, around) in STRAY_PLACES.items():
        fill[num].append(around % stray[1] if stray and stray[0] == name else
                         around % b"" if around != b"%s" else b"")
    return {num: obj % tuple(fill[num]) if fill[num] else obj for num, obj in OTHERS.items()}


def write_pdf(dicts, categories, stray=None):
    objs = filled(stray)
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
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (max(offsets) + 1)
    for n in range(1, max(offsets) + 1):
        out += b"%010d 00000 n \n" % offsets[n]
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Info 10 0 R >>\nstartxref\n%d\n%%%%EOF\n" %
            (max(offsets) + 1, xref))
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
    # a page entry of the wrong kind is passed over as if absent, said (null is absent)
    for key, kinds in WRONG_ENTRIES.items():
        i = [k for k, _ in DICTS[PAGE]].index(key)
        for kind, value in kinds.items():
            dicts = dict(DICTS)
            dicts[PAGE] = replaced(DICTS[PAGE], i, (key, value))
            said = ("the entry passed over" if kind in SAID_KINDS.get(key, ()) and kind != "null"
                    else "is read as absent" if key == b"Resources" and kind != "null" else None)
            yield ("object 3 /%s %s" % (key.decode(), kind), write_pdf(dicts, CATEGORIES), None,
                   said, None)
    # a stray token in a form field or the page labels costs itself alone
    for place in STRAY_PLACES:
        for stray in STRAYS + ([b"]"] if place == "a field's key" else []):
            yield ("%s with a stray %s" % (place, stray.decode()),
                   write_pdf(DICTS, CATEGORIES, (place, stray)), None, None, None)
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


# the form fields' full names and the page's label, through zolt
ZOLT = [["zoltlist", "fields", "fullname"], ["zolt", "pages[0]/label"]]
SOUND_ZOLT = [b"length 4\n0 string parent\n1 string parent.alpha\n2 string parent.bravo\n"
              b"3 string charlie\n", b"string p-i\n"]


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
    return probe_batch.peer_words(path, TIMEOUT)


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
        runs = probe_batch.run_many(a.kivprobe, [["text", sound], ["kivml", sound]] +
                                    [c[:1] + [sound] + c[1:] for c in ZOLT], TIMEOUT)
        (ts, tout, terr), (ks, kout, kerr) = runs[:2]
        sound_info = docinfo(kout)
        sound_zolt = [out for _, out, _ in runs[2:]]
        if (ts != 0 or terr or sum(words(tout).values()) != 4 or ks != 0 or kerr or
                len(sound_info) != 9 or sound_zolt != SOUND_ZOLT):
            print("FAIL: the sound file reads %r, DocInfo %r, fields and label %r (status %d "
                  "%d): %s %s" % (tout, sorted(sound_info), sound_zolt, ts, ks, terr[-200:],
                                  kerr[-200:]))
            return 1
        jobs = []
        for i, (label, data, key, said, title) in enumerate(copies()):
            path = os.path.join(tmp, "copy%d.pdf" % i)
            with open(path, "wb") as f:
                f.write(data)
            jobs.append((label, path, key, said, title))
        per = 3 + len(ZOLT)
        runs = probe_batch.run_many(a.kivprobe, [c for _, p, _, _, _ in jobs for c in [
            ["text", p], ["kivml", p], ["kivml", p, "--docopt", "kivml={version=2}"]] +
            [z[:1] + [p] + z[1:] for z in ZOLT]], TIMEOUT)
        for i, (label, path, key, said, title) in enumerate(jobs):
            made += 1
            (ts, tout, terr), (ks, kout, kerr), (vs, vout, verr) = runs[per * i:per * i + 3]
            zolt = runs[per * i + 3:per * (i + 1)]
            peer = peer_words(path)
            faults = []
            for name, status, err in (("text", ts, terr), ("kivml", ks, kerr),
                                      ("kivml version=2", vs, verr)):
                if status == 1 and label in PAGE_ERRORS and PAGE_ERRORS[label] in err:
                    continue
                if status != 0:
                    lines = err.decode("utf-8", "replace").splitlines()
                    faults.append("%s exits %d: %s" % (name, status, lines[-1] if lines else ""))
            # the form fields and the page label, as the sound file gives them
            for cmd, (zs, zout, zerr), want in zip(ZOLT, zolt, sound_zolt):
                if zs != 0 or zout != want:
                    faults.append("%s gives %r (status %d, %s), not %r" % (
                        " ".join(cmd), zout, zs, zerr[-200:], want))
                else:
                    compared += 1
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
