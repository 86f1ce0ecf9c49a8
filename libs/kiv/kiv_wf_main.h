// The word finder's driver: start and stop, glyph intake, the page analysis with its page
// result, and text units at word, line, zone and page granularity cut from that result.
//
// Ownership: kiv_wf_start_word_finder returns a context that the page slot owns and frees with
// kiv_wf_stop_word_finder. The text handed out by kiv_wf_gettext belongs to the context and stays
// valid until the next kiv_wf_gettext or the stop; a glyph of kiv_wf_get_ginfo is a copy the
// context holds until the next kiv_wf_get_ginfo. Intake and the analysis raise the core's errors
// (out of memory, the steps' own); the page result's builder catches its own.
#ifndef KIV_KIV_WF_MAIN_H
#define KIV_KIV_WF_MAIN_H

#include "kiv_wf.h"
#include "kiv_wf_options.h"
#include "kiv_wf_result.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// ---- driver -------------------------------------------------------------------------------------

// The word finder of page pagenumber (from 1) with the page's services and options (copied).
wf_context *kiv_wf_start_word_finder(const wf_services &services, int pagenumber,
                                     const kiv_wf_options *opt);
// The feature flags of the pipeline, derived from the settings.
void kiv_wf_set_features(wf_page_state *pg);
// Takes one accepted glyph of the glyph loop (its character classes are set here).
void kiv_wf_register_snip(wf_context *ctx, kiv_glyph *glyph);
int kiv_wf_finalize_text_accumulation(wf_context *ctx);
// What the page's records will cost the word finder, in bytes, from the glyphs, cells and lines
// taken in so far (glyphs still pending on a turned page count as glyphs only): the measure of
// the page memory budget.
int64_t kiv_wf_page_bytes(const wf_context *ctx);
// Runs the page analysis: 0, or -1 when the page gave nothing to analyse or the page result
// could not be built.
int kiv_wf_acquire_page_words_list(wf_context *ctx);
// The page result, from the page analysis run on the first call only; null when it failed.
// Every reader of the page (text retrieval, the KIVML page writer, the tree probe) reads it.
const wf_page_result *kiv_wf_page_result(wf_context *ctx);
// The next text unit (UTF-16 with the internal separators), or null when the analysis failed;
// empty when the walk is exhausted. *count: UTF-16 units of the unit's glyphs.
const pdc_us *kiv_wf_gettext(wf_context *ctx, int *count);
// The next glyph of the last unit, or null at its end.
const kiv_glyph *kiv_wf_get_ginfo(wf_context *ctx);
// The unit cutter of kiv_wf_gettext: the unit of the page result res (of this context) at the
// context's granularity that begins at word *next, which is moved past it; its text (UTF-16 with
// the internal separators) replaces `text`, its glyphs replace `glyphs`. Returns the UTF-16 units
// of the unit's glyphs; nothing is cut once *next is past the last word. Text retrieval cuts
// with its cursor, the KIVML writer with one of its own.
long kiv_wf_cut_unit(wf_context *ctx, const wf_page_result &res, size_t *next, pdc_us *text,
                     std::vector<wf_unit_glyph> *glyphs);
// A glyph of a cut unit at its placed points (a separator glyph is built from its entry).
void kiv_wf_unit_glyph(const wf_context *ctx, const wf_unit_glyph &g, kiv_glyph &out);
int kiv_wf_stop_word_finder(wf_context *ctx); // null is ignored

// Why the reading order of the page's words is not analysed (written into buf when it names
// numbers), or null when it is.
const char *kiv_wf_layout_skip_reason(const wf_context *ctx, char *buf, size_t size);
// Appends a word's glyphs to the unit's glyph list.
void wf_accumulate_words_snippets(const wf_page_state *pg, std::vector<wf_unit_glyph> &out,
                                  const wf_word *w);
// Ordered position of a minus that of b (word pointers).
int compare_sorted_words(const void *a, const void *b);

#endif
