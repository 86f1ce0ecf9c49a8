#!/usr/bin/python3
"""Checks `kivprobe kivml` over the corpus against outside references, file by file:
  * the output is well formed (Python's expat parser) and, with --schema, valid against the
    version-3 schema (xmllint);
  * Document's pageCount is the reader's page count (`kivprobe pdf`);
  * the Text elements of the pages, in order, hold the same words as
    `kivprobe text --granularity word` of the same pages;
  * DocInfo's Title and Author are what pdfinfo prints for them;
  * the fonts under Resources are those `pdffonts` lists for the pages written (names compared
    without subset tags; a difference is counted by cause: missing or extra); and, kind by
    kind (simple, composite, Type 3, as the type names them, unnamed fonts too), how many of
    the fonts pdffonts lists the trailer lists of the same kind;
  * the attachments listed are those `pdfdetach -list` lists, in its order.
A file kivprobe kivml cannot open (exit 1, no output) is counted apart; a file the reader opens
whose KIVML is missing, ill-formed, or crashed counts against every figure.

    compare_kivml.py KIVPROBE [CORPUS_DIR] [--max-pages N] [--budget SECONDS] [--step N]
                     [--jobs N] [--schema XSD] [--strict] [--min-files N] [--min-words X]
                     [--min-info X] [--min-fonts X] [--min-attachments X]
                     [--min-attached N] [--min-placements N] [--min-font-kind X]
                     [--font-kinds K[,K...]] [-v]

Exits 0; with --strict 1 when fewer than --min-files files were compared, a file is ill-formed or
invalid or has a wrong pageCount, the word or DocInfo agreement is below its floor, a font kind
falls below --min-font-kind, or a kind --font-kinds names never occurs, and whenever kivprobe
ends with a status other than 0 and 1 (tests/probe_batch.py); 77 when the corpus or pdfinfo is
absent.
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import corpus_walk
import probe_batch

NS = "{http://kiv.example.org/XML/KIV3/KIV-3.0}"


def run(cmd, timeout=300):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout)
        return r.returncode, r.stdout
    except subprocess.TimeoutExpired:
        return -9, b""


def reader_pages(probe, path, pw):
    rc, out, _ = probe_batch.run_one(probe, ["pdf", path] + ([pw] if pw else []), 300)
    m = re.search(rb"^pages: (\d+)$", out, re.M)
    # access 0: the password is missing or wrong, the document does not open
    if rc != 0 or not m or re.search(rb"^access: 0$", out, re.M):
        return None
    return int(m.group(1))


def pdfinfo(path, pw):
    cmd = ["pdfinfo", "-enc", "UTF-8"] + (["-upw", pw] if pw else []) + [path]
    rc, out = run(cmd, 120)
    fields = {}
    for line in out.decode("utf-8", "replace").splitlines():
        m = re.match(r"^(Title|Author):\s?(.*)$", line)
        if m:
            fields[m.group(1)] = m.group(2).strip()
    return fields


def untagged(name):
    # a subset tag is six capitals and a plus sign
    return name[7:] if re.match(r"^[A-Z]{6}\+", name) else name


def font_kind(kind):
    """The kind of a font by its type as pdffonts or the Font element's type attribute names
    it: type3, composite (CID-keyed) or simple."""
    if kind == "Type 3":
        return "type3"
    if "CID" in kind or kind == "Composite":
        return "composite"
    return "simple"


def pdffonts(path, pw, last, kinds=None):
    """The (name, composite) pairs pdffonts lists for pages 1..last, the unnamed left out; with
    `kinds` (a dict) the count of each font kind, the unnamed too, is added to it."""
    cmd = ["pdffonts", "-f", "1", "-l", str(last)] + (["-upw", pw] if pw else []) + [path]
    rc, out = run(cmd, 120)
    if rc != 0:
        return None
    names = set()
    for line in out.decode("utf-8", "replace").splitlines()[2:]:
        # the name is the first column; the columns after it hold no blanks but the type's
        m = re.match(r"^(.*?)\s+(Type 1C?|Type 1 \(CID\)|Type 1C \(OT\)|Type 3|TrueType(?: \(CID\)| \(OT\))?"
                     r"|CID Type 0C?(?: \(OT\))?|CID TrueType(?: \(OT\))?|unknown)\s", line)
        if m and kinds is not None:
            k = font_kind(m.group(2))
            kinds[k] = kinds.get(k, 0) + 1
        if m and m.group(1) != "[none]":
            names.add((untagged(m.group(1)), "CID" in m.group(2)))
    return names


def same_fonts(ours, theirs):
    """Missing and extra names; a composite font pdffonts names "Descendant-CMap" matches the
    descendant's name the engine writes."""
    missing = set()
    matched = set()
    for name, cid in theirs:
        if name in ours:
            matched.add(name)
            continue
        hit = [o for o in ours if cid and name.startswith(o + "-")]
        if hit:
            matched.add(hit[0])
        else:
            missing.add(name)
    return missing, ours - matched


