#!/usr/bin/python3
"""Damages, one spot at a time, the content stream of the first page of each file, and checks
what kivprobe reads from each copy against what pdftotext and mutool read from it.

The spots, each in a copy of its own (the file is first rewritten by qpdf without object
streams, its page's content decoded, then written again with computed offsets):

- operand: every operator of the content (its first use) given each wrong operand kind in turn
  (a number, a string, a name, an array, a dictionary where another is wanted; the places taken
  in turn) and one operand too few, a copy each; every other operator that takes operands put
  after the content's first text-showing operator with each of these lists, one instruction
  each, in one copy an operator;
- odd_hex: a string whose last byte ends in a 0 digit written in hexadecimal without that digit
  (sound: the last digit is followed by 0), each such string in turn and all at once;
- name_00: a name holding #00 as the operand of each operator that takes a name, and inside a
  BDC, BMC and DP property dictionary, put after the first text-showing operator;
- unclosed: a string opened at the stream's end and never closed, and the stream cut inside its
  last string.

For each copy, with repair on: `kivprobe text` and `kivprobe kivml` exit 0; the words kivprobe
reads from the sound file that both peers print from the copy are in the text and in the KIVML
(as multisets); what standard error says are warnings, each a comment in the KIVML; a damaged
operator is said (a warning naming it), an odd hexadecimal string is not. A Tf whose operands are
damaged ends its stream instead of being passed over (text after it would have no font): its
copies need only say so ("the rest of the stream is not read").

    compare_damaged_content.py KIVPROBE FILE... [--jobs N] [--min-copies N] [--min-words N]

Prints a line per failing copy, then "copies C failed F words W" and exits 1 when a copy fails,
or fewer than --min-copies copies were made or --min-words words compared; 77 when pdftotext,
mutool or qpdf is absent.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import sys
import tempfile
import zlib

import probe_batch
from compare_damaged_parts import (CLOCK, TIMEOUT, UNKNOWN_GLYPHS, first_page, is_warning,
                                   normalised, peer_words, write_table)
from probe_batch import kivml_faults, kivml_words, words

WS = b"\x00\t\n\x0c\r "
DELIM = b"()<>[]{}/%"

# Operand kinds: a sample of each, and what each operator takes ("n" a number, "s" a string,
# "m" a name, "a" an array, "d" a dictionary; "ms" a name or a string, "md" a name or a
# dictionary).
SAMPLE = {"n": b"5", "s": b"(x)", "m": b"/N", "a": b"[1]", "d": b"<</K 1>>"}
SIGNATURES = {
    b'"': ["n", "n", "s"], b"'": ["s"], b"BDC": ["ms", "md"], b"BMC": ["ms"], b"CS": ["m"],
    b"DP": ["ms", "md"], b"Do": ["m"], b"G": ["n"], b"J": ["n"], b"K": ["n"] * 4, b"M": ["n"],
    b"MP": ["ms"], b"RG": ["n"] * 3, b"TD": ["n"] * 2, b"TJ": ["a"], b"TL": ["n"], b"Tc": ["n"],
    b"Td": ["n"] * 2, b"Tf": ["m", "n"], b"Tj": ["s"], b"Tm": ["n"] * 6, b"Tr": ["n"],
    b"Ts": ["n"], b"Tw": ["n"], b"Tz": ["n"], b"c": ["n"] * 6, b"cm": ["n"] * 6, b"cs": ["m"],
    b"d": ["a", "n"], b"g": ["n"], b"gs": ["m"], b"i": ["n"], b"j": ["n"], b"k": ["n"] * 4,
    b"l": ["n"] * 2, b"m": ["n"] * 2, b"re": ["n"] * 4, b"rg": ["n"] * 3, b"ri": ["m"],
    b"sh": ["m"], b"v": ["n"] * 4, b"w": ["n"], b"y": ["n"] * 4,
}
SHOWS = (b"Tj", b"TJ", b"'", b'"')
NAMES_00 = [b"/G#00 gs", b"/X#00 Do", b"/C#00 cs", b"/C#00 CS", b"/R#00 ri", b"/S#00 sh",
            b"/M#00 MP", b"/M#00 BMC EMC", b"/Span <</MCID 0 /A#00 1>> BDC EMC",
            b"/P#00 <</K 1>> BDC EMC", b"/P <</A#00 (x)>> DP", b"/T#00 /P DP"]


def tokens(data):
    """[(start, end, kind, value)] of content data: kind "op", "num", "str" (value the bytes),
    "name", "[", "]", "<<", ">>"; inline images are left as they are (none in these pages)."""
    out, i, n = [], 0, len(data)
    while i < n:
        c = data[i]
        if c in WS:
            i += 1
        elif c == 0x25:
            while i < n and data[i] not in b"\r\n":
                i += 1
        elif c == 0x28:
            start, depth, i, val = i, 1, i + 1, bytearray()
            while i < n and depth:
                ch = data[i]
                if ch == 0x5C:
                    e = data[i + 1:i + 2]
                    if e.isdigit():
                        m = re.match(rb"[0-7]{1,3}", data[i + 1:i + 4])
                        val.append(int(m.group(0), 8) & 0xFF)
                        i += 1 + len(m.group(0))
                        continue
                    val += {b"n": b"\n", b"r": b"\r", b"t": b"\t", b"b": b"\b",
                            b"f": b"\f", b"\n": b"", b"\r": b""}.get(e, e)
                    i += 2
                    continue
                depth += {0x28: 1, 0x29: -1}.get(ch, 0)
                if depth:
                    val.append(ch)
                i += 1
            out.append((start, i, "str", bytes(val)))
        elif data[i:i + 2] in (b"<<", b">>"):
            out.append((i, i + 2, data[i:i + 2].decode(), None))
            i += 2
        elif c == 0x3C:
            j = data.index(b">", i)
            digits = re.sub(rb"[^0-9A-Fa-f]", b"", data[i + 1:j])
            out.append((i, j + 1, "str", bytes.fromhex((digits + b"0" * (len(digits) % 2))
                                                       .decode())))
            i = j + 1
        elif c in b"[]":
            out.append((i, i + 1, chr(c), None))
            i += 1
        elif c == 0x2F:
            j = i + 1
            while j < n and data[j] not in WS and data[j] not in DELIM:
                j += 1
            out.append((i, j, "name", data[i:j]))
            i = j
        elif c in b"+-.0123456789":
            j = i + 1
            while j < n and data[j] in b".0123456789":
                j += 1
            out.append((i, j, "num", data[i:j]))
            i = j
        else:
            j = i
            while j < n and data[j] not in WS and data[j] not in DELIM:
                j += 1
            j = max(j, i + 1)
            out.append((i, j, "op", data[i:j]))
            i = j
    return out


def instructions(data):
    """[(operator, start of its first operand, end of the operator, [(start, end) of each
    operand])] of content data, arrays and dictionaries as one operand."""
    out, operands, depth, opened = [], [], 0, 0
    for start, end, kind, value in tokens(data):
        if kind in ("[", "<<"):
            if depth == 0:
                opened = start
            depth += 1
        elif kind in ("]", ">>"):
            depth -= 1
            if depth == 0:
                operands.append((opened, end))
        elif depth:
            continue
        elif kind == "op":
            first = operands[0][0] if operands else start
            out.append((value, first, end, operands))
            operands = []
        else:
            operands.append((start, end))
    return out


def wrong_operands(sig):
    """Each wrong operand list of a signature: each kind in turn in a place that does not take
    it (the places taken in turn), and the last operand left out."""
    sound = [SAMPLE[k[0]] for k in sig]
    out = []
    for k, (kind, sample) in enumerate(SAMPLE.items()):
        places = [i for i, want in enumerate(sig) if kind not in want]
        if places:
            i = places[k % len(places)]
            out.append(sound[:i] + [sample] + sound[i + 1:])
    out.append(sound[:-1])
    return out


def content_copies(data):
    """{label: (content bytes, expectation)}: "sound" (no warning), "said" (a warning), "tf"
    (a warning that the rest of the stream is not read), "any" (no condition but the words)."""
    ins = instructions(data)
    out = {}
    seen = set()
    for op, first, end, operands in ins:
        if op in seen or op not in SIGNATURES:
            continue
        seen.add(op)
        for k, wrong in enumerate(wrong_operands(SIGNATURES[op])):
            text = data[:first] + b" ".join(wrong + [op]) + data[end:]
            out["operand %s %d" % (op.decode(), k)] = (text, "tf" if op == b"Tf" else "said")
    shown = next(end for op, first, end, operands in ins if op in SHOWS)
    # an added operator's wrong operand lists follow each other in one copy, each its own
    # instruction: each is passed over alone
    for op, sig in sorted(SIGNATURES.items()):
        if op in seen:
            continue
        added = b"\n".join(b" ".join(wrong + [op]) for wrong in wrong_operands(sig))
        text = data[:shown] + b"\n" + added + b"\n" + data[shown:]
        out["added %s" % op.decode()] = (text, "tf" if op == b"Tf" else "said")
    for k, spot in enumerate(NAMES_00):
        out["name_00 %d" % k] = (data[:shown] + b"\n" + spot + b"\n" + data[shown:], "said")
    tf = next((first, end, operands) for op, first, end, operands in ins if op == b"Tf")
    name = data[tf[2][0][0]:tf[2][0][1]]
    out["name_00 Tf"] = (data[:tf[2][0][0]] + name + b"#00" + data[tf[2][0][1]:], "tf")
    # strings whose last byte ends in a 0 digit, written with an odd number of digits
    odd = [(s, e, v) for s, e, kind, v in tokens(data) if kind == "str" and v and v[-1] % 16 == 0]
    def odd_hex(spots):
        text, at = b"", 0
        for s, e, v in spots:
            text += data[at:s] + b"<" + v.hex().upper()[:-1].encode() + b">"
            at = e
        return text + data[at:]
    for k, spot in enumerate(odd[:6]):
        out["odd_hex %d" % k] = (odd_hex([spot]), "sound")
    if odd:
        out["odd_hex all"] = (odd_hex(odd), "sound")
    out["unclosed end"] = (data + b"\n(unclosed at the end", "any")
    last = [s for s, e, kind, v in tokens(data) if kind == "str" and e - s > 3][-1]
    out["unclosed cut"] = (data[:last + 3], "any")
    return out


def decoded(body):
    """The decoded data of a content stream's body (Flate or none)."""
    m = re.search(rb">>\s*stream\r?\n", body)
    raw = body[m.end():]
    raw = raw[:raw.rfind(b"endstream")]
    length = int(re.search(rb"/Length (\d+)", body[:m.start()]).group(1))
    raw = raw[:length]
    return zlib.decompress(raw) if re.search(rb"/FlateDecode", body[:m.start()]) else raw


