// KIVML inside a Page from the word finder's result hierarchy: tables, rows and cells,
// paragraphs, lines, words with their text and boxes, and the glyphs inside the boxes.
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

bool ends_text_line(uint32_t marks) { return (marks & WF_WM_LINE_LAST) != 0; }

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

void kiv_xml_word_list(kiv_xml_wl_sink &s, const std::vector<kiv_xml_wl_word> &words,
                       int granularity, bool lineelements, int &paraopen)
{
    const size_t n = words.size();
    const bool lines = granularity == 2 || (granularity == 1 && lineelements);
    // where a line that starts at i ends, found for all words in one pass from the back: at the
    // first word that ends a text line, or before the first word that begins a paragraph
    std::vector<size_t> line_end(n + 1);
    if (lines) {
        line_end[n] = n == 0 ? 0 : n - 1;
        for (size_t j = n; j-- > 0;) {
            if (ends_text_line(words[j].marks))
                line_end[j] = j;
            else if (j + 1 < n && words[j + 1].parastart)
                line_end[j] = j;
            else
                line_end[j] = line_end[j + 1];
        }
    }
    bool have_last = false;
    size_t last = 0;
    for (size_t i = 0; i < n; ++i) {
        const kiv_xml_wl_word &w = words[i];
        if (w.parastart || (i == 0 && granularity == 4)) {
            if (paraopen)
                close_para(s, paraopen);
            else
                close_inner(s, true);
            paraopen = 1;
            s.open(XE_Para);
        }
        if (lines) {
            const bool starts =
                !have_last || i > last || (w.marks & (WF_WM_LINE_FIRST | WF_WM_TABLE_WORD)) != 0;
            if (starts) {
                // a line the marks end early is closed before the next one starts
                close_inner(s, true);
                last = line_end[i];
                have_last = true;
                s.open(XE_Line);
            }
        }
        if (granularity == 1) {
            s.word(i);
            if (lines && i >= last)
                close_inner(s, true);
            continue;
        }
        if (s.innermost() != XE_Text)
            s.open(XE_Text);
        s.word_text(i);
        if (granularity == 2) {
            if (i >= last)
                close_inner(s, true);
            else
                s.separator(KIV_SEP_WORD);
            continue;
        }
        if (i + 1 == n)
            continue;
        if (!ends_text_line(w.marks) || (w.marks & (WF_WM_CELL_LAST | WF_WM_ZONE_LAST)) != 0)
            s.separator(KIV_SEP_WORD);
        else if (!words[i + 1].parastart)
            s.separator(KIV_SEP_LINE);
    }
    close_inner(s, true);
}

