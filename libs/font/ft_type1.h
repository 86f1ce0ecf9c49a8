// Built-in encoding of a Type 1 font program (PFA, or PFB whose first segment is the clear
// text): the /Encoding entry of the clear-text part, scanned up to eexec. The encrypted part is
// never read.
//
// Ownership: reads font->image in place; fills font->code2uni and font->code2name (names owned
// by the record) or sets font->encoding to the named standard encoding and builds its tables.
// Failures: returns 0 with the font error set (7090 illegal syntax, 7091 unknown encoding name)
// and leaves the record without code arrays; raises only when memory runs out.
#ifndef KIV_FT_TYPE1_H
#define KIV_FT_TYPE1_H

#include "ft_font.h"

// 1 when an encoding was taken (StandardEncoding when the program names none), else 0.
// flags are the glyph-name analysis flags (the font parser passes 0x107).
int kiv_fnt_get_type1_encoding(fnt_font *font, int flags);

#endif
