// KIVML: the trailer. Resources (fonts, images and colour spaces the pages used), Attachments
// (embedded files and FileAttachment annotations; attached PDFs written as nested Documents by
// a child engine object) and the end tags up to the root.
#include "ft_cid.h"
#include "kiv_img.h"
#include "kiv_lifecycle.h"
#include "kiv_xml.h"
#include "pc_core.h"
#include "pc_damage.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_string.h"
#include "pi_limits.h"
#include "pi_page.h"
#include "pi_source.h"
#include "pi_zolt.h"
#include "pi_zoltres.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

zolt_context *zolt_of(KIV *kiv, xml_struct *w) { return kiv_check_document(kiv, w->doc)->zolt; }

int znum(zolt_context *z, const char *fmt, int i)
{
    return xml_to_int(kiv_rux_zolt_getnum(z, fmt, i));
}

// The error pending in the core raised again, or 8606 when none is.
void raise_damaged(pdc_core *core)
{
    const int errnum = kiv_pdc_get_errnum(core);
    if (errnum != 0) {
        const std::string msg = kiv_pdc_get_errmsg(core);
        kiv_pdc_error_again(core, errnum, msg.c_str());
    }
    kiv_pdc_error(core, 8606, nullptr, nullptr, nullptr, nullptr);
}

// Writes the core's current error as an Exception at a level and clears it.
void write_caught(KIV *kiv, xml_struct *w, kiv_xml_level level)
{
    const int errnum = kiv_pdc_get_errnum(kiv->core);
    const std::string msg = kiv_pdc_get_errmsg(kiv->core);
    kiv_xml_exception(kiv, w, level, errnum, msg.c_str());
    kiv_pdc_init_errnum(kiv->core);
}

// Raises error 8608 for a limit of the writer, logged with its value.
void fail_limit(pdc_core *core, const char *name, long long value)
{
    kiv_pdc_logg_cond(core, 1, trc_api, "\tlimit '%s' (%lld) exceeded\n", name, value);
    kiv_pdc_error(core, 8608, name, kiv_pdc_errprintf(core, "%lld", value), nullptr, nullptr);
}

// Whether a resource has a Metadata stream to write; its packet, checked, is then in
// w->xmpcheck. A stream shared with the resource before is neither read nor checked again.
bool resource_metadata(KIV *kiv, xml_struct *w, zolt_context *z, const char *kind, int index)
{
    char path[64];
    snprintf(path, sizeof path, "%s[%d]/Metadata", kind, index);
    if (xml_to_int(kiv_rux_zolt_getnum(z, "type:%s", path)) != 7)
        return false;
    const int id = xml_to_int(kiv_rux_zolt_getnum(z, "objectid:%s", path));
    if (id <= 0 || id != w->xmpid) {
        w->xmpid = 0;
        w->xmpcheck = kiv_xml_xmp{};
        int64_t n = 0;
        const char *data = kiv_rux_zolt_getstream(z, &n, "", "%s", path);
        if (data == nullptr || n <= 0 || static_cast<uint64_t>(n) > KIV_XML_MAX_METADATA)
            w->xmpcheck.errnum = -1; // nothing to write
        else
            w->xmpcheck = kiv_xml_check_xmp(kiv, std::string_view(data, static_cast<size_t>(n)));
        w->xmpid = id;
    }
    return w->xmpcheck.errnum >= 0;
}

// The Metadata element of the resource metadata in w->xmpcheck; past the total of all resource
// packets of the document an Exception naming the limit stands in its place.
void write_resource_metadata(KIV *kiv, xml_struct *w)
{
    pdc_core *core = kiv->core;
    xml_root_counts *counts = w->counts.get();
    // what is written: the packet, or its bytes in hexadecimal when it does not parse
    const auto size =
        static_cast<int64_t>(w->xmpcheck.located.size()) * (w->xmpcheck.errnum == 0 ? 1 : 2);
    if (size <= KIV_XML_MAX_RESOURCE_METADATA - counts->resourcexmp) {
        counts->resourcexmp += size;
        kiv_xml_write_xmp(w, w->xmpcheck);
        return;
    }
    kiv_xml_xmp over;
    kiv_pdc_try(core, [&] {
        fail_limit(core, "KIV_XML_MAX_RESOURCE_METADATA", KIV_XML_MAX_RESOURCE_METADATA);
    });
    over.errnum = kiv_pdc_get_errnum(core);
    over.message = kiv_pdc_get_errmsg(core);
    kiv_pdc_init_errnum(core);
    kiv_xml_write_xmp(w, over);
}

