// Documents of the engine object: the slot table, opening from a file or memory, what the pages
// share, closing.
#include "kiv_document.h"

#include "ft_pagefonts.h"
#include "ft_pdfparse.h"
#include "ft_zoltres.h"
#include "kiv_icu.h"
#include "kiv_img.h"
#include "pc_file.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pi_open.h"
#include "pi_source.h"
#include "pi_zolt.h"
#include "pp_errors.h"
#include "pp_page.h"

#include <algorithm>
#include <cstring>

// What the pages of one document share: the object queries of the document's zolt context and
// the fonts, loaded once.
struct kiv_docfonts {
    fnt_zoltquery paths;
    fnt_pdffont ctx{};
    fnt_pagefonts fonts;
    kiv_docfonts(rux_context *rux, zolt_context *zolt, pdc_core *core, const fnt_pdffont &doc)
        : paths(zolt), ctx(init(core, doc)), fonts(rux, ctx, &paths)
    {
    }
    ~kiv_docfonts() { kiv_fnt_cleanup_pdffont(&ctx, 0); }
    // the document's flags, rules (borrowed) and default encoding with a CMap stack of its own
    static fnt_pdffont init(pdc_core *core, const fnt_pdffont &doc)
    {
        fnt_pdffont c{};
        kiv_fnt_init_pdffont(core, &c);
        c.flagsword = doc.flagsword;
        c.rules = doc.rules;
        c.defencoding = doc.defencoding;
        return c;
    }
};

namespace
{

// What the reader repaired, for every output to say: at the open, and what it mends later, each
// once; a failure to keep it leaves it unsaid.
void take_repairs(KIV *kiv, kiv_document &d)
{
    if (kiv_pdc_try(kiv->core, [&] {
            for (const pdc_damage &repair : kiv_rux_src_repairs(d.reader))
                kiv_document_warn(kiv, d, kiv_pdc_damage_text(repair));
            size_t taken = d.warnings != nullptr ? d.warnings->notes_taken : 0;
            for (const pdc_damage &note : rux_src_take_damage_notes(d.reader, &taken))
                kiv_document_warn(kiv, d, kiv_pdc_damage_text(note));
            if (d.warnings != nullptr)
                d.warnings->notes_taken = taken;
        }))
        kiv_pdc_init_errnum(kiv->core);
}

} // namespace

