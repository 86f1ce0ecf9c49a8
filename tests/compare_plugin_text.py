#!/usr/bin/python3
"""Copy all of real PDFs through kivhost and the plug-in (the shipped configuration: whole pages),
against `kivprobe text --granularity page` of the same files: the word sequences must be equal.
Files with a password, more than MAXPAGES pages, or that neither side reads are passed over; a file that kivprobe reads and the
plug-in does not (no clipboard) counts as a disagreement. Prints one line per disagreement and a
summary; exit 1 on any disagreement or when fewer than MIN files were compared, 77 without the
corpus.

Each PDF given after --written is copied first, its words held against NAME.words beside it (the
words in reading order, as mutool reads them, blank- and line-separated); a difference there is
a disagreement too, with or without the corpus.

usage: compare_plugin_text.py KIVHOST PLUGINSDIR KIVPROBE CORPUS COUNT MIN [MAXPAGES]
                              [--written PDF...]"""
import os
import random
import subprocess
import sys
import tempfile

import probe_batch


def pages(path):
    r = subprocess.run(["qpdf", "--show-npages", path], capture_output=True, text=True, timeout=60)
    try:
        return int(r.stdout.strip())
    except ValueError:
        return -1


def plugin_text(kivhost, plugins, path, work):
    script = os.path.join(work, "script.txt")
    with open(script, "w") as f:
        f.write("open %s\nmenu Zrvk:KIV_SelectAllDoc_Content\nclipboard\nquit\n" % path)
    r = subprocess.run([kivhost, "--lang", "ENU", "--plugins", plugins, "--script", script, "--log",
                        os.path.join(work, "events.log")], capture_output=True, timeout=600)
    out = r.stdout.decode("utf-8", "replace")
    head = "--- clipboard utxt "
    if head not in out:
        return None
    body = out.split(head, 1)[1].split("\n", 1)[1]
    return body.rsplit("\n--- end", 1)[0]


def written(kivhost, plugins, files, work):
    """The plug-in's copy of each file (one kivhost session for all) against the words beside
    it; the number of disagreements."""
    if not files:
        return 0
    script = os.path.join(work, "written.txt")
    with open(script, "w") as f:
        for path in files:
            f.write("open %s\nmenu Zrvk:KIV_SelectAllDoc_Content\nclipboard\n" % path)
        f.write("quit\n")
    r = subprocess.run([kivhost, "--lang", "ENU", "--plugins", plugins, "--script", script, "--log",
                        os.path.join(work, "written.log")], capture_output=True, timeout=600)
    copies = [part.split("\n", 1)[1].rsplit("\n--- end", 1)[0] for part in
              r.stdout.decode("utf-8", "replace").split("--- clipboard utxt ")[1:]]
    if len(copies) != len(files):
        print("DIFF: %d copies for %d written pages" % (len(copies), len(files)))
        return len(files)
    wrong = 0
    for path, text in zip(files, copies):
        want = open(os.path.splitext(path)[0] + ".words", encoding="utf-8").read().split()
        got = text.split()
        if not want or got != want:
            print("DIFF %s: the plug-in copied %d words, %d written" %
                  (os.path.basename(path), len(got), len(want)))
            wrong += 1
    print("copied %d written pages, %d disagreements" % (len(files), wrong))
    return wrong


def main():
    args = sys.argv[1:]
    files = []
    if "--written" in args:
        files = args[args.index("--written") + 1:]
        args = args[:args.index("--written")]
    kivhost, plugins, kivprobe, corpus = args[0:4]
    count, minimum = int(args[4]), int(args[5])
    maxpages = int(args[6]) if len(args) > 6 else 40
    with tempfile.TemporaryDirectory() as work:
        if written(kivhost, plugins, files, work):
            return 1
    index = os.path.join(corpus, "INDEX.tsv")
    if not os.path.exists(index):
        print("no corpus")
        return 77
    rows = [line.rstrip("\n").split("\t") for line in open(index, encoding="utf-8")][1:]
    random.Random(7).shuffle(rows)
    compared = disagreements = words = 0
    with tempfile.TemporaryDirectory() as work:
        for row in rows[:count]:
            name, password = row[0], row[2] if len(row) > 2 else ""
            path = os.path.join(corpus, name)
            n = pages(path)
            if password or n < 1 or n > maxpages:
                continue
            answer = subprocess.run([kivprobe, "text", path, "--granularity", "page"],
                                    capture_output=True, timeout=600)
            probe_batch.note(["text", path, "--granularity", "page"], answer.returncode,
                             answer.stderr)
            probe = answer.stdout.decode("utf-8", "replace")
            text = plugin_text(kivhost, plugins, path, work)
            expected = probe.split()
            if text is None:
                if expected:
                    print("DIFF %s: the plug-in copied nothing, kivprobe %d words" % (name, len(expected)))
                    disagreements += 1
                continue
            got = text.split()
            compared += 1
            if got != expected:
                at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b),
                          min(len(got), len(expected)))
                print("DIFF %s: %d words against %d, first difference at word %d" %
                      (name, len(got), len(expected), at))
                disagreements += 1
            else:
                words += len(got)
    print("compared %d files, %d words equal, %d disagreements" % (compared, words, disagreements))
    return 1 if disagreements or compared < minimum else 0


if __name__ == "__main__":
    sys.exit(main())
