#!/usr/bin/python3
"""Damages, one at a time, every indirect object the first page of each file reaches from its
/Resources (resource dictionaries, graphics states, forms and their resources, fonts and every
part of them down to CMap parents and widths), and checks what kivprobe reads from each copy
against what it reads from the sound file and what pdftotext and mutool read from the copy.

Each object is damaged four ways (a stream five), the others left as they are (the file is first rewritten by
qpdf without object streams, then written again with computed offsets):

- cut: the object's bytes cut in half (the next object's header follows);
- stray_gt: a `>` put between two tokens near the middle of its dictionary or array;
- objstm_cut: moved into an object stream whose data end before it (objects that are no
  stream; the file gets a cross-reference stream);
- absent: named but absent (a free entry in the table);
- length_absent: a stream whose /Length names an absent object.

The sound file (the same objects written the same way, none damaged) is the reference: its
`kivprobe text` and `kivprobe kivml` must hold every word pdftotext and mutool both print from
it, or the file fails. For each copy, with repair on: `kivprobe text` and `kivprobe kivml`
exit 0; the words kivprobe reads from the sound file that both peers print from the copy are in
the text and in the KIVML (as multisets); what standard error says are warnings, each a comment in the KIVML,
and a cut object or one in a cut object stream that the engine reads is said (a warning naming
the part); a copy whose `text` exits 1 passes only when every line it says is error 6350 (a
resource named but absent). With repair=none: an error, or the peers' words. Objects only images reach are
damaged too, but need no warning (text never reads them).

    compare_damaged_parts.py KIVPROBE FILE... [--sample N | --each-kind] [--kinds K,K...]
                             [--jobs N] [--min-copies N] [--min-words N] [--open LIST]

--sample N damages N objects a file (spread evenly over the sorted object numbers; all when
0, the default). --each-kind damages one object of each kind of part a file has: the key that
names it ("Font", "DescendantFonts", "Encoding", "UseCMap", "W", "Widths", "FontDescriptor",
"FontFile2", "ToUnicode", "Resources", "Font dictionary" for a /Font dictionary of its own ...)
and its /Subtype ("Font/Type0"); --kinds lists kinds that must be among those damaged. --open
LIST names copies known to fail still, each with the fault it shows, one a line ("FILE object N
KIND: FAULT", a reason after "#"; a line for each fault of a copy that shows several): a fault
of the copy that begins so is printed as OPEN and not counted, any other fails the run, and so
does a listed fault the copy does not show (the list only shrinks). Prints a line per failing copy, the kinds damaged, then "copies C failed F
open O words W"; exits 1 when a copy fails, a kind of --kinds was not damaged, fewer than
--min-copies copies were made or fewer than --min-words words compared; when pdftotext, mutool
or qpdf is absent, 77, or 1 where every test must run (CI=true or KIV_REQUIRE_CORPUS set).
"""
import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

import probe_batch
from probe_batch import kivml_faults, kivml_words, words

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from pdfwriter import objects_bytes, pdf_bytes  # noqa: E402

TIMEOUT = 120
KINDS = ["cut", "stray_gt", "objstm_cut", "absent", "length_absent"]
CLOCK = "D:20260102030405Z"


def normalised(path, tmp):
    """(objects {num: body}, root number) of the file rewritten by qpdf without object streams;
    the body is what stands between "N 0 obj" and "endobj"."""
    out = os.path.join(tmp, "sound-" + os.path.basename(path))
    subprocess.run(["qpdf", "--object-streams=disable", "--stream-data=preserve",
                    "--decode-level=none", path, out], check=True, capture_output=True)
    data = open(out, "rb").read()
    heads = [(m.start(), int(m.group(1)), m.end())
             for m in re.finditer(rb"(?m)^(\d+) 0 obj\b", data)]
    end = data.rfind(b"\nxref")
    objs = {}
    for i, (start, num, body) in enumerate(heads):
        stop = heads[i + 1][0] if i + 1 < len(heads) else end
        text = data[body:stop].rstrip()
        assert text.endswith(b"endobj"), num
        objs[num] = text[:-6].strip()
    root = int(re.search(rb"/Root (\d+) 0 R", data[end:]).group(1))
    return objs, root


