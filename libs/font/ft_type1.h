// Type 1 font programs (PFA, or PFB whose first segment is the clear text). The built-in
// encoding: the /Encoding entry of the clear-text part, scanned up to eexec. The glyph widths:
// the charstrings of the encrypted part.
//
// Ownership (encoding): reads font->image in place; fills font->code2uni and font->code2name (names
// owned by the record) or sets font->encoding to the named standard encoding and builds its tables.
// Failures: returns 0 with the font error set (7090 illegal syntax, 7091 unknown encoding name)
// and leaves the record without code arrays; raises only when memory runs out.
#ifndef KIV_FT_TYPE1_H
#define KIV_FT_TYPE1_H

#include "ft_font.h"

#include <functional>
#include <string_view>

// 1 when an encoding was taken (StandardEncoding when the program names none), else 0.
// flags are the glyph-name analysis flags (the font parser passes 0x107).
int kiv_fnt_get_type1_encoding(fnt_font *font, int flags);

// The advance width of each glyph of the program (PFA, PFB, or the clear text followed by the
// eexec part, as a PDF embeds it), from the hsbw or sbw that begins its charstring, scaled by
// the program's FontMatrix to 1000 units per em: take(name, width) for each glyph that has one,
// in the program's order. Reads font->image in place, every count checked against the data
// there; answers the number of glyphs taken (0 for a program without readable charstrings).
// Raises only when memory runs out.
int kiv_fnt_each_type1_width(const fnt_font *font,
                             const std::function<void(std::string_view, double)> &take);

#endif
