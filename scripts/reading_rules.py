#!/usr/bin/python3
"""The word finder's reading rules: one list, at the head of libs/kiv/kiv_wf_zone_order.cpp.

    reading_rules.py SOURCE_DIR            prints the table of docs/word-finder-stages.md
    reading_rules.py SOURCE_DIR --check    checks the list, the table and the code

An entry of the list is a header, "N. rule (helper, ...), rule ... | stage | file.cpp" (it may
go on over the next comment lines up to the file), then its text and a line "fixtures: a, b_*;
kept: c". --check fails (exit 1, each fault on standard error) when the entries are not numbered
1, 2, ... or fewer than MIN_RULES; a rule or helper is no function defined in its file; a stage
is not one the stage runner knows; the entries do not follow the order in which their stage runs
them (the stage runner's stage order, then, within a stage, the order in which a walk of the
calls from that stage's step first reaches a name of each); a fixture name matches no PDF in
tests/fixtures/tables, or a PDF it matches is named by no test source (tests/*.cpp, tests/*.py,
libs/*/tests/*.cpp); fewer than MIN_FIXTURES fixtures are named; a comment "Rule N, name" in
libs/kiv names another rule than entry N; or the table in the document differs from the one the
list gives.
"""
import glob
import os
import re
import sys

MIN_RULES = 18
MIN_FIXTURES = 40
WALK_DEPTH = 6  # calls followed from a stage's step
LIST_FILE = "libs/kiv/kiv_wf_zone_order.cpp"
DOC_FILE = "docs/word-finder-stages.md"
DOC_HEADING = "## The reading rules, in the order they run"
RUNNER = "libs/kiv/kiv_wf_run.cpp"
STAGES = {
    "word formation": "WF_STAGE_WORDS",
    "zone building": "WF_STAGE_ZONES",
    "layout grid": "WF_STAGE_LAYOUT_GRID",
    "zone combination": "WF_STAGE_COMBINE1",
    "table merging": "WF_STAGE_TABLES",
    "zone order": "WF_STAGE_ZONE_ORDER",
    "word order": "WF_STAGE_WORD_ORDER",
}
HEADER = re.compile(r"^\s*(\d+)\.\s+(.*)$")
IDENT = re.compile(r"[A-Za-z_]\w*")


def read(src, rel):
    with open(os.path.join(src, rel), encoding="utf-8") as f:
        return f.read()


def parse_list(text):
    """The entries of the list that heads the file's comment: dicts of number, rules, helpers,
    stage, file, text, fixtures, kept."""
    lines = []
    for line in text.splitlines():
        if not line.startswith("//"):
            break
        lines.append(line[2:])
    entries, cur, header = [], None, None
    for line in lines:
        m = HEADER.match(line)
        if m and header is None and len(line) - len(line.lstrip()) <= 3:
            cur = {"number": int(m.group(1)), "text": [], "fixtures": [], "kept": []}
            entries.append(cur)
            header = m.group(2).strip()
            if header.count("|") >= 2:
                finish_header(cur, header)
                header = None
            continue
        if cur is None:
            continue
        body = line.strip()
        if header is not None:
            header += " " + body
            if header.count("|") >= 2:
                finish_header(cur, header)
                header = None
            continue
        if not body:
            cur = None
            continue
        if body.startswith("tests:"):
            cur["tests"] = cur.get("tests", []) + [body[len("tests:"):].split()]
            continue
        if body.startswith("fixtures:") or (cur["fixtures"] and cur.get("open")):
            part = body[len("fixtures:"):] if body.startswith("fixtures:") else body
            add_fixtures(cur, part)
            continue
        cur["text"].append(body)
    for e in entries:
        e["text"] = " ".join(e["text"])
        e.pop("open", None)
        e.pop("in_kept", None)
    return entries


def finish_header(entry, header):
    names, stage, file = [p.strip() for p in header.split("|", 2)]
    entry["stage"], entry["file"] = stage, file
    entry["helpers"] = []
    for group in re.findall(r"\(([^)]*)\)", names):
        entry["helpers"] += [h.strip() for h in group.split(",") if h.strip()]
    entry["rules"] = [r.strip() for r in re.sub(r"\([^)]*\)", "", names).split(",") if r.strip()]
    entry["names"] = names


def add_fixtures(entry, part):
    """Fixture names of one line, "a, b; kept: c," (a trailing comma goes on next line)."""
    part = part.strip()
    entry["open"] = part.endswith(",")
    for i, chunk in enumerate(part.split(";")):
        chunk = chunk.strip()
        if chunk.startswith("kept:"):
            entry["in_kept"] = True
            chunk = chunk[len("kept:"):]
        dest = entry["kept"] if entry.get("in_kept") else entry["fixtures"]
        dest += [n.strip() for n in chunk.split(",") if n.strip()]
    if not entry["fixtures"] and not entry["kept"]:
        entry["open"] = False


