// The KIVML writer: one XML description per document with the "kivml" option, written as pages
// are processed. Private to the engine.
//
// Ownership: the engine object's writer table owns every writer; a writer owns its output file
// (a child writer shares its parent's), its strings and its element stack. A writer is freed by
// its document's close (or with the engine object) and by nothing else: an Exception that ends
// the output closes the output and marks the writer failed.
// Every operation may raise; the driver and the sections catch where the output records errors.
//
// The writer lies above the pages and documents it writes: the document layer never calls it.
// Its life is driven from above (kiv_lifecycle.h): started after its document's open, finished
// and freed at its close.
#ifndef KIV_KIV_XML_H
#define KIV_KIV_XML_H

#include "kiv_page.h"
#include "kiv_xml_out.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct pdc_file;
struct wf_rnode;

// Bytes of a document's XMP metadata written into KIVML (real packets have a few kilobytes, with
// thumbnails some hundred); a stream that decodes to more is an Exception instead.
constexpr size_t KIV_XML_MAX_METADATA = 4u << 20;
// Attached documents nest: an attached PDF may attach another. Each level holds its data and an
// engine object while the next one is written, so the chain is cut here (an Exception in the
// Attachment past it) ...
constexpr int KIV_XML_MAX_ATTACHMENT_DEPTH = 4;
// ... and the bytes of all embedded files read for one document, nested ones included ...
constexpr int64_t KIV_XML_MAX_ATTACHMENT_BYTES = int64_t{256} << 20;
// ... and the Attachment elements of one document, nested ones included (a file of a few
// kilobytes can hold thousands of annotations, or attach itself a dozen times a level) ...
constexpr int KIV_XML_MAX_ATTACHMENTS = 500;
// ... and the KIVML its attached documents write, nested ones included. Past a limit the
// Attachments list ends with an Exception naming it (error 8608).
constexpr int64_t KIV_XML_MAX_ATTACHMENT_OUTPUT = int64_t{64} << 20;
// The XMP packets of fonts and images written into one KIVML document: a stream shared by many
// resources is read and checked once, and past this total a Metadata element holds an Exception
// naming the limit instead of the packet.
constexpr int64_t KIV_XML_MAX_RESOURCE_METADATA = int64_t{16} << 20;
// Initial room of the memory output.
constexpr size_t KIV_XML_MEMFILE_SIZE = 4096;

// ---- the writer's records ------------------------------------------------------------------
// Bits of xml_settings::elements.
constexpr int XML_ELEM_DOCINFO = 1;
constexpr int XML_ELEM_XMP = 2;
constexpr int XML_ELEM_OPTIONS = 4;
// Bits of xml_settings::glyphdetails.
constexpr int XML_GD_GEOMETRY = 1;
constexpr int XML_GD_FONT = 2;
constexpr int XML_GD_SUP = 16;
constexpr int XML_GD_SUB = 32;
constexpr int XML_GD_DROPCAP = 64;
constexpr int XML_GD_SHADOW = 128;
constexpr int XML_GD_DEHYPHENATION = 256;
constexpr int XML_GD_ALL = 499;
// Bits of xml_settings::engines.
constexpr int XML_ENGINE_TEXT = 1;
constexpr int XML_ENGINE_IMAGE = 2;

// The packet of an XMP text and what its check found: errnum 0 when it can be written as it is.
struct kiv_xml_xmp {
    std::string located; // the packet found in the text
    int errnum = 0;
    std::string message;
};

