// The word finder of one page: the record of every stage, put together. Each stage has its own
// header with its records and steps:
//   kiv_wf_types.h   snippets, boxes, marks, lines and words, the page state all stages read
//   kiv_wf_geom.h    box geometry and page rotation
//   kiv_wf_lines.h   intake and lines (snippet storage, current and stored lines)
//   kiv_wf_words.h   words (word list, word formation)
//   kiv_wf_zones.h   strips and zones (layout grid, combination, zone order)
//   kiv_wf_order.h   word order, dehyphenation, shadows, scattered words, paragraphs
//   kiv_wf_result.h  result and cursor (the result hierarchy and its walk)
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
};

#endif
