// KIVML inside a Page: the Page start, Content attributes, the Glyph elements, and the text of
// version 2, written unit by unit from the units the page cuts from its result.
#include "kiv_wf.h"
#include "kiv_xml.h"
#include "pc_optparse.h"
#include "pc_utf16.h"
#include "pi_zolt.h"

#include <cmath>
#include <cstring>

namespace
{

// Writes the text of a page as KIVML: the Page start tag, then elements for glyphs, words, lines
// or zones, or one block of text for the whole page. The start of the page settles the granularity
// in w->set, and the later dispatch branches on it, so the page start has to come first. Each
// branch pulls units or glyphs from the page until it yields no more and turns their character
// records into attributes and text. The font id and size last stated stay in w across elements,
// which lets words leave out a font that has not changed. Number formats also come from w, so the
// helpers assemble a printf format before they print.
const char *const granularity_names[] = {"glyph", "word", "line", "zone", "page"};

// The number is the index into the table, so the order of the names matters. A value outside 0 to
// 4 gives "word", matching the default branch of xml_fill_units.
const char *granularity_name(int g) { return g >= 0 && g <= 4 ? granularity_names[g] : "word"; }

// The page's next unit, its text in UTF-8; false at the page's end (a unit whose text begins
// with U+0000 ends it too, as it ends a C string of text retrieval).
bool next_unit(KIV *kiv, xml_struct *w, kiv_page_units &units, kiv_page_unit &unit,
               std::string *text, bool records)
{
    // The test for an empty text has to stand before the look at its first unit. On false, *text
    // keeps what the call before left in it.
    if (!kiv_page_next_unit(kiv, w->page, &units, &unit, records) || unit.text.empty() ||
        unit.text[0] == 0)
        return false;
    pdc_utf16_to_utf8(*text, unit.text.data(), unit.text.size());
    return true;
}

zolt_context *zolt_of(KIV *kiv, xml_struct *w) { return kiv_check_document(kiv, w->doc)->zolt; }

// Gives 0 or 1. A negative font id stands for no font and is answered without a lookup, since it
// would make no valid index in the path.
int font_vertical(KIV *kiv, xml_struct *w, int fontid)
{
    if (fontid < 0)
        return 0;
    return xml_to_int(kiv_rux_zolt_getnum(zolt_of(kiv, w), "fonts[%d]/vertical", fontid)) != 0;
}

// Two fallbacks differ: a negative id gives a readable phrase, a font whose name cannot be had
// gives an empty string. The result is a temporary, so callers use it within the same statement.
std::string font_name(KIV *kiv, xml_struct *w, int fontid)
{
    if (fontid < 0)
        return "font is not defined";
    const char *s = kiv_rux_zolt_getstr(zolt_of(kiv, w), "fonts[%d]/name", fontid);
    return s != nullptr ? s : "";
}

// Surrogates and values above 0x10FFFF have no UTF-8 form and become U+FFFD. What remains needs at
// most four bytes, which is the size of the buffer.
void append_utf8(std::string &out, uint32_t c)
{
    if (c > 0x10FFFF || pdc_is_surrogate(c))
        c = 0xFFFD;
    char buf[4];
    out.append(buf, pdc_utf8_put(buf, c));
}

// The box attribute of a unit from its character records (not empty).
void write_box(KIV *kiv, const std::vector<KIV_char_info> &r, xml_struct *w, bool vertical)
{
    // The records must not be empty here; callers check that first. The one coordinate format is
    // repeated four times, so it has to consume exactly one double each time.
    const kiv_unit_box b = kiv_unit_box_of(kiv_get_wf(kiv, w->page), r, vertical);
    const char *f = xml_fmt_coord(w);
    std::string fmt = std::string(" box=\"[") + f + " " + f + " " + f + " " + f + "]\"";
    xml_printf(w, fmt.c_str(), b.xmin, b.ymin, b.xmax, b.ymax);
}

void write_metric(xml_struct *w, const char *name, double v)
{
    // The %s stays in the assembled format and takes the attribute name; the format from w takes
    // the value. With "%.2f", for example, the result is ' %s="%.2f"'.
    std::string fmt = std::string(" %s=\"") + xml_fmt_metric(w) + "\"";
    xml_printf(w, fmt.c_str(), name, v);
}

void write_coord(xml_struct *w, const char *name, double v)
{
    std::string fmt = std::string(" %s=\"") + xml_fmt_coord(w) + "\"";
    xml_printf(w, fmt.c_str(), name, v);
}

} // namespace

