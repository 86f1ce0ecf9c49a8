// KIVML: the Document section (attributes, Encryption, DocInfo, Metadata, Options) and the
// Metadata element of an XMP text.
#include "ft_cid.h"
#include "kiv_xml.h"
#include "pc_contain.h"
#include "pc_core.h"
#include "pc_damage.h"
#include "pc_unicode.h"
#include "pc_xmp.h"
#include "pi_errors.h"
#include "pi_istream.h"
#include "pi_nav.h"
#include "pi_page.h"
#include "pi_source.h"
#include "pi_zolt.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <expat.h>
#include <memory>

namespace
{

// The order matters: is_standard_key compares only the first STANDARD_KEYS_V2 names in version 2
// and the whole list otherwise. A name put among the first seven changes the version 2 output too.
const char *const standard_keys[] = {"Title",
                                     "Author",
                                     "Subject",
                                     "Keywords",
                                     "Creator",
                                     "Producer",
                                     "Trapped",
                                     "GTS_PDFXVersion",
                                     "GTS_PDFXConformance",
                                     "GTS_PPMLVDXVersion",
                                     "GTS_PPMLVDXConformance",
                                     "ISO_PDFEVersion"};
// Names past this count are custom in version 2. GTS_PDFXVersion, the eighth, becomes a Custom
// element there and an element of its own name in version 3.
constexpr int STANDARD_KEYS_V2 = 7;

// Each name serves twice in fill_encryption, as the last part of the "encrypt/..." path that is
// queried and as the attribute name that is written, so a change here alters both.
const char *const permission_names[] = {"noprint",      "nomodify",     "nocopy",
                                        "noannots",     "noassemble",   "noforms",
                                        "noaccessible", "nohiresprint", "plainmetadata"};

// The kind settles three things: how docinfo_read converts the value, where the entry sorts, and
// which element fill_docinfo writes for it.
enum docinfo_kind { DI_STANDARD = 0, DI_DATE = 1, DI_CUSTOM = 2, DI_BINARY = 3 };

// The entries belong to the vector of unique_ptr in fill_docinfo; the core's vector that sorts
// them holds bare pointers to them.
struct docinfo_entry {
    // The key itself for standard and date entries, and one fixed string per kind for the custom
    // ones.
    std::string sortkey;
    // For custom kinds this is repaired UTF-8 that is not yet escaped; it goes through
    // xml_validate_text_buff when written.
    std::string key;
    std::string value; // ready to be written
    int kind;
};

// The core's vector sort is a quicksort: entries with the same sort key (the custom ones) stand
// in the order it leaves them, which the output keeps for being deterministic.
int compare_doc_info(const void *a, const void *b)
{
    // The vector's items are pointers, so the arguments are pointers to pointers. strcmp compares
    // bytes as unsigned, which puts a sort key starting with 0xFF after the ASCII names.
    const auto *x = static_cast<const docinfo_entry *const *>(a);
    const auto *y = static_cast<const docinfo_entry *const *>(b);
    return strcmp((*x)->sortkey.c_str(), (*y)->sortkey.c_str());
}

const pdc_vtr_ced entry_ced = {sizeof(docinfo_entry *), nullptr, nullptr, compare_doc_info};

zolt_context *zolt_of(KIV *kiv, xml_struct *w) { return kiv_check_document(kiv, w->doc)->zolt; }

// A null result and an empty string look the same to the caller. The index matters only to a
// format with a %d; for the others the extra argument is ignored.
std::string zstr(zolt_context *z, const char *fmt, int i = 0)
{
    const char *s = kiv_rux_zolt_getstr(z, fmt, i);
    return s != nullptr ? s : "";
}

// Bytes repaired into UTF-8 through the document's CMaps, else as hexadecimal (font layer).
std::string repair_utf8(KIV *kiv, xml_struct *w, std::string_view bytes)
{
    kiv_document *d = kiv_check_document(kiv, w->doc);
    if (bytes.empty())
        return {};
    int n = 0;
    char *fixed = kiv_fnt_convert_illegal_utf8string(d->glyphmapping.cmapstack, -1, bytes.data(),
                                                     static_cast<int>(bytes.size()), &n);
    // The result is copied before the temporary buffer it points into is freed on the next line.
    std::string out = fixed != nullptr ? fixed : "";
    kiv_pdc_free_tmp(kiv->core, fixed);
    return out;
}

bool is_standard_key(const std::string &key, int version)
{
    const int n = version == 2 ? STANDARD_KEYS_V2 : static_cast<int>(std::size(standard_keys));
    for (int i = 0; i < n; ++i)
        if (key == standard_keys[i])
            return true;
    return false;
}

// The raw bytes of an Info value, zero bytes included.
std::string info_bytes(zolt_context *z, int i)
{
    int64_t n = 0;
    const char *raw = kiv_rux_zolt_getstream(z, &n, "", "/Info[%d]", i);
    return raw != nullptr && n > 0 ? std::string(raw, static_cast<size_t>(n)) : std::string();
}

// One DocInfo entry ready to be written, or none when it is left out.
std::unique_ptr<docinfo_entry> docinfo_read(KIV *kiv, xml_struct *w, zolt_context *z, int i)
{
    pdc_core *core = kiv->core;
    // An entry of another type is dropped before its key or value is fetched.
    if (xml_to_int(kiv_rux_zolt_getnum(z, "type:/Info[%d]", i)) != 4)
        return nullptr;
    auto e = std::make_unique<docinfo_entry>();
    e->key = zstr(z, "/Info[%d].key", i);
    const std::string raw = info_bytes(z, i);
    // The two date keys are tested before the standard list, which does not contain them; without
    // this branch they would end up as custom entries.
    if (e->key == "CreationDate" || e->key == "ModDate") {
        e->kind = DI_DATE;
    } else if (is_standard_key(e->key, w->version)) {
        e->kind = DI_STANDARD;
    } else {
        // The test needs the undecoded bytes. Those that are not a valid text string skip the text
        // conversion below and are kept raw for the hexadecimal form.
        e->kind = kiv_pdc_is_valid_pdftextstring(core, raw.data(), static_cast<int>(raw.size()))
                      ? DI_CUSTOM
                      : DI_BINARY;
    }
    // every character of the string: a zero or a lone surrogate becomes U+FFFD, not the end
    const std::string value = e->kind == DI_BINARY ? raw : kiv_xml_pdf_text(core, raw);
    if (value.empty())
        return nullptr;
    // Only custom keys need repair. A standard or date key has just matched one of the fixed ASCII
    // names, which is also why it can be used as an element name later.
    if (e->kind == DI_CUSTOM || e->kind == DI_BINARY)
        e->key = repair_utf8(kiv, w, e->key);
    switch (e->kind) {
    // The converter hands back an allocated string through the pointer. When it yields none,
    // e->value stays empty and the entry is dropped by the check after the switch.
    case DI_DATE: {
        char *date = nullptr;
        kiv_pdc_xmp_convert_date(core, &date, value.c_str(), 0);
        if (date != nullptr)
            kiv_xml_escape(e->value, date);
        kiv_pdc_free(core, date);
        break;
    }
    case DI_BINARY:
        e->value = kiv_xml_hex(value);
        break;
    default:
        // Repair comes before escaping, so that the escaping works on the final characters. The
        // value is then complete and must not be escaped again when written.
        kiv_xml_escape(e->value, repair_utf8(kiv, w, value));
        break;
    }
    // The second emptiness check covers values that held something at first but came out of the
    // conversion with nothing, such as a date without a result.
    if (e->value.empty())
        return nullptr;
    // Gives the order standard and date keys by name, then custom, then binary: "Author" sorts
    // before "\xFFcustom", which as a prefix sorts before "\xFFcustombinary". The literals are
    // split after \xFF because the c of "custom" is a hexadecimal digit and would be read as part
    // of the escape.
    e->sortkey = e->kind == DI_CUSTOM   ? "\xFF"
                                          "custom"
                 : e->kind == DI_BINARY ? "\xFF"
                                          "custombinary"
                                        : e->key;
    return e;
}

void fill_docinfo(KIV *kiv, xml_struct *w, zolt_context *z)
{
    pdc_core *core = kiv->core;
    const int count = xml_to_int(kiv_rux_zolt_getnum(z, "length:/Info"));
    if (!(w->set.elements & XML_ELEM_DOCINFO) || count <= 0)
        return;
    // The element is opened before any entry is read, so an Info dictionary whose entries are all
    // left out still gives a DocInfo element without children.
    xml_start_level(kiv, w, XE_DocInfo, 1);
    std::vector<std::unique_ptr<docinfo_entry>> entries;
    for (int i = 0; i < count; ++i) {
        // an entry that cannot be read is left out; the others stay
        if (kiv_pdc_try(core, [&] {
                // An entry is stored only once it has been read completely, so a failure halfway
                // adds nothing to the list.
                if (auto e = docinfo_read(kiv, w, z, i))
                    entries.push_back(std::move(e));
            })) {
            kiv_pdc_pass_no_damage(core);
            kiv_pdc_init_errnum(core);
        }
    }
    pdc_vtr *v = kiv_pdc_vtr_new(core, &entry_ced, nullptr, nullptr);
    // Frees the core's vector when the function is left. It is declared after the entries and so
    // destroyed before them, which means the pointers in the vector do not outlive what they point
    // to.
    struct vtr_owner {
        pdc_vtr *v;
        ~vtr_owner() { kiv_pdc_vtr_delete(v); }
    } owner{v};
    for (auto &e : entries)
        *static_cast<docinfo_entry **>(kiv_pdc__vtr_push(v)) = e.get();
    kiv_pdc_vtr_sort(v);
    const docinfo_entry *prev = nullptr;
    for (int i = 0; i < kiv_pdc_vtr_size(v); ++i) {
        const docinfo_entry *e = *static_cast<docinfo_entry **>(kiv_pdc__vtr_at(v, i));
        // Only neighbours are compared. Standard and date entries are sorted by their key, so
        // equal ones stand side by side and the first in sorted order is written.
        if (prev != nullptr && prev->key == e->key)
            continue;
        prev = e;
        const char *indent = w->indent.c_str();
        if (e->kind == DI_STANDARD || e->kind == DI_DATE) {
            xml_printf(w, "%s<%s>%s</%s>\n", indent, e->key.c_str(), e->value.c_str(),
                       e->key.c_str());
        } else if (e->kind == DI_CUSTOM || w->version == 2) {
            // Version 2 uses the Custom element for binary entries as well, with hexadecimal text
            // as the value. Only the key is escaped here: the value was escaped in docinfo_read,
            // and a second pass would turn "&amp;" into "&amp;amp;".
            xml_printf(w, "%s<Custom key=\"%s\">%s</Custom>\n", indent,
                       xml_validate_text_buff(w, e->key), e->value.c_str());
        } else {
            xml_printf(w, "%s<CustomBinary key=\"%s\">%s</CustomBinary>\n", indent,
                       xml_validate_text_buff(w, e->key), e->value.c_str());
        }
    }
    xml_stop_level(kiv, w);
}

void fill_encryption(KIV *kiv, xml_struct *w, zolt_context *z)
{
    // A value of 0 means that no Encryption element is written at all, in either version.
    const int algorithm = xml_to_int(kiv_rux_zolt_getnum(z, "encrypt/algorithm"));
    if (algorithm == 0)
        return;
    const std::string description = zstr(z, "encrypt/description");
    const int length = xml_to_int(kiv_rux_zolt_getnum(z, "encrypt/length"));
    const int master = xml_to_int(kiv_rux_zolt_getnum(z, "encrypt/master"));
    const int user = xml_to_int(kiv_rux_zolt_getnum(z, "encrypt/user"));
    const int attachment = xml_to_int(kiv_rux_zolt_getnum(z, "encrypt/attachment"));
    xml_start_level(kiv, w, XE_Encryption, 0);
    if (w->version >= 3) {
        xml_printf(w,
                   " algorithm=\"%d\" masterpassword=\"%d\" userpassword=\"%d\""
                   " attachmentpassword=\"%d\"",
                   algorithm, master, user, attachment);
        xml_printf(w, " description=\"%s\" keylength=\"%d\"",
                   xml_validate_text_buff(w, description), length);
        for (const char *name : permission_names) {
            // In version 3 a permission attribute is written only if the number is 1 and the
            // string exists, and its value is then "true"; otherwise it is absent. Version 2 below
            // writes the attribute whenever the number is 1, with 1 or 0 for the string test.
            if (xml_to_int(kiv_rux_zolt_getnum(z, "encrypt/%s", name)) != 1)
                continue;
            if (kiv_rux_zolt_getstr(z, "encrypt/%s", name) != nullptr)
                xml_printf(w, " %s=\"%s\"", name, "true");
        }
        // Version 3 puts everything into attributes, so the level is ended as an empty element and
        // must not reach the xml_stop_level below.
        xml_stop_empty_level(w);
        return;
    }
    xml_printf(w, " masterpassword=\"%d\" userpassword=\"%d\"", master, user);
    for (const char *name : permission_names) {
        if (xml_to_int(kiv_rux_zolt_getnum(z, "encrypt/%s", name)) != 1)
            continue;
        xml_printf(w, " %s=\"%d\"", name, kiv_rux_zolt_getstr(z, "encrypt/%s", name) != nullptr);
    }
    // The start tag has to be finished before the children are printed. The attributes must all be
    // written by now.
    xml_finalize_current_level_attr(w);
    // Version 2 shows the description as the algorithm, while version 3 has the number there and
    // the description in an attribute of its own. The child lines are indented by hand because no
    // level is opened for them.
    xml_printf(w, "%s\t<algorithm> %s </algorithm>\n", w->indent.c_str(),
               xml_validate_text_buff(w, description));
    xml_printf(w, "%s\t<keylength> %d </keylength>\n", w->indent.c_str(), length);
    xml_stop_level(kiv, w);
}

// The document's decoded metadata stream, read no further than KIV_XML_MAX_METADATA (a
// stream that decodes to more raises, naming the limit); false when there is none.
bool read_metadata(rux_context *rux, std::string *text)
{
    if (!kiv_rux_src_goto_path(rux, "/Root/Metadata"))
        return false;
    rux_istream *is = kiv_rux_istr_open(rux, 0);
    if (is == nullptr)
        return false;
    // Closes the stream when the function is left, so neither the end of the loop nor a later
    // return needs its own call.
    struct closer {
        rux_istream *is;
        ~closer() { kiv_rux_istr_close(is); }
    } owner{is};
    char buffer[65536];
    // The loop ends on a zero or negative count.
    for (int got; (got = kiv_rux_istr_read(is, buffer, sizeof buffer)) > 0;) {
        // The size is checked before the append, so the text does not grow past the limit; a
        // stream of exactly KIV_XML_MAX_METADATA bytes still passes.
        if (text->size() + static_cast<size_t>(got) > KIV_XML_MAX_METADATA)
            rux_fail_limit(rux, "KIV_XML_MAX_METADATA", static_cast<long long>(text->size()) + got);
        text->append(buffer, static_cast<size_t>(got));
    }
    return true;
}

void fill_metadata(KIV *kiv, xml_struct *w, zolt_context *z)
{
    if (!(w->set.elements & XML_ELEM_XMP) ||
        xml_to_int(kiv_rux_zolt_getnum(z, "type:/Root/Metadata")) != 7)
        return;
    pdc_core *core = kiv->core;
    std::string text;
    bool have = false;
    if (kiv_pdc_try(core, [&] { have = read_metadata(kiv_rux_zolt_rux(z), &text); })) {
        // the stream cannot be read or is too long: the Metadata element says why
        const int errnum = kiv_pdc_get_errnum(core);
        // Number and message are taken before kiv_pdc_init_errnum clears the error. Whatever part
        // of the stream was already in the text is not used.
        const std::string msg = kiv_pdc_get_errmsg(core);
        kiv_pdc_init_errnum(core);
        if (w->version == 2)
            return;
        xml_printf(w, "%s<Metadata>\n", w->indent.c_str());
        xml_printf(w, "%s <Exception errnum=\"%d\">%s</Exception>\n", w->indent.c_str(), errnum,
                   xml_validate_text_buff(w, msg));
        xml_printf(w, "%s</Metadata>\n", w->indent.c_str());
        return;
    }
    if (!have)
        return;
    // From version 3 on the XMP is checked and written as markup. Version 2 does no check and
    // carries the text as character data in a CDATA section.
    if (w->version >= 3) {
        xml_save_XMP(kiv, w, text);
        return;
    }
    std::string cdata;
    kiv_xml_cdata(cdata, text);
    xml_printf(w, "%s\t<Metadata> <![CDATA[\n%s\n]]> </Metadata>\n", w->indent.c_str(),
               cdata.c_str());
}

// Why text, written as element content of this document, would not be well-formed and
// namespace-well-formed (empty when it would be): the XMP parser accepts packets (other
// encodings, a declaration, a document type) that cannot stand inside another document.
struct content_check {
    std::string error;
    // As expat counts them, with the wrapper tag included: on the first line the column is 11
    // higher than in the text, the length of "<kivml-xmp>". Both stay 0 when no parsing took
    // place.
    unsigned long line = 0, column = 0;
};

content_check fits_as_content(std::string_view text)
{
    content_check c;
    if (text.find('\0') != std::string_view::npos) {
        c.error = "NUL character";
        return c;
    }
    // The namespace-aware parser also rejects prefixes that are not bound, which plain
    // well-formedness would allow. Naming UTF-8 here overrides an encoding given in the text.
    XML_Parser p = XML_ParserCreateNS("UTF-8", ' ');
    if (p == nullptr) {
        c.error = "no parser";
        return c;
    }
    // Inside the wrapper element the text is parsed as content, so several elements or bare text
    // are accepted, while an XML declaration or a document type becomes an error. The sizes passed
    // leave out the terminating zero.
    static const char open[] = "<kivml-xmp>", close[] = "</kivml-xmp>";
    bool ok = XML_Parse(p, open, sizeof open - 1, 0) != XML_STATUS_ERROR;
    // each piece twice the last: expat scans a token that a piece leaves unfinished again from
    // its start, which pieces of one size make quadratic in the token's length
    size_t off = 0, piece = 1 << 20;
    while (ok && off < text.size()) {
        const size_t chunk = std::min(text.size() - off, piece);
        ok = XML_Parse(p, text.data() + off, static_cast<int>(chunk), 0) != XML_STATUS_ERROR;
        off += chunk;
        // Pieces grow from 1 MiB to 2 MiB, 4 MiB and so on. The cap of INT_MAX / 2 keeps each
        // chunk within the int length that XML_Parse takes.
        piece = std::min<size_t>(piece * 2, INT_MAX / 2);
    }
    // The closing tag goes in with the final flag set, so an element left open in the text is
    // reported here. After an earlier failure this call is skipped and the first error stands.
    ok = ok && XML_Parse(p, close, sizeof close - 1, 1) != XML_STATUS_ERROR;
    if (!ok) {
        // Error text and position must be fetched before the parser is freed.
        c.error = XML_ErrorString(XML_GetErrorCode(p));
        c.line = XML_GetCurrentLineNumber(p);
        c.column = XML_GetCurrentColumnNumber(p);
    }
    XML_ParserFree(p);
    return c;
}

// Where the markup that starts at `at` ("<") ends, just past its ">" (the text's end when it
// does not): comments, CDATA sections, processing instructions and declarations run to their
// own end, tags to the ">" outside their quoted attribute values.
size_t markup_end(std::string_view text, size_t at)
{
    auto past = [&](const char *close) {
        const size_t e = text.find(close, at);
        return e == std::string_view::npos ? text.size() : e + strlen(close);
    };
    const std::string_view rest = text.substr(at);
    // These three forms are handled before the general scan because quotes and ">" inside them are
    // plain characters. An apostrophe in a comment would otherwise open a quoted value and hide
    // the end.
    if (rest.starts_with("<!--"))
        return past("-->");
    if (rest.starts_with("<![CDATA["))
        return past("]]>");
    if (rest.starts_with("<?"))
        return past("?>");
    // Holds the quote character that is open, or 0. In <a b="x>y"> the first ">" is skipped
    // because the quote is still open, and the result is the position after the second.
    char quote = 0;
    int brackets = 0; // a document type's internal subset
    for (size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[' && rest.starts_with("<!")) {
            // In <!DOCTYPE x [<!ENTITY a "b">]> the bracket raises the count to 1, so the ">" of
            // the inner declaration does not end the markup; the last one does, with the count
            // back at 0.
            ++brackets;
        } else if (c == ']' && brackets > 0) {
            --brackets;
        } else if (c == '>' && brackets == 0) {
            return i + 1;
        }
    }
    return text.size();
}

// Whether the tag at `at` is `<name` or `</name` (given with its "<" or "</") followed by the
// end of the name.
bool tag_named(std::string_view text, size_t at, std::string_view open)
{
    if (text.substr(at, open.size()) != open)
        return false;
    // The character after the name has to end it, so that "<x:xmpmeta" does not match a tag such
    // as <x:xmpmetadata>. Text that stops right after the name counts as a match.
    const size_t after = at + open.size();
    if (after >= text.size())
        return true;
    const char c = text[after];
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The span of the first element of a name ("x:xmpmeta"), from its start tag to the end of the
// end tag that closes it, read as XML reads it: markup inside comments, CDATA sections and
// attribute values is text, and elements of the same name nest. Without the end tag the span
// runs to the end of the text; false when there is no start tag.
bool locate(std::string_view text, std::string_view name, std::string_view *out)
{
    const std::string start = "<" + std::string(name), end = "</" + std::string(name);
    size_t s = std::string_view::npos;
    // Jumps from markup to markup with markup_end, so a name that appears inside a comment, a
    // CDATA section or an attribute value is never looked at.
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
        if (tag_named(text, at, start)) {
            s = at;
            break;
        }
        at = markup_end(text, at);
    }
    if (s == std::string_view::npos)
        return false;
    // The second pass starts again at the found tag, which therefore counts itself. For the name
    // "a" in <a><a></a></a> the depth runs 1, 2, 1, 0, and the span is all 14 characters.
    int depth = 0;
    for (size_t at = s; at != std::string_view::npos && at < text.size(); at = text.find('<', at)) {
        const size_t next = markup_end(text, at);
        if (tag_named(text, at, start)) {
            // A tag that ends in "/>" has no end tag to wait for and leaves the depth as it is.
            if (text[next - 2] != '/' || text[next - 1] != '>')
                ++depth;
        } else if (tag_named(text, at, end) && --depth == 0) {
            *out = text.substr(s, next - s);
            return true;
        }
        at = next;
    }
    *out = text.substr(s);
    return true;
}

} // namespace

