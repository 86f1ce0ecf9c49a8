#!/usr/bin/python3
"""kivhost's window driven with real pointer and key events (xdotool) under a virtual display
with a window manager (openbox); the desktop clipboard read with xclip; screenshots of the
window written to the output folder (Pillow).

    window_test.py KIVHOST PLUGIN_DIR PDF OUT_DIR [--copy | --probe] [--kivprobe=PATH]

The window logs where its buttons, menus, pop-up items and page are on the screen
("geometry ..." lines of the event log); every pointer event goes to those places.
--copy also checks that a drag over a text block and Copy put the block's words on the desktop
clipboard (needs the plug-in's copy command). --probe runs the window with the probe plug-in of
host/tests/probe (PLUGIN_DIR is its folder), which uses the host's drag rectangle, inverted
drawing, UTF-16 clipboard, progress monitor, alert, file dialog and scrolling. --kivprobe names
the kivprobe that tells the engine's version the About box must show. A quit asked for while a
dialog or the plug-in's work runs must leave the host running, and every host must end with
status 0 and no sanitizer report."""
import os
import re
import subprocess
import sys

import window_harness
from window_harness import (HANG, active_window, check, clipboard, dwell, grab, main_window,
                            pause, set_clipboard, wait_clipboard, wait_for, wm_close, xdo)

KIVHOST, PLUGINS, PDF, OUT = sys.argv[1:5]
WITH_COPY = "--copy" in sys.argv[5:]
PROBE = "--probe" in sys.argv[5:]
KIVPROBE = next((a.split("=", 1)[1] for a in sys.argv[5:] if a.startswith("--kivprobe=")), None)


def engine_version():
    """The engine's version as zolt reports it, through kivprobe: what the About box reads."""
    if KIVPROBE is None:
        return None
    r = subprocess.run([KIVPROBE, "zolt", PDF, "version"], capture_output=True, text=True,
                       timeout=HANG)
    w = r.stdout.split()
    return w[1] if r.returncode == 0 and len(w) == 2 and w[0] == "string" else None


class Host(window_harness.Host):
    def __init__(self, lang, name=None, first=None, pdf=PDF):
        super().__init__(OUT, name or lang, ([first] if first else []) + ([pdf] if pdf else []),
                         lang)
        self.lang = self.name

    def dialog_texts(self, after, title):
        """The dialog titled TITLE as first laid out after the mark: its size and place on the
        screen (w, h, x, y) and its texts, each as (x, y, w, h, needed w, needed h, text) inside
        it; (None, []) until its lines are complete. Other dialogs laid out meanwhile (the find
        dialog under it relays out too) are not its texts."""
        named = window_harness.quote(title)
        rx = re.compile(r'^dialog-label (-?\d+) (-?\d+) (\d+) (\d+) needs (\d+) (\d+) "(.*)"$')
        size, labels = None, []
        for line in self.lines()[after:]:
            if line.startswith("dialog-size "):
                w = line.split(" ", 6)
                size = ((int(w[1]), int(w[2]), int(w[4]), int(w[5])) if len(w) == 7 and w[6] == named
                        else None)
                labels = []
            elif line == "dialog-done " + named and size is not None:
                return size, labels
            elif size is not None:
                m = rx.match(line)
                if m:
                    text = re.sub(r"\\(.)", r"\1", m.group(7))
                    labels.append(tuple(int(v) for v in m.groups()[:6]) + (text,))
        return None, []


def dark_pixels(img, box):
    crop = img.convert("L").crop(box)
    return sum(1 for v in crop.getdata() if v < 100)


def check_layout(name, size, labels, minimum):
    """No text of a dialog clipped (smaller than it needs), outside the dialog or over another."""
    problems = []
    for x, y, w, h, nw, nh, t in labels:
        if w < nw or h < nh:
            problems.append("%r clipped (%dx%d, needs %dx%d)" % (t, w, h, nw, nh))
        if x < 0 or y < 0 or x + w > size[0] or y + h > size[1]:
            problems.append("%r outside the dialog" % t)
    for i, a in enumerate(labels):
        for b in labels[i + 1:]:
            if a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]:
                problems.append("%r over %r" % (a[6], b[6]))
    check(len(labels) >= minimum and not problems,
          "%s: %d texts, none clipped or overlapping %s" % (name, len(labels), problems))


