#!/usr/bin/python3
"""Keeps the documents true to the programs they describe.

    check_docs.py commands    SOURCE_DIR KIVPROBE
    check_docs.py subcommands SOURCE_DIR KIVPROBE
    check_docs.py menus       SOURCE_DIR KIVHOST PLUGIN_DIR

Documents read: README.md and docs/*.md under SOURCE_DIR (menus also sources/help/*.ms).

commands -- every command a document shows runs as shown.
  A block is a fenced block (``` ... ```) or an indented block: lines indented by four or more
  spaces that follow a blank line (a list item's own code block included).
  A command line is a line of a block that, without its indentation, starts with
  "bash scripts/" or "build/tools/kivprobe". The lines after it up to the next command line or
  the block's end are the output it shows (none is fine: then only the exit status counts).
  A command line holding "[" or a word that starts with two capitals (FILE, PASSWORD) is a
  synopsis: it is not run and must show no output.
  Each command runs with bash in a checkout-like folder: the source tree's entries linked in,
  build/tools/kivprobe linked to KIVPROBE and scripts/run.sh's build stamp fresh (so it builds
  nothing). It fails the check when it exits non-zero, or when its standard output differs from
  the output shown after this normalisation of both: form feeds dropped (a page end), blanks at
  line ends dropped, empty lines at the end dropped. Inline code (`...`) is not run.
  EXEMPT below names the commands that need a desktop, Debian packages or hours.

subcommands -- "kivprobe --help" and docs/kivprobe.md list the same commands.

menus -- every menu path a document names exists in kivhost's menus in its language.
  A menu path is "A > B [> C ...]" where each step is a menu title (inside "**...**" or
  quotes taken as is); English documents are checked against kivhost --lang ENU, German ones
  (sources/help/*-de*.ms, and any document whose paths use German menu titles) against DEU.
  The menus are read from kivhost's event log after the plug-in loaded and the KIV tool was
  switched on (its items join the Edit menu then): menu and item titles as the host shows them.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

EXEMPT = {
    "bash scripts/test.sh": "builds everything and runs the whole suite: this check is part of it",
    "bash scripts/viewer.sh": "opens a window on the desktop",
    "bash scripts/corpus.sh": "runs every corpus comparison over the whole corpus (hours)",
    "bash scripts/deps.sh": "installs Debian packages",
    "bash scripts/fuzz.sh": "builds with clang and fuzzes for minutes",
}
PREFIXES = ("bash scripts/", "build/tools/kivprobe")

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def documents(src, with_manuals=False):
    docs = [os.path.join(src, "README.md")] + sorted(glob.glob(os.path.join(src, "docs", "*.md")))
    if with_manuals:
        docs += sorted(glob.glob(os.path.join(src, "sources", "help", "*.ms")))
    return docs


def blocks(text):
    """(first line number, lines) of every fenced or indented block, indentation removed."""
    lines = text.split("\n")
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^(\s*)```", line)
        if fence:
            ind = len(fence.group(1))
            j = i + 1
            body = []
            while j < len(lines) and not re.match(r"^\s*```", lines[j]):
                body.append(lines[j][ind:] if lines[j][:ind].strip() == "" else lines[j])
                j += 1
            out.append((i + 2, body))
            i = j + 1
            continue
        if re.match(r"^ {4,}\S", line) and (i == 0 or lines[i - 1].strip() == ""):
            ind = len(line) - len(line.lstrip(" "))
            j = i
            body = []
            while j < len(lines) and (lines[j].strip() == "" or lines[j].startswith(" " * 4)):
                body.append(lines[j][ind:] if lines[j][:ind].strip() == "" else lines[j].lstrip())
                j += 1
            while body and body[-1].strip() == "":
                body.pop()
            out.append((i + 1, body))
            i = j
            continue
        i += 1
    return out


def shown_commands(text):
    """(line number, command, shown output lines) of every command line in the blocks."""
    found = []
    for first, body in blocks(text):
        cur = None
        for k, line in enumerate(body):
            if line.strip().startswith(PREFIXES):
                cur = [first + k, line.strip(), []]
                found.append(cur)
            elif cur is not None:
                cur[2].append(line)
    return found


def is_synopsis(cmd):
    return "[" in cmd or any(re.match(r"^[A-Z]{2}", w) for w in cmd.split())


def exempt_reason(cmd):
    for name, why in EXEMPT.items():
        if cmd == name or cmd.startswith(name + " "):
            return why
    return None


def normalised(text):
    lines = [l.rstrip(" \t") for l in text.replace("\f", "").split("\n")]
    while lines and lines[-1] == "":
        lines.pop()
    return lines


def checkout_like(src, kivprobe):
    root = tempfile.mkdtemp(prefix="check-docs-")
    for entry in os.listdir(src):
        if entry.startswith(".") or entry.startswith("build"):
            continue
        os.symlink(os.path.join(os.path.abspath(src), entry), os.path.join(root, entry))
    os.makedirs(os.path.join(root, "build", "tools"))
    os.symlink(os.path.abspath(kivprobe), os.path.join(root, "build", "tools", "kivprobe"))
    # scripts/run.sh builds when a source is newer than its stamp: a stamp made after the links
    open(os.path.join(root, "build", ".run-stamp"), "w").close()
    return root


def run_commands(src, kivprobe):
    root = checkout_like(src, kivprobe)
    ran = compared = 0
    try:
        for doc in documents(src):
            name = os.path.relpath(doc, src)
            with open(doc, encoding="utf-8") as f:
                text = f.read()
            for line, cmd, shown in shown_commands(text):
                where = f"{name}:{line}: {cmd}"
                why = exempt_reason(cmd)
                if why is not None:
                    print(f"skip {where} ({why})")
                    continue
                if is_synopsis(cmd):
                    check(not shown, f"{where}: a synopsis shows no output")
                    continue
                r = subprocess.run(["bash", "-c", cmd], cwd=root, capture_output=True, timeout=300,
                                   env=dict(os.environ, KIV_BUILD_DIR="build"))
                ran += 1
                out = r.stdout.decode("utf-8", "replace")
                if not check(r.returncode == 0, f"{where}: exit status {r.returncode}"):
                    sys.stdout.write(r.stderr.decode("utf-8", "replace")[-2000:])
                    continue
                if shown:
                    compared += 1
                    want, got = normalised("\n".join(shown)), normalised(out)
                    if not check(want == got, f"{where}: shows what it prints"):
                        print("  shown:\n    " + "\n    ".join(want))
                        print("  printed:\n    " + "\n    ".join(got))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"{ran} commands run, {compared} outputs compared")
    check(ran >= 1 and compared >= 1, "at least one command run and one output compared")


def help_commands(kivprobe):
    r = subprocess.run([kivprobe, "--help"], capture_output=True, timeout=60)
    check(r.returncode == 0, "kivprobe --help exits 0")
    names = set()
    listing = False
    for line in r.stdout.decode().split("\n"):
        if line.startswith("commands:"):
            listing = True
        elif listing and line.startswith("  ") and line.strip():
            names.add(line.split()[0])
    return names


def doc_commands(src):
    with open(os.path.join(src, "docs", "kivprobe.md"), encoding="utf-8") as f:
        text = f.read()
    names = set()
    for _, body in blocks(text):
        for line in body:
            m = re.match(r"^kivprobe ([a-z0-9]+)\b", line.strip())
            if m:
                names.add(m.group(1))
    return names


def run_subcommands(src, kivprobe):
    helped, documented = help_commands(kivprobe), doc_commands(src)
    print(f"{len(helped)} commands in --help, {len(documented)} in docs/kivprobe.md")
    check(len(helped) >= 10, "kivprobe --help lists its commands")
    check(not helped - documented, "docs/kivprobe.md lists every command: missing " +
          " ".join(sorted(helped - documented)))
    check(not documented - helped, "docs/kivprobe.md lists no command kivprobe lacks: " +
          " ".join(sorted(documented - helped)))


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "commands" and len(sys.argv) == 4:
        run_commands(sys.argv[2], sys.argv[3])
    elif mode == "subcommands" and len(sys.argv) == 4:
        run_subcommands(sys.argv[2], sys.argv[3])
    elif mode == "menus" and len(sys.argv) == 5:
        import check_docs_menus
        check_docs_menus.run(sys.argv[2], sys.argv[3], sys.argv[4], documents, check)
    else:
        sys.stderr.write(__doc__)
        return 2
    if failures:
        print(f"{len(failures)} failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
