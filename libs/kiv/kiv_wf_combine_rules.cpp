// The rules of the zone combination: before the merge, a list's hanging terms join their texts
// (wf_list_terms) and the padded rows of a two-column table join one another (wf_table_stacks);
// in the merge, a full-width line does not carry a block across a gutter
// (wf_line_carries_across_gutter) and a heading or paragraph at a table's edge stays out of it
// (wf_apart_from_stack); after it, a padded table's wrapped cells take their further lines
// (wf_join_wrapped_cells). Their place in the list of reading rules: kiv_wf_zone_order.cpp.
#include "kiv_wf_combine_rules.h"

#include "kiv_wf_tables.h"
#include "kiv_wf_util.h"
#include "kiv_wf_words.h"
#include "pc_logging.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace
{

constexpr double FAR = 2147483647.0;

// The bounds of a zone's row cells; false for a zone without any.
bool cells_bounds(const wf_zone *z, pdc_rectangle *out)
{
    bool any = false;
    for (int i = 0; i < z->rows.count; ++i) {
        pdc_rectangle b;
        if (z->rows.rows[i] == nullptr || !wf_row_cells_bounds(*z->rows.rows[i], &b))
            continue;
        if (any)
            wf_unite_rects(*out, b);
        else
            *out = b;
        any = true;
    }
    return any;
}

} // namespace

// Whether line B, of width wb, wider than the block A of width wa it is straight over or under
// (a full-width line over a column), would carry the block across a gutter into the zone beside
// it: the merged box U meets another zone.
bool wf_line_carries_across_gutter(const wf_page_state *pg, wf_zone_state *zstate, int ia, int ib,
                                   double wa, double wb, wf_box *U)
{
    return wb > wa && wf_check_zones_over_intersection(pg, zstate, 0, ia, ib, U) != 1;
}

// Whether a zone standing wholly above or below the two-column table of the other zone is no
// part of the table: beginning at the table's edge, just left of its cells (a table of padded
// cells), text that crosses the gap between the table's two places (a paragraph set close under
// it) or a line of its own (a heading over it). Lines begun at a cell's place or further out are
// a list's labels, values and headings and stay with it. The table stays a zone of its own,
// found as a table, read after its heading and before the text under it.
bool wf_apart_from_stack(const wf_zone *a, const wf_zone *b)
{
    const wf_zone *t = a->stack.h > 0 ? a : b, *l = t == a ? b : a;
    if (!(t->stack.h > 0) || l->stack.h > 0)
        return false;
    // the cells' bounds (the words'): zone boxes are grown by merging, some more than others
    pdc_rectangle rl{};
    if (!cells_bounds(l, &rl))
        return false;
    // wholly above the table's first line or under its last one
    const double tol = 0.2 * t->stack.h, x1 = t->stack.x1;
    if (!(rl.lly > t->stack.top + 0.5 * t->stack.h || rl.ury < t->stack.bottom))
        return false;
    if (!wf_at_table_edge(rl.llx, t->stack))
        return false;
    return rl.urx > x1 + tol || (l->lines == 1 && l->parts <= 1);
}

