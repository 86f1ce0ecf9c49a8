#!/usr/bin/python3
"""Prints the include graph of the units of one library folder and fails on a cycle.

A unit is a header and the source file of the same name (kiv_wf_zones.h, kiv_wf_zones.cpp); a
private header NAME_int.h belongs to unit NAME, and a source file without a header of its own
(kiv_wf_para.cpp) is a unit of its own. Unit A uses unit B when a file of A includes B's header
with #include "...". Only headers of the folder count.

    include_graph.py [DIR]            the units in layers, lowest first, each with what it uses
    include_graph.py [DIR] --check    prints nothing but the cycles; exits 1 on a cycle
    include_graph.py [DIR] --knots    takes the cycles as they are: each set of units that
                                      include each other in a circle (a knot) is one node of
                                      the layers, listed as "knot: UNITS <- what it uses"
    include_graph.py [DIR] --calls ARCHIVE
                                      also checks the calls of the library built from DIR

DIR defaults to libs/kiv. Prints each cycle as its units and the includes that close it, and
exits 1 when there is one (with --knots, 0: the listing shows the knots, and a check that
compares it with a written one fails on a new cycle or a knot that grew); exits 2 when DIR holds
fewer than 2 units (nothing was compared).

With --calls, the symbol tables of ARCHIVE (nm) say which unit calls which: a member NAME.cpp.o
is the source file NAME.cpp, a symbol it leaves undefined and another member defines is a call
(or a reference to data) from the one unit into the other. A call into a unit that has a header
of its own must come from a unit that reaches that header through its includes, so that the
graph says who calls whom; a source file without a header of its own implements declarations of
the headers it includes, and a call into it is a call through those. Prints each call that
breaks the rule and exits 1; exits 2 when the archive lacks a source file of DIR or shows fewer
than 10 calls between units (nothing was compared).
"""
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)\.h"', re.M)


def unit_of(stem, headers):
    if stem.endswith("_int") and stem[:-4] in headers:
        return stem[:-4]
    return stem


def read_graph(folder):
    names = [f for f in os.listdir(folder) if f.endswith((".h", ".cpp"))]
    headers = {f[:-2] for f in names if f.endswith(".h")}
    uses = {}
    for f in sorted(names):
        unit = unit_of(f.rsplit(".", 1)[0], headers)
        uses.setdefault(unit, {})
        with open(os.path.join(folder, f), encoding="utf-8") as fh:
            for inc in INCLUDE.findall(fh.read()):
                if inc not in headers:
                    continue
                target = unit_of(inc, headers)
                if target != unit:
                    uses[unit].setdefault(target, f)
    return uses