// Bytes repaired into UTF-8 through the document's CMaps.
std::string repair_utf8(KIV *kiv, xml_struct *w, std::string_view bytes)
{
    if (bytes.empty())
        return {};
    kiv_document *d = kiv_check_document(kiv, w->doc);
    int n = 0;
    char *fixed = kiv_fnt_convert_illegal_utf8string(d->glyphmapping.cmapstack, -1, bytes.data(),
                                                     static_cast<int>(bytes.size()), &n);
    std::string out = fixed != nullptr ? fixed : "";
    kiv_pdc_free_tmp(kiv->core, fixed);
    return out;
}

// The document indexes of the resources of a kind that the written pages used, with ids their
// elements referred to, ascending. Only those pages are walked: the document's whole list would
// walk every page of the file, as many as its page tree claims.
std::set<int> written_resources(KIV *kiv, xml_struct *w, int kind, const std::set<int> &extra)
{
    zolt_context *z = zolt_of(kiv, w);
    std::set<int> ids = extra;
    std::unordered_set<int> pages;
    for (int p : w->pageswritten)
        if (pages.insert(p).second)
            for (int id : kiv_rux_zolt_page_resources(z, p - 1, kind))
                ids.insert(id);
    return ids;
}

void fill_font_section(KIV *kiv, xml_struct *w)
{
    pdc_core *core = kiv->core;
    zolt_context *z = zolt_of(kiv, w);
    std::set<int> ids;
    if (kiv_pdc_try(core, [&] {
            ids = written_resources(kiv, w, zr_fonts,
                                    std::set<int>(w->fontrefs.begin(), w->fontrefs.end()));
        })) {
        xml_start_level(kiv, w, XE_Fonts, 1);
        write_caught(kiv, w, kiv_xml_level::section);
        xml_stop_level(kiv, w);
        return;
    }
    if (ids.empty())
        return;
    xml_start_level(kiv, w, XE_Fonts, 1);
    static const char *const metrics[] = {"ascender",  "capheight", "italicangle",
                                          "descender", "weight",    "xheight"};
    for (const int i : ids) {
        std::string name, fullname, type;
        bool has_fullname = false, metadata = false;
        int embedded = 0, vertical = 0;
        double values[6] = {};
        if (kiv_pdc_try(core, [&] {
                kiv_pdc_init_errnum(core);
                const char *s = kiv_rux_zolt_getstr(z, "fonts[%d]/name", i);
                const char *f = nullptr;
                if (s != nullptr) {
                    name = s;
                    f = kiv_rux_zolt_getstr(z, "fonts[%d]/fullname", i);
                    if (f != nullptr) {
                        fullname = f;
                        has_fullname = true;
                    }
                    const char *t = kiv_rux_zolt_getstr(z, "fonts[%d]/type", i);
                    if (t != nullptr) {
                        type = t;
                        embedded = znum(z, "fonts[%d]/embedded", i);
                        vertical = znum(z, "fonts[%d]/vertical", i);
                    }
                }
                if (name.empty() || type.empty())
                    raise_damaged(core);
                for (int m = 0; m < 6; ++m) {
                    char path[48];
                    snprintf(path, sizeof path, "fonts[%d]/%s", i, metrics[m]);
                    values[m] = kiv_rux_zolt_getnum(z, "%s", path);
                }
                // a font object that cannot be read is described as a missing one (its
                // properties say so), which has no Metadata; reading its number reads it
                if (rux_src_repairs(kiv_rux_zolt_rux(z)) &&
                    kiv_pdc_try(core, [&] { znum(z, "objectid:fonts[%d]", i); })) {
                    kiv_pdc_pass_no_damage(core);
                    kiv_pdc_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
                    kiv_pdc_init_errnum(core);
                    return;
                }
                metadata = resource_metadata(kiv, w, z, "fonts", i);
            })) {
            xml_start_level(kiv, w, XE_Font, 0);
            xml_printf(w, " id=\"F%d\" name=\"(unknown)\" type=\"(unknown)\" embedded=\"false\"",
                       i);
            xml_finalize_current_level_attr(w);
            write_caught(kiv, w, kiv_xml_level::section);
            xml_stop_level(kiv, w);
            continue;
        }
        xml_start_level(kiv, w, XE_Font, 0);
        xml_printf(w, " id=\"F%d\"", i);
        xml_printf(w, " name=\"%s\"", xml_validate_text_buff(w, name));
        if (has_fullname && fullname != name)
            xml_printf(w, " fullname=\"%s\"", xml_validate_text_buff(w, fullname));
        xml_printf(w, " type=\"%s\"", xml_validate_text_buff(w, type));
        xml_printf(w, " embedded=\"%s\"", embedded ? "true" : "false");
        const std::string fmt = std::string(" %s=\"") + xml_fmt_metric(w) + "\"";
        for (int m = 0; m < 6; ++m)
            xml_printf(w, fmt.c_str(), metrics[m], values[m]);
        if (vertical)
            xml_printf(w, " vertical=\"true\"");
        if (!metadata) {
            xml_stop_empty_level(w);
        } else {
            xml_finalize_current_level_attr(w);
            write_resource_metadata(kiv, w);
            xml_stop_level(kiv, w);
        }
    }
    kiv_pdc_init_errnum(core);
    xml_stop_level(kiv, w);
}

