"""What the window tests share: the window manager on the test's display, kivhost started with
an event log, waits for what the log, the screen or the clipboard shows, pointer and key events
(xdotool), the desktop clipboard (xclip), screenshots (Pillow) and the checks' tally.

Every wait is for the event itself: a log line, the window placed by the window manager, the
keyboard in a dialog's field, the pixels on the screen, the clipboard's text. HANG only guards
against an event that never comes; a slow or busy machine makes a test slower, never failing."""
import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import time

from PIL import ImageGrab

# A hang guard, not a measure: what has not come by then is not coming.
HANG = 90.0
# The page fitted to the width of its view area leaves the grey border on both sides (12 device
# pixels each) and room for the scroll bar (18).
FIT_WIDTH_BORDER = 2 * 12 + 18
failures = []


def check(ok, what, why=None):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or why is None else " (%s)" % why),
          flush=True)
    if not ok:
        failures.append(what)
    return ok


def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=HANG)


def pause():
    """Between a pointer's move and its press: the press then has a later server time than the
    move (menus take a press that comes with their opening as part of it). Waits for nothing."""
    time.sleep(0.1)


def dwell():
    """Before a check that something did not happen (a quit refused without a word): time for
    it to happen if it would. A slow machine can only make such a check miss a fault, never fail
    a sound program; a check that something happened waits for it instead."""
    time.sleep(1.0)


def wait_for(probe, timeout=HANG, step=0.05):
    """Polls probe() until it gives something true; that value, or the last one at the guard."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def fresh_folder(path):
    """An empty output folder: nothing of an earlier run can answer for this one."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def clipboard():
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                       timeout=HANG)
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else ""


def wait_clipboard(accept):
    """The desktop clipboard's text once accept(text) holds, or its text at the guard."""
    got = []

    def probe():
        got[:] = [clipboard()]
        return accept(got[0])
    wait_for(probe, step=0.1)
    return got[0]


def set_clipboard(text):
    """Puts text on the desktop clipboard through xclip, which keeps serving it in the
    background, until it reads back (the owner before may still be letting go)."""
    def probe():
        p = subprocess.Popen(["xclip", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE)
        p.communicate(text.encode(), timeout=HANG)
        return wait_for(lambda: clipboard() == text, timeout=2, step=0.1)
    return wait_for(probe, step=0.2)


def active_window():
    """(title, x, y, w, h) of the window with the focus, or None."""
    r = subprocess.run(["xdotool", "getactivewindow", "getwindowname", "getwindowgeometry"],
                       capture_output=True, text=True, timeout=HANG)
    m = re.search(r"^([^\n]*)\n.*?Position: (-?\d+),(-?\d+).*?Geometry: (\d+)x(\d+)", r.stdout,
                  re.S)
    if m is None:
        return None
    return (m.group(1),) + tuple(int(v) for v in m.groups()[1:])


def window_ids(title_rx):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_rx],
                          capture_output=True, text=True, timeout=HANG).stdout.split()


def main_window():
    """The host's main window: the largest visible window titled so (a small window of the
    same title can be mapped beside it, e.g. while a menu or tooltip is shown)."""
    ids = window_ids("kivhost$")
    best, area = (ids[0] if ids else None), -1
    for wid in ids:
        r = subprocess.run(["xdotool", "getwindowgeometry", wid], capture_output=True, text=True,
                           timeout=HANG).stdout
        m = re.search(r"Geometry: (\d+)x(\d+)", r)
        if m is not None and int(m.group(1)) * int(m.group(2)) > area:
            best, area = wid, int(m.group(1)) * int(m.group(2))
    return best


def wm_close(window):
    """Asks the window manager to close a window, as its title bar's close button does."""
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(XEvent)]
    d = x.XOpenDisplay(None)
    e = XEvent()
    e.xclient.type = 33  # ClientMessage
    e.xclient.window = int(window)
    e.xclient.message_type = x.XInternAtom(d, b"_NET_CLOSE_WINDOW", 0)
    e.xclient.format = 32
    e.xclient.l[1] = 2  # from a pager or a person's action
    # SubstructureRedirect | SubstructureNotify: to the window manager
    x.XSendEvent(d, x.XDefaultRootWindow(d), 0, (1 << 20) | (1 << 19), ctypes.byref(e))
    x.XFlush(d)
    x.XCloseDisplay(d)


