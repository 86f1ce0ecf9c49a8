#!/usr/bin/python3
"""Find typed into the real find dialog of kivhost's window, with real keys (xdotool) under a
virtual display with a window manager (openbox), in English and German: the KIV tool from its
toolbar button, the dialog from the Edit menu's Find, the text typed into its field, Find pressed
with the keyboard again and again until the "no more occurrences" alert. The pages shown after
each press must be those of the same search in a kivhost script (press by press through the
dialog's scripted answers), and those the five-page document holds the text on. After the alert
the dialog can be cancelled: by Escape after a search that found the text, by a click on its
Cancel button after a search without any hit. A screenshot after the first Find goes to
OUT_DIR.

A word in the lowest third of a two-column page at Fit Width (LOW_HIT_PDF), below the part of
the page the window shows: after Find, the word's box (pdftotext's, turned into screen pixels by
the window's geometry) lies wholly inside the visible part of the view, and the find dialog does
not cover it. Highlight all of a word that stands at the top of that page and again down to its
foot: the view ends with the first hit (in reading order) inside the part shown, clear of the
dialog, not on the last hit.

    find_window_test.py KIVHOST PLUGIN_DIR FIVE_PAGES_PDF LOW_HIT_PDF OUT_DIR"""
import re
import os
import subprocess
import sys
import tempfile

import window_harness
from window_harness import HANG, check, grab, xdo

KIVHOST, PLUGINS, PDF, LOW_PDF, OUT = sys.argv[1:6]
LOW_WORD = "compass"
# at the top of the left column, and every sixth line down to the page's foot
HIGHLIGHT_WORD = "Rivers"
# "cat" on the five pages: cat and concatenate on page 1, cats and Cat on 4, cat on 5; "zebra"
# on none of them
SEARCHES = {"cat": ["1", "1", "4", "4", "5", "5 alert"], "zebra": ["1 alert"]}


def pages(log):
    """The page shown after each search, " alert" after one that alerted."""
    out, page, alert = [], "1", False
    for line in log:
        if line.startswith("page "):
            page = line[5:]
        elif line == "progress begin":
            alert = False
        elif line.startswith("alert "):
            alert = True
        elif line == "progress end":
            out.append(page + (" alert" if alert else ""))
    return out


def scripted(lang, text, want):
    """The same search through the dialog's scripted answers, press by press."""
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "script.txt")
        with open(script, "w") as f:
            f.write("open %s\nmenu Zrvk:KIV_Tool\n" % PDF)
            for k in range(len(want)):
                f.write("answer-dialog DLG_DIALOG_FIND_BASIC %sIDC_BUTTON_FIND=click ok\n"
                        "menu Zrvk:KIV_Find\n" % ("IDC_EDIT_FIND=%s " % text if k == 0 else ""))
            f.write("quit\n")
        log = os.path.join(work, "events.log")
        subprocess.run([KIVHOST, "--lang", lang, "--plugins", PLUGINS, "--script", script,
                        "--log", log], capture_output=True, timeout=HANG * 10)
        with open(log, encoding="utf-8", errors="replace") as f:
            return pages(f.read().splitlines())