def stream_body(data):
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def check_copy(probe, path, sound, sound_kivml, expect, label):
    """The faults of one copy (strings) and the number of words compared."""
    runs = probe_batch.run_many(probe, [["text", path], ["kivml", path, "--clock", CLOCK]],
                                TIMEOUT)
    (ts, tout, terr), (ks, kout, kerr) = runs
    faults = []
    lines = [l for l in terr.decode("utf-8", "replace").splitlines()
             if not UNKNOWN_GLYPHS.match(l)]
    said = [l for l in lines if is_warning(l)]
    if ts != 0:
        faults.append("text exits %d: %s" % (ts, lines[-1] if lines else ""))
    if len(said) != len(lines):
        faults.append("not a warning: %s" % [l for l in lines if not is_warning(l)][0])
    # a Tf passed over would leave the text after it without a font: its stream ends
    want = sound & peer_words(path) if expect != "tf" else collections.Counter()
    lost = want - words(tout)
    if lost:
        faults.append("text lacks %s" % " ".join(sorted(lost)[:8]))
    if expect == "sound" and said:
        faults.append("says %s" % said[0])
    if expect == "said" and not said:
        faults.append("nothing said")
    if expect == "tf" and not any(l.endswith("; the rest of the stream is not read")
                                  for l in said):
        faults.append("the end of the stream not said: %s" % said)
    faults += kivml_faults(kout, ks, want & sound_kivml, len(said))
    return ["%s: %s" % (label, f) for f in faults], sum(want.values())