void fill_image_section(KIV *kiv, xml_struct *w)
{
    if (w->imageids.empty())
        return;
    pdc_core *core = kiv->core;
    zolt_context *z = zolt_of(kiv, w);
    xml_start_level(kiv, w, XE_Images, 1);
    for (int id : w->imageids) {
        int mergetype = 0, width = 0, height = 0, cs = -1, bpc = 0;
        const char *ext = nullptr;
        bool metadata = false;
        if (kiv_pdc_try(core, [&] {
                mergetype = znum(z, "images[%d]/mergetype", id);
                ext = kiv_xml_image_extension(kiv, w, id);
                height = znum(z, "images[%d]/Height", id);
                width = znum(z, "images[%d]/Width", id);
                cs = znum(z, "images[%d]/colorspaceid", id);
                bpc = znum(z, "images[%d]/bpc", id);
                metadata = resource_metadata(kiv, w, z, "images", id);
            })) {
            xml_start_level(kiv, w, XE_Image, 0);
            xml_printf(w, " id=\"I%d\" width=\"1\" height=\"1\" bitsPerComponent=\"1\"", id);
            xml_finalize_current_level_attr(w);
            write_caught(kiv, w, kiv_xml_level::section);
            xml_stop_level(kiv, w);
            continue;
        }
        xml_start_level(kiv, w, XE_Image, 0);
        xml_printf(w, " id=\"I%d\"", id);
        if (ext != nullptr)
            xml_printf(w, " extractedAs=\"%s\"", ext);
        xml_printf(w, " width=\"%d\" height=\"%d\"", width, height);
        if (cs >= 0)
            xml_printf(w, " colorspace=\"CS%d\"", cs);
        xml_printf(w, " bitsPerComponent=\"%d\"", bpc);
        if (mergetype & ZOLT_MERGE_ARTIFICIAL)
            xml_printf(w, " mergetype=\"artificial\"");
        if (!metadata) {
            xml_stop_empty_level(w);
        } else {
            xml_finalize_current_level_attr(w);
            write_resource_metadata(kiv, w);
            xml_stop_level(kiv, w);
        }
    }
    xml_stop_level(kiv, w);
}