def cancel_button(h, title, after):
    """The middle of the find dialog's Cancel button on the screen, from the texts of the dialog
    as last laid out after the mark (the alert, titled alike, has no such text)."""
    cancel = "Abbrechen" if title == "KIV Suchen" else "Cancel"
    named = window_harness.quote(title)
    rx = re.compile(r'^dialog-label (-?\d+) (-?\d+) (\d+) (\d+) needs \d+ \d+ "(.*)"$')
    found, origin = None, None
    for line in h.lines()[after:]:
        w = line.split(" ", 6)
        if line.startswith("dialog-size "):
            origin = (int(w[4]), int(w[5])) if len(w) == 7 and w[6] == named else None
        elif origin is not None:
            m = rx.match(line)
            if m and m.group(5) == cancel:
                x, y, cw, ch = (int(v) for v in m.groups()[:4])
                found = (origin[0] + x + cw // 2, origin[1] + y + ch // 2)
    return found


def session(lang, text, close):
    """Searches for text until the alert, answers it with Return, then closes the dialog with
    close ("Escape" or "Cancel", a click on the button)."""
    want = SEARCHES[text]
    name = "find-%s-%s" % (lang, text)
    h = window_harness.Host(OUT, name, [PDF], lang)
    try:
        if not (check(h.wait(r"^window-ready$") is not None, "%s: the window is ready" % lang)
                and h.settle()):
            return
        at = h.mark()
        h.click("button", "Zrvk:KIVTool")
        check(h.wait(r"^tool-active KIV$", after=at) is not None, "%s: the KIV tool is active" % lang)
        at = h.mark()
        h.click("menu", "Edit")
        check(h.wait(r"^geometry menu-item Zrvk:Find_Skorrel ", after=at) is not None,
              "%s: the Edit menu holds the plug-in's Find" % lang)
        h.click("menu-item", "Zrvk:Find_Skorrel")
        found = h.wait(r"^menu Zrvk:Find_Skorrel (execute|disabled)$", after=at)
        check(found == "menu Zrvk:Find_Skorrel execute",
              "%s: the plug-in's Find chosen, and enabled (%s)" % (lang, found))
        title = "KIV Suchen" if lang == "DEU" else "KIV Find"
        if not check(h.wait(r'^window-shown "%s"$' % title, after=at) is not None,
                     "%s: the find dialog is shown" % lang):
            return
        if not h.keys_in(title, "GtkEntry", after=at):
            return
        start = h.mark()
        xdo("type", text)
        # Tab until a button has the keys: the first button after the field is Find, whether
        # the toolkit's order puts it beside the field or after the four check boxes
        head = "keys %s " % window_harness.quote(title)
        reached = False
        for _ in range(8):
            at_tab = h.mark()
            xdo("key", "Tab")
            line = h.wait("^" + re.escape(head), after=at_tab)
            if line and line.endswith(" GtkButton"):
                reached = True
                break
        check(reached, "%s: Tab from the field reaches the Find button" % lang)
        for k in range(len(want)):
            before = h.count(r"^progress end$", start)
            # the mark before the key: the alert can be shown before the key press returns
            mark = h.mark()
            xdo("key", "space")
            if k == len(want) - 1:
                # the alert, titled as the find, is a modal message over the window: Return
                # takes its button once it has the keys
                if check(h.wait(r'^window-shown "%s"$' % title, after=mark) is not None,
                         "%s: the no-more alert is shown" % lang):
                    h.keys_in(title, None, after=mark)
                    xdo("key", "Return")
            h.wait_count(r"^progress end$", before + 1, start)
            if k == 0:
                # the screen with the window and the dialog after the first Find, for a person
                grab().save(os.path.join(OUT, "%s.png" % name))
        log_lines = h.lines()[start:]
        got = pages(log_lines)
        check(got == want, "%s: Find typed into the dialog reached %s (expected %s)"
              % (name, got, want))
        typed = [line for line in log_lines if line.startswith("alert ")]
        no_more = ("Kein weiteres Vorkommen von '%s' gefunden" % text if lang == "DEU"
                   else "No more occurrences of text '%s' were found" % text)
        check(len(typed) == 1 and no_more in typed[0], "%s: the alert names the text (%s)"
              % (name, typed))
        check(scripted(lang, text, want) == got, "%s: the scripted find reaches the same pages"
              % name)
        cancelled(h, name, title, close)
        h.quit()
    finally:
        h.end()


def cancelled(h, name, title, close):
    """After the alert the person comes back to the find dialog (a click on it) and closes it
    with Escape or its Cancel button: the dialog is hidden."""
    def alone():
        ids = window_harness.window_ids("^%s$" % re.escape(title))
        return ids if len(ids) == 1 else None
    ids = window_harness.wait_for(alone) or []
    if not check(len(ids) == 1, "%s: the find dialog alone is shown after the alert" % name):
        return
    at = h.mark()
    xdo("windowactivate", "--sync", ids[0])
    if not h.keys_in(title, None, after=at):
        return
    at = h.mark()
    if close == "Escape":
        xdo("key", "Escape")
    else:
        spot = cancel_button(h, title, 0)
        if not check(spot is not None, "%s: the Cancel button is on the screen" % name):
            return
        xdo("mousemove", spot[0], spot[1])
        window_harness.pause()
        xdo("click", 1)
    check(h.wait(r'^window-hidden "%s"$' % re.escape(title), after=at) is not None,
          "%s: %s hides the find dialog after the alert" % (name, close))


def word_boxes(pdf, word):
    """The boxes of the word's occurrences on page 1 in page points, y down, in pdftotext's
    reading order."""
    out = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"],
                         capture_output=True, text=True, check=True, timeout=HANG).stdout
    boxes = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">'
                       + re.escape(word) + "</word>", out)
    return [tuple(float(v) for v in b) for b in boxes]


def word_box(pdf, word):
    """The box of the word's one occurrence on page 1 in page points, y down (pdftotext)."""
    boxes = word_boxes(pdf, word)
    return boxes[0] if len(boxes) == 1 else None