def strip_comments(code):
    code = re.sub(r"//[^\n]*", "", code)
    code = re.sub(r"/\*.*?\*/", "", code, flags=re.S)
    return re.sub(r'"(?:\\.|[^"\\])*"', '""', code)


def functions(code):
    """Function bodies by name: definitions whose return type begins a line."""
    code = strip_comments(code)
    out = {}
    for m in re.finditer(r"^[A-Za-z][\w:<>,\s\*&]*?[\s\*&](\w+)\(", code, re.M):
        name, i, depth = m.group(1), m.end() - 1, 0
        while i < len(code):  # the parameter list
            depth += {"(": 1, ")": -1}.get(code[i], 0)
            i += 1
            if depth == 0:
                break
        rest = code[i:i + 40].lstrip()
        if not (rest.startswith("{") or rest.startswith("const {")):
            continue  # a declaration or a call
        j = code.index("{", i)
        depth, k = 0, j
        while k < len(code):
            depth += {"{": 1, "}": -1}.get(code[k], 0)
            k += 1
            if depth == 0:
                break
        out.setdefault(name, code[j:k])
    return out


def arrays(code):
    """Constant arrays of function names: their names in order, by array name."""
    out = {}
    for m in re.finditer(r"constexpr\s+\w+\s+(\w+)\[\]\s*=\s*\{([^}]*)\}", strip_comments(code)):
        out[m.group(1)] = IDENT.findall(m.group(2))
    return out


def walk(start, funcs, arrs):
    """Names of functions reached from the code start, in the order first reached."""
    order, seen = [], set()

    def visit(body, depth):
        for name in IDENT.findall(body):
            if name in arrs and name not in seen:
                seen.add(name)
                for item in arrs[name]:
                    if item in funcs and item not in seen:
                        seen.add(item)
                        order.append(item)
                        if depth < WALK_DEPTH:
                            visit(funcs[item], depth + 1)
                continue
            if name not in funcs or name in seen:
                continue
            seen.add(name)
            order.append(name)
            if depth < WALK_DEPTH:
                visit(funcs[name], depth + 1)

    visit(start, 0)
    return order


def stage_steps(runner):
    """The stage runner's stage order, and the code of each stage's case."""
    m = re.search(r"stage_order\[\]\s*=\s*\{([^}]*)\}", runner)
    order = IDENT.findall(m.group(1)) if m else []
    cases = {}
    for c in re.finditer(r"case (WF_STAGE_\w+):(.*?)(?=\n    case |\n    default:)", runner, re.S):
        cases[c.group(1)] = c.group(2)
    return order, cases


def fixture_cell(e):
    s = ", ".join(e["fixtures"] + ["%s (%s)" % (t[0], " ".join(t[1:])) for t in e.get("tests", [])])
    if e["kept"]:
        s += ("; " if s else "") + "kept: " + ", ".join(e["kept"])
    return s


def table(entries):
    rows = ["| # | rule | stage (file) | what it does, the page shape | fixtures (tests/fixtures/tables/) |",
            "|---|---|---|---|---|"]
    for e in entries:
        names = re.sub(r"(\w+)", r"`\1`", e["names"])
        rows.append("| %d | %s | %s (%s) | %s | %s |" % (e["number"], names, e["stage"], e["file"],
                                                          e["text"], fixture_cell(e)))
    return rows


def doc_table(doc):
    lines = doc.splitlines()
    if DOC_HEADING not in lines:
        return None
    i = lines.index(DOC_HEADING) + 1
    while i < len(lines) and not lines[i].startswith("|"):
        if lines[i].startswith("## "):
            return None
        i += 1
    out = []
    while i < len(lines) and lines[i].startswith("|"):
        out.append(lines[i])
        i += 1
    return out


