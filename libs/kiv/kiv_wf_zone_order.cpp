// Zone order: the zone array put in reading order by columns or by rows, layout cells and
// supertables kept together, chained zones moved next to each other.
//
// The reading rules of the word finder, in the order they run. Each is a named predicate or pass:
// the function named first (the functions it is made of in brackets), defined in the file named,
// run by the stage named; then what it does and the page shape it serves, and the fixtures that
// show it (tests/fixtures/tables/, or the folder named under tests/fixtures/; after "kept:", pages
// it leaves as they were) or the test of
// zones made by hand that does ("tests:", a file and a test). The stages before
// the zone order hand their results on in the strips and zones; the passes of the zone order hand
// theirs on only through the zone array's order, each pass taking the array as the one before it
// left it (column_passes below). This list is the one source: scripts/reading_rules.py prints
// the table of docs/word-finder-stages.md from it, and its check (ctest reading_rules) fails when
// a name is no function of its file, a fixture none that a test reads, or the list out of the
// order the stages, the combination's steps and the zone order's passes run in.
//
//  1. two_column_table_row | word formation | kiv_wf_words.cpp
//     A line of two cells in a stack of three or more such lines aligned at two places, with
//     narrow left cells, is kept whole (a table row) instead of cut per cell. Writer's
//     two-column table.
//     fixtures: lo_table2_beside_paragraph, lo_table2_padded_*; kept: verse_beside_*
//  2. wf_join_run_in_strips (run_in_heading) | word formation | kiv_wf_zones.cpp
//     A heading in a font of its own cut from its line at a wide gap joins it again when the
//     line's last word is hyphenated into a line alone under it. A run-in heading.
//     fixtures: tex_run_in_heading
//  3. heading_over_table_row | zone building | kiv_wf_zones.cpp
//     A table row set close under a single line of larger type does not join that line's
//     zone. A heading over a table.
//     fixtures: lo_table_beside_paragraph, lo_table2_beside_paragraph
//  4. text_under_table, line_over_table | zone building | kiv_wf_zones.cpp
//     A line under a two-column table that crosses the gap between its places, and a line of the
//     table's type at its edge over it, do not join the table's zone. A paragraph set close under
//     a padded table, a heading in the table's type at its edge.
//     fixtures: lo_table2_padded_kinds, lo_table2_wrapped_padded_full_width
//  5. wf_list_terms (find_list_terms, term_beside, list_mark, mark_beside, column_apart)
//     | zone combination | kiv_wf_combine_rules.cpp
//     Before the merge: a one-line zone level with the first line of a zone that starts right of
//     it, nothing under it beside that zone's further lines, joins that zone (a text of one
//     line: only beside nothing further right, with another item aligned at both places; not
//     across the cells of a supertable). A list's mark (a bullet or dash, a number or letter
//     with its stop or brackets), of any size, joins the item whose first line it stands level
//     with, an item of one line too when it is a bullet. No term joins a text when a block of
//     two lines or more reaches from under or over it further right but ends before the text:
//     the term stands in a column of its own. A list's term and its text: a glossary of
//     hanging-indent paragraphs, labels in a box of their own, a slide's bullets; a figure's
//     label beside the next column's first line stays with its figure.
//     fixtures: lo_glossary_serif, lo_glossary_sans, lo_glossary_wide, tex_hanging_labels,
//     reading/g/g000_slides_impress, reading/g/g009_slides_impress,
//     reading/g/g015_slides_impress, reading/g/g018_slides_impress,
//     reading/a/a019_figure_pdftex, reading/a/a024_figure_pdftex
//  6. wf_table_stacks | zone combination | kiv_wf_combine_rules.cpp
//     Before the merge: a zone holding rows of a two-column table takes the zones right under it
//     that go on with the table (rows at its two places, a row's cells drawn apart). The padded
//     rows of Writer's tables.
//     fixtures: lo_table2_padded_kinds, lo_table2_padded_*
//  7. wf_line_carries_across_gutter, wf_apart_from_stack
//     | zone combination | kiv_wf_combine_rules.cpp
//     In the merge: a one-line zone wider than the block under or over it is not absorbed when
//     the merged box meets another zone; a heading at a two-column table's edge or a paragraph
//     under it is not absorbed into the table's zone. A section of columns under a full-width
//     paragraph; a heading or paragraph next to a two-column table.
//     fixtures: lo_section_columns_*, lo_table2_padded_kinds
//  8. wf_join_wrapped_cells | zone combination | kiv_wf_combine_rules.cpp
//     After the merge: a padded table's line of one cell at a cell's place, closer under it than
//     the rows stand, is that cell's further line. A padded table's cell that wraps.
//     fixtures: lo_table2_padded_kinds, lo_table2_wrapped_padded_full_width
//  9. stretched_lines | zone combination | kiv_wf_tables.cpp
//     As the combination builds the zones' tables: a zone's table most of whose rows are evenly
//     spread lines that do not line up is no table. A justified paragraph's stretched lines.
//     fixtures: tex_stretched_lines
// 10. side_order (zone_pair_compare_XY) | zone order | kiv_wf_zone_order.cpp
//     The sort by columns: of two zones of one layout cell that overlap by at most half the
//     narrower width, the one further left comes first, else the higher one. A line under the
//     left column, a short line under a centred table.
//     fixtures: lo_columns_table, tex_booktabs
// 11. band_cuts (crosses_under, crosses_over) | zone order | kiv_wf_zone_order.cpp
//     A zone that crosses close under two columns of its cell cuts the cell; it and the zones
//     below it follow. One that crosses close over them comes first with the zones above its
//     bottom. A line or table under a section of columns; a masthead or title over it.
//     fixtures: lo_columns_table, lo_section_columns_*, lo_masthead_columns_*,
//     lo_newsletter_masthead; kept: key_pair_line_under, form_label_far_under_pair
// 12. frames_before_wrapped_text (frame_beside, wraps_under)
//     | zone order | kiv_wf_zone_order.cpp
//     A frame at the right of a paragraph that wraps beside it and runs on under it is read
//     before the paragraph, as one at the left is, and the paragraph whole.
//     fixtures: lo_frame_right_wrap, lo_frame_right_ragged, lo_frame_right_two_paras,
//     tex_box_beside_paragraph; kept: lo_frame_left_wrap, lo_frame_right_nowrap
// 13. column_continuations (short_right_pair, left_part_end, continues_left, continuing_head,
//     text_under, foot_split) | zone order | kiv_wf_zone_order.cpp
//     A short right column is read after the left column's bands under it that continue that
//     column (a float inside it once it goes on; a table's row whose cell wraps below the right
//     column's end), and before its own footnotes; a right column ending up to a line lower
//     than the left one's part of the band too, and columns that end level only when a column
//     goes on under the cut. The left column's part of the band ends where every zone after it
//     starts right of every zone before it: a figure's labels in it start right of one another.
//     The left column goes on up to the right one's edge: ragged lines under the cut may reach
//     further than those beside the right column (an index's last page).
//     fixtures: tex_short_right_column, tex_short_right_column_low,
//     tex_short_right_column_notes, tex_paper_last_page, tex_headings_under_block_*,
//     lo_table_left_section, lo_table_left_section_close, reading/a/a027_figure_pdftex,
//     reading/e/e001_index_pdftex, reading/e/e004_index_pdftex, reading/e/e009_columns_pdftex,
//     reading/e/e010_index_pdftex, reading/e/e019_index_pdftex; kept: tex_float_short_column,
//     sheet_of_boxes, lo_table_right_section, tex_index_columns_foot,
//     tex_balanced_columns_heading
// 14. heading_moves | zone order | kiv_wf_zone_order.cpp
//     Headings side by side over two columns are each read directly before the column under
//     them, after the continuations placed the columns.
//     fixtures: tex_headings_side_by_side, tex_headings_under_block_*
// 15. margin_lines (peel_cell) | zone order | kiv_wf_zone_order.cpp
//     The highest zone of a layout owner that is no column, with nothing level with it and drawn
//     before every zone the order puts before it, is read first, and so on down; the lowest so
//     last, and so on up; never across a zone of another owner (a figure's labels in a form of
//     their own) that stands wholly above it (below it, peeled from the foot). A running head
//     or foot at the margin over or under columns, a letter's lines stacked one under the other,
//     a line under a table at the page's foot.
//     fixtures: reading/f/f030_running_pdftex, reading/f/f034_running_pdftex,
//     reading/f/f038_running_pdftex, reading/f/f017_letter_groff, lo_columns_table, tex_booktabs
// 16. right_aligned_lines | zone order | kiv_wf_zone_order.cpp
//     A line ending at the right edge of the block under it, at most three line heights over a
//     line beginning at its left edge, is read before that line. A letter's date over its
//     salutation beside a sidebar.
//     fixtures: reading/f/f028_letter_pdftex, reading/f/f040_letter_pdftex
// 17. zonechaining_moves | zone order | kiv_wf_zone_order.cpp
//     With the option zonechaining (1 or 2): chained zones next to each other.
//     tests: test_wf_order.cpp HyphenChainContinuationMovesBehindItsWord
// 18. line_goes_on_after_raised | word order | kiv_wf_order.cpp
//     With superscript=0 (no superscript marks), a word that ends raised or lowered ("x2") is
//     measured from the baseline it starts on when the next word starts on that baseline: the
//     line goes on after it.
//     fixtures: tex_subsup_line_end
//
// The kinds of zone the rules speak of (upright, plain, column, cell, band) are defined once, in
// kiv_wf_zone_kinds.h.
#include "kiv_wf_geom.h"
#include "kiv_wf_options.h"
#include "kiv_wf_order.h"
#include "kiv_wf_util.h"
#include "kiv_wf_words.h"
#include "kiv_wf_zone_kinds.h"
#include "kiv_wf_zones.h"
#include "pc_logging.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

