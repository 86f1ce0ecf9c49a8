// Intake and lines: the snippet storage and the steps that put each new snippet into a line
// (kiv_wf_store.cpp for the storage, kiv_wf_lines.cpp for the steps).
//
// Ownership: the line store owns the current line, the stored lines (their snippets, cells and
// arrays) and the pending snippets. Records and pointer arrays come from the core's allocator
// (cells and stored lines' arrays from the page arena, wf_page_state::arena); an allocation
// failure raises the core's out-of-memory error (a raise that returns leaves the structure as
// it was).
#ifndef KIV_KIV_WF_LINES_H
#define KIV_KIV_WF_LINES_H

#include "kiv_wf_geom.h"
#include "kiv_wf_types.h"

#include <cmath>
#include <vector>

// Snippet and word storage: records are carved from blocks that the pool owns until it is freed;
// a freed record's slot goes to the next record made. A word slot holds the word record alone
// (its text and glyph list are carved from the page arena, kiv_wf_words.h).
template <class Slot> struct wf_block {
    Slot *slots; // core allocator
    int size;
};

template <class Slot> struct wf_pool {
    std::vector<wf_block<Slot>> blocks;
    int grow = 0; // slots of the last block allocated
    int left = 0; // unused slots of the last block
    Slot *free = nullptr;
};

struct wf_snip_slot;
struct wf_word_slot;
using wf_snip_block = wf_block<wf_snip_slot>;
using wf_snip_pool = wf_pool<wf_snip_slot>;

// Snippet blocks a closed page left for the next one, so that each page does not allocate and
// fault in its storage afresh.
struct wf_spare_blocks {
    std::vector<wf_snip_block> blocks;
    long slots = 0;
};

// Intake and lines: the pending snippets of a rotated page, the current line with its cells, the
// stored lines and the snippet storage.
struct wf_line_store {
    // pending snippets of a rotated page
    int horizontal_count = 0, turned_count = 0;
    int npending = 0, pendingcap = 0;
    wf_snippet **pending = nullptr;

    // current line: its arrays are kept for the next line, a stored line gets its own copies
    int count = 0, capacity = 0;
    wf_snippet **snips = nullptr;
    int ncells = 0, cellcap = 0;
    wf_snip_cell **cells = nullptr;
    int runstart = -1;

    // stored lines
    int nlines = 0, linecap = 0;
    wf_snip_line *lines = nullptr;

    wf_snip_pool snippool;
};

// ---- snippet storage ------------------------------------------------------------------------
void wf_initalize_snip_list(const wf_page_state *pg, wf_line_store *lstore);
void wf_free_snippet(wf_line_store *lstore, wf_snippet *snip);
void wf_free_snip_list(const wf_page_state *pg, wf_line_store *lstore);
// Copies a glyph into a new snippet (the registration rules of the snippet copy).
wf_snippet *wf_copy_snip(const wf_page_state *pg, wf_line_store *lstore, const kiv_glyph *glyph);
// The same copy with the given text in place of the glyph's.
wf_snippet *wf_copy_snip_as(const wf_page_state *pg, wf_line_store *lstore, const kiv_glyph *glyph,
                            const uint16_t *text, size_t n);
// What a copy changes in the record it copied: the include box, the drop-cap box vector, a zero
// width and a space wider than three of the font's.
void wf_snip_copy_rules(const wf_page_state *pg, wf_snippet *s);
// A separator glyph after a word's last entry e: the glyph a snippet copy of e's glyph with the
// text sep makes, zero-width at e's placed end. Made when handed out, so that no page holds one
// copy per word.
kiv_glyph wf_separator_glyph(const wf_page_state *pg, const wf_word_snip &e, uint16_t sep);
// Logs a text as a snippet copy logs the text it is given (the strings log, level 1).
void wf_logg_snip_text(const wf_page_state *pg, const uint16_t *text, size_t n);
// Sets a snippet's text (at most a glyph's units).
void wf_set_snip_text(const wf_page_state *pg, wf_snippet *snip, const uint16_t *text, size_t n);
void wf_add_snip_line_to_list(const wf_page_state *pg, wf_line_store *lstore);
int wf_snip_line_continuation(const wf_page_state *pg, wf_line_store *lstore);
void wf_merge_snip_lines(const wf_page_state *pg, wf_line_store *lstore, wf_snip_line *line,
                         int direction);
void wf_start_cell_in_current_line(const wf_page_state *pg, wf_line_store *lstore);
void wf_add_snip_to_cell(wf_line_store *lstore, wf_snippet *snip);
void wf_add_snip_to_line(const wf_page_state *pg, wf_line_store *lstore, wf_snippet *snip);
// Appends a snippet to a pending-snippet array (rotated pages).
void wf_add_pending_snip(const wf_page_state *pg, wf_line_store *lstore, wf_snippet *snip);