def check(src, entries):
    faults = []
    if len(entries) < MIN_RULES:
        faults.append("%d rules listed, fewer than %d" % (len(entries), MIN_RULES))
    for k, e in enumerate(entries, 1):
        if e["number"] != k:
            faults.append("entry %d is numbered %d" % (k, e["number"]))
        if "stage" not in e:
            faults.append("entry %d: no header of rule | stage | file" % e["number"])
    entries = [e for e in entries if "stage" in e]
    sources = {}
    for path in glob.glob(os.path.join(src, "libs/kiv/*.cpp")):
        sources[os.path.basename(path)] = read(src, os.path.relpath(path, src))
    funcs, arrs = {}, {}
    for name in sorted(sources):
        if name.startswith("kiv_wf"):
            for f, body in functions(sources[name]).items():
                funcs.setdefault(f, body)
            arrs.update(arrays(sources[name]))
    for e in entries:
        if e["file"] not in sources:
            faults.append("rule %d: no file libs/kiv/%s" % (e["number"], e["file"]))
            continue
        defined = functions(sources[e["file"]])
        for name in e["rules"] + e["helpers"]:
            if name not in defined:
                faults.append("rule %d: %s is no function defined in %s" % (e["number"], name,
                                                                            e["file"]))
    # run order: stage by stage, then the first call reached within the stage
    order, cases = stage_steps(read(src, RUNNER))
    last = (-1, -1)
    for e in entries:
        stage = STAGES.get(e["stage"])
        if stage is None or stage not in order or stage not in cases:
            faults.append("rule %d: stage '%s' is none the stage runner runs" % (e["number"],
                                                                                 e["stage"]))
            continue
        reached = walk(cases[stage], funcs, arrs)
        at = [reached.index(n) for n in e["rules"] + e["helpers"] if n in reached]
        if not at:
            faults.append("rule %d: no call from the stage %s reaches %s" % (e["number"],
                                                                            e["stage"], e["names"]))
            continue
        place = (order.index(stage), min(at))
        if place <= last:
            faults.append("rule %d (%s) runs before the rule listed above it" % (e["number"],
                                                                                 e["names"]))
        last = place
    # fixtures: each a PDF that a test reads
    tests = ""
    for pattern in ("tests/*.cpp", "tests/*.py", "libs/*/tests/*.cpp"):
        for path in glob.glob(os.path.join(src, pattern)):
            with open(path, encoding="utf-8", errors="replace") as f:
                tests += f.read()
    cmake = read(src, "CMakeLists.txt") if os.path.isfile(os.path.join(src, "CMakeLists.txt")) \
        else ""
    named = set()
    for e in entries:
        for fx in e["fixtures"] + e["kept"]:
            # a name with a folder: a page of a folder of cases that a ctest reads whole
            folder = os.path.dirname(fx)
            base = os.path.join(src, "tests/fixtures", folder) if folder \
                else os.path.join(src, "tests/fixtures/tables")
            pdfs = sorted(glob.glob(os.path.join(base, os.path.basename(fx) + ".pdf")))
            if not pdfs:
                faults.append("rule %d: fixture %s matches no PDF" % (e["number"], fx))
            for pdf in pdfs:
                stem = os.path.basename(pdf)[:-4]
                named.add(os.path.join(folder, stem))
                if folder:
                    cases = os.path.join(base, "cases.tsv")
                    listed = os.path.isfile(cases) and re.search(
                        r"^%s\t" % re.escape(stem), open(cases, encoding="utf-8").read(), re.M)
                    is_read = listed and ("tests/fixtures/%s\"" % folder) in cmake
                else:
                    is_read = re.search(r"\b%s\b" % re.escape(stem), tests)
                if not is_read:
                    faults.append("rule %d: fixture %s is read by no test" % (e["number"], stem))
    for e in entries:
        if not e["fixtures"] and not e.get("tests"):
            faults.append("rule %d: no fixture and no test named" % e["number"])
        for t in e.get("tests", []):
            path = [p for p in (os.path.join(src, "libs/kiv/tests", t[0]),
                                os.path.join(src, "tests", t[0])) if os.path.isfile(p)]
            if len(t) < 2 or not path:
                faults.append("rule %d: no test file %s with a test named" % (e["number"], t[0]))
                continue
            with open(path[0], encoding="utf-8") as f:
                code = f.read()
            for name in t[1:]:
                if not re.search(r"TEST(?:_F|_P)?\(\w+,\s*%s\)" % re.escape(name), code):
                    faults.append("rule %d: %s has no test %s" % (e["number"], t[0], name))
    if len(named) < MIN_FIXTURES:
        faults.append("%d fixtures named, fewer than %d" % (len(named), MIN_FIXTURES))
    # comments that name a rule by its number
    by_number = {e["number"]: e["rules"] + e["helpers"] for e in entries}
    for name, code in sorted(sources.items()):
        for m in re.finditer(r"// Rule (\d+), (\w+)", code):
            if m.group(2) not in by_number.get(int(m.group(1)), []):
                faults.append("%s: 'Rule %s, %s' is not entry %s" % (name, m.group(1), m.group(2),
                                                                      m.group(1)))
    got = doc_table(read(src, DOC_FILE))
    want = table(entries)
    if got is None:
        faults.append("%s: no table under '%s'" % (DOC_FILE, DOC_HEADING))
    elif got != want:
        n = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        faults.append("%s: the table differs from the list at its line %d (print it again with "
                      "scripts/reading_rules.py)" % (DOC_FILE, n + 1))
    return faults


def main(argv):
    args = [a for a in argv if a != "--check"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    src = args[0]
    entries = parse_list(read(src, LIST_FILE))
    if "--check" not in argv:
        print("\n".join(table(entries)))
        return 0 if entries else 1
    faults = check(src, entries)
    for f in faults:
        print("FAIL: " + f, file=sys.stderr)
    if not faults:
        print("%d reading rules, their functions, stages, order, fixtures and table hold" %
              len(entries))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
