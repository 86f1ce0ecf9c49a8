#!/usr/bin/python3
"""Encrypted files as writers and damage leave them. A real page is encrypted by qpdf in every
way qpdf writes (revision 2 with 40-bit RC4, 3 with 128-bit RC4, 4 with RC4 and with AES, 5 and 6
with AES-256), classic table, and each encryption is damaged here:

- len_eol1, len_eol2, stray3: every stream's /Length counts the line feed before `endstream`,
  a carriage return and line feed put there, or three stray bytes after its data (the table is
  written again with the new offsets);
- r2 files whose Encrypt dictionary says /Length 7, 48 or 99, with /V 1 and /V 2 (revision 2
  keys have 40 bits, whatever /Length says);
- cut_*: the file cut inside its table, at its `trailer`, inside the trailer before each of its
  entries and before its end, and at its `startxref`, with the trailer's entries in three
  orders (qpdf's, reversed, /Encrypt and /ID first and /Root last).

Each copy is read by `kivprobe text` with the user password, the owner password, a wrong one and
none. The sound file gives the reference: its text with either password (the characters
pdftotext prints from it are all there), the password error (8104) otherwise, with the same reason. A copy
must give the sound file's text exactly with a right password and the password error as the
sound file gives it without; never text read as if the file were plain. A cut that takes the
trailer's /ID takes what revisions 2 to 4 make their keys with: no password can be checked,
and every password gets the error that says so (8106), never that the password is wrong. A
trailer that holds its Encrypt dictionary itself (direct, the object taken out of the file) is
cut before each of its entries after that dictionary: the rebuilt trailer keeps it. With repair=none, a stream with stray bytes after
its last AES block keeps its error (1324). Where a cut took the trailer's /Encrypt, the repairs
say that the rebuild found the Encrypt dictionary; elsewhere they do not.

    compare_crypt_damage.py KIVPROBE PAGE.pdf [--min-cases N] [-v]

Prints a line per failing case, then "cases C failed F"; exits 1 when a case fails or fewer
than N cases were compared (default 1); 77 when qpdf or pdftotext is absent.
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

import probe_batch

TIMEOUT = 120
USER, OWNER, WRONG = "user", "owner", "wrong"

# name, revision, qpdf's --encrypt arguments after the passwords
ENCRYPTIONS = [
    ("r2", 2, ["40"]),
    ("r3", 3, ["128", "--use-aes=n"]),
    ("r4_rc4", 4, ["128", "--use-aes=n", "--force-V4"]),
    ("r4_aes", 4, ["128", "--use-aes=y"]),
    ("r5", 5, ["256", "--force-R5"]),
    ("r6", 6, ["256"]),
]
AES = {"r4_aes", "r5", "r6"}
# what the repairs say where the rebuild found the Encrypt dictionary the trailer lost
FOUND = b"warning: the trailer is lost or cut before its /Encrypt: object "


def encrypt(src, dst, args):
    subprocess.run(["qpdf", "--allow-weak-crypto", "--object-streams=disable", "--encrypt", USER,
                    OWNER] + args + ["--", src, dst], check=True, capture_output=True)


def table(data):
    """The offset of the classic table and [(number, offset)] of its objects in use."""
    at = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    assert data[at:at + 4] == b"xref", "no classic table at startxref"
    objs = []
    pos = at + 4
    while True:
        m = re.compile(rb"\s*(\d+) (\d+)\s*\n").match(data, pos)
        if not m:
            break
        first, count = int(m.group(1)), int(m.group(2))
        pos = m.end()
        for i in range(count):
            entry = data[pos:pos + 20]
            if entry[17:18] == b"n":
                objs.append((first + i, int(entry[:10])))
            pos += 20
    return at, sorted(objs, key=lambda o: o[1])


def patch_streams(data, how):
    """The file with every stream's /Length and data changed as how says, and its table written
    again; (file, streams changed)."""
    at, objs = table(data)
    tail = data[at:]
    trailer = tail[tail.index(b"trailer"):tail.index(b"startxref")]
    out = bytearray(data[:objs[0][1]])
    offsets = {}
    changed = 0
    for k, (num, off) in enumerate(objs):
        end = objs[k + 1][1] if k + 1 < len(objs) else at
        piece = data[off:end]
        m = re.search(rb"/Length (\d+)", piece)
        s = piece.find(b"stream\n")
        if m and 0 <= s and m.start() < s:
            length = int(m.group(1))
            start = s + len(b"stream\n")
            body = piece[start:start + length]
            rest = piece[start + length:].lstrip(b"\r\n")
            assert rest.startswith(b"endstream"), (num, rest[:20])
            if how == "len_eol1":
                body += b"\n"
            elif how == "len_eol2":
                body += b"\r\n"
            elif how == "stray3":
                body, rest = body + b"\x07\x99\x42", b"\n" + rest
            piece = (piece[:m.start()] + b"/Length %d" % len(body) + piece[m.end():start] + body +
                     rest)
            changed += 1
        offsets[num] = len(out)
        out += piece
    size = max(offsets) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[num]) if num in offsets else \
            b"0000000000 00000 f \n"
    out += trailer + b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out), changed


ENTRY = re.compile(rb"(/\w+)\s+(\[[^\]]*\]|\d+ \d+ R|/\w+|\d+)")


def key_orders(data):
    """[(name, file)]: the file with its trailer's entries in qpdf's order, reversed, and with
    /Encrypt and /ID first and /Root last (the trailer follows the table: no offset moves)."""
    tr = data.rindex(b"trailer")
    end = data.index(b">>", tr) + 2
    entries = ENTRY.findall(data[tr:end])
    keys = [k for k, _ in entries]
    assert {b"/Root", b"/ID", b"/Encrypt", b"/Size"} <= set(keys), keys

    def rank(e):
        return {b"/Encrypt": 0, b"/ID": 1, b"/Root": 3}.get(e[0], 2)

    orders = [("", entries), ("reversed_", entries[::-1]),
              ("encrypt_first_", sorted(entries, key=rank))]
    return [(name, data[:tr] + b"trailer << " + b" ".join(k + b" " + v for k, v in e) + b" >>" +
             data[end:]) for name, e in orders]


def direct_encrypt(data):
    """The file with its trailer's /Encrypt reference replaced by the dictionary it names first in
    the trailer, and that object blanked (spaces, so that no offset moves)."""
    tr = data.rindex(b"trailer")
    ref = re.search(rb"/Encrypt (\d+) (\d+) R", data[tr:])
    num = int(ref.group(1))
    at = re.search(rb"\n%d 0 obj\s*" % num, data)
    end = data.index(b"endobj", at.end())
    dictionary = data[at.end():end].strip()
    assert dictionary.startswith(b"<<") and b"stream" not in dictionary, dictionary[:40]
    blanked = data[:at.start() + 1] + b" " * (end + len(b"endobj") - at.start() - 1) + \
        data[end + len(b"endobj"):]
    t = blanked[tr:]
    t = t[:ref.start()] + t[ref.end():]
    t = t.replace(b"trailer << ", b"trailer << /Encrypt " + dictionary + b" ", 1)
    return blanked[:tr] + t, tr + len(b"trailer << /Encrypt ") + len(dictionary)


def cuts_after(data, after):
    """[(name, offset, whether the /ID stands whole before the cut)] of the places the trailer is
    cut after offset after: before each of its entries there and before its end."""
    end = data.index(b">>", after)
    places = [("cut_before_" + m.group(1).decode()[1:], after + m.start())
              for m in ENTRY.finditer(data[after:end])] + [("cut_before_dict_end", end)]
    id_end = after + re.search(rb"/ID\s*\[[^\]]*\]", data[after:]).end()
    return [(n, p, p >= id_end) for n, p in places]


def cuts(data):
    """[(name, offset, whether the /ID stands whole before the cut, whether /Encrypt does)] of
    the places a file is cut: inside its table, at its trailer, before each of the trailer's
    entries and its end, and at its startxref."""
    at = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    tr = data.rindex(b"trailer")
    d = data[tr:]
    places = [("cut_table", (at + tr) // 2), ("cut_trailer", tr)]
    for m in ENTRY.finditer(d[:d.index(b">>")]):
        places.append(("cut_before_" + m.group(1).decode()[1:], tr + m.start()))
    places.append(("cut_before_dict_end", tr + d.index(b">>")))
    places.append(("cut_startxref", data.rindex(b"startxref")))
    id_end = tr + re.search(rb"/ID\s*\[[^\]]*\]", d).end()
    encrypt_end = tr + re.search(rb"/Encrypt (\d+ \d+ R|<<.*?>>)", d, re.S).end()
    return [(n, p, p >= id_end, p >= encrypt_end) for n, p in places]


def said(err, path):
    """The last line kivprobe wrote on standard error, the file's name taken out."""
    lines = err.decode("utf-8", "replace").strip().splitlines()
    return lines[-1].replace(path, "FILE") if lines else ""


