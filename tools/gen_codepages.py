#!/usr/bin/python3
"""Writes the code-page files the engine loads by name, from Python's codecs. Run by the build.

    /usr/bin/python3 tools/gen_codepages.py OUTDIR --single cp437,... --double cp932,...

Single-byte code pages become encoding files, OUTDIR/cpNNN.enc, one "0xVALUE CODE" line per code
the codec decodes to one character (code 0 and undecodable codes left out); the resource file
names them in its Encoding category. Double-byte code pages become OUTDIR/cpNNN.txt, one "CODE
VALUE" line (both hexadecimal) per single byte and per lead and trail byte pair that the codec
decodes to one character of the Basic Multilingual Plane, in ascending order, so that the first
line of each lead byte holds its lowest trail byte. Each file begins with a comment line saying
how it was made; a file whose text would not change is not rewritten.
"""
import argparse
import codecs
import os
import sys


def one_char(data, codec):
    try:
        text = data.decode(codec)
    except UnicodeDecodeError:
        return None
    if len(text) != 1 or ord(text) > 0xFFFF:
        return None
    return ord(text)


def header(comment, name):
    return "%s Made by tools/gen_codepages.py from Python %s's codec %s; not to be edited.\n" % (
        comment, sys.version.split()[0], codecs.lookup(name).name)


def single_byte(name):
    lines = [header("%", name)]
    for code in range(1, 256):
        value = one_char(bytes([code]), name)
        if value is not None:
            lines.append("0x%04X 0x%02X\n" % (value, code))
    return "".join(lines)


def double_byte(name):
    lines = [header("%", name)]
    leads = []
    for code in range(0, 256):
        value = one_char(bytes([code]), name)
        if value is not None:
            lines.append("%02X %04X\n" % (code, value))
        elif code >= 0x80:
            leads.append(code)
    for lead in leads:
        for trail in range(0x21, 0x100):
            value = one_char(bytes([lead, trail]), name)
            if value is not None:
                lines.append("%04X %04X\n" % (lead << 8 | trail, value))
    return "".join(lines)


def write(path, text):
    try:
        with open(path, encoding="ascii") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--single", default="")
    ap.add_argument("--double", default="")
    a = ap.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    for name in filter(None, a.single.split(",")):
        write(os.path.join(a.outdir, name + ".enc"), single_byte(name))
    for name in filter(None, a.double.split(",")):
        write(os.path.join(a.outdir, name + ".txt"), double_byte(name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