def sweep_file(probe, path, tmp, jobs):
    objs, root = normalised(path, tmp)
    page = first_page(objs, root)
    num = int(re.search(rb"/Contents\s+(\d+) 0 R", objs[page]).group(1))
    data = decoded(objs[num])
    size = max(objs) + 1
    objs[num] = stream_body(data)
    sound_path = os.path.join(tmp, "sound.%s" % os.path.basename(path))
    with open(sound_path, "wb") as f:
        f.write(write_table(objs, root, size))
    status, out, err = probe_batch.run_one(probe, ["text", sound_path], TIMEOUT)
    if status != 0 or err:
        return ["%s: the sound copy fails: %s" % (path, err[-200:])], [], 0
    sound = words(out)
    k = kivml_words(probe_batch.run_one(probe, ["kivml", sound_path, "--clock", CLOCK],
                                        TIMEOUT)[1])
    if k is None:
        return ["%s: the sound copy's KIVML is not well-formed" % path], [], 0
    tasks = []
    for i, (label, (content, expect)) in enumerate(sorted(content_copies(data).items())):
        copy = os.path.join(tmp, "%s.%d.pdf" % (os.path.basename(path), i))
        d = dict(objs)
        d[num] = stream_body(content)
        with open(copy, "wb") as f:
            f.write(write_table(d, root, size))
        tasks.append((copy, expect, "%s %s" % (os.path.basename(path), label)))
    faults, compared = [], 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        for f, n in ex.map(lambda t: check_copy(probe, t[0], sound, k[0], t[1], t[2]), tasks):
            faults.extend(f)
            compared += n
    return faults, [t[2] for t in tasks], compared


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("files", nargs="+")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--min-copies", type=int, default=1)
    ap.add_argument("--min-words", type=int, default=1)
    a = ap.parse_args()
    if any(shutil.which(t) is None for t in ("pdftotext", "mutool", "qpdf")):
        return probe_batch.missing("pdftotext, mutool or qpdf not installed")
    failed, made, compared = set(), [], 0
    with tempfile.TemporaryDirectory() as tmp:
        for path in a.files:
            faults, labels, w = sweep_file(a.kivprobe, path, tmp, a.jobs)
            for f in faults:
                print("FAIL: " + f)
                failed.add(f.split(": ")[0])
            made.extend(labels)
            compared += w
    print("copies %d failed %d words %d" % (len(made), len(failed), compared))
    ok = not failed and len(made) >= a.min_copies and compared >= a.min_words
    return 0 if ok and not probe_batch.faults else 1


if __name__ == "__main__":
    sys.exit(main())
