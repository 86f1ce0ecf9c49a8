#!/usr/bin/python3
"""Checks every format handed to the engine's own formatter against the conversions it knows.

    check_engine_formats.py SOURCE_DIR [--seeded FILE]

The formatter (libs/pdcore/pc_format.cpp) raises 1908 on a conversion it does not know, such as
`%zu`, which the C library's printf takes: a log line written only when logging is on then ends
a run that succeeds without logging. A compiler's printf check cannot see this (printf knows
`%zu`, and the formatter's `%a` and `%T` mean something else there), so this script reads the
sources instead.

The conversions, and which of them take `l` or `ll`, are read from pc_format.cpp itself. The
functions that hand a format to the formatter are found in the sources: kiv_pdc_vxprintf, and
every function that passes one of its parameters on to one of them as the format (a function
of a .cpp file that no header declares counts in that file only). Every call of those functions
in the C and C++ files of SOURCE_DIR/libs (without the unit tests), sources, tools and host must
give as its format string literals, a choice (?:) between them, its own caller's format, or a
variable whose last definition before the call and every `+=` or append after that are sums of
literals, choices between them, functions that return them and variables so made (an operand
that is anything else, text from the document, fails, and so does any other change of the
variable); each of these literals is checked. Prints one line a fault (file:line: what) and the
counts; fails on a fault, and when fewer than 100 formats or 10 formatting functions were found.

With --seeded, FILE is checked with the sources, and the script passes when the faults are
exactly the lines of FILE that end in "// refused" (a guard that it finds what it is for).
"""
import os
import re
import sys

ROOT_FUNCTION = "kiv_pdc_vxprintf"
ROOT_FORMAT_INDEX = 6
MIN_FORMATS = 100
MIN_FUNCTIONS = 10


def known_conversions(source_dir):
    """The conversions of pc_format.cpp and those that take a length modifier."""
    path = os.path.join(source_dir, "libs", "pdcore", "pc_format.cpp")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    conv = re.search(r'strchr\("([^"]+)", c\) == nullptr', text)
    longs = re.search(r"if \(lmod > 0 && ([^)]*)\)", text)
    if conv is None or longs is None:
        raise SystemExit("FAIL: the conversions of %s were not found" % path)
    return set(conv.group(1)), set(re.findall(r"c != '(.)'", longs.group(1)))


CONVERSION = re.compile(r"%([-+ #0]*)(\*|[0-9]*)(\.(\*|[0-9]*))?(l{0,2})(.?)", re.S)


def format_faults(fmt, known, longs):
    """What is wrong with one format, as a list of texts."""
    faults = []
    at = 0
    while True:
        at = fmt.find("%", at)
        if at < 0:
            return faults
        m = CONVERSION.match(fmt, at)
        length, c = m.group(5), m.group(6)
        whole = fmt[at:m.end()]
        if c == "" or c not in known:
            faults.append("unknown conversion '%s'" % whole)
        elif length and c not in longs:
            faults.append("length modifier on '%s'" % whole)
        at = m.end()


def strip_comments(text):
    """The text with comments blanked and string and character literals kept (line numbers
    stay)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_literal(text, i):
    """The index after the string or character literal that starts at i."""
    q = text[i]
    j = i + 1
    while j < len(text) and text[j] != q:
        j += 2 if text[j] == "\\" else 1
    return j + 1


def split_arguments(text, start):
    """The arguments of the call whose '(' is at start, as (text, offset) pairs, and the index
    after its ')'; None when the parentheses do not close."""
    args, depth, i, begin = [], 0, start + 1, start + 1
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i = skip_literal(text, i)
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                args.append((text[begin:i], begin))
                return args, i + 1
            depth -= 1
        elif c == "," and depth == 0:
            args.append((text[begin:i], begin))
            begin = i + 1
        i += 1
    return None


LITERAL = re.compile(r'\s*(?:u8|u|U|L)?"((?:[^"\\]|\\.)*)"', re.S)


def literal_value(arg):
    """The text of an argument made of adjacent string literals only, else None."""
    value, at = [], 0
    while True:
        m = LITERAL.match(arg, at)
        if m is None:
            break
        value.append(m.group(1))
        at = m.end()
    if not value or arg[at:].strip():
        return None
    # an escaped backslash is no start of a conversion
    return "".join(value).replace("\\\\", "\\ ")


DEFINITION = re.compile(r"\b(\w+)\s*\(([^()]*)\)\s*(?:const\s*)?(?:noexcept\s*)?"
                        r"(?:override\s*)?(?:__attribute__\s*\(\(.*?\)\)\s*)?\{")
KEYWORDS = {"if", "while", "for", "switch", "catch", "return", "sizeof", "decltype"}


def function_body(text, brace):
    depth, i = 0, brace
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i = skip_literal(text, i)
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return text[brace:i + 1]
        i += 1
    return text[brace:]


def parameter_names(params):
    """Each parameter's name (None for '...' and unnamed ones), in order."""
    names = []
    for p in params.split(","):
        p = p.split("=")[0].strip()
        m = re.search(r"[\s*&](\w+)\s*(\[[^\]]*\])?$", p)
        names.append(None if m is None else m.group(1))
    return names