// The colour spaces of the written pages and of the images listed, with the alternate and base
// spaces they name, so that every "CS" reference of the output is listed.
std::set<int> written_colorspaces(KIV *kiv, xml_struct *w)
{
    pdc_core *core = kiv->core;
    zolt_context *z = zolt_of(kiv, w);
    std::set<int> extra;
    for (int id : w->imageids) {
        int cs = -1;
        if (kiv_pdc_try(core, [&] { cs = znum(z, "images[%d]/colorspaceid", id); })) {
            kiv_pdc_pass_no_damage(core);
            continue; // the image's own entry shows the error
        }
        if (cs >= 0)
            extra.insert(cs);
    }
    std::set<int> ids = written_resources(kiv, w, zr_colorspaces, extra);
    std::vector<int> work(ids.begin(), ids.end());
    while (!work.empty()) {
        const int i = work.back();
        work.pop_back();
        int related = -1;
        if (kiv_pdc_try(core, [&] {
                const char *s = kiv_rux_zolt_getstr(z, "colorspaces[%d]/name", i);
                const std::string name = s != nullptr ? s : "";
                if (name == "Separation" || name == "DeviceN")
                    related = znum(z, "colorspaces[%d]/alternateid", i);
                else if (name == "Indexed")
                    related = znum(z, "colorspaces[%d]/baseid", i);
            })) {
            kiv_pdc_pass_no_damage(core);
            continue; // the colour space's own entry shows the error
        }
        if (related >= 0 && ids.insert(related).second)
            work.push_back(related);
    }
    kiv_pdc_init_errnum(core);
    return ids;
}

void fill_colorspace_section(KIV *kiv, xml_struct *w)
{
    pdc_core *core = kiv->core;
    zolt_context *z = zolt_of(kiv, w);
    std::set<int> ids;
    if (kiv_pdc_try(core, [&] { ids = written_colorspaces(kiv, w); })) {
        xml_start_level(kiv, w, XE_ColorSpaces, 1);
        write_caught(kiv, w, kiv_xml_level::section);
        xml_stop_level(kiv, w);
        return;
    }
    if (ids.empty())
        return;
    xml_start_level(kiv, w, XE_ColorSpaces, 1);
    for (const int i : ids) {
        std::string name;
        int components = 0, related = -1;
        std::vector<std::string> colorants;
        bool separation = false, devicen = false, indexed = false;
        if (kiv_pdc_try(core, [&] {
                kiv_pdc_init_errnum(core);
                const char *s = kiv_rux_zolt_getstr(z, "colorspaces[%d]/name", i);
                name = s != nullptr ? s : "(unknown)";
                if (name != "(unknown)")
                    components = znum(z, "colorspaces[%d]/components", i);
                if (name == "(unknown)" || components < 1) {
                    if (name == "(unknown)")
                        name = "DeviceGray";
                    if (components < 1)
                        components = 1;
                    raise_damaged(core);
                }
                separation = name == "Separation";
                devicen = name == "DeviceN";
                indexed = name == "Indexed";
                if (separation || devicen)
                    related = znum(z, "colorspaces[%d]/alternateid", i);
                else if (indexed)
                    related = znum(z, "colorspaces[%d]/baseid", i);
                if (!(separation || devicen))
                    return;
                // components come from the file, the names are read one by one
                colorants.reserve(static_cast<size_t>(components < 32 ? components : 32));
                std::string sepname;
                if (separation) {
                    const char *c = kiv_rux_zolt_getstr(z, "colorspaces[%d]/colorantname", i);
                    sepname = repair_utf8(kiv, w, c != nullptr ? c : "");
                }
                for (int k = 0; k < components; ++k) {
                    if (separation) {
                        colorants.push_back(sepname);
                        continue;
                    }
                    char path[64];
                    snprintf(path, sizeof path, "colorspaces[%d]/colorantnames[%d]", i, k);
                    const char *c = kiv_rux_zolt_getstr(z, "%s", path);
                    colorants.push_back(repair_utf8(kiv, w, c != nullptr ? c : ""));
                }
            })) {
            colorants.clear();
            xml_start_level(kiv, w, XE_ColorSpace, 0);
            xml_printf(w, " id=\"CS%d\" name=\"%s\" components=\"%d\"", i,
                       xml_validate_text_buff(w, name), components);
            xml_finalize_current_level_attr(w);
            write_caught(kiv, w, kiv_xml_level::section);
            xml_stop_level(kiv, w);
            continue;
        }
        xml_start_level(kiv, w, XE_ColorSpace, 0);
        xml_printf(w, " id=\"CS%d\" name=\"%s\" components=\"%d\"", i,
                   xml_validate_text_buff(w, name), components);
        if ((separation || devicen) && related >= 0)
            xml_printf(w, " alternate=\"CS%d\"", related);
        else if (indexed && related >= 0)
            xml_printf(w, " base=\"CS%d\"", related);
        if (separation || devicen) {
            xml_finalize_current_level_attr(w);
            for (const std::string &c : colorants)
                xml_printf(w, "%s  <Colorant name=\"%s\" />\n", w->indent.c_str(),
                           xml_validate_text_buff(w, c));
            xml_stop_level(kiv, w);
        } else {
            xml_stop_empty_level(w);
        }
    }
    xml_stop_level(kiv, w);
}

