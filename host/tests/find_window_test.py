#!/usr/bin/python3
"""Find typed into the real find dialog of kivhost's window, with real keys (xdotool) under a
virtual display with a window manager (openbox), in English and German: the KIV tool from its
toolbar button, the dialog from the Edit menu's Find, the text typed into its field, Find pressed
with the keyboard again and again until the "no more occurrences" alert. The pages shown after
each press must be those of the same search in a kivhost script (press by press through the
dialog's scripted answers), and those the five-page document holds the text on. A screenshot
after the first Find goes to OUT_DIR.

    find_window_test.py KIVHOST PLUGIN_DIR FIVE_PAGES_PDF OUT_DIR"""
import os
import re
import subprocess
import sys
import tempfile
import time

KIVHOST, PLUGINS, PDF, OUT = sys.argv[1:5]
# "cat" on the five pages: cat and concatenate on page 1, cats and Cat on 4, cat on 5
WANT = ["1", "1", "4", "4", "5", "5 alert"]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def wait(path, pattern, after=0, timeout=20.0):
    rx = re.compile(pattern)
    end = time.time() + timeout
    while time.time() < end:
        for line in lines(path)[after:]:
            if rx.search(line):
                return line
        time.sleep(0.1)
    return None


def geometry(path, kind, name):
    found = None
    for line in lines(path):
        w = line.split()
        # a rebuilt menu bar is logged once before it is laid out (1 x 1): its place stays
        if (len(w) >= 7 and w[0] == "geometry" and w[1] == kind and w[2] == name and
                int(w[5]) > 1 and int(w[6]) > 1):
            found = tuple(int(v) for v in w[3:7])
    return found


def click(path, kind, name):
    g = geometry(path, kind, name)
    if not check(g is not None, "%s %s is on the screen" % (kind, name)):
        return False
    xdo("mousemove", g[0] + g[2] // 2, g[1] + g[3] // 2)
    time.sleep(0.2)
    xdo("click", 1)
    return True


def shot(lang):
    """The screen with the window and the dialog after the first Find, for a person to look at."""
    try:
        from PIL import ImageGrab
        ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).save(
            os.path.join(OUT, "find-%s.png" % lang))
    except (ImportError, OSError, KeyError) as e:
        print("no screenshot: %s" % e)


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


def scripted(lang):
    """The same search through the dialog's scripted answers, press by press."""
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "script.txt")
        with open(script, "w") as f:
            f.write("open %s\nmenu Zrvk:KIV_Tool\n" % PDF)
            for k in range(len(WANT)):
                f.write("answer-dialog DLG_DIALOG_FIND_BASIC %sIDC_BUTTON_FIND=click ok\n"
                        "menu Zrvk:KIV_Find\n" % ("IDC_EDIT_FIND=cat " if k == 0 else ""))
            f.write("quit\n")
        log = os.path.join(work, "events.log")
        subprocess.run([KIVHOST, "--lang", lang, "--plugins", PLUGINS, "--script", script,
                        "--log", log], capture_output=True, timeout=300)
        return pages(lines(log))


def session(lang):
    log = os.path.join(OUT, "find-events-%s.log" % lang)
    proc = subprocess.Popen([KIVHOST, "--lang", lang, "--plugins", PLUGINS, "--log", log, PDF],
                            stderr=open(os.path.join(OUT, "find-stderr-%s.txt" % lang), "w"))
    try:
        check(wait(log, r"^window-ready$") is not None, "%s: the window is ready" % lang)
        check(wait(log, r"^geometry view ") is not None, "%s: the page is shown" % lang)
        time.sleep(2.0)  # the window manager places the window
        at = len(lines(log))
        click(log, "button", "Zrvk:KIVTool")
        check(wait(log, r"^tool-active KIV$", after=at) is not None, "%s: the KIV tool is active" % lang)
        time.sleep(0.5)
        at = len(lines(log))
        time.sleep(1.0)
        click(log, "menu", "Edit")
        check(wait(log, r"^geometry menu-item Zrvk:Find_Skorrel ", after=at) is not None,
              "%s: the Edit menu holds the plug-in's Find" % lang)
        time.sleep(0.5)
        click(log, "menu-item", "Zrvk:Find_Skorrel")
        found = wait(log, r"^menu Zrvk:Find_Skorrel (execute|disabled)$", after=at)
        check(found == "menu Zrvk:Find_Skorrel execute",
              "%s: the plug-in's Find chosen, and enabled (%s)" % (lang, found))
        title = "KIV Suchen" if lang == "DEU" else "KIV Find"
        if not check(wait(log, r'^window-shown "%s"$' % title, after=at) is not None,
                     "%s: the find dialog is shown" % lang):
            return
        time.sleep(1.0)
        start = len(lines(log))
        # the field has the focus; five tabs past the four check boxes reach Find
        xdo("type", "--delay", "50", "cat")
        for _ in range(5):
            xdo("key", "Tab")
        for k in range(len(WANT)):
            before = len([line for line in lines(log) if line == "progress end"])
            xdo("key", "space")
            if k == len(WANT) - 1:
                # the alert, titled as the find, is a modal message over the window: Return
                # takes its button
                if check(wait(log, r'^window-shown "%s"$' % title, after=start, timeout=10) is not None,
                         "%s: the no-more alert is shown" % lang):
                    time.sleep(0.5)
                    xdo("key", "Return")
            end = time.time() + 10
            while time.time() < end and len([line for line in lines(log)
                                             if line == "progress end"]) <= before:
                time.sleep(0.1)
            time.sleep(0.3)
            if k == 0:
                shot(lang)
        log_lines = lines(log)[start:]
        got = pages(log_lines)
        check(got == WANT, "%s: Find typed into the dialog reached %s (expected %s)" % (lang, got, WANT))
        typed = [line for line in log_lines if line.startswith("alert ")]
        no_more = ("Kein weiteres Vorkommen von 'cat' gefunden" if lang == "DEU"
                   else "No more occurrences of text 'cat' were found")
        check(len(typed) == 1 and no_more in typed[0], "%s: the alert names the text (%s)" % (lang, typed))
        check(scripted(lang) == got, "%s: the scripted find reaches the same pages" % lang)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()


def main():
    os.makedirs(OUT, exist_ok=True)
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    try:
        for lang in ("ENU", "DEU"):
            session(lang)
    finally:
        wm.terminate()
        wm.wait()
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
