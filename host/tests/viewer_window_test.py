#!/usr/bin/python3
"""kivhost's window as a person meets it, with real keys and clicks (xdotool) under a virtual
display with a window manager (openbox); screenshots go to OUT_DIR.

    viewer_window_test.py KIVHOST PLUGIN_DIR COLUMNS_PDF FIND_PDF OUT_DIR

- An encrypted PDF asks for its password: a wrong one is asked again, the right one shows the
  page; the KIV tool then asks in the plug-in's own dialog; Ctrl+A (Select All) and Ctrl+C put
  the page's words on the desktop clipboard (the words pdftotext reads). The context-menu key
  brings the selection's "Menu?" note, Edit > Show Selection shows it.
- A file that is not a PDF, and a damaged one, say why they cannot be opened: poppler's reason.
- Find: Return in the field searches; the dialog does not cover the hit it found; Find Again
  after Highlight all goes on from the current hit, not back to the first.
- No GTK warning on standard error, status 0 at the end."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import window_harness
from window_harness import HANG, check, grab, wait_clipboard, xdo

KIVHOST, PLUGINS, COLUMNS, FIND_PDF, OUT = sys.argv[1:6]
PASSWORD = "lamp post"


def words(text):
    return sorted(re.findall(r"\w+", text))


class Host(window_harness.Host):
    def __init__(self, name, files):
        super().__init__(OUT, "viewer-" + name, files)
        self.name = name

    def shot(self, what):
        path = os.path.join(OUT, "viewer-%s-%s.png" % (self.name, what))
        grab().save(path)
        print("screenshot %s" % path)
        return path


def type_and_return(text):
    xdo("type", "--delay", "60", text)
    xdo("key", "Return")


def encrypted(work):
    """The password prompt, the plug-in's own password dialog, Select All, Copy, the menu key and
    Show Selection on an encrypted copy of the two-column page."""
    pdf = os.path.join(work, "locked.pdf")
    subprocess.run(["qpdf", "--encrypt", PASSWORD, "owner secret", "256", "--", COLUMNS, pdf],
                   check=True)
    want = subprocess.run(["pdftotext", "-upw", PASSWORD, "-f", "1", "-l", "1", pdf, "-"],
                          capture_output=True, text=True, check=True).stdout
    h = Host("encrypted", [pdf])
    try:
        if not check(h.wait(r"^password-dialog$") is not None, "encrypted: the password is asked for"):
            return
        check(h.wait(r'^keys ".*" GtkEntry$') is not None, "encrypted: its field has the keys")
        h.shot("password")
        at = h.mark()
        type_and_return("wrong one")
        check(h.wait(r"^password wrong$", after=at) is not None and
              h.wait(r"^password-dialog again$", after=at) is not None,
              "encrypted: a wrong password is asked again")
        again = h.lines().index("password-dialog again") if "password-dialog again" in h.lines() else at
        check(h.wait(r'^keys ".*" GtkEntry$', after=again) is not None,
              "encrypted: its field has the keys again")
        h.shot("password-again")
        at = h.mark()
        type_and_return(PASSWORD)
        check(h.wait(r'^open ".*locked\.pdf" pages=3 encrypted$', after=at) is not None,
              "encrypted: the right password opens the document")
        if not (check(h.wait(r"^window-ready$") is not None, "encrypted: the page is shown")
                and h.settle()):
            return
        h.shot("opened")
        at = h.mark()
        h.click("button", "Zrvk:KIVTool")
        # the plug-in's own password loop: its dialog, the password typed, OK by Return
        if check(h.wait(r"^dialog DLG_DIALOG_PASSWORD ", after=at) is not None,
                 "encrypted: the plug-in asks in its own password dialog"):
            check(h.wait(r'^keys ".*" GtkEntry$', after=at) is not None,
                  "encrypted: the plug-in's password field has the keys")
            h.shot("plugin-password")
            type_and_return(PASSWORD)
        check(h.wait(r"^tool-active KIV$", after=at) is not None, "encrypted: the KIV tool is active")
        h.keys_in(h.title(), "none", after=at)
        at = h.mark()
        xdo("key", "ctrl+a")
        check(h.wait(r"^select-all KIV$", after=at) is not None, "encrypted: Ctrl+A reaches Select All")
        h.shot("select-all")
        at = h.mark()
        xdo("key", "ctrl+c")
        check(h.wait(r"^desktop-clipboard \d+$", after=at) is not None, "encrypted: Ctrl+C copies")
        got = wait_clipboard(lambda t: words(t) == words(want))
        check(len(words(want)) >= 40 and words(got) == words(want),
              "encrypted: the clipboard holds the page's words (%d of %d)" % (len(words(got)), len(words(want))))
        # the context-menu key: the selection's menu, which the plug-in answers with a note
        at = h.mark()
        xdo("key", "Menu")
        check(h.wait(r'^note "Menu\?"$', after=at) is not None, "encrypted: the menu key reaches the selection")
        check(h.wait(r'^keys ".*" (?!none$)', after=at) is not None, "encrypted: the note has the keys")
        h.shot("menu-key")
        xdo("key", "Return")
        check(h.wait(r"^show-menu shown$", after=at) is not None, "encrypted: the note is closed")
        h.keys_in(h.title(), "none", after=at)
        at = h.mark()
        h.click("menu", "Edit")
        check(h.wait(r"^geometry menu-item ", after=at) is not None, "encrypted: the Edit menu is open")
        # the window's own item, last in the Edit menu: reached with the keys
        xdo("key", "Up")
        xdo("key", "Return")
        check(h.wait(r"^show-selection KIV$", after=at) is not None and
              h.wait(r"^port-release$", after=at) is not None,
              "encrypted: Edit > Show Selection shows the selection")
    finally:
        h.quit()


def refused(work):
    """Files that cannot be opened say why, in poppler's words."""
    text = os.path.join(work, "notes.pdf")
    with open(text, "w") as f:
        f.write("These are notes, not a PDF.\n")
    with open(COLUMNS, "rb") as f:
        data = f.read()
    damaged = os.path.join(work, "damaged.pdf")
    with open(damaged, "wb") as f:
        f.write(data[:9] + b"\x00" * (len(data) - 9))
    for name, path in (("not-a-pdf", text), ("damaged", damaged)):
        h = Host(name, [path])
        try:
            line = h.wait(r"^open-refused ")
            check(line is not None and re.search(r'" "(PDF document is damaged|Failed to load document)"$', line)
                  is not None, "%s: the reason is poppler's (%s)" % (name, line))
            check(h.wait(r'^keys ".*" (?!none$)') is not None, "%s: the message has the keys" % name)
            h.shot("refused")
            xdo("key", "Return")
            check(h.wait(r"^window-ready$") is not None, "%s: the window runs on" % name)
            h.settle(page=False)
        finally:
            h.quit()