// What a writer is set to by its document's "kivml" list and the page lists since: one record,
// which the writer of an attached document takes over from its parent's (the dialect is the
// output's, xml_out::version).
struct xml_settings {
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

// What the writers of one output count together: an attached document's writer adds to its
// outermost writer's, so that the limits hold for the whole output.
struct xml_root_counts {
    int64_t attachedbytes = 0; // embedded-file bytes read
    int attachments = 0;       // Attachment elements written
    int64_t attachstart = -1;  // output position of the first attached document
    int64_t resourcexmp = 0;   // resource XMP bytes written
};

// The state of the page being written, set again by each page call.
struct xml_page_state {
    int page = -1;   // page handle of the page being written, -1 without one
    int pageno = -1; // page number of the current call
    int topdown = 0;
    double pageheight = 0;
    int paraopen = 0;
    // the font of the last Glyph or Word written
    int fontid = -1;
    double fontsize = 0;
    int fontvertical = 0;
};

// The writer of one KIVML document: its output, its settings and state, the page being written
// and what the trailer lists.
struct xml_struct : xml_out, xml_page_state {
    xml_settings set;
    xml_state state = xml_state::open;
    int nesting = 0; // attached documents above this one
    // shared with the writers of attached documents
    std::shared_ptr<xml_root_counts> counts = std::make_shared<xml_root_counts>();
    // the last Metadata stream of a font or image: its object, text and check, so that a stream
    // shared by many resources is read and checked once
    int xmpid = 0;
    kiv_xml_xmp xmpcheck;
    std::string attachmentname;
    std::vector<int> imageids;
    std::unordered_set<int> imageidset; // the ids of imageids, for the check of one entry each
    std::vector<int> pageswritten;      // numbers of the pages a Page element was opened for
    std::vector<int> pages;             // the numbers of the document's pages that exist
    bool pages_known = false;
    std::unordered_set<int> fontrefs; // font ids the Glyph elements referred to
    size_t warnings_written = 0;      // of the document's warnings (kiv_document_warnings)
};

// The engine object's writers: slots are emptied, never removed, so indexes stay.
struct kiv_xml_table {
    std::vector<std::unique_ptr<xml_struct>> slots;
    xml_struct *parent = nullptr; // set in a child engine object: the writer it writes into
};

// ---- the writer's life ---------------------------------------------------------------------
// Starts the writer of the open document doc with its "kivml" list: 0, or -1 with the error
// readable and nothing registered under the handle. docoptlist is the document's whole option
// list, defs its option table (for masking secrets). An attached document's writer (in a child
// engine object whose table names a parent) writes into its parent's output.
int kiv_xml_start(KIV *kiv, int doc, const char *docoptlist, const char *kivmloptions,
                  const pdc_option_def *defs);
// Finishes the output of the document's writer while the document can still be read, unless it
// has none or its output failed: false, or true with the failure readable (8604, unless the
// object is being deleted, when the trailer was never asked for). Never raises.
bool kiv_xml_finish(KIV *kiv, int doc);
// Frees the document's writer, in whatever state it was left.
void kiv_xml_free(KIV *kiv, int doc);
// Frees every writer of the engine object, their outputs as they are, and the table.
void kiv_xml_free_all(KIV *kiv);
// The worker of KIV_process_page: 1, or -1 when the page could not be opened or its option list
// did not parse (a failed Page is written then) or a trailer section failed.
int kiv__process_page(KIV *kiv, int doc, int pagenumber, const char *pageoptlist);
// The document's warnings said since the writer last wrote them, as comments "warning: ..."
// where the output stands; a write that fails is left for the output's own failure. Never
// raises.
void xml_fill_document_warnings(KIV *kiv, xml_struct *w);
// Whether the document has a writer whose output has not failed.
bool kiv_xml_has_writer(KIV *kiv, int doc);

// The clock of the Creation element: writes the current local time as a PDF date ("D:...") into
// buf. Tests set their own; null restores the system clock.
using kiv_xml_clock_fn = int (*)(char *buf, size_t size);
void kiv_xml_set_clock(kiv_xml_clock_fn clock);

// The bytes written so far into a writer's memory output (tests); empty for a disk file.
std::string kiv_xml_memory_output(KIV *kiv, int doc);

// ---- the writer table ----------------------------------------------------------------------
// The writer of a document; 8100 when the document has none or its output failed.
xml_struct *xml_find_xml_struct(KIV *kiv, int doc);
void kiv_set_glyphdetails_flag(xml_struct *w, int bit, bool on);
// The trailer: 1, or -1 when a trailer section failed and atclose is 0.
int xml_finalize_document(KIV *kiv, xml_struct *w, int atclose);
// The extension ("tif", "jpg", "jpx", "raw", "unknown") an image would be written with, from the
// image writer's typeonly answer (".tif", ".jpg", ".jpx", ".raw", "unknown"); another answer is
// the internal error 1926.
const char *kiv_xml_image_extension(KIV *kiv, xml_struct *w, int imageid);
// The document option list handed to attached documents: the masked list without its secrets.
std::string kiv_xml_child_optlist(const std::string &masked, const pdc_option_def *defs);

// ---- Exceptions (kiv_xml_exception.cpp) ---------------------------------------------------
void xml_fill_exception_section(int errnum, xml_struct *w, const char *message);
// Where an Exception element goes, and what it ends.
enum class kiv_xml_level {
    section,  // in place, in a section of the document or its resources; version 2 leaves it out
    element,  // in place, in every version (an Attachments list, an Attachment)
    page,     // in the Page, after what is open in it is closed; in version 2 it ends the output
    document, // ends the output: what is open is closed, the writer fails (xml_state::failed)
};
// Writes an error as an Exception element at a level. The writer stays until its document
// closes; after a level that ends the output its state is xml_state::failed.
void kiv_xml_exception(KIV *kiv, xml_struct *w, kiv_xml_level level, int errnum,
                       const char *message);
// A failed page: an empty Page with the core's error (in version 2 the end of the output).
void kiv_xml_onexception_page_section(KIV *kiv, xml_struct *w, const char *pageoptlist);

// ---- sections ------------------------------------------------------------------------------
// The numbers of the pages that exist, ascending: 1 to the reader's page count, which for a tree
// whose Count claims more than the file can hold is the pages the tree reaches.
std::vector<int> kiv_xml_document_pages(KIV *kiv, int doc);
// The document's file name (an attached document's: its attachment name); when the document
// cannot say, the output's.
std::string kiv_get_source_filename(KIV *kiv, xml_struct *w);
void xml_fill_document_section(KIV *kiv, xml_struct *w, const char *docoptlist);
void xml_save_XMP(KIV *kiv, xml_struct *w, std::string_view xmltext);
kiv_xml_xmp kiv_xml_check_xmp(KIV *kiv, std::string_view xmltext);
// The Metadata element of a checked packet: the packet, or the Exception (and, for a packet that
// does not parse, InvalidMetadata with its bytes).
void kiv_xml_write_xmp(xml_struct *w, const kiv_xml_xmp &xmp);
// The Page element's start; opt: the page's parsed options, null when no page is open.
int xml_start_page_section(KIV *kiv, xml_struct *w, const char *pageoptlist,
                           const kiv_page_options *opt);
void kiv_xml_fill_content_attributes(xml_struct *w);
// The page's text: from the page result's tree in version 3, else from its units (then a
// failure of the page's content or analysis becomes error 8600).
void xml_fill_text_section(KIV *kiv, xml_struct *w);
// The Glyph element of one glyph's character records (nothing without one).
void xml_fill_glyph_structure(KIV *kiv, xml_struct *w, const std::vector<KIV_char_info> &records);
// The Glyph elements of a page at glyph granularity, up to its end or a failure of its content
// (the core's error number stays set).
void xml_fill_glyph_section(KIV *kiv, xml_struct *w);
// The text of version 2 at the page's granularity (and the Glyph elements at glyph granularity),
// unit by unit.
void xml_fill_units(KIV *kiv, xml_struct *w);
// The page's text printed from the page result: false when the page has none (the text is then
// written unit by unit), true when it was written or the page analysis failed.
bool xml_fill_text_from_result(KIV *kiv, xml_struct *w);

// The printer of one word list of the page result (a zone's or cell's paragraphs, lines and
// words), apart from the writer so that its elements and separators can be tested.
class kiv_xml_wl_sink
{
  public:
    virtual ~kiv_xml_wl_sink() = default;
    virtual void open(kiv_xml_id id) = 0; // start tag finished at once
    virtual void close() = 0;             // the innermost element
    virtual kiv_xml_id innermost() const = 0;
    // the Word element of the list's word i
    virtual void word(size_t i, const wf_rnode &node) = 0;
    // word i's text into the open Text
    virtual void word_text(size_t i, const wf_rnode &node) = 0;
    virtual void separator(char16_t sep) = 0;
};
// granularity 1 word, 2 line, 3 zone, 4 page; paraopen carries over between lists.
void kiv_xml_word_list(kiv_xml_wl_sink &sink, const wf_rnode &list, int granularity,
                       bool lineelements, int &paraopen);
// A text retrieval that ended on an error becomes error 8600 (page, message, function, number).
void xml_text_error_step(KIV *kiv, xml_struct *w);
// One angle attribute: nothing near 0, 180 near -180. Angles come in [-180, 180] (the rule
// above knows only that side of the seam); any other value, NaN included, is the internal error
// 1926.
void xml_fill_angle(KIV *kiv, xml_struct *w, const char *name, double angle);
// The page's PlacedImage elements, each image id entered once in imageids.
void xml_fill_image_ref_section(KIV *kiv, xml_struct *w);
const char *xml_find_glyph_type(const KIV_char_info *ci, const xml_struct *w);

#endif
