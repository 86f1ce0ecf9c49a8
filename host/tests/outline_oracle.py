"""A PDF's outline as qpdf reads it (run with /usr/bin/python3 FILE.pdf).

First line: "count N", the outline root's /Count ("-" without one). Then one line per item, depth
first: four blanks per level, the title, a tab, the page it goes to (1-based, "-" without one),
a tab and the item's own /Count ("-" without one).
"""
import json
import subprocess
import sys


def main():
    out = subprocess.run(["qpdf", "--json", sys.argv[1]], check=True, capture_output=True).stdout
    data = json.loads(out)
    objs = data["qpdf"][1]

    def value(ref):
        return objs.get("obj:" + ref, {}).get("value", {}) if isinstance(ref, str) else {}

    def count(d):
        c = d.get("/Count") if isinstance(d, dict) else None
        return "-" if c is None else str(c)

    catalog = value(objs["trailer"]["value"]["/Root"])
    print("count " + count(value(catalog.get("/Outlines"))))

    def walk(items, level):
        for o in items:
            page = o.get("destpageposfrom1")
            print("    " * level + o["title"] + "\t" + (str(page) if page is not None else "-")
                  + "\t" + count(value(o["object"])))
            walk(o["kids"], level + 1)

    walk(data["outlines"], 0)


main()
