// The record of one accepted glyph. The page slot holds the current one; the word finder keeps
// copies of it (snippets), each with its text inside.
//
// Positions are in the page's default coordinate space (origin lower left, y up), angles in
// radians.
#ifndef KIV_KIV_GLYPH_H
#define KIV_KIV_GLYPH_H

#include "pc_geom.h"
#include "pc_string.h"

#include <cstdint>

// Word-finder marks of a glyph (attribute flags).
constexpr uint32_t KIV_GM_SUPERSCRIPT = 0x10;
constexpr uint32_t KIV_GM_SUBSCRIPT = 0x20;
constexpr uint32_t KIV_GM_HUGECAPITAL = 0x40;
constexpr uint32_t KIV_GM_DROPCAP = 0x80;
constexpr uint32_t KIV_GM_SUPER_DROPCAP = 0x100;
constexpr uint32_t KIV_GM_NEXT_TO_DIACRITIC = 0x200;
constexpr uint32_t KIV_GM_DEHYPHENATED = 0x1000;
constexpr uint32_t KIV_GM_HYPHEN_ARTIFACT = 0x2000;
constexpr uint32_t KIV_GM_SHADOW = 0x4000;
constexpr uint32_t KIV_GM_SCATTERED = 0x8000;
constexpr uint32_t KIV_GM_AFTER_HYPHEN = 0x10000;
constexpr uint32_t KIV_GM_BEFORE_HYPHEN = 0x20000;

// Character classes of a glyph's first character.
constexpr uint32_t KIV_GC_SPACE = 0x1;
constexpr uint32_t KIV_GC_DIGIT = 0x2;
constexpr uint32_t KIV_GC_IDEOGRAPH = 0x4;
constexpr uint32_t KIV_GC_DIACRITIC = 0x8;
constexpr uint32_t KIV_GC_PUNCT = 0x10;
constexpr uint32_t KIV_GC_CORE_PUNCT = 0x20;
constexpr uint32_t KIV_GC_EURO_DIGIT = 0x100;
constexpr uint32_t KIV_GC_NUMSEP = 0x200;
constexpr uint32_t KIV_GC_CONTROL = 0x1000;
constexpr uint32_t KIV_GC_PRIVATE = 0x2000;
constexpr uint32_t KIV_GC_NOUNICODE = 0x4000;
constexpr uint32_t KIV_GC_LTR = 0x10000000;
constexpr uint32_t KIV_GC_RTL = 0x20000000;

// A glyph's text: the few UTF-16 units of one glyph, held in the glyph record itself so that a
// copy of a glyph is one block with no string of its own.
constexpr int KIV_GLYPH_TEXT_MAX = 8;
struct kiv_glyph_text {
    uint16_t units[KIV_GLYPH_TEXT_MAX];
    uint8_t len; // units in use
};

// Sets a glyph's text to n units (at most KIV_GLYPH_TEXT_MAX are kept).
inline void kiv_glyph_text_set(kiv_glyph_text &t, const uint16_t *p, size_t n)
{
    if (n > size_t(KIV_GLYPH_TEXT_MAX))
        n = KIV_GLYPH_TEXT_MAX;
    for (size_t i = 0; i < n; ++i)
        t.units[i] = p[i];
    t.len = static_cast<uint8_t>(n);
}

struct kiv_glyph {
    double width;           // start point to end point
    pdc_point end;          // end of the glyph's own advance (without character spacing)
    pdc_point next;         // origin of the following glyph (with character spacing)
    double alpha;           // direction of the baseline
    double beta;            // direction of the glyph's vertical axis
    pdc_point size;         // text y axis scaled to the font size
    pdc_point layout_size;  // box vector: the size vector, shortened by the word finder
    double leading;         // text leading of the graphics state
    double charspacing;     // signed length of the character spacing
    double spacewidth;      // the font's space advance
    double fontsize;        // length of the size vector
    double layout_fontsize; // box height: length of the box vector
    pdc_matrix tm;          // text rendering matrix; (e, f) is the origin (start point)
    pdc_matrix rotm;        // (cos alpha, sin alpha, -sin alpha, cos alpha, x0, y0)
    // the word finder keeps one copy per glyph: the ints, then the bytes, so that none pads
    int fontid;           // index in the document's zolt font list
    uint32_t marks;       // KIV_GM_* set by the word finder
    uint32_t rotated;     // bit 1: turned into the upright frame of a rotated page
    uint32_t classes;     // KIV_GC_* of the first character
    int includebox;       // include box holding the origin
    kiv_glyph_text text;  // UTF-16
    int8_t vertical;      // 1 for a vertical font
    int8_t textrendering; // 0 to 7; 3 invisible
    int8_t separator;     // set on separator glyphs made by the word finder
};
static_assert(sizeof(kiv_glyph) == 272, "a glyph record grows only on purpose");

#endif