// The KIVML written by attached documents so far, nested ones included, checked against its
// limit; raised in the core given (the child's while one of its pages is due).
void check_attachment_output(pdc_core *core, xml_struct *w)
{
    xml_root_counts *counts = w->counts.get();
    const int64_t at = static_cast<int64_t>(kiv_pdc_ftell(w->out));
    if (counts->attachstart < 0)
        counts->attachstart = at;
    if (at - counts->attachstart > KIV_XML_MAX_ATTACHMENT_OUTPUT)
        fail_limit(core, "KIV_XML_MAX_ATTACHMENT_OUTPUT",
                   static_cast<long long>(KIV_XML_MAX_ATTACHMENT_OUTPUT));
}

// The child engine object that writes attached documents: made once for the outermost
// document's Attachments list, with the option history applied once, and used for every
// attached document of its level (a chain of them for attachments of attachments).
KIV *child_engine(KIV *kiv)
{
    pdc_core *core = kiv->core;
    if (kiv->child != nullptr)
        return kiv->child;
    KIV *child = kiv_lifecycle_new(nullptr, nullptr);
    if (child == nullptr)
        kiv_pdc_error(core, 1000, "child engine object", nullptr, nullptr, nullptr);
    kiv->child = child;
    // the option history: lists separated by 0x04, applied in order
    const char *history = kiv_pdc_bs_get_cptr(kiv->history);
    const size_t hlen = kiv_pdc_bs_length(kiv->history);
    std::string one;
    for (size_t k = 0; k <= hlen; ++k) {
        if (k < hlen && history[k] != 0x04) {
            one += history[k];
            continue;
        }
        if (!one.empty() &&
            kiv_pdc_try(child->core, [&] { kiv__set_option(child, one.c_str()); })) {
            const int errnum = kiv_pdc_get_errnum(child->core);
            const std::string msg = kiv_pdc_get_errmsg(child->core);
            kiv_pdc_error_again(core, errnum, msg.c_str());
        }
        one.clear();
    }
    kiv_pdc_logg_cond(core, 1, trc_api,
                      "\tchild engine object for attached documents: option history of %lld bytes"
                      " applied\n",
                      static_cast<long long>(hlen));
    return child;
}

// Deletes the child engine object of a writer's Attachments section, if any.
void drop_child(KIV *kiv)
{
    if (kiv->child == nullptr)
        return;
    kiv_lifecycle_delete_chain(kiv->child);
    kiv->child = nullptr;
}