namespace
{

struct page_writer {
    KIV *kiv;
    xml_struct *w;
    wf_context *wf;
    bool dehyphenates;
    bool details;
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
    const auto pair = [&](const char *x, const char *y, const pdc_point &p) {
        std::string fmt = std::string(" ") + x + "=\"" + f + "\" " + y + "=\"" + f + "\"";
        xml_printf(w, fmt.c_str(), p.x, p.y);
    };
    const bool upright = ll.x == ul.x && lr.y == ll.y && lr.x == ur.x && ul.y == ur.y;
    pair("llx", "lly", ll);
    if (!upright)
        pair("ulx", "uly", ul);
    pair("urx", "ury", ur);
    if (!upright)
        pair("lrx", "lry", lr);
}

// Snippet entry k's glyph placed at the entry's points.
wf_snippet *place(const wf_word *word, int k)
{
    const wf_word_snip &e = word->snips[k];
    wf_snippet *s = e.snip;
    if (s != nullptr) {
        s->tm.e = e.start.x;
        s->tm.f = e.start.y;
        s->end = e.end;
    }
    return s;
}

void fill_glyphs_in_word(page_writer &P, const wf_word *word, int first, int count)
{
    for (int k = first; k < first + count && k < word->nsnips; ++k) {
        wf_snippet *s = place(word, k);
        if (s == nullptr)
            continue;
        kiv_simulate_fill_utf32buf(P.kiv, P.w->page, s);
        xml_fill_glyph_structure(P.kiv, P.w);
    }
}

// A word led by a huge capital. The mark is the word's, or its first glyph's when the capital
// was found after the word was formed (the word's marks are not updated then).
bool huge_capital_first(const wf_word *word)
{
    if (word->nsnips < 2 || word->snips[0].snip == nullptr || word->snips[1].snip == nullptr)
        return false;
    return ((word->marks | word->snips[0].snip->marks) & KIV_GM_HUGECAPITAL) != 0;
}

void write_box(page_writer &P, const wf_box &box, const wf_word *word, int first)
{
    xml_start_level(P.kiv, P.w, XE_Box, 0);
    fill_polybox(box, P.w);
    if (P.details) {
        xml_finalize_current_level_attr(P.w);
        fill_glyphs_in_word(P, word, first, word->nsnips - first);
        xml_stop_level(P.kiv, P.w);
    } else {
        xml_stop_empty_level(P.w);
    }
}

// A word's box starting at its second glyph (the first is a drop cap).
wf_box box_after_capital(const wf_word *word)
{
    wf_box box = word->box;
    const wf_word_snip &e1 = word->snips[1];
    box.c[0] = e1.start;
    box.c[1] = plus(e1.start, e1.snip->layout_size);
    return box;
}

std::u16string_view text_of(const wf_word *word)
{
    if (word == nullptr || word->text == nullptr)
        return {};
    return {reinterpret_cast<const char16_t *>(kiv_pdc_us_get_cptr(word->text)),
            kiv_pdc_us_length(word->text)};
}

bool is_group(const page_writer &P, const struct_node *node)
{
    return (node->kind & WF_NODE_GROUP) != 0 && node->children != nullptr && P.dehyphenates;
}

void fill_word_text(page_writer &P, const struct_node *node)
{
    if (is_group(P, node)) {
        const int n = kiv_pdc_vtr_size(node->children);
        for (int i = 0; i < n; ++i)
            xml_save_ustr_text(P.kiv, P.w,
                               text_of(static_cast<const wf_word *>(
                                   kiv_pdc_vtr_at<struct_node>(node->children, i)->item)),
                               true);
    } else {
        xml_save_ustr_text(P.kiv, P.w, text_of(static_cast<const wf_word *>(node->item)), true);
    }
}

void fill_word(page_writer &P, const struct_node *node)
{
    const wf_word *word = static_cast<const wf_word *>(node->item);
    if (word == nullptr)
        return;
    if (word->nsnips > 0)
        place(word, 0);
    xml_start_level(P.kiv, P.w, XE_Word, 1);
    xml_start_level(P.kiv, P.w, XE_Text, 1);
    fill_word_text(P, node);
    xml_stop_level(P.kiv, P.w);

    wf_box box = word->box;
    int first = 0;
    if (huge_capital_first(word)) {
        const wf_word_snip &e0 = word->snips[0];
        const pdc_point v = e0.snip->layout_size;
        wf_box cap;
        cap.c[0] = e0.start;
        cap.c[1] = plus(e0.start, v);
        cap.c[2] = plus(e0.end, v);
        cap.c[3] = e0.end;
        xml_start_level(P.kiv, P.w, XE_Box, 0);
        fill_polybox(cap, P.w);
        if (P.details) {
            xml_finalize_current_level_attr(P.w);
            fill_glyphs_in_word(P, word, 0, 1);
            xml_stop_level(P.kiv, P.w);
        } else {
            xml_stop_empty_level(P.w);
        }
        box = box_after_capital(word);
        first = 1;
    }
    if (is_group(P, node)) {
        const int n = kiv_pdc_vtr_size(node->children);
        for (int i = 0; i < n; ++i) {
            const wf_word *part =
                static_cast<const wf_word *>(kiv_pdc_vtr_at<struct_node>(node->children, i)->item);
            if (part == nullptr)
                continue;
            if (huge_capital_first(part))
                write_box(P, box_after_capital(part), part, 1);
            else
                write_box(P, part->box, part, 0);
        }
    } else {
        write_box(P, box, word, first);
    }
    xml_stop_level(P.kiv, P.w);
}

// The writer side of the word-list walk.
class xml_sink final : public kiv_xml_wl_sink
{
  public:
    xml_sink(page_writer &P, const std::vector<const struct_node *> &nodes) : P(P), nodes(nodes) {}
    void open(kiv_xml_id id) override { xml_start_level(P.kiv, P.w, id, 1); }
    void close() override { xml_stop_level(P.kiv, P.w); }
    kiv_xml_id innermost() const override { return xml_innermost(P.w); }
    void word(size_t i) override { fill_word(P, nodes[i]); }
    void word_text(size_t i) override { fill_word_text(P, nodes[i]); }
    void separator(char16_t sep) override
    {
        xml_save_ustr_text(P.kiv, P.w, std::u16string_view(&sep, 1), true);
    }

