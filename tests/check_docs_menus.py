"""The menus part of check_docs.py: menu paths in the documents against kivhost's menus.

The menus: the host's own (File, Edit, View, Plug-Ins, Help as host/model.cpp makes them, with
the window's File > Quit and Edit > Show Selection) and the plug-in's, read from kivhost's event log in the language
asked ("menu-new" and "menu-item-add" lines), after the KIV tool was switched on so that its
Edit items are there too.

In Markdown (outside code) a menu path is a run "A > B [> C ...]": A is the title of a menu,
each next step the title of an item of the menu before (a title may stand in double quotes).
In the troff manuals every .B argument is the title of a menu or of a menu item (dialog
controls are set in .I)."""
import os
import re
import subprocess
import tempfile

GERMAN_MENU_WORDS = ("Bearbeiten", "Hilfe", "Datei ", "Ansicht")


def host_menus(src):
    """{menu name: [title, [(item title, submenu name or None)]]} of the host's own menus."""
    with open(os.path.join(src, "host", "model.cpp"), encoding="utf-8") as f:
        text = f.read()
    body = text[text.index("void build_host_menus()"):]
    body = body[:body.index("\n}\n")]
    menus, var_menu, var_item = {}, {}, {}
    for name, title in re.findall(r'new_menu\("(\w+)",\s*"([^"]+)"\)', body):
        menus[name] = [title, []]
    for var, name in re.findall(r'MenuObj \*(\w+) = new_menu\("(\w+)"', body):
        var_menu[var] = name
    for var, name, title in re.findall(r'add\((\w+),\s*"(\w+)",\s*"([^"]+)"\)', body):
        menus[var_menu[var]][1].append((title, None, name))
    for var, name, title, sub in re.findall(r'ItemObj \*(\w+) = new_item\("(\w+)",\s*"([^"]+)",\s*new_menu\("(\w+)"', body):
        var_item[var] = (title, sub, name)
    for var, parent in re.findall(r'(\w+)->parent = (\w+);', body):
        if var in var_item:
            menus[var_menu[parent]][1].append(var_item[var])
    with open(os.path.join(src, "host", "window.cpp"), encoding="utf-8") as f:
        window = f.read()
    # the window's own items: File > Quit and, last in the Edit menu, Show Selection
    if 'gtk_menu_item_new_with_label("Quit")' in window:
        menus["File"][1].append(("Quit", None, "Quit"))
    if 'gtk_menu_item_new_with_label("Show Selection")' in window:
        menus["Edit"][1].append(("Show Selection", None, "ShowSelection"))
    return menus


def plugin_menus(kivhost, plugins, lang, pdf, menus):
    with tempfile.TemporaryDirectory(prefix="check-docs-menus-") as d:
        script, log = os.path.join(d, "script.txt"), os.path.join(d, "events.log")
        with open(script, "w") as f:
            f.write(f"open {pdf}\nmenu Zrvk:KIV_Tool\nmenu-state\nquit\n")
        r = subprocess.run([kivhost, "--plugins", plugins, "--lang", lang, "--script", script,
                            "--log", log], capture_output=True, timeout=300)
        with open(log, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
    for line in lines:
        m = re.match(r'^menu-new (\S+) "(.*)"$', line)
        if m:
            menus.setdefault(m.group(1), [m.group(2), []])
            menus[m.group(1)][0] = m.group(2)
            continue
        m = re.match(r'^menu-item-remove (\S+) (\S+)$', line)
        if m and m.group(1) in menus:
            # the host's item of that name, as host/model.cpp titles it
            menus[m.group(1)][1] = [it for it in menus[m.group(1)][1] if it[2] != m.group(2)]
            continue
        m = re.match(r'^menu-item-add (\S+) \d+ (\S+) "(.*)"(?: submenu=(\S+))?$', line)
        if m and m.group(2) != "Zrvk:Separator":
            menus.setdefault(m.group(1), ["", []])[1].append((m.group(3), m.group(4), m.group(2)))
    states = sum(1 for l in lines if l.startswith("state "))
    return r.returncode, states


def prose(text):
    """The text of a Markdown document outside code, one line, without emphasis marks."""
    out, fenced = [], False
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced or line.startswith("    ") and not line.lstrip().startswith(("-", "|")):
            continue
        out.append(re.sub(r"`[^`]*`", " ", line).replace("**", "").strip())
    return " ".join(out)


def check_paths(text, menus, name, check):
    titles = {}
    for mname, (title, _) in menus.items():
        titles.setdefault(title, []).append(mname)
    found = 0
    for m in re.finditer(r" > ", text):
        left = text[:m.start()]
        if re.search(r'"?[^"]*"? > $', text[:m.end()]) and left.endswith(("\u0000",)):
            continue
        starts = [t for t in titles if t and (left.endswith(t) or left.endswith('"' + t + '"'))]
        if not starts:
            continue  # not a menu path (or the step of a path already read)
        start = max(starts, key=len)
        # a step of a longer path is checked with the path
        before = left[:len(left) - len(start)].rstrip('"')
        if before.endswith(" > "):
            continue
        cur, rest, path = titles[start], text[m.end():], [start]
        while True:
            items = [it for mn in cur for it in menus[mn][1]]
            rest_q = rest[1:] if rest.startswith('"') else rest
            hits = [it for it in items if rest_q.startswith(it[0])]
            if not hits:
                check(False, f"{name}: menu path {' > '.join(path)} > {rest[:40]!r}: no such item "
                             f"(items: {', '.join(sorted(it[0] for it in items))})")
                break
            title, sub, _ = max(hits, key=lambda it: len(it[0]))
            path.append(title)
            rest = rest_q[len(title):].lstrip('"')
            if sub is not None and rest.startswith(" > "):
                cur, rest = [sub], rest[3:]
                continue
            if rest.startswith(" > "):
                check(False, f"{name}: menu path {' > '.join(path)} goes on but {title} has no submenu")
                break
            found += 1
            check(True, f"{name}: {' > '.join(path)}")
            break
    return found


def check_manual(path, menus, name, check):
    all_titles = {t for t, _ in menus.values()} | {it[0] for _, items in menus.values() for it in items}
    found = 0
    with open(path, encoding="utf-8") as f:
        for no, line in enumerate(f, 1):
            if line.startswith(".B "):
                title = line[3:].strip().strip('"')
                found += 1
                check(title in all_titles, f"{name}:{no}: menu title {title!r}")
    return found


def run(src, kivhost, plugins, documents, check):
    failures = []

    def count(ok, what):
        check(ok, what)
        if not ok:
            failures.append(what)

    pdf = os.path.join(src, "tests", "fixtures", "window", "columns.pdf")
    menus = {}
    for lang in ("ENU", "DEU"):
        menus[lang] = host_menus(src)
        status, states = plugin_menus(kivhost, plugins, lang, pdf, menus[lang])
        count(status == 0, f"kivhost --lang {lang} ran (status {status})")
        count(states >= 10, f"kivhost --lang {lang} menu-state lists the plug-in's items ({states})")
    paths = 0
    for doc in documents(src, with_manuals=True):
        name = os.path.relpath(doc, src)
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        lang = "DEU" if re.search(r"-de\b|_de\b", name) or any(w in text for w in GERMAN_MENU_WORDS) else "ENU"
        if doc.endswith(".ms"):
            paths += check_manual(doc, menus[lang], name, count)
        else:
            paths += check_paths(prose(text), menus[lang], name, count)
    print(f"{paths} menu paths and titles checked, {len(failures)} wrong")
    count(paths >= 5, "the documents name menu paths")
    return failures
