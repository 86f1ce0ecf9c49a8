#!/usr/bin/python3
"""Compares the operator sequence of `kivprobe content` with a small reference tokenizer run over
the page's content streams as qpdf decodes them (--filtered-stream-data), over the corpus.

    compare_content_ops.py KIVPROBE [CORPUS_DIR] [--max-pages N] [--budget SECONDS] [-v]

Pages whose streams qpdf cannot decode are counted apart; a page kivprobe reports an error for
is a disagreement (unless its file is in corpus_walk.REFUSED). Exits 0, with "skipped" when the
corpus or qpdf is absent; with --strict see corpus_walk.verdict.
"""
import corpus_walk
import json
import re
import subprocess

import probe_batch

WS = b"\x00\t\n\x0c\r "
DELIM = b"()<>[]{}/%"


def ops(data):
    """Operator names of content data, inline images as one BI."""
    out, i, n = [], 0, len(data)
    depth_in = 0  # open arrays and dictionaries
    while i < n:
        c = data[i]
        if c in WS:
            i += 1
        elif c == 0x25:  # comment
            while i < n and data[i] not in b"\r\n":
                i += 1
        elif c == 0x28:  # literal string
            depth, i = 1, i + 1
            while i < n and depth:
                if data[i] == 0x5C:
                    i += 2
                    continue
                depth += {0x28: 1, 0x29: -1}.get(data[i], 0)
                i += 1
        elif c == 0x3C and data[i + 1:i + 2] != b"<":  # hex string
            j = data.find(b">", i)
            i = n if j < 0 else j + 1
        elif c in b"<>[]{}":
            tok = data[i:i + 2] if data[i:i + 2] in (b"<<", b">>") else data[i:i + 1]
            depth_in += {b"<<": 1, b"[": 1, b">>": -1, b"]": -1}.get(tok, 0)
            i += len(tok)
        elif c == 0x2F:  # name
            i += 1
            while i < n and data[i] not in WS and data[i] not in DELIM:
                i += 1
        elif c in b"+-.0123456789":
            i += 1
            while i < n and data[i] in b".0123456789":
                i += 1
        else:
            j = i
            while j < n and data[j] not in WS and data[j] not in DELIM:
                j += 1
            word = data[i:j].decode("latin-1")
            if j == i:
                j += 1
            i = j
            if depth_in > 0 and word in ("true", "false", "null"):
                continue  # an operand inside an array or a dictionary
            out.append(word)
            if word == "BI":
                m = re.compile(rb"[\x00\t\n\x0c\r ]ID[\x00\t\n\x0c\r ]").search(data, i)
                if not m:
                    break
                k = m.end()
                e = re.compile(rb"[\x00\t\n\x0c\r ]EI(?=[\x00\t\n\x0c\r ]|$)").search(data, k)
                i = n if not e else e.end()
    return out


def qpdf(args, path, password):
    cmd = ["qpdf"] + (["--password=" + password] if password else []) + args + [path]
    r = subprocess.run(cmd, capture_output=True, timeout=30)
    return r.returncode, r.stdout


def page_streams(path, password):
    rc, out = qpdf(["--json", "--json-key=pages"], path, password)
    if rc not in (0, 3):
        return None
    try:
        pages = json.loads(out)["pages"]
    except (ValueError, KeyError):
        return None
    return [[c.split()[0] for c in p.get("contents", [])] for p in pages]


def main():
    a = corpus_walk.parse_args(3)
    pages = same = undecodable = errors = 0
    for name, path, pw in corpus_walk.files(a, "qpdf"):
        try:
            streams = page_streams(path, pw)
        except subprocess.TimeoutExpired:
            continue
        if not streams:
            continue
        for n, objs in enumerate(streams[:a.max_pages], 1):
            data = b""
            ok = True
            for o in objs:
                try:
                    rc, d = qpdf(["--show-object=" + o, "--filtered-stream-data"], path, pw)
                except subprocess.TimeoutExpired:
                    rc = 2
                if rc not in (0, 3):
                    ok = False
                    break
                data += d + b"\n"
            if not ok:
                undecodable += 1
                continue
            pages += 1
            want = ops(data)
            try:
                r = subprocess.run([a.kivprobe, "content", path, str(n)] + ([pw] if pw else []),
                                   capture_output=True, timeout=30)
                probe_batch.note(["content", path, str(n)], r.returncode, r.stderr)
            except subprocess.TimeoutExpired:
                errors += 1
                continue
            lines = r.stdout.decode("latin-1").splitlines()
            if r.returncode != 0:
                if corpus_walk.refused(name):
                    pages -= 1
                    continue
                errors += 1
                if a.v:
                    said = r.stderr.decode("latin-1").splitlines()
                    print("%s p%d: %s" % (name, n, said[-1] if said else r.returncode))
                continue
            got = [l.split(" ", 1)[0] for l in lines]
            if got == want:
                same += 1
            elif a.v:
                k = next((i for i, (x, y) in enumerate(zip(got, want)) if x != y), min(len(got), len(want)))
                print("%s p%d: at %d: %s vs %s" % (name, n, k, got[k:k + 3], want[k:k + 3]))
    print("pages %d, agree %d (%.1f%%), kivprobe errors %d, not decodable by qpdf %d"
          % (pages, same, 100.0 * same / max(pages, 1), errors, undecodable))
    return corpus_walk.verdict(a, pages, same)


if __name__ == "__main__":
    raise SystemExit(main())
