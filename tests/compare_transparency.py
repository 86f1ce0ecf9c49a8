#!/usr/bin/python3
"""Compares `kivprobe transparency` with an independent search over the objects qpdf prints as
JSON (--json=2), over the corpus: whether a page uses transparency, by its own resources and
with its annotations. qpdf sorts dictionary keys, so only "found" against "not found" is
compared, not which kind is found first.

    compare_transparency.py KIVPROBE [CORPUS_DIR] [--max-pages N] [--budget SECONDS]
                            [--step N] [--strict] [-v]

A page kivprobe reports an error for is a disagreement (unless its file is in
corpus_walk.REFUSED); files whose objects qpdf cannot print are counted apart. Exits 0; prints
"skipped" when the corpus or qpdf is absent. With --strict: see corpus_walk.verdict.
"""
import json
import re
import subprocess

import corpus_walk
import probe_batch

REF = re.compile(r"^(\d+) (\d+) R$")


class Doc:
    def __init__(self, objects):
        self.objects = objects

    def get(self, value):
        """(value, is_stream, object number or None) with a reference followed."""
        if isinstance(value, str):
            m = REF.match(value)
            if m:
                o = self.objects.get("obj:%s %s R" % (m.group(1), m.group(2)))
                if o is None:
                    return None, False, None
                if "stream" in o:
                    return o["stream"]["dict"], True, int(m.group(1))
                return o.get("value"), False, int(m.group(1))
        return value, False, None


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def is_name(v):
    return isinstance(v, str) and v.startswith("/")


def gstate(doc, gs):
    gs, stream, _ = doc.get(gs)
    if not isinstance(gs, dict) or stream:
        return False
    smask, s_stream, _ = doc.get(gs.get("/SMask"))
    if isinstance(smask, dict) and not s_stream:
        return True
    for key in ("/ca", "/CA"):
        v, _, _ = doc.get(gs.get(key))
        if is_number(v) and v < 1:
            return True
    bm, _, _ = doc.get(gs.get("/BM"))
    return is_name(bm) and bm not in ("/Normal", "/Compatible")


def entries(doc, value):
    d, stream, _ = doc.get(value)
    return list(d.values()) if isinstance(d, dict) and not stream else []


def subtype(doc, d, want):
    v, _, _ = doc.get(d.get("/Subtype"))
    return v == want


def search(doc, node, resources, annots, seen):
    """node: the dictionary searched; resources: its resource dictionary (a value)."""
    res, r_stream, _ = doc.get(resources)
    res = res if isinstance(res, dict) and not r_stream else {}
    if any(gstate(doc, g) for g in entries(doc, res.get("/ExtGState"))):
        return True
    xobjects = [doc.get(x) for x in entries(doc, res.get("/XObject"))]
    for x, _, _ in xobjects:
        if isinstance(x, dict) and subtype(doc, x, "/Image"):
            _, s_stream, _ = doc.get(x.get("/SMask"))
            if s_stream:
                return True
            v, _, _ = doc.get(x.get("/SMaskInData"))
            if is_number(v) and v > 0:
                return True

    def inner(d, num):
        if num is not None:
            if num in seen:
                return False
            seen.add(num)
        return search(doc, d, d.get("/Resources"), annots, seen)

    for x, _, num in xobjects:
        if isinstance(x, dict) and subtype(doc, x, "/Form") and inner(x, num):
            return True
    for f in entries(doc, res.get("/Font")):
        f, _, num = doc.get(f)
        if isinstance(f, dict) and subtype(doc, f, "/Type3") and inner(f, num):
            return True
    for p in entries(doc, res.get("/Pattern")):
        p, _, num = doc.get(p)
        if not isinstance(p, dict):
            continue
        t, _, _ = doc.get(p.get("/PatternType"))
        if is_number(t) and t == 1 and inner(p, num):
            return True
        if is_number(t) and t == 2 and gstate(doc, p.get("/ExtGState")):
            return True
    if annots:
        arr, _, _ = doc.get(node.get("/Annots"))
        for a in arr if isinstance(arr, list) else []:
            a, a_stream, _ = doc.get(a)
            if not isinstance(a, dict):
                continue
            ca, _, _ = doc.get(a.get("/CA"))
            if is_number(ca) and ca < 1:
                return True
            ap, ap_stream, _ = doc.get(a.get("/AP"))
            if not isinstance(ap, dict) or ap_stream:
                continue
            for e in ap.values():
                e, e_stream, num = doc.get(e)
                states = [(e, e_stream, num)] if e_stream else (
                    [doc.get(s) for s in e.values()] if isinstance(e, dict) else [])
                for s, s_stream, s_num in states:
                    if s_stream and inner(s, s_num):
                        return True
    return False


def page_resources(doc, page):
    """The page's own /Resources or the nearest ancestor's."""
    node, hops = page, 0
    while isinstance(node, dict) and hops < 64:
        r = node.get("/Resources")
        if r is not None:
            return r
        node, _, _ = doc.get(node.get("/Parent"))
        hops += 1
    return None


def qpdf_pages(path, password):
    cmd = ["qpdf"] + (["--password=" + password] if password else []) + [
        "--json=2", "--json-key=qpdf", "--json-key=pages", path]
    r = subprocess.run(cmd, capture_output=True, timeout=60)
    if r.returncode not in (0, 3):
        return None, None
    try:
        d = json.loads(r.stdout)
        return Doc(d["qpdf"][1]), [p["object"] for p in d["pages"]]
    except (ValueError, KeyError, IndexError):
        return None, None


def main():
    a = corpus_walk.parse_args(20)
    if a.strict and not corpus_walk.available(a, "qpdf"):
        print("skipped: no corpus or no qpdf")
        return 77
    pages = same = errors = found = unread = 0
    for name, path, pw in corpus_walk.files(a, "qpdf"):
        try:
            doc, refs = qpdf_pages(path, pw)
        except subprocess.TimeoutExpired:
            doc = None
        if doc is None:
            unread += 1
            if a.v:
                print("%s: qpdf gave no objects" % name)
            continue
        for n, ref in enumerate(refs[:a.max_pages], 1):
            page, _, num = doc.get(ref)
            if not isinstance(page, dict):
                continue
            want = [search(doc, page, page_resources(doc, page), annots, {num})
                    for annots in (False, True)]
            try:
                r = subprocess.run([a.kivprobe, "transparency", path, str(n)] +
                                   ([pw] if pw else []), capture_output=True, timeout=60)
            except subprocess.TimeoutExpired:
                pages += 1
                errors += 1
                continue
            probe_batch.note(["transparency", path, str(n)], r.returncode, r.stderr)
            pages += 1
            lines = r.stdout.decode("latin-1").splitlines()
            if r.returncode != 0 or len(lines) != 2:
                if corpus_walk.refused(name):
                    pages -= 1
                    continue
                errors += 1
                if a.v:
                    said = (r.stdout + r.stderr).decode("latin-1").splitlines()
                    print("%s p%d: %s" % (name, n, said[-1] if said else r.returncode))
                continue
            got = [int(l.split(": ")[1]) != 0 for l in lines]
            found += got[1]
            if got == want:
                same += 1
            elif a.v:
                print("%s p%d: kivprobe %s, objects %s" % (name, n, got, want))
    print("pages %d, agree %d (%.1f%%), transparency on %d, kivprobe errors %d, "
          "files qpdf printed no objects for %d"
          % (pages, same, 100.0 * same / max(pages, 1), found, errors, unread))
    # a qpdf that prints nothing leaves too few pages compared
    return corpus_walk.verdict(a, pages, same)


if __name__ == "__main__":
    raise SystemExit(main())