def chars(text):
    """The characters of a text but its white space, as a multiset: word breaks in CJK text are
    no matter here."""
    return collections.Counter("".join(text.split()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("page")
    ap.add_argument("--min-cases", type=int, default=1)
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    for tool in ("qpdf", "pdftotext"):
        if shutil.which(tool) is None:
            return probe_batch.missing(tool + " not installed")
    tmp = tempfile.mkdtemp(prefix="kiv_crypt_damage_")
    try:
        return run(a, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def run(a, tmp):
    passwords = [("user", USER), ("owner", OWNER), ("wrong", WRONG), ("none", None)]

    def cmd(path, pw, opts=()):
        c = ["text", path]
        if pw is not None:
            c += ["--password", pw]
        return c + list(opts)

    # (label, sound file's name, path, what is expected: "same" or "password")
    cases = []
    sounds = {}
    for name, rev, args in ENCRYPTIONS:
        sound = os.path.join(tmp, name + ".pdf")
        encrypt(a.page, sound, args)
        data = open(sound, "rb").read()
        sounds[name] = sound
        copies = []
        for how in ("len_eol1", "len_eol2", "stray3"):
            patched, changed = patch_streams(data, how)
            if changed < 3:
                print("%s: only %d streams to change" % (name, changed))
                return 1
            copies.append((how, patched, True, False))
        # the Encrypt dictionary written into the trailer, its object blanked where it stood,
        # and the trailer cut after it, before each entry that follows it
        for order, ordered in key_orders(data):
            direct, after = direct_encrypt(ordered)
            for cut, pos, has_id in cuts_after(direct, after):
                copies.append(("direct_encrypt_" + order + cut, direct[:pos], has_id or rev >= 5,
                               False))
        for order, ordered in key_orders(data):
            for cut, pos, has_id, has_encrypt in cuts(ordered):
                if order == "" or cut.startswith("cut_before"):
                    copies.append((order + cut, ordered[:pos], has_id or rev >= 5,
                                   not has_encrypt))
        if name == "r2":
            enc = re.search(rb"<< /Filter /Standard .*? /V 1 >>", data, re.S).group(0)
            for v in (b"1", b"2"):
                for length in (b" 7", b"48", b"99"):
                    e2 = enc.replace(b"/Length 40", b"/Length " + length).replace(
                        b"/V 1", b"/V " + v)
                    assert len(e2) == len(enc) and e2 != enc or v == b"1"
                    copies.append(("v%s_length%s" % (v.decode(), length.strip().decode()),
                                   data.replace(enc, e2), True, False))
        for how, body, readable, found in copies:
            path = os.path.join(tmp, "%s_%s.pdf" % (name, how))
            with open(path, "wb") as f:
                f.write(body)
            cases.append(("%s %s" % (name, how), name, path, readable, found))

    commands = []
    for name in sounds:
        for _, pw in passwords:
            commands.append(cmd(sounds[name], pw))
    for _, _, path, _, _ in cases:
        for _, pw in passwords:
            commands.append(cmd(path, pw))
    stray = [c for c in cases if c[0].endswith("stray3") and c[1] in AES]
    for _, _, path, _, _ in stray:
        commands.append(cmd(path, USER, ["--docopt", "repair=none"]))
    runs = probe_batch.run_many(a.kivprobe, commands, TIMEOUT)
    it = iter(runs)

    failed = 0
    compared = 0

    def fail(label, why):
        nonlocal failed
        failed += 1
        print("FAIL %s: %s" % (label, why))

    reference = {}
    for name in sounds:
        got = {p: next(it) for p, _ in passwords}
        compared += 1
        status, out, err = got["user"]
        poppler = subprocess.run(["pdftotext", "-upw", USER, sounds[name], "-"],
                                 capture_output=True)
        want = chars(poppler.stdout.decode("utf-8", "replace"))
        lost = want - chars(out.decode("utf-8", "replace"))
        if status != 0 or sum(want.values()) < 100 or lost:
            fail(name + " sound", "status %d, characters pdftotext prints that are lost: %s %s" %
                 (status, "".join(sorted(lost.elements()))[:40], err[:200]))
        if got["owner"][:2] != (0, out):
            fail(name + " sound", "the owner password reads otherwise")
        for p in ("wrong", "none"):
            if got[p][0] != 1 or b"error 8104" not in got[p][2]:
                fail(name + " sound", "%s password: status %d %s" % (p, got[p][0], got[p][2]))
        reference[name] = {p: got[p] for p, _ in passwords}

    for label, name, path, readable, found in cases:
        ref = reference[name]
        for p, _ in passwords:
            status, out, err = next(it)
            compared += 1
            if a.v:
                print("%s [%s]: status %d %s" % (label, p, status, err.decode()[:160].strip()))
            if p in ("user", "owner") and readable:
                if status != 0 or out != ref[p][1]:
                    fail(label, "%s password: status %d, text %s the sound file's %s" %
                         (p, status, "equal to" if out == ref[p][1] else "other than",
                          err.decode()[:300]))
                elif (FOUND in err) != found:
                    fail(label, "%s password: the repairs %s %r" % (
                        p, "do not say" if found else "say", FOUND.decode()))
            elif not readable:
                # any password: what is lost is said, not that the password is wrong
                if status != 1 or b"error 8106: " not in err or b"8104" in err or out.strip():
                    fail(label, "%s password without /ID: status %d %s" % (p, status,
                                                                          err.decode()[:300]))
            else:
                want = said(ref[p][2], sounds[name])
                if status != 1 or out.strip() or said(err, path) != want:
                    fail(label, "%s password: status %d, %r (the sound file: %r)" % (
                        p, status, said(err, path), want))
    for label, name, path, _, _ in stray:
        status, out, err = next(it)
        compared += 1
        if status != 1 or b"1324" not in err:
            fail(label + " repair=none", "status %d %s" % (status, err.decode()[:300]))
    print("cases %d failed %d" % (compared, failed))
    if compared < a.min_cases:
        print("fewer than %d cases" % a.min_cases)
        return 1
    return 1 if failed or probe_batch.faults else 0


if __name__ == "__main__":
    sys.exit(main())
