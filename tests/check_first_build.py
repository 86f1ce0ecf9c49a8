#!/usr/bin/python3
"""What scripts/run.sh and scripts/viewer.sh tell a person who runs them on a fresh clone.

    check_first_build.py SOURCE_DIR KIVPROBE

- run.sh --help prints its usage on standard output and builds nothing; an unknown option is
  said on standard error (status 2).
- Up to date (kivprobe built, the stamp fresh), run.sh prints the text on standard output and
  nothing on standard error.
- The first run in a copy of the tree with a broken source file: run.sh says on standard error
  that it builds and about how long it takes, then shows the compiler's error (the file and its
  message) on standard error and exits 1 with nothing on standard output; viewer.sh, in the same
  build folder, says that its first run builds and shows the same error; run.sh with a stamp
  older than the sources says that they changed since the last build, and so it does with a
  kivprobe in the build folder and one source newer than the stamp (it builds, and runs no
  stale kivprobe).

The copy links every entry of the tree but the broken file's, and breaks the first source file
of the lowest library, which the build compiles among the first: the build stops after a few
compilations (it runs to that file whatever the order, so the order only makes it cheap)."""
import os
import shutil
import subprocess
import sys
import tempfile

failures = []
HANG = 1800  # a guard against a hang, not a measure: a slow build takes what it takes

BROKEN = os.path.join("libs", "pdcore", "pc_avltree.cpp")
MARK = "broken on purpose for the first-build check"


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
        if detail:
            print("  " + detail.replace("\n", "\n  ")[-3000:])
    return ok


def run(args, cwd, env=None):
    r = subprocess.run(args, cwd=cwd, capture_output=True, timeout=HANG,
                       env=dict(os.environ, **(env or {})))
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def linked_tree(src, root, broken=None):
    """root: every entry of src linked in (build folders and dot entries left out); the folders
    on the way to `broken` made anew with their entries linked, and `broken` a copy that does
    not compile."""
    def link_all(frm, to, skip_build):
        os.makedirs(to, exist_ok=True)
        for entry in os.listdir(frm):
            if entry.startswith(".") or (skip_build and entry.startswith("build")):
                continue
            os.symlink(os.path.join(frm, entry), os.path.join(to, entry))

    link_all(src, root, True)
    if broken is None:
        return
    parts = broken.split(os.sep)
    frm, to = src, root
    for part in parts[:-1]:
        frm, to = os.path.join(frm, part), os.path.join(to, part)
        os.unlink(to)
        link_all(frm, to, False)
    target = os.path.join(root, broken)
    os.unlink(target)
    with open(os.path.join(src, broken), encoding="utf-8") as f:
        text = f.read()
    with open(target, "w", encoding="utf-8") as f:
        f.write(text + '\n#error "%s"\n' % MARK)


def help_and_mistakes(src):
    with tempfile.TemporaryDirectory(prefix="first-build-") as root:
        linked_tree(src, root)
        status, out, err = run(["bash", "scripts/run.sh", "--help"], root,
                               {"KIV_BUILD_DIR": "build-help"})
        check(status == 0 and out.startswith("usage: bash scripts/run.sh [FILE.pdf [PASSWORD]]")
              and err == "", "run.sh --help: its usage on standard output, status 0",
              "status %d\n%s%s" % (status, out, err))
        check(not os.path.exists(os.path.join(root, "build-help")), "run.sh --help builds nothing")
        for arg, said in (("--bogus", "run.sh: unknown option '--bogus'"),
                          ("-", "run.sh: '-' is no file")):
            status, out, err = run(["bash", "scripts/run.sh", arg], root,
                                   {"KIV_BUILD_DIR": "build-help"})
            check(status == 2 and out == "" and err.startswith(said) and "usage:" in err,
                  "run.sh %s: said on standard error with the usage, status 2" % arg,
                  "status %d\n%s%s" % (status, out, err))


