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

    find_window_test.py KIVHOST PLUGIN_DIR FIVE_PAGES_PDF OUT_DIR"""
import re
import os
import subprocess
import sys
import tempfile

import window_harness
from window_harness import HANG, check, grab, xdo

KIVHOST, PLUGINS, PDF, OUT = sys.argv[1:5]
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


def main():
    return window_harness.run(
        KIVHOST, PLUGINS, OUT,
        [lambda: session("ENU", "cat", "Escape"), lambda: session("DEU", "cat", "Escape"),
         lambda: session("ENU", "zebra", "Cancel"), lambda: session("DEU", "zebra", "Cancel")])


if __name__ == "__main__":
    sys.exit(main())