kiv_xml_xmp kiv_xml_check_xmp(KIV *kiv, std::string_view xmltext)
{
    pdc_core *core = kiv->core;
    kiv_xml_xmp r;
    std::string_view located;
    // Tried from the outer wrapper inwards: an RDF element is taken alone only if neither wrapper
    // is found. With none of the three the whole text is checked as it is.
    if (!locate(xmltext, "x:xmpmeta", &located) && !locate(xmltext, "x:xapmeta", &located) &&
        !locate(xmltext, "rdf:RDF", &located))
        located = xmltext;
    r.located = located;
    // Declared outside the try so that the packet can be deleted after it, whether or not the
    // checks raised an error.
    pdc_xmp_packet *packet = nullptr;
    if (kiv_pdc_try(core, [&] {
            packet = kiv_pdc_xmp_create_packet(core, 0, 3, 0, 0, 1);
            kiv_pdc_xmp_add_xml_to_packet(packet, 0x80002, located.data(), located.size(),
                                          "xml_save_XMP");
            // Runs only if the XMP parser has accepted the text. Its finding is raised as a core
            // error, so both checks reach the handler below in the same way, as a number and a
            // message.
            const content_check c = fits_as_content(located);
            if (!c.error.empty())
                kiv_pdc_error(core, 1700, kiv_pdc_errprintf(core, "%.200s", c.error.c_str()),
                              kiv_pdc_errprintf(core, "%lu", c.line),
                              kiv_pdc_errprintf(core, "%lu", c.column), nullptr);
        })) {
        // An errnum of 0 is what kiv_xml_write_xmp takes as permission to write the text as
        // markup, so a failed check must leave its number here.
        r.errnum = kiv_pdc_get_errnum(core);
        r.message = kiv_pdc_get_errmsg(core);
        kiv_pdc_init_errnum(core);
    }
    kiv_pdc_xmp_delete_packet(packet);
    return r;
}

