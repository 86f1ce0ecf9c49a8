// The KIVML writer: writer table, header, the per-page driver and closing.
#include "kiv_xml.h"

#include "kiv_document.h"
#include "kiv_icu.h"
#include "kiv_version.h"
#include "pc_encoding.h"
#include "pc_file.h"
#include "pc_format.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_utf16.h"
#include "pc_util.h"
#include "pc_xmp.h"
#include "pi_zolt.h"
#include "pp_page.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>

namespace
{

// Namespace and DTD locations; only their paths are fixed by the format.
constexpr const char *KIVML_NAMESPACE = "http://kiv.example.org/XML/KIV3/KIV-3.0";
constexpr const char *KIVML_DTD = "http://kiv.example.org/XML/kiv2/kiv-1.0.dtd";
constexpr const char *XSI_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char *KIVML_PLATFORM = "Mac OS X-10.4";

int system_clock(char *buf, size_t size) { return kiv_pdc_get_timestr(buf, size, 0x4000); }
// One clock for the whole process, shared by all engine objects; kiv_xml_start calls it once for
// each writer that prints its own header.
kiv_xml_clock_fn current_clock = system_clock;

// The value of elements is itself an option list: kiv_xml_start parses its string against
// kiv_xml_elements_options.
const pdc_option_def xml_doc_options[] = {
    {"elements", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
    {"encodingname", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {"filename", pdc_stringlist, 0, 1, 1, 1, 1024, nullptr},
    {"version", pdc_integerlist, 0, 1, 1, 0, 2147483647, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

const pdc_option_def kiv_xml_elements_options[] = {
    {"docinfo", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"docxmp", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"options", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// The only keyword is line, and process_page tests for its value 1; another keyword needs its own
// test there.
const pdc_keylist xml_elements_keylist[] = {{"line", 1}, {nullptr, 0}};

const pdc_option_def xml_page_options[] = {
    {"elements", pdc_keywordlist, 0, 1, 1, 0, 0, xml_elements_keylist},
    {"glyphdetails", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
    {"trailer", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// process_page looks these names up through its own rows table, so a new detail needs an entry
// here and its bits there.
const pdc_option_def kiv_xml_glyphdetails_options[] = {
    {"all", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"dropcap", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"geometry", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"font", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"dehyphenation", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"shadow", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"sub", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"sup", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// Creates the table on first use, with a null parent. In a child engine object the parent must
// therefore be entered before kiv_xml_start runs, or the attached document would get an output of
// its own.
kiv_xml_table *table(KIV *kiv)
{
    if (kiv->xml == nullptr)
        kiv->xml = new kiv_xml_table;
    return kiv->xml;
}

// A legal encoding name of the XML declaration.
bool is_encname(const std::string &s)
{
    // Plain range tests keep the check independent of the locale. ISO-8859-1 passes, while 8859-1
    // is refused for its leading digit.
    if (s.empty() || !((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
        return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

// The slot of a document's writer in any state, or null.
std::unique_ptr<xml_struct> *slot_of(KIV *kiv, int doc)
{
    // Freed writers leave null slots behind, hence the null test. The result points into the
    // vector, so it must not be kept across a push_back, which may move the slots.
    if (kiv->xml != nullptr)
        for (auto &slot : kiv->xml->slots)
            if (slot != nullptr && slot->doc == doc)
                return &slot;
    return nullptr;
}

// The writer of a document in any state, or null.
xml_struct *writer_of(KIV *kiv, int doc)
{
    std::unique_ptr<xml_struct> *slot = slot_of(kiv, doc);
    return slot != nullptr ? slot->get() : nullptr;
}

} // namespace

void kiv_xml_set_clock(kiv_xml_clock_fn clock) { current_clock = clock ? clock : system_clock; }

// ---- the writer table ----------------------------------------------------------------------

xml_struct *xml_find_xml_struct(KIV *kiv, int doc)
{
    // A failed writer keeps its slot until kiv_xml_free, yet counts as missing here. Code that
    // must still reach it, such as kiv_xml_free, goes through slot_of or writer_of instead.
    xml_struct *w = writer_of(kiv, doc);
    if (w != nullptr && w->state != xml_state::failed)
        return w;
    kiv_pdc_error(kiv->core, 8100, kiv_pdc_errprintf(kiv->core, "%d", doc), nullptr, nullptr,
                  nullptr);
    return nullptr;
}

// The quiet form of xml_find_xml_struct: it applies the same test but sets no error.
bool kiv_xml_has_writer(KIV *kiv, int doc)
{
    const xml_struct *w = writer_of(kiv, doc);
    return w != nullptr && w->state != xml_state::failed;
}

std::string kiv_xml_memory_output(KIV *kiv, int doc)
{
    // Asking first keeps error 8100 out of the core when there is no usable writer.
    if (!kiv_xml_has_writer(kiv, doc))
        return {};
    xml_struct *w = xml_find_xml_struct(kiv, doc);
    // Memory output is recognised by the name kiv_xml_start opens it under; the two strings must
    // stay equal.
    if (w->out == nullptr || strcmp(kiv_pdc_file_name(w->out), "xml_struct") != 0)
        return {};
    size_t n = 0;
    const unsigned char *data = kiv_pdc_freadall(w->out, &n);
    return data != nullptr ? std::string(reinterpret_cast<const char *>(data), n) : std::string();
}

// bit may hold several flags at once. With glyphdetails 499, switching 2 off gives 497; switching
// XML_GD_ALL off clears all seven details together.
void kiv_set_glyphdetails_flag(xml_struct *w, int bit, bool on)
{
    if (on)
        w->set.glyphdetails |= bit;
    else
        w->set.glyphdetails &= ~bit;
}

// ---- damage notes --------------------------------------------------------------------------

namespace
{

// What the reading of the page's content passed over or cut short, as comments after its
// Content: readers of the format pass over them, a person or a script sees them.
void xml_fill_damage_comments(KIV *kiv, xml_struct *w)
{
    // Looks the damage up by w->page, so it has to run before the driver resets that handle and
    // closes the page.
    const pdp_damage *d = kiv_page_damage(kiv, w->page);
    if (d == nullptr)
        return;
    for (const pdc_damage &spot : d->spots)
        xml_printf(w, "%s<!-- %s -->\n", w->indent.c_str(),
                   kiv_xml_comment_text(kiv_pdc_damage_text(spot)).c_str());
    const std::string more = kiv_pdp_damage_more(*d);
    if (!more.empty())
        xml_printf(w, "%s<!-- %s -->\n", w->indent.c_str(), more.c_str());
}

} // namespace

void xml_fill_document_warnings(KIV *kiv, xml_struct *w)
{
    // warnings_written moves on only after a comment was written. With five warnings and three
    // written, this call writes indexes 3 and 4; if index 3 raises, the counter stays at 3 and the
    // error is cleared.
    const std::vector<std::string> &said = kiv_document_warnings(kiv, w->doc);
    if (kiv_pdc_try(kiv->core, [&] {
            for (; w->warnings_written < said.size(); ++w->warnings_written)
                xml_printf(w, "%s<!-- warning: %s -->\n", w->indent.c_str(),
                           kiv_xml_comment_text(said[w->warnings_written]).c_str());
        }))
        kiv_pdc_init_errnum(kiv->core);
}

// ---- starting ------------------------------------------------------------------------------

int kiv_xml_start(KIV *kiv, int doc, const char *docoptlist, const char *kivmloptions,
                  const pdc_option_def *defs)
{
    pdc_core *core = kiv->core;
    kiv_xml_table *t = table(kiv);
    // Until the slot takes it over, the writer belongs to this local pointer, so a failure in the
    // try block frees it without touching the table.
    auto w = std::make_unique<xml_struct>();
    w->doc = doc;
    w->pdc = core;
    xml_struct *parent = t->parent;
    int failed = kiv_pdc_try(core, [&] {
        // A child copies its parent's settings and leaves before any option parsing or header, so
        // its own kivmloptions and docoptlist are not used. Later changes to its settings stay its
        // own, while counts is one shared record.
        if (parent != nullptr) {
            // an attached document writes into its parent's output
            w->child = true;
            w->pdc = parent->pdc;
            w->out = parent->out;
            w->set = parent->set;
            w->version = parent->version;
            w->indent = parent->indent;
            w->paraopen = parent->paraopen;
            w->intext = parent->intext;
            w->attachmentname = parent->attachmentname;
            // The outermost writer has 0, its attached documents 1, theirs 2.
            w->nesting = parent->nesting + 1;
            w->counts = parent->counts;
            return;
        }
        pdc_optionlist_guard parsed{
            core, kiv_pdc_parse_optionlist(core, kivmloptions, xml_doc_options, 1)};
        char **strings = nullptr;
        if (kiv_pdc_get_optvalues("elements", parsed.list, nullptr,
                                  reinterpret_cast<void **>(&strings))) {
            pdc_optionlist_guard el{
                core, kiv_pdc_parse_optionlist(core, strings[0], kiv_xml_elements_options, 1)};
            int on = 0;
            // docinfo assigns the whole mask, 7 or 6, so it must come before the two options that
            // change a single bit. For "docinfo false docxmp false" the mask goes to 6 and then to
            // 4; in the other order the docxmp choice would be lost.
            if (kiv_pdc_get_optvalues("docinfo", el.list, &on, nullptr))
                w->set.elements = on ? 7 : 6;
            if (kiv_pdc_get_optvalues("docxmp", el.list, &on, nullptr))
                w->set.elements =
                    on ? w->set.elements | XML_ELEM_XMP : w->set.elements & ~XML_ELEM_XMP;
            if (kiv_pdc_get_optvalues("options", el.list, &on, nullptr))
                w->set.elements =
                    on ? w->set.elements | XML_ELEM_OPTIONS : w->set.elements & ~XML_ELEM_OPTIONS;
        }
        if (kiv_pdc_get_optvalues("encodingname", parsed.list, nullptr,
                                  reinterpret_cast<void **>(&strings))) {
            w->set.encodingname = strings[0];
            // the name stands in the XML declaration, whose grammar it must fit
            if (w->set.encodingname != "_none" && !is_encname(w->set.encodingname)) {
                // The name is checked before the output is opened, so a bad one creates no file.
                // The special name _none skips the check and later leaves the encoding out of the
                // declaration.
                kiv_pdc_error(core, 1110, "encodingname",
                              kiv_pdc_errprintf(core, "%.100s", strings[0]), nullptr, nullptr);
                return;
            }
        }
        kiv_pdc_get_optvalues("version", parsed.list, &w->version, nullptr);
        const char *filename = kiv_pdc_get_opt_filename("filename", parsed.list);
        if (filename != nullptr)
            w->out =
                kiv_pdc_fopen(core, filename, "XML ", nullptr, 0, PDC_FILE_WRITE | PDC_FILE_BINARY);
        else
            w->out = kiv_pdc_fopen(core, "xml_struct", "XML ", nullptr, KIV_XML_MEMFILE_SIZE,
                                   PDC_FILE_WRITE | PDC_FILE_BINARY);
        if (w->out == nullptr) {
            kiv_pdc_rethrow(core);
            return;
        }
        // Room set aside for the element stack; deeper nesting still works, at the price of a
        // reallocation.
        w->levels.reserve(64);
        // the header
        xml_printf(w.get(), "<?xml version=\"1.0\"");
        if (w->set.encodingname != "_none")
            xml_printf(w.get(), " encoding=\"%s\"", w->set.encodingname.c_str());
        xml_printf(w.get(), "?>\n<!-- KIVML of %s %s -->\n", KIV_PRODUCT_NAME, KIV_FULL_VERSION);
        // Below version 3 the root element is bare and a DOCTYPE names the DTD; from version 3 on
        // it carries the namespace, the schema location and the version instead.
        if (w->version < 3)
            xml_printf(w.get(), "<!DOCTYPE KIV SYSTEM \"%s\">\n<KIV>\n", KIVML_DTD);
        else
            xml_printf(w.get(),
                       "<KIV xmlns=\"%s\"\n xmlns:xsi=\"%s\"\n xsi:schemaLocation=\"%s\n %s.xsd\"\n"
                       " version=\"%s\">\n",
                       KIVML_NAMESPACE, XSI_NAMESPACE, KIVML_NAMESPACE, KIVML_NAMESPACE,
                       KIV_FULL_VERSION);
        char pdfdate[PDC_PDF_DATE_SIZE];
        current_clock(pdfdate, sizeof pdfdate);
        char *date = nullptr;
        kiv_pdc_xmp_convert_date(core, &date, pdfdate, 0);
        // Copied into a string so that the core's buffer can be released before the printing
        // below, which may raise. A date that could not be converted becomes an empty attribute.
        std::string xmpdate = date != nullptr ? date : "";
        kiv_pdc_free(core, date);
        // This mark and the one after Creation enclose the element whose date changes from run to
        // run. Both depend on the same test, so they come as a pair.
        if (xml_ptfrun(w.get()))
            xml_printf(w.get(), "\t<!-- PTF checksum off -->\n");
        xml_printf(w.get(),
                   w->version < 3 ? "<Creation Platform=\"%s\" KIV_version=\"%s\" Date=\"%s\" />\n"
                                  : "<Creation platform=\"%s\" kivVersion=\"%s\" date=\"%s\" />\n",
                   KIVML_PLATFORM, KIV_FULL_VERSION, xml_validate_text_buff(w.get(), xmpdate));
        if (xml_ptfrun(w.get()))
            xml_printf(w.get(), "\t<!-- PTF checksum on -->\n");
        if (docoptlist != nullptr && *docoptlist != 0) {
            // the list goes into the output and to attached documents: secrets stay out
            const char *masked = kiv_pdc_mask_optlist(core, docoptlist, defs);
            w->set.docoptlist = masked != nullptr ? masked : "";
            // Built from the masked list, not from docoptlist, so that what masking removed cannot
            // come back through an attached document.
            w->set.childoptlist = kiv_xml_child_optlist(w->set.docoptlist, defs);
        }
    });
    if (failed)
        return -1; // nothing stays registered under the handle
    // The plain pointer is taken first because w is null once it has been moved into a slot.
    xml_struct *writer = w.get();
    // The first empty slot is used again: with slots A, null, B the new writer goes to index 1.
    // The table grows only when no slot is empty.
    auto empty = std::find(t->slots.begin(), t->slots.end(), nullptr);
    if (empty != t->slots.end())
        *empty = std::move(w);
    else
        t->slots.push_back(std::move(w));
    // From here on the table owns the writer, so a failure has to end the output and call
    // kiv_xml_free; returning alone would leave it registered.
    xml_fill_document_section(kiv, writer, writer->set.docoptlist.c_str());
    xml_fill_document_warnings(kiv, writer);
    if (xml_output_failed(writer)) {
        // the open fails with the write error, and the cut file goes
        kiv_pdc_try(core, [&] { xml_end_output(kiv, writer); });
        kiv_xml_free(kiv, doc);
        return -1;
    }
    return 0;
}

// ---- the page driver -----------------------------------------------------------------------

namespace
{

// A page that failed leaves a writer whose output goes on (not one whose output it ended).
void mark_page_failed(xml_struct *w)
{
    if (w->state == xml_state::open)
        w->state = xml_state::page_failed;
}

// Works in two guarded steps, the option list and then the page, so that an error in either can be
// recorded in the output. The trailer follows if it was asked for. In version 2 an error goes back
// to the caller at once, as it has ended the output.
int process_page(KIV *kiv, xml_struct *w, int doc, int pagenumber, const char *pageoptlist)
{
    pdc_core *core = kiv->core;
    int result = 1;
    w->pageno = pagenumber;
    // A new page call gives the writer a fresh start, so an earlier page's failure no longer
    // spares the close from 8604.
    if (w->state == xml_state::page_failed)
        w->state = xml_state::open;
    // Pages is opened on demand by the first call that finds Document innermost, which may also be
    // a call for page 0.
    if (w->version >= 3 && xml_innermost(w) == XE_Document)
        xml_start_level(kiv, w, XE_Pages, 1);
    if (w->state == xml_state::finished) {
        kiv_pdc_error(core, 8602,
                      kiv_pdc_errprintf(core, "%.1024s", kiv_get_source_filename(kiv, w).c_str()),
                      nullptr, nullptr, nullptr);
        return -1;
    }
    const char *list = pageoptlist != nullptr ? pageoptlist : "";

    // try level A: the page option list, parsed once for the page and its section
    kiv_page_options popt;
    bool trailer = false;
    // What this step stores in w->set outlives the call: a later page list that leaves an option
    // out keeps the earlier value. popt and trailer hold for this call only.
    if (kiv_pdc_try(core, [&] {
            kiv_parse_page_options(core, list, &popt);
            const kiv_page_options &s = popt;
            if (s.granularity_given)
                w->set.granularity = s.granularity;
            // Skipped engines are cleared from the full mask: skip 2 gives 0x0FFFFFFD, which drops
            // images and keeps text.
            if (s.skip_given)
                w->set.engines = 0x0FFFFFFF & ~s.skip;
            if (!s.kivml_given)
                return;
            pdc_optionlist_guard k{
                core, kiv_pdc_parse_optionlist(core, s.kivml.c_str(), xml_page_options, 1)};
            int on = 0;
            // an attached document gets its parent's first page list, which may carry the
            // trailer flag: its trailer comes with its own page 0 only
            if (kiv_pdc_get_optvalues("trailer", k.list, &on, nullptr))
                trailer = on != 0 && !(w->child && pagenumber >= 1);
            int line = 0;
            if (w->set.granularity == 1 &&
                kiv_pdc_get_optvalues("elements", k.list, &line, nullptr))
                w->set.lineelements = line == 1;
            char **strings = nullptr;
            if ((w->set.granularity == 0 || w->set.granularity == 1) &&
                kiv_pdc_get_optvalues("glyphdetails", k.list, nullptr,
                                      reinterpret_cast<void **>(&strings))) {
                pdc_optionlist_guard g{
                    core,
                    kiv_pdc_parse_optionlist(core, strings[0], kiv_xml_glyphdetails_options, 1)};
                // The list starts from everything at glyph granularity and from nothing at word
                // granularity. So "font false" at 0 gives 499 less 2, which is 497, and "geometry
                // true font true" at 1 gives 3.
                w->set.glyphdetails = w->set.granularity == 0 ? XML_GD_ALL : 0;
                const struct {
                    const char *name;
                    int bits;
                } rows[] = {{"geometry", XML_GD_GEOMETRY},
                            {"font", XML_GD_FONT},
                            {"sup", XML_GD_SUP},
                            {"sub", XML_GD_SUB},
                            {"dropcap", XML_GD_DROPCAP},
                            {"shadow", XML_GD_SHADOW},
                            {"dehyphenation", XML_GD_DEHYPHENATION},
                            {"all", XML_GD_ALL}};
                // Options take effect in the order of rows, not in the order they were written.
                // all stands last and so overrides the single details.
                for (const auto &r : rows)
                    if (kiv_pdc_get_optvalues(r.name, g.list, &on, nullptr))
                        kiv_set_glyphdetails_flag(w, r.bits, on != 0);
            }
        })) {
        result = -1;
        // Version, number and message are saved first, because writing the failed page may change
        // the core's error and end the output.
        const int version = w->version;
        const int errnum = kiv_pdc_get_errnum(core);
        const std::string msg = kiv_pdc_get_errmsg(core);
        kiv_xml_onexception_page_section(kiv, w, list);
        mark_page_failed(w);
        if (version == 2) {
            kiv_pdc_error_again(core, errnum, msg.c_str());
            return -1;
        }
    }

    // Page 0 stands for no page: such a call only takes over options and may write the trailer.
    if (result == 1 && pagenumber >= 1) {
        // has_pageoptlist tells an empty first list from none at all. A child does not set it,
        // since it got the list with its parent's settings.
        if (!w->child && !w->set.has_pageoptlist && pageoptlist != nullptr) {
            w->set.pageoptlist = pageoptlist;
            w->set.has_pageoptlist = true;
        }
        // try level B: the page
        size_t depth = w->levels.size();
        if (kiv_pdc_try(core, [&] {
                // The handler below decides by this handle: still -1 means the page did not open,
                // anything else that it failed while being written.
                w->page = -1;
                w->page = kiv__open_page_parsed(kiv, doc, pagenumber, popt);
                if (w->page < 0) {
                    kiv_pdc_rethrow(core);
                    return;
                }
                // Noted before the content is written, so a page whose content fails still counts
                // as written.
                w->pageswritten.push_back(pagenumber);
                xml_start_page_section(kiv, w, list, &popt);
                if (w->version >= 3) {
                    // The start tag stays unfinished to take attributes. Each version 3 branch
                    // below must finish it, either before the first child or as an empty element.
                    xml_start_level(kiv, w, XE_Content, 0);
                    kiv_xml_fill_content_attributes(w);
                } else {
                    xml_start_level(kiv, w, XE_Structure, 1);
                }
                if (w->set.granularity == 0) {
                    if (w->version >= 3)
                        xml_finalize_current_level_attr(w);
                    if (w->set.engines & XML_ENGINE_TEXT) {
                        // Clears any older error number, because xml_text_error_step judges by
                        // what the glyph section left behind; a stale number would be written as
                        // this page's failure.
                        kiv_pdc_init_errnum(core);
                        xml_fill_glyph_section(kiv, w);
                        // a content failure ends the glyphs as the page's end does
                        xml_text_error_step(kiv, w);
                    }
                    if (w->version >= 3 && (w->set.engines & XML_ENGINE_IMAGE))
                        xml_fill_image_ref_section(kiv, w);
                    xml_stop_level(kiv, w);
                } else if (kiv_get_wf(kiv, w->page) != nullptr) {
                    // Reached at the coarser granularities when the page has a result. Without
                    // one, the branches below close the element with no text or images in it.
                    if (w->version >= 3)
                        xml_finalize_current_level_attr(w);
                    if (w->set.engines & XML_ENGINE_TEXT)
                        xml_fill_text_section(kiv, w);
                    if (w->version >= 3 && (w->set.engines & XML_ENGINE_IMAGE))
                        xml_fill_image_ref_section(kiv, w);
                    xml_stop_level(kiv, w);
                } else if (w->version >= 3) {
                    xml_stop_empty_level(w);
                } else {
                    xml_stop_level(kiv, w);
                }
                xml_fill_damage_comments(kiv, w);
                xml_stop_level(kiv, w); // Page
                xml_fill_document_warnings(kiv, w);
                int page = w->page;
                // The handle is cleared before the close, so that a close that raises does not
                // make the handler close the same page again.
                w->page = -1;
                kiv__close_page(kiv, page);
            })) {
            const int version = w->version;
            const int errnum = kiv_pdc_get_errnum(core);
            const std::string msg = kiv_pdc_get_errmsg(core);
            if (w->page < 0) {
                result = -1;
                kiv_xml_onexception_page_section(kiv, w, list);
            } else {
                // The page was open, so its Exception goes inside it and result stays 1; only a
                // page that did not open gives -1 here.
                const int page = w->page;
                kiv_xml_exception(kiv, w, kiv_xml_level::page, errnum, msg.c_str());
                // the Page and what is left in it (nothing after an output that ended)
                xml_stop_to_depth(kiv, w, depth);
                // the page is of no further use; its slot goes back now
                kiv_pdc_try(core, [&] { kiv__close_page(kiv, page); });
            }
            w->page = -1;
            mark_page_failed(w);
            if (version == 2) {
                kiv_pdc_error_again(core, errnum, msg.c_str());
                return -1;
            }
        }
    }

    // A failed writer's output is already closed and can take no trailer.
    if (trailer && w->state != xml_state::failed)
        result = xml_finalize_document(kiv, w, 0);
    // a page error written into the output is not reported again
    kiv_pdc_set_errmsg(core, 0, nullptr, nullptr, nullptr, nullptr);
    return result;
}

} // namespace

int kiv__process_page(KIV *kiv, int doc, int pagenumber, const char *pageoptlist)
{
    xml_struct *w = xml_find_xml_struct(kiv, doc);
    if (w == nullptr)
        return -1;
    int result = -1;
    const bool failed = kiv_pdc_try(kiv->core, [&] {
                            result = process_page(kiv, w, doc, pagenumber, pageoptlist);
                        }) != 0;
    // an output that could not take what was written ends here, whatever was caught on the way:
    // the cut file goes and its write error reaches the caller
    if (xml_output_failed(w)) {
        // Set before the output is ended, so the writer counts as failed even if ending it raises,
        // and kiv_xml_finish then leaves it alone.
        w->state = xml_state::failed;
        xml_end_output(kiv, w);
        return -1;
    }
    // Comes after the output check, so a write error takes precedence over the page's own error.
    if (failed)
        kiv_pdc_rethrow(kiv->core);
    return result;
}

// ---- closing ------------------------------------------------------------------------------

namespace
{

// Finishes the output of a writer whose output has not failed; raises 8604 (unless the object is
// being deleted) when the trailer was never asked for, after ending the output with it.
void finish_writer(KIV *kiv, xml_struct *w)
{
    pdc_core *core = kiv->core;
    // Read before the trailer is written, which may change the core's error number.
    const int pending = kiv_pdc_get_errnum(core);
    if (w->state == xml_state::page_failed)
        xml_finalize_document(kiv, w, 1);
    if (w->state == xml_state::finished)
        return;
    // An error that was already pending is the one written into the output and raised again; 8604
    // is used only when there is none.
    if (pending == 0)
        kiv_pdc_set_errmsg(core, 8604, nullptr, nullptr, nullptr, nullptr);
    const int errnum = kiv_pdc_get_errnum(core);
    const std::string msg = kiv_pdc_get_errmsg(core);
    kiv_xml_exception(kiv, w, kiv_xml_level::document, errnum, msg.c_str());
    // Set again from the saved copy, since writing the Exception may have replaced the core's
    // error.
    if (!kiv->deleting)
        kiv_pdc_error_again(core, errnum, msg.c_str());
}

} // namespace

bool kiv_xml_finish(KIV *kiv, int doc)
{
    // Uses writer_of because closing a document without a writer is no error and must not set
    // 8100.
    xml_struct *w = writer_of(kiv, doc);
    if (w == nullptr || w->state == xml_state::failed)
        return false;
    // If finish_writer raises, xml_end_output is skipped; for the document-level error the
    // Exception has already ended the output.
    return kiv_pdc_try(kiv->core, [&] {
               finish_writer(kiv, w);
               // the document is whole once its file took every byte
               xml_end_output(kiv, w);
           }) != 0;
}

void kiv_xml_free(KIV *kiv, int doc)
{
    // Empties the slot and leaves the vector's size alone, so kiv_xml_start can fill it again. A
    // handle without a writer is ignored.
    if (std::unique_ptr<xml_struct> *slot = slot_of(kiv, doc))
        slot->reset();
}

void kiv_xml_free_all(KIV *kiv)
{
    delete kiv->xml;
    // With the pointer null again, lookups find no writer and table() would build a new table.
    kiv->xml = nullptr;
}