def shown_rect(line):
    w = line.split()
    return tuple(int(v) for v in w[2:6])


def overlap(a, b, margin=4):
    return (a[0] - margin < b[0] + b[2] and b[0] < a[0] + a[2] + margin and
            a[1] - margin < b[1] + b[3] and b[1] < a[1] + a[3] + margin)


def dialog_rect(title):
    """The dialog's frame on the screen, title bar included: (x, y, w, h)."""
    ids = window_harness.window_ids("^%s$" % title)
    if not ids:
        return None
    r = subprocess.run(["xdotool", "getwindowgeometry", ids[0]], capture_output=True, text=True).stdout
    m = re.search(r"Position: (-?\d+),(-?\d+).*?Geometry: (\d+)x(\d+)", r, re.S)
    if m is None:
        return None
    x, y, w, h = (int(v) for v in m.groups())
    return (x, y - 30, w, h + 30)


def scripted_hits():
    """The hits of the same presses in a kivhost script, in page points of the view at zoom 1:
    Find, Find Again, Highlight all, Find Again (the x of each hit, one per line of the page)."""
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "script.txt")
        presses = ["IDC_EDIT_FIND=lantern IDC_BUTTON_FIND=click", "IDC_BUTTON_FIND=click",
                   "IDC_BUTTON_HIGHLIGHT_ALL=click", "IDC_BUTTON_FIND=click"]
        with open(script, "w") as f:
            f.write("open %s\nmenu Zrvk:KIV_Tool\n" % FIND_PDF)
            for p in presses:
                f.write("answer-dialog DLG_DIALOG_FIND_BASIC %s ok\nmenu Zrvk:KIV_Find\n" % p)
            f.write("quit\n")
        log = os.path.join(work, "events.log")
        subprocess.run([KIVHOST, "--lang", "ENU", "--plugins", PLUGINS, "--script", script,
                        "--log", log], capture_output=True, timeout=HANG * 10)
        with open(log, encoding="utf-8") as f:
            lines = f.read().splitlines()
        out, last = [], None
        for line in lines:
            if line.startswith("scroll-to "):
                last = int(line.split()[1])
            elif line.startswith("dialog DLG_DIALOG_FIND_BASIC") and last is not None:
                out.append(last)
                last = None
        if last is not None:
            out.append(last)
        return out