namespace
{

// ---- the order of two zones -----------------------------------------------------------------

// What the zone comparisons read, passed through the sort's argument.

struct zone_order_args {
    const wf_page_state *pg;
    const wf_word_list *wlist;
    wf_zone_state *zstate;
};

int reading_sign(const wf_page_state *pg, const wf_word_list *wlist, const wf_zone *p,
                 const wf_zone *q)
{
    if (pg->set.bidilevel == WF_BIDILEVEL_RTL)
        return -1;
    if (2 * wlist->rtl_words < wlist->nwords)
        return p->rtl && q->rtl ? -1 : 1;
    return p->rtl || q->rtl ? -1 : 1;
}

uint32_t mirrored_key(const wf_zone *p, uint32_t v)
{
    const int row = wf_layout_row(v), col = int(v & 4095) - 1;
    if (p->matrix.a == -1)
        return uint32_t((1001 - row) * 4096 + (1001 - col));
    if (p->matrix.b == -1)
        return uint32_t((row + 1) * 4096 + (1001 - col));
    if (p->matrix.c == -1)
        return uint32_t((1001 - row) * 4096 + col + 1);
    return v;
}

struct keyed_box {
    double x0, x3, y1, y0;
};

keyed_box box_keys(const wf_box &b) { return {b.c[0].x, b.c[3].x, b.c[1].y, b.c[0].y}; }

void order_boxes(const wf_zone *p, const wf_zone *q, bool transform, keyed_box *kp, keyed_box *kq)
{
    wf_box bp, bq;
    if (transform) {
        const pdc_matrix t{p->matrix.a, -p->matrix.b, -p->matrix.c, p->matrix.d, 10000, 10000};
        wf_transform_box(&t, &p->box, &bp);
        wf_transform_box(&t, &q->box, &bq);
    } else {
        wf_normalize_box(&p->box, &bp);
        wf_normalize_box(&q->box, &bq);
    }
    *kp = box_keys(bp);
    *kq = box_keys(bq);
}

// Rule 10, side_order: the order of two zones of one column by their boxes. Of two zones that
// overlap horizontally by at most half the narrower one, the one that starts further left (by
// more than half its width) comes first; otherwise the higher one. sign is -1 for right to left.
int side_order(const keyed_box &P, const keyed_box &Q, int sign)
{
    const double wp = P.x3 - P.x0, wq = Q.x3 - Q.x0;
    const double o = std::max(0.0, std::min(P.x3, Q.x3) - std::max(P.x0, Q.x0));
    const bool stacked =
        wp != 0 && wq != 0 && o / std::min(wp, wq) > 0.5 && o / std::max(wp, wq) > 0.05;
    if (!stacked) {
        double t;
        if (P.x0 < Q.x0)
            t = wp / 2;
        else if (Q.x0 < P.x0)
            t = wq / 2;
        else
            t = std::min(wp, wq) / 2;
        if (Q.x0 - P.x0 > t)
            return -sign;
        if (P.x0 - Q.x0 > t)
            return sign;
    }
    if (P.y1 > Q.y1)
        return -1;
    if (Q.y1 > P.y1)
        return 1;
    if (Q.x0 > P.x0)
        return -sign;
    if (P.x0 > Q.x0)
        return sign;
    return 0;
}

// Steps shared by both orders; 2 when they do not decide. h gets the horizontal switch.
int common_order(const wf_page_state *pg, wf_zone_state *zstate, const wf_zone *p, const wf_zone *q,
                 int *h)
{
    if (!wf_zone_live(p) || !wf_zone_live(q))
        return wf_zone_live(p) == wf_zone_live(q) ? 0 : (wf_zone_live(p) ? 1 : -1);
    if (pg->set.includeboxorder == 2 && p->includebox != q->includebox)
        return p->includebox < q->includebox ? -1 : 1;
    *h = (std::fabs(p->angle - q->angle) >= 0.0001 || wf_zone_unrotated(p))
             ? 1
             : wf_horizontal_zone_in_layout_row(zstate, p);
    const int r = wf_zone_in_layout_cell(p) && wf_zone_in_layout_cell(q)
                      ? zone_pair_compare_supertable(q, p, *h)
                      : zone_pair_compare_layout_cell(q, p, *h);
    return r != 0 ? r : 2;
}

} // namespace