namespace
{

const pdc_keylist kiv_repair_keylist[] = {{"force", rux_repair_force},
                                          {"auto", rux_repair_auto},
                                          {"none", rux_repair_none},
                                          {nullptr, 0}};

#define KIV_DOCUMENT_OPTIONS                                                                       \
    {"encodinghint", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},                                   \
        {"glyphmapping", pdc_stringlist, 0, 1, 128, 0, 1024, nullptr},                             \
        {"checkglyphlists", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},                              \
        {"ignoretounicodecmap", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},                          \
        {"ignoreactualtext", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},                             \
        {"infomode", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},                                     \
        {"keeppua", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},                                      \
        {"decompose", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},                                 \
        {"fold", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},                                      \
        {"lineseparator", pdc_unicharlist, 0, 1, 1, 0, 0xFFFF, nullptr},                           \
        {"normalize", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},                                 \
        {"password", pdc_stringlist, PDC_OPT_PASSWORD, 1, 1, 0, 65535, nullptr},                   \
        {"repair", pdc_keywordlist, 0, 1, 1, 0, 0, kiv_repair_keylist},                            \
        {"rtf", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},                                       \
        {"unknownchar", pdc_unicharlist, 0, 1, 1, 0, 0xFFFF, nullptr},                             \
        {"usehostfonts", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},                                 \
        {"kivml", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},                                     \
        {"wordseparator", pdc_unicharlist, 0, 1, 1, 0, 0xFFFF, nullptr},                           \
    {                                                                                              \
        "zoneseparator", pdc_unicharlist, 0, 1, 1, 0, 0xFFFF, nullptr                              \
    }

// Releases what a document held, out of its slot: the fonts first (they borrow the rules'
// lists and CMaps), then the rules with the cleanup flags, zolt, the reader, the data copy and
// the text rules.
void release_document(KIV *kiv, kiv_document &gone, int cleanup)
{
    if (gone.fonts != nullptr) {
        delete gone.fonts;
        gone.fonts = nullptr;
        kiv_pdp_pctx_delete(gone.reader);
    }
    kiv_fnt_cleanup_pdffont(&gone.glyphmapping, cleanup);
    kiv_ip_doc_delete(gone.images);
    kiv_rux_zolt_delete(gone.zolt);
    kiv_rux_delete(gone.reader);
    kiv_pdc_free(kiv->core, gone.data_copy);
    kiv_cleanup_icu_options(kiv, gone.icu);
    delete gone.warnings;
    gone.warnings = nullptr;
}

int new_document_slot(KIV *kiv)
{
    for (int i = 0; i < kiv->doc_capacity; ++i)
        if (kiv->documents[i].reader == nullptr)
            return i;
    int first = kiv->doc_capacity;
    if (!kiv_grow_slots(kiv->core, kiv->documents, kiv->doc_capacity, "kiv_new_document"))
        return -1;
    return first;
}

// Reads every font of the document once in glyph-list-check mode; the font layer logs what the
// glyph lists give for its glyph names. The pass reads names and encodings only, and what it
// cannot read is raised (the open fails) rather than kept as a warning.
void check_glyphlists(pdc_core *core, zolt_context *zolt, fnt_pdffont *state)
{
    fnt_zoltquery paths(zolt);
    int n = static_cast<int>(kiv_rux_zolt_getnum(zolt, "length:fonts"));
    for (int i = 0; i < n; ++i) {
        int obj = static_cast<int>(kiv_rux_zolt_getnum(zolt, "objectid:fonts[%d]", i));
        fnt_font font;
        kiv_fnt_init_font(core, &font);
        struct font_owner {
            fnt_font *f;
            ~font_owner() { kiv_fnt_cleanup_font(f); }
        } owner{&font};
        kiv_fnt_parse_pdffont(state, &paths, i, obj, &font, 1);
    }
}

// The document's fonts by index and name; what fails here is only a warning.
void logg_font_list(pdc_core *core, zolt_context *zolt)
{
    if (!kiv_pdc_logg_is_enabled(core, 1, trc_zolt))
        return;
    if (kiv_pdc_try(core, [&] {
            int n = static_cast<int>(kiv_rux_zolt_getnum(zolt, "length:fonts"));
            kiv_pdc_logg(core, "\n[%d font%s in document%s]\n", n, n == 1 ? "" : "s",
                         n != 0 ? ":" : "");
            for (int i = 0; i < n; ++i)
                kiv_pdc_logg(core, "[Font %d: \"%s\"]\n", i,
                             kiv_rux_zolt_getstr(zolt, "fonts[%d]/fullname", i));
        }))
        kiv_pdc_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
}

struct open_request {
    const char *filename = nullptr; // file variant
    int len = 0;
    const void *data = nullptr; // memory variant
    size_t size = 0;
};

// Runs the open of one document into a fresh slot; the slot stays free when anything fails.
int open_doc(KIV *kiv, const open_request &req, const char *optlist, const pdc_option_def *defs,
             kiv_document_extras *extras)
{
    pdc_core *core = kiv->core;
    pdc_optionlist_guard parsed{core, kiv_pdc_parse_optionlist(core, optlist, defs, 1)};
    pdc_optionlist *list = parsed.list;

    char **strings = nullptr;
    const char *password = nullptr;
    if (kiv_pdc_get_optvalues("password", list, nullptr, reinterpret_cast<void **>(&strings)))
        password = strings[0];
    int repair = rux_repair_auto;
    kiv_pdc_get_optvalues("repair", list, &repair, nullptr);
    int infomode = 0;
    kiv_pdc_get_optvalues("infomode", list, &infomode, nullptr);
    int whole = 0;
    kiv_pdc_get_optvalues(req.filename != nullptr ? "inmemory" : "copy", list, &whole, nullptr);

    const char *hint = KIV_DEFAULT_ENCODINGHINT;
    if (kiv_pdc_get_optvalues("encodinghint", list, nullptr, reinterpret_cast<void **>(&strings)))
        hint = strings[0];
    char **rules = nullptr;
    int nrules =
        kiv_pdc_get_optvalues("glyphmapping", list, nullptr, reinterpret_cast<void **>(&rules));
    // flag bits of the document's font reading, each from its option
    int flags = FNT_PDF_USEHOSTFONTS;
    const struct {
        const char *option;
        int bit;
    } flag_options[] = {{"ignoretounicodecmap", FNT_PDF_IGNORETOUNICODE},
                        {"ignoreactualtext", FNT_PDF_IGNOREACTUALTEXT},
                        {"usehostfonts", FNT_PDF_USEHOSTFONTS},
                        {"checkglyphlists", FNT_PDF_CHECKGLYPHLISTS}};
    for (const auto &f : flag_options) {
        int on = 0;
        if (kiv_pdc_get_optvalues(f.option, list, &on, nullptr))
            flags = on ? flags | f.bit : flags & ~f.bit;
    }

    uint16_t separators[KIV_SEPARATORS];
    std::copy(KIV_DEFAULT_SEPARATORS, KIV_DEFAULT_SEPARATORS + KIV_SEPARATORS, separators);
    const char *const separator_options[KIV_SEPARATORS] = {"unknownchar", "wordseparator",
                                                           "lineseparator", "zoneseparator"};
    for (int k = 0; k < KIV_SEPARATORS; ++k) {
        int uv = 0;
        if (kiv_pdc_get_optvalues(separator_options[k], list, &uv, nullptr))
            separators[k] = static_cast<uint16_t>(uv);
    }

    int slot = -1;
    rux_context *rux = nullptr;
    zolt_context *zolt = nullptr;
    kiv_icu_options *icu = nullptr;
    unsigned char *copy = nullptr;
    fnt_pdffont glyphmapping = kiv->glyphmapping;
    glyphmapping.rules = nullptr;
    // everything after the option list is caught: the caller gets -1 and a readable error
    int failed = kiv_pdc_try(core, [&] {
        slot = new_document_slot(kiv);
        if (slot < 0)
            return;
        icu = kiv_parse_icu_options(kiv, list);
        pdc_file *fp = nullptr;
        if (req.filename != nullptr) {
            const char *name = kiv_pdc_convert_filename(core, req.filename, req.len, "filename", 0);
            int flags = PDC_FILE_READ | PDC_FILE_BINARY | (whole ? PDC_FILE_MMAP : 0);
            fp = kiv_pdc_fopen(core, name, "PDF ", nullptr, 0, flags);
        } else {
            if (req.data == nullptr || req.size == 0) {
                kiv_pdc_error(core, 1100, "data", nullptr, nullptr, nullptr);
                return;
            }
            const unsigned char *bytes = static_cast<const unsigned char *>(req.data);
            if (whole) {
                copy = static_cast<unsigned char *>(
                    kiv_pdc_malloc(core, static_cast<long>(req.size), "kiv_open_document_mem"));
                memcpy(copy, req.data, req.size);
                bytes = copy;
            }
            fp = kiv_pdc_fopen(core, "-- memory --", "PDF ", bytes, req.size,
                               PDC_FILE_READ | PDC_FILE_BINARY);
        }
        if (fp == nullptr) {
            kiv_pdc_rethrow(core); // the open message is set
            return;
        }
        kiv_pdc_logg_cond(core, 1, trc_api, "[Open document]\n");
        rux = kiv_rux_new(core);
        kiv_pdc_init_errnum(core);
        kiv_rux_src_make(rux, fp, password, repair);
        rux_props *props = kiv_rux_src_get_props(rux);
        // an encryption the reader cannot handle leaves the document without access, which info
        // mode keeps open; otherwise the reader's own reason is the answer
        if ((props->unsupported || props->algorithm == rux_algo_unsupported) && !infomode) {
            if (kiv_pdc_get_errnum(core) != 0)
                kiv_pdc_rethrow(core);
            kiv_pdc_error(core, 8108, props->filename, nullptr, nullptr, nullptr);
        } else if (props->access == rux_access_none && !infomode) {
            // without its /ID no password can be checked: asking for another would not help
            kiv_pdc_error(core, props->id_lost ? 8106 : 8104, props->filename, nullptr, nullptr,
                          nullptr);
        }
        zolt = kiv_rux_zolt_new(core);
        kiv_rux_zolt_openrux(zolt, rux);
        kiv_fnt_zolt_attach(zolt);
        if (props->access != rux_access_none) {
            glyphmapping.flagsword = flags;
            kiv_fill_pdffont(core, &glyphmapping, hint, rules, nrules,
                             (flags & FNT_PDF_CHECKGLYPHLISTS) != 0);
            if (flags & FNT_PDF_CHECKGLYPHLISTS)
                check_glyphlists(core, zolt, &glyphmapping);
            // the check of glyph lists happens only during the open
            glyphmapping.flagsword &= ~FNT_PDF_CHECKGLYPHLISTS;
        }
    });
    if (failed || slot < 0) {
        kiv_document gone{};
        gone.reader = rux;
        gone.zolt = zolt;
        gone.data_copy = copy;
        gone.icu = icu;
        gone.glyphmapping = glyphmapping;
        release_document(kiv, gone, FNT_PDF_CLEANUP_RULES);
        return -1;
    }
    kiv_document &d = kiv->documents[slot];
    d.reader = rux;
    d.zolt = zolt;
    d.images = nullptr;
    d.data_copy = copy;
    d.props = kiv_rux_src_get_props(rux);
    d.infomode = d.props->access == rux_access_none;
    d.opening = 0;
    memcpy(d.separators, separators, sizeof separators);
    d.icu = icu;
    d.glyphmapping = glyphmapping;
    d.warnings = nullptr;
    d.unknown_glyphs = 0;
    take_repairs(kiv, d);
    char **kivml = nullptr;
    if (extras != nullptr &&
        kiv_pdc_get_optvalues("kivml", list, nullptr, reinterpret_cast<void **>(&kivml))) {
        extras->kivml_given = true;
        extras->kivml = kivml[0];
    }
    return slot;
}

} // namespace