def find():
    """Return searches; the hit stays visible beside the dialog; Find Again after Highlight all
    goes on from the current hit."""
    want = scripted_hits()
    check(len(want) == 4 and len(set(want[:2] + want[3:])) == 3,
          "find: the scripted presses reach three lanterns and the last of Highlight all (%s)" % want)
    h = Host("find", [FIND_PDF])
    try:
        if not (check(h.wait(r"^window-ready$") is not None, "find: the page is shown")
                and h.settle()):
            return
        at = h.mark()
        h.click("button", "Zrvk:KIVTool")
        check(h.wait(r"^tool-active KIV$", after=at) is not None, "find: the KIV tool is active")
        # the whole page in the window: its middle lies under a dialog centred on the screen
        at = h.mark()
        for _ in range(3):
            xdo("key", "minus")
        zoomed = h.wait_count(r"^zoom ", 3, after=at) == 3
        zoom = float([l for l in h.lines()[at:] if l.startswith("zoom ")][-1].split()[1])
        check(zoomed and h.wait_view(lambda v: abs(v[4] - zoom) < 1e-4, after=at) is not None,
              "find: zoomed out three times to %.4f" % zoom)
        at = h.mark()
        h.click("menu", "Edit")
        check(h.wait(r"^geometry menu-item Zrvk:Find_Skorrel ", after=at) is not None,
              "find: the Edit menu holds the plug-in's Find")
        h.click("menu-item", "Zrvk:Find_Skorrel")
        if not check(h.wait(r'^window-shown "KIV Find"$', after=at) is not None, "find: the dialog is shown"):
            return
        h.keys_in("KIV Find", "GtkEntry", after=at)
        first_box = window_harness.wait_for(lambda: dialog_rect("KIV Find"))
        h.shot("dialog")
        got = []

        def hit(press, what):
            at = h.mark()
            press()
            line = h.wait(r"^progress end$", after=at) and h.wait(r"^geometry shown-rect ", after=at)
            if not check(line is not None, "find: %s found a hit" % what):
                return None
            # the last rectangle shown after the press
            rects = [l for l in h.lines()[at:] if l.startswith("geometry shown-rect ")]
            r = shown_rect(rects[-1])
            g = [l.split() for l in h.lines() if l.startswith("geometry view ")][-1]
            ox, zoom = int(g[2]), float(g[6].split("=")[1])
            got.append(round((r[0] - ox) / zoom))
            # the dialog moves out of the way once the hit is shown: until it has, or the guard
            box = window_harness.wait_for(
                lambda: (lambda b: b if b is not None and not overlap(r, b) else None)(
                    dialog_rect("KIV Find"))) or dialog_rect("KIV Find")
            check(box is not None and not overlap(r, box),
                  "find: after %s the dialog %s leaves the hit %s visible" % (what, box, r))
            return r

        first = hit(lambda: type_and_return("lantern"), "Return in the field")
        if first is not None:
            check(first_box is not None and overlap(first, first_box),
                  "find: the dialog as it opened covered the first hit (%s over %s)" % (first_box, first))
            check(h.wait(r'^window-moved "KIV Find" ') is not None, "find: the dialog moved beside the hit")
        h.shot("hit-1")
        hit(lambda: xdo("key", "Return"), "Return again (Find Again)")
        h.shot("hit-2")
        # Highlight all: the button after Find (Tab from the field past the four boxes and Find)
        def highlight():
            for _ in range(6):
                xdo("key", "Tab")
            xdo("key", "space")
        hit(highlight, "Highlight all")
        h.shot("highlight-all")
        # back to Find and press it: the next lantern after the current one
        def again():
            xdo("key", "shift+Tab")
            xdo("key", "space")
        hit(again, "Find Again after Highlight all")
        h.shot("after-highlight-all")
        close = all(abs(a - b) <= 3 for a, b in zip(got, want))
        check(len(got) == 4 and close, "find: the hits of the window are the script's (%s, %s)" % (got, want))
    finally:
        h.quit()


def main():
    work = tempfile.mkdtemp(prefix="kivviewer-")
    try:
        return window_harness.run(KIVHOST, PLUGINS, OUT,
                                  [lambda: encrypted(work), lambda: refused(work), find])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