def calls_of(text, name):
    """The offsets of the '(' of each call of name (definitions and declarations left out)."""
    for m in re.finditer(r"(?<![\w:])%s\s*\(" % re.escape(name), text):
        before = text[max(0, m.start() - 100):m.start()].rstrip()
        # a definition or declaration names a type before the function
        if re.search(r"(\b(void|int|bool|double|char|auto|string|size_t|long)|\*|&)$", before):
            continue
        yield m.end() - 1


def definitions(files):
    """(file, name, parameter names, body, offset of the body) of every function defined in
    the sources."""
    defs = []
    for path, text in files.items():
        for m in DEFINITION.finditer(text):
            if m.group(1) in KEYWORDS:
                continue
            defs.append((path, m.group(1), parameter_names(m.group(2)),
                         function_body(text, m.end() - 1), m.end() - 1))
    return defs


def passes_on(defs, funcs, path, offset, arg):
    """Whether arg, at offset of path, is the format parameter of the formatting function whose
    body holds it."""
    for dpath, name, params, body, start in defs:
        if dpath == path and start <= offset < start + len(body) and name in funcs:
            index = funcs[name][0]
            if index < len(params) and params[index] == arg.strip():
                return True
    return False


def formatting_functions(files, defs):
    """Name -> (index of the format parameter, the file it is limited to or None), for the
    formatter and every function that passes a parameter on to one of them as the format. A
    function defined in a .cpp file and declared in no header (at the start of a line) is that
    file's own."""
    headers = "\n".join(t for p, t in files.items() if p.endswith(".h"))
    funcs = {ROOT_FUNCTION: (ROOT_FORMAT_INDEX, None)}
    changed = True
    while changed:
        changed = False
        for path, name, params, body, _ in defs:
            if name in funcs:
                continue
            for callee, (index, scope) in list(funcs.items()):
                if scope is not None and scope != path:
                    continue
                for paren in calls_of(body, callee):
                    split = split_arguments(body, paren)
                    if split is None or len(split[0]) <= index:
                        continue
                    arg = split[0][index][0].strip()
                    if arg in params:
                        local = path.endswith(".cpp") and not re.search(
                            r"^[\w:<>*& ]*\b%s\s*\([^;{]*\)[^;{]*;" % re.escape(name),
                            headers, re.M)
                        funcs[name] = (params.index(arg), path if local else None)
                        changed = True
                        break
                if name in funcs:
                    break
    return funcs


def top_level_chars(text):
    """(offset, character) of each character of text outside literals and brackets."""
    depth, i = 0, 0
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i = skip_literal(text, i)
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0:
            yield i, c
        i += 1


def top_level(arg, what):
    """Offset of the first character of `what` outside literals and brackets, or -1."""
    return next((i for i, c in top_level_chars(arg) if c in what), -1)


def literal_values(arg):
    """The formats an argument of literals, or of a choice (?:) between them, may give; None
    for any other argument."""
    value = literal_value(arg)
    if value is not None:
        return [value]
    q = top_level(arg, "?")
    if q < 0:
        return None
    rest = arg[q + 1:]
    # the ':' of this choice: the first one past as many '?' as ':' before it
    depth, i, colon = 0, 0, -1
    while i < len(rest):
        c = rest[i]
        if c in "\"'":
            i = skip_literal(rest, i)
            continue
        if c == "?":
            depth += 1
        elif c == ":" and not rest.startswith("::", i) and rest[i - 1:i] != ":":
            if depth == 0:
                colon = i
                break
            depth -= 1
        i += 1
    if colon < 0:
        return None
    a, b = literal_values(rest[:colon]), literal_values(rest[colon + 1:])
    return None if a is None or b is None else a + b