namespace
{

// A list whose terms hang at the left of their text (a glossary of
// hanging-indent paragraphs, term, tab, text; a list whose labels stand in a box of their own).
// The term is a one-line zone level with the first line of its text's zone, which starts right
// of it; the text's further lines stand under its first line, so nothing stands under the term
// beside them. Left apart, the terms of such a list, each further left than the texts, are read
// as a column of their own (or join one another into one); each term joins its text's zone
// instead. A text of one line is a table row as much as a list item: it takes its term only
// where nothing stands level with them further right or left and another item of the list is
// aligned with it at both places, next to it. Term and text in different cells of a supertable are
// the supertable's to order.
//
// A list's mark (a bullet, a dash, a number or letter with its stop or brackets) is such a term
// too, of whatever size: it stands level with the middle of its item's first line rather than
// with its top, and a bullet's item of one line takes it as well. A term that stands in a column
// of its own (a figure's label over a column's lines, beside the next column's text) is no term:
// a block of two lines or more reaches from under or over it further right, up to the text.
constexpr int LIST_TERM_MAX_TESTS = 256; // per page: each test looks at every zone
constexpr int LIST_TERM_MAX_LEVEL = 64;  // zones level with a term looked at

struct list_term {
    int term, text; // positions in the zone array
    pdc_rectangle t, x;
};

// Whether text zone x (bounds rx) may take the one-line zone t (bounds rt) as its term: level
// tops, x right of t by half a line height or more (a tab, not a formula's next part) and within
// an indent of at most 15 line heights, one font size, one include box and supertable cell
// (none).
bool term_beside(const wf_zone *t, const pdc_rectangle &rt, const wf_zone *x,
                 const pdc_rectangle &rx)
{
    const double h = rt.ury - rt.lly;
    const double indent = rx.llx - rt.llx;
    return x != t && wf_plain_zone(x) && x->includebox == t->includebox &&
           std::fabs(x->fontsize - t->fontsize) <= 2.0 && x->layoutowner == t->layoutowner &&
           x->layoutcells[3] == t->layoutcells[3] && std::fabs(rx.ury - rt.ury) <= 0.2 * h &&
           rx.ury - rx.lly >= 0.8 * h && rx.llx >= rt.urx + 0.5 * h && indent <= 15 * h;
}

// How zone t reads as a list's mark: 2 a bullet or dash, 1 a number or letter with its stop or
// brackets ("1.", "a)", "(iv)"), 0 no mark.
int list_mark(const wf_word_list *wlist, const wf_zone *t)
{
    if (t->flags & WF_ZF_BULLET)
        return 2;
    if (t->lines != 1 || t->firstword != t->lastword || t->firstword < 0 ||
        t->firstword >= wlist->nwords || wlist->words[t->firstword] == nullptr)
        return 0;
    const wf_word *w = wlist->words[t->firstword];
    const size_t n = wf_us_len(w->text);
    const uint16_t *u = wf_us_ptr(w->text);
    if (u == nullptr || n == 0 || n > 6)
        return 0;
    static constexpr uint16_t bullets[] = {0x2022, 0x2023, 0x2043, 0x25E6, 0x25AA, 0x25AB,
                                           0x25A0, 0x25A1, 0x25CF, 0x25CB, 0x25BA, 0x25B8,
                                           0x27A2, 0x2013, 0x2014, 0x2212, 0x2219, 0x2217,
                                           0x00B7, '-',    '*',    0xF0B7, 0xF0A7, 0xF076};
    if (n == 1)
        return std::find(std::begin(bullets), std::end(bullets), u[0]) != std::end(bullets) ? 2 : 0;
    size_t i = 0;
    const bool open = u[0] == '(';
    i += open ? 1 : 0;
    const size_t start = i;
    auto digit = [](uint16_t c) { return c >= '0' && c <= '9'; };
    auto letter = [](uint16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto roman = [](uint16_t c) {
        return c == 'i' || c == 'v' || c == 'x' || c == 'I' || c == 'V' || c == 'X';
    };
    if (i < n && digit(u[i])) {
        while (i < n && i - start < 3 && digit(u[i]))
            ++i;
    } else if (i < n && letter(u[i])) {
        ++i;
        while (i < n && i - start < 4 && roman(u[i - 1]) && roman(u[i]))
            ++i;
    }
    if (i == start || i + 1 != n)
        return 0;
    return u[i] == ')' || (!open && u[i] == '.') ? 1 : 0;
}

// Whether mark t (its own bounds rm, not the room a bullet's zone is given) stands before the
// first line of text zone x: its middle within that line's height, x right of it within an
// indent of 15 line heights, one include box and supertable cell.
bool mark_beside(const wf_zone *t, const pdc_rectangle &rm, const wf_zone *x,
                 const pdc_rectangle &rx)
{
    const double full = rx.ury - rx.lly;
    const double lh = x->lineheight > 0 ? std::min(x->lineheight, full) : full;
    const double mid = 0.5 * (rm.lly + rm.ury), h = std::max(lh, rm.ury - rm.lly);
    return x != t && wf_plain_zone(x) && x->includebox == t->includebox &&
           x->layoutowner == t->layoutowner && x->layoutcells[3] == t->layoutcells[3] && lh > 0 &&
           mid <= rx.ury && mid >= rx.ury - lh && rx.llx >= rm.urx && rx.llx - rm.llx <= 15 * h;
}

// Whether the one-line zone t (bounds rt, height h) stands in a column apart from the text x
// right of it: a block of two lines or more other than both reaches from under or over t's
// right end further right, but ends before x begins.
bool column_apart(const wf_ls_finder *f, const wf_zone *t, const pdc_rectangle &rt,
                  const wf_zone *x, const pdc_rectangle &rx, double h)
{
    for (int k = 0; k < f->nzones; ++k) {
        const wf_zone *z = f->zones[k];
        if (z == t || z == x || !wf_plain_zone(z) || z->lines < 2)
            continue;
        const pdc_rectangle q = wf_zone_bounds(z);
        if (q.llx < rt.urx && q.urx > rt.urx + 0.5 * h && q.urx < rx.llx)
            return true;
    }
    return false;
}

// Whether any live zone but a and b meets the rectangle r (a positive area in common).
bool meets_other(const wf_ls_finder *f, const wf_zone *a, const wf_zone *b, const pdc_rectangle &r)
{
    if (!(r.urx > r.llx) || !(r.ury > r.lly))
        return false;
    for (int k = 0; k < f->nzones; ++k) {
        const wf_zone *z = f->zones[k];
        if (z == a || z == b || !wf_zone_live(z))
            continue;
        const pdc_rectangle q = wf_zone_bounds(z);
        if (q.llx < r.urx && q.urx > r.llx && q.lly < r.ury && q.ury > r.lly)
            return true;
    }
    return false;
}

// The term and text pairs of the page's hanging lists.
std::vector<list_term> find_list_terms(const wf_ls_finder *f, const wf_word_list *wlist)
{
    std::vector<list_term> out;
    std::vector<std::pair<double, int>> tops; // plain zones by top
    for (int i = 0; i < f->nzones; ++i)
        if (wf_plain_zone(f->zones[i]))
            tops.emplace_back(wf_zone_bounds(f->zones[i]).ury, i);
    std::sort(tops.begin(), tops.end());
    std::vector<list_term> one_line; // texts of one line, kept when another item is aligned
    int tests = 0;
    for (const auto &[top, it] : tops) {
        const wf_zone *t = f->zones[it];
        if (t->lines != 1)
            continue;
        pdc_rectangle rt = wf_zone_bounds(t);
        const int mark = list_mark(wlist, t);
        if (mark != 0)
            cells_bounds(t, &rt); // the mark's own box: a bullet's zone is given room after it
        const double h = rt.ury - rt.lly;
        if (!(h > 0))
            continue;
        // the nearest text level with the term, right of it: a mark's text may stand higher,
        // its first line of larger type than the mark
        const double reach = mark != 0 ? std::max(0.2 * h, 4.0 * h) : 0.2 * h;
        int best = -1;
        pdc_rectangle rb{};
        auto k = std::lower_bound(tops.begin(), tops.end(), std::make_pair(top - 0.2 * h, -1));
        for (int seen = 0; k != tops.end() && k->first <= top + reach && seen < LIST_TERM_MAX_LEVEL;
             ++k, ++seen) {
            const wf_zone *x = f->zones[k->second];
            const pdc_rectangle rx = wf_zone_bounds(x);
            const bool beside =
                term_beside(t, rt, x, rx) || (mark != 0 && mark_beside(t, rt, x, rx));
            if (beside && (best < 0 || rx.llx < rb.llx)) {
                best = k->second;
                rb = rx;
            }
        }
        if (best < 0 || ++tests > LIST_TERM_MAX_TESTS)
            continue;
        const wf_zone *x = f->zones[best];
        if (column_apart(f, t, rt, x, rb, h))
            continue;
        if (mark == 2 && x->lines == 1) {
            out.push_back({it, best, rt, rb}); // a bullet's item of one line
            continue;
        }
        if (x->lines > 1) {
            // hanging: nothing under the term beside the text, and the text no narrower than
            // the term's room
            const pdc_rectangle under{rt.llx, rb.lly + 1.0, rb.llx - 1.0, rt.lly - 1.0};
            if (rb.urx - rb.llx >= rb.llx - rt.llx && !meets_other(f, t, x, under))
                out.push_back({it, best, rt, rb});
            continue;
        }
        // a row of two: nothing beside it further right or left (the columns of a grid); a
        // number's item may stand beside a column of its own (a slide's second column)
        const pdc_rectangle right{rb.urx + 1.0, rb.lly + 0.2 * h, FAR, rb.ury - 0.2 * h};
        const pdc_rectangle left{-FAR, rt.lly + 0.2 * h, rt.llx - 1.0, rt.ury - 0.2 * h};
        if (mark != 0 || (!meets_other(f, t, x, right) && !meets_other(f, t, x, left)))
            one_line.push_back({it, best, rt, rb});
    }
    auto aligned = [](const list_term &a, const list_term &b) {
        const double tol = 0.2 * (a.t.ury - a.t.lly);
        return &a != &b && std::fabs(a.t.llx - b.t.llx) <= tol &&
               std::fabs(a.x.llx - b.x.llx) <= tol;
    };
    const size_t hanging = out.size();
    // the terms of all candidate items: what may stand between two items of one list
    std::vector<char> is_term(static_cast<size_t>(f->nzones), 0);
    for (const list_term &q : out)
        is_term[static_cast<size_t>(q.term)] = 1;
    for (const list_term &q : one_line)
        is_term[static_cast<size_t>(q.term)] = 1;
    // whether nothing but other items' terms stands at the terms' place between a and b (lines
    // side by side, every second one a row, have their other lines there)
    auto adjacent = [&](const list_term &a, const list_term &b) {
        const list_term &up = a.t.ury >= b.t.ury ? a : b, &down = &up == &a ? b : a;
        const pdc_rectangle gap{std::min(a.t.llx, b.t.llx), down.t.ury + 1.0,
                                std::max(a.t.urx, b.t.urx), up.t.lly - 1.0};
        if (!(gap.urx > gap.llx) || !(gap.ury > gap.lly))
            return true;
        for (int k = 0; k < f->nzones; ++k) {
            const wf_zone *z = f->zones[k];
            if (is_term[static_cast<size_t>(k)] || !wf_zone_live(z))
                continue;
            const pdc_rectangle q = wf_zone_bounds(z);
            if (q.llx < gap.urx && q.urx > gap.llx && q.lly < gap.ury && q.ury > gap.lly)
                return false;
        }
        return true;
    };
    for (const list_term &p : one_line) {
        // another item of the list aligned at both places, the nearest above or below with
        // nothing else between them at the terms' place; the pairs are few (a bounded count)
        const list_term *above = nullptr, *below = nullptr;
        auto consider = [&](const list_term &q) {
            if (!aligned(p, q))
                return;
            if (q.t.ury > p.t.ury && (above == nullptr || q.t.ury < above->t.ury))
                above = &q;
            if (q.t.ury < p.t.ury && (below == nullptr || q.t.ury > below->t.ury))
                below = &q;
        };
        std::for_each(out.begin(), out.begin() + long(hanging), consider);
        std::for_each(one_line.begin(), one_line.end(), consider);
        if ((above != nullptr && adjacent(p, *above)) || (below != nullptr && adjacent(p, *below)))
            out.push_back(p);
    }
    // a text takes one term, the nearest
    std::sort(out.begin(), out.end(), [](const list_term &a, const list_term &b) {
        return a.text != b.text ? a.text < b.text : a.t.urx > b.t.urx;
    });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const list_term &a, const list_term &b) { return a.text == b.text; }),
              out.end());
    return out;
}

} // namespace