def cycles(uses):
    """Strongly connected components of more than one unit (iterative Tarjan)."""
    index, low, on, stack, out = {}, {}, set(), [], []
    counter = 0
    for root in sorted(uses):
        if root in index:
            continue
        work = [(root, iter(sorted(uses[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on.add(root)
        while work:
            v, it = work[-1]
            step = next(it, None)
            if step is not None:
                if step not in index:
                    index[step] = low[step] = counter
                    counter += 1
                    stack.append(step)
                    on.add(step)
                    work.append((step, iter(sorted(uses.get(step, {})))))
                elif step in on:
                    low[v] = min(low[v], index[step])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                if len(comp) > 1:
                    out.append(sorted(comp))
    return out


def collapse(uses, knots):
    """The graph with each knot made one node, named by its units joined with spaces."""
    node = {u: u for u in uses}
    for comp in knots:
        for u in comp:
            node[u] = " ".join(comp)
    out = {}
    for u, targets in uses.items():
        out.setdefault(node[u], {})
        for t in targets:
            if node[t] != node[u]:
                out[node[u]].setdefault(node[t], targets[t])
    return out


def layers(uses):
    """Layer of each unit: 0 when it uses nothing, else one above the highest unit it uses."""
    level = {}
    pending = set(uses)
    while pending:
        done = {u for u in pending if all(t in level for t in uses[u])}
        if not done:
            break
        for u in done:
            level[u] = 1 + max((level[t] for t in uses[u]), default=-1)
        pending -= done
    return level


def read_calls(folder, archive):
    """{caller unit: {callee unit: first symbol}} from the archive's members; None when a source
    file of the folder has no member."""
    names = [f for f in os.listdir(folder) if f.endswith((".h", ".cpp"))]
    headers = {f[:-2] for f in names if f.endswith(".h")}
    sources = {f[:-4] for f in names if f.endswith(".cpp")}
    r = subprocess.run(["nm", "-A", "--defined-only", archive], capture_output=True, text=True)
    u = subprocess.run(["nm", "-A", "--undefined-only", archive], capture_output=True, text=True)
    if r.returncode != 0 or u.returncode != 0:
        print("include_graph: nm failed on %s: %s" % (archive, r.stderr + u.stderr),
              file=sys.stderr)
        return None
    member = re.compile(r"^[^:]*:([^:]+)\.cpp\.o:\s*(?:[0-9a-fA-F]+\s+)?(\S)\s+(\S+)$")
    defined, undefined, seen = {}, {}, set()
    for line in r.stdout.splitlines():
        m = member.match(line)
        # strong global definitions only: an inline function or a template is defined weakly in
        # every file that uses it
        if m and m.group(1) in sources:
            seen.add(m.group(1))
            if m.group(2) in "TDBR":
                defined.setdefault(m.group(3), unit_of(m.group(1), headers))
    for line in u.stdout.splitlines():
        m = member.match(line)
        if m and m.group(1) in sources and m.group(2) == "U":
            seen.add(m.group(1))
            undefined.setdefault(unit_of(m.group(1), headers), set()).add(m.group(3))
    missing = sorted(sources - seen)
    if missing:
        print("include_graph: %s has no member for %s" % (archive, " ".join(missing)),
              file=sys.stderr)
        return None
    calls = {}
    for caller, symbols in undefined.items():
        for sym in sorted(symbols):
            callee = defined.get(sym)
            if callee is not None and callee != caller:
                calls.setdefault(caller, {}).setdefault(callee, sym)
    return calls, headers


def reached(uses, unit):
    """The units a unit reaches through its includes."""
    out, work = set(), [unit]
    while work:
        for t in uses.get(work.pop(), {}):
            if t not in out:
                out.add(t)
                work.append(t)
    return out


def check_calls(folder, archive, uses):
    got = read_calls(folder, archive)
    if got is None:
        return 2
    calls, headers = got
    count = sum(len(v) for v in calls.values())
    if count < 10:
        print("include_graph: %d calls between units in %s" % (count, archive), file=sys.stderr)
        return 2
    bad = 0
    for caller in sorted(calls):
        reach = reached(uses, caller)
        for callee in sorted(calls[caller]):
            if callee in headers and callee not in reach:
                sym = calls[caller][callee]
                name = subprocess.run(["c++filt", sym], capture_output=True, text=True).stdout
                print("call: %s calls %s (%s) without reaching %s.h" %
                      (caller, callee, name.strip() or sym, callee), file=sys.stderr)
                bad += 1
    if bad:
        print("include_graph: %d of %d calls between units do not follow the includes" %
              (bad, count), file=sys.stderr)
        return 1
    return 0


def main(argv):
    archive = None
    if "--calls" in argv:
        at = argv.index("--calls")
        if at + 1 >= len(argv):
            print(__doc__, file=sys.stderr)
            return 2
        archive = argv[at + 1]
        argv = argv[:at] + argv[at + 2:]
    args = [a for a in argv if not a.startswith("--")]
    folder = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "libs", "kiv")
    uses = read_graph(folder)
    if len(uses) < 2:
        print("include_graph: fewer than 2 units in %s" % folder, file=sys.stderr)
        return 2
    found = cycles(uses)
    for comp in [] if "--knots" in argv else found:
        print("cycle: " + " ".join(comp), file=sys.stderr)
        for u in comp:
            for t in sorted(uses[u]):
                if t in comp:
                    print("  %s uses %s (%s)" % (u, t, uses[u][t]), file=sys.stderr)
    knots = "--knots" in argv
    if "--check" not in argv:
        graph = collapse(uses, found) if knots else uses
        level = layers(graph)
        for n in range(max(level.values(), default=-1) + 1):
            print("layer %d" % n)
            for u in sorted(x for x in level if level[x] == n):
                # what a unit or knot uses, by unit: a knot's units are named one by one
                used = sorted({t for m in u.split(" ") for t in uses[m]} - set(u.split(" ")))
                name = ("knot: " + u) if " " in u else u
                print("  %s%s" % (name, (" <- " + " ".join(used)) if used else ""))
    if found and not knots:
        print("include_graph: %d cycle(s) among %d units" % (len(found), len(uses)),
              file=sys.stderr)
        return 1
    if archive is not None:
        return check_calls(folder, archive, uses)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
