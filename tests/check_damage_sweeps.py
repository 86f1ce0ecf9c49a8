#!/usr/bin/python3
"""The damage sweeps fail on the faults they are for: stand-in kivprobes that run the real one and
change one thing of its answer make compare_damaged_parts.py and compare_cut_dicts.py fail, and
the stand-in that changes nothing passes.

- a `text` that keeps only the first word of each line: the sound copy's text lacks words both
  peers print (the sweep took kivprobe's own reading of it as the reference);
- a `text` of a copy whose object is absent that exits 1 saying nothing: no error 6350 said;
- a copy on the open list shows another fault than the one listed, or none: it fails;
- a sample of the objects by number misses the Type 0 font's parts the fixture was made for;
- cut warnings that name another object than the one cut: the cut is not said;
- a reference tool missing where every test must run (CI): status 1, not 77.

    check_damage_sweeps.py KIVPROBE
"""
import os
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TYPE0 = os.path.join(HERE, "fixtures", "parts", "type0_usecmap.pdf")
PARTS = os.path.join(HERE, "compare_damaged_parts.py")
CUTS = os.path.join(HERE, "compare_cut_dicts.py")
WIDTHS = os.path.join(HERE, "compare_type1_widths.py")
TYPE0_KINDS = "Font/Type0,DescendantFonts/CIDFontType2,Encoding,UseCMap,W,ToUnicode"

# Runs the real kivprobe (its batch too, reframed) and hands every answer to change(args,
# status, out, err), which gives the answer passed on.
STAND_IN = r'''#!/usr/bin/python3
import re
import subprocess
import sys
sys.path.insert(0, %(here)r)
import probe_batch

REAL = %(real)r


def change(args, status, out, err):
%(change)s
    return status, out, err


if sys.argv[1:] == ["batch"]:
    # each part passed on as soon as the real batch frames it (the hang guard times parts)
    lines = sys.stdin.buffer.read()
    commands = [l.decode("utf-8", "surrogateescape").split("\t") for l in lines.splitlines()]
    p = subprocess.Popen([REAL, "batch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p.stdin.write(lines)
    p.stdin.close()
    got, at, n = bytearray(), 0, 0
    while True:
        chunk = p.stdout.read1(1 << 16)
        got += chunk
        while True:
            f = probe_batch._frame(got, at)
            if not f:
                break
            status, out, err = change(commands[n], *f[:3])
            sys.stdout.buffer.write(b"part %%d %%d %%d\n" %% (status, len(out), len(err)) + out +
                                    err)
            sys.stdout.buffer.flush()
            at, n = f[3], n + 1
        if not chunk:
            break
    sys.exit(p.wait() or (1 if at != len(got) else 0))
r = subprocess.run([REAL] + sys.argv[1:], capture_output=True)
status, out, err = change(sys.argv[1:], r.returncode, r.stdout, r.stderr)
sys.stdout.buffer.write(out)
sys.stderr.buffer.write(err)
sys.exit(status)
'''

CHANGES = {
    "none": "    pass",
    "first_word": '''    if args[0] == "text":
        out = b"".join(l.split(b" ")[0] + b"\\n" if l.strip() else l + b"\\n"
                       for l in out.split(b"\\n")[:-1]) + out.split(b"\\n")[-1]''',
    # where the real one reads the copy (status 0)
    "absent_silent": '''    if (args[0] == "text" and ".absent." in args[1] and "--docopt" not in args and
            status == 0):
        return 1, out, b""''',
    "cut_other": '''    err = re.sub(rb"object \\d+ is cut", b"object 99 is cut", err)''',
}


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    real = os.path.abspath(sys.argv[1])
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        probes = {}
        for mode, change in CHANGES.items():
            probes[mode] = os.path.join(tmp, "probe_" + mode)
            with open(probes[mode], "w") as f:
                f.write(STAND_IN % {"here": HERE, "real": real, "change": change})
            os.chmod(probes[mode], stat.S_IRWXU)
        listed = os.path.join(tmp, "open_%s.txt")

        def open_list(name, text):
            with open(listed % name, "w") as f:
                f.write(text)
            return ["--open", listed % name]

        # the Type 0 page's /Resources and its font's CMap, damaged each way; the CMap absent is
        # read with status 0
        one = [TYPE0, "--sample", "2", "--jobs", "2"]
        absent = "type0_usecmap.pdf object 13 absent"
        no_tools = os.path.join(tmp, "empty")
        os.mkdir(no_tools)
        env = {k: v for k, v in os.environ.items() if k not in ("CI", "KIV_REQUIRE_CORPUS")}
        ci = dict(env, CI="true", PATH=no_tools)
        here = dict(env, PATH=no_tools)
        # label, script, probe, arguments, environment, status, a line the output must hold
        cases = [
            ("sweep, nothing changed", PARTS, "none", one, env, 0, "failed 0 open 0"),
            ("sweep, text keeps each line's first word", PARTS, "first_word",
             [TYPE0, "--each-kind"], env, 1,
             "FAIL: %s: the sound copy's text lacks" % TYPE0),
            ("sweep, absent object's text exits 1 saying nothing", PARTS, "absent_silent", one,
             env, 1, "FAIL: %s: text exits 1: " % absent),
            ("sweep, a copy listed with another fault", PARTS, "absent_silent",
             one + open_list("other", absent + ": KIVML lacks  # listed\n"), env, 1,
             "FAIL: %s: text exits 1: " % absent),
            ("sweep, a copy listed with its fault", PARTS, "absent_silent",
             one + open_list("own", absent + ": text exits 1  # listed\n"), env, 0,
             "OPEN: %s: text exits 1: " % absent),
            ("sweep, a listed copy that passes", PARTS, "none",
             one + open_list("passes", absent + ": text exits 1\n"), env, 1,
             "FAIL: %s: listed as open (text exits 1), but does not show it" % absent),
            ("sweep, a copy listed without its fault", PARTS, "none",
             one + open_list("bare", absent + "\n"), env, 1, "no fault listed with the copy"),
            ("sweep, objects sampled by number", PARTS, "none",
             [TYPE0, "--sample", "5", "--kinds", TYPE0_KINDS], env, 1,
             "FAIL: no part of the kinds"),
            ("cut dictionaries, the warning names another object", CUTS, "cut_other",
             ["--min-copies", "250"], env, 1, "the cut of object 4 not said"),
        ]
        for script, what in ((PARTS, [TYPE0]), (CUTS, []), (WIDTHS, [TYPE0])):
            name = os.path.basename(script)
            cases.append(("%s, a tool missing where every test must run" % name, script, "none",
                          what, ci, 1, "missing where every test must run (CI): "))
            cases.append(("%s, a tool missing on a developer's machine" % name, script, "none",
                          what, here, 77, "not installed"))
        for label, script, mode, args, environ, status, expect in cases:
            r = subprocess.run([sys.executable, script, probes[mode]] + args,
                               capture_output=True, text=True, env=environ, timeout=1200)
            ok = r.returncode == status and any(l.startswith(expect) or expect in l
                                                for l in r.stdout.splitlines())
            print("%s %s: status %d, %r" % ("ok  " if ok else "FAIL", label, r.returncode,
                                            r.stdout.strip().splitlines()[-1:]))
            if not ok:
                print(r.stdout[-3000:] + r.stderr[-3000:])
            failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
