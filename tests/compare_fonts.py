#!/usr/bin/python3
"""Compares zolt's "fonts" list with pdffonts over the corpus: every fonts[i]/fullname that
`kivprobe zoltlist FILE fonts fullname` answers must be among the names pdffonts lists for the
file. pdffonts also lists fonts that a page declares and never uses, so equality is not asked.
How pdffonts names a font: the bytes of the file (a name that is not ASCII matches when its
UTF-8 text written in a legacy CJK or Western encoding gives them); subset prefixes ("ABCDEF+") as the file writes them; a Type 0 font by
its own /BaseFont, which is the CIDFont's name, often with another subset prefix or followed by
"-" and the CMap's name, where zolt names the CIDFont: these match without the prefixes or with
the suffix; a font without /BaseFont (Type 3) as "[none]": each "[none]" matches one name that
pdffonts does not list otherwise (zolt answers the font's /Name or a generated "font_N").

    compare_fonts.py KIVPROBE [CORPUS_DIR] [--step N] [--budget SECONDS] [--strict]
                     [--min-pages N] [--min-agreement PERCENT] [--min-recall PERCENT] [-v]

A file counts when pdffonts lists at least one font for it; it agrees when kivprobe answers
without error and every name it gives is listed. A kivprobe error counts as a disagreement
(files the engine refuses on purpose excepted), a crash or a hang as a failure. Prints the
files compared, the agreement in percent and, with -v, each disagreement.
Recall: of the names pdffonts lists for the compared files ("[none]" left out), the share that
some name of zolt's list matches by the same rules; a file kivprobe fails on contributes its
names unmatched. pdffonts lists fonts that no page uses, so recall stays below 100, but a probe
that reports no fonts has none. With --strict exits 1 when fewer than --min-pages (files) were
compared, the agreement is below --min-agreement (98), the recall below --min-recall (90), or
kivprobe crashed or hung; 77 when the corpus or pdffonts is absent.
"""
import re
import subprocess

import corpus_walk
import probe_batch


def pdffonts_names(path, pw):
    """The names pdffonts lists, or None when it fails."""
    cmd = ["pdffonts"] + (["-upw", pw] if pw else []) + [path]
    r = subprocess.run(cmd, capture_output=True, timeout=120)
    if r.returncode != 0:
        return None
    lines = r.stdout.decode("latin-1").splitlines()
    if len(lines) < 2 or not lines[1].startswith("---"):
        return None
    width = len(lines[1].split(" ")[0])
    names = []
    for line in lines[2:]:
        if len(line) > width and line[width] != " ":
            names.append(line.split(" ")[0])  # a name longer than the column
        else:
            names.append(line[:width].rstrip())
    return names


def kiv_names(kivprobe, path, pw):
    """(names, error text): the full names of zolt's fonts list."""
    r = subprocess.run([kivprobe, "zoltlist", path, "fonts", "fullname"] + ([pw] if pw else []),
                       capture_output=True, timeout=300)
    probe_batch.note(["zoltlist", path, "fonts", "fullname"], r.returncode, r.stderr)
    out = r.stdout.decode("latin-1").splitlines()
    if r.returncode not in (0, 1):
        raise RuntimeError("exit %d" % r.returncode)
    if r.returncode == 1 or not out or not out[0].startswith("length "):
        said = r.stderr.decode("latin-1").splitlines() or out
        return None, said[-1] if said else "error"
    names = []
    for line in out[1:]:
        fields = line.split(" ", 2)
        if len(fields) < 3 or fields[1] != "name":
            return None, line
        names.append(fields[2])
    return names, None


def plain(name):
    return re.sub(r"^[A-Z]{6}\+", "", name)


def spellings(name):
    """The name and, for one that is not ASCII, its bytes in the legacy encodings a document may
    have written it in (pdffonts prints the bytes of the file, zolt answers UTF-8); all as
    pdffonts' output is read, Latin-1."""
    out = {name}
    try:
        text = name.encode("latin-1").decode("utf-8")
    except (UnicodeEncodeError, UnicodeDecodeError):
        return out
    if text.isascii():
        return out
    for enc in ("gbk", "big5", "shift_jis", "euc-kr", "cp1252", "utf-16-be"):
        try:
            out.add(text.encode(enc).decode("latin-1"))
        except UnicodeEncodeError:
            pass
    return out


def missing_names(names, listed, unnamed):
    """The names that pdffonts does not list, after "[none]" entries took their share."""
    plains = {plain(n) for n in listed}
    missing = []
    for name in names:
        if any(n in listed or plain(n) in plains for n in spellings(name)):
            continue
        if any(n.startswith(name + "-") or plain(n).startswith(plain(name) + "-") for n in listed):
            continue
        missing.append(name)
    return missing[unnamed:]


def found_names(listed, names):
    """How many of pdffonts' names (without "[none]") one of zolt's names matches."""
    ours = set()
    for n in names:
        ours |= spellings(n)
    plains = {plain(n) for n in ours}
    found = 0
    for n in listed:
        if n == "[none]":
            continue
        if n in ours or plain(n) in plains or any(
                plain(n).startswith(p + "-") for p in plains):
            found += 1
    return found


def main():
    ap = corpus_walk.arg_parser(1)
    ap.set_defaults(min_agreement=98.0)
    ap.add_argument("--min-recall", type=float, default=90.0)
    a = ap.parse_args()
    compared = agreed = failures = 0
    theirs = found = 0
    for name, path, pw in corpus_walk.files(a, "pdffonts"):
        try:
            listed = pdffonts_names(path, pw)
        except subprocess.TimeoutExpired:
            continue
        if not listed:
            continue
        try:
            names, error = kiv_names(a.kivprobe, path, pw)
        except subprocess.TimeoutExpired:
            failures += 1
            print("%s: hang" % name)
            continue
        except RuntimeError as e:
            failures += 1
            print("%s: %s" % (name, e))
            continue
        if names is None and corpus_walk.refused(name):
            continue
        compared += 1
        theirs += sum(1 for n in listed if n != "[none]")
        if names is not None:
            found += found_names(listed, names)
            if a.v and found_names(listed, names) < sum(1 for n in listed if n != "[none]"):
                print("%s: listed by pdffonts only: %s" % (name, ", ".join(
                    n for n in listed if n != "[none]" and not found_names([n], names))))
        if names is None:
            if a.v:
                print("%s: %s" % (name, error))
            continue
        missing = missing_names(names, set(listed), listed.count("[none]"))
        if missing:
            if a.v:
                print("%s: not listed by pdffonts: %s" % (name, ", ".join(missing)))
            continue
        agreed += 1
    rate = 100.0 * agreed / compared if compared else 0.0
    recall = 100.0 * found / theirs if theirs else 0.0
    print("files %d, agreeing %d (%.1f%%), crashes or hangs %d; pdffonts' names %d, found by "
          "zolt %d (recall %.1f%%)" % (compared, agreed, rate, failures, theirs, found, recall))
    status = corpus_walk.verdict(a, compared, agreed)
    if a.strict and status == 0 and recall < a.min_recall:
        print("FAIL: recall %.1f%% below %.1f%%" % (recall, a.min_recall))
        return 1
    if a.strict and failures:
        return 1
    return status


if __name__ == "__main__":
    raise SystemExit(main())