def statement_at(text, at):
    """The text from at to the ';' that ends its statement."""
    end = top_level(text[at:], ";")
    return text[at:] if end < 0 else text[at:at + end]


def split_top(expr, sep):
    """expr split at each `sep` outside literals and brackets (a '+' of '++' or '+=' is none)."""
    parts, begin = [], 0
    for i, c in top_level_chars(expr):
        if c == sep and not (
                sep == "+" and (expr[i + 1:i + 2] in ("+", "=") or expr[i - 1:i] == "+")):
            parts.append(expr[begin:i])
            begin = i + 1
    parts.append(expr[begin:])
    return parts


def closing(expr, at):
    """The index of the bracket that closes the one at `at`, or -1."""
    depth, i = 0, at
    while i < len(expr):
        c = expr[i]
        if c in "\"'":
            i = skip_literal(expr, i)
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return -1


def unwrapped(expr):
    """expr without the parentheses that enclose all of it."""
    expr = expr.strip()
    while expr.startswith("(") and closing(expr, 0) == len(expr) - 1:
        expr = expr[1:-1].strip()
    return expr


MAX_DEPTH = 4


def returned_values(name, bodies):
    """The literals a function returns: every return of each of its definitions gives literals
    or a choice between them; None otherwise."""
    if name not in bodies:
        return None
    values = []
    for body in bodies[name]:
        returns = [m.end() for m in re.finditer(r"\breturn\b", body)]
        if not returns:
            return None
        for at in returns:
            v = literal_values(statement_at(body, at))
            if v is None:
                return None
            values += v
    return values


def operand_values(text, at, expr, bodies, depth):
    """The literals one operand of a format's definition at `at` may give: a literal, a choice
    between literals, std::string of such operands, a function that returns literals, or a
    variable so defined; None for any other operand (text from the document, a number)."""
    expr = unwrapped(expr)
    values = literal_values(expr)
    if values is not None:
        return values
    m = re.fullmatch(r"(?:std\s*::\s*)?string\s*[({](.*)[)}]", expr, re.S)
    if m:
        return sum_values(text, at, m.group(1), bodies, depth)
    m = re.fullmatch(r"(\w+)\s*\(.*\)", expr, re.S)
    if m:
        return returned_values(m.group(1), bodies)
    if re.fullmatch(r"\w+", expr) and depth < MAX_DEPTH:
        return variable_values(text, at, expr, bodies, depth + 1)
    return None


def sum_values(text, at, expr, bodies, depth):
    """The literals of a sum of operands, None when one of them is no literal."""
    values = []
    for operand in split_top(expr, "+"):
        v = operand_values(text, at, operand, bodies, depth)
        if v is None:
            return None
        values += v
    return values


CHANGES = re.compile(r"\.\s*(append|insert|assign|replace|erase|resize|push_back|pop_back|"
                     r"swap)\s*\(|\+=|\[[^\]]*\]\s*=(?!=)")


def variable_values(text, at, name, bodies, depth=0):
    """The literals a variable holds at `at`: those of its last definition before it and of
    every later `+=` or append; None when one of them holds an operand that is no literal, when
    the variable is changed another way, or when no definition is found."""
    found = None
    for d in re.finditer(r"\b%s\s*(\[\w*\])?\s*=(?!=)" % re.escape(name), text[:at]):
        found = d
    if found is None:
        return None
    rhs = statement_at(text, found.end())
    if rhs.strip().startswith("{"):
        rhs = rhs.strip()
        if closing(rhs, 0) != len(rhs) - 1:
            return None
        values = []
        for element in split_top(rhs[1:-1], ","):
            if not element.strip():
                continue
            v = literal_values(element)
            if v is None:
                return None
            values += v
    else:
        values = sum_values(text, found.start(), rhs, bodies, depth)
    if values is None:
        return None
    # what is added to it after its definition
    after = found.start() + len(statement_at(text, found.start()))
    for m in re.finditer(r"\b%s\s*(%s)" % (re.escape(name), CHANGES.pattern), text[after:at]):
        start = after + m.end()
        if m.group(1) == "+=":
            v = sum_values(text, start, statement_at(text, start), bodies, depth)
        elif m.group(2) == "append":
            split = split_arguments(text, start - 1)
            v = None
            if split is not None and len(split[0]) == 1:
                v = operand_values(text, start, split[0][0][0], bodies, depth)
        else:
            v = None
        if v is None:
            return None
        values += v
    return values