def head(body):
    """The part of an object's body before its stream data."""
    m = re.search(rb">>\s*stream\r?\n", body)
    return body[:m.start() + 2] if m else body


# the dictionaries of the resources whose keys are names of the content's own
CATEGORIES = {b"Font", b"XObject", b"ExtGState", b"ColorSpace", b"Pattern", b"Shading",
              b"Properties"}
TOKEN = re.compile(rb"(\d+)\s+\d+\s+R\b|<<|>>|\[|\]|/[^\s/\[\]<>(){}%]*|\((?:\\.|[^\\)])*\)"
                   rb"|<[^<>]*>|[^\s/\[\]<>(){}%]+")


def keyed_refs(text, category=None):
    """(key, number) of the references in a dictionary's or array's text, but for /Parent and /P
    links. The key is the entry's name (an array's references take its entry's); inside a
    resource category's dictionary, whose keys are the content's names, the category's name;
    a category's dictionary itself, "CATEGORY dictionary". category: the category the text's
    own dictionary is, when it is one."""
    out = []
    # frames: [is_dict, key of the entry being read, expecting a key, category of the dict]
    stack = []
    for m in TOKEN.finditer(text):
        tok = m.group(0)
        top = stack[-1] if stack else None
        if tok in (b"<<", b"["):
            key = top[1] if top else None
            cat = None
            if tok == b"<<":
                cat = category if top is None else (key if key in CATEGORIES else None)
            stack.append([tok == b"<<", key, tok == b"<<", cat])
            continue
        if tok in (b">>", b"]"):
            if stack:
                stack.pop()
            if stack and stack[-1][0]:
                stack[-1][2] = True
            continue
        if top is not None and top[0] and top[2] and tok.startswith(b"/"):
            top[1], top[2] = tok[1:], False
            continue
        if m.group(1) is not None and top is None:
            out.append((None, int(m.group(1))))
        elif m.group(1) is not None and top[1] not in (b"Parent", b"P"):
            inside = [f[3] for f in stack if f[0]][-1]
            key = inside or top[1]
            if not inside and key in CATEGORIES:
                key += b" dictionary"
            out.append((key, int(m.group(1))))
        if top is not None and top[0]:
            top[2] = True
    return out


def refs(text):
    """The references in a dictionary's or array's text, but for /Parent and /P links."""
    return [n for _, n in keyed_refs(text)]


def kind_of(key, body):
    """A part's kind: the key that names it ("Font", "W", "UseCMap", ...) and its /Subtype."""
    m = re.search(rb"/Subtype\s*/([^\s/\[\]<>()]+)", head(body))
    kind = (key or b"?").decode("latin-1")
    return kind + ("/" + m.group(1).decode("latin-1") if m else "")


def first_page(objs, root):
    pages = int(re.search(rb"/Pages (\d+) 0 R", objs[root]).group(1))
    node = pages
    while re.search(rb"/Type\s*/Pages\b", objs[node]):
        node = int(re.search(rb"/Kids\s*\[\s*(\d+) 0 R", objs[node]).group(1))
    return node


def resources_text(page):
    """The text of the page's /Resources value (a reference or a direct dictionary)."""
    m = re.search(rb"/Resources\s*", page)
    at = m.end()
    r = re.match(rb"\d+ 0 R", page[at:])
    if r:
        return r.group(0)
    depth, i = 0, at
    while True:
        if page.startswith(b"<<", i):
            depth, i = depth + 1, i + 2
        elif page.startswith(b">>", i):
            depth, i = depth - 1, i + 2
            if depth == 0:
                return page[at:i]
        else:
            i += 1