// One attached PDF through the child engine object.
void fill_doc_attachment(KIV *kiv, xml_struct *w, const char *data, size_t length)
{
    pdc_core *core = kiv->core;
    if (w->nesting + 1 > KIV_XML_MAX_ATTACHMENT_DEPTH) {
        kiv_pdc_logg_cond(core, 1, trc_api, "\tlimit KIV_XML_MAX_ATTACHMENT_DEPTH (%d) exceeded\n",
                          KIV_XML_MAX_ATTACHMENT_DEPTH);
        kiv_pdc_error(core, 1926, "kiv_xml_trailer.cpp KIV_XML_MAX_ATTACHMENT_DEPTH",
                      kiv_pdc_errprintf(core, "%d", KIV_XML_MAX_ATTACHMENT_DEPTH), nullptr,
                      nullptr);
    }
    check_attachment_output(core, w);
    if (kiv_pdc_try(core, [&] {
            KIV *child = child_engine(kiv);
            pdc_core *cc = child->core;
            if (child->xml == nullptr)
                child->xml = new kiv_xml_table;
            child->xml->parent = w;
            if (kiv_pdc_try(cc, [&] {
                    int doc = -1;
                    const int failed = kiv_pdc_try(cc, [&] {
                        kiv_document_extras extras;
                        doc = kiv__open_document_mem(child, data, length,
                                                     w->set.childoptlist.c_str(), &extras);
                        doc = kiv_lifecycle_opened(child, doc, extras, w->set.childoptlist.c_str(),
                                                   kiv_document_mem_options);
                    });
                    if (failed || doc < 0) {
                        if (kiv_pdc_get_errnum(cc) == 1054) {
                            kiv_pdc_init_errnum(cc);
                            return; // not a PDF: the Attachment says no more
                        }
                        kiv_pdc_rethrow(cc);
                    }
                    // the pages that exist, not as many as the page tree claims
                    xml_struct *cw = xml_find_xml_struct(child, doc);
                    if (!cw->pages_known) {
                        cw->pages = kiv_xml_document_pages(child, doc);
                        cw->pages_known = true;
                    }
                    const std::vector<int> pages = cw->pages;
                    for (const int p : pages) {
                        check_attachment_output(cc, w);
                        kiv__process_page(child, doc, p, w->set.pageoptlist.c_str());
                    }
                    kiv__process_page(child, doc, 0, "kivml={trailer}");
                    kiv_lifecycle_close(child, doc);
                })) {
                const int errnum = kiv_pdc_get_errnum(cc);
                const std::string msg = kiv_pdc_get_errmsg(cc);
                // what the child left open is closed by its deletion, before the Exception
                drop_child(kiv);
                kiv_xml_exception(kiv, w, kiv_xml_level::element, errnum, msg.c_str());
            }
        })) {
        drop_child(kiv);
        kiv_pdc_rethrow(core);
    }
}

// The data of the embedded file of the file dictionary at `filedict` to be read as a PDF: false
// when it is empty, or longer than its head and does not begin as a PDF (a "%PDF-" header in
// its head: nothing more of it is read). A PDF longer than rux_limit::attachment is refused by
// name before it is held.
bool embedded_pdf(pdc_core *core, zolt_context *z, const std::string &filedict, std::string *data)
{
    if (!kiv_rux_zolt_read(z, data, rux_limit::header_window, zolt_read_decoded, "%s/EF/F",
                           filedict.c_str())) {
        if (data->find("%PDF-") == std::string::npos) {
            kiv_pdc_logg_cond(core, 1, trc_api,
                              "\tembedded file of more than %lld bytes without a PDF header: "
                              "not read\n",
                              static_cast<long long>(rux_limit::header_window));
            return false;
        }
        // counted before it is held: a PDF past the limit costs no memory
        const int64_t n = kiv_rux_zolt_readstream(
            z, rux_limit::attachment, zolt_read_decoded, [](void *, const char *, size_t) {},
            nullptr, "%s/EF/F", filedict.c_str());
        if (n < 0)
            fail_limit(core, "attachment", rux_limit::attachment);
        data->reserve(static_cast<size_t>(n));
        kiv_rux_zolt_read(z, data, n, zolt_read_decoded, "%s/EF/F", filedict.c_str());
    }
    return !data->empty();
}

