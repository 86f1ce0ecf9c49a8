// Words: the word list with its storage (kiv_wf_store.cpp) and the formation of the words of each
// stored line (kiv_wf_words.cpp).
#ifndef KIV_KIV_WF_WORDS_H
#define KIV_KIV_WF_WORDS_H

#include "kiv_wf_lines.h"

#include <cstddef>
#include <utility>
#include <vector>

using wf_word_block = wf_block<wf_word_slot>;
using wf_word_pool = wf_pool<wf_word_slot>;

// Words: the state of forming the words of one line.
struct wf_line_words {
    double line_origin = 0;
    double expected_extent = 0;
    double position = 0;
    int glyphcount = 0;
    int turned = 0;
    int fontrun_counter = -1;
    int skipped_lines = 0;
    // the line's first snippet with text, once found (no snippet before it has text)
    int firsttext_line = -1, firsttext = -1;
    pdc_us *linetext = nullptr;
    int *offsets = nullptr; // one per snippet of the line plus one
    int offsetcap = 0;
    std::vector<std::pair<int, int>> fontruns; // font id -> font-run number (lookup only)
};

// Words: the word list, which owns its words (words point into the snippets of the lines, so the
// lines must outlive the words); their snippet lists and texts are carved from the page arena.
struct wf_word_list {
    int rtl_words = 0;
    int nwords = 0, wordcap = 0;
    wf_word **words = nullptr;
    wf_word_pool wordpool;
    int reordered = 0; // a word's text was reordered into logical order
};

// ---- word storage -------------------------------------------------------------------------
void wf_initalize_word_list(const wf_page_state *pg, wf_line_words *lwords, wf_word_list *wlist);
void wf_free_word_list(const wf_page_state *pg, wf_line_words *lwords, wf_word_list *wlist);
void wf_create_word(const wf_page_state *pg, wf_word_list *wlist, wf_word **out);
void wf_free_word(wf_word_list *wlist, wf_word *w);
// A word's snippet list of n zeroed entries, from the page arena; null after an exhaustion raise
// that returned.
wf_word_snip *wf_alloc_word_snips(const wf_page_state *pg, wf_word_list *wlist, int n);
// The same list with its entries unwritten, for a caller that writes or clears every one.
wf_word_snip *wf_take_word_snips(const wf_page_state *pg, wf_word_list *wlist, int n);
// Replaces a word's text by n units (in its place when they fit), or appends n units to it; the
// units may be any word's. False, with the text unchanged, after an exhaustion raise that
// returned. Logged as the strings log their writes.
bool wf_set_word_text(const wf_page_state *pg, wf_word_list *wlist, wf_word *w,
                      const uint16_t *units, size_t n);
bool wf_append_word_text(const wf_page_state *pg, wf_word_list *wlist, wf_word *w,
                         const uint16_t *units, size_t n);
// Sets the unit at index (0 <= index < length) or shortens a word's text to n units (only when
// longer); both in place.
void wf_set_word_text_unit(const wf_page_state *pg, wf_word *w, size_t index, uint16_t unit);
void wf_shorten_word_text(wf_word *w, size_t n);
void wf_add_word_to_list(const wf_page_state *pg, wf_word_list *wlist, wf_word *w);

// ---- word formation -----------------------------------------------------------------------
// True when the text holds only characters that are left to right, numbers or neutrals (no
// right-to-left letter, Arabic number, paragraph break, bidi control or surrogate): reordering
// to logical order leaves such text as it is, so a word of it is no right-to-left word.
bool wf_bidi_keeps_order(const uint16_t *text, size_t n);
// Where word formation hands the strips (runs of a line's words that belong together) it opens
// and closes: the zone stage's strip steps, bound by the driver to its context. Without them
// (null, or null steps) no strip is made: word formation alone, as a test runs it.
struct wf_strip_steps {
    void *arg = nullptr;
    int (*begin)(void *arg, wf_word *w) = nullptr;
    void (*end)(void *arg, wf_word *w, int *counter, int split) = nullptr;
};
// The words of a stored line, added to the word list (the page state is changed only for a
// moment, by wf_fix_dropcap_as_superscript); the strips they make go to strips and
// are counted in the zone state's finder (which must exist).
int wf_form_words_in_line(wf_page_state *pg, wf_line_store *lstore, wf_line_words *lwords,
                          wf_word_list *wlist, wf_zone_state *zstate, const wf_strip_steps *strips,
                          int line);
int wf_align_snippet_in_line(wf_page_state *pg, wf_line_store *lstore, wf_line_words *lwords,
                             int line, int position);
int wf_set_snippet_in_line(const wf_page_state *pg, wf_line_store *lstore, wf_line_words *lwords,
                           int line, int position);
int wf_consider_class_break(const wf_page_state *ctx, int force, const wf_snippet *s,
                            const wf_snippet *other);
// Whether the classes of two neighbouring snippets break a word. Without force, and outside
// word granularity, only an ideograph (class break 5) can: pairs without one answer inline.
inline int wf_consider_delimeter_break(const wf_page_state *ctx, int force, const wf_snippet *s,
                                       const wf_snippet *other)
{
    if (!force && ctx->set.granularity != 1 && !((s->classes | other->classes) & KIV_GC_IDEOGRAPH))
        return 0;
    return wf_consider_class_break(ctx, force, s, other);
}
// The factor of a font's space width (modifyspacewidth); the last entry for the font counts.
inline double wf_get_spacemodify(const wf_page_state *ctx, int fontid)
{
    const auto &l = ctx->set.spacewidths;
    for (size_t i = l.size(); i-- > 0;)
        if (l[i].fontid == fontid) {
            if (l[i].value == 0)
                return 65535.0;
            if (l[i].value == 1.0)
                return 1.0;
            return 1 / l[i].value;
        }
    return 1.0;
}
// A drop cap taken for a superscript before position: tested with the drop-cap thresholds of
// the page state lowered (the one place a stage changes the page state; they are put back).
int wf_fix_dropcap_as_superscript(wf_page_state *pg, wf_line_store *lstore, wf_line_words *lwords,
                                  int line, int position);
int wf_get_word_start_offset(int from, int length, const uint16_t *text);
int wf_get_word_stop_offset(int from, int length, const uint16_t *text);
void wf_get_word_snip_boundary(const wf_line_store *lstore, const wf_line_words *lwords, int line,
                               int wstart, int wstop, int *first, int *last);
void wf_words_set_hyphen_flags(wf_word *before, wf_word *after);
void wf_words_remove_hyphen_flags(wf_word *before, wf_word *after);
int wf_is_afterhyphen_snippet(const wf_word *after, const wf_word *before);
void wf_set_word_attribute(wf_word *w, uint32_t mask);
void wf_clear_word_attribute(wf_word *w, uint32_t mask);
int wf_word_possible_bullet(const wf_page_state *pg, const wf_word *w);

#endif
