// The KIVML writer's record and text output: output rules and the element stack.
#include "kiv_xml_out.h"

#include "kiv_icu.h"
#include "pc_encoding.h"
#include "pc_file.h"
#include "pc_format.h"
#include "pc_logging.h"
#include "pc_unicode.h"
#include "pc_utf16.h"

#include <climits>
#include <cmath>
#include <cstdarg>

// Produces KIVML text in two layers: string helpers that make text legal for XML, and an element
// stack that writes tags with indentation through xml_printf. Starting an element pushes a level;
// attributes may follow while its start tag is unfinished, and then the tag is either finished or
// ended as an empty element. Text saved while a Text element is open is only collected in the
// output record, and stopping that element post-processes, escapes and writes it in one piece. The
// name table is indexed by kiv_xml_id, so its order must match the enum.
const char *const kiv_xml_level_name[XE_COUNT] = {
    "unknown", "Attachment",  "Attachments", "Box",       "ColorSpace", "ColorSpaces", "Content",
    "DocInfo", "Document",    "Encryption",  "Font",      "Fonts",      "Glyph",       "Image",
    "Images",  "Line",        "List",        "List_item", "Metadata",   "Page",        "Pages",
    "Para",    "PlacedImage", "Resources",   "Structure", "Table",      "Cell",        "Row",
    "Text",    "Word",        "Zone"};

namespace
{

void raise_depth_limit(pdc_core *core)
{
    kiv_pdc_logg_cond(core, 1, trc_api, "\tlimit KIV_XML_MAX_DEPTH (%d) exceeded\n",
                      KIV_XML_MAX_DEPTH);
    kiv_pdc_error(core, 1926, "kiv_xml.cpp KIV_XML_MAX_DEPTH",
                  kiv_pdc_errprintf(core, "%d", KIV_XML_MAX_DEPTH), nullptr, nullptr);
}

bool skips_indent(kiv_xml_id id)
{
    return id == XE_Content || id == XE_DocInfo || id == XE_Document || id == XE_Page ||
           id == XE_Pages;
}

bool keeps_indent(kiv_xml_id id) { return id == XE_Document || id == XE_Page || id == XE_Pages; }

// A line break after the start tag of these elements would become part of their character content.
bool inline_element(kiv_xml_id id) { return id == XE_Glyph || id == XE_Text; }

void drop_blank(xml_out *w)
{
    // An element opened directly inside Document, Pages or Page added no blank, so the string can
    // already be empty when that element stops.
    if (!w->indent.empty())
        w->indent.pop_back();
}

// The length of the well-formed UTF-8 sequence at s[i] and its code point, or 0.
int utf8_sequence(std::string_view s, size_t i, uint32_t *cp)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    int n;
    uint32_t v;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        // Lead bytes C0 and C1 are left out because they could only begin overlong forms of ASCII
        // characters.
        n = 2;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        v = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (int k = 1; k < n; ++k) {
        unsigned char t = b(i + k);
        if ((t & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (t & 0x3F);
    }
    // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0 (overlong), ED
    // A0 80 to the surrogate D800, and F4 90 80 80 to 110000, beyond Unicode.
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
        (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return n;
}

bool xml_char_ok(uint32_t cp)
{
    // Relies on utf8_sequence having rejected surrogates and values above 10FFFF; they are not
    // tested again here.
    if (cp < 0x20)
        return cp == 0x09 || cp == 0x0A || cp == 0x0D;
    return cp != 0xFFFE && cp != 0xFFFF;
}

// Malformed input is skipped one byte at a time, so E2 82 41 gives two replacements and then "A".
// The empty view marks such a byte and tells it from a genuine U+FFFD, which arrives with its
// three bytes.
template <class F> void walk_utf8(std::string_view text, F &&emit)
{
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        int n = utf8_sequence(text, i, &cp);
        if (n == 0) {
            emit(0xFFFD, std::string_view());
            ++i;
            continue;
        }
        emit(cp, text.substr(i, static_cast<size_t>(n)));
        i += static_cast<size_t>(n);
    }
}
} // namespace

// ---- output rules --------------------------------------------------------------------------

void kiv_xml_escape(std::string &out, std::string_view text)
{
    out.reserve(out.size() + text.size());
    walk_utf8(text, [&](uint32_t cp, std::string_view bytes) {
        if (bytes.empty() || !xml_char_ok(cp)) {
            out += "&#xFFFD;";
            return;
        }
        switch (cp) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out.append(bytes);
        }
    });
}

