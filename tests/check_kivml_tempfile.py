#!/usr/bin/python3
"""`kivprobe kivml` killed while it copies the document out leaves nothing in the temporary
folder: the run is stopped by SIGKILL once the first byte has arrived, its output pipe cut to
one page so that it is still writing then.

usage: check_kivml_tempfile.py KIVPROBE PDF"""
import fcntl
import os
import signal
import subprocess
import sys
import tempfile

F_SETPIPE_SZ = 1031


def main():
    probe, pdf = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TMPDIR=tmp)
        r, w = os.pipe()
        fcntl.fcntl(r, F_SETPIPE_SZ, 4096)
        p = subprocess.Popen([probe, "kivml", pdf, "--pageopt", "granularity=glyph"], stdout=w,
                             stderr=subprocess.DEVNULL, env=env)
        os.close(w)
        first = os.read(r, 1)
        left_while_running = os.listdir(tmp)
        p.send_signal(signal.SIGKILL)
        p.wait(timeout=300)
        rest = b""
        while True:
            chunk = os.read(r, 65536)
            if not chunk:
                break
            rest += chunk
        os.close(r)
        left = os.listdir(tmp)
        print("first byte %r, %d more bytes before the kill; in the temporary folder while "
              "running: %s, after: %s" % (first, len(rest), left_while_running, left))
        if not first:
            print("FAIL: kivprobe kivml wrote nothing")
            return 1
        if p.returncode != -signal.SIGKILL:
            print("FAIL: the run ended before the kill (status %d): the output is too short "
                  "to hold it mid-copy" % p.returncode)
            return 1
        if left_while_running or left:
            print("FAIL: a temporary file is left behind")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
