// The engine object behind the public interface, with its document and page tables. The units
// above fill the tables: documents (kiv_document.h), pages (kiv_page.h), the KIVML writer
// (kiv_xml.h).
//
// Ownership: the object owns its core, its tables and everything in the slots. Handles are
// indexes into the tables.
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
    return kiv_pdc_grow_array(core, table, capacity, 2 * capacity, true, caller);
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
struct kiv_doc_warnings;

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
    kiv_docfonts *fonts; // what the pages share, made by the first page opened
    // flags, rule stack (owned) and default encoding the document's fonts are read with
    fnt_pdffont glyphmapping;
    // what every output says about the document as a whole (kiv_document_warn); owned
    kiv_doc_warnings *warnings;
    // glyphs handed out by its pages whose value is one of the unknown characters
    int64_t unknown_glyphs;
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
};

// Registers the engine's error table (numbers 8000 to 8900) in its slot of the core.
void kiv_register_errtab(pdc_core *core);

// A new engine object with empty tables, or null when it cannot be made.
KIV *kiv__new(pdc_error_fp errorhandler, void *opaque);
// Frees the object, its tables and its core. What the layers above keep in it (documents, pages,
// writers, child objects, the page stores) must be gone already: kiv_lifecycle_delete
// (kiv_lifecycle.h) deletes an object with everything in it.
void kiv__delete(KIV *kiv);
void kiv__set_option(KIV *kiv, const char *optlist);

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

// Option table of KIV_set_option (masking of secrets in logged lists uses it).
extern const pdc_option_def kiv_options[];

#endif