namespace
{

// Encodes without checking, so callers replace surrogates first; one passed in would give bytes
// that utf8_sequence rejects. U+20AC becomes E2 82 AC.
void put_utf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr uint32_t REPLACEMENT = 0xFFFD;

} // namespace

std::string kiv_xml_pdf_text(pdc_core *core, std::string_view raw)
{
    std::string out;
    const auto *s = reinterpret_cast<const unsigned char *>(raw.data());
    const size_t n = raw.size();
    const bool be = n >= 2 && s[0] == 0xFE && s[1] == 0xFF;
    const bool le = n >= 2 && s[0] == 0xFF && s[1] == 0xFE;
    if (be || le) {
        // An odd last byte is not counted as a unit. FE FF 00 41 00 has one unit, "A", and the
        // leftover byte becomes U+FFFD after the loop.
        const size_t units = (n - 2) / 2;
        auto unit = [&](size_t k) -> uint32_t {
            const size_t i = 2 + 2 * k;
            return be ? (uint32_t{s[i]} << 8) | s[i + 1] : (uint32_t{s[i + 1]} << 8) | s[i];
        };
        for (size_t k = 0; k < units;) {
            uint32_t u = unit(k);
            if (u == pdc_language_escape) {
                // The loop has no increment of its own, so the mark length must be at least one
                // for it to advance.
                k += pdc_language_mark_length(k, units, unit);
                continue;
            }
            ++k;
            // k already points past the high surrogate here. D83D DE00 gives 10000 + F400 + 200 =
            // 1F600 in hexadecimal; if no low surrogate follows, the next unit stays unread and is
            // handled on its own.
            if (u >= 0xD800 && u < 0xDC00 && k < units) {
                const uint32_t lo = unit(k);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    ++k;
                    continue;
                }
            }
            put_utf8(out, (u >= 0xD800 && u < 0xE000) || u == 0 ? REPLACEMENT : u);
        }
        if (n % 2 != 0)
            put_utf8(out, REPLACEMENT);
        return out;
    }
    if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
        // malformed sequences are replaced when the text is escaped
        auto byte = [&](size_t i) -> uint32_t { return s[i]; };
        for (size_t i = 3; i < n;) {
            if (s[i] == pdc_language_escape) {
                i += pdc_language_mark_length(i, n, byte);
                continue;
            }
            // Bytes can be copied singly because a zero never occurs inside a multi-byte UTF-8
            // sequence, whose bytes are all 80 or above.
            if (s[i] == 0)
                put_utf8(out, REPLACEMENT);
            else
                out += static_cast<char>(s[i]);
            ++i;
        }
        return out;
    }
    const pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, pdc_pdfdoc);
    for (size_t i = 0; i < n; ++i) {
        // Without an encoding vector each byte value serves as its own code point. A zero entry in
        // the vector counts as undefined and is replaced below.
        const uint32_t u = ev != nullptr ? ev->codes[s[i]] : s[i];
        put_utf8(out, u == 0 ? REPLACEMENT : u);
    }
    return out;
}

void kiv_xml_cdata(std::string &out, std::string_view text)
{
    out.reserve(out.size() + text.size());
    walk_utf8(text, [&](uint32_t cp, std::string_view bytes) {
        // The replacement is written as raw bytes because character references are not expanded in
        // CDATA. The "]]" test looks at the output, so it also sees brackets that stood there
        // before this call: "a]]>b" becomes "a]]]]><![CDATA[>b". The caller writes the outer
        // section marks.
        if (bytes.empty() || !xml_char_ok(cp))
            out += "\xEF\xBF\xBD";
        else if (cp == '>' && out.size() >= 2 && out.compare(out.size() - 2, 2, "]]") == 0)
            out += "]]><![CDATA[>"; // "]]>" cannot stand inside one section
        else
            out.append(bytes);
    });
}

