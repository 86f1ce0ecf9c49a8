// The engine object behind the public interface, with its document and page tables.
//
// Ownership: the object owns its core, its tables and everything in the slots; kiv__delete
// releases all of it. Handles are indexes into the tables.
#ifndef KIV_KIV_ENGINE_H
#define KIV_KIV_ENGINE_H

#include "ft_pdffont.h"
#include "kiv_boxes.h"
#include "kiv_separators.h"
#include "kiv_wf_services.h"
#include "kivlib.h"
#include "pc_core.h"
#include "pc_geom.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct rux_context;
struct rux_props;
struct pdc_bs;
struct UBiDi;

// Text formats of KIV_get_text (the core's text-format codes).
constexpr int KIV_TEXT_UTF8 = 5;
constexpr int KIV_TEXT_UTF16 = 7;
constexpr int KIV_TEXT_UTF32 = 10;

constexpr int KIV_INITIAL_DOCUMENTS = 10;
constexpr int KIV_INITIAL_PAGES = 100;
// The slot tables double when full; past this many slots an open is refused (1000, out of memory)
// instead of growing without bound.
constexpr int KIV_MAX_SLOTS = 1 << 20;

// Grows a slot table (zeroed slots) by doubling; false after raising 1000 past KIV_MAX_SLOTS
// or when the memory cannot be had (a raise that returned).
template <class T> bool kiv_grow_slots(pdc_core *core, T *&table, int &capacity, const char *caller)
{
    if (capacity >= KIV_MAX_SLOTS) {
        kiv_pdc_error(core, 1000, caller, nullptr, nullptr, nullptr);
        return false;
    }
    const long bytes = 2L * capacity * static_cast<long>(sizeof(T));
    auto *grown = static_cast<T *>(kiv_pdc_realloc(core, table, bytes, caller));
    if (grown == nullptr)
        return false;
    memset(static_cast<void *>(grown + capacity), 0, static_cast<size_t>(capacity) * sizeof(T));
    table = grown;
    capacity *= 2;
    return true;
}

// Error table slot of the engine (numbers 8000 to 8900).
constexpr int KIV_ERRTAB_SLOT = 6;

struct kiv_icu_options;
struct kiv_docfonts;
struct kiv_ip_doc;
struct zolt_context;
struct kiv_page_run;
struct wf_spare_blocks;
struct kiv_glyph_spare;
struct kiv_xml_table;
struct kiv_glyph;

struct kiv_document {
    rux_context *reader; // null: the slot is free
    zolt_context *zolt;  // object paths over the reader
    kiv_ip_doc *images;  // image state, made when first needed; owned
    unsigned char *data_copy;
    int opening;
    int infomode;
    rux_props *props;
    // unknownchar, word, line and zone separators (0 drops, 0xFFFF is CR LF)
    uint16_t separators[KIV_SEPARATORS];
    kiv_icu_options *icu;
    kiv_docfonts *fonts; // made by the first page opened
    // flags, rule stack (owned) and default encoding the document's fonts are read with
    fnt_pdffont glyphmapping;
};

// Page slot states.
constexpr int KIV_PAGE_FREE = 0;
constexpr int KIV_PAGE_NO_CONTENT = 1;
constexpr int KIV_PAGE_OPEN = 2;
constexpr int KIV_PAGE_EXHAUSTED = 3;

struct kiv_page {
    int state;
    int doc;
    int pagenumber;
    kiv_page_run *run; // content walk, glyph and character records; null without content
};

struct KIV_s {
    pdc_core *core;
    void *opaque;
    kiv_document *documents;
    int doc_capacity;
    kiv_page *pages;
    int page_capacity;
    int textformat;
    int logg_width; // bits of the string last handed back, for "%T" in the log lines
    fnt_pdffont glyphmapping;
    int deleting;
    KIV_s *child;
    pdc_bs *history;
    UBiDi *bidi;
    wf_spare_blocks *wf_spare;    // word-finder storage kept for the next page; owned
    kiv_glyph_spare *glyph_spare; // storage of glyphs read ahead, kept for the next page; owned
    kiv_xml_table *xml;           // KIVML writers (kiv_xml.h); owned
    // frees the KIVML writers: set by the KIVML writer with its table, which lies above the
    // engine
    void (*xml_release)(KIV_s *kiv);
};

// Registers the engine's error table (numbers 8000 to 8900) in its slot of the core.
void kiv_register_errtab(pdc_core *core);

KIV *kiv__new(pdc_error_fp errorhandler, void *opaque);
void kiv__delete(KIV *kiv);
void kiv__set_option(KIV *kiv, const char *optlist);

// Workers of the document and page calls; each raises on failure.
int kiv__open_document(KIV *kiv, const char *filename, int len, const char *optlist);
int kiv__open_document_mem(KIV *kiv, const void *data, size_t size, const char *optlist);
void kiv__close_document(KIV *kiv, int doc);
int kiv__open_page(KIV *kiv, int doc, int pagenumber, const char *optlist);
void kiv__close_page(KIV *kiv, int page);
void kiv_free_glyph_spare(KIV *kiv); // never raises
// Text and character retrieval of an open page.
const char *kiv__get_text(KIV *kiv, int page, int *len);
const KIV_char_info *kiv__get_char_info(KIV *kiv, int page);
// The next image placement of an open page, null at the end (or without the image engine).
const KIV_image_info *kiv__get_image_info(KIV *kiv, int page);
// The image state of a document, made when first asked for.
kiv_ip_doc *kiv_doc_images(KIV *kiv, kiv_document *d);
// Makes one glyph the page's current unit for kiv__get_char_info (the writers walk a word's
// glyphs themselves).
void kiv_simulate_fill_utf32buf(KIV *kiv, int page, const kiv_glyph *glyph);
// Releases what the document's pages share (fonts); before the reader goes.
void kiv_delete_docfonts(kiv_document *d);

// The encoding hint of a document opened without the option "encodinghint".
constexpr const char *KIV_DEFAULT_ENCODINGHINT = "winansi";
// Number of glyph-mapping rules every document gets unless its encoding hint is "none".
constexpr int KIV_BUILTIN_RULES = 22;
// Builds the document's rule stack: the built-in rules (unless hint is "none"), then the user's
// rule texts, then the core's GlyphMapping resources. Raises for an unknown hint, a bad rule
// text, or a list a strict rule names that cannot be read. The built-in lists must be registered
// with the core first.
void kiv_fill_pdffont(pdc_core *core, fnt_pdffont *state, const char *hint, char **rules, int count,
                      bool checkglyphlists);
// The built-in glyph and code lists as virtual files of the core.
void kiv_register_builtin_glyphlists(pdc_core *core);

// The word finder of an open page (null in glyph mode or with the text engine off); 8200 on a
// bad handle.
struct wf_context;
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

// The slot of a handle; raise 8100 / 8200 for a handle that names no open slot.
kiv_document *kiv_check_document(KIV *kiv, int doc);
kiv_page *kiv_check_page(KIV *kiv, int page);

// The switches of the page option "topdown" of a parsed page option list; false when it is
// not given (both switches 0 then).
struct pdc_optionlist;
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
// Opens a page with its option list parsed already (kiv__open_page parses and calls it).
int kiv__open_page_parsed(KIV *kiv, int doc, int pagenumber, const kiv_page_options &opt);

// Option tables (masking of secrets in logged lists uses them).
extern const pdc_option_def kiv_options[];
extern const pdc_option_def kiv_document_options[];
extern const pdc_option_def kiv_document_mem_options[];
extern const pdc_option_def kiv_open_page_options[];

#endif