FIND_TITLE = {"ENU": "KIV Find", "DEU": "KIV Suchen"}


def page_words(pdf, page):
    """The words of a page with their boxes (left, top, right, bottom in points from the page's
    top left corner), as pdftotext -bbox gives them: the outside reference for the selection."""
    r = subprocess.run(["pdftotext", "-bbox", "-f", str(page), "-l", str(page), pdf, "-"],
                       capture_output=True, text=True, timeout=60)
    rx = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">'
                    r'([^<]*)</word>')
    return [(float(a), float(b), float(c), float(d), t) for a, b, c, d, t in rx.findall(r.stdout)]


def selection_pixels(lang, before, after, drag):
    """Screenshots before and after the drag, each with the window's and the view's geometry
    (win, (x0, y0, zoom)) then: every pixel in the box of each word inside the dragged rectangle
    (page points, top left origin) has turned into its inverse, and every other word of the
    page and the page's white beside the selection are unchanged. The middle of each box is
    compared, so that the box edges of two readers of the same fonts need not agree. The
    results, as (passed, what) pairs."""
    words = page_words(PDF, 1)
    l, t, r, b = drag

    def grey(shot, box):
        img, win, (x0, y0, zoom) = shot
        return list(img.convert("L").crop((int(round(box[0] * zoom + x0 - win[0])),
                                           int(round(box[1] * zoom + y0 - win[1])),
                                           int(round(box[2] * zoom + x0 - win[0])),
                                           int(round(box[3] * zoom + y0 - win[1])))).getdata())

    def middle(w):
        cx, cy = (w[0] + w[2]) / 2, (w[1] + w[3]) / 2
        hw, hh = (w[2] - w[0]) * 0.35, (w[3] - w[1]) * 0.3
        return (cx - hw, cy - hh, cx + hw, cy + hh)

    def shares(box):
        """(share turned into its inverse, share unchanged, share of ink before)"""
        a, z = grey(before, box), grey(after, box)
        n = min(len(a), len(z))
        if n == 0:
            return (0.0, 0.0, 0.0)
        inv = sum(1 for p, q in zip(a, z) if abs(q - (255 - p)) < 64) / n
        same = sum(1 for p, q in zip(a, z) if abs(q - p) < 64) / n
        return (inv, same, sum(1 for p in a if p < 128) / n)

    inside = [w for w in words if l < (w[0] + w[2]) / 2 < r and t < (w[1] + w[3]) / 2 < b]
    outside = [w for w in words if w not in inside]
    bad_in, bad_out = [], []
    for w in inside:
        inv, same, ink = shares(middle(w))
        if inv < 0.85 or ink < 0.05:
            bad_in.append((w[4], round(inv, 2), round(ink, 2)))
    for w in outside:
        inv, same, ink = shares(middle(w))
        if same < 0.9 or ink < 0.05:
            bad_out.append((w[4], round(same, 2), round(ink, 2)))
    # the white between the two columns, beside the dragged lines
    gap = grey(after, (r + 5, t, r + 30, b))
    white = sum(1 for v in gap if v > 200) / len(gap) if gap else 0.0
    return [(len(inside) >= 30 and not bad_in,
             "%s: the %d dragged words' boxes are inverted (not: %s)"
             % (lang, len(inside), bad_in[:5])),
            (len(outside) >= 20 and not bad_out,
             "%s: the %d other words are unchanged (changed: %s)"
             % (lang, len(outside), bad_out[:5])),
            (white > 0.98, "%s: the page beside the selection stays white (%.3f)" % (lang, white))]


ABOUT = {"ENU": ("About Zarvek KIV plugin", "Based on Zarvek KIV %s",
                 "This plugin works with Acrobat 8-10"),
         "DEU": ("Zarvek KIV", "auf Basis von Zarvek KIV %s",
                 "Dieses Plugin funktioniert mit Acrobat 8-10")}
LOGO_BLUE = (0x1F, 0x4E, 0x8C)


