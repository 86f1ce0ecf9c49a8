// The word finder of one page: the record of every stage, put together. Each stage has its own
// header with its records and steps:
//   kiv_wf_types.h   snippets, boxes, marks, lines and words, the page state all stages read
//   kiv_wf_geom.h    box geometry and page rotation
//   kiv_wf_lines.h   intake and lines (snippet storage, current and stored lines)
//   kiv_wf_words.h   words (word list, word formation)
//   kiv_wf_zones.h   strips and zones (layout grid, combination, zone order)
//   kiv_wf_order.h   word order, dehyphenation, shadows, scattered words, paragraphs
//   kiv_wf_result.h  result and cursor (the result hierarchy and its walk)
//   kiv_wf_tables.h  the table engine (zone tables, the layout grid)
//
// The steps of a stage take the records they read and write (the page state, read only but for
// one drop-cap retest; their own record; the records the stages before them filled), so a stage
// runs on records made by hand. The driver (kiv_wf_main.cpp) owns the whole context and passes
// it apart. Word formation reaches the zone stage's strip steps through its strip hooks, bound
// below to the records of the whole context.
//
// wf_context has C++ members: make it with new (or construct it in place), never with calloc.
#ifndef KIV_KIV_WF_H
#define KIV_KIV_WF_H

#include "kiv_wf_geom.h"
#include "kiv_wf_lines.h"
#include "kiv_wf_order.h"
#include "kiv_wf_result.h"
#include "kiv_wf_types.h"
#include "kiv_wf_words.h"
#include "kiv_wf_zones.h"

struct wf_context : wf_page_state,
                    wf_line_store,
                    wf_line_words,
                    wf_word_list,
                    wf_zone_state,
                    wf_cursor {
    // The stage records, to pass apart (taken from this, which is never null, so that the
    // conversion costs no null test on the glyph path).
    wf_page_state *page() { return this; }
    wf_line_store *line_store() { return this; }
    wf_line_words *line_words() { return this; }
    wf_word_list *word_list() { return this; }
    wf_zone_state *zone_state() { return this; }
    wf_cursor *cursor() { return this; }
};

// Word formation's strip hooks bound to the zone stage's strip steps, with the records of the
// whole context.
inline wf_strip_steps wf_zone_strip_steps(wf_context *ctx)
{
    wf_strip_steps s;
    s.arg = ctx;
    s.begin = [](void *c, wf_word *w) {
        auto *x = static_cast<wf_context *>(c);
        return wf_begin_strip(x->page(), x->line_store(), x->zone_state(), w);
    };
    s.end = [](void *c, wf_word *w, int *counter, int split) {
        auto *x = static_cast<wf_context *>(c);
        wf_end_strip(x->page(), x->line_store(), x->word_list(), x->zone_state(), w, counter,
                     split);
    };
    return s;
}

// ---- the whole context passed apart ------------------------------------------------------------
// For the callers that hold a whole context (tests and tools that run the driver's pipeline): the
// same steps with each stage record taken from it.
inline void wf_initalize_snip_list(wf_context *ctx)
{
    wf_initalize_snip_list(ctx->page(), ctx->line_store());
}
inline void wf_free_snip_list(wf_context *ctx)
{
    wf_free_snip_list(ctx->page(), ctx->line_store());
}
inline wf_snippet *wf_copy_snip(wf_context *ctx, const kiv_glyph *glyph)
{
    return wf_copy_snip(ctx->page(), ctx->line_store(), glyph);
}
inline int wf_accumulate_text_segment(wf_context *ctx, wf_snippet *n)
{
    return wf_accumulate_text_segment(ctx->page(), ctx->line_store(), n);
}
inline void wf_add_snip_line_to_list(wf_context *ctx)
{
    wf_add_snip_line_to_list(ctx->page(), ctx->line_store());
}
inline void wf_initalize_word_list(wf_context *ctx)
{
    wf_initalize_word_list(ctx->page(), ctx->line_words(), ctx->word_list());
}
inline void wf_free_word_list(wf_context *ctx)
{
    wf_free_word_list(ctx->page(), ctx->line_words(), ctx->word_list());
}
inline void wf_create_word(wf_context *ctx, wf_word **out)
{
    wf_create_word(ctx->page(), ctx->word_list(), out);
}
inline void wf_add_word_to_list(wf_context *ctx, wf_word *w)
{
    wf_add_word_to_list(ctx->page(), ctx->word_list(), w);
}
inline int wf_form_words_in_line(wf_context *ctx, int line)
{
    const wf_strip_steps strips = wf_zone_strip_steps(ctx);
    return wf_form_words_in_line(ctx->page(), ctx->line_store(), ctx->line_words(),
                                 ctx->word_list(), ctx->zone_state(), &strips, line);
}
inline void wf_fix_superscript_as_dropcap(wf_context *ctx)
{
    wf_fix_superscript_as_dropcap(ctx->page(), ctx->word_list());
}
inline void wf_sort_words(wf_context *ctx)
{
    wf_sort_words(ctx->page(), ctx->word_list(), ctx->zone_state());
}
inline void wf_concatenate_words(wf_context *ctx, wf_word *a, wf_word *b)
{
    wf_concatenate_words(ctx->page(), ctx->word_list(), a, b);
}
inline int kiv_wf_create_internal_hierarchy(wf_context *ctx)
{
    return kiv_wf_create_internal_hierarchy(ctx->page(), ctx->word_list(), ctx->zone_state(),
                                            ctx->cursor());
}

inline wf_zone *wf_add_zone(wf_context *ctx, const wf_zone *tmpl)
{
    return wf_add_zone(ctx->page(), ctx->zone_state(), tmpl);
}
inline int wf_build_zones_from_strips(wf_context *ctx)
{
    return wf_build_zones_from_strips(ctx->page(), ctx->word_list(), ctx->zone_state());
}
inline int wf_build_zones_from_strips_by(wf_context *ctx, bool indexed)
{
    return wf_build_zones_from_strips_by(ctx->page(), ctx->word_list(), ctx->zone_state(), indexed);
}
inline void wf_initalize_lb_layout(wf_context *ctx)
{
    wf_initalize_lb_layout(ctx->page(), ctx->word_list(), ctx->zone_state());
}
inline void wf_combine_zones_phase_1(wf_context *ctx)
{
    wf_combine_zones_phase_1(ctx->page(), ctx->word_list(), ctx->zone_state());
}
inline void wf_combine_zones_merge(wf_context *ctx)
{
    wf_combine_zones_merge(ctx->page(), ctx->word_list(), ctx->zone_state());
}
inline bool wf_combine_absorbs(wf_context *ctx, int ia, int ib, const wf_box &E, const wf_box &E0,
                               int W, wf_box *joined)
{
    return wf_combine_absorbs(ctx->page(), ctx->zone_state(), ia, ib, E, E0, W, joined);
}
inline void wf_combine_absorb(wf_context *ctx, wf_zone *keep, wf_zone *absorbed,
                              const wf_box &joined)
{
    wf_combine_absorb(ctx->page(), ctx->word_list(), keep, absorbed, joined);
}
inline void wf_combine_zones_tables(wf_context *ctx)
{
    wf_combine_zones_tables(ctx->page(), ctx->word_list(), ctx->zone_state());
}
inline void wf_sort_zones(wf_context *ctx, int mode)
{
    wf_sort_zones(ctx->page(), ctx->word_list(), ctx->zone_state(), mode);
}
inline void wf_check_zones_overlapping(wf_context *ctx)
{
    wf_check_zones_overlapping(ctx->page(), ctx->zone_state());
}

#endif
