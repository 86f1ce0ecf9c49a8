// KIVML inside a Page, printed from the page result: tables, rows and cells, paragraphs, lines,
// words with their text and boxes, and the glyphs inside the boxes. Nothing is decided here that
// the result holds, and nothing is written back.
#include "kiv_glyph.h"
#include "kiv_icu.h"
#include "kiv_wf_main.h"
#include "kiv_wf_tables.h"
#include "kiv_xml.h"

#include <string>
#include <vector>

namespace
{

constexpr uint32_t TABLE_KINDS = WF_NODE_SUPERTABLE | WF_NODE_TABLE;
constexpr uint32_t TABLE_ELEMENT_KINDS = TABLE_KINDS | WF_NODE_ROW | WF_NODE_CELL;

// Closes an open Text, Word or Line (in this order of nesting).
void close_inner(kiv_xml_wl_sink &s, bool line_too)
{
    for (;;) {
        const kiv_xml_id id = s.innermost();
        if (id == XE_Text || id == XE_Word || (line_too && id == XE_Line))
            s.close();
        else
            return;
    }
}

void close_para(kiv_xml_wl_sink &s, int &paraopen)
{
    if (!paraopen)
        return;
    close_inner(s, true);
    if (s.innermost() == XE_Para)
        s.close();
    paraopen = 0;
}

} // namespace

void kiv_xml_word_list(kiv_xml_wl_sink &s, const wf_rnode &list, int granularity, bool lineelements,
                       int &paraopen)
{
    const bool lines = granularity == 2 || (granularity == 1 && lineelements);
    size_t i = 0;
    for (const wf_rnode *para = list.first; para != nullptr; para = para->next) {
        // page granularity opens a paragraph for a list that does not begin one
        if (para->value != 0 || granularity == 4) {
            if (paraopen)
                close_para(s, paraopen);
            else
                close_inner(s, true);
            paraopen = 1;
            s.open(XE_Para);
        }
        for (const wf_rnode *line = para->first; line != nullptr; line = line->next) {
            if (lines) {
                close_inner(s, true);
                s.open(XE_Line);
            }
            for (const wf_rnode *w = line->first; w != nullptr; w = w->next, ++i) {
                // a line cut short is closed when the next one starts
                const bool line_ends = w->next == nullptr && line->value == 0;
                if (granularity == 1) {
                    s.word(i, *w);
                    if (lines && line_ends)
                        close_inner(s, true);
                    continue;
                }
                if (s.innermost() != XE_Text)
                    s.open(XE_Text);
                s.word_text(i, *w);
                if (granularity == 2) {
                    if (line_ends)
                        close_inner(s, true);
                    else
                        s.separator(KIV_SEP_WORD);
                    continue;
                }
                if ((w->kind & WF_NODE_LISTEND) != 0)
                    continue;
                const uint32_t m = static_cast<uint32_t>(w->value);
                const bool para_follows =
                    w->next == nullptr && line->next == nullptr && para->next != nullptr;
                if ((m & WF_WM_LINE_LAST) == 0 || (m & (WF_WM_CELL_LAST | WF_WM_ZONE_LAST)) != 0)
                    s.separator(KIV_SEP_WORD);
                else if (!para_follows)
                    s.separator(KIV_SEP_LINE);
            }
        }
    }
    close_inner(s, true);
}

