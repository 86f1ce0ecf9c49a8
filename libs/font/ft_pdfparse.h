// The PDF font dictionary parser: one font resource of a document into a filled font record
// (names, type, metrics, program, encoding or CMap, Unicode sources, widths, space character).
//
// The dictionary is read only through object paths (rux_pathquery, "objects[n]/..."), never by
// walking objects. The record is the caller's, fresh from kiv_fnt_init_font; the parse fills
// and owns everything it allocates into it, and leaves it reduced for text time.
//
// Failures: problems of the font (a missing widths array, an unknown encoding, an unreadable
// program) set the core's message with the prefix "Font 'name': " and are raised only with the
// raise flag; without it they are logged as warnings and the record is completed and usable.
// Errors of the path queries and running out of memory are raised as usual; the prefix is gone
// whichever way the parse ends.
#ifndef KIV_FT_PDFPARSE_H
#define KIV_FT_PDFPARSE_H

#include "ft_pdffont.h"
#include "pi_page.h"

#include <cstdint>

// Parse modes come from the context's flag word: FNT_PDF_ZOLTMODE (names, type, descriptor
// metrics and writing mode only) and FNT_PDF_CHECKGLYPHLISTS; otherwise the full parse for
// page content. index is the font's document-level index (logs only). Returns 1 when the font
// has a Unicode mapping plus 2 when it has widths.
int kiv_fnt_parse_pdffont(fnt_pdffont *ctx, rux_pathquery *query, int index, int objnum,
                          fnt_font *font, int raise);

// The font name; unless full, without a subset prefix ("ABCDEF+").
const char *kiv_fnt_get_fontname(const fnt_font *font, int full);

// Makes widths hold at least count entries (at most 65536), new ones set to the default width.
void fnt_grow_widths(fnt_font *font, int64_t count);

// A number of a file as an int: truncated toward zero, NaN as 0, out-of-range values clamped.
int fnt_trunc_int(double v);

#endif