def overlap(a, b):
    """Whether two screen rectangles (x, y, w, h) share a pixel."""
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def frame(title):
    """The find dialog's frame on the screen, its title bar included: (x, y, w, h)."""
    ids = window_harness.window_ids("^%s$" % re.escape(title))
    if len(ids) != 1:
        return None
    r = subprocess.run(["xdotool", "getwindowgeometry", ids[0]], capture_output=True, text=True,
                       timeout=HANG).stdout
    m = re.search(r"Position: (-?\d+),(-?\d+).*?Geometry: (\d+)x(\d+)", r, re.S)
    if m is None:
        return None
    x, y, w, h = (int(v) for v in m.groups())
    return (x, y - 30, w, h + 30)


def low_hit(lang, highlight_all=False):
    """Find of a word below the part of the page shown: the view scrolls until the whole word
    is inside it, and the dialog moves off it. With highlight_all, Highlight all of a word that
    stands at the top of the page and again and again down to below the part shown: the view
    ends with the first hit inside it, not the last one."""
    name = ("highlight-all-%s" if highlight_all else "low-hit-%s") % lang
    word = HIGHLIGHT_WORD if highlight_all else LOW_WORD
    boxes = word_boxes(LOW_PDF, word)
    if highlight_all:
        box = boxes[0] if len(boxes) >= 5 else None
        if not check(box is not None, "%s: pdftotext reads %r five times or more" % (name, word)):
            return
    else:
        box = boxes[0] if len(boxes) == 1 else None
        if not check(box is not None, "%s: pdftotext reads %r once" % (name, word)):
            return
    h = window_harness.Host(OUT, name, [LOW_PDF], lang)
    try:
        if not (check(h.wait(r"^window-ready$") is not None, "%s: the window is ready" % name)
                and h.settle()):
            return
        view, area = h.view(), h.geometry("view-area")
        last = boxes[-1]
        below = view is not None and area is not None and view[1] + last[1] * view[4] > area[1] + area[3]
        if not check(below, "%s: at Fit Width the word lies below the part of the page shown "
                     "(view %s, shown %s)" % (name, view, area)):
            return
        at = h.mark()
        h.click("button", "Zrvk:KIVTool")
        check(h.wait(r"^tool-active KIV$", after=at) is not None, "%s: the KIV tool is active" % name)
        at = h.mark()
        h.click("menu", "Edit")
        check(h.wait(r"^geometry menu-item Zrvk:Find_Skorrel ", after=at) is not None,
              "%s: the Edit menu holds the plug-in's Find" % name)
        h.click("menu-item", "Zrvk:Find_Skorrel")
        title = "KIV Suchen" if lang == "DEU" else "KIV Find"
        if not (check(h.wait(r'^window-shown "%s"$' % title, after=at) is not None,
                      "%s: the find dialog is shown" % name) and h.keys_in(title, "GtkEntry", after=at)):
            return
        at = h.mark()
        xdo("type", word)
        if highlight_all:
            # the button after Find: Tab from the field past the four boxes and Find
            for _ in range(6):
                xdo("key", "Tab")
            xdo("key", "space")
        else:
            xdo("key", "Return")
        if not check(h.wait(r"^progress end$", after=at) is not None and
                     h.wait(r"^geometry shown-rect ", after=at) is not None,
                     "%s: the search shows a hit" % name):
            return
        seen = {}

        def shown():
            lines = h.lines()[at:]
            v, a, f = h.view(lines), h.geometry("view-area", lines=lines), frame(title)
            if v is None or a is None:
                return None
            word = (v[0] + box[0] * v[4], v[1] + box[1] * v[4],
                    (box[2] - box[0]) * v[4], (box[3] - box[1]) * v[4])
            seen.update(word=tuple(round(c) for c in word), shown=a[:4], dialog=f)
            inside = (word[0] >= a[0] and word[1] >= a[1] and word[0] + word[2] <= a[0] + a[2]
                      and word[1] + word[3] <= a[1] + a[3])
            return inside and f is not None and not overlap(word, f)
        check(window_harness.wait_for(shown), "%s: after the search the whole (first) word is "
              "inside the part of the page shown, clear of the dialog" % name, "last seen: %r" % seen)
        grab().save(os.path.join(OUT, "%s.png" % name))
        h.quit()
    finally:
        h.end()


def main():
    return window_harness.run(
        KIVHOST, PLUGINS, OUT,
        [lambda: session("ENU", "cat", "Escape"), lambda: session("DEU", "cat", "Escape"),
         lambda: session("ENU", "zebra", "Cancel"), lambda: session("DEU", "zebra", "Cancel"),
         lambda: low_hit("ENU"), lambda: low_hit("DEU"),
         lambda: low_hit("ENU", True), lambda: low_hit("DEU", True)])


if __name__ == "__main__":
    sys.exit(main())