void kiv_xml_write_xmp(xml_struct *w, const kiv_xml_xmp &xmp)
{
    xml_printf(w, "%s<Metadata>\n", w->indent.c_str());
    if (xmp.errnum == 0) {
        // The text goes out unescaped, which is why it had to pass fits_as_content first. It is
        // passed as an argument and not as the format, because XMP may contain percent signs.
        xml_printf(w, "%s", xmp.located.c_str());
        xml_printf(w, "\n%s</Metadata>\n", w->indent.c_str());
        return;
    }
    xml_printf(w, "%s <Exception errnum=\"%d\">%s</Exception>\n", w->indent.c_str(), xmp.errnum,
               xml_validate_text_buff(w, xmp.message));
    // Rejected text is added in hexadecimal, since as markup it could break the surrounding
    // document. For error 8608 the exception stands alone.
    if (xmp.errnum != 8608)
        xml_printf(w, "%s <InvalidMetadata>%s</InvalidMetadata>\n", w->indent.c_str(),
                   kiv_xml_hex(xmp.located).c_str());
    xml_printf(w, "%s</Metadata>\n", w->indent.c_str());
}

void xml_save_XMP(KIV *kiv, xml_struct *w, std::string_view xmltext)
{
    kiv_xml_write_xmp(w, kiv_xml_check_xmp(kiv, xmltext));
}