// Writes one Glyph for a group of records: the text joins all records kept, while font, position
// and marks come from the first one kept. Updates the font state in w and, from version 3 on, the
// set of fonts referred to.
void xml_fill_glyph_structure(KIV *kiv, xml_struct *w, const std::vector<KIV_char_info> &records)
{
    std::u16string text;
    KIV_char_info first{};
    bool taken = false;
    // the hyphen a dehyphenated word lost is no glyph of the text, unless asked for
    const wf_context *wf = kiv_get_wf(kiv, w->page);
    // Without a workflow context, or at glyph granularity, nothing is skipped, so a record with
    // bit 32 can then be the first one and supply the attributes.
    const bool skip_artifacts =
        wf != nullptr && w->set.granularity != 0 && wf->set.keephyphenglyphs == 0;
    for (const KIV_char_info *ci = records.data(); ci != records.data() + records.size(); ++ci) {
        if (skip_artifacts && (ci->attributes & 32) != 0)
            continue;
        if (!taken)
            first = *ci;
        taken = true;
        uint32_t c = static_cast<uint32_t>(ci->uv);
        if (c > 0x10FFFF)
            c = 0xFFFD;
        // Values beyond the 16-bit range become a surrogate pair. For 0x1F600 the offset is
        // 0xF600; its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
        if (c >= 0x10000) {
            text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            text += static_cast<char16_t>(c);
        }
    }
    // When every record was skipped, or there was none, no element may be started, as there is no
    // first record to describe.
    if (!taken)
        return;
    xml_start_level(kiv, w, XE_Glyph, 0);
    if (w->set.glyphdetails & XML_GD_FONT) {
        const int vertical = font_vertical(kiv, w, first.fontid);
        // Size changes of up to 0.01 are ignored and the stored size is the one written: after
        // 12.0, a glyph of 12.005 in the same font still states 12.0. A negative stored id forces
        // the font to be taken afresh.
        if (w->fontid < 0 || w->fontid != first.fontid) {
            w->fontid = first.fontid;
            w->fontsize = first.fontsize;
            w->fontvertical = vertical;
        } else if (std::fabs(w->fontsize - first.fontsize) > 0.01) {
            w->fontsize = first.fontsize;
        }
        // From version 3 on the glyph names its font by id. The id is recorded because the Fonts
        // list of the trailer adds these to the fonts of the written pages, so that the reference
        // has an entry.
        if (w->version >= 3) {
            xml_printf(w, " font=\"F%d\"", w->fontid);
            w->fontrefs.insert(w->fontid);
            write_metric(w, "size", w->fontsize);
        } else {
            xml_printf(w, " fontname=\"%s\"",
                       xml_validate_text_buff(w, font_name(kiv, w, w->fontid)));
            write_metric(w, "fontsize", w->fontsize);
        }
    }
    if (w->set.glyphdetails & XML_GD_GEOMETRY) {
        write_coord(w, "x", first.x);
        write_coord(w, "y", first.y);
        write_coord(w, "width", first.width);
        xml_fill_angle(kiv, w, "alpha", first.alpha);
        xml_fill_angle(kiv, w, "beta", first.beta);
    }
    if (w->set.glyphdetails & XML_GD_FONT) {
        static const char *const modes[] = {"fill",     "stroke",     "fillStroke",     "invisible",
                                            "fillClip", "strokeClip", "fillStrokeClip", "clip"};
        // Mode 0 is the default and is left out. Numbers outside the table are written as "fill"
        // instead of indexing past it: 3 gives "invisible", 9 gives "fill".
        if (first.textrendering != 0)
            xml_printf(w, " textrendering=\"%s\"",
                       first.textrendering > 0 && first.textrendering <= 7
                           ? modes[first.textrendering]
                           : "fill");
        if (w->version >= 3 && first.unknown == 1)
            xml_printf(w, " unknown=\"true\"");
    }
    if (w->version >= 3) {
        // Pairs an option bit with the record's own bit; a mark is written when both are set.
        // Attributes of 3 give both sub and sup if both details are switched on.
        const struct {
            int bit, attr;
            const char *name;
        } marks[] = {{XML_GD_SUB, 1, "sub"},
                     {XML_GD_SUP, 2, "sup"},
                     {XML_GD_DROPCAP, 4, "dropcap"},
                     {XML_GD_SHADOW, 8, "shadow"}};
        for (const auto &m : marks)
            if ((w->set.glyphdetails & m.bit) && (first.attributes & m.attr))
                xml_printf(w, " %s=\"true\"", m.name);
        // The order of the tests is the precedence: 96 (32 and 64) gives "artifact", 80 (64 and
        // 16) gives "post". XML forbids repeating an attribute within a tag.
        if (w->set.glyphdetails & XML_GD_DEHYPHENATION) {
            // one attribute of the name, whatever the bits say
            if (first.attributes & 32)
                xml_printf(w, " dehyphenation=\"artifact\"");
            else if (first.attributes & 64)
                xml_printf(w, " dehyphenation=\"post\"");
            else if (first.attributes & 16)
                xml_printf(w, " dehyphenation=\"pre\"");
        }
    }
    if (w->version == 2) {
        if (const char *type = xml_find_glyph_type(&first, w))
            xml_printf(w, " type=\"%s\"", type);
    }
    // From version 3 on the text is element content, so the start tag is finished before it. In
    // version 2 it is an attribute value and must be written while the tag is still open.
    if (w->version >= 3) {
        xml_finalize_current_level_attr(w);
        xml_save_ustr_text(kiv, w, text, true);
        xml_stop_level(kiv, w);
    } else {
        xml_printf(w, " text=\"");
        xml_save_ustr_text(kiv, w, text, true);
        xml_printf(w, "\"");
        xml_stop_empty_level(w);
    }
}