namespace
{

struct page_writer {
    KIV *kiv;
    xml_struct *w;
    bool details;
    kiv_glyph placed;                   // the glyph being written, at its placed points
    std::vector<KIV_char_info> records; // its character records
};

pdc_point plus(const pdc_point &a, const pdc_point &b) { return {a.x + b.x, a.y + b.y}; }

void fill_polybox(const wf_box &box, xml_struct *w)
{
    wf_box b = box;
    if (w->topdown)
        for (pdc_point &p : b.c)
            p.y = w->pageheight - p.y;
    const pdc_point &ll = b.c[0], &ul = b.c[1], &ur = b.c[2], &lr = b.c[3];
    const char *f = xml_fmt_coord(w);
    const std::string fmt = std::string(" %s=\"") + f + "\" %s=\"" + f + "\"";
    const auto pair = [&](const char *x, const char *y, const pdc_point &p) {
        xml_printf(w, fmt.c_str(), x, p.x, y, p.y);
    };
    const bool upright = ll.x == ul.x && lr.y == ll.y && lr.x == ur.x && ul.y == ur.y;
    pair("llx", "lly", ll);
    if (!upright)
        pair("ulx", "uly", ul);
    pair("urx", "ury", ur);
    if (!upright)
        pair("lrx", "lry", lr);
}

void fill_glyphs_in_word(page_writer &P, const wf_rnode &word, int first, int count)
{
    int n = 0;
    const wf_word_snip *glyphs = wf_rword_glyphs(word, &n);
    for (int k = first; k < first + count && k < n; ++k) {
        if (glyphs[k].snip == nullptr)
            continue;
        wf_place_glyph(P.placed, glyphs[k]);
        kiv_page_glyph_records(P.kiv, P.w->page, P.placed, &P.records);
        xml_fill_glyph_structure(P.kiv, P.w, P.records);
    }
}

void write_box(page_writer &P, const wf_box &box, const wf_rnode &word, int first, int count)
{
    xml_start_level(P.kiv, P.w, XE_Box, 0);
    fill_polybox(box, P.w);
    if (P.details) {
        xml_finalize_current_level_attr(P.w);
        fill_glyphs_in_word(P, word, first, count);
        xml_stop_level(P.kiv, P.w);
    } else {
        xml_stop_empty_level(P.w);
    }
}

// The boxes of a word led by a huge capital: the capital's, and the word's from its second glyph.
wf_box capital_box(const wf_rnode &word)
{
    int n = 0;
    const wf_word_snip &e0 = wf_rword_glyphs(word, &n)[0];
    const pdc_point v = e0.snip->layout_size;
    wf_box cap;
    cap.c[0] = e0.start;
    cap.c[1] = plus(e0.start, v);
    cap.c[2] = plus(e0.end, v);
    cap.c[3] = e0.end;
    return cap;
}

wf_box box_after_capital(const wf_rnode &word)
{
    int n = 0;
    const wf_word_snip &e1 = wf_rword_glyphs(word, &n)[1];
    wf_box box = *word.box;
    box.c[0] = e1.start;
    box.c[1] = plus(e1.start, e1.snip->layout_size);
    return box;
}

std::u16string_view text_of(const wf_rnode &word)
{
    if (word.word == nullptr)
        return {};
    return {reinterpret_cast<const char16_t *>(wf_us_ptr(word.word->text)),
            wf_us_len(word.word->text)};
}

void fill_word_text(page_writer &P, const wf_rnode &node)
{
    if ((node.kind & WF_NODE_GROUP) != 0) {
        for (const wf_rnode *part = node.first; part != nullptr; part = part->next)
            xml_save_ustr_text(P.kiv, P.w, text_of(*part), true);
    } else {
        xml_save_ustr_text(P.kiv, P.w, text_of(node), true);
    }
}

// A word's boxes with their glyphs: a huge capital's box of its own first.
void fill_word_boxes(page_writer &P, const wf_rnode &word)
{
    int n = 0;
    wf_rword_glyphs(word, &n);
    if ((word.kind & WF_NODE_CAPITAL) != 0)
        write_box(P, box_after_capital(word), word, 1, n - 1);
    else
        write_box(P, *word.box, word, 0, n);
}

void fill_word(page_writer &P, const wf_rnode &node)
{
    if (node.word == nullptr)
        return;
    xml_start_level(P.kiv, P.w, XE_Word, 1);
    xml_start_level(P.kiv, P.w, XE_Text, 1);
    fill_word_text(P, node);
    xml_stop_level(P.kiv, P.w);
    if ((node.kind & WF_NODE_CAPITAL) != 0)
        write_box(P, capital_box(node), node, 0, 1);
    if ((node.kind & WF_NODE_GROUP) != 0) {
        for (const wf_rnode *part = node.first; part != nullptr; part = part->next)
            if (part->word != nullptr)
                fill_word_boxes(P, *part);
    } else {
        fill_word_boxes(P, node);
    }
    xml_stop_level(P.kiv, P.w);
}

// The writer side of the word-list walk.
class xml_sink final : public kiv_xml_wl_sink
{
  public:
    explicit xml_sink(page_writer &P) : P(P) {}
    void open(kiv_xml_id id) override { xml_start_level(P.kiv, P.w, id, 1); }
    void close() override { xml_stop_level(P.kiv, P.w); }
    kiv_xml_id innermost() const override { return xml_innermost(P.w); }
    void word(size_t, const wf_rnode &node) override { fill_word(P, node); }
    void word_text(size_t, const wf_rnode &node) override { fill_word_text(P, node); }
    void separator(char16_t sep) override
    {
        xml_save_ustr_text(P.kiv, P.w, std::u16string_view(&sep, 1), true);
    }