def pdfdetach(path, pw):
    rc, out = run(["pdfdetach", "-list", "-enc", "UTF-8"] + (["-upw", pw] if pw else []) + [path],
                  120)
    if rc != 0:
        return None
    return [m.group(1) for m in re.finditer(r"^\d+: (.*)$", out.decode("utf-8", "replace"), re.M)]


def clean(s):
    # the writer turns characters XML cannot hold into U+FFFD; pdfinfo prints them raw, and a
    # NUL too, which ends the engine's string
    s = s.split("\0")[0]
    return "".join(c if c >= " " or c in "\t\n\r" else "\ufffd" for c in s).strip()


def check(a, name, path, pw):
    r = {"name": name, "opened": False}
    pages = reader_pages(a.kivprobe, path, pw)
    if pages is None:
        return r
    r["opened"] = True
    last = min(pages, a.max_pages)
    prange = ["--pages", "1-%d" % last] if last >= 1 else []
    # both kivprobe commands of the file in one process
    commands = [["kivml", path] + (["--password", pw] if pw else []) + prange]
    if last >= 1:
        commands.append(["text", path, "--granularity", "word"] +
                        (["--password", pw] if pw else []) + prange)
    answers = probe_batch.run_many(a.kivprobe, commands)
    rc, xml = answers[0][0], answers[0][1]
    r["rc"] = rc
    try:
        root = ET.fromstring(xml)
        r["wellformed"] = True
    except ET.ParseError as e:
        r["wellformed"] = False
        r["why"] = "ill-formed: %s" % e
        return r
    doc = root.find(NS + "Document")
    r["pagecount"] = doc is not None and doc.get("pageCount") == str(pages)
    if not r["pagecount"]:
        r["why"] = "pageCount %s, reader %d" % (doc.get("pageCount") if doc is not None else None,
                                                 pages)
    if a.schema:
        with tempfile.NamedTemporaryFile(suffix=".kivml") as f:
            f.write(xml)
            f.flush()
            vrc, _ = run(["xmllint", "--noout", "--schema", a.schema, f.name], 300)
        r["valid"] = vrc == 0
    words = []
    pages_el = doc.find(NS + "Pages") if doc is not None else None
    if pages_el is not None:
        for t in pages_el.iter(NS + "Text"):
            words.extend((t.text or "").split())
    if last >= 1:
        trc, text = answers[1][0], answers[1][1]
        text = text.decode("utf-8", "replace")
        if trc != 0:
            # the engine's message after the text of the pages that could be read
            m = list(re.finditer(r"(^|[\n\f])error \d+: ", text))
            text = text[:m[-1].start()] if m else text
        theirs = text.split()
    else:
        theirs = []
    # the KIVML side holds the same characters as XML allows them
    r["words"] = [clean(w) for w in words] == [clean(w) for w in theirs]
    if not r["words"] and "why" not in r:
        r["why"] = "words differ: %d vs %d" % (len(words), len(theirs))
    res = pages_el.find(NS + "Resources") if pages_el is not None else None
    ours = set()
    our_kinds, their_kinds = {}, {}
    if res is not None and res.find(NS + "Fonts") is not None:
        for f in res.find(NS + "Fonts").findall(NS + "Font"):
            ours.add(untagged(f.get("name", "")))
            k = font_kind(f.get("type", ""))
            our_kinds[k] = our_kinds.get(k, 0) + 1
    theirs_fonts = pdffonts(path, pw, last, their_kinds) if last >= 1 else set()
    # per kind, the fonts pdffonts lists and how many of them the trailer has of that kind
    r["kinds"] = {k: (n, min(n, our_kinds.get(k, 0))) for k, n in their_kinds.items()}
    if theirs_fonts is None:
        r["fonts"] = False
        r["fonts_cause"] = "pdffonts failed"
    else:
        missing, extra = same_fonts(ours, theirs_fonts)
        r["fonts"] = not missing and not extra
        r["fonts_missing"] = len(missing)
        r["fonts_extra"] = len(extra)
        if not r["fonts"]:
            r["fonts_cause"] = "missing %s extra %s" % (sorted(missing)[:3], sorted(extra)[:3])
    # the images listed are the PlacedImage ids of the pages, in the order of first reference;
    # every F, I and CS reference of the document's own part is listed
    placed = []
    for page in (pages_el.findall(NS + "Page") if pages_el is not None else []):
        placed.extend(p.get("image") for p in page.iter(NS + "PlacedImage"))
    first = list(dict.fromkeys(placed))
    listed = {}
    if res is not None:
        for section, el in (("Fonts", "Font"), ("Images", "Image"), ("ColorSpaces", "ColorSpace")):
            sec = res.find(NS + section)
            listed[el] = [e.get("id") for e in sec.findall(NS + el)] if sec is not None else []
    r["placements"] = len(placed)
    r["images"] = listed.get("Image", []) == first
    refs = []
    for page in (pages_el.findall(NS + "Page") if pages_el is not None else []):
        refs += [("Font", g.get("font")) for g in page.iter(NS + "Glyph") if g.get("font")]
    if res is not None:
        for e in res.iter():
            for attr in ("colorspace", "alternate", "base"):
                if e.get(attr):
                    refs.append(("ColorSpace", e.get(attr)))
    r["refs"] = all(ref in listed.get(kind, []) for kind, ref in refs)
    if not r["images"]:
        r.setdefault("why", "images listed %s, placed %s" % (listed.get("Image", [])[:5], first[:5]))
    if not r["refs"]:
        r.setdefault("why", "a reference is not listed")
    att = doc.find(NS + "Attachments") if doc is not None else None
    names = [a.get("name", "") for a in att.findall(NS + "Attachment")] if att is not None else []
    detached = pdfdetach(path, pw)
    r["attachments"] = detached is not None and [clean(n) for n in names] == [clean(n) for n in detached]
    r["attachment_count"] = len(names)
    if not r["attachments"]:
        r["attachments_cause"] = "ours %s, pdfdetach %s" % (names[:3], (detached or [])[:3])
    info = pdfinfo(path, pw)
    docinfo = doc.find(NS + "DocInfo") if doc is not None else None
    for key in ("Title", "Author"):
        el = docinfo.find(NS + key) if docinfo is not None else None
        ours = clean(el.text or "") if el is not None else ""
        r[key] = ours == clean(info.get(key, ""))
    return r