def open_about(h, lang):
    """The About box from the Help menu's About submenu; the log mark before it, or None."""
    at = h.mark()
    h.click("menu", "Help")
    if not check(h.wait(r"^geometry menu-item AboutExtensionsItem ", after=at) is not None,
                 "%s: the Help menu opened" % lang):
        return None
    g = h.geometry("menu-item", "AboutExtensionsItem")
    xdo("mousemove", g[0] + 10, g[1] + g[3] // 2)
    pause()
    xdo("mousemove", g[0] + g[2] // 2, g[1] + g[3] // 2)
    if not check(h.wait(r"^geometry menu-item Zrvk:KIV_about ", after=at) is not None,
                 "%s: the About submenu holds the plug-in's item" % lang):
        return None
    h.click("menu-item", "Zrvk:KIV_about")
    check(h.wait(r"^menu Zrvk:KIV_about execute$", after=at) is not None, "%s: About chosen" % lang)
    title = ABOUT[lang][0]
    if not check(h.wait(r'^window-shown "%s"$' % re.escape(title), after=at) is not None,
                 "%s: the About box %r is shown" % (lang, title)):
        return None
    check(h.wait(r"^dialog-done %s$" % re.escape(window_harness.quote(title)), after=at) is not None,
          "%s: the About box is laid out" % lang)
    check(h.wait(r'^keys %s ' % re.escape(window_harness.quote(title)), after=at) is not None,
          "%s: the About box has the keys" % lang)
    return at


def about_box(h, lang):
    """The About box over the window (and over the find dialog, still open): the engine's
    version as zolt gives it, the host versions and the plug-in's version, no text clipped;
    Escape (English) or a click on OK (German) closes it and the host runs on."""
    title, based, hosts = ABOUT[lang]
    at = open_about(h, lang)
    if at is None:
        return
    version = engine_version()
    check(version is not None and re.fullmatch(r"\d+(\.\d+)+", version) is not None,
          "%s: kivprobe tells the engine's version (%s)" % (lang, version))
    size, labels = h.dialog_texts(at, title)
    texts = [l[6] for l in labels]
    check(texts[:3] == [based % version, hosts, "Version 4.3"],
          "%s: the About box shows the engine's version %s, the hosts and the plug-in's version: %r"
          % (lang, version, texts))
    check_layout("%s About" % lang, size, labels, 4)
    win = h.geometry("window")
    act = active_window()
    if check(act is not None and act[0] == title, "%s: the About box has the focus (%s)" % (lang, act)):
        aw, ah, ax, ay = size
        check(abs(ax + aw // 2 - (win[0] + win[2] // 2)) < 60
              and abs(ay + ah // 2 - (win[1] + win[3] // 2)) < 80,
              "%s: the About box is centred on the window" % lang)
        # on top of the floating find dialog: the logo's blue where the box is, once drawn
        def logo():
            img = grab().convert("RGB").crop((ax, ay, ax + aw, ay + ah))
            return sum(1 for p in img.getdata() if p == LOGO_BLUE)
        blue = wait_for(lambda: logo() > 1000) and logo()
        h.screenshot("about")
        check(blue > 1000, "%s: the About box is on top, its logo shown (%d pixels)" % (lang, blue))
        ok = [l for l in labels if l[6] == "OK"]
        mark = h.mark()
        if lang == "ENU" or not ok:
            xdo("key", "Escape")
            how = "Escape"
        else:
            x, y, w, hh = ok[0][:4]
            xdo("mousemove", ax + x + w // 2, ay + y + hh // 2)
            pause()
            xdo("click", 1)
            how = "OK"
        check(h.wait(r'^window-hidden "%s"$' % re.escape(title), after=mark) is not None,
              "%s: %s closed the About box" % (lang, how))
        check(h.proc.poll() is None, "%s: the host runs on after the About box" % lang)


def quit_during_about(h, lang):
    """Quit asked for while the About box runs its modal loop: Ctrl+Q to the box and to the
    window under it, and the window manager's close of the window. The host goes on with the
    plug-in loaded; after the box is closed it quits cleanly (Host.quit)."""
    at = open_about(h, lang)
    if at is None:
        return
    main = main_window()
    xdo("key", "ctrl+q")
    if check(main is not None, "%s: the window is found" % lang):
        # the box's grab keeps both from the window: nothing happens, so nothing to wait for
        xdo("key", "--window", main, "ctrl+q")
        wm_close(main)
        dwell()
    lines = h.lines()[at:]
    check(h.proc.poll() is None and "unload true" not in lines and "dlclose" not in lines,
          "%s: a quit while the About box runs leaves the host and the plug-in running" % lang)
    check(not any(l.startswith("window-hidden") for l in lines),
          "%s: the About box is still shown" % lang)
    mark = h.mark()
    xdo("key", "Escape")
    check(h.wait(r'^window-hidden "%s"$' % re.escape(ABOUT[lang][0]), after=mark)
          is not None, "%s: Escape closed the About box" % lang)
    # the keys were sent before the Escape, so they have been handled by now
    lines = h.lines()[at:]
    check(h.proc.poll() is None and "unload true" not in lines,
          "%s: the host runs on after the quits it refused" % lang)


def session(lang):
    set_clipboard("before kivhost")
    check(clipboard() == "before kivhost", "%s: xclip holds the text put before" % lang)
    h = Host(lang)
    if not (check(h.wait(r"^window-ready$") is not None, "%s: the window is ready" % lang)
            and h.settle()):
        h.end()
        return
    lines = h.lines()
    check("init true" in lines, "%s: the plug-in started in the window's GTK loop" % lang)
    v = h.view()
    x0, y0, vw, vh, zoom, page = v
    check(page == 1 and vw < vh, "%s: page 1 upright (%dx%d)" % (lang, vw, vh))
    check(abs(vw - 612 * zoom) <= 2, "%s: the page is 612 points wide at zoom %.3f" % (lang, zoom))

    # the plug-in's toolbar button, clicked with the pointer
    at = h.mark()
    h.click("button", "Zrvk:KIVTool")
    check(h.wait(r"^button Zrvk:KIVTool execute$", after=at) is not None,
          "%s: the KIV tool button ran the plug-in's command" % lang)
    check(h.wait(r"^tool-active KIV$", after=at) is not None, "%s: the KIV tool is active" % lang)
    check(h.wait(r"^menu-item-add Edit \d+ Zrvk:KIV_Copy ", after=at) is not None,
          "%s: the Edit menu holds the plug-in's Copy while its tool is active" % lang)

    # the page before the drag, once drawn, to tell the selection's inversion from the text's
    # own pixels
    v = h.view()
    win = h.geometry("window")
    block = (x0 + int(64 * zoom) - win[0], y0 + int(96 * zoom) - win[1],
             x0 + int(280 * zoom) - win[0], y0 + int(192 * zoom) - win[1])
    check(wait_for(lambda: dark_pixels(h.screenshot("columns-before")[0], block) > 300),
          "%s: text rendered in the block to drag" % lang)
    before = (h.screenshot("columns-before")[0], win, (v[0], v[1], v[4]))
    # a drag over the left column's text block, with real pointer events
    sx, sy = x0 + int(64 * zoom), y0 + int(96 * zoom)
    ex, ey = x0 + int(280 * zoom), y0 + int(192 * zoom)
    at = h.mark()
    xdo("mousemove", sx, sy)
    pause()
    xdo("mousedown", 1)
    for k in range(1, 11):
        xdo("mousemove", sx + (ex - sx) * k // 10, sy + (ey - sy) * k // 10)
    xdo("mouseup", 1)
    click = h.wait(r"^click -?\d+ -?\d+$", after=at)
    if check(click is not None, "%s: the press reached the tool as a click" % lang):
        cx, cy = (int(v) for v in click.split()[1:3])
        check(abs(cx - (sx - x0)) <= 2 and abs(cy - (sy - y0)) <= 2,
              "%s: at the device point pressed (%d %d)" % (lang, cx, cy))
    drag = h.wait(r"^drag-rect ", after=at)
    if check(drag is not None, "%s: the tool tracked the drag" % lang):
        l, t, r, b = (int(v) for v in drag.split()[1:5])
        check(abs(l - (sx - x0)) <= 3 and abs(r - (ex - x0)) <= 3 and abs(b - (ey - y0)) <= 3,
              "%s: the drag rectangle followed the pointer (%d %d %d %d)" % (lang, l, t, r, b))
    check(h.wait(r"^draw invert ", after=at) is not None,
          "%s: the selection drawn inverted" % lang)
    # the screen as it shows the selection: each screenshot until the checks hold or the guard
    v = h.view()
    dragged = ((sx - x0) / zoom, (sy - y0) / zoom, (ex - x0) / zoom, (ey - y0) / zoom)
    results = []

    def selection_shown():
        img, _ = h.screenshot("columns-selection")
        results[:] = selection_pixels(lang, before, (img, h.geometry("window"), (v[0], v[1], v[4])),
                                      dragged)
        return all(ok for ok, _ in results)
    wait_for(selection_shown, step=0.2)
    for ok, what in results:
        check(ok, what)

    # Copy through the menus' shortcut
    at = h.mark()
    xdo("key", "ctrl+c")
    copy = h.wait(r"^menu Zrvk:KIV_Copy (execute|disabled)$", after=at)
    check(copy == "menu Zrvk:KIV_Copy execute",
          "%s: Ctrl+C ran the plug-in's Copy item, enabled by the selection (%s)" % (lang, copy))
    if WITH_COPY:
        check(h.wait(r"^desktop-clipboard [1-9]", after=at) is not None,
              "%s: the host set the desktop clipboard" % lang)
        text = wait_clipboard(lambda t: t != "before kivhost")
        # the shipped configuration copies the page's text: punctuation on its word, the
        # lines as the page has them
        words = ["Rivers", "carry", "valleys,", "towns", "meadows", "shine."]
        got = [w for w in words if w in text.split()]
        check(len(got) == len(words), "%s: the desktop clipboard holds the block's words: %r"
              % (lang, text[:200]))
        check("Lighthouses" not in text, "%s: and not the other column's" % lang)
        check(text.count("\n") >= 3, "%s: the copy keeps the page's line breaks" % lang)

    # the plug-in's right-click menu; Empty Clipboard empties the desktop's clipboard too
    set_clipboard("still here")
    at = h.mark()
    win = h.geometry("window")
    xdo("mousemove", x0 + int(400 * zoom), min(y0 + int(400 * zoom), win[1] + win[3] - 80))
    pause()
    xdo("click", 3)
    check(h.wait(r"^popup Zrvk:KIVRightClick ", after=at) is not None, "%s: the pop-up menu opened" % lang)
    check(h.wait(r"^geometry popup-item Zrvk:KIV_RC_EmptyClipboard ", after=at) is not None,
          "%s: its items are on the screen" % lang)
    h.screenshot("popup")
    h.click("popup-item", "Zrvk:KIV_RC_EmptyClipboard")
    check(h.wait(r"^popup-choose Zrvk:KIV_RC_EmptyClipboard execute$", after=at) is not None,
          "%s: Empty Clipboard chosen with the pointer" % lang)
    check(h.wait(r"^desktop-clipboard 0$", after=at) is not None,
          "%s: the host emptied the desktop clipboard" % lang)
    check(wait_clipboard(lambda t: t == "") == "", "%s: xclip reads an empty clipboard" % lang)

    at = h.mark()
    # the turned page through the page field
    g = h.geometry("page-field")
    xdo("mousemove", g[0] + g[2] // 2, g[1] + g[3] // 2)
    pause()
    xdo("click", "--repeat", 3, 1)
    h.keys_in(h.title(), "GtkEntry", after=at)
    xdo("type", "2")
    xdo("key", "Return")
    check(h.wait(r"^page 2$", after=at) is not None, "%s: page 2 chosen in the page field" % lang)
    v = h.wait_view(lambda v: v[5] == 2, after=at)
    check(v is not None and v[5] == 2 and v[2] > v[3],
          "%s: page 2 shown turned, wider than high (%s)" % (lang, v))
    win = h.geometry("window")
    page = (v[0] - win[0], v[1] - win[1], v[0] - win[0] + v[2], v[1] - win[1] + v[3])
    check(wait_for(lambda: dark_pixels(h.screenshot("rotated")[0], page) > 500),
          "%s: the turned page's text is rendered" % lang)

    # keys: Page Down to page 3, then find
    at = h.mark()
    xdo("mousemove", v[0] + 20, v[1] + 20)
    xdo("key", "Next")
    check(h.wait(r"^page 3$", after=at) is not None, "%s: Page Down shows page 3" % lang)
    # the Edit menu while the tool is active holds the plug-in's items, in the viewer's
    # language; its Find opens the find dialog over the window
    at = h.mark()
    h.click("menu", "Edit")
    check(h.wait(r"^geometry menu-item Zrvk:Find_Skorrel ", after=at) is not None,
          "%s: the Edit menu opened with the plug-in's Find" % lang)
    h.screenshot("edit-menu")
    h.click("menu-item", "Zrvk:Find_Skorrel")
    found = h.wait(r"^menu Zrvk:Find_Skorrel (execute|disabled)$", after=at)
    check(found == "menu Zrvk:Find_Skorrel execute",
          "%s: the plug-in's Find chosen, and enabled (%s)" % (lang, found))
    title = FIND_TITLE[lang]
    dialog = h.wait(r'^window-shown "%s"$' % re.escape(title), after=at)
    if check(dialog is not None, "%s: the find dialog %r is shown" % (lang, title)):
        h.keys_in(title, "GtkEntry", after=at)
        mark = h.mark()
        xdo("type", "zebra")
        xdo("key", "Return")
        # the page's only zebra, found and shown inverted
        check(h.wait(r"^progress end$", after=mark) is not None
              and h.wait(r"^draw invert ", after=mark) is not None,
              "%s: the find ran and showed its hit" % lang)
        h.screenshot("find")
        xdo("key", "Escape")

    # the plug-in's About box from the Help menu's submenu: a modal dialog centred on the
    # window, above the find dialog
    about_box(h, lang)
    if lang == "ENU":
        quit_during_about(h, lang)
    xdo("key", "Escape")

    # quit from the keyboard: the plug-in unloads and the host ends cleanly
    h.quit()


def choose(h, item, menu="Probe"):
    at = h.mark()
    h.click("menu", menu)
    check(h.wait(r"^geometry menu-item %s " % item, after=at) is not None, "menu %s open" % menu)
    h.click("menu-item", item)
    return at


def probe_session():
    # two documents in tabs: the second opened is the front one
    sample = os.path.join(os.path.dirname(PDF), "..", "sample.pdf")
    h = Host("ENU", "probe", sample)
    if not (check(h.wait(r"^window-ready$") is not None, "probe: the window is ready")
            and h.settle()):
        h.end()
        return
    # the toolbar is laid out again once the page is fitted: its button has its place after that
    check(wait_for(lambda: h.geometry("button", "Probe:Tool") is not None),
          "probe: its button is shown")
    x0, y0, vw, vh, zoom, page = h.view()

    at = h.mark()
    h.click("button", "Probe:Tool")
    check(h.wait(r"^tool-active Probe$", after=at) is not None, "probe: its tool is active")
    # a drag: the host tracks it with a rubber band and hands the rectangle to the tool, whose
    # draw procedure inverts and outlines it over the page
    sx, sy = x0 + int(64 * zoom), y0 + int(96 * zoom)
    ex, ey = x0 + int(280 * zoom), y0 + int(192 * zoom)
    at = h.mark()
    xdo("mousemove", sx, sy)
    pause()
    xdo("mousedown", 1)
    for k in range(1, 11):
        xdo("mousemove", sx + (ex - sx) * k // 10, sy + (ey - sy) * k // 10)
    win = h.geometry("window")

    # the rubber band: dashes on the page's white along the top edge while the button is down
    def band():
        img = h.screenshot("rubber-band")[0].convert("L")
        top = img.crop((sx + 10 - win[0], sy - win[1], ex - 10 - win[0], sy + 1 - win[1]))
        return sum(1 for v in top.getdata() if v < 80)
    dark = wait_for(lambda: band() > 20, step=0.1) and band()
    xdo("mouseup", 1)
    drag = h.wait(r"^drag-rect ", after=at)
    if check(drag is not None, "probe: the tool got a drag rectangle"):
        l, t, r, b = (int(v) for v in drag.split()[1:5])
        check(abs(l - (sx - x0)) <= 2 and abs(t - (sy - y0)) <= 2 and abs(r - (ex - x0)) <= 2
              and abs(b - (ey - y0)) <= 2,
              "probe: it is the rectangle dragged (%d %d %d %d)" % (l, t, r, b))
    check(dark > 20, "probe: a rubber band was drawn during the drag (%d dark pixels)" % dark)
    check(h.wait(r"^draw invert ", after=at) is not None, "probe: the selection drawn inverted")

    def inverted():
        img = h.screenshot("inverted")[0].convert("L")
        values = list(img.crop((sx + 3 - win[0], sy + 3 - win[1], ex - 3 - win[0],
                                ey - 3 - win[1])).getdata())
        return sum(1 for v in values if v < 60), len(values)
    wait_for(lambda: inverted()[0] > inverted()[1] * 0.6, step=0.1)
    black, n = inverted()
    check(black > n * 0.6,
          "probe: the page's white is inverted inside the selection (%d of %d dark)"
          % (black, n))

    # UTF-16 text on the host's clipboard reaches other programs as UTF-8
    at = choose(h, "Probe:Copy")
    check(h.wait(r"^desktop-clipboard ", after=at) is not None, "probe: the desktop clipboard set")
    text = wait_clipboard(lambda t: t == "Gr\u00fc\u00dfe, \u4e16\u754c")
    check(text == "Gr\u00fc\u00dfe, \u4e16\u754c", "probe: xclip reads %r" % text)

    # the progress monitor: a real bar whose Cancel stops the work
    at = choose(h, "Probe:Progress")
    check(h.wait(r"^progress value 5$", after=at) is not None, "probe: the progress runs")
    check(h.wait(r"^geometry cancel ", after=at) is not None, "probe: Cancel is shown")
    h.screenshot("progress")
    # while the plug-in works, Ctrl+Q and the window manager's close are refused
    mark = h.mark()
    xdo("key", "ctrl+q")
    main = main_window()
    if check(main is not None, "probe: the window is found"):
        wm_close(main)
    refused = h.wait_count(r"^quit refused", 2, after=mark)
    check(refused == 2, "probe: both quits during the progress run refused (%d)" % refused)
    value = h.wait(r"^progress value \d+$", after=h.mark())
    check(value is not None and h.proc.poll() is None and "dlclose" not in h.lines()[mark:],
          "probe: the work and the host go on (%s)" % value)
    h.click("cancel", None)
    cancel = h.wait(r"^cancel at \d+$", after=at)
    check(cancel is not None and int(cancel.split()[2]) < 100,
          "probe: Cancel stopped the work (%s)" % cancel)
    check(h.wait(r"^progress end$", after=at) is not None, "probe: the progress ended")

    # an alert is a real message dialog centred on the window; Return takes its first button
    at = choose(h, "Probe:Alert")
    shown = h.wait(r"^window-shown ", after=at)
    if check(shown is not None, "probe: the alert is shown"):
        h.keys_in(shown.split(" ", 1)[1][1:-1], None, after=at)
    act = active_window()
    if check(act is not None and act[0] != h.title(), "probe: the alert has the focus (%s)" % (act,)):
        ax, ay, aw, ah = act[1:]
        cx, cy = ax + aw // 2, ay + ah // 2
        wx, wy = win[0] + win[2] // 2, win[1] + win[3] // 2
        check(abs(cx - wx) < 60 and abs(cy - wy) < 80,
              "probe: centred on the window (%d,%d vs %d,%d)" % (cx, cy, wx, wy))
    h.screenshot("alert")
    xdo("key", "Return")
    check(h.wait(r'^alert icon=2 "Probe alert: continue\?" buttons="OK","Cancel" -> 1 \(user\)$',
                 after=at) is not None, "probe: the alert answered 1 by the person")

    # the file dialog is GTK's; a name typed there comes back as the path
    target = os.path.join(OUT, "probe-saved.txt")
    at = choose(h, "Probe:Save")
    check(h.wait(r"^window-shown ", after=at) is not None, "probe: the file dialog is shown")
    h.keys_in("Probe save", None, after=at)
    h.screenshot("file-dialog")
    xdo("key", "ctrl+a")
    xdo("type", target)
    xdo("key", "Return")
    check(h.wait(r'^file-dialog save "Probe save" initial="probe.txt" -> %s \(user\)$'
                 % re.escape(target), after=at) is not None, "probe: the path chosen came back")

    # scrolling to a rectangle at the page's bottom moves the page up
    before = h.view()
    at = choose(h, "Probe:Scroll")
    check(h.wait(r"^scroll-to ", after=at) is not None, "probe: scroll asked for")
    after = h.wait_view(lambda v: v[1] < before[1] - 200, after=at) or h.view()
    check(after[1] < before[1] - 200, "probe: the page moved up (%d -> %d)" % (before[1], after[1]))

    # a double click reaches the tool with a count of 2
    at = h.mark()
    xdo("mousemove", x0 + 300, after[1] + int(600 * zoom))
    xdo("click", "--repeat", 2, "--delay", 80, 1)
    check(h.wait(r"^click -?\d+ -?\d+ 2$", after=at) is not None, "probe: a double click")

    # zoom with the keyboard
    at = h.mark()
    xdo("key", "plus")
    z = h.wait(r"^zoom ", after=at)
    check(z is not None and abs(float(z.split()[1]) - zoom * 1.25) < 0.01,
          "probe: + zooms in by a quarter (%s)" % z)
    v = h.wait_view(lambda v: abs(v[2] - 612 * zoom * 1.25) <= 3, after=at) or h.view()
    check(v is not None and abs(v[2] - 612 * zoom * 1.25) <= 3, "probe: the page is wider (%s)" % (v,))

    # the host's hand tool moves the page with the pointer
    at = h.mark()
    h.click("button", "Hand")
    check(h.wait(r"^tool-active Hand$", after=at) is not None, "probe: the hand tool is active")
    before = h.view()
    cx, cy = win[0] + win[2] // 2, win[1] + win[3] // 2
    # towards the side the page can move to: down when it is scrolled, else up
    step = 30 if before[1] < 200 else -30
    xdo("mousemove", cx, cy)
    xdo("mousedown", 1)
    # the drag is measured from where the page stood when the host took the press: the view
    # logged before may be older than the last scroll of the zoom
    start = h.wait(r"^pan-start -?\d+ -?\d+$", after=at)
    check(start is not None, "probe: the host took the hand's press (%s)" % start)
    y0 = int(start.split()[2]) if start else before[1]
    for k in range(1, 6):
        xdo("mousemove", cx, cy + step * k)
    xdo("mouseup", 1)
    after = h.wait_view(lambda v: (v[1] - y0) * step > 100, after=at) or h.view()
    check((after[1] - y0) * step > 0 and abs(after[1] - y0) > 100,
          "probe: the hand dragged the page (%d -> %d)" % (y0, after[1]))
    check(not any(l.startswith("click") for l in h.lines()[at:]),
          "probe: the hand tool's drag is the host's, not the plug-in's")

    # the other tab becomes the front document
    at = h.mark()
    h.click("tab", "1")
    check(h.wait(r"^notify 2$", after=at) is not None, "probe: the front document changed")
    v = h.wait_view(lambda v: v[5] == 1 and abs(v[2] - 612 * v[4]) <= 2, after=at) or h.view()
    check(v is not None and v[5] == 1 and abs(v[2] - 612 * v[4]) <= 2,
          "probe: the first tab's page is shown (%s)" % (v,))
    h.screenshot("tabs")
    h.quit()


def odd_boxes_session():
    """Page boxes from the file that are huge, empty or beyond any real: the window stays
    within what the toolkit can draw and ends cleanly."""
    odd = os.path.join(os.path.dirname(PDF), "oddboxes.pdf")
    h = Host("ENU", "oddboxes", odd, None)
    if not (check(h.wait(r"^window-ready$") is not None, "odd boxes: the window is ready")
            and h.settle()):
        h.end()
        return
    for page in (1, 2, 3):
        at = 0
        if page > 1:
            at = h.mark()
            xdo("key", "Next")
            check(h.wait(r"^page %d$" % page, after=at) is not None, "odd boxes: page %d" % page)
        v = h.wait_view(lambda v: v[5] == page, after=at)
        check(v is not None and v[5] == page and 0 < v[2] <= 30000 and 0 < v[3] <= 30000,
              "odd boxes: page %d shown at a drawable size (%s)" % (page, v))
        h.screenshot("page%d" % page)
    h.quit()


def main():
    if PROBE:
        sessions = [probe_session, odd_boxes_session]
    else:
        sessions = [lambda: session("ENU"), lambda: session("DEU")]
    return window_harness.run(KIVHOST, PLUGINS, OUT, sessions)


if __name__ == "__main__":
    sys.exit(main())