// The embedded file of the file dictionary at `filedict` (a zolt path ending at that
// dictionary): the Attachment element and, for a PDF, its Document.
void write_attachment(KIV *kiv, xml_struct *w, const std::string &filedict, const char *level,
                      int pagenumber)
{
    pdc_core *core = kiv->core;
    zolt_context *z = zolt_of(kiv, w);
    xml_root_counts *counts = w->counts.get();
    if (counts->attachments >= KIV_XML_MAX_ATTACHMENTS) {
        fail_limit(core, "KIV_XML_MAX_ATTACHMENTS", KIV_XML_MAX_ATTACHMENTS);
        return;
    }
    ++counts->attachments;
    w->attachmentname.clear();
    // every character of the name: a lone surrogate or a zero is U+FFFD, not an error
    auto name = [&](const char *key) {
        int64_t n = 0;
        const char *raw = kiv_rux_zolt_getstream(z, &n, "", "%s/%s", filedict.c_str(), key);
        w->attachmentname = kiv_xml_pdf_text(
            core, raw != nullptr && n > 0 ? std::string_view(raw, static_cast<size_t>(n)) : "");
    };
    if (xml_to_int(kiv_rux_zolt_getnum(z, "type:%s/UF", filedict.c_str())) == 4)
        name("UF");
    else if (xml_to_int(kiv_rux_zolt_getnum(z, "type:%s/F", filedict.c_str())) == 4)
        name("F");
    xml_start_level(kiv, w, XE_Attachment, 0);
    xml_printf(w, " name=\"%s\" level=\"%s\"", xml_validate_text_buff(w, w->attachmentname), level);
    if (pagenumber > 0)
        xml_printf(w, " pagenumber=\"%d\"", pagenumber);
    xml_finalize_current_level_attr(w);
    const size_t depth = w->levels.size();
    if (kiv_pdc_try(core, [&] {
            if (xml_to_int(kiv_rux_zolt_getnum(z, "type:%s/EF/F", filedict.c_str())) != 7)
                return;
            std::string data;
            if (!embedded_pdf(core, z, filedict, &data))
                return;
            const int64_t n = static_cast<int64_t>(data.size());
            // the bytes of all attachments of the document, nested ones included
            if (n > KIV_XML_MAX_ATTACHMENT_BYTES - counts->attachedbytes) {
                kiv_pdc_logg_cond(core, 1, trc_api,
                                  "\tlimit KIV_XML_MAX_ATTACHMENT_BYTES (%lld) exceeded\n",
                                  static_cast<long long>(KIV_XML_MAX_ATTACHMENT_BYTES));
                kiv_pdc_error(
                    core, 1926, "kiv_xml_trailer.cpp KIV_XML_MAX_ATTACHMENT_BYTES",
                    kiv_pdc_errprintf(core, "%lld",
                                      static_cast<long long>(KIV_XML_MAX_ATTACHMENT_BYTES)),
                    nullptr, nullptr);
            }
            counts->attachedbytes += n;
            fill_doc_attachment(kiv, w, data.data(), data.size());
        })) {
        xml_stop_to_depth(kiv, w, depth);
        write_caught(kiv, w, kiv_xml_level::element);
    }
    xml_stop_to_depth(kiv, w, depth - 1);
}

void enum_doc_attachment(KIV *kiv, xml_struct *w)
{
    pdc_core *core = kiv->core;
    zolt_context *z = zolt_of(kiv, w);
    int embedded = 0;
    std::vector<std::pair<int, int>> annots; // page index, annotation index
    if (kiv_pdc_try(core, [&] {
            embedded = xml_to_int(kiv_rux_zolt_getnum(z, "length:names/EmbeddedFiles"));
            // each page object once: a damaged page tree may claim 2^31 pages, and a tree that
            // lists a node twice repeats the same pages
            std::vector<int> pages;
            kiv_rux_pg_each_page(kiv_rux_zolt_rux(z), [&](int n, int) { pages.push_back(n - 1); });
            for (const int p : pages) {
                const int n = znum(z, "length:pages[%d]/Annots", p);
                // past the limit of Attachment elements nothing more is written
                for (int a = 0; a < n && embedded + static_cast<int64_t>(annots.size()) <=
                                             KIV_XML_MAX_ATTACHMENTS;
                     ++a) {
                    char path[64];
                    snprintf(path, sizeof path, "pages[%d]/Annots[%d]/Subtype", p, a);
                    const char *s = kiv_rux_zolt_getstr(z, "%s", path);
                    if (s != nullptr && strcmp(s, "FileAttachment") == 0)
                        annots.emplace_back(p, a);
                }
            }
        })) {
        const int errnum = kiv_pdc_get_errnum(core);
        const std::string msg = kiv_pdc_get_errmsg(core);
        xml_start_level(kiv, w, XE_Attachments, 1);
        kiv_xml_exception(kiv, w, kiv_xml_level::element, errnum, msg.c_str());
        xml_stop_level(kiv, w);
        kiv_pdc_error_again(core, errnum, msg.c_str());
    }
    if (embedded <= 0 && annots.empty())
        return;
    xml_start_level(kiv, w, XE_Attachments, 1);
    const size_t depth = w->levels.size();
    if (kiv_pdc_try(core, [&] {
            char path[64];
            for (int i = 0; i < embedded; ++i) {
                snprintf(path, sizeof path, "names/EmbeddedFiles[%d]", i);
                write_attachment(kiv, w, path, "document", 0);
            }
            for (const auto &[p, a] : annots) {
                snprintf(path, sizeof path, "pages[%d]/Annots[%d]/FS", p, a);
                write_attachment(kiv, w, path, "page", p + 1);
            }
            // an attached document's child engine object serves the attached documents of its
            // siblings too: it goes with the outermost document's list
            if (!w->child)
                drop_child(kiv);
            xml_stop_level(kiv, w);
        })) {
        const int errnum = kiv_pdc_get_errnum(core);
        const std::string msg = kiv_pdc_get_errmsg(core);
        drop_child(kiv);
        xml_stop_to_depth(kiv, w, depth);
        kiv_xml_exception(kiv, w, kiv_xml_level::element, errnum, msg.c_str());
        xml_stop_level(kiv, w);
        kiv_pdc_error_again(core, errnum, msg.c_str());
    }
}

} // namespace

