// Word order, line marks and dehyphenation (kiv_wf_order.cpp); shadow words, scattered words and
// paragraphs (kiv_wf_para.cpp).
#ifndef KIV_KIV_WF_ORDER_H
#define KIV_KIV_WF_ORDER_H

#include "kiv_wf_types.h"

// ---- word order, line marks, dehyphenation ------------------------------------------------
void wf_fix_superscript_as_dropcap(const wf_page_state *pg, wf_word_list *wlist);
void wf_update_word_zone_index(wf_word_list *wlist, int oldzone, int newzone);
// Word comparators for wf_cocktail_sort; ctx: the page state (const wf_page_state *).
int words_pair_compare_YX(const void *a, const void *b, void *ctx);
int words_pair_compare_YX_rotate(const void *a, const void *b, void *ctx);
void wf_update_words_linebreak(const wf_page_state *pg, int samezone, wf_word **ordered, int count,
                               wf_word *next);
void wf_sort_words(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate);
// Sorts an array of pointers with the exact pass structure of a cocktail sort; the comparator
// gets two elements and the context.
void wf_cocktail_sort(void **items, int count, int (*compare)(const void *, const void *, void *),
                      void *ctx);

// ---- shadow words, scattered words, paragraphs --------------------------------------------
int wf_same_text_min_fragment(const wf_page_state *pg, wf_word *w1, wf_word *w2, int mark);
void wf_check_words_shadow(const wf_page_state *pg, wf_word *a, wf_word *b);
void wf_check_words_pair_overlapping(const wf_page_state *pg, wf_word *a, wf_word *b);
// All pairs of a zone's words (null entries skipped).
void wf_check_words_overlapping(const wf_page_state *pg, wf_word **words, int count);
int wf_need_merge_words(const wf_page_state *pg, wf_word *a, wf_word *b);
// Appends b to a; b stays with no text and no snippets.
void wf_concatenate_words(const wf_page_state *pg, wf_word_list *wlist, wf_word *a, wf_word *b);
int wf_merge_scattered_words(const wf_page_state *pg, wf_word_list *wlist, wf_word **words,
                             int count);
void wf_set_paragraph(const wf_page_state *pg, wf_zone_state *zstate, wf_word **words, int count);

#endif