def reached(objs, page):
    """The objects the page's resources reach, each with whether only images reach it, and the
    kind of each part (kind_of; of its first reference when several name it)."""
    seen, kinds = {}, {}
    todo = [(n, False, k or b"Resources") for k, n in keyed_refs(resources_text(objs[page]))]
    todo.reverse()
    while todo:
        n, via_image, key = todo.pop()
        if n not in objs or (n in seen and (seen[n] is False or via_image)):
            continue
        seen[n] = via_image
        kinds.setdefault(n, kind_of(key, objs[n]))
        h = head(objs[n])
        mine = via_image or bool(re.search(rb"/Subtype\s*/Image\b", h))
        inner = keyed_refs(h, key[:-11] if key.endswith(b" dictionary") else None)
        todo.extend((r, mine, k) for k, r in reversed(inner))
    return {n: seen[n] for n in sorted(seen)}, kinds


def stray_gt(body):
    """The body with a '>' between two tokens near the middle of its dictionary or array (not
    in a string), or None."""
    h = head(body)
    spots, depth_paren, i = [], 0, 0
    while i < len(h):
        c = h[i:i + 1]
        if c == b"\\" and depth_paren:
            i += 2
            continue
        if c == b"(":
            depth_paren += 1
        elif c == b")" and depth_paren:
            depth_paren -= 1
        elif c == b"<" and not depth_paren and h[i + 1:i + 2] != b"<":
            i = h.find(b">", i) + 1 or len(h)
            continue
        elif c in b" \n\r" and not depth_paren and i > 2:
            spots.append(i)
        i += 1
    if not spots:
        return None
    at = spots[len(spots) // 2]
    return body[:at] + b" >" + body[at:]


def write_table(objs, root, size):
    return pdf_bytes(objs, b"1.5", root=root, size=size)


def write_objstm(objs, root, size, moved):
    """The objects with moved in an object stream whose data end before it, a cross-reference
    stream last."""
    objs = dict(objs)
    body = objs.pop(moved)
    stm, xnum = size, size + 1
    table = b"%d 0 " % moved
    objs[stm] = (b"<< /Type /ObjStm /N 1 /First %d /Length %d >>\nstream\n" %
                 (len(table), len(table)) + table + b"\nendstream")
    del body
    out, offsets = objects_bytes(objs, b"1.5")
    offsets[xnum] = len(out)
    rows = bytearray()
    for n in range(xnum + 1):
        if n == moved:
            rows += b"\x02" + stm.to_bytes(4, "big") + b"\x00\x00"
        elif n in offsets:
            rows += b"\x01" + offsets[n].to_bytes(4, "big") + b"\x00\x00"
        else:
            rows += b"\x00" * 5 + b"\xff\xff"
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root %d 0 R /Length %d >>\nstream\n"
            % (xnum, xnum + 1, root, len(rows)) + rows + b"\nendstream\nendobj\n")
    out += b"startxref\n%d\n%%%%EOF\n" % offsets[xnum]
    return bytes(out)


