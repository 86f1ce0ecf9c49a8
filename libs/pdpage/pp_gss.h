// The graphics-state tracker: applies each instruction of a content page to a stack of
// graphics and text states and turns shown strings into glyph entries with Unicode values,
// displacements and advances.
//
// The tracker reaches fonts only through pdp_fonts, which the font layer fills in: it never
// looks inside a font record. Ownership: the caller owns the tracker, the glyph list and the
// fonts interface, which must outlive the tracker; font records belong to the fonts interface.
// Errors of the tracker (malformed TJ arrays, ExtGState /Font entries, resource lookups) are
// raised and go to the caller.
#ifndef KIV_PP_GSS_H
#define KIV_PP_GSS_H

#include "pc_chartabs.h"
#include "pc_geom.h"
#include "pc_string.h"
#include "pp_page.h"

#include <cstdint>
#include <string>
#include <vector>

struct fnt_font; // looked at only by the fonts interface

// What a font's one-byte code stands for, as code_values would give it: kept (state 1) with
// one value or none (count 0: the replacement), or not known (state 0: ask code_values).
struct pdp_byte_code {
    uint8_t state;
    uint8_t count;
    uint16_t value;
    int width;
};

// Fonts as the tracker needs them.
class pdp_fonts
{
  public:
    virtual ~pdp_fonts() = default;
    // The font whose dictionary the reader stands on (at loc), loaded on first use; its
    // document-level index goes to *number (-1 when it has none). Null when no font can be had.
    virtual const fnt_font *find_font(const rux_fileloc &loc, int *number) = 0;
    // The font loaded before from loc, as find_font gives it, or null without loading anything.
    virtual const fnt_font *known_font(const rux_fileloc &loc, int *number)
    {
        (void)loc;
        *number = -1;
        return nullptr;
    }
    // Whether the font the last find_font loaded, or a part of it, could not be read and was
    // read as missing: how goes to *spot, once.
    virtual bool unreadable(pdc_damage *spot)
    {
        (void)spot;
        return false;
    }
    virtual bool vertical(const fnt_font *font) = 0;
    // Whether ActualText spans leave the text shown in this font as it is.
    virtual bool ignores_actualtext(const fnt_font *font)
    {
        (void)font;
        return false;
    }
    // Whether codes are single bytes read through an 8-bit encoding: word spacing then applies
    // to code 32.
    virtual bool single_byte(const fnt_font *font) = 0;
    // The code at *position of the string: advances *position past it (by at least one byte
    // while *position < length), writes its UTF-16 values (room for PDC_MAX_UVLIST, the
    // replacement character when it has none) and its width in 1/1000 text space units.
    // Returns the number of values written.
    virtual int code_values(const fnt_font *font, const uint8_t *string, int *position, int length,
                            uint16_t *out, int *width) = 0;
    // For a font whose codes are single bytes: its 256 codes as far as they are known (code_values
    // fills them in as it meets them), valid as long as the fonts interface; null when the
    // codes must go through code_values (also while codes are being logged).
    virtual const pdp_byte_code *byte_codes(const fnt_font *font)
    {
        (void)font;
        return nullptr;
    }
};

// The graphics and text state.
struct pdp_gstate {
    pdc_matrix ctm;
    double Tc;
    double Tw;
    double Tz; // percent
    double TL;
    int Tr;
    const fnt_font *font; // none at the start
    int fontnum;          // document-level index, -1 at the start
    // no font because its resource could not be read (said once): its text is passed over
    bool font_absent;
    double Tfs;
    double Ts;
    pdc_matrix Tm;
    pdc_matrix Tlm;
};

// One glyph of a shown string. Distances are in text space, horizontal scaling applied in
// horizontal writing.
struct pdp_glyph {
    double displacement; // before the glyph
    double advance;
    int nvalues;
    uint16_t values[PDC_MAX_UVLIST];
};

// The glyphs of the last text-showing instruction. tm is the text matrix where the shown
// text began (after the new line of ' and "), so that glyph origins follow from it, the
// displacements and the advances.
struct pdp_glyphlist {
    std::vector<pdp_glyph> glyphs;
    pdc_matrix tm;
};

struct pdp_gss;

// The first state is the page's: CTM the page matrix of the visible box.
pdp_gss *kiv_pdp_gss_new(rux_context *rux, pdp_fonts *fonts, pdp_page *page,
                         const rux_page *record);
void kiv_pdp_gss_delete(pdp_gss *gss); // null is ignored; never raises
const pdp_gstate *kiv_pdp_gss_gstate(const pdp_gss *gss);
// States on the stack (1: only the page's first state).
int kiv_pdp_gss_depth(const pdp_gss *gss);
// Applies the instruction just read from the page. Text-showing instructions need glyphs;
// BDC with an ActualText span appends its text to actualtext when given.
void kiv_pdp_gss_track(pdp_gss *gss, int code, pdp_glyphlist *glyphs, pdc_us *actualtext);
// After kiv_pdp_page_enter_xobj answered 1: pushes the state and applies the form's /Matrix.
// After kiv_pdp_page_enter_pattern answered 1, with form null: pushes the state only. The end
// of the form or pattern (pdp_tok_nested_end) drops every state it pushed.
void kiv_pdp_gss_enter_xobj(pdp_gss *gss, const rux_fileloc *form);

#endif