std::string kiv_xml_hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

xml_out::~xml_out()
{
    // The close result is dropped here; xml_end_output is the path that raises a write error.
    if (!child)
        kiv_pdc_fclose_checked(out, true);
}

bool xml_output_failed(const xml_out *w) { return !w->child && kiv_pdc_file_error(w->out) != 0; }

void xml_end_output(KIV *kiv, xml_out *w)
{
    pdc_file *out = w->out;
    // Cleared before the close, so that if the error below is raised the destructor does not close
    // the same file again, and later xml_printf calls write nothing.
    w->out = nullptr;
    if (w->child || out == nullptr)
        return;
    const char *name = kiv_pdc_file_name(out);
    // Copied because the message needs the name after the file has been closed.
    const std::string named = name != nullptr ? name : "";
    if (kiv_pdc_fclose_checked(out, true) != 0)
        kiv_pdc_set_fwrite_errmsg(kiv->core, named.c_str()); // with the close's errno
}

bool xml_ptfrun(const xml_out *w) { return w->pdc->ptfrun != 0; }

int xml_to_int(double v)
{
    // Handled first because NaN fails both range tests below and converting it to int is
    // undefined. Finite values lose their fraction: -3.7 gives -3.
    if (!std::isfinite(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

// Document text must be passed as a "%s" argument, not as the format, since a percent sign in it
// would be read as a conversion.
void xml_printf(xml_out *w, const char *fmt, ...)
{
    if (w->out == nullptr || kiv_pdc_file_error(w->out) != 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    kiv_pdc_vfprintf(w->pdc, w->out, fmt, ap);
    va_end(ap);
}

const char *xml_validate_text_buff(xml_out *w, std::string_view text)
{
    // The returned pointer is into the shared buffer and holds only until the next call, so two
    // results cannot be used in one xml_printf.
    w->scratch.clear();
    kiv_xml_escape(w->scratch, text);
    return w->scratch.c_str();
}

// ---- the element stack ---------------------------------------------------------------------

kiv_xml_id xml_innermost(const xml_out *w)
{
    return w->levels.empty() ? XE_unknown : w->levels.back().id;
}

void xml_start_level(KIV *kiv, xml_out *w, kiv_xml_id id, int closed)
{
    if (w->levels.size() >= static_cast<size_t>(KIV_XML_MAX_DEPTH)) {
        raise_depth_limit(kiv->core);
        return;
    }
    const char *name = kiv_xml_level_name[id];
    if (!skips_indent(id))
        xml_printf(w, "%s", w->indent.c_str());
    xml_printf(w, "<%s", name);
    // With closed 0 the tag stays unfinished for attributes, and the caller must then call
    // xml_finalize_current_level_attr or xml_stop_empty_level.
    if (closed)
        xml_printf(w, inline_element(id) ? ">" : ">\n");
    // Taken before the push, since it means the enclosing element. The outermost element stands in
    // for its own parent, so a Document at the root adds no blank.
    const kiv_xml_id before = w->levels.empty() ? id : w->levels.back().id;
    w->levels.push_back({id, closed ? 1 : 0});
    if (id == XE_Text) {
        w->intext = 1;
        w->text.clear();
    }
    // The parent decides the depth: Content inside Page adds nothing, Para inside Content adds one
    // blank, and a Word in that Para is therefore written after one blank.
    if (!keeps_indent(before))
        w->indent += ' ';
}

void xml_finalize_current_level_attr(xml_out *w)
{
    if (w->levels.empty())
        return;
    xml_printf(w, inline_element(w->levels.back().id) ? ">" : ">\n");
    w->levels.back().closed = 1;
}

void xml_stop_level(KIV *kiv, xml_out *w)
{
    if (w->levels.empty())
        return;
    const kiv_xml_id id = w->levels.back().id;
    // The order matters: with intext still set the text would only be collected again, and with
    // the level already popped xml_save_ustr_text would not see Text as innermost and would skip
    // its post-processing.
    if (id == XE_Text) {
        w->intext = 0;
        std::u16string collected;
        collected.swap(w->text);
        xml_save_ustr_text(kiv, w, collected, true);
    }
    w->levels.pop_back();
    drop_blank(w);
    // Outside version 2 the end tag of Text and Glyph follows the content directly, since
    // indentation there would add blanks to it. For the rest the blank is dropped first, so the
    // end tag stands at the parent's inner depth.
    if (inline_element(id) && w->version != 2)
        xml_printf(w, "</%s>\n", kiv_xml_level_name[id]);
    else
        xml_printf(w, "%s</%s>\n", w->indent.c_str(), kiv_xml_level_name[id]);
}

// Valid only while the start tag is unfinished; after ">" the "/>" would land in the element's
// content. Text collected meanwhile is not written, and the next Text element clears it.
void xml_stop_empty_level(xml_out *w)
{
    if (w->levels.empty())
        return;
    const kiv_xml_id id = w->levels.back().id;
    drop_blank(w);
    xml_printf(w, "/>");
    if (!(inline_element(id) && w->version != 2))
        xml_printf(w, "\n");
    if (id == XE_Text)
        w->intext = 0;
    w->levels.pop_back();
}

void xml_stop_to_depth(KIV *kiv, xml_out *w, size_t depth)
{
    while (w->levels.size() > depth) {
        // The flag picks the matching ending, so an element whose attributes were still being
        // written ends as an empty one.
        if (w->levels.back().closed)
            xml_stop_level(kiv, w);
        else
            xml_stop_empty_level(w);
    }
}

void xml_stop_all(KIV *kiv, xml_out *w) { xml_stop_to_depth(kiv, w, 0); }

void xml_save_ustr_text(KIV *kiv, xml_out *w, std::u16string_view utf16, bool escape)
{
    if (utf16.empty())
        return;
    // Words and separators are joined here so that post-processing sees the whole text at once.
    // The escape argument has no effect in this case, because xml_stop_level later writes the text
    // escaped.
    if (w->intext) {
        w->text.append(utf16);
        return;
    }
    std::u16string_view done = utf16;
    const kiv_xml_id id = xml_innermost(w);
    // Only Text and Glyph content of a document in range with a reader is post-processed; other
    // text goes out as given.
    if ((id == XE_Text || id == XE_Glyph) && w->doc >= 0 && w->doc < kiv->doc_capacity &&
        kiv->documents[w->doc].reader != nullptr) {
        kiv_document &d = kiv->documents[w->doc];
        done = id == XE_Text ? kiv_postprocess_text(kiv, d.icu, d.separators, utf16)
                             : kiv_postprocess_glyph(kiv, d.icu, utf16);
    }
    if (done.empty())
        return;
    std::string utf8;
    utf8.reserve(done.size());
    for (size_t i = 0; i < done.size();) {
        uint32_t c = pdc_utf16_next(done.data(), done.size(), &i);
        // An unpaired surrogate has no legal UTF-8 form.
        if (pdc_is_surrogate(c))
            c = 0xFFFD;
        char buf[4];
        utf8.append(buf, pdc_utf8_put(buf, c));
    }
    if (escape) {
        xml_printf(w, "%s", xml_validate_text_buff(w, utf8));
    } else {
        // unescaped text still has to be legal XML character data
        std::string legal;
        walk_utf8(utf8, [&](uint32_t cp, std::string_view bytes) {
            legal.append(bytes.empty() || !xml_char_ok(cp) ? "\xEF\xBF\xBD" : bytes);
        });
        xml_printf(w, "%s", legal.c_str());
    }
}

// ---- comments ----------------------------------------------------------------------------

std::string kiv_xml_comment_text(std::string_view text)
{
    std::string out;
    walk_utf8(text, [&](uint32_t cp, std::string_view bytes) {
        if (bytes.empty() || !xml_char_ok(cp)) {
            put_utf8(out, REPLACEMENT);
            return;
        }
        // A blank parts neighbouring hyphens, so "a---b" becomes "a- - -b".
        if (cp == '-' && !out.empty() && out.back() == '-')
            out += ' ';
        out.append(bytes);
    });
    // A final hyphen would run into the closing mark of the comment and form "--" there.
    if (!out.empty() && out.back() == '-')
        out += ' ';
    return out;
}