def grab():
    return ImageGrab.grab(xdisplay=os.environ["DISPLAY"])


class Host:
    """One kivhost with its window, its event log and its standard error in the output folder
    (events-NAME.log, stderr-NAME.txt)."""

    def __init__(self, out, name, args, lang="ENU"):
        self.out, self.name = out, name
        self.logpath = os.path.join(out, "events-%s.log" % name)
        self.errpath = os.path.join(out, "stderr-%s.txt" % name)
        for stale in (self.logpath, self.errpath):
            if os.path.exists(stale):
                os.remove(stale)
        self.proc = subprocess.Popen(
            [KIVHOST, "--lang", lang, "--plugins", PLUGINS, "--log", self.logpath] + args,
            stderr=open(self.errpath, "w"))

    def lines(self):
        try:
            with open(self.logpath, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def mark(self):
        return len(self.lines())

    def wait(self, pattern, after=0, timeout=HANG):
        """The first log line from index `after` on matching the pattern, or None (also at once
        when the host has ended without it)."""
        rx = re.compile(pattern)

        def probe():
            for line in self.lines()[after:]:
                if rx.search(line):
                    return line
            return "" if self.proc.poll() is None else None
        end = time.monotonic() + timeout
        while True:
            found = probe()
            if found is None or found or time.monotonic() > end:
                return found or None
            time.sleep(0.05)

    def count(self, pattern, after=0):
        rx = re.compile(pattern)
        return sum(1 for line in self.lines()[after:] if rx.search(line))

    def wait_count(self, pattern, n, after=0):
        """The number of matching lines after the mark once it reaches n (or at the guard)."""
        wait_for(lambda: self.count(pattern, after) >= n or self.proc.poll() is not None)
        return self.count(pattern, after)

    def geometry(self, kind, name=None, lines=None):
        """The latest geometry of a widget: (x, y, w, h, rest...) in screen pixels; None while
        it is not laid out (a rebuilt widget is logged 1 x 1 until it has its place)."""
        found = None
        for line in self.lines() if lines is None else lines:
            w = line.split()
            if len(w) < 6 or w[0] != "geometry" or w[1] != kind:
                continue
            if name is not None:
                if w[2] != name:
                    continue
                w = w[1:]
            if len(w) >= 6:
                found = w[2:] if int(w[4]) > 1 and int(w[5]) > 1 else None
        if found is None:
            return None
        return tuple(int(v) for v in found[:4]) + tuple(found[4:])

    def view(self, lines=None):
        """(x, y, w, h, zoom, page) of the page shown, from the latest "geometry view" line."""
        g = self.geometry("view", lines=lines)
        if g is None:
            return None
        return g[0], g[1], g[2], g[3], float(g[4].split("=")[1]), int(g[5].split("=")[1])

    def wait_view(self, accept, after=0):
        """The view once a "geometry view" line after the mark satisfies accept(view)."""
        def probe():
            v = self.view(self.lines()[after:])
            return v if v is not None and accept(v) else None
        return wait_for(probe)

    def settle(self, page=True):
        """Waits until the window manager has placed the window and given it the keyboard, and
        the window has logged where it is (and where its page is) since: the geometry read then
        is where it stays."""
        seen = {}

        def placed():
            wid = main_window()
            act = active_window()
            seen.update(window=wid, active=act)
            if wid is None or act is None or not act[0].endswith("kivhost"):
                return None
            r = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True,
                               timeout=HANG).stdout
            got = [re.search(r"%s:\s+(-?\d+)" % k, r) for k in
                   ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
            lines = self.lines()
            last = max((k for k, l in enumerate(lines) if l.startswith("geometry window ")),
                       default=None)
            if None in got or last is None:
                return None
            logged = self.geometry("window", lines=lines[last:])
            seen.update(screen=tuple(int(m.group(1)) for m in got), logged=logged)
            return (logged is not None and tuple(int(m.group(1)) for m in got) == logged[:4]
                    and (not page or self.fitted(lines, last)))
        return check(wait_for(placed, step=0.1), "%s: the window is placed and has the keys"
                     % self.name, "last seen: %r" % seen)

    def fitted(self, lines, since):
        """Whether a view was logged since line `since` with the page fitted to the view area's
        width, as a window opens: a view logged before the fit (at zoom 1, while the view area
        had no size yet) does not count."""
        v = self.view(lines[since:])
        area = self.geometry("view-area", lines=lines)
        if v is None or area is None:
            return False
        if abs(v[2] - (area[2] - FIT_WIDTH_BORDER)) <= 2:
            return True
        # a fitted zoom held at its limits: the zoom line comes before the view it gives
        zoom = max((k for k, l in enumerate(lines) if l.startswith("zoom ")), default=None)
        view = max(k for k, l in enumerate(lines) if l.startswith("geometry view "))
        return zoom is not None and view > zoom

    def title(self):
        """The main window's title (waited for while a dialog closing over it hides it)."""
        def name():
            wid = main_window()
            return subprocess.run(["xdotool", "getwindowname", wid], capture_output=True,
                                  text=True, timeout=HANG).stdout.strip() if wid else ""
        return wait_for(name) or ""

    def keys_in(self, title, widget, after=0):
        """Waits until typed keys go to the widget (a GTK type name; None: any widget) of the
        window titled so: the latest "keys" line after the mark names both."""
        head = "keys %s " % quote(title)

        def probe():
            keys = [l for l in self.lines()[after:] if l.startswith("keys ")]
            return bool(keys) and keys[-1].startswith(head) and (
                keys[-1][len(head):] == widget if widget else keys[-1][len(head):] != "none")
        return check(wait_for(probe), "%s: keys go to the %s of %r"
                     % (self.name, widget or "focus widget", title))

    def screenshot(self, name, whole=False):
        """The window (or the whole screen), saved in the output folder for a person to see."""
        win = None if whole else self.geometry("window")
        img = grab()
        if win is not None:
            x, y, w, h = win[:4]
            img = img.crop((max(0, x), max(0, y), x + w, y + h))
        path = os.path.join(self.out, "%s-%s.png" % (self.name, name))
        img.save(path)
        return img, path

    def click(self, kind, name, button=1):
        g = wait_for(lambda: self.geometry(kind, name))
        if not check(g is not None, "%s: %s %s is on the screen" % (self.name, kind, name)):
            return False
        xdo("mousemove", g[0] + g[2] // 2, g[1] + g[3] // 2)
        pause()
        xdo("click", button)
        return True

    def quit(self):
        """Ctrl+Q to the main window, wherever the focus was: status 0, the plug-in unloaded, no
        host error, no sanitizer report and no GTK warning."""
        wid = main_window()
        if wid:
            xdo("windowactivate", "--sync", wid)
        xdo("key", "ctrl+q")
        try:
            status = self.proc.wait(timeout=HANG)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        check(status == 0, "%s: kivhost ended with status 0 (%s)" % (self.name, status))
        lines = self.lines()
        check("unload true" in lines and "dlclose" in lines,
              "%s: the plug-in was unloaded" % self.name)
        check(not any(l.startswith(("host-error", "error ")) for l in lines),
              "%s: no host error in the event log" % self.name)
        with open(self.errpath, encoding="utf-8", errors="replace") as f:
            err = f.read().splitlines()
        report = [l for l in err if "Sanitizer" in l or "runtime error:" in l]
        check(not report, "%s: no sanitizer report (%s)" % (self.name, report[:3]))
        warned = [l for l in err if "Gtk-WARNING" in l or "gtk_disable_setlocale" in l]
        check(not warned, "%s: no GTK warning on standard error (%s)" % (self.name, warned[:3]))

    def end(self):
        """Ends a host that a failed step left running."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def quote(text):
    """A text as the event log quotes it."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


KIVHOST = PLUGINS = None


def run(kivhost, plugins, out, sessions):
    """Runs the sessions on this display under the openbox window manager, with kivhost and the
    plug-ins folder given, into a fresh output folder; the exit status: 0 when every check
    passed."""
    global KIVHOST, PLUGINS
    KIVHOST, PLUGINS = kivhost, plugins
    fresh_folder(out)
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    try:
        # openbox manages the screen once it has named itself on the root window
        def managing():
            r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                               capture_output=True, text=True, timeout=HANG)
            return "window id" in r.stdout
        if check(wait_for(managing, step=0.1), "the window manager runs"):
            for session in sessions:
                session()
    finally:
        wm.terminate()
        wm.wait()
    print("%d failure(s); screenshots in %s" % (len(failures), out))
    return 1 if failures else 0
