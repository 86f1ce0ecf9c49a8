#!/usr/bin/python3
"""Compares `kivprobe encoding cpNNN` with Python's codecs for each code page named:

  - a single-byte code page: every code 1 to 255 has the value the codec decodes it to (one
    character), or none where the codec refuses the byte;
  - a double-byte code page (--double): every single byte and every lead and trail byte pair the
    codec decodes to one character of the Basic Multilingual Plane is listed with that value, and
    nothing else is listed.

    compare_codepages.py KIVPROBE [--single cp437,...] [--double cp932,...] [--min N]

A probe error is a disagreement. Prints the values compared and the disagreements (the first
few of each code page); exits 1 when anything disagrees or fewer than --min values were
compared, else 0.
"""
import argparse
import subprocess
import sys

import probe_batch


def decode(data, codec):
    try:
        text = data.decode(codec)
    except UnicodeDecodeError:
        return 0
    return ord(text) if len(text) == 1 and ord(text) <= 0xFFFF else 0


def probe(kivprobe, name):
    r = subprocess.run([kivprobe, "encoding", name], capture_output=True, timeout=120)
    probe_batch.note(["encoding", name], r.returncode, r.stderr)
    if r.returncode != 0:
        raise RuntimeError((r.stdout + r.stderr).decode("latin-1").strip() or
                           "exit %d" % r.returncode)
    return r.stdout.decode("latin-1").splitlines()


def single(kivprobe, name):
    """(compared, disagreements)"""
    lines = probe(kivprobe, name)
    if len(lines) != 256:
        return 0, ["%d lines, 256 wanted" % len(lines)]
    bad = []
    for code, line in enumerate(lines):
        f = line.split()
        got = int(f[1][2:], 16) if f[0] == "%02X" % code else -1
        want = decode(bytes([code]), name) if code else 0
        if got != want:
            bad.append("%02X: U+%04X, codec U+%04X" % (code, got, want))
    return 256, bad


def double(kivprobe, name):
    want = {}
    leads = []
    for code in range(256):
        v = decode(bytes([code]), name)
        if v:
            want[code] = v
        elif code >= 0x80:
            leads.append(code)
    for lead in leads:
        for trail in range(256):
            v = decode(bytes([lead, trail]), name)
            if v:
                want[lead << 8 | trail] = v
    got = {}
    for line in probe(kivprobe, name):
        code, value = line.split()
        got[int(code, 16)] = int(value[2:], 16)
    bad = []
    for code in sorted(set(want) | set(got)):
        if got.get(code) != want.get(code):
            bad.append("%04X: %s, codec %s" % (code, got.get(code), want.get(code)))
    return len(want), bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kivprobe")
    ap.add_argument("--single", default="")
    ap.add_argument("--double", default="")
    ap.add_argument("--min", type=int, default=1)
    a = ap.parse_args()
    compared = disagreements = 0
    for kind, fn in (("single", single), ("double", double)):
        for name in filter(None, getattr(a, kind).split(",")):
            try:
                n, bad = fn(a.kivprobe, name)
            except Exception as e:  # an error is a disagreement
                n, bad = 0, ["error: %s" % e]
            compared += n
            disagreements += len(bad)
            print("%-7s %6d values, %d disagree%s" % (name, n, len(bad),
                                                      (": " + "; ".join(bad[:5])) if bad else ""))
    print("values compared %d, disagreements %d" % (compared, disagreements))
    if compared < a.min:
        print("FAIL: fewer than %d values compared" % a.min)
        return 1
    return 1 if disagreements else 0


if __name__ == "__main__":
    sys.exit(main())
