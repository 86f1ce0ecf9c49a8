// The KIVML writer's record and its text output: the output rules (escaping, CDATA, PDF text
// strings, numbers) and the element stack with its indentation. Pure text work: it needs
// neither the page driver nor the life of documents (kiv_xml.h). Private to the engine.
//
// Ownership: a writer (xml_struct) owns its output file unless it is a child writer, which
// shares its parent's, and closes it when freed. Every operation on the output may raise.
#ifndef KIV_KIV_XML_OUT_H
#define KIV_KIV_XML_OUT_H

#include "kiv_engine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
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

// Bits of xml_struct::elements.
constexpr int XML_ELEM_DOCINFO = 1;
constexpr int XML_ELEM_XMP = 2;
constexpr int XML_ELEM_OPTIONS = 4;
// Bits of xml_struct::glyphdetails.
constexpr int XML_GD_GEOMETRY = 1;
constexpr int XML_GD_FONT = 2;
constexpr int XML_GD_SUP = 16;
constexpr int XML_GD_SUB = 32;
constexpr int XML_GD_DROPCAP = 64;
constexpr int XML_GD_SHADOW = 128;
constexpr int XML_GD_DEHYPHENATION = 256;
constexpr int XML_GD_ALL = 499;
// Bits of xml_struct::engines.
constexpr int XML_ENGINE_TEXT = 1;
constexpr int XML_ENGINE_IMAGE = 2;

struct xml_level {
    kiv_xml_id id;
    int closed; // start tag finished with ">"
};

// The packet of an XMP text and what its check found: errnum 0 when it can be written as it is.
struct kiv_xml_xmp {
    std::string located; // the packet found in the text
    int errnum = 0;
    std::string message;
};

// What a writer is set to by its document's "kivml" list and the page lists since: one record,
// which the writer of an attached document takes over from its parent's.
struct xml_settings {
    int version = 3;
    int elements = XML_ELEM_DOCINFO | XML_ELEM_XMP | XML_ELEM_OPTIONS;
    std::string encodingname = "UTF-8";
    int granularity = 1;
    int engines = 0x0FFFFFFF;
    int glyphdetails = 0;
    int lineelements = 0;
    std::string docoptlist;   // masked: no secret option values
    std::string childoptlist; // the option list of attached documents: without secrets
    std::string pageoptlist;  // the first page list, which attached documents get too
    bool has_pageoptlist = false;
};

// Where a writer is in its life. It is freed by its document's close, whatever the state.
enum class xml_state {
    open,        // pages are written
    page_failed, // as open, but the last page failed: the close writes the trailer without 8604
    finished,    // the trailer is written: no more pages (8602)
    failed,      // an Exception ended the output, which is closed: the document has no writer
                 // for the driver any more (8100)
};

struct xml_struct {
    xml_struct() = default;
    xml_struct(const xml_struct &) = delete;
    xml_struct &operator=(const xml_struct &) = delete;
    // closes the output unless it is the parent's
    ~xml_struct();
    int doc = -1;
    int page = -1;   // page handle of the page being written, -1 without one
    int pageno = -1; // page number of the current call
    pdc_core *pdc = nullptr;
    pdc_file *out = nullptr; // null once the output is ended
    bool child = false;      // shares out with the parent writer
    std::string scratch;     // the last escaped text
    std::u16string text;     // collected while a Text element is open
    xml_settings set;
    xml_state state = xml_state::open;
    int topdown = 0;
    double pageheight = 0;
    int nesting = 0;            // attached documents above this one
    xml_struct *root = nullptr; // a child's outermost writer
    int64_t attachedbytes = 0;  // embedded-file bytes read (in the root writer)
    int attachments = 0;        // Attachment elements written (in the root writer)
    int64_t attachstart = -1;   // output position of the first attached document (root)
    int64_t resourcexmp = 0;    // resource XMP bytes written (in the root writer)
    // the last Metadata stream of a font or image: its object, text and check, so that a stream
    // shared by many resources is read and checked once
    int xmpid = 0;
    kiv_xml_xmp xmpcheck;
    std::string attachmentname;
    int paraopen = 0;
    int intext = 0;
    std::string indent;
    int fontid = -1;
    double fontsize = 0;
    int fontvertical = 0;
    std::vector<xml_level> levels;
    std::vector<int> imageids;
    std::unordered_set<int> imageidset; // the ids of imageids, for the check of one entry each
    std::vector<int> pageswritten;      // numbers of the pages a Page element was opened for
    std::vector<int> pages;             // the numbers of the document's pages that exist
    bool pages_known = false;
    std::unordered_set<int> fontrefs; // font ids the Glyph elements referred to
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

// ---- the element stack ---------------------------------------------------------------------
void xml_printf(xml_struct *w, const char *fmt, ...);
void xml_start_level(KIV *kiv, xml_struct *w, kiv_xml_id id, int closed);
void xml_finalize_current_level_attr(xml_struct *w);
void xml_stop_level(KIV *kiv, xml_struct *w);
void xml_stop_empty_level(xml_struct *w);
void xml_stop_all(KIV *kiv, xml_struct *w);
// Closes elements until depth remain.
void xml_stop_to_depth(KIV *kiv, xml_struct *w, size_t depth);
kiv_xml_id xml_innermost(const xml_struct *w);
// Escapes into w->scratch and returns it.
const char *xml_validate_text_buff(xml_struct *w, std::string_view text);
void xml_save_ustr_text(KIV *kiv, xml_struct *w, std::u16string_view utf16, bool escape);

// ---- number formats: normal and whole-number (ptfrun) ----------------------------------------
bool xml_ptfrun(const xml_struct *w);
inline const char *xml_fmt_coord(const xml_struct *w) { return xml_ptfrun(w) ? "%.0f" : "%.2f"; }
inline const char *xml_fmt_metric(const xml_struct *w) { return xml_ptfrun(w) ? "%.1f" : "%.4g"; }
inline const char *xml_fmt_pagesize(const xml_struct *w) { return xml_ptfrun(w) ? "%.1f" : "%.5g"; }
// A number from a zolt query as an int: truncated, not finite as 0, clamped to the int range.
int xml_to_int(double v);

#endif