namespace
{

// Writes each unit as one element with its box and text. The writing direction used for the box
// and the angle alpha both come from the unit's last record.
void fill_line_or_zone(KIV *kiv, xml_struct *w, kiv_xml_id id)
{
    std::string text;
    kiv_page_units units;
    kiv_page_unit unit;
    while (next_unit(kiv, w, units, unit, &text, true)) {
        const std::vector<KIV_char_info> &r = unit.records;
        // A unit without records ends the whole run, not just its own turn; back() and write_box
        // below need at least one record.
        if (r.empty())
            return;
        const KIV_char_info last = r.back();
        const bool vertical = font_vertical(kiv, w, last.fontid) != 0;
        xml_start_level(kiv, w, id, 0);
        write_box(kiv, r, w, vertical);
        xml_fill_angle(kiv, w, "alpha", last.alpha);
        xml_finalize_current_level_attr(w);
        // The pointer holds only as long as w->indent is unchanged, so it is taken after the level
        // starts and last used before the level stops.
        const char *indent = w->indent.c_str();
        xml_printf(w, "%s<Text>\n %s\t%s\n %s</Text>\n", indent, indent,
                   xml_validate_text_buff(w, text), indent);
        xml_stop_level(kiv, w);
    }
}

// Needs no character records, as neither box nor font is written. The Text element appears even
// when the page yields no unit.
void fill_page_text(KIV *kiv, xml_struct *w)
{
    std::string text;
    kiv_page_units units;
    kiv_page_unit unit;
    xml_start_level(kiv, w, XE_Text, 1);
    while (next_unit(kiv, w, units, unit, &text, false))
        xml_printf(w, "%s%s\n", w->indent.c_str(), xml_validate_text_buff(w, text));
    xml_stop_level(kiv, w);
}

// Below version 3 a Font element is written before a word whose font differs from the one in w;
// words after it belong to that font until the next Font. A word of the same font but another size
// carries a fontsize attribute instead.
void fill_words(KIV *kiv, xml_struct *w)
{
    wf_context *wf = kiv_get_wf(kiv, w->page);
    zolt_context *z = zolt_of(kiv, w);
    std::string text;
    kiv_page_units units;
    kiv_page_unit unit;
    while (next_unit(kiv, w, units, unit, &text, true)) {
        const std::vector<KIV_char_info> &r = unit.records;
        if (r.empty())
            return;
        const int vertical = font_vertical(kiv, w, r.front().fontid);
        // a word led by a drop cap states the font and angles of its second glyph
        const size_t lead = kiv_unit_lead(wf, r);
        // Without a drop cap the font comes from the first record and the angles from the last.
        // With one, both are the same record, the one at the lead index.
        const KIV_char_info first = lead != 0 ? r[lead] : r.front();
        const KIV_char_info last = lead != 0 ? r[lead] : r.back();
        if (w->fontid < 0 || w->fontid != first.fontid) {
            w->fontid = first.fontid;
            w->fontsize = first.fontsize;
            w->fontvertical = vertical;
            if (w->version < 3) {
                xml_printf(w, "%s<Font name=\"%s\"", w->indent.c_str(),
                           xml_validate_text_buff(w, font_name(kiv, w, w->fontid)));
                write_metric(w, "size", w->fontsize);
                static const char *const metrics[] = {"ascender",  "capheight", "italicangle",
                                                      "descender", "weight",    "xheight"};
                // An undefined font has no entry to ask, so its metrics are written as 0.
                for (const char *m : metrics)
                    write_metric(
                        w, m,
                        w->fontid < 0 ? 0.0 : kiv_rux_zolt_getnum(z, "fonts[%d]/%s", w->fontid, m));
                if (w->fontvertical)
                    xml_printf(w, " writingmode=\"vertical\"");
                xml_printf(w, " />\n");
            }
        }
        xml_start_level(kiv, w, XE_Word, 0);
        write_box(kiv, r, w, vertical != 0);
        // A word that has just changed the font has stored its size already and does not get here.
        // For sizes 12, 9, 9 in one font the second word states 9 and the third states nothing.
        if (std::fabs(w->fontsize - first.fontsize) > 0.01) {
            w->fontsize = first.fontsize;
            write_metric(w, "fontsize", w->fontsize);
        }
        xml_fill_angle(kiv, w, "alpha", last.alpha);
        xml_fill_angle(kiv, w, "beta", last.beta);
        if (first.textrendering != 0)
            xml_printf(w, " textrendering=\"%d\"", last.textrendering);
        xml_finalize_current_level_attr(w);
        xml_printf(w, "%s<Text> %s </Text>\n", w->indent.c_str(), xml_validate_text_buff(w, text));
        if (w->set.glyphdetails & XML_GD_ALL) {
            // Glyphs are compared with the font and size of the word, and w is left untouched, so
            // each deviating glyph states its own. In a word of size 12 with glyphs of 12, 8 and
            // 12, the middle one alone gets a fontsize.
            for (const KIV_char_info &c : r) {
                if (c.type == 11)
                    continue;
                xml_start_level(kiv, w, XE_Glyph, 0);
                std::string ch;
                append_utf8(ch, static_cast<uint32_t>(c.uv));
                xml_printf(w, " text=\"%s\"", xml_validate_text_buff(w, ch));
                write_coord(w, "x", c.x);
                write_coord(w, "y", c.y);
                write_coord(w, "width", c.width);
                if (w->fontid != c.fontid)
                    xml_printf(w, " fontname=\"%s\"",
                               xml_validate_text_buff(w, font_name(kiv, w, c.fontid)));
                if (std::fabs(w->fontsize - c.fontsize) > 0.01)
                    write_metric(w, "fontsize", c.fontsize);
                if (const char *type = xml_find_glyph_type(&c, w))
                    xml_printf(w, " type=\"%s\"", type);
                xml_stop_empty_level(w);
            }
        }
        xml_stop_level(kiv, w);
    }
}

} // namespace

