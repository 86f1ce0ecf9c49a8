// The generated per-glyph tables of the standard fonts (ft_corefont_data.cpp); read them through
// kiv_fnt_get_coreglyphs().
#ifndef KIV_FT_COREFONT_TABLES_H
#define KIV_FT_COREFONT_TABLES_H

#include <cstdint>

// names: offsets into the font's name pool, a string of zero-ended names
#define FNT_CORE_TABLES(key, n)                                                                    \
    extern const int fnt_##key##_unicodes[n];                                                      \
    extern const uint16_t fnt_##key##_widths[n];                                                   \
    extern const uint16_t fnt_##key##_names[n];                                                    \
    extern const char fnt_##key##_name_pool[];

FNT_CORE_TABLES(courier, 381)
FNT_CORE_TABLES(helvetica, 327)
FNT_CORE_TABLES(helvetica_bold, 327)
FNT_CORE_TABLES(helvetica_oblique, 327)
FNT_CORE_TABLES(helvetica_boldoblique, 327)
FNT_CORE_TABLES(symbol, 191)
FNT_CORE_TABLES(times_roman, 327)
FNT_CORE_TABLES(times_bold, 327)
FNT_CORE_TABLES(times_italic, 327)
FNT_CORE_TABLES(times_bolditalic, 327)
FNT_CORE_TABLES(zapfdingbats, 203)

#undef FNT_CORE_TABLES

extern const uint8_t fnt_symbol_codes[191];
extern const uint8_t fnt_zapfdingbats_codes[203];

#endif