  private:
    page_writer &P;
    const std::vector<const struct_node *> &nodes;
};

void fill_word_list(page_writer &P, const struct_node *node)
{
    const int n = kiv_pdc_vtr_size(node->children);
    std::vector<const struct_node *> nodes;
    std::vector<kiv_xml_wl_word> words;
    nodes.reserve(static_cast<size_t>(n));
    words.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const struct_node *c = kiv_pdc_vtr_at<struct_node>(node->children, i);
        if (c == nullptr || (c->kind & WF_NODE_WORD) == 0 || c->item == nullptr)
            continue;
        nodes.push_back(c);
        words.push_back(
            {static_cast<const wf_word *>(c->item)->marks, (c->kind & WF_NODE_PARASTART) != 0});
    }
    xml_sink sink(P, nodes);
    kiv_xml_word_list(sink, words, P.w->granularity, P.w->lineelements != 0, P.w->paraopen);
}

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

// The hierarchy's depth is fixed by how it is built (page, layout table, row, cell, zone, table,
// row, cell, nested table...); the element stack's limit stops anything deeper.
void fill_from_node(page_writer &P, const struct_node *node)
{
    if ((node->kind & WF_NODE_WORD) != 0)
        return;
    if (node->kind & TABLE_KINDS)
        close_para(P); // before the depth is taken: the table ends where it began
    const size_t depth = P.w->levels.size();
    if (node->kind & TABLE_KINDS) {
        xml_start_level(P.kiv, P.w, XE_Table, 1);
    } else if (node->kind & WF_NODE_ROW) {
        xml_start_level(P.kiv, P.w, XE_Row, 1);
    } else if (node->kind & WF_NODE_CELL) {
        const auto *col = static_cast<const wf_table_column *>(node->item);
        const int span = col != nullptr ? col->colspan : 1;
        if (span >= 2) {
            xml_start_level(P.kiv, P.w, XE_Cell, 0);
            xml_printf(P.w, " colSpan=\"%d\"", span);
            xml_finalize_current_level_attr(P.w);
        } else {
            xml_start_level(P.kiv, P.w, XE_Cell, 1);
        }
    }
    const int n = node->children != nullptr ? kiv_pdc_vtr_size(node->children) : 0;
    if (n > 0) {
        const struct_node *c0 = kiv_pdc_vtr_at<struct_node>(node->children, 0);
        if (c0 != nullptr && (c0->kind & WF_NODE_WORD) != 0) {
            fill_word_list(P, node);
        } else {
            for (int i = 0; i < n; ++i) {
                const struct_node *c = kiv_pdc_vtr_at<struct_node>(node->children, i);
                if (c == nullptr)
                    continue;
                if ((node->kind & TABLE_KINDS) && !(c->kind & WF_NODE_ROW)) {
                    // a zone the layout grid left without a column of its own: a table holds
                    // only rows, so it gets a row and a cell of its own
                    const size_t at = P.w->levels.size();
                    xml_start_level(P.kiv, P.w, XE_Row, 1);
                    xml_start_level(P.kiv, P.w, XE_Cell, 1);
                    fill_from_node(P, c);
                    close_para(P);
                    xml_stop_to_depth(P.kiv, P.w, at);
                    continue;
                }
                fill_from_node(P, c);
            }
        }
    }
    if (node->kind & TABLE_ELEMENT_KINDS) {
        close_para(P);
        xml_stop_to_depth(P.kiv, P.w, depth);
    }
}

} // namespace

bool xml_fill_text_from_hierarchy(KIV *kiv, xml_struct *w)
{
    wf_context *wf = kiv_get_wf(kiv, w->page);
    if (wf == nullptr)
        return false;
    if (wf->wordcursor == -1) {
        // run once: a failed analysis is not run again by later text retrieval
        wf->wordcursor = 0;
        wf->analysis = -1;
        wf->analysis = kiv_wf_acquire_page_words_list(wf);
    }
    if (wf->analysis != 0)
        return true; // the page's Content stays without text
    if (wf->hierarchy == nullptr)
        return false;
    page_writer P{kiv, w, wf, wf_has_custom_attribute(wf, WF_FF_DEHYPHENATE) != 0,
                  (w->glyphdetails & XML_GD_ALL) != 0};
    const struct_node *page = kiv_wf_get_page_node(wf);
    if (page != nullptr) {
        const size_t depth = w->levels.size();
        fill_from_node(P, page);
        close_para(P);
        xml_stop_to_depth(kiv, w, depth);
    } else {
        xml_text_error_step(kiv, w);
    }
    return true;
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