const char *kiv_xml_image_extension(KIV *kiv, xml_struct *w, int imageid)
{
    kiv_ip_request req;
    req.typeonly = 1;
    const int kind =
        kiv_ip_write_file(kiv_doc_images(kiv, kiv_check_document(kiv, w->doc)), imageid, req);
    switch (kind) {
    case 10:
        return ".tif";
    case 20:
        return ".jpg";
    case 30:
        return ".jpx";
    case 40:
        return ".raw";
    case -1:
        kiv_pdc_init_errnum(kiv->core); // what the decision could not take is no error here
        return "unknown";
    default:
        kiv_pdc_error(kiv->core, 1926, "kiv_xml_trailer.cpp kiv_xml_image_extension",
                      kiv_pdc_errprintf(kiv->core, "%d", kind), nullptr, nullptr);
        return nullptr;
    }
}

std::string kiv_xml_child_optlist(const std::string &masked, const pdc_option_def *defs)
{
    // the masker writes a secret as "name ***"; the child gets no trace of it
    std::string out = masked;
    for (int i = 0; defs != nullptr && defs[i].name != nullptr; ++i) {
        if (!(defs[i].flags & PDC_OPT_PASSWORD))
            continue;
        const std::string token = std::string(defs[i].name) + " ***";
        for (size_t at; (at = out.find(token)) != std::string::npos;)
            out.erase(at, token.size());
    }
    // a rest the masker could not read is masked as a whole: it cannot be handed on
    if (out.find("***") != std::string::npos)
        out.clear();
    return out;
}

int xml_finalize_document(KIV *kiv, xml_struct *w, int atclose)
{
    pdc_core *core = kiv->core;
    w->state = xml_state::finished;
    int result = 1;
    xml_fill_document_warnings(kiv, w);
    if (w->version >= 3) {
        if (kiv_pdc_try(core, [&] {
                xml_start_level(kiv, w, XE_Resources, 1);
                fill_font_section(kiv, w);
                fill_image_section(kiv, w);
                fill_colorspace_section(kiv, w);
                xml_stop_level(kiv, w);
            })) {
            if (!atclose)
                result = -1;
            // Resources and what was open in it
            size_t depth = w->levels.size();
            for (size_t i = w->levels.size(); i-- > 0;)
                if (w->levels[i].id == XE_Resources) {
                    depth = i;
                    break;
                }
            xml_stop_to_depth(kiv, w, depth);
            kiv_pdc_init_errnum(core);
        }
        if (xml_innermost(w) == XE_Pages)
            xml_stop_level(kiv, w);
        if (kiv_pdc_try(core, [&] { enum_doc_attachment(kiv, w); })) {
            if (!atclose)
                result = -1;
            kiv_pdc_init_errnum(core);
        }
    }
    if (w->child) {
        if (!w->levels.empty())
            xml_stop_level(kiv, w); // Document
        return result;
    }
    xml_stop_all(kiv, w);
    xml_printf(w, "</KIV>\n");
    w->indent.clear();
    return result;
}