  private:
    page_writer &P;
};

void close_para(page_writer &P)
{
    if (!P.w->paraopen)
        return;
    while (xml_innermost(P.w) == XE_Text || xml_innermost(P.w) == XE_Line ||
           xml_innermost(P.w) == XE_Word)
        xml_stop_level(P.kiv, P.w);
    if (xml_innermost(P.w) == XE_Para)
        xml_stop_level(P.kiv, P.w);
    P.w->paraopen = 0;
}

// The result's depth is fixed by how it is built (page, layout table, row, cell, zone, table,
// row, cell, nested table...); the element stack's limit stops anything deeper.
void fill_from_node(page_writer &P, const wf_rnode &node)
{
    if (node.kind & TABLE_KINDS)
        close_para(P); // before the depth is taken: the table ends where it began
    const size_t depth = P.w->levels.size();
    if (node.kind & TABLE_KINDS) {
        xml_start_level(P.kiv, P.w, XE_Table, 1);
    } else if (node.kind & WF_NODE_ROW) {
        xml_start_level(P.kiv, P.w, XE_Row, 1);
    } else if (node.kind & WF_NODE_CELL) {
        if (node.colspan >= 2) {
            xml_start_level(P.kiv, P.w, XE_Cell, 0);
            xml_printf(P.w, " colSpan=\"%d\"", node.colspan);
            xml_finalize_current_level_attr(P.w);
        } else {
            xml_start_level(P.kiv, P.w, XE_Cell, 1);
        }
    }
    if (node.first != nullptr && (node.first->kind & WF_NODE_PARA) != 0) {
        xml_sink sink(P);
        kiv_xml_word_list(sink, node, P.w->set.granularity, P.w->set.lineelements != 0,
                          P.w->paraopen);
    } else {
        for (const wf_rnode *c = node.first; c != nullptr; c = c->next) {
            if ((node.kind & TABLE_KINDS) && !(c->kind & WF_NODE_ROW)) {
                // a zone the layout grid left without a column of its own: a table holds
                // only rows, so it gets a row and a cell of its own
                const size_t at = P.w->levels.size();
                xml_start_level(P.kiv, P.w, XE_Row, 1);
                xml_start_level(P.kiv, P.w, XE_Cell, 1);
                fill_from_node(P, *c);
                close_para(P);
                xml_stop_to_depth(P.kiv, P.w, at);
                continue;
            }
            fill_from_node(P, *c);
        }
    }
    if (node.kind & TABLE_ELEMENT_KINDS) {
        close_para(P);
        xml_stop_to_depth(P.kiv, P.w, depth);
    }
}

} // namespace

bool xml_fill_text_from_result(KIV *kiv, xml_struct *w)
{
    wf_context *wf = kiv_get_wf(kiv, w->page);
    if (wf == nullptr)
        return false;
    const wf_page_result *res = kiv_wf_page_result(wf);
    if (res == nullptr)
        return true; // the page's Content stays without text
    if (res->page == nullptr)
        return false;
    page_writer P{kiv, w, (w->set.glyphdetails & XML_GD_ALL) != 0, kiv_glyph{}, {}};
    const size_t depth = w->levels.size();
    fill_from_node(P, *res->page);
    close_para(P);
    xml_stop_to_depth(kiv, w, depth);
    return true;
}

void xml_fill_text_section(KIV *kiv, xml_struct *w)
{
    pdc_core *core = kiv->core;
    w->fontid = -1;
    w->fontsize = 0;
    w->fontvertical = 0;
    w->paraopen = 0;
    w->intext = 0;
    if (w->version >= 3 && w->set.granularity != 0 && xml_fill_text_from_result(kiv, w))
        return;
    kiv_pdc_init_errnum(core);
    xml_fill_units(kiv, w);
    xml_text_error_step(kiv, w);
}

void xml_fill_image_ref_section(KIV *kiv, xml_struct *w)
{
    // The page's records are what stands on this page: fragments merged here were replaced by
    // their artificial image when the page was read. No document-wide merge type is asked: an
    // image merged as a fragment on one page may stand alone on another.
    const char *c = xml_fmt_coord(w);
    const std::string fmt =
        std::string(" x=\"") + c + "\" y=\"" + c + "\" width=\"" + c + "\" height=\"" + c + "\"";
    for (const KIV_image_info *ii; (ii = kiv__get_image_info(kiv, w->page)) != nullptr;) {
        if (w->imageidset.insert(ii->imageid).second)
            w->imageids.push_back(ii->imageid);
        xml_start_level(kiv, w, XE_PlacedImage, 0);
        xml_printf(w, " image=\"I%d\"", ii->imageid);
        xml_printf(w, fmt.c_str(), ii->x, ii->y, ii->width, ii->height);
        xml_fill_angle(kiv, w, "alpha", ii->alpha);
        xml_fill_angle(kiv, w, "beta", ii->beta);
        xml_stop_empty_level(w);
    }
}
