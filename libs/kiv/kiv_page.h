// Pages of the engine object: the page option list, opening a page of an open document into a
// slot of the page table, text, character and image retrieval, closing; and the stores the pages
// of an object keep for the next page.
#ifndef KIV_KIV_PAGE_H
#define KIV_KIV_PAGE_H

#include "kiv_document.h"
#include "kiv_wf_result.h"

#include <string>
#include <vector>

struct pdc_optionlist;
struct wf_context;

// The switches of the page option "topdown" of a parsed page option list; false when it is
// not given (both switches 0 then).
bool kiv_parse_topdown(pdc_core *core, pdc_optionlist *list, int *input, int *output);

// A page option list, parsed once: what opening the page and the KIVML page writer read. It owns
// the parsed list, from which the word finder's and the image engine's options are read in turn.
// kiv_parse_page_options raises on a bad list (and on a bad "topdown" list).
struct kiv_page_options {
    pdc_core *core = nullptr;
    pdc_optionlist *list = nullptr; // owned
    int granularity = 1;
    bool granularity_given = false;
    int topdown_in = 0, topdown_out = 0;
    bool topdown_given = false;
    int clip = 3; // the clipping area's box kind, 0 unlimited
    int skip = 0; // bits of the engines to skip (1 text, 2 image)
    bool skip_given = false;
    double fontsizerange[2] = {0, 2147483647.0};
    bool ignore_invisible = false;
    std::string kivml; // the "kivml" sub-list
    bool kivml_given = false;

    kiv_page_options() = default;
    kiv_page_options(const kiv_page_options &) = delete;
    kiv_page_options &operator=(const kiv_page_options &) = delete;
    ~kiv_page_options();
    bool textengine() const { return (skip & 1) == 0; }
    bool imageengine() const { return (skip & 2) == 0; }
};
void kiv_parse_page_options(pdc_core *core, const char *optlist, kiv_page_options *out);

// Workers of the page calls; each raises on failure. A page opens into a free slot: its handle,
// or -1.
int kiv__open_page(KIV *kiv, int doc, int pagenumber, const char *optlist);
// Opens a page with its option list parsed already (kiv__open_page parses and calls it).
int kiv__open_page_parsed(KIV *kiv, int doc, int pagenumber, const kiv_page_options &opt);
void kiv__close_page(KIV *kiv, int page);
// Closes every page of a document, whatever state it is in; before the document closes.
void kiv_close_document_pages(KIV *kiv, int doc);
// Text and character retrieval of an open page.
const char *kiv__get_text(KIV *kiv, int page, int *len);
const KIV_char_info *kiv__get_char_info(KIV *kiv, int page);
// The next image placement of an open page, null at the end (or without the image engine).
const KIV_image_info *kiv__get_image_info(KIV *kiv, int page);

// ---- the page's units and glyph records for the KIVML writer --------------------------------
// What text and character retrieval hand out, for a writer that walks the page itself: text
// retrieval's cursor stays where it is. Each call fails as kiv__get_text does: false at the end
// of the page, or when its content or analysis failed (the core's error number stays set).

// Glyph mode: the character records of the page's next glyph.
bool kiv_page_next_glyph(KIV *kiv, int page, std::vector<KIV_char_info> *records);

// Word mode: the page's units at its granularity, cut from the page result with a cursor of the
// writer's own.
struct kiv_page_units {
    size_t next = 0;                   // the next word of the page result
    pdc_us *text = nullptr;            // the raw text of the unit last cut
    std::vector<wf_unit_glyph> glyphs; // its glyphs
    kiv_glyph placed{};                // the glyph being walked, at its placed points
    kiv_page_units() = default;
    kiv_page_units(const kiv_page_units &) = delete;
    kiv_page_units &operator=(const kiv_page_units &) = delete;
    ~kiv_page_units();
};
struct kiv_page_unit {
    std::u16string text;                // as kiv__get_text hands it out (UTF-16)
    std::vector<KIV_char_info> records; // as kiv__get_char_info hands them out, when asked for
};
bool kiv_page_next_unit(KIV *kiv, int page, kiv_page_units *units, kiv_page_unit *unit,
                        bool records);
// The character records of one glyph of the page result (a word's glyph at its placed points).
void kiv_page_glyph_records(KIV *kiv, int page, const kiv_glyph &glyph,
                            std::vector<KIV_char_info> *records);

// The drop-cap rules of a unit's box. They judge the unit's character records by their sizes
// alone, where the word finder's drop-cap mark judges a glyph by its place beside the lines it
// reaches down into; so a word, line or zone led by a capital the word finder did not mark can
// still lose that capital's top and right from its box, and the other way round. wf: the page's
// word finder, null for none (then no drop cap is judged).
struct kiv_unit_box {
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};
// The box around the records' glyphs (shifted for a vertical font); a glyph that the first one
// is a drop cap to sets the box's top and right anew, so the capital's stay out.
kiv_unit_box kiv_unit_box_of(const wf_context *wf, const std::vector<KIV_char_info> &records,
                             bool vertical);
// The record whose font and size state a word's: the second after a drop-cap first one, else the
// first.
size_t kiv_unit_lead(const wf_context *wf, const std::vector<KIV_char_info> &records);

// The slot of a handle; raises 8200 for a handle that names no open page.
kiv_page *kiv_check_page(KIV *kiv, int page);
// The word finder of an open page (null in glyph mode or with the text engine off); 8200 on a
// bad handle.
wf_context *kiv_get_wf(KIV *kiv, int page);
// The damage the reading of an open page's content met so far (errors that ended a content
// stream or were passed over, pp_page.h); complete once the page's text has been read to its
// end. Null without content walk or on a bad handle (no error raised); valid while the page is
// open.
struct pdp_damage;
const pdp_damage *kiv_page_damage(KIV *kiv, int page);
// The word finder's services for page pagenumber (from 1) of document doc; the page area is
// left to the caller. Raises what zolt raises for the page's rotation.
wf_services kiv_wf_services_of(KIV *kiv, int doc, int pagenumber);

// Frees the stores the object's pages keep for the next page (word-finder blocks, glyphs read
// ahead); never raises. With the object's deletion, once no page is open.
void kiv_free_page_stores(KIV *kiv);

// Option table of KIV_open_page (masking of secrets in logged lists uses it).
extern const pdc_option_def kiv_open_page_options[];

#endif
