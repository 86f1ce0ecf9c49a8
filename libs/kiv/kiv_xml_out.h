// The KIVML output: the output rules (escaping, CDATA, PDF text strings, numbers) and the element
// stack with its indentation, over the output record xml_out. Pure text work: it needs neither
// the page driver nor the life of documents (kiv_xml.h). Private to the engine.
//
// Ownership: an output (xml_out) owns its file unless it is a child writer's, which shares its
// parent's, and closes it when freed. Every operation on the output may raise.
#ifndef KIV_KIV_XML_OUT_H
#define KIV_KIV_XML_OUT_H

#include "kiv_engine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct pdc_file;

// Elements open at once in one KIVML document. Real documents nest a dozen deep; the element
// stack and the indentation are refused beyond this (error 1926 naming the limit).
constexpr int KIV_XML_MAX_DEPTH = 1000;
// Element ids, indexes of kiv_xml_level_name.
enum kiv_xml_id {
    XE_unknown = 0,
    XE_Attachment,
    XE_Attachments,
    XE_Box,
    XE_ColorSpace,
    XE_ColorSpaces,
    XE_Content,
    XE_DocInfo,
    XE_Document,
    XE_Encryption,
    XE_Font,
    XE_Fonts,
    XE_Glyph,
    XE_Image,
    XE_Images,
    XE_Line,
    XE_List,
    XE_List_item,
    XE_Metadata,
    XE_Page,
    XE_Pages,
    XE_Para,
    XE_PlacedImage,
    XE_Resources,
    XE_Structure,
    XE_Table,
    XE_Cell,
    XE_Row,
    XE_Text,
    XE_Word,
    XE_Zone,
    XE_COUNT
};
extern const char *const kiv_xml_level_name[XE_COUNT];

struct xml_level {
    kiv_xml_id id;
    int closed; // start tag finished with ">"
};

// The output of one KIVML document as the output rules and the element stack need it: where the
// bytes go, the dialect, the open elements with their indentation, and the text an open Text
// element collects. The writer of a document (kiv_xml.h) is one of these and more.
struct xml_out {
    xml_out() = default;
    xml_out(const xml_out &) = delete;
    xml_out &operator=(const xml_out &) = delete;
    // closes the output unless it is the parent's; a file that did not take every byte is
    // discarded
    ~xml_out();
    int doc = -1; // the document whose text post-processing applies to Text and Glyph content
    pdc_core *pdc = nullptr;
    pdc_file *out = nullptr; // null once the output is ended
    bool child = false;      // shares out with the parent writer
    int version = 3;         // the dialect, from the document's "kivml" list
    std::string scratch;     // the last escaped text
    std::u16string text;     // collected while a Text element is open
    int intext = 0;
    std::string indent;
    std::vector<xml_level> levels;
};

// ---- output rules --------------------------------------------------------------------------
// Text for XML content and attribute values: the five markup characters as entities, characters
// XML 1.0 does not allow (C0 controls but tab, line feed and carriage return; U+FFFE, U+FFFF) and
// every byte that is not part of well-formed UTF-8 become U+FFFD ("&#xFFFD;").
void kiv_xml_escape(std::string &out, std::string_view text);
// Text for a CDATA section: malformed UTF-8 and characters XML does not allow become U+FFFD,
// and every "]]>" is split over two sections.
void kiv_xml_cdata(std::string &out, std::string_view text);
// A PDF text string (UTF-16 or UTF-8 by its mark, else PDFDocEncoding) as UTF-8, every byte of
// it: what no character can stand for (a lone surrogate, a zero, an undefined code) becomes
// U+FFFD instead of failing or ending the text; language marks are left out. Never raises.
std::string kiv_xml_pdf_text(pdc_core *core, std::string_view raw);
// Bytes as lower-case hexadecimal, two digits a byte.
std::string kiv_xml_hex(std::string_view bytes);

// Text that an XML comment may hold: legal characters only (others become U+FFFD), no "--" and
// no "-" at its end.
std::string kiv_xml_comment_text(std::string_view text);

// ---- the output's end ----------------------------------------------------------------------
// Whether a write into the output of a writer that is not a child came up short. From then on
// xml_printf writes nothing; the writer's boundaries end the output with xml_end_output.
bool xml_output_failed(const xml_out *w);
// Ends the output: a writer that is not a child closes its file, checked. A file that did not
// take every byte is discarded (kiv_pdc_fclose_checked) and the write error raised, 1055 or 1057
// naming the file. A child leaves the parent's output open.
void xml_end_output(KIV *kiv, xml_out *w);

// ---- the element stack ---------------------------------------------------------------------
// Writes nothing once the output failed or ended.
void xml_printf(xml_out *w, const char *fmt, ...);
void xml_start_level(KIV *kiv, xml_out *w, kiv_xml_id id, int closed);
void xml_finalize_current_level_attr(xml_out *w);
void xml_stop_level(KIV *kiv, xml_out *w);
void xml_stop_empty_level(xml_out *w);
void xml_stop_all(KIV *kiv, xml_out *w);
// Closes elements until depth remain.
void xml_stop_to_depth(KIV *kiv, xml_out *w, size_t depth);
kiv_xml_id xml_innermost(const xml_out *w);
// Escapes into w->scratch and returns it.
const char *xml_validate_text_buff(xml_out *w, std::string_view text);
void xml_save_ustr_text(KIV *kiv, xml_out *w, std::u16string_view utf16, bool escape);

// ---- number formats: normal and whole-number (ptfrun) ----------------------------------------
bool xml_ptfrun(const xml_out *w);
inline const char *xml_fmt_coord(const xml_out *w) { return xml_ptfrun(w) ? "%.0f" : "%.2f"; }
inline const char *xml_fmt_metric(const xml_out *w) { return xml_ptfrun(w) ? "%.1f" : "%.4g"; }
inline const char *xml_fmt_pagesize(const xml_out *w) { return xml_ptfrun(w) ? "%.1f" : "%.5g"; }
// A number from a zolt query as an int: truncated, not finite as 0, clamped to the int range.
int xml_to_int(double v);

#endif