std::vector<int> kiv_xml_document_pages(KIV *kiv, int doc)
{
    kiv_document *d = kiv_check_document(kiv, doc);
    // the reader's count: a tree whose Count claims more than the file can hold was walked once
    // at open and counts the pages it reaches, so this is bounded by the file, not the claim
    std::vector<int> pages;
    // The lower bound of 0 matters because a negative count would convert to a huge size. The
    // pages are numbered from 1: a count of 3 gives 1, 2, 3, and a count of 0 or less gives an
    // empty list.
    pages.reserve(static_cast<size_t>(std::max(d->props->page_count, 0)));
    for (int n = 1; n <= d->props->page_count; ++n)
        pages.push_back(n);
    return pages;
}

std::string kiv_get_source_filename(KIV *kiv, xml_struct *w)
{
    // An attachment goes by its attachment name; an attachment without one is treated like any
    // other document.
    if (w->child && !w->attachmentname.empty())
        return w->attachmentname;
    std::string name;
    if (kiv_pdc_try(kiv->core, [&] {
            kiv_document *d = kiv_check_document(kiv, w->doc);
            const char *s = kiv_rux_zolt_getstr(d->zolt, "filename");
            name = s != nullptr ? s : "";
        })) {
        // If the document cannot be queried, the name of the output file is used, or an empty name
        // without an output. The error is cleared here and does not reach the caller.
        name = w->out != nullptr ? kiv_pdc_file_name(w->out) : "";
        kiv_pdc_init_errnum(kiv->core);
    }
    return name;
}

