// The word finder of one page: the record of every stage, put together. Each stage has its own
// header with its records and steps:
//   kiv_wf_types.h   snippets, boxes, marks, lines and words, the page state all stages read
//   kiv_wf_geom.h    box geometry and page rotation
//   kiv_wf_lines.h   intake and lines (snippet storage, current and stored lines)
//   kiv_wf_words.h   words (word list, word formation)
//   kiv_wf_zones.h   strips and zones (layout grid, combination, zone order)
//   kiv_wf_order.h   word order, dehyphenation, shadows, scattered words, paragraphs
//   kiv_wf_result.h  the page result and text retrieval's cursor over it
//   kiv_wf_tables.h  the table engine (zone tables, the layout grid)
//
// The steps of a stage take the records they read and write (the page state, read only but for
// `stage`, `splitboxes_usable` and one drop-cap retest; their own record; the records the stages
// before them filled), so a stage runs on records made by hand. The driver (kiv_wf_main.cpp) owns
// the whole context; the stage runner (kiv_wf_run.h) passes it apart, in the one stage order. Word
// formation reaches the zone stage's strip steps through its strip hooks, which the runner binds to
// the whole context.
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

#endif
