#!/usr/bin/python3
"""Writes a one-page copy of page N of a PDF without the page's /Annots, for the comparisons
with pdftotext, which also prints the text of annotation and form-field appearances.

    strip_annots.py IN N PASSWORD OUT

Exits 0 when OUT was written, 2 when the page has no annotations, 1 when pypdf cannot read it.
"""
import logging
import sys


def main():
    path, n, pw, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    import pypdf
    from pypdf.generic import NameObject
    logging.getLogger("pypdf").setLevel(logging.CRITICAL)
    try:
        reader = pypdf.PdfReader(path, strict=False)
        if reader.is_encrypted and not reader.decrypt(pw):
            return 1
        page = reader.pages[n - 1]
        if "/Annots" not in page:
            return 2
        writer = pypdf.PdfWriter()
        writer.add_page(page)
        del writer.pages[0][NameObject("/Annots")]
        with open(out, "wb") as f:
            writer.write(f)
    except Exception:  # pypdf gives up on damaged files in many ways
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