def copies(objs, root, num):
    """{kind: bytes} of the damaged copies of object num."""
    size = max(objs) + 1
    body = objs[num]
    out = {}
    cut = dict(objs)
    cut[num] = body[:len(body) // 2]
    out["cut"] = write_table(cut, root, size)
    gt = stray_gt(body)
    if gt is not None:
        d = dict(objs)
        d[num] = gt
        out["stray_gt"] = write_table(d, root, size)
    if not re.search(rb">>\s*stream\r?\n", body):
        out["objstm_cut"] = write_objstm(objs, root, size, num)
    gone = dict(objs)
    del gone[num]
    out["absent"] = write_table(gone, root, size)
    if re.search(rb">>\s*stream\r?\n", body):
        d = dict(objs)
        d[num] = re.sub(rb"/Length \d+", b"/Length %d 0 R" % size, body, count=1)
        out["length_absent"] = write_table(d, root, size)
    return out


IDEOGRAPH = re.compile("([\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff])")


def ideographs_apart(counter):
    """The words, each ideograph or kana a word of its own."""
    out = collections.Counter()
    for w, n in counter.items():
        for part in IDEOGRAPH.sub(" \\1 ", w).split():
            out[part] += n
    return out


UNKNOWN_GLYPHS = re.compile(r"warning: \d+ unknown glyphs? ")


def is_warning(line):
    return ": warning " in line or line.startswith("warning: ")


def peer_words(path):
    return probe_batch.peer_words(path, TIMEOUT)


def check_copy(probe, path, sound, sound_kivml, image_only, kind, label):
    """The faults of one copy (strings) and the number of words compared."""
    runs = probe_batch.run_many(probe, [["text", path], ["kivml", path, "--clock", CLOCK],
                                        ["text", path, "--docopt", "repair=none"]], TIMEOUT)
    (ts, tout, terr), (ks, kout, kerr), (ns, nout, nerr) = runs
    peer = peer_words(path)
    want = sound & peer
    faults = []
    got = words(tout)
    # the count of glyphs without a value is no warning of damage (a part read as absent may
    # leave its glyphs without one); what the open repaired is a document's warning
    lines = [l for l in terr.decode("utf-8", "replace").splitlines()
             if not UNKNOWN_GLYPHS.match(l)]
    # a resource the content names that is not there at all (its category's dictionary, or
    # the /Resources, named but absent) stays the error it is, 6350, said; the words must be
    # there
    named_absent = (kind == "absent" and ts == 1 and bool(lines) and
                    all(": error 6350: " in l for l in lines))
    if named_absent:
        lines = []
    if ts != 0 and not named_absent:
        faults.append("text exits %d: %s" % (ts, lines[-1] if lines else ""))
    lost = want - got
    if lost:
        faults.append("text lacks %s" % " ".join(sorted(lost)[:8]))
    said = [l for l in lines if is_warning(l)]
    if len(said) != len(lines):
        faults.append("not a warning: %s" % [l for l in lines if not is_warning(l)][0])
    if kind in ("cut", "objstm_cut") and not image_only and not said:
        faults.append("nothing said")
    # a copy whose page is absent says so in its one Exception per page
    exceptions_said = ["6350"] * (len(re.findall(rb'<Exception errnum="', kout)) * named_absent)
    faults += kivml_faults(kout, ks, sound_kivml & peer, len(said), named_absent, exceptions_said)
    nlines = nerr.decode("utf-8", "replace")
    if ns == 0 and want - words(nout):
        faults.append("repair=none loses %s in silence" % " ".join(sorted(want - words(nout))[:8]))
    elif ns == 1 and "error " not in nlines:
        faults.append("repair=none exits 1 without an error")
    elif ns not in (0, 1):
        faults.append("repair=none exits %d" % ns)
    return ["%s: %s" % (label, f) for f in faults], sum(want.values())


def plan_file(path, tmp, sample, each_kind):
    """(objects, root, {number: only images reach it} of the parts reached, the numbers of those
    to damage, {number: kind})."""
    objs, root = normalised(path, tmp)
    page = first_page(objs, root)
    nums, kinds = reached(objs, page)
    order = sorted(nums)
    if each_kind:
        # the middle one of each kind's parts
        of_kind = collections.defaultdict(list)
        for n in order:
            of_kind[kinds[n]].append(n)
        order = sorted(ns[len(ns) // 2] for ns in of_kind.values())
    elif sample and sample < len(order):
        order = [order[i * len(order) // sample] for i in range(sample)]
    return objs, root, nums, order, kinds


def sweep_file(probe, path, tmp, plan, jobs):
    """(faults, labels of the copies made, words compared) of the parts plan_file chose."""
    objs, root, nums, order, kinds = plan
    sound_path = os.path.join(tmp, "sound.%s" % os.path.basename(path))
    with open(sound_path, "wb") as f:
        f.write(write_table(objs, root, max(objs) + 1))
    status, out, err = probe_batch.run_one(probe, ["text", sound_path], TIMEOUT)
    if status != 0 or err:
        return ["%s: the sound copy fails: %s" % (path, err[-200:])], [], 0
    sound = words(out)
    k = kivml_words(probe_batch.run_one(probe, ["kivml", sound_path, "--clock", CLOCK],
                                        TIMEOUT)[1])
    if k is None:
        return ["%s: the sound copy's KIVML is not well-formed" % path], [], 0
    sound_kivml = k[0]
    # kivprobe's own reading of the sound copy is the reference of the damaged ones: its text
    # must hold every word both peers print from it (ideographs and kana, which kivprobe reads
    # as words of one character each, apart)
    peer = ideographs_apart(peer_words(sound_path))
    if sum(peer.values()) == 0:
        return ["%s: the peers read no word from the sound copy" % path], [], 0
    lost = peer - ideographs_apart(sound)
    if lost:
        return ["%s: the sound copy's text lacks %d of the %d words both peers print: %s" %
                (path, sum(lost.values()), sum(peer.values()), " ".join(sorted(lost)[:8]))], [], 0
    tasks = []
    for num in order:
        for kind, data in copies(objs, root, num).items():
            copy = os.path.join(tmp, "%s.%d.%s.pdf" % (os.path.basename(path), num, kind))
            with open(copy, "wb") as f:
                f.write(data)
            label = "%s object %d %s" % (os.path.basename(path), num, kind)
            tasks.append((copy, nums[num], kind, label))
    faults, compared = [], 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        for f, n in ex.map(lambda t: check_copy(probe, t[0], sound, sound_kivml, t[1], t[2], t[3]), tasks):
            faults.extend(f)
            compared += n
    return faults, [t[3] for t in tasks], compared


def open_list(path):
    """{copy: [the faults it shows]} of the list ("FILE object N KIND: FAULT", a reason after
    "#", a line a fault); a fault is the start of what the sweep says of the copy. None when a
    line lists no fault."""
    out = collections.defaultdict(list)
    if not path:
        return out
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            label, sep, fault = line.partition(": ")
            if not sep or not fault.strip():
                print("FAIL: %s:%d: no fault listed with the copy: %s" % (path, n, line))
                return None
            out[" ".join(label.split())].append(fault.strip())
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("files", nargs="+")
    ap.add_argument("--sample", type=int, default=0)
    ap.add_argument("--each-kind", action="store_true")
    ap.add_argument("--kinds", default="")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--min-copies", type=int, default=1)
    ap.add_argument("--min-words", type=int, default=1)
    ap.add_argument("--open", default="")
    a = ap.parse_args()
    lacking = [t for t in ("pdftotext", "mutool", "qpdf") if shutil.which(t) is None]
    if lacking:
        return probe_batch.missing("%s not installed" % ", ".join(lacking))
    known = open_list(a.open)
    if known is None:
        return 1
    failed, still_open, words_compared = set(), set(), 0
    made = []
    with tempfile.TemporaryDirectory() as tmp:
        # the parts to damage are chosen before any is: a sample that misses a kind fails at once
        plans = [plan_file(path, tmp, a.sample, a.each_kind) for path in a.files]
        damaged = {plan[4][n] for plan in plans for n in plan[3]}
        print("kinds damaged: %s" % ", ".join(sorted(damaged)))
        unmet = [k for k in a.kinds.split(",") if k and k not in damaged]
        if unmet:
            print("FAIL: no part of the kinds %s is damaged" % ", ".join(unmet))
            return 1
        for path, plan in zip(a.files, plans):
            faults, labels, w = sweep_file(a.kivprobe, path, tmp, plan, a.jobs)
            for f in faults:
                label, _, said = f.partition(": ")
                shown = [k for k in known.get(label, []) if said.startswith(k)]
                if shown:
                    print("OPEN: " + f)
                    still_open.update((label, k) for k in shown)
                else:
                    print("FAIL: " + f)
                    failed.add(label)
            made.extend(labels)
            words_compared += w
    for label in sorted(set(made) & set(known)):
        for k in known[label]:
            if (label, k) not in still_open:
                print("FAIL: %s: listed as open (%s), but does not show it" % (label, k))
                failed.add(label)
    if words_compared < a.min_words:
        print("FAIL: %d words compared, fewer than %d" % (words_compared, a.min_words))
    if len(made) < a.min_copies:
        print("FAIL: %d copies made, fewer than %d" % (len(made), a.min_copies))
    print("copies %d failed %d open %d words %d" % (
        len(made), len(failed), len({label for label, _ in still_open} - failed),
        words_compared))
    ok = (not failed and len(made) >= a.min_copies and
          words_compared >= max(1, a.min_words))
    return 0 if ok and not probe_batch.faults else 1


if __name__ == "__main__":
    sys.exit(main())
