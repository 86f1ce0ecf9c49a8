#!/usr/bin/python3
"""The whole-document pass fails on every way a run can go wrong: a stand-in kivprobe that
crashes, hangs, reports a sanitizer finding, exits with a status of its own, fails without a
word or writes KIVML that is not well formed, whose batch alone ends with a status of its own,
or whose text or KIVML ends with status 0 short of the page count `kivprobe pdf` gives, makes
corpus_whole.py fail; one that answers like the real one passes, and a pass that reads too few
pages fails. The stand-in answers
`kivprobe batch` as the real one frames it (a part that ends by a signal ends the batch), so
both the batch and the runs of one command are tried."""
import os
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

GOOD_TEXT = r'printf "one\n\f"'
GOOD_KIVML = r'printf "<KIVML><Page number=\"1\"/></KIVML>\n"'
GOOD_PDF = r'printf "objects: 4\npages: 1\nversion: 14\n"'

BATCH = r"""batch)
  while IFS="$(printf '\t')" read -r cmd file; do
    "$0" "$cmd" "$file" >%(t)s/o 2>%(t)s/e; st=$?
    if [ $st -ge 128 ]; then cat %(t)s/e >&2; exit $st; fi
    printf "part %%d %%d %%d\n" $st $(wc -c <%(t)s/o) $(wc -c <%(t)s/e)
    cat %(t)s/o %(t)s/e
  done; %(end)s ;;"""

# Each case: what the stand-in does for text, for kivml, extra arguments, expected status, a
# text the pass's output must hold, and what its batch does at the end and what it does for pdf
# when not as a good probe does.
CASES = [
    ("answers well", GOOD_TEXT, GOOD_KIVML, [], 0, "0 failures"),
    ("text crashes", "kill -SEGV $$", GOOD_KIVML, [], 1, "text: killed by signal 11"),
    ("kivml aborts", GOOD_TEXT, "kill -ABRT $$", [], 1, "kivml: killed by signal 6"),
    ("text hangs", "sleep 30", GOOD_KIVML, ["--timeout", "2"], 1, "text: no end after"),
    ("sanitizer report, status 1", GOOD_TEXT + "; echo '==1==ERROR: AddressSanitizer: "
     "heap-use-after-free' >&2; exit 1", GOOD_KIVML, [], 1, "sanitizer report"),
    ("undefined behaviour", GOOD_TEXT + "; echo 'x.cpp:3:4: runtime error: signed integer "
     "overflow' >&2", GOOD_KIVML, [], 1, "sanitizer report"),
    ("status of its own", GOOD_TEXT + "; exit 23", GOOD_KIVML, [], 1, "text: exit status 23"),
    ("silent failure", GOOD_TEXT + "; exit 1", GOOD_KIVML, [], 1, "nothing on standard error"),
    ("engine error said", GOOD_TEXT + "; echo 'page 1: error 2100: bad' >&2; exit 1",
     GOOD_KIVML, [], 0, "0 failures"),
    ("KIVML cut short", GOOD_TEXT, r'printf "<KIVML><Page number=\"1\">"', [], 1,
     "not well formed"),
    ("KIVML empty, status 0", GOOD_TEXT, "true", [], 1, "nothing written"),
    ("too few pages", GOOD_TEXT, GOOD_KIVML, ["--min-pages", "5"], 1, "fewer than"),
    # every part and every run of its own answers well; the batch ends with a status of its own
    # (a leak found as the batch ends)
    ("batch's own status", GOOD_TEXT, GOOD_KIVML, [], 1, "batch: exit status 23", "exit 23"),
    # a document of two pages of which a run reads one and ends with status 0
    ("text stops early", GOOD_TEXT, r'printf "<KIVML><Page/><Page/></KIVML>"', [], 1,
     "text: exit status 0 after 1 of 2 pages", "true", r'printf "pages: 2\n"'),
    ("KIVML stops early", r'printf "one\n\ftwo\n\f"', GOOD_KIVML, [], 1,
     "kivml: exit status 0 after 1 of 2 pages", "true", r'printf "pages: 2\n"'),
    ("two pages read whole", r'printf "one\n\ftwo\n\f"', r'printf "<KIVML><Page/><Page/></KIVML>"',
     ["--min-complete", "4"], 0, "4 runs of status 0 with every page", "true",
     r'printf "pages: 2\n"'),
    ("a page more than the document has", r'printf "one\n\ftwo\n\f"', GOOD_KIVML, [], 1,
     "text: exit status 0 after 2 of 1 pages"),
    ("no page count", GOOD_TEXT, GOOD_KIVML, [], 1, "kivprobe pdf gives no page count", "true",
     "echo 'error 1000: out of memory' >&2; exit 1"),
    ("pdf crashes", GOOD_TEXT, GOOD_KIVML, [], 1, "pdf: killed by signal 11", "true",
     "kill -SEGV $$"),
    # a run that fails on page 2 says so with status 1: it is not short
    ("engine error on page 2", GOOD_TEXT + "; echo 'page 2: error 2100: bad' >&2; exit 1",
     r'printf "<KIVML><Page/><Page/></KIVML>"', [], 0, "2 runs of status 0 with every page, 0 "
     "failures", "true", r'printf "pages: 2\n"'),
    # an attached PDF's pages are not the document's
    ("attached document", GOOD_TEXT, r'printf "<KIVML><Page/><Attachment><Document><Page/><Page/>'
     r'</Document></Attachment></KIVML>"', [], 0,
     "2 with 6 pages, 4 runs of status 0 with every page"),
    ("too few complete runs", GOOD_TEXT, GOOD_KIVML, ["--min-complete", "5"], 1,
     "fewer than 5 runs of status 0"),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(corpus)
        for name in ("a.pdf", "b.pdf"):
            with open(os.path.join(corpus, name), "wb") as f:
                f.write(b"%PDF-1.4\n")
        for label, text, kivml, extra, status, expect, *rest in CASES:
            end, pdf = rest + ["true", GOOD_PDF][len(rest):]
            probe = os.path.join(tmp, "probe")
            with open(probe, "w") as f:
                f.write("#!/bin/sh\ncase \"$1\" in\ntext) %s ;;\nkivml) %s ;;\npdf) %s ;;\n"
                        "%s\nesac\n" % (text, kivml, pdf, BATCH % {'t': tmp, 'end': end}))
            os.chmod(probe, stat.S_IRWXU)
            r = subprocess.run([sys.executable, os.path.join(HERE, "corpus_whole.py"), probe,
                                corpus, "--jobs", "2"] + extra,
                               capture_output=True, text=True, timeout=300)
            ok = r.returncode == status and expect in r.stdout
            print("%s %s: status %d, %r" % ("ok  " if ok else "FAIL", label, r.returncode,
                                            r.stdout.strip().splitlines()[-1:]))
            if not ok:
                print(r.stdout + r.stderr)
            failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