// Starts the Page element and leaves it open for the content that follows. With a negative page or
// no options it still writes the tag, with width and height 0.
int xml_start_page_section(KIV *kiv, xml_struct *w, const char *pageoptlist,
                           const kiv_page_options *opt)
{
    xml_start_level(kiv, w, XE_Page, 0);
    double width = 0, height = 0;
    int granularity = 1;
    if (w->page >= 0 && opt != nullptr) {
        wf_context *wf = kiv_get_wf(kiv, w->page);
        // The workflow's granularity is the base and an explicit page option overrides it; without
        // a workflow it is 1, words.
        granularity = wf != nullptr ? wf->set.granularity : 1;
        if (opt->granularity_given)
            granularity = opt->granularity;
        if (opt->topdown_given)
            w->topdown = opt->topdown_out;
        w->set.granularity = granularity;
        // Starts from all 28 low bits and clears those to be skipped: a skip of 3 leaves
        // 0x0FFFFFFC. Without the option the earlier setting stays.
        if (opt->skip_given)
            w->set.engines = 0x0FFFFFFF & ~opt->skip;
        zolt_context *z = zolt_of(kiv, w);
        // w->pageno counts from 1, the path index from 0, so page 1 is pages[0].
        height = kiv_rux_zolt_getnum(z, "pages[%d]/height", w->pageno - 1);
        width = kiv_rux_zolt_getnum(z, "pages[%d]/width", w->pageno - 1);
        w->pageheight = height;
    }
    const char *f = xml_fmt_pagesize(w);
    std::string fmt = std::string(" number=\"%d\" width=\"") + f + "\" height=\"" + f + "\"";
    xml_printf(w, fmt.c_str(), w->pageno, width, height);
    if (w->topdown)
        xml_printf(w, " topdown=\"true\"");
    // The local value differs from 1 only after it has been stored in w->set, so the name printed
    // belongs to the value tested. A page without options keeps 1 and gets no attribute.
    if (w->version == 2 && granularity != 1)
        xml_printf(w, " granularity=\"%s\"", granularity_name(w->set.granularity));
    xml_finalize_current_level_attr(w);
    if (pageoptlist != nullptr && *pageoptlist != 0) {
        // The two checksum comments enclose the options in a PTF run and are written even if the
        // Options element itself is not asked for.
        if (xml_ptfrun(w))
            xml_printf(w, "\t<!-- PTF checksum off -->\n");
        if (w->set.elements & XML_ELEM_OPTIONS) {
            // secrets stay out, as in the document's Options
            const char *masked = kiv_pdc_mask_optlist(w->pdc, pageoptlist, kiv_open_page_options);
            xml_printf(w, "%s<Options>%s</Options>\n", w->indent.c_str(),
                       xml_validate_text_buff(w, masked != nullptr ? masked : ""));
        }
        if (xml_ptfrun(w))
            xml_printf(w, "\t<!-- PTF checksum on -->\n");
    }
    return 1;
}