int zone_pair_compare_layout_cell(const wf_zone *q, const wf_zone *p, int h)
{
    const int dir = p->rtl && q->rtl ? -1 : 1;
    uint32_t kp[3], kq[3];
    const bool plain = h || wf_zone_unrotated(p) || wf_zone_unrotated(q);
    if (!plain && std::fabs(p->angle - q->angle) >= 0.0001)
        return 0;
    for (int l = 0; l < 3; ++l) {
        kp[l] = plain ? p->layoutcells[l] : mirrored_key(p, p->layoutcells[l]);
        kq[l] = plain ? q->layoutcells[l] : mirrored_key(p, q->layoutcells[l]);
    }
    for (int l = 0; l < 3; ++l) {
        if (kp[l] == kq[l])
            continue;
        if (dir == 1)
            return kp[l] < kq[l] ? -1 : 1;
        const uint32_t rp = kp[l] >> 12, rq = kq[l] >> 12;
        if (rp != rq)
            return rp < rq ? -1 : 1;
        return (kp[l] & 4095) < (kq[l] & 4095) ? 1 : -1;
    }
    return 0;
}

int zone_pair_compare_supertable(const wf_zone *q, const wf_zone *p, int h)
{
    const int dir = p->rtl && q->rtl ? -1 : 1;
    long kp = p->layoutowner, kq = q->layoutowner;
    long rp = p->layoutcells[3] >> 12, rq = q->layoutcells[3] >> 12;
    long cp = p->layoutcells[3] & 4095, cq = q->layoutcells[3] & 4095;
    if (!h && !wf_zone_unrotated(p) && !wf_zone_unrotated(q)) {
        if (std::fabs(p->angle - q->angle) >= 0.0001)
            return 0;
        if (p->matrix.a == -1) {
            rp = 1001 - rp, rq = 1001 - rq, cp = 1001 - cp, cq = 1001 - cq;
            kp = 1000 - kp, kq = 1000 - kq;
        } else if (p->matrix.b == -1) {
            cp = 1001 - cp, cq = 1001 - cq;
        } else if (p->matrix.c == -1) {
            rp = 1001 - rp, rq = 1001 - rq;
            kp = 1000 - kp, kq = 1000 - kq;
        }
    }
    if (kp != kq)
        return kp < kq ? -1 : 1;
    if (rp != rq)
        return rp < rq ? -1 : 1;
    if (cp != cq)
        return cp < cq ? -dir : dir;
    return 0;
}

int wf_horizontal_zone_in_layout_row(wf_zone_state *zstate, const wf_zone *z)
{
    const int level = wf_zone_in_layout_cell(z) ? 3 : 0;
    const int row = wf_layout_row(z->layoutcells[level]);
    wf_ls_finder *f = zstate->finder;
    for (int i = 0; i < f->nzones; ++i) {
        const wf_zone *o = f->zones[i];
        if (o == z || !wf_zone_live(o))
            continue;
        if (o->layoutowner == z->layoutowner && wf_layout_row(o->layoutcells[level]) == row &&
            wf_zone_unrotated(o))
            return 1;
    }
    return 0;
}

int zone_pair_compare_XY(const void *a, const void *b, void *c)
{
    const auto *rec = static_cast<const zone_order_args *>(c);
    const auto *p = static_cast<const wf_zone *>(a), *q = static_cast<const wf_zone *>(b);
    int h = 1;
    const int r = common_order(rec->pg, rec->zstate, p, q, &h);
    if (r != 2)
        return r;
    const bool one3 = wf_zone_in_layout_cell(p) != wf_zone_in_layout_cell(q);
    const bool differ = std::fabs(p->angle - q->angle) >= 0.0001;
    keyed_box P, Q;
    order_boxes(p, q, !(one3 || differ || wf_zone_unrotated(p) || h), &P, &Q);
    const int sign = reading_sign(rec->pg, rec->wlist, p, q);
    // On a right-to-left page, a zone of the other direction wholly above or below (a Latin
    // heading over a right-to-left paragraph) is read by height: the side order is for zones
    // beside each other.
    if (sign < 0 && p->rtl != q->rtl && (P.y0 >= Q.y1 || Q.y0 >= P.y1))
        return P.y1 > Q.y1 ? -1 : 1;
    return side_order(P, Q, sign);
}

int zone_pair_compare_YX_offset(const void *a, const void *b, void *c)
{
    const auto *rec = static_cast<const zone_order_args *>(c);
    const auto *p = static_cast<const wf_zone *>(a), *q = static_cast<const wf_zone *>(b);
    int h = 1;
    const int r = common_order(rec->pg, rec->zstate, p, q, &h);
    if (r != 2)
        return r;
    const bool same3 = wf_zone_in_layout_cell(p) == wf_zone_in_layout_cell(q);
    const bool agree = std::fabs(p->angle - q->angle) < 0.0001;
    keyed_box P, Q;
    order_boxes(p, q, same3 && agree && !wf_zone_unrotated(p) && !h, &P, &Q);
    const double t = std::min(P.y1 - P.y0, Q.y1 - Q.y0) / 2;
    if (P.y1 - Q.y1 > t)
        return -1;
    if (Q.y1 - P.y1 > t)
        return 1;
    if (P.x0 > Q.x0)
        return 1;
    if (Q.x0 > P.x0 || P.y1 > Q.y1)
        return -1;
    if (Q.y1 > P.y1)
        return 1;
    return 0;
}

int wf_check_zones_snip_equivalence(wf_word_list *wlist, int first, int second)
{
    if (first < 0 || second != first + 1 || second >= wlist->nwords)
        return 0;
    const wf_word *a = wlist->words[first], *b = wlist->words[second];
    if (a == nullptr || b == nullptr || a->nsnips == 0 || b->nsnips == 0)
        return 0;
    const wf_snippet *l = a->snips[a->nsnips - 1].snip, *f = b->snips[0].snip;
    if (l == nullptr || f == nullptr)
        return 0;
    return l->alpha == f->alpha && l->fontid == f->fontid && l->fontsize == f->fontsize ? 1 : 0;
}

