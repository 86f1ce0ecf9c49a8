#!/usr/bin/python3
"""The page numbers of destinations against the pages they name, over page trees with a bad kid
(tests/fixtures/make_pagenum_fixtures.py: every kind of bad kid at every place, with an inner
/Count right and too high).

For each case and each destination (outline items, the links on the pages, article beads) to a
page showing one word: the page kivprobe numbers it must be the page on which `kivprobe text`
shows that word, and its words must be those pdftotext shows on the page that holds the word.
A destination without a number while `text` shows its page, or a number whose page `text`
does not show with the word, is a disagreement; so is a command that fails.

pdftotext reads no page of a tree with a null kid; those destinations are compared with `text`
only, and counted apart.

usage: compare_page_numbers.py KIVPROBE [--min-destinations N] [--min-peer M]
Exit 0 when every destination agrees, at least N were compared and M of them with pdftotext's
page too, 1 otherwise, 77 when pdftotext is missing.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
import make_pagenum_fixtures as fx  # noqa: E402
from pdfwriter import write_pdf  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_batch  # noqa: E402


def run(cmd):
    r = subprocess.run(cmd, capture_output=True)
    return r.returncode, r.stdout.decode("latin-1")


def pages_of(text):
    """The words of each page of a text split at form feeds."""
    parts = text.split("\f")
    if parts and not parts[-1].strip():
        parts.pop()
    return [" ".join(p.split()) for p in parts]


def listed_numbers(out, count):
    """From zoltlist's answer, the destpage number of items 0..count-1 (None: no number)."""
    got = {}
    for line in out.splitlines()[1:]:
        f = line.split()
        if len(f) == 3 and f[1] == "number":
            got[int(f[0])] = int(float(f[2]))
    return [got.get(i) for i in range(count)]


def one_number(out):
    f = out.split()
    return int(float(f[1])) if len(f) == 2 and f[0] == "number" else None


TARGET_WORDS = [fx.WORD[t].decode() for t in fx.TARGETS]
MAX_PAGES = 10  # the most pages a case's root counts


def commands(path):
    return ([["text", path], ["zoltlist", path, "bookmarks", "destpage"],
             ["zoltlist", path, "articles[0]/beads", "destpage"]] +
            [["zolt", path, "pages[%d]/annots[0]/destpage" % i] for i in range(MAX_PAGES)])


def destinations(parts, ours):
    """(word of the page named, number given, what names it) for each destination: outline
    items, beads, and the link of each page `text` shows with one of the words."""
    dests = []
    for listing, part in (("bookmarks", parts[1]), ("beads", parts[2])):
        for word, num in zip(TARGET_WORDS, listed_numbers(part[1].decode("latin-1"), 4)):
            dests.append((word, num, "%s to %s" % (listing, word)))
    for n, words in enumerate(ours[:MAX_PAGES], 1):
        src = [w for w in words.split() if w in TARGET_WORDS]
        if len(src) != 1:
            continue
        nxt = TARGET_WORDS[(TARGET_WORDS.index(src[0]) + 1) % 4]
        dests.append((nxt, one_number(parts[2 + n][1].decode("latin-1")),
                      "link on %s" % src[0]))
    return dests


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("--min-destinations", type=int, default=1)
    ap.add_argument("--min-peer", type=int, default=1)
    a = ap.parse_args()
    if shutil.which("pdftotext") is None:
        print("pdftotext not installed")
        return 77
    compared = bad = with_peer = unread = 0
    with tempfile.TemporaryDirectory() as tmp:
        names = []
        for name, objs in fx.cases():
            write_pdf(os.path.join(tmp, name + ".pdf"), objs)
            names.append(name)
        per = len(commands(""))
        answers = probe_batch.run_many(a.probe, [c for n in names for c in
                                                 commands(os.path.join(tmp, n + ".pdf"))])
        for i, name in enumerate(names):
            parts = answers[i * per:(i + 1) * per]
            rc, peer = run(["pdftotext", "-q", os.path.join(tmp, name + ".pdf"), "-"])
            ours, theirs = pages_of(parts[0][1].decode("latin-1")), pages_of(peer)
            if rc != 0 or not ours:
                print("%s: pdftotext or kivprobe text read nothing" % name)
                bad += 1
                continue
            for word, num, what in destinations(parts, ours):
                compared += 1
                shown = [n for n, p in enumerate(ours, 1) if word in p.split()]
                peer_page = [p for p in theirs if word in p.split()]
                if num is None or num < 1:
                    if shown:
                        print("%s: %s has no page, text shows it on page %d" % (name, what,
                                                                                shown[0]))
                        bad += 1
                    continue
                if num > len(ours) or word not in ours[num - 1].split():
                    print("%s: %s names page %d, text shows the word on %s" % (name, what, num,
                                                                               shown or "none"))
                    bad += 1
                elif not peer_page:
                    unread += 1  # pdftotext reads no page of the tree past a null kid
                elif len(peer_page) != 1 or peer_page[0] != ours[num - 1]:
                    print("%s: %s: page %d reads %r, pdftotext's page of the word %r"
                          % (name, what, num, ours[num - 1], peer_page))
                    bad += 1
                else:
                    with_peer += 1
    print("%d destinations compared with text, %d disagree; %d of them also with pdftotext's "
          "page, %d not (pdftotext reads no page with the word)" % (compared, bad, with_peer,
                                                                   unread))
    if compared < a.min_destinations or with_peer < a.min_peer:
        print("fewer than %d destinations compared, or fewer than %d with pdftotext"
              % (a.min_destinations, a.min_peer))
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