// Adds attributes to a tag that must still be open. Details switched off are stated as "false",
// not left out.
void kiv_xml_fill_content_attributes(xml_struct *w)
{
    const auto tf = [&](int bit) { return (w->set.glyphdetails & bit) ? "true" : "false"; };
    xml_printf(w,
               " granularity=\"%s\" dehyphenation=\"%s\" dropcap=\"%s\" font=\"%s\""
               " geometry=\"%s\" shadow=\"%s\" sub=\"%s\" sup=\"%s\"",
               granularity_name(w->set.granularity), tf(XML_GD_DEHYPHENATION), tf(XML_GD_DROPCAP),
               tf(XML_GD_FONT), tf(XML_GD_GEOMETRY), tf(XML_GD_SHADOW), tf(XML_GD_SUB),
               tf(XML_GD_SUP));
}

void xml_fill_glyph_section(KIV *kiv, xml_struct *w)
{
    std::vector<KIV_char_info> records;
    while (kiv_page_next_glyph(kiv, w->page, &records))
        xml_fill_glyph_structure(kiv, w, records);
}

// Relies on the granularity stored by xml_start_page_section. Value 1 and any value outside the
// range are written as words.
void xml_fill_units(KIV *kiv, xml_struct *w)
{
    switch (w->set.granularity) {
    case 0:
        xml_fill_glyph_section(kiv, w);
        break;
    case 2:
        fill_line_or_zone(kiv, w, XE_Line);
        break;
    case 3:
        fill_line_or_zone(kiv, w, XE_Zone);
        break;
    case 4:
        fill_page_text(kiv, w);
        break;
    default:
        fill_words(kiv, w);
        break;
    }
}