namespace
{

bool same_owner_row(const wf_zone *a, const wf_zone *b)
{
    return a->layoutowner == b->layoutowner &&
           wf_layout_row(a->layoutcells[3]) == wf_layout_row(b->layoutcells[3]);
}

void move_before(wf_zone **zones, int from, int to)
{
    // moves zones[from] to directly before the zone now at position to
    wf_zone *z = zones[from];
    if (from < to) {
        std::copy(zones + from + 1, zones + to, zones + from);
        zones[to - 1] = z;
    } else {
        std::copy_backward(zones + to, zones + from, zones + from + 1);
        zones[to] = z;
    }
}

int chain_row(const wf_zone *z)
{
    return wf_layout_row(z->layoutcells[3] != 0 ? z->layoutcells[3] : z->layoutcells[0]);
}

bool chain_place(const wf_zone *a, const wf_zone *b)
{
    return a->layoutowner == b->layoutowner && chain_row(a) == chain_row(b);
}

void zonechaining_moves(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate)
{
    wf_ls_finder *f = zstate->finder;
    wf_zone **zs = f->zones;
    const int n = f->nzones;
    for (int k = n - 1; k >= 1; --k) {
        wf_zone *Z = zs[k];
        if (!wf_zone_live(Z) || Z->firstchain < 0)
            continue;
        for (int w = n - 1; w >= 0; --w) {
            wf_zone *W = zs[w];
            if (w == k || !wf_zone_live(W) || !same_owner_row(W, Z) ||
                W->lastchain + 1 != Z->firstchain)
                continue;
            if (w != k - 1) {
                move_before(zs, w, k);
                if (w > k)
                    ++k; // Z moved one place on
            }
            break;
        }
    }
    if (pg->set.zonechaining != 2)
        return;
    auto cont = [wlist](const wf_zone *a, const wf_zone *b) {
        return wf_check_zones_snip_equivalence(wlist, a->lastword, b->firstword) == 1;
    };
    for (int k = n - 1; k >= 1; --k) {
        wf_zone *Z = zs[k];
        if (!wf_zone_live(Z))
            continue;
        int taken = -1;
        for (int w = k - 1; w >= 2 && taken < 0; --w) {
            wf_zone *W = zs[w];
            if (!wf_zone_live(W) || !chain_place(W, Z) || cont(W, Z))
                continue;
            int x = w - 1;
            for (; x >= 0; --x) {
                wf_zone *X = zs[x];
                if (!wf_zone_live(X) || !chain_place(X, Z))
                    break;
                if (cont(X, Z)) {
                    taken = x;
                    break;
                }
                if (!cont(X, W))
                    break;
                W = X;
            }
            if (taken < 0 && x > 0) {
                wf_zone *Y = zs[x - 1];
                if (wf_zone_live(Y) && chain_place(Y, Z) && cont(Y, Z))
                    taken = x - 1;
            }
            if (taken <= 0)
                taken = -1;
        }
        if (taken > 0 && taken != k - 1)
            move_before(zs, taken, k);
    }
}

// Zones that the layout grid left in one cell are ordered by their boxes, and there a zone
// further left comes first. Under a section of two columns without space between the blocks
// the grid cannot part the column band from the lines below it, so a line under the section
// that starts at the left margin would come before the right column. A zone that crosses the
// gutter between two side-by-side columns and stands straight below both cuts the cell: it and
// the zones below it follow every other zone of the cell. One further down is no line under a
// section but a part of the page below a figure or a form field's label, and stays in place.
// Over the columns the grid joins a masthead or a centred title to them the same way, and the
// title, starting right of the left column, would come after it: a zone that crosses the gutter
// straight above both columns cuts the cell at its bottom, and it comes first.
constexpr size_t BAND_CUT_MAX_ZONES = 64; // per cell: the test looks at every triple

struct cell_zone {
    int pos;
    pdc_rectangle r;
    bool column; // more than two lines: a column, not a label of a figure
    double lineheight;
};

// Whether f crosses the gutter between columns a and b and stands below both (its top at
// most half its height into them) and close under the longer one: at most three heights of
// the taller type below it, room for an empty line and a paragraph's space. Lines under a
// section start within a height of it, and form labels under a pair lie four and more away.
bool side_by_side_columns(const cell_zone &a, const cell_zone &b)
{
    if (!a.column || !b.column || a.r.urx >= b.r.llx)
        return false;
    const double ha = a.r.ury - a.r.lly, hb = b.r.ury - b.r.lly;
    const double side = std::min(a.r.ury, b.r.ury) - std::max(a.r.lly, b.r.lly);
    return side > 0.5 * std::min(ha, hb);
}

bool crosses_under(const cell_zone &f, const cell_zone &a, const cell_zone &b)
{
    if (!side_by_side_columns(a, b))
        return false;
    const double reach = 0.5 * (f.r.ury - f.r.lly);
    const double close = 3 * std::max(a.lineheight, b.lineheight);
    return f.r.llx <= a.r.urx && f.r.urx >= b.r.llx && f.r.ury <= a.r.lly + reach &&
           f.r.ury <= b.r.lly + reach && f.r.ury >= std::min(a.r.lly, b.r.lly) - close;
}

// The same above the columns: f stands over the gutter between columns a and b (a masthead, a
// centred title or its subtitle over a section of columns), its bottom above both tops (1 pt
// tolerance) and at most three line heights of the columns' type above the higher one. It is
// read before both, and so are the zones above its bottom, when no zone reaches across it.
bool crosses_over(const cell_zone &f, const cell_zone &a, const cell_zone &b)
{
    if (!side_by_side_columns(a, b))
        return false;
    const double top = std::max(a.r.ury, b.r.ury);
    const double close = 3 * std::max(a.lineheight, b.lineheight);
    return f.r.llx <= a.r.urx && f.r.urx >= b.r.llx && f.r.lly >= top - 1.0 &&
           f.r.lly <= top + close;
}

// Where f cuts the cell: zones whose tops are at or below the height given (1 pt tolerance)
// follow the others. The top of a zone that crosses under two columns of the cell, the bottom
// of one that crosses over them; NaN when f does not cut.
double cell_cut(const cell_zone &f, std::span<const cell_zone> cell)
{
    for (const cell_zone &a : cell)
        for (const cell_zone &b : cell)
            if (&f != &a && &f != &b && crosses_under(f, a, b))
                return f.r.ury;
    bool over = false;
    for (const cell_zone &a : cell)
        for (const cell_zone &b : cell)
            over = over || (&f != &a && &f != &b && crosses_over(f, a, b));
    // only where the cell parts cleanly: no other zone reaches across f's bottom
    const double y = f.r.lly;
    for (const cell_zone &c : cell)
        over = over && (&c == &f || c.r.ury <= y + 1.0 || c.r.lly >= y - 1.0);
    return over ? y : std::nan("");
}

// Puts the zones of one cell that stand below a cut after the others, the order within each
// band kept; cell holds them by their place in the zone array.
void cut_cell(wf_zone **zones, std::span<const cell_zone> cell)
{
    if (cell.size() < 3 || cell.size() > BAND_CUT_MAX_ZONES)
        return;
    std::vector<double> cuts;
    for (const cell_zone &f : cell)
        if (const double y = cell_cut(f, cell); !std::isnan(y))
            cuts.push_back(y);
    if (cuts.empty())
        return;
    std::vector<std::pair<int, wf_zone *>> order;
    for (const cell_zone &c : cell) {
        int band = 0;
        for (double y : cuts)
            band += c.r.ury <= y + 1.0 ? 1 : 0;
        order.emplace_back(band, zones[c.pos]);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t k = 0; k < cell.size(); ++k)
        zones[cell[k].pos] = order[k].second;
}

void band_cuts(wf_ls_finder *f)
{
    wf_zone **zones = f->zones;
    const int nzones = f->nzones;
    std::vector<int> live;
    for (int i = 0; i < nzones; ++i)
        if (wf_upright_zone(zones[i]))
            live.push_back(i);
    std::stable_sort(live.begin(), live.end(),
                     [zones](int a, int b) { return wf_cell_before(zones[a], zones[b]); });
    std::vector<cell_zone> cell;
    for (size_t k = 0; k < live.size();) {
        size_t e = k + 1;
        while (e < live.size() && wf_same_cell(zones[live[k]], zones[live[e]]))
            ++e;
        cell.clear();
        for (size_t j = k; j < e; ++j) {
            const wf_zone *z = zones[live[j]];
            cell.push_back({live[j], wf_zone_bounds(z), wf_column_zone(z), z->lineheight});
        }
        cut_cell(zones, cell);
        k = e;
    }
}

// Section headings side by side over two columns (a two-column page whose right column opens
// with a section of its own) stand in a band above the columns, with the line above them or on
// their own, and the band is read before both columns. Each such heading, a line straight over
// a column of more than two lines and within its width, is moved to directly before its column
// when a second one stands level with it over a column beside its column. The moves run after
// the column continuations, which take the columns' bands as the grid made them: a short right
// column read after the left column's continuation gets its heading back there.
constexpr size_t HEADING_MAX_PAIRS = 64; // the side-by-side test looks at every two pairs

struct heading_pair {
    const wf_zone *head, *column;
    pdc_rectangle h, c;
};

double overlap(double a0, double a1, double b0, double b1)
{
    return std::min(a1, b1) - std::max(a0, b0);
}

bool level_with(const pdc_rectangle &a, const pdc_rectangle &b)
{
    return overlap(a.lly, a.ury, b.lly, b.ury) > 0.5 * std::min(a.ury - a.lly, b.ury - b.lly);
}

bool side_by_side(const heading_pair &a, const heading_pair &b)
{
    return a.column != b.column && level_with(a.h, b.h) && level_with(a.c, b.c) &&
           (a.c.urx < b.c.llx || b.c.urx < a.c.llx);
}

void heading_moves(wf_ls_finder *f)
{
    wf_zone **zones = f->zones;
    int one_line = 0;
    for (int i = 0; i < f->nzones && one_line < 2; ++i)
        one_line += wf_plain_zone(zones[i]) && zones[i]->lines == 1 ? 1 : 0;
    if (one_line < 2)
        return;
    const std::vector<wf_nearest> near = wf_get_nearest_zones(f);
    std::vector<heading_pair> pairs;
    for (int i = 0; i < f->nzones; ++i) {
        const wf_zone *h = zones[i];
        const int k = near[size_t(i)].down;
        if (!wf_plain_zone(h) || h->lines != 1 || k < 0 || near[size_t(k)].up != i)
            continue;
        const wf_zone *c = zones[k];
        const double gap = near[size_t(i)].gdown;
        if (!wf_plain_zone(c) || !wf_column_zone(c) || c->layoutowner != h->layoutowner ||
            c->includebox != h->includebox || !(gap > -1.0 && gap <= h->lineheight) ||
            wf_same_cell(h, c))
            continue;
        const heading_pair p{h, c, wf_zone_bounds(h), wf_zone_bounds(c)};
        if (p.h.llx < p.c.llx - 1.0 || p.h.urx > p.c.urx + 1.0)
            continue;
        if (pairs.size() == HEADING_MAX_PAIRS)
            return;
        pairs.push_back(p);
    }
    for (const heading_pair &p : pairs) {
        if (std::none_of(pairs.begin(), pairs.end(),
                         [&p](const heading_pair &q) { return side_by_side(p, q); }))
            continue;
        wf_zone **end = zones + f->nzones;
        const long from = std::find(zones, end, p.head) - zones;
        const long to = std::find(zones, end, p.column) - zones;
        if (from + 1 != to)
            move_before(zones, int(from), int(to));
    }
}

// A frame set at the right of a paragraph that wraps beside it and runs on under it: the
// paragraph's narrow lines are one zone, the frame's text a zone right of it, and the lines
// under both a zone that starts at the paragraph's edge and reaches under the frame, set close
// under the narrow lines without a paragraph's space. Left first, the frame would cut the
// paragraph; a frame at the left comes first by the side order, so one at the right is moved to
// before the paragraph too, and the paragraph reads whole. Side-by-side columns differ: the one
// beside is as wide as the left one, or the text under them starts a paragraph of its own.
constexpr int FRAME_MAX_ZONES = 16; // the zones of one frame beside a paragraph

// Whether F stands right of the narrow lines A (bounds a, two lines or more), within their
// height (half a line's tolerance), and narrower than they are. The frame is two lines or more:
// a single line right of a zone is rather a piece of a line (a formula's end, a label).
// A zone whose top is level with a's (0.5 pt) in type of a's line height is a cell of a table
// row beside a wrapped cell, no frame.
bool frame_beside(const wf_zone *A, const pdc_rectangle &a, const wf_zone *F)
{
    const pdc_rectangle f = wf_zone_bounds(F);
    const double lh = A->lineheight;
    const bool row_cell =
        std::fabs(f.ury - a.ury) <= 0.5 && std::fabs(F->lineheight - A->lineheight) <= 0.5;
    return f.llx > a.urx && f.ury <= a.ury + 0.5 * lh && f.lly >= a.lly - 0.5 * lh &&
           f.urx - f.llx < 0.9 * (a.urx - a.llx) && !row_cell;
}

// Whether b carries on the paragraph whose narrow lines a wrap beside the frame fr: it starts
// at a's edge, reaches under the frame's middle and is set close under a (its top at most a
// fifth of a line below a's bottom, the line boxes of a paragraph touching or overlapping).
bool wraps_under(const pdc_rectangle &a, double lh, const pdc_rectangle &fr, const pdc_rectangle &b)
{
    return std::fabs(b.llx - a.llx) <= 0.5 * lh && b.urx > 0.5 * (fr.llx + fr.urx) &&
           b.ury >= a.lly - 0.2 * lh && b.ury <= a.lly + lh;
}

void frames_before_wrapped_text(wf_ls_finder *f)
{
    wf_zone **zones = f->zones;
    const int n = f->nzones;
    for (int i = 0; i + 2 < n; ++i) {
        const wf_zone *A = zones[i];
        if (!wf_plain_zone(A) || A->lines < 2)
            continue;
        const pdc_rectangle a = wf_zone_bounds(A);
        const double lh = A->lineheight;
        auto with_a = [A](const wf_zone *z) {
            return wf_plain_zone(z) && z->layoutowner == A->layoutowner &&
                   z->includebox == A->includebox;
        };
        int e = i + 1, lines = 0;
        pdc_rectangle fr{};
        while (e < n && e - i <= FRAME_MAX_ZONES && with_a(zones[e]) &&
               frame_beside(A, a, zones[e])) {
            if (e == i + 1)
                fr = wf_zone_bounds(zones[e]);
            else
                wf_unite_rects(fr, wf_zone_bounds(zones[e]));
            lines += zones[e]->lines;
            ++e;
        }
        if (lines < 2 || e == n || e - i > FRAME_MAX_ZONES || !with_a(zones[e]) ||
            !wraps_under(a, lh, fr, wf_zone_bounds(zones[e])))
            continue;
        std::rotate(zones + i, zones + i + 1, zones + e);
        i = e;
    }
}

// A two-column page whose right column ends above a gap in the left one (the space of a section
// heading) is cut by the layout grid through that gap, and the band above, read column by column,
// puts the right column before the rest of the left one. When the bands straight under the pair
// hold only text that starts at the left column's edge and stays within its width, each close
// under the one before, and nothing stands below the right column within its width, the right
// column is over and those bands are the left column's continuation: they are read before the
// right column. A float set in the gap (a centred table or figure) starts inside the column,
// and a right column that goes on under other parts of the band (a sheet of many boxes) has text
// below it: both keep the band order. The matter at the foot of both columns is no such text: a
// line that reaches under the left column too (a running foot), and one level with text under
// the left column (each column's footnotes); where the band after the continuation holds such
// footnotes of both columns, the left ones still belong to the left column and the right column
// is read between them and its own.
constexpr int CONTINUATION_MAX_CHECKS = 16; // per page: each looks at every zone

struct band_run {
    int first, end; // positions in the zone array
};

// The next run of zones of one band from position i on: plain zones only.
band_run next_band(wf_zone **zones, int nzones, int i)
{
    if (i >= nzones || !wf_band_zone(zones[i]))
        return {i, i};
    int e = i + 1;
    while (e < nzones && wf_band_zone(zones[e]) && wf_same_band(zones[i], zones[e]))
        ++e;
    return {i, e};
}

// The first position after first (before end) from which every zone starts right of every zone
// from first on before it; end when there is none.
int left_part_end(wf_zone **zones, int first, int end)
{
    std::vector<double> lefts(size_t(end - first)); // the least left edge from each zone on
    for (int k = end - 1; k >= first; --k) {
        const double x = wf_zone_bounds(zones[k]).llx;
        lefts[size_t(k - first)] = k + 1 < end ? std::min(x, lefts[size_t(k + 1 - first)]) : x;
    }
    double right = wf_zone_bounds(zones[first]).urx;
    for (int k = first + 1; k < end; ++k) {
        if (lefts[size_t(k - first)] > right)
            return k;
        right = std::max(right, wf_zone_bounds(zones[k]).urx);
    }
    return end;
}

// Whether the band holds two columns side by side, the left one running lower: its zones in
// array order are those of the left column, then those of the right one (of like width, tops
// level). Gives the right column's first position, the left column's bounds and line height.
// Zones at the band's top over all the others (a paragraph over a section of columns) are no
// part of the pair. A stack of one-line zones as high as three lines (a table's rows) is a
// column too. The right column may also end up to a line lower than the left one's part of the
// band, when the cut went through a gap of the left column (a section heading's space) just
// under the right column's end: *level_ends says so, and the left column then has to go on
// as a column under the cut (column_continuations); balanced columns over a page's foot line
// (an index's) are no short right column.
bool short_right_pair(wf_zone **zones, band_run b, int *right, pdc_rectangle *L, double *lh,
                      bool *level_ends)
{
    std::vector<double> tops(size_t(b.end - b.first)); // the highest top from each zone on
    for (int k = b.end - 1; k >= b.first; --k) {
        const double t = wf_zone_bounds(zones[k]).ury;
        tops[size_t(k - b.first)] = k + 1 < b.end ? std::max(t, tops[size_t(k + 1 - b.first)]) : t;
    }
    int first = b.first;
    while (first + 1 < b.end &&
           wf_zone_bounds(zones[first]).lly >= tops[size_t(first + 1 - b.first)] - 1.0)
        ++first;
    // the left column ends where every zone after it starts right of every zone before: a
    // figure's labels in it (an axis label beside the plot's foot) start right of others
    const int split = left_part_end(zones, first, b.end);
    *L = wf_zone_bounds(zones[first]);
    *lh = zones[first]->lineheight;
    bool column = wf_column_zone(zones[first]);
    int k = first + 1;
    for (; k < split; ++k) {
        wf_unite_rects(*L, wf_zone_bounds(zones[k]));
        *lh = std::max(*lh, zones[k]->lineheight);
        column = column || wf_column_zone(zones[k]);
    }
    if (!(column || L->ury - L->lly > 3 * *lh) || k == b.end)
        return false;
    *right = k;
    pdc_rectangle R = wf_zone_bounds(zones[k]);
    for (; k < b.end; ++k) {
        const pdc_rectangle r = wf_zone_bounds(zones[k]);
        if (r.llx <= L->urx)
            return false;
        wf_unite_rects(R, r);
        *lh = std::max(*lh, zones[k]->lineheight);
    }
    const double wl = L->urx - L->llx, wr = R.urx - R.llx;
    *level_ends = L->lly > R.lly - *lh;
    return wr >= 0.5 * wl && wl >= 0.5 * wr && std::fabs(L->ury - R.ury) <= 2 * *lh &&
           L->lly < R.lly + *lh;
}

// Whether band b continues the left column L whose text so far ends at bottom. A block of lines
// set to the column's width may end a little further right (a justified line's last sign), a
// paragraph joined from parts of one line each too (column_zone: its rows stand on more lines);
// ragged lines (an index's entries, text set ragged right) may end anywhere short of a line
// height before the right column's left edge (reach): the lines beside the right column need not
// be the column's longest. A single line reaching further is a line under both. The continuation
// starts at the column's edge; a row of a table's cells (a cell wrapped to more lines than the
// column beside it reaches) has its other cells further in, their tops level with the first cell's
// (1 pt); once the column goes on, a float set inside it (a centred table, its caption) goes on
// with it, and the space over a later band of larger type (a section heading) is measured by that
// type. A float centred in the column directly under the cut starts further in above the text at
// the edge: no continuation.
bool continues_left(wf_zone **zones, band_run b, const pdc_rectangle &L, double lh, double bottom,
                    double reach, bool first = true)
{
    if (b.first == b.end)
        return false;
    double top = wf_zone_bounds(zones[b.first]).ury, own = lh, edge_top = -HUGE_VAL;
    for (int k = b.first; k < b.end; ++k) {
        const pdc_rectangle r = wf_zone_bounds(zones[k]);
        const double over = zones[k]->lines > 1 || wf_column_zone(zones[k]) ? 0.5 * lh : 2.0;
        if (r.llx < L.llx - 1.5 * lh || r.urx > std::max(L.urx + over, reach))
            return false;
        top = std::max(top, r.ury);
        own = std::max(own, zones[k]->lineheight);
        if (r.llx <= L.llx + 1.5 * lh)
            edge_top = std::max(edge_top, r.ury);
    }
    bool going_on = !first;
    for (int k = b.first; k < b.end; ++k) {
        const pdc_rectangle r = wf_zone_bounds(zones[k]);
        if (r.llx <= L.llx + 1.5 * lh) {
            going_on = true;
            continue;
        }
        if (!going_on && std::fabs(r.ury - edge_top) > 1.0)
            return false;
    }
    return top <= bottom + 1.0 && bottom - top <= 3 * (first ? lh : own);
}

// Where band c parts into a head that continues the left column L and the text under that head
// (a table's last row beside the paragraph that follows the section): the position of the first
// zone under the head, c.first when c does not part so. A head set nearer to the text under it
// than to the column over it is that text's heading (a section heading under two balanced
// columns, over a paragraph across the page), no end of the column.
int continuing_head(wf_zone **zones, band_run c, const pdc_rectangle &L, double lh, double bottom,
                    double reach)
{
    if (c.end - c.first < 2)
        return c.first;
    double head_bottom = wf_zone_bounds(zones[c.first]).lly;
    int k = c.first + 1;
    for (; k < c.end && wf_zone_bounds(zones[k]).ury > head_bottom + 1.0; ++k)
        head_bottom = std::min(head_bottom, wf_zone_bounds(zones[k]).lly);
    if (k == c.end)
        return c.first;
    double under_top = -HUGE_VAL;
    for (int j = k; j < c.end; ++j) {
        if (wf_zone_bounds(zones[j]).ury > head_bottom + 1.0)
            return c.first;
        under_top = std::max(under_top, wf_zone_bounds(zones[j]).ury);
    }
    // a heading set nearer to the text under it than to the column over it heads that text
    double head_top = -HUGE_VAL;
    for (int j = c.first; j < k; ++j)
        head_top = std::max(head_top, wf_zone_bounds(zones[j]).ury);
    if (bottom - head_top > head_bottom - under_top)
        return c.first;
    return continues_left(zones, {c.first, k}, L, lh, bottom, reach) ? k : c.first;
}

pdc_rectangle bounds_of(wf_zone **zones, int first, int end)
{
    pdc_rectangle u = wf_zone_bounds(zones[first]);
    for (int k = first + 1; k < end; ++k)
        wf_unite_rects(u, wf_zone_bounds(zones[k]));
    return u;
}

// Whether any text of the page stands below the right column R within its width, not reaching
// under the left column L and not level with text under L below the end of its continuation
// (bottom): then the column goes on further down and its top is no continuation of the left one.
bool text_under(const wf_ls_finder *f, const pdc_rectangle &R, const pdc_rectangle &L, double lh,
                double bottom)
{
    // the heights of that text under L, by bottom, each with the highest top so far
    std::vector<std::pair<double, double>> left;
    for (int k = 0; k < f->nzones; ++k) {
        const pdc_rectangle r = wf_zone_bounds(f->zones[k]);
        if (wf_zone_live(f->zones[k]) && r.urx > L.llx && r.llx < L.urx &&
            r.ury <= bottom + 0.5 * lh)
            left.emplace_back(r.lly, r.ury);
    }
    std::sort(left.begin(), left.end());
    for (size_t k = 1; k < left.size(); ++k)
        left[k].second = std::max(left[k].second, left[k - 1].second);
    auto level_with_left = [&left](const pdc_rectangle &r) {
        const double mid = 0.5 * (r.lly + r.ury);
        const auto it = std::upper_bound(left.begin(), left.end(), mid,
                                         [](double y, const auto &e) { return y < e.first; });
        return it != left.begin() && std::prev(it)->second >= mid;
    };
    for (int k = 0; k < f->nzones; ++k) {
        const wf_zone *z = f->zones[k];
        if (!wf_zone_live(z))
            continue;
        const pdc_rectangle r = wf_zone_bounds(z);
        if (r.ury <= R.lly + 1.0 && r.urx > R.llx && r.llx < R.urx && r.llx >= L.urx &&
            !level_with_left(r))
            return true;
    }
    return false;
}

// Where the band c after the left column's continuation parts its left column's footnotes from
// the right one's: the position of its first zone right of L when the zones before it continue
// L; c.first when it does not.
int foot_split(wf_zone **zones, band_run c, const pdc_rectangle &L, double lh, double bottom,
               double reach)
{
    int k = c.first;
    while (k < c.end && wf_zone_bounds(zones[k]).llx < L.urx)
        ++k;
    if (k == c.first || k == c.end || !continues_left(zones, {c.first, k}, L, lh, bottom, reach))
        return c.first;
    for (int j = k; j < c.end; ++j)
        if (wf_zone_bounds(zones[j]).llx < L.urx)
            return c.first;
    return k;
}

void column_continuations(wf_ls_finder *f)
{
    wf_zone **zones = f->zones;
    const int n = f->nzones;
    int i = 0, checked = 0;
    while (i < n) {
        const band_run b = next_band(zones, n, i);
        if (b.first == b.end) {
            ++i;
            continue;
        }
        i = b.end;
        int right = 0;
        pdc_rectangle L;
        double lh = 0;
        bool level_ends = false;
        if (!short_right_pair(zones, b, &right, &L, &lh, &level_ends))
            continue;
        double bottom = L.lly;
        int end = b.end;
        bool column_goes_on = false;
        const pdc_rectangle R = bounds_of(zones, right, b.end);
        const double reach = R.llx - lh;
        for (band_run c = next_band(zones, n, end);
             continues_left(zones, c, L, lh, bottom, reach, end == b.end);
             c = next_band(zones, n, end)) {
            for (int k = c.first; k < c.end; ++k) {
                bottom = std::min(bottom, wf_zone_bounds(zones[k]).lly);
                column_goes_on = column_goes_on || wf_column_zone(zones[k]);
            }
            end = c.end;
        }
        if (level_ends && !column_goes_on)
            continue;
        const band_run c = next_band(zones, n, end);
        if (const int head = continuing_head(zones, c, L, lh, bottom, reach); head != c.first) {
            for (int k = c.first; k < head; ++k)
                bottom = std::min(bottom, wf_zone_bounds(zones[k]).lly);
            end = head;
        }
        if (end == b.end || ++checked > CONTINUATION_MAX_CHECKS || text_under(f, R, L, lh, bottom))
            continue;
        end = foot_split(zones, next_band(zones, n, end), L, lh, bottom, reach);
        std::rotate(zones + right, zones + b.end, zones + end);
        i = end;
    }
}

// A line at the top or the foot of a page's zones with nothing level with it (a running head or
// foot at the margin over or under columns, a letter's lines stacked one under the other) is read
// first or last, where the page drew it so: a head at the right margin over the left column's
// first line comes before it, not after that column as the side order has it. The zones of one
// layout owner are peeled from the top while the highest is no column, nothing else stands level
// with it and it was drawn before every zone that the order puts before it; then from the foot
// the same way. A column's heading over a column that starts higher than the one beside it was
// drawn after that column and keeps its place. A zone is read first or last of its owner only:
// it is not moved across a zone of another owner (a figure's labels in a form of their own)
// that stands wholly above it (when peeled from the top) or below it (from the foot).
constexpr size_t MARGIN_LINE_MAX_ZONES = 256;  // per owner: each peel looks at all its zones
constexpr size_t MARGIN_LINE_MAX_SPAN = 65536; // per page: zones of other owners looked at

bool level_zones(const pdc_rectangle &a, const pdc_rectangle &b)
{
    return std::min(a.ury, b.ury) - std::max(a.lly, b.lly) > 0.0;
}

void peel_cell(wf_zone **zones, std::vector<int> &pos, size_t *span)
{
    if (pos.size() < 3 || pos.size() > MARGIN_LINE_MAX_ZONES)
        return;
    // the zones of other owners between two of this one's: the highest bottom and the lowest
    // top in each gap (gap k lies after pos[k])
    const size_t width = size_t(pos.back() - pos.front());
    if (width > *span)
        return;
    *span -= width;
    std::vector<double> gap_bottom(pos.size(), -HUGE_VAL), gap_top(pos.size(), HUGE_VAL);
    for (size_t k = 0; k + 1 < pos.size(); ++k)
        for (int j = pos[k] + 1; j < pos[k + 1]; ++j) {
            if (!wf_zone_live(zones[j]))
                continue;
            const pdc_rectangle r = wf_zone_bounds(zones[j]);
            gap_bottom[k] = std::max(gap_bottom[k], r.lly);
            gap_top[k] = std::min(gap_top[k], r.ury);
        }
    std::vector<wf_zone *> order;
    for (int p : pos)
        order.push_back(zones[p]);
    size_t first = 0, last = order.size(); // the zones not yet peeled
    // which of the rest stands out at the edge: the highest top (top) or the lowest bottom
    auto peel = [&](bool top) {
        size_t best = first;
        for (size_t k = first; k < last; ++k) {
            const pdc_rectangle r = wf_zone_bounds(order[k]), b = wf_zone_bounds(order[best]);
            if (top ? r.ury > b.ury : r.lly < b.lly)
                best = k;
        }
        const wf_zone *z = order[best];
        const pdc_rectangle r = wf_zone_bounds(z);
        if (wf_column_zone(z))
            return false;
        // the slots the peel carries z across: from first to best, or best to last
        for (size_t k = top ? first : best; k < (top ? best : last - 1); ++k)
            if (top ? gap_bottom[k] >= r.ury - 1.0 : gap_top[k] <= r.lly + 1.0)
                return false;
        for (size_t k = first; k < last; ++k) {
            if (k == best)
                continue;
            if (level_zones(r, wf_zone_bounds(order[k])))
                return false;
            // drawn before every zone the order puts before it (after every one after it)
            if (top && k < best && order[k]->firstword < z->firstword)
                return false;
            if (!top && k > best && order[k]->firstword > z->firstword)
                return false;
        }
        if (top) {
            std::rotate(order.begin() + long(first), order.begin() + long(best),
                        order.begin() + long(best) + 1);
            ++first;
        } else {
            std::rotate(order.begin() + long(best), order.begin() + long(best) + 1,
                        order.begin() + long(last));
            --last;
        }
        return true;
    };
    while (last - first > 1 && peel(true)) {
    }
    while (last - first > 1 && peel(false)) {
    }
    for (size_t k = 0; k < pos.size(); ++k)
        zones[pos[k]] = order[k];
}

void margin_lines(wf_ls_finder *f)
{
    wf_zone **zones = f->zones;
    std::vector<int> live;
    for (int i = 0; i < f->nzones; ++i)
        if (wf_plain_zone(zones[i]))
            live.push_back(i);
    // the zones of one layout owner and include box, whatever cells the grid gave them: a head
    // at the right margin may get a cell of its own beside the left column's first line
    auto area_before = [zones](int a, int b) {
        return std::make_pair(zones[a]->layoutowner, zones[a]->includebox) <
               std::make_pair(zones[b]->layoutowner, zones[b]->includebox);
    };
    std::stable_sort(live.begin(), live.end(), area_before);
    std::vector<int> pos;
    size_t span = MARGIN_LINE_MAX_SPAN;
    for (size_t k = 0; k < live.size();) {
        size_t e = k + 1;
        while (e < live.size() && !area_before(live[k], live[e]))
            ++e;
        pos.assign(live.begin() + long(k), live.begin() + long(e));
        std::sort(pos.begin(), pos.end());
        peel_cell(zones, pos, &span);
        k = e;
    }
}

// A right-aligned line over a left-aligned one of the same text block (a letter's date over
// its salutation, beside a sidebar that keeps them in one band with it): both end where the
// block under them ends, one at its right edge, the other at its left, and the side order put
// the left one first. The right one, wholly above the left one and at most three line heights
// over it, with the same block the nearest under both, is read before it.
constexpr size_t RIGHT_LINE_MAX_PAIRS = 256; // per page: pairs of lines over one block

void right_aligned_lines(wf_ls_finder *f)
{
    wf_zone **zones = f->zones;
    const int n = f->nzones;
    int lines = 0;
    for (int i = 0; i < n && lines < 2; ++i)
        lines += wf_plain_zone(zones[i]) && !wf_column_zone(zones[i]) ? 1 : 0;
    if (lines < 2)
        return;
    const std::vector<wf_nearest> near = wf_get_nearest_zones(f);
    // the lines over each block, by the block's position
    std::vector<std::pair<int, int>> over; // block, line
    for (int i = 0; i < n; ++i) {
        const int c = near[size_t(i)].down;
        if (c >= 0 && wf_plain_zone(zones[i]) && !wf_column_zone(zones[i]) &&
            wf_plain_zone(zones[c]))
            over.emplace_back(c, i);
    }
    std::sort(over.begin(), over.end());
    std::vector<std::pair<wf_zone *, wf_zone *>> moves; // the right line, the left one
    size_t pairs = 0;
    for (size_t k = 0; k < over.size();) {
        size_t e = k + 1;
        while (e < over.size() && over[e].first == over[k].first)
            ++e;
        const wf_zone *C = zones[over[k].first];
        const pdc_rectangle rc = wf_zone_bounds(C);
        for (size_t a = k; a < e; ++a)
            for (size_t b = k; b < e && pairs < RIGHT_LINE_MAX_PAIRS; ++b) {
                if (a == b)
                    continue;
                ++pairs;
                wf_zone *P = zones[over[a].second], *Q = zones[over[b].second];
                const pdc_rectangle rp = wf_zone_bounds(P), rq = wf_zone_bounds(Q);
                const double lh = std::max(P->lineheight, Q->lineheight);
                if (P->includebox != Q->includebox || P->layoutowner != Q->layoutowner ||
                    !(lh > 0) || rp.llx <= rq.urx || rp.lly < rq.ury - 1.0 ||
                    rp.lly - rq.ury > 3 * lh || rc.ury > rq.lly + 1.0 ||
                    std::fabs(rp.urx - rc.urx) > lh || std::fabs(rq.llx - rc.llx) > lh)
                    continue;
                moves.emplace_back(P, Q);
            }
        k = e;
    }
    for (const auto &[P, Q] : moves) {
        wf_zone **end = zones + n;
        const long from = std::find(zones, end, P) - zones;
        const long to = std::find(zones, end, Q) - zones;
        if (from > to)
            move_before(zones, int(from), int(to));
    }
}

// The passes after the sort by columns, in the order they run (rules 11 to 16 above).
using column_pass = void (*)(wf_ls_finder *f);
constexpr column_pass column_passes[] = {
    band_cuts,    frames_before_wrapped_text, column_continuations, heading_moves,
    margin_lines, right_aligned_lines};

} // namespace

void wf_sort_zones(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate, int mode)
{
    zone_order_args args{pg, wlist, zstate};
    wf_ls_finder *f = zstate->finder;
    const char *title =
        mode == 0 ? "\n\tList of zones, sorted by columns" : "\n\tList of zones, sorted by rows";
    wf_cocktail_sort(reinterpret_cast<void **>(f->zones), f->nzones,
                     mode == 0 ? zone_pair_compare_XY : zone_pair_compare_YX_offset, &args);
    if (mode == 0)
        for (const column_pass pass : column_passes)
            pass(f);
    if (pg->set.zonechaining == 1 || pg->set.zonechaining == 2)
        zonechaining_moves(pg, wlist, zstate);
    wf_logg_protocol_zone_list(pg, zstate, 4, trc_zones, title);
}
