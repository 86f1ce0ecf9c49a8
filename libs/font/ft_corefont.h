// The 14 standard fonts and 20 CJK fonts a PDF may use without embedding them: names, built-in
// metrics, per-glyph Unicode values and widths, and the code tables of Symbol and ZapfDingbats.
// Every table here is constant and shared; records point at them without owning them.
#ifndef KIV_FT_COREFONT_H
#define KIV_FT_COREFONT_H

#include "ft_font.h"

#include <cstdint>

constexpr int FNT_NUM_BASE14 = 14;
constexpr int FNT_NUM_CIDFONTS = 20;

// Codes of the standard fonts.
enum fnt_base14 {
    fnt_courier = 0,
    fnt_courier_bold = 1,
    fnt_courier_oblique = 2,
    fnt_courier_boldoblique = 3,
    fnt_helvetica = 4,
    fnt_helvetica_bold = 5,
    fnt_helvetica_oblique = 6,
    fnt_helvetica_boldoblique = 7,
    fnt_symbol = 8,
    fnt_times_roman = 9,
    fnt_times_bold = 10,
    fnt_times_italic = 11,
    fnt_times_bolditalic = 12,
    fnt_zapfdingbats = 13
};

extern const pdc_keylist fnt_base14_names[];
extern const pdc_keylist fnt_alt_base14_names[];
extern const fnt_named_metrics fnt_corefont_metrics[FNT_NUM_BASE14];
extern const fnt_named_metrics fnt_cid_metrics[FNT_NUM_CIDFONTS];

// The glyphs of one standard font in table order; entry 0 is ".notdef" with value 0. codes is
// null except for Symbol and ZapfDingbats (0 for a glyph outside the built-in encoding).
struct fnt_coreglyphs {
    int count;
    const int *unicodes;
    const uint16_t *widths;
    const uint8_t *codes;
    const uint16_t *names; // glyph names (for diagnostics): offsets into name_pool
    const char *name_pool;
};

inline const char *kiv_fnt_coreglyph_name(const fnt_coreglyphs *t, int i)
{
    return t->name_pool + t->names[i];
}

// The table of a standard font code (the four Courier fonts share one); null for another code.
const fnt_coreglyphs *kiv_fnt_get_coreglyphs(int code);
// Code of a standard font name (exact), else of an alternative name; -1 for neither.
int kiv_fnt_get_base14_code(const char *name);

int kiv_fnt_is_standard_font(const char *name);
int kiv_fnt_is_alt_standard_font(const char *name);
const char *kiv_fnt_get_standard_font(const char *name);
int kiv_fnt_fill_core_font_metrics(fnt_font *font, const char *name);
int kiv_fnt_fill_cidfont_metrics(fnt_font *font, const char *name);
void kiv_fnt_generate_corefont_encoding(fnt_font *font);
int kiv_fnt_generate_corefont_widths(fnt_font *font);

#endif