void xml_fill_document_section(KIV *kiv, xml_struct *w, const char *docoptlist)
{
    pdc_core *core = kiv->core;
    // These defaults are what the error path writes for values that were not reached, so they have
    // to be valid as attribute text.
    std::string filename = "unknown", version = "3", linearized = "false";
    std::string standards[5]; // pdfa, pdfx, pdfe, pdfvt, pdfua
    static const char *const standard_names[5] = {"pdfa", "pdfx", "pdfe", "pdfvt", "pdfua"};
    long long filesize = 0;
    int pagecount = 0, tagged = 0;
    zolt_context *z = nullptr;
    // The depth before Document is opened. The error handling at the end uses it to close exactly
    // the levels that were opened inside Document.
    const size_t base = w->levels.size();
    // All values are gathered before anything is written. A failure here can thus still produce a
    // complete start tag from what was read so far and the defaults.
    if (kiv_pdc_try(core, [&] {
            filename = kiv_get_source_filename(kiv, w);
            if (xml_ptfrun(w))
                std::replace(filename.begin(), filename.end(), '\\', '/');
            z = zolt_of(kiv, w);
            const double size = kiv_rux_zolt_getnum(z, "filesize");
            // Converting a double outside the range of long long is undefined. The bound of 9.2e18
            // lies just below 2^63, about 9.22e18; NaN, infinities, negative and larger sizes
            // become 0.
            filesize =
                std::isfinite(size) && size > 0 && size < 9.2e18 ? static_cast<long long>(size) : 0;
            // the pages that exist: a page tree's Count may claim more
            if (w->pages.empty() && !w->pages_known) {
                // Filled only if no page list was set before, and marked as known so that an empty
                // document is not listed again. The page count written is the length of this list.
                w->pages = kiv_xml_document_pages(kiv, w->doc);
                w->pages_known = true;
            }
            pagecount = static_cast<int>(w->pages.size());
            version = zstr(z, "pdfversionstring");
            linearized = zstr(z, "linearized");
            for (int i = 0; i < 5; ++i)
                standards[i] = zstr(z, standard_names[i]);
            tagged = xml_to_int(kiv_rux_zolt_getnum(z, "tagged"));
        })) {
        const int errnum = kiv_pdc_get_errnum(core);
        const std::string msg = kiv_pdc_get_errmsg(core);
        // Writing the error may itself fail; this inner try contains that, and the error state is
        // cleared afterwards in both cases.
        kiv_pdc_try(core, [&] {
            xml_start_level(kiv, w, XE_Document, 0);
            xml_printf(w,
                       w->version >= 3 ? " filename=\"%s\" pageCount=\"%d\" filesize=\"%lld\""
                                         " linearized=\"false\" pdfVersion=\"%s\""
                                       : " name=\"%s\" numofpages=\"%d\" size=\"%lld\""
                                         " linearized=\"false\"  pdf_version=\"%s\"",
                       xml_validate_text_buff(w, filename), pagecount, filesize,
                       std::string(xml_validate_text_buff(w, version)).c_str());
            xml_finalize_current_level_attr(w);
            kiv_xml_exception(kiv, w, kiv_xml_level::section, errnum, msg.c_str());
        });
        kiv_pdc_init_errnum(core);
        return;
    }
    if (kiv_pdc_try(core, [&] {
            xml_start_level(kiv, w, XE_Document, 0);
            const std::string name = xml_validate_text_buff(w, filename);
            std::string lin, ver;
            kiv_xml_escape(lin, linearized);
            kiv_xml_escape(ver, version);
            if (w->version >= 3) {
                xml_printf(w,
                           " filename=\"%s\" pageCount=\"%d\" filesize=\"%lld\" linearized=\"%s\"",
                           name.c_str(), pagecount, filesize, lin.c_str());
                xml_printf(w, " pdfVersion=\"%s\"", ver.c_str());
                for (int i = 0; i < 5; ++i)
                    if (standards[i] != "none" && !standards[i].empty())
                        xml_printf(w, " %s=\"%s\"", standard_names[i],
                                   xml_validate_text_buff(w, standards[i]));
                if (tagged != 0)
                    xml_printf(w, " tagged=\"true\"");
            } else {
                xml_printf(w, " name=\"%s\" numofpages=\"%d\" size=\"%lld\" linearized=\"%s\"",
                           name.c_str(), pagecount, filesize, lin.c_str());
                xml_printf(w, " pdf_version=\"%s\"", ver.c_str());
            }
            // Ends the attributes. The sections that follow are children of Document and have to
            // come after this call.
            xml_finalize_current_level_attr(w);
            fill_encryption(kiv, w, z);
            fill_docinfo(kiv, w, z);
            fill_metadata(kiv, w, z);
            if (docoptlist != nullptr && *docoptlist != 0) {
                if (xml_ptfrun(w))
                    xml_printf(w, "\t<!-- PTF checksum off -->\n");
                if (w->set.elements & XML_ELEM_OPTIONS)
                    xml_printf(w, "%s<Options>%s</Options>\n", w->indent.c_str(),
                               xml_validate_text_buff(w, docoptlist));
                if (xml_ptfrun(w))
                    xml_printf(w, "\t<!-- PTF checksum on -->\n");
            }
            // Version 2 closes Document here. In version 3 the element is still open when the
            // function returns.
            if (w->version == 2)
                xml_stop_level(kiv, w);
        })) {
        const int errnum = kiv_pdc_get_errnum(core);
        const std::string msg = kiv_pdc_get_errmsg(core);
        kiv_pdc_try(core, [&] {
            // a section that failed leaves nothing of its own open
            if (w->levels.size() > base + 1)
                xml_stop_to_depth(kiv, w, base + 1);
            // At section level the exception is written from version 3 on and skipped in version
            // 2. With a base of 1 and a failure inside DocInfo, three levels are cut back to two,
            // so it becomes a child of Document.
            kiv_xml_exception(kiv, w, kiv_xml_level::section, errnum, msg.c_str());
        });
        kiv_pdc_init_errnum(core);
    }
}
