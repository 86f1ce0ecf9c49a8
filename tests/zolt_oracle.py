#!/usr/bin/python3
"""Answers object paths of a PDF from outside the engine, for the tests of the public getters.

usage: zolt_oracle.py FILE PATH...
One line per path, tab-separated:
  number PATH VALUE       a number, a boolean (1/0), "type:" (0 null or absent, 1 boolean,
                          2 number, 3 name, 4 string, 5 array, 6 dict, 7 stream) or "length:"
  string PATH TEXT        a string (UTF-8) or a name's text
  stream PATH OBJ HEXDECODED HEXSTORED
                          a stream: its bytes decoded through its filters and as stored, both
                          from qpdf (--filtered-stream-data / --raw-stream-data)
  missing PATH            the path names no object
Numbers, strings and types come from pypdf; the path syntax is /Root or /Info, then /Key and
[index] steps.
"""
import re
import subprocess
import sys

from pypdf import PdfReader
from pypdf.generic import (ArrayObject, BooleanObject, DictionaryObject, IndirectObject,
                           NameObject, NullObject, NumberObject, FloatObject, StreamObject,
                           TextStringObject, ByteStringObject)

STEP = re.compile(r"/([^/\[]+)|\[(\d+)\]")


def resolve(reader, path):
    """The object at the path and its object number when it is an indirect stream."""
    obj = reader.trailer
    objnum = None
    pos = 0
    while pos < len(path):
        m = STEP.match(path, pos)
        if m is None:
            raise KeyError(path)
        pos = m.end()
        if m.group(1) is not None:
            if not isinstance(obj, DictionaryObject) or "/" + m.group(1) not in obj:
                return None, None
            raw = obj.get("/" + m.group(1))
        else:
            i = int(m.group(2))
            if not isinstance(obj, ArrayObject) or i >= len(obj):
                return None, None
            raw = obj[i]
        objnum = raw.idnum if isinstance(raw, IndirectObject) else None
        obj = raw.get_object() if isinstance(raw, IndirectObject) else raw
    return obj, objnum


def type_code(obj):
    if obj is None or isinstance(obj, NullObject):
        return 0
    if isinstance(obj, BooleanObject):
        return 1
    if isinstance(obj, (NumberObject, FloatObject)):
        return 2
    if isinstance(obj, NameObject):
        return 3
    if isinstance(obj, (TextStringObject, ByteStringObject)):
        return 4
    if isinstance(obj, ArrayObject):
        return 5
    if isinstance(obj, StreamObject):
        return 7
    if isinstance(obj, DictionaryObject):
        return 6
    raise TypeError(type(obj))


def qpdf_bytes(pdf, objnum, mode):
    return subprocess.run(["qpdf", "--show-object=%d" % objnum, mode, pdf],
                          check=True, capture_output=True).stdout


def answer(reader, pdf, path):
    if path.startswith("type:"):
        obj, _ = resolve(reader, path[5:])
        return "number\t%s\t%d" % (path, type_code(obj))
    if path.startswith("length:"):
        obj, _ = resolve(reader, path[7:])
        return "number\t%s\t%d" % (path, len(obj) if obj is not None else 0)
    obj, objnum = resolve(reader, path)
    code = type_code(obj)
    if code == 0:
        return "missing\t%s" % path
    if code in (1, 2):
        return "number\t%s\t%s" % (path, repr(float(obj)) if code == 2 else int(bool(obj)))
    if code == 3:
        return "string\t%s\t%s" % (path, str(obj)[1:])
    if code == 4:
        return "string\t%s\t%s" % (path, str(obj))
    if code == 7 and objnum is not None:
        return "stream\t%s\t%d\t%s\t%s" % (path, objnum,
                                           qpdf_bytes(pdf, objnum, "--filtered-stream-data").hex(),
                                           qpdf_bytes(pdf, objnum, "--raw-stream-data").hex())
    return "other\t%s" % path


def main():
    pdf = sys.argv[1]
    reader = PdfReader(pdf)
    for path in sys.argv[2:]:
        print(answer(reader, pdf, path))


if __name__ == "__main__":
    main()