def pieces(text, paren, arg, bodies):
    """The literals a format held in a variable is made of: its last definition before the call
    and what is added to it after that, each operand a literal, a choice between literals, a
    function that returns them or a variable so made. None when the argument is no variable, its
    definition is not found, or an operand is something else."""
    m = re.fullmatch(r"\s*(\w+)\s*(?:\.\s*c_str\s*\(\s*\)|\[[^\]]*\])?\s*", arg)
    if m is None:
        return None
    name = m.group(1)
    # an element of a list met by a range loop stands for the list
    for loop in re.finditer(r"\b%s\s*:\s*(\w+)\s*\)" % re.escape(name), text[:paren]):
        name = loop.group(1)
    return variable_values(text, paren, name, bodies)


def source_files(dirs):
    for top in dirs:
        for root, subdirs, names in os.walk(top):
            subdirs[:] = sorted(d for d in subdirs if d != "tests")
            for n in sorted(names):
                if n.endswith((".cpp", ".h", ".c", ".cc")):
                    yield os.path.join(root, n)


def main(argv):
    seeded = None
    if "--seeded" in argv:
        at = argv.index("--seeded")
        if at + 1 >= len(argv):
            print(__doc__, file=sys.stderr)
            return 2
        seeded = argv[at + 1]
        argv = argv[:at] + argv[at + 2:]
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    src = argv[0]
    dirs = [os.path.join(src, d) for d in ("libs", "sources", "tools", "host")]
    known, longs = known_conversions(src)
    files = {}
    for path in list(source_files(dirs)) + ([seeded] if seeded else []):
        with open(path, encoding="utf-8", errors="replace") as f:
            files[path] = strip_comments(f.read())
    defs = definitions(files)
    bodies = {}
    for _, name, _, body, _ in defs:
        bodies.setdefault(name, []).append(body)
    funcs = formatting_functions(files, defs)
    faults, checked = [], 0
    for path, text in files.items():
        for name, (index, scope) in funcs.items():
            if scope is not None and scope != path:
                continue
            for paren in calls_of(text, name):
                line = text.count("\n", 0, paren) + 1
                split = split_arguments(text, paren)
                if split is None or len(split[0]) <= index:
                    faults.append("%s:%d: %s: no format argument" % (path, line, name))
                    continue
                arg, offset = split[0][index]
                values = literal_values(arg)
                if values is None:
                    # a caller's format passed on is checked where that caller is called
                    if arg.strip() == "nullptr" or passes_on(defs, funcs, path, paren, arg):
                        continue
                    values = pieces(text, paren, arg, bodies)
                if values is None:
                    faults.append((path, line, "%s: the format is not a literal: %s"
                                   % (name, " ".join(arg.split()))))
                    continue
                checked += 1
                for value in values:
                    for what in format_faults(value, known, longs):
                        faults.append((path, line, "%s: %s" % (name, what)))
    for path, line, what in faults:
        print("%s:%d: %s" % (path, line, what))
    print("%d formatting functions, %d formats checked, %d faults"
          % (len(funcs), checked, len(faults)))
    enough = checked >= MIN_FORMATS and len(funcs) >= MIN_FUNCTIONS
    if not enough:
        print("FAIL: fewer than %d formats or %d functions found" % (MIN_FORMATS, MIN_FUNCTIONS))
    if seeded:
        with open(seeded, encoding="utf-8") as f:
            marked = {n + 1 for n, l in enumerate(f) if l.rstrip().endswith("// refused")}
        named = {line for path, line, _ in faults if path == seeded}
        others = [f for f in faults if f[0] != seeded]
        if not marked or named != marked or others:
            print("FAIL: %s: the lines marked refused are %s, the faults name %s, and %d "
                  "elsewhere" % (seeded, sorted(marked), sorted(named), len(others)))
            return 1
        return 0 if enough else 1
    return 0 if enough and not faults else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