def main():
    ap = corpus_walk.arg_parser(max_pages=3)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--schema")
    ap.add_argument("--min-files", type=int, default=10)
    ap.add_argument("--min-words", type=float, default=0.95)
    ap.add_argument("--min-info", type=float, default=0.95)
    ap.add_argument("--min-fonts", type=float, default=0.0)
    ap.add_argument("--min-attachments", type=float, default=0.0)
    ap.add_argument("--min-font-kind", type=float, default=0.0,
                    help="per font kind (simple, composite, type3): the share of the fonts "
                    "pdffonts lists that the trailer lists of the same kind, at least")
    ap.add_argument("--font-kinds", default="",
                    help="kinds (comma-separated) pdffonts must list at least once")
    ap.add_argument("--min-attached", type=int, default=0,
                    help="attachments listed over all files, at least")
    ap.add_argument("--min-placements", type=int, default=0,
                    help="PlacedImage elements over all files, at least")
    a = ap.parse_args()
    if not corpus_walk.available(a, "pdfinfo"):
        print("skipped: no corpus or no pdfinfo")
        return 77 if a.strict else 0
    results = list(corpus_walk.map_files(a, "pdfinfo", lambda n, p, pw: check(a, n, p, pw),
                                         a.jobs))
    opened = [r for r in results if r["opened"]]
    n = len(opened)
    count = lambda k: sum(1 for r in opened if r.get(k))
    figures = {k: count(k) for k in ("wellformed", "pagecount", "words", "Title", "Author",
                                     "fonts", "attachments", "images", "refs")}
    if a.schema:
        figures["valid"] = count("valid")
    print("files %d, opened by the reader %d" % (len(results), n))
    for k, v in figures.items():
        print("  %-10s %d of %d (%.1f%%)" % (k, v, n, 100.0 * v / n if n else 0))
    print("  fonts differing: %d files miss %d fonts pdffonts lists, %d files list %d it does "
          "not" % (sum(1 for r in opened if r.get("fonts_missing")),
                   sum(r.get("fonts_missing", 0) for r in opened),
                   sum(1 for r in opened if r.get("fonts_extra")),
                   sum(r.get("fonts_extra", 0) for r in opened)))
    kinds = {}
    for r in opened:
        for k, (listed, got) in r.get("kinds", {}).items():
            kinds.setdefault(k, [0, 0])
            kinds[k][0] += listed
            kinds[k][1] += got
    print("  font kinds (listed by pdffonts, of them listed by the trailer): %s" %
          ", ".join("%s %d/%d" % (k, v[1], v[0]) for k, v in sorted(kinds.items())))
    print("  placed images: %d in %d files" % (sum(r.get("placements", 0) for r in opened),
                                               sum(1 for r in opened if r.get("placements"))))
    print("  attachments listed: %d in %d files" % (sum(r.get("attachment_count", 0) for r in opened),
                                                    sum(1 for r in opened if r.get("attachment_count"))))
    for r in opened:
        if a.v and not r.get("fonts") and "fonts_cause" in r:
            print("  %s: fonts %s" % (r["name"], r["fonts_cause"]))
        if a.v and not r.get("attachments") and "attachments_cause" in r:
            print("  %s: attachments %s" % (r["name"], r["attachments_cause"]))
        bad = [k for k in figures if not r.get(k)]
        if bad and (a.v or "wellformed" in bad or "pagecount" in bad or "valid" in bad):
            print("  %s: %s %s" % (r["name"], ",".join(bad), r.get("why", "")))
    if not a.strict:
        return 0
    ok = n >= a.min_files
    if not ok:
        print("FAIL: only %d files compared, at least %d wanted" % (n, a.min_files))
    for k in ("wellformed", "pagecount", "images", "refs") + (("valid",) if a.schema else ()):
        if figures[k] != n:
            print("FAIL: %s on %d of %d files" % (k, figures[k], n))
            ok = False
    if n and figures["words"] < a.min_words * n:
        print("FAIL: words agree on %d of %d" % (figures["words"], n))
        ok = False
    for k in ("Title", "Author"):
        if n and figures[k] < a.min_info * n:
            print("FAIL: %s agrees on %d of %d" % (k, figures[k], n))
            ok = False
    placements = sum(r.get("placements", 0) for r in opened)
    if placements < a.min_placements:
        print("FAIL: %d images placed, at least %d wanted" % (placements, a.min_placements))
        ok = False
    attached = sum(r.get("attachment_count", 0) for r in opened)
    if attached < a.min_attached:
        print("FAIL: %d attachments listed, at least %d wanted" % (attached, a.min_attached))
        ok = False
    for k in [k for k in a.font_kinds.split(",") if k]:
        if kinds.get(k, [0])[0] == 0:
            print("FAIL: pdffonts lists no font of kind %s" % k)
            ok = False
    for k, (listed, got) in sorted(kinds.items()):
        if got < a.min_font_kind * listed:
            print("FAIL: %s fonts: the trailer lists %d of the %d pdffonts lists" %
                  (k, got, listed))
            ok = False
    for k, floor in (("fonts", a.min_fonts), ("attachments", a.min_attachments)):
        if n and figures[k] < floor * n:
            print("FAIL: %s agree on %d of %d" % (k, figures[k], n))
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
