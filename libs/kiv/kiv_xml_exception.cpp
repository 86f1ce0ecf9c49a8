// KIVML: the Exception elements, which record errors inside the output, and the failed page.
// The driver, the Document section and the trailer write their errors through here.
#include "kiv_xml.h"

#include <string>

namespace
{

// Finishes the innermost start tag when attributes may still follow, so that what comes next is
// content.
void finish_open_tag(xml_struct *w)
{
    if (!w->levels.empty() && !w->levels.back().closed)
        xml_finalize_current_level_attr(w);
}

} // namespace

void xml_fill_exception_section(int errnum, xml_struct *w, const char *message)
{
    xml_printf(w, "%s<Exception errnum=\"%d\">%s</Exception>\n", w->indent.c_str(), errnum,
               xml_validate_text_buff(w, message != nullptr ? message : ""));
}

void kiv_xml_exception(KIV *kiv, xml_struct *w, kiv_xml_level level, int errnum,
                       const char *message)
{
    // the core's buffer changes with the next error
    const std::string msg = message != nullptr ? message : "";
    switch (level) {
    case kiv_xml_level::section:
        if (w->version == 2)
            return;
        [[fallthrough]];
    case kiv_xml_level::element:
        finish_open_tag(w);
        xml_fill_exception_section(errnum, w, msg.c_str());
        return;
    case kiv_xml_level::page:
        if (w->version != 2) {
            size_t page = w->levels.size();
            for (size_t i = w->levels.size(); i-- > 0;)
                if (w->levels[i].id == XE_Page) {
                    page = i + 1;
                    break;
                }
            xml_stop_to_depth(kiv, w, page);
            finish_open_tag(w);
            xml_fill_exception_section(errnum, w, msg.c_str());
            return;
        }
        break;
    case kiv_xml_level::document:
        if (w->version >= 3 && xml_innermost(w) == XE_Pages)
            kiv_xml_onexception_page_section(kiv, w, "");
        break;
    }
    // a page in version 2 and the document end the output
    xml_stop_all(kiv, w);
    xml_fill_exception_section(errnum, w, msg.c_str());
    w->state = xml_state::failed;
    if (!w->child)
        xml_printf(w, "</KIV>\n");
    // a file that could not take the document is not left as if whole: its write error is
    // raised in place of the one written
    xml_end_output(kiv, w);
}

void kiv_xml_onexception_page_section(KIV *kiv, xml_struct *w, const char *pageoptlist)
{
    pdc_core *core = kiv->core;
    const int errnum = kiv_pdc_get_errnum(core);
    const std::string msg = kiv_pdc_get_errmsg(core);
    if (w->version == 2) {
        kiv_xml_exception(kiv, w, kiv_xml_level::document, errnum, msg.c_str());
        return;
    }
    w->page = -1;
    xml_start_page_section(kiv, w, pageoptlist, nullptr);
    xml_start_level(kiv, w, XE_Content, 0);
    kiv_xml_fill_content_attributes(w);
    xml_stop_empty_level(w);
    kiv_xml_exception(kiv, w, kiv_xml_level::page, errnum, msg.c_str());
    if (xml_innermost(w) == XE_Page)
        xml_stop_level(kiv, w);
}