void wf_list_terms(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate)
{
    wf_ls_finder *f = zstate->finder;
    const std::vector<list_term> pairs = find_list_terms(f, wlist);
    if (pairs.empty())
        return;
    wf_zone_relabel relabel(f);
    for (const list_term &p : pairs) {
        wf_zone *t = f->zones[p.term], *x = f->zones[p.text];
        if (!wf_zone_live(t) || !wf_zone_live(x))
            continue;
        wf_box U = x->box;
        const pdc_matrix m = wf_zone_orientation(x);
        wf_get_box_union(&U, &t->box, &m);
        if (kiv_pdc_logg_is_enabled(pg->core, 3, trc_zones)) {
            kiv_pdc_logg(pg->core, "\n\t\tZone %d combined with zone %d (list term)", t->number,
                         x->number);
            wf_logg_zone_box(pg, U);
        }
        wf_combine_absorb(pg, wlist, x, t, U, &relabel);
    }
    relabel.flush(wlist);
}

// A cell that wraps continues on lines of one cell under its row. Where the table's rows stand
// further apart than the lines of a cell (padded cells), such a line, begun at the place of a
// cell above it that it follows at less than the rows' distance (a left cell only when that
// cell fills its column), is that cell's further line: its box joins the cell's and it is no
// row of its own, so the table reads the cell whole before the cell beside it.
void wf_join_wrapped_cells(wf_zone *Z, const wf_stack_row &R)
{
    const double tol = 0.2 * R.h, d = R.x1 - R.x0;
    auto at = [tol](const wf_row_cell *c, double place) {
        return std::fabs(c->box.c[0].x - place) <= tol;
    };
    auto top = [](const wf_row *r) { return r->cells[0]->box.c[1].y; };
    std::vector<wf_row *> rows;
    for (int i = 0; i < Z->rows.count; ++i) {
        wf_row *r = Z->rows.rows[i];
        if (r != nullptr && r->ncells > 0 && r->cells[0] != nullptr)
            rows.push_back(r);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const wf_row *a, const wf_row *b) { return top(a) > top(b); });
    // the distance of the table's rows: the least drop between consecutive rows of two cells
    double pitch = 0, last = 0;
    bool seen = false;
    for (const wf_row *r : rows) {
        if (r->ncells != 2 || r->cells[1] == nullptr || !at(r->cells[0], R.x0) ||
            !at(r->cells[1], R.x1))
            continue;
        const double y = r->cells[0]->box.c[0].y;
        if (seen && last - y > 0.5 * R.h)
            pitch = pitch == 0 ? last - y : std::min(pitch, last - y);
        last = y;
        seen = true;
    }
    if (!(pitch > 0))
        return;
    std::vector<char> gone(rows.size(), 0);
    size_t ngone = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
        wf_row *c = rows[k];
        if (c->ncells != 1)
            continue;
        wf_row_cell *cc = c->cells[0];
        const double place = at(cc, R.x0) ? R.x0 : at(cc, R.x1) ? R.x1 : -1;
        if (place < 0 || (place == R.x0 && !(cc->box.c[3].x < R.x1 - tol)))
            continue;
        // the nearest row above with a cell at that place, among the few rows just above
        constexpr size_t near = 16;
        wf_row_cell *above = nullptr;
        size_t ja = 0;
        for (size_t j = k, looked = 0; j-- > 0 && above == nullptr && looked < near; ++looked) {
            const wf_row *a = rows[j];
            if (gone[j])
                continue;
            for (int i = 0; i < a->ncells; ++i)
                if (a->cells[i] != nullptr && at(a->cells[i], place)) {
                    above = a->cells[i];
                    ja = j;
                }
        }
        if (above == nullptr)
            continue;
        const double drop = above->box.c[0].y - cc->box.c[0].y;
        if (!(drop > 0.5 * R.h && drop < 0.85 * pitch))
            continue;
        if (place == R.x0 && !(above->box.c[3].x - R.x0 >= 0.5 * d))
            continue;
        wf_get_box_union(&above->box, &cc->box, &c->matrix);
        gone[k] = 1;
        ++ngone;
        // the cells level with it reach as far down, as the row's cells do in a bordered table
        // (a cell of one line beside a taller one would count as spanning the row's half)
        const double bottom = above->box.c[0].y;
        for (size_t j = ja > near ? ja - near : 0; j < rows.size() && j <= ja + near; ++j)
            for (int i = 0, n = rows[j]->ncells; i < n; ++i) {
                const wf_row *r = rows[j];
                wf_row_cell *x = r->cells[i];
                if (x != nullptr && x != above && r != c &&
                    std::fabs(x->box.c[1].y - above->box.c[1].y) <= tol && x->box.c[0].y > bottom)
                    x->box.c[0].y = x->box.c[3].y = bottom;
            }
    }
    if (ngone == 0)
        return;
    std::vector<const wf_row *> joined;
    for (size_t k = 0; k < rows.size(); ++k)
        if (gone[k])
            joined.push_back(rows[k]);
    std::sort(joined.begin(), joined.end(), std::less<const wf_row *>());
    int m = 0;
    for (int i = 0; i < Z->rows.count; ++i)
        if (!std::binary_search(joined.begin(), joined.end(), Z->rows.rows[i],
                                std::less<const wf_row *>()))
            Z->rows.rows[m++] = Z->rows.rows[i];
    Z->rows.count = m;
}

