"""Several kivprobe commands in one process (`kivprobe batch`), each answered as a run of its own
would answer it: the sanitizer build spends more time starting and ending a process than on a
one-page command.

Where the batch itself fails (it crashed, the leak check at its exit failed, an argument holds a
tab or a newline, its output is not what it frames), every command is run on its own, so that a
fault shows exactly as the separate runs show it."""
import subprocess


def run_one(probe, args, timeout):
    try:
        r = subprocess.run([probe] + args, capture_output=True, timeout=timeout)
        return r.returncode, r.stdout, r.stderr
    except subprocess.TimeoutExpired:
        return -9, b"", b""


def parse(out, count):
    """The (status, stdout, stderr) of each part of a batch's output, or None when it does not
    frame exactly count parts."""
    parts, at = [], 0
    while at < len(out):
        nl = out.find(b"\n", at)
        if nl < 0:
            return None
        head = out[at:nl].split(b" ")
        if len(head) != 4 or head[0] != b"part":
            return None
        try:
            status, nout, nerr = int(head[1]), int(head[2]), int(head[3])
        except ValueError:
            return None
        body = nl + 1
        if body + nout + nerr > len(out):
            return None
        parts.append((status, out[body:body + nout], out[body + nout:body + nout + nerr]))
        at = body + nout + nerr
    return parts if len(parts) == count else None


def run_many(probe, commands, timeout=300):
    """[(status, stdout, stderr)] of `probe ARGS...` for each argument list in commands; timeout
    is the hang guard of one command (a batch that hangs answers -9 for all)."""
    if not commands:
        return []
    if not any(any(c in x for c in "\t\n" for x in args) for args in commands):
        lines = "".join("\t".join(args) + "\n" for args in commands).encode("utf-8",
                                                                            "surrogateescape")
        try:
            r = subprocess.run([probe, "batch"], input=lines, capture_output=True,
                               timeout=timeout * len(commands))
        except subprocess.TimeoutExpired:
            return [(-9, b"", b"")] * len(commands)
        parts = parse(r.stdout, len(commands)) if r.returncode == 0 and not r.stderr else None
        if parts is not None:
            return parts
    return [run_one(probe, args, timeout) for args in commands]
