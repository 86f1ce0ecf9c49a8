#!/usr/bin/python3
"""Find through kivhost and the plug-in on real PDFs, against the words of `kivprobe text
--granularity word` of each page.

For a few search texts per file, chosen from the engine's own words, the expected hits are the
page's words that match (whole word or anywhere in the word, with or without case, as set);
folding without case is Unicode's full case folding, as the plug-in's. Find runs through the find
dialog as a user would drive it: the text and the check boxes set, then Find pressed once per
expected hit and once more. Forwards from page 1 every press must land on the next page that
holds a hit (a page with k hits k times), in page order, and the last press must give the "no
more occurrences" alert; backwards from the last page the same in reverse order.

Files with a password, with one page or more than MAXPAGES pages, with fewer than MIN_WORDS
different words, or whose words kivprobe cannot read are passed over. A search that goes wrong in
any way (another page, an early or missing alert, another alert, no run) is a disagreement.
With KIV_CORPUS_STEP=1 (scripts/corpus.sh) every file up to 40 pages is taken.

Prints one line per disagreement and a summary; exit 1 on any disagreement or when fewer than
MINFILES files, MINSEARCHES searches or MINPAGES page visits were checked, 77 without the corpus.

usage: compare_plugin_find.py KIVHOST PLUGINSDIR KIVPROBE CORPUS FILES MINFILES MINSEARCHES
                              MINPAGES [MAXPAGES] [--lang LANG]"""
import os
import random
import re
import subprocess
import sys
import tempfile

import probe_batch

WORDS_PER_FILE = 3
MIN_WORDS = 15  # files with fewer different words (one-word test files) are passed over


def page_count(path):
    try:
        r = subprocess.run(["qpdf", "--show-npages", path], capture_output=True, timeout=60)
        return int(r.stdout.decode("ascii", "replace").strip())
    except (ValueError, subprocess.TimeoutExpired):
        return -1


def page_words(kivprobe, path, n):
    """The engine's words of each page, or None when kivprobe does not read every page."""
    try:
        r = subprocess.run([kivprobe, "text", path, "--granularity", "word"], capture_output=True,
                           timeout=600)
    except subprocess.TimeoutExpired:
        return None
    probe_batch.note(["text", path, "--granularity", "word"], r.returncode, r.stderr)
    if r.returncode != 0:
        return None
    pages = r.stdout.decode("utf-8", "replace").split("\f")
    if len(pages) != n + 1:
        return None
    return [[w for w in p.split("\n") if w] for p in pages[:n]]


def usable(word):
    # the find field takes it as typed: no blanks, no escapes, nothing unprintable
    return (len(word.encode("utf-16-le")) >= 6 and word.isprintable() and "\\" not in word and
            not any(c.isspace() for c in word) and "\ufffd" not in word)


def matches(word, text, whole, case):
    if not case:
        word, text = word.casefold(), text.casefold()
    return word == text if whole else text in word


def searches(pages, rng):
    """Up to WORDS_PER_FILE (text, whole word, match case) for the file, chosen from its words."""
    where = {}
    for i, words in enumerate(pages):
        for w in words:
            if usable(w):
                where.setdefault(w, set()).add(i)
    if len(where) < MIN_WORDS:
        return []
    names = sorted(where)
    alpha = [w for w in names if w.isalpha()] or names
    out = []
    # a word on some pages but not all, whole and with case; one that other words also hold,
    # where there is one, so that "whole word" decides
    pool = [w for w in alpha if 1 < len(where[w]) < len(pages)] or alpha
    tried = rng.sample(pool, min(40, len(pool)))
    inside = [w for w in tried
              if any(w in x and w != x for i in where[w] for x in pages[i])]
    first = inside[0] if inside else tried[0]
    out.append((first, True, True))
    # a word on one page, in capitals, whole and without case
    once = [w for w in alpha if len(where[w]) == 1 and w != first]
    if once:
        out.append((rng.choice(once).upper(), True, False))
    # the start of a word, anywhere in words and without case
    longer = [w for w in alpha if len(w) >= 5 and w != first]
    if longer:
        out.append((rng.choice(longer)[:4].lower(), False, False))
    return out[:WORDS_PER_FILE]


def expected_hits(pages, text, whole, case):
    """Per page, how many of its words the search selects one after the other."""
    return [sum(1 for w in words if matches(w, text, whole, case)) for words in pages]


def find_lines(text, whole, case, backwards, presses, start_page):
    flags = "IDC_CHECK_MATCH_WHOLE_WORD=%d IDC_CHECK_MATCH_CASE=%d IDC_CHECK_FIND_BACKWARDS=%d" % (
        whole, case, backwards)
    return ("page %d\nanswer-dialog DLG_DIALOG_FIND_BASIC IDC_EDIT_FIND=%s %s "
            "IDC_CHECK_START_FROM_PAGE=1%s ok\nmenu Zrvk:KIV_Find\n" %
            (start_page, text, flags, " IDC_BUTTON_FIND=click" * presses))