def up_to_date(src, kivprobe):
    with tempfile.TemporaryDirectory(prefix="first-build-") as root:
        linked_tree(src, root)
        os.makedirs(os.path.join(root, "build", "tools"))
        os.symlink(os.path.abspath(kivprobe), os.path.join(root, "build", "tools", "kivprobe"))
        # a stamp made after the links: nothing is newer, so nothing is built
        open(os.path.join(root, "build", ".run-stamp"), "w").close()
        sample = os.path.join("tests", "fixtures", "sample.pdf")
        want = run([kivprobe, "text", sample], root)[1]
        status, out, err = run(["bash", "scripts/run.sh", sample], root,
                               {"KIV_BUILD_DIR": "build"})
        check(len(want) > 10 and status == 0 and out == want and err == "",
              "run.sh up to date: the text on standard output, nothing on standard error",
              "status %d\nout %r\nerr %r" % (status, out, err))


def broken_first_build(src, kivprobe):
    with tempfile.TemporaryDirectory(prefix="first-build-") as root:
        linked_tree(src, root, BROKEN)
        env = {"KIV_BUILD_DIR": "build-first"}
        status, out, err = run(["bash", "scripts/run.sh"], root, env)
        check(status == 1, "run.sh with a broken source: status 1", "status %d" % status)
        check(out == "", "run.sh with a broken source: nothing on standard output", out)
        first = err.split("\n")[0]
        check(first.startswith("run.sh: first run: building kivprobe in ") and " min on the " in
              first, "run.sh says first that the first run builds, and about how long", err)
        check(MARK in err and "pc_avltree.cpp" in err and "error" in err,
              "run.sh shows the compiler's error on standard error", err)
        check(not any(l.startswith("[") and "/" in l.split("]")[0] for l in err.split("\n"))
              and "-- Configuring done" not in err,
              "run.sh leaves the build's progress lines and the configuration's report out", err)
        check("run.sh: the build failed" in err and ".build.log" in err,
              "run.sh says the build failed and where its whole output is", err)

        status, out, err = run(["bash", "scripts/viewer.sh"], root, env)
        check(status == 1 and out == "", "viewer.sh with a broken source: status 1, no output",
              "status %d\n%s" % (status, out))
        # the folder run.sh set up is no earlier build of viewer.sh's
        check(err.startswith("viewer.sh: first run: building kivhost kivplugin in ") and
              " min on the " in err.split("\n")[0],
              "viewer.sh says first that its first run builds, and about how long", err)
        check(MARK in err and "pc_avltree.cpp" in err,
              "viewer.sh shows the compiler's error on standard error", err)

        # a stamp older than the sources: a later run says that the sources changed
        stamp = os.path.join(root, env["KIV_BUILD_DIR"], ".run-stamp")
        open(stamp, "w").close()
        os.utime(stamp, (0, 0))
        status, out, err = run(["bash", "scripts/run.sh"], root, env)
        check(status == 1 and err.startswith("run.sh: sources changed since the last build: "
                                              "rebuilding kivprobe in "),
              "run.sh after an earlier build says that the sources changed", err)

        # a kivprobe of an earlier build and a source changed after its stamp: run.sh builds
        # again (and stops at the broken file) instead of running the stale kivprobe
        probe = os.path.join(root, env["KIV_BUILD_DIR"], "tools", "kivprobe")
        os.makedirs(os.path.dirname(probe), exist_ok=True)
        os.symlink(kivprobe, probe)
        open(stamp, "w").close()
        later = os.stat(stamp).st_mtime + 60
        os.utime(os.path.join(root, BROKEN), (later, later))
        status, out, err = run(["bash", "scripts/run.sh"], root, env)
        check(status == 1 and out == "" and
              err.startswith("run.sh: sources changed since the last build: rebuilding kivprobe "
                             "in ") and MARK in err,
              "run.sh with a kivprobe and a source newer than its stamp builds again, and runs "
              "no stale kivprobe", "status %d\nout %r\nerr %r" % (status, out[:200], err))


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    src, kivprobe = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if shutil.which("cmake") is None or shutil.which("ninja") is None:
        print("cmake or ninja missing")
        return 77
    help_and_mistakes(src)
    up_to_date(src, kivprobe)
    broken_first_build(src, kivprobe)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