// ---- snippet lines ------------------------------------------------------------------------
void wf_set_snippet_ICU_properties(kiv_glyph *g);
// KIV_GC_* of a code point (0 for a negative one).
uint32_t wf_classes_of_cp(int cp);
int wf_is_space_char(const pdc_us *text, long position);
// Blank characters that separate words (ASCII first: nearly every call).
inline int wf_is_space_unit(uint16_t u)
{
    if (u < 0x80)
        return u == 0x0009 || u == 0x0020;
    return u == 0x00A0 || u == 0x1680 || u == 0x180E || (u >= 0x2000 && u <= 0x200A) ||
           u == 0x202F || u == 0x205F || u == 0x3000;
}
// The class break a snippet makes; asked for every neighbouring pair of a line: inline.
inline int wf_snippet_class_break(const wf_page_state *ctx, const wf_snippet *s)
{
    if (s->text.len == 1 && wf_is_hyphen_unit(s->text.units[0]))
        return 0;
    if (!(ctx->features & WF_FF_USECLASSES))
        return 0;
    if (s->classes & KIV_GC_SPACE)
        return 3;
    if (ctx->set.punctuationbreaks && (s->classes & (KIV_GC_PUNCT | KIV_GC_CORE_PUNCT)))
        return 4;
    if ((s->classes & KIV_GC_IDEOGRAPH) && !(s->classes & KIV_GC_DIGIT))
        return 5;
    return 0;
}
void wf_find_turned_xy_offsets(double x0, double y0, double angle, double x1, double y1,
                               double *along, double *across);
// Along and across offsets of (x1, y1) from (x0, y0) for a baseline at angle; upright text
// (nearly all of it) needs no trigonometry and takes the inline path.
inline void wf_find_linear_xy_offsets(double x0, double y0, double angle, double x1, double y1,
                                      double *along, double *across)
{
    if (angle == 0) {
        *along = x1 - x0;
        *across = y1 - y0;
        return;
    }
    wf_find_turned_xy_offsets(x0, y0, angle, x1, y1, along, across);
}
void wf_normalize_turned_box_in_line(const wf_snippet *first, const wf_snippet *s,
                                     pdc_rectangle *out);
// The snippet's start and end turned about the line's first snippet into that line's frame;
// upright text (nearly all of it) takes them as they are, inline.
inline void wf_normalize_box_in_line(const wf_snippet *first, const wf_snippet *s,
                                     pdc_rectangle *out)
{
    if ((first->alpha == 0 || std::fabs(first->alpha) < 0.0001) &&
        (s->alpha == 0 || std::fabs(s->alpha) < 0.0001)) {
        *out = {s->tm.e, s->tm.f, s->end.x, s->end.y};
        return;
    }
    wf_normalize_turned_box_in_line(first, s, out);
}
wf_snippet *wf_get_prev_snip_in_cur_line(const wf_line_store *lstore);
int wf_get_number_snip_lines(const wf_line_store *lstore);
int wf_get_num_snips_in_line(const wf_line_store *lstore, int line);
wf_snippet *wf_get_snip_from_line(const wf_line_store *lstore, int line, int position);
int wf_is_superscript_full(const wf_page_state *ctx, const wf_snippet *s0, wf_snippet *n,
                           wf_snippet *p);
// Whether n is raised or lowered against p (or p against n), measured from s0; marks them.
// Asked for every neighbouring pair, most of them on one baseline: when p carries no raise mark
// and n starts within the lower threshold of p's end height (in s0's upright frame), every path
// of the full test answers 0 and marks nothing, so that answer comes inline.
inline int wf_is_superscript(const wf_page_state *ctx, const wf_snippet *s0, wf_snippet *n,
                             wf_snippet *p)
{
    if (!(p->marks & (KIV_GM_SUPERSCRIPT | KIV_GM_SUBSCRIPT)) && s0->alpha == 0) {
        const double y1 = n->tm.f - s0->tm.f, y2 = p->end.y - s0->tm.f;
        const double t = 0.25 * n->fontsize;
        const double t2 = n->fontsize > ctx->set.small_size_limit ? t / 2 : t;
        if (std::fabs(y1 - y2) < t2)
            return 0;
    }
    return wf_is_superscript_full(ctx, s0, n, p);
}
// The rest of wf_is_huge_capital: orientation, size and place.
int wf_is_huge_capital_geometry(const wf_page_state *ctx, const wf_snippet *n, wf_snippet *p,
                                int nomark);
// Whether p is a huge capital before n (marked so unless nomark). Asked for every neighbouring
// pair: the size ratio, which nearly every pair fails, answers inline (the tests before the
// mark have no effects, so their order does not matter).
inline int wf_is_huge_capital(const wf_page_state *ctx, const wf_snippet *n, wf_snippet *p,
                              int nomark)
{
    if (p->marks & KIV_GM_HUGECAPITAL)
        return 1;
    if (!wf_is_dropcap_ratio(ctx, p->fontsize, n->fontsize))
        return 0;
    return wf_is_huge_capital_geometry(ctx, n, p, nomark);
}
int wf_is_shadow_snippet(const wf_page_state *pg, const wf_snippet *n, const wf_snippet *r,
                         int strict);
// Takes ownership of the snippet: adds, combines or frees it.
int wf_accumulate_text_segment(const wf_page_state *pg, wf_line_store *lstore, wf_snippet *n);

#endif