def runs_of(log):
    """Each find's outcome in order: the page shown after it and its alerts."""
    runs, page, current = [], None, None
    for line in log:
        m = re.match(r"page (\d+)$", line)
        if m:
            page = int(m.group(1))
        elif line == "progress begin":
            current = {"alerts": []}
        elif line.startswith("alert ") and current is not None:
            current["alerts"].append(line)
        elif line == "progress end" and current is not None:
            current["page"] = page
            runs.append(current)
            current = None
        elif line.startswith("menu Zrvk:KIV_Find"):
            runs.append({"menu": True})
    return runs


def check(runs, hits, backwards, no_more):
    """None when the presses landed where the expected hits are, else what went wrong."""
    order = range(len(hits) - 1, -1, -1) if backwards else range(len(hits))
    want = [p + 1 for p in order for _ in range(hits[p])]
    got = []
    for i, r in enumerate(runs):
        if "page" not in r:
            return "press %d: no search ran" % (i + 1)
        last = i == len(runs) - 1
        alerts = r["alerts"]
        if last:
            if len(alerts) != 1 or no_more not in alerts[0]:
                return "press %d: %s instead of the no-more alert (pages %s, expected %s)" % (
                    i + 1, alerts or "no alert", got, want)
        else:
            if alerts:
                return "press %d: %s (pages %s, expected %s)" % (i + 1, alerts, got, want)
            got.append(r["page"])
    if len(runs) != len(want) + 1:
        return "%d presses ran, %d expected" % (len(runs), len(want) + 1)
    if got != want:
        return "pages %s, expected %s" % (got, want)
    return None


def main():
    args = [a for a in sys.argv[1:] if a != "--lang"]
    lang = "ENU"
    if "--lang" in sys.argv:
        lang = sys.argv[sys.argv.index("--lang") + 1]
        args.remove(lang)
    kivhost, plugins, kivprobe, corpus = args[0:4]
    count, min_files, min_searches, min_pages = (int(a) for a in args[4:8])
    maxpages = int(args[8]) if len(args) > 8 else 15
    if os.environ.get("KIV_CORPUS_STEP") == "1":
        # the full run (scripts/corpus.sh): every file up to 40 pages
        count, maxpages = len(open(os.path.join(corpus, "INDEX.tsv")).readlines()), max(maxpages, 40)
    no_more = ("Kein weiteres Vorkommen von" if lang == "DEU" else "No more occurrences")
    index = os.path.join(corpus, "INDEX.tsv")
    if not os.path.exists(index):
        print("no corpus")
        return 77
    rows = [line.rstrip("\n").split("\t") for line in open(index, encoding="utf-8")][1:]
    rows.sort()
    random.Random(38).shuffle(rows)
    files = searched = visits = agreements = disagreements = 0
    with tempfile.TemporaryDirectory() as work:
        for row in rows:
            if files >= count:
                break
            name, password = row[0], row[2] if len(row) > 2 else ""
            path = os.path.join(corpus, name)
            n = page_count(path)
            if password or n < 2 or n > maxpages or not name.lower().endswith(".pdf"):
                continue
            pages = page_words(kivprobe, path, n)
            if pages is None:
                continue
            chosen = searches(pages, random.Random(name))
            if not chosen:
                continue
            files += 1
            script = "open %s\nmenu Zrvk:KIV_Tool\n" % path
            plan = []
            for text, whole, case in chosen:
                hits = expected_hits(pages, text, whole, case)
                for backwards in (0, 1):
                    script += find_lines(text, whole, case, backwards, sum(hits) + 1,
                                         n if backwards else 1)
                    plan.append((text, whole, case, backwards, hits))
            script += "quit\n"
            with open(os.path.join(work, "script.txt"), "w", encoding="utf-8") as f:
                f.write(script)
            logfile = os.path.join(work, "events.log")
            try:
                subprocess.run([kivhost, "--lang", lang, "--plugins", plugins, "--script",
                                os.path.join(work, "script.txt"), "--log", logfile],
                               capture_output=True, timeout=600)
                log = open(logfile, encoding="utf-8", errors="replace").read().split("\n")
            except (subprocess.TimeoutExpired, OSError) as e:
                log = ["error %s" % e]
            runs = runs_of(log)
            # split the runs at each menu command: one group per search
            groups, cur = [], None
            for r in runs:
                if "menu" in r:
                    cur = []
                    groups.append(cur)
                elif cur is not None:
                    cur.append(r)
            for k, (text, whole, case, backwards, hits) in enumerate(plan):
                searched += 1
                got = groups[k] if k < len(groups) else []
                wrong = check(got, hits, backwards, no_more)
                if wrong is None:
                    agreements += 1
                    visits += sum(hits)
                else:
                    disagreements += 1
                    print("DIFF %s: %r whole=%d case=%d %s: %s" %
                          (name, text, whole, case, "backwards" if backwards else "forwards",
                           wrong))
    print("find: %d files, %d searches (%d agree, %d disagree), %d page visits checked" %
          (files, searched, agreements, disagreements, visits))
    short = files < min_files or searched < min_searches or visits < min_pages
    if short:
        print("too few checked: at least %d files, %d searches, %d page visits wanted" %
              (min_files, min_searches, min_pages))
    return 1 if disagreements or short else 0


if __name__ == "__main__":
    sys.exit(main())
