#!/usr/bin/python3
"""Writes a one-page copy of page N of a PDF without the page's /Annots and without the
document's optional-content properties, for the comparisons with pdftotext, which also prints
the text of annotation and form-field appearances and leaves out optional content that is off.
The engine reads neither: it extracts the page content, all of it.

    strip_annots.py IN N PASSWORD OUT

Exits 0 when OUT was written, 2 when the page has no annotations and the document no optional
content (the file itself is the reference then), 1 when pypdf cannot read it.
"""
import logging
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    path, n, pw, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    rc = strip(path, n, pw, out)
    if rc == 1 and shutil.which("qpdf") is not None:
        # pypdf gives up on some damaged files that qpdf rewrites (decrypted) first
        with tempfile.TemporaryDirectory(prefix="kiv-strip-") as folder:
            fixed = os.path.join(folder, "fixed.pdf")
            r = subprocess.run(["qpdf", "--password=" + pw, "--decrypt", path, fixed],
                               capture_output=True, timeout=60)
            if r.returncode in (0, 3) and os.path.exists(fixed):
                rc = strip(fixed, n, "", out)
    return rc


def strip(path, n, pw, out):
    import pypdf
    from pypdf.generic import NameObject
    logging.getLogger("pypdf").setLevel(logging.CRITICAL)
    try:
        reader = pypdf.PdfReader(path, strict=False)
        if reader.is_encrypted and not reader.decrypt(pw):
            return 1
        page = reader.pages[n - 1]
        if "/Annots" not in page and "/OCProperties" not in reader.trailer["/Root"]:
            return 2
        writer = pypdf.PdfWriter()  # its catalog has no /OCProperties: all content shows
        writer.add_page(page)
        if "/Annots" in writer.pages[0]:
            del writer.pages[0][NameObject("/Annots")]
        with open(out, "wb") as f:
            writer.write(f)
    except Exception:  # pypdf gives up on damaged files in many ways
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