const pdc_option_def kiv_document_options[] = {
    KIV_DOCUMENT_OPTIONS,
    {"inmemory", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

const pdc_option_def kiv_document_mem_options[] = {
    KIV_DOCUMENT_OPTIONS,
    {"copy", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

int kiv__open_document(KIV *kiv, const char *filename, int len, const char *optlist,
                       kiv_document_extras *extras)
{
    open_request req;
    req.filename = filename != nullptr ? filename : "";
    req.len = len;
    return open_doc(kiv, req, optlist, kiv_document_options, extras);
}

int kiv__open_document_mem(KIV *kiv, const void *data, size_t size, const char *optlist,
                           kiv_document_extras *extras)
{
    open_request req;
    req.data = data;
    req.size = size;
    return open_doc(kiv, req, optlist, kiv_document_mem_options, extras);
}

void kiv_document_warn(KIV *kiv, kiv_document &d, const std::string &text)
{
    if (d.warnings == nullptr)
        d.warnings = new kiv_doc_warnings;
    std::vector<std::string> &said = d.warnings->said;
    if (std::find(said.begin(), said.end(), text) != said.end())
        return;
    said.push_back(text);
    kiv_pdc_logg_cond(kiv->core, 1, trc_warning, "[Document warning: %s]\n", text.c_str());
}

const std::vector<std::string> &kiv_document_warnings(KIV *kiv, int doc)
{
    static const std::vector<std::string> none;
    if (doc < 0 || doc >= kiv->doc_capacity || kiv->documents[doc].reader == nullptr)
        return none;
    // what the reader mends while pages are read (a table found beside its objects, a cut
    // dictionary) is said after the open's repairs
    kiv_document &d = kiv->documents[doc];
    take_repairs(kiv, d);
    if (d.warnings == nullptr)
        return none;
    return d.warnings->said;
}

int64_t kiv_document_unknown_glyphs(KIV *kiv, int doc)
{
    if (doc < 0 || doc >= kiv->doc_capacity || kiv->documents[doc].reader == nullptr)
        return 0;
    return kiv->documents[doc].unknown_glyphs;
}

void kiv_logg_document_fonts(KIV *kiv, int doc)
{
    if (doc >= 0 && doc < kiv->doc_capacity && kiv->documents[doc].reader != nullptr)
        logg_font_list(kiv->core, kiv->documents[doc].zolt);
}

kiv_document *kiv_check_document(KIV *kiv, int doc)
{
    if (doc < 0 || doc >= kiv->doc_capacity || kiv->documents[doc].reader == nullptr) {
        kiv_pdc_error(kiv->core, 8100, kiv_pdc_errprintf(kiv->core, "%d", doc), nullptr, nullptr,
                      nullptr);
        return nullptr;
    }
    return &kiv->documents[doc];
}

fnt_pagefonts *kiv_document_fonts(KIV *kiv, kiv_document *d)
{
    if (d->fonts == nullptr) {
        pdc_core *core = kiv->core;
        kiv_pdp_register_errtab(core);
        kiv_pdp_pctx_new(d->reader);
        d->fonts = new kiv_docfonts(d->reader, d->zolt, core, d->glyphmapping);
    }
    return &d->fonts->fonts;
}

kiv_ip_doc *kiv_doc_images(KIV *kiv, kiv_document *d)
{
    if (d->images == nullptr)
        d->images = kiv_ip_doc_new(kiv->core, d->zolt);
    return d->images;
}

void kiv__close_document(KIV *kiv, int doc)
{
    kiv_document *d = kiv_check_document(kiv, doc);
    if (d == nullptr)
        return;
    kiv_document gone = *d;
    // the slot is free before anything is released, so a failure cannot release twice
    *d = kiv_document{};
    bool last = true;
    for (int i = 0; i < kiv->doc_capacity; ++i)
        if (kiv->documents[i].reader != nullptr)
            last = false;
    release_document(kiv, gone, FNT_PDF_CLEANUP_RULES | (last ? FNT_PDF_CLEANUP_GLOBAL : 0));
    kiv_pdc_logg_cond(kiv->core, 1, trc_api, "[Close document]\n\n");
}