// Wraps a pending error in error 8600 together with the page number, the API name and the original
// error number; with none pending it does nothing. The message is copied first, since the core is
// used again while the new error is built, and it is cut to 1000 characters.
void xml_text_error_step(KIV *kiv, xml_struct *w)
{
    pdc_core *core = kiv->core;
    const int errnum = kiv_pdc_get_errnum(core);
    if (errnum != 0) {
        const std::string msg = kiv_pdc_get_errmsg(core);
        kiv_pdc_error(core, 8600, kiv_pdc_errprintf(core, "%d", w->pageno),
                      kiv_pdc_errprintf(core, "%.1000s", msg.c_str()),
                      kiv_pdc_errprintf(core, "%.100s", kiv_pdc_get_apiname(core)),
                      kiv_pdc_errprintf(core, "%d", errnum));
    }
}

void xml_fill_angle(KIV *kiv, xml_struct *w, const char *name, double angle)
{
    // Written as a negated range test so that NaN, which fails every comparison, is reported too.
    if (!(angle >= -180.0 && angle <= 180.0))
        kiv_pdc_error(kiv->core, 1926, "kiv_xml_text.cpp xml_fill_angle",
                      kiv_pdc_errprintf(kiv->core, "%s=%g", name, angle), nullptr, nullptr);
    // A missing angle attribute therefore means zero.
    if (std::fabs(angle) <= 0.000001)
        return;
    const double limit = xml_ptfrun(w) ? 0.5 : 0.05;
    // Angles that would round to -180 are written as 180, so one direction has one spelling. In a
    // PTF run -179.6 lies 0.4 from the end and becomes 180; otherwise the margin is 0.05, so
    // -179.96 becomes 180 and -179.9 stays.
    const double v = angle + 180 <= limit ? 180 : angle;
    std::string fmt = std::string(" %s=\"") + (xml_ptfrun(w) ? "%.0f" : "%.4g") + "\"";
    xml_printf(w, fmt.c_str(), name, v);
}

// The unknown mark outranks the type. Null tells the caller to write no type attribute; that holds
// for a plain glyph of type 0 below version 3 and for types not listed.
const char *xml_find_glyph_type(const KIV_char_info *ci, const xml_struct *w)
{
    if (ci->unknown == 1)
        return "unknown";
    switch (ci->type) {
    case 1:
        return "startcomposite";
    case 10:
        return "continuecomposite";
    case 12:
        return "separator";
    case 0:
        return w->version >= 3 ? "normal" : nullptr;
    default:
        return nullptr;
    }
}