// The rows of a two-column table whose cells are padded (Writer's default table) stand further
// apart than the lines of a block, so each row is a zone of its own and no zone holds the table.
// The rows word formation kept whole (two_column_table_row) give the table's two places: a zone
// holding such a row takes the zones right under it that go on with the table, within a line
// height under its bottom: a zone of rows at the same two places, or a row whose cells were
// drawn apart (a zone beginning at each place, their tops level; the left one a cell that wraps).
// Nothing else may stand in the joined box. The table then is one zone, found as a table.
constexpr int TABLE_STACK_MAX_JOINS = 256;  // per page: each join looks at every zone
constexpr int TABLE_STACK_MAX_SCANS = 1024; // per page: looks for zones under a table
constexpr int TABLE_STACK_MAX_LEVEL = 64;   // zones under a table looked at for a row's cell

void wf_table_stacks(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate)
{
    wf_ls_finder *f = zstate->finder;
    if (f->stackrows.empty())
        return;
    const int n = f->nzones;
    int top = -1;
    for (int i = 0; i < n; ++i)
        if (wf_zone_live(f->zones[i]))
            top = std::max(top, f->zones[i]->number);
    if (top < 0 || top >= 4 * n + 16)
        return;
    std::vector<int> pos(size_t(top) + 1, -1); // zone number -> array position
    for (int i = 0; i < n; ++i)
        if (wf_zone_live(f->zones[i]))
            pos[size_t(f->zones[i]->number)] = i;
    struct zone_words {
        pdc_rectangle r{};                 // bounds of its words
        bool any = false;                  // it has words
        const wf_stack_row *row = nullptr; // one of its table rows
    };
    std::vector<zone_words> info(static_cast<size_t>(n));
    for (int i = 0; i < wlist->nwords; ++i) {
        const wf_word *w = wlist->words[i];
        if (w == nullptr || w->zoneslot <= 0 || w->zoneslot - 1 > top)
            continue;
        const int z = pos[size_t(w->zoneslot - 1)];
        if (z < 0)
            continue;
        zone_words &zw = info[size_t(z)];
        pdc_rectangle b;
        wf_get_box_bounds(&w->box, &b);
        if (zw.any)
            wf_unite_rects(zw.r, b);
        else
            zw.r = b;
        zw.any = true;
        if (zw.row == nullptr)
            zw.row = wf_stack_row_of(f, w->line);
    }
    std::vector<int> stacks; // zones holding a table row, the highest first
    for (int i = 0; i < n; ++i)
        if (info[size_t(i)].row != nullptr && wf_plain_zone(f->zones[i]))
            stacks.push_back(i);
    std::stable_sort(stacks.begin(), stacks.end(),
                     [&](int a, int b) { return info[size_t(a)].r.ury > info[size_t(b)].r.ury; });
    wf_zone_relabel relabel(f);
    int joins = 0, scans = 0;
    for (int s : stacks) {
        wf_zone *S = f->zones[s];
        if (!wf_zone_live(S))
            continue;
        const wf_stack_row R = *info[size_t(s)].row;
        const double tol = 0.2 * R.h;
        auto at = [tol](double x, double place) { return std::fabs(x - place) <= tol; };
        while (joins < TABLE_STACK_MAX_JOINS && scans++ < TABLE_STACK_MAX_SCANS) {
            const pdc_rectangle &sr = info[size_t(s)].r;
            // zones of the table's kind whose top lies within a line height under its bottom
            auto under = [&](int y) {
                const wf_zone *Y = f->zones[y];
                const zone_words &yw = info[size_t(y)];
                return y != s && yw.any && wf_plain_zone(Y) && Y->includebox == S->includebox &&
                       std::fabs(Y->fontsize - S->fontsize) <= 2.0 &&
                       Y->layoutowner == S->layoutowner && yw.r.ury <= sr.lly + tol &&
                       sr.lly - yw.r.ury < R.h;
            };
            int take[2] = {-1, -1}, level = 0;
            double best = -1e300;
            for (int y = 0; y < n; ++y) {
                if (!under(y))
                    continue;
                const zone_words &yw = info[size_t(y)];
                if (!at(yw.r.llx, R.x0) || !(yw.r.ury > best))
                    continue;
                if (yw.row != nullptr && at(yw.row->x0, R.x0) && at(yw.row->x1, R.x1)) {
                    take[0] = y;
                    take[1] = -1;
                    best = yw.r.ury;
                    continue;
                }
                if (!(yw.r.urx < R.x1) || level++ >= TABLE_STACK_MAX_LEVEL)
                    continue;
                for (int y2 = 0; y2 < n; ++y2) {
                    if (y2 == y || !under(y2))
                        continue;
                    const zone_words &w2 = info[size_t(y2)];
                    if (at(w2.r.llx, R.x1) && std::fabs(w2.r.ury - yw.r.ury) <= tol) {
                        take[0] = y;
                        take[1] = y2;
                        best = yw.r.ury;
                        break;
                    }
                }
            }
            if (take[0] < 0)
                break;
            // the words' bounds: the zones' boxes, grown, touch those of the text close by
            pdc_rectangle U = sr;
            for (int t : take) {
                if (t < 0)
                    continue;
                wf_unite_rects(U, info[size_t(t)].r);
            }
            bool blocked = false;
            for (int k = 0; k < n && !blocked; ++k) {
                if (k == s || k == take[0] || k == take[1] || !wf_zone_live(f->zones[k]) ||
                    !info[size_t(k)].any)
                    continue;
                const pdc_rectangle &q = info[size_t(k)].r;
                blocked = q.llx < U.urx && q.urx > U.llx && q.lly < U.ury && q.ury > U.lly;
            }
            if (blocked)
                break;
            for (int t : take) {
                if (t < 0)
                    continue;
                wf_zone *Y = f->zones[t];
                wf_box J = S->box;
                const pdc_matrix m = wf_zone_orientation(S);
                wf_get_box_union(&J, &Y->box, &m);
                if (kiv_pdc_logg_is_enabled(pg->core, 3, trc_zones)) {
                    kiv_pdc_logg(pg->core, "\n\t\tZone %d combined with zone %d (table rows)",
                                 Y->number, S->number);
                    wf_logg_zone_box(pg, J);
                }
                wf_unite_rects(info[size_t(s)].r, info[size_t(t)].r);
                info[size_t(t)].any = false;
                wf_combine_absorb(pg, wlist, S, Y, J, &relabel);
            }
            ++joins;
        }
    }
    relabel.flush(wlist);
    for (int z : stacks)
        if (wf_zone_live(f->zones[z]))
            f->zones[z]->stack = *info[size_t(z)].row;
}
